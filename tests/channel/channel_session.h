// The channel as its tests meet it: the built beertv-channel started on an
// ephemeral loopback port, viewers on plain sockets that keep a terminal of
// what they were sent, and the television the air should show, from the
// channel's own timeline recorded in this process.
#pragma once
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "channel/timeline.h"
#include "replay/terminal_screen.h"
#include "support/child_process.h"

// Recorded once per test program.
const timeline& recorded_timeline();

// Well inside the song, minutes before its end: where tests that count a
// listener's bytes or the pictures aired put the air, since the break airs
// no pictures and its sound, like the typing's quiet start, codes to almost
// nothing.
inline constexpr double SONG_POSITION_SECONDS = 200;

// The Unix epoch that puts the air `seconds_in` seconds into its period when
// a channel started now comes on the air: it takes about as long to record
// the show as this process took.
int64_t epoch_for_position(double seconds_in);

class channel_instance {
  public:
    // --listen 127.0.0.1:0 is added; waits until the channel is on the air.
    // environment: "NAME=value" entries for the channel's (child_setup's).
    channel_instance(const std::string& directory, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment = {});
    bool on_air() const { return port_ > 0; }
    int port() const { return port_; }
    // The first --http listener's port, once the channel says it (0 if never).
    int http_port();
    // The first --ssh listener's port, once the channel says it (0 if never).
    int ssh_port();
    // The status line SIGUSR1 asks for ("N viewers; in the last minute ...").
    std::string status_line();
    std::string log() const;
    child_process& process() { return *process_; }

  private:
    std::string log_path_;
    std::unique_ptr<child_process> process_;
    int port_ = 0;
    int http_port_ = 0;
};

// Sends the bytes on a new loopback connection and reads until the channel
// closes it or the time is up; what came back.
std::string http_exchange(int port, std::string_view request, std::chrono::milliseconds timeout);
// A loopback connection to the port, or -1; a receive_buffer above 0 is set before it connects.
int connect_loopback(int port, int receive_buffer = 0);

class raw_viewer {
  public:
    // A receive_buffer above 0 sets the socket's receive buffer before it
    // connects; a source (another loopback address, 127.0.0.2) is bound first.
    explicit raw_viewer(int port, int receive_buffer = 0, const char* source = nullptr);
    ~raw_viewer();
    raw_viewer(const raw_viewer&) = delete;
    raw_viewer& operator=(const raw_viewer&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send_bytes(std::string_view bytes);
    // Reads whatever comes for the whole duration.
    void read_for(std::chrono::milliseconds duration);
    // Reads until the bytes received (telnet commands left out) contain the
    // text, or the connection closed, or the time is up.
    bool read_until_text(std::string_view text, std::chrono::milliseconds timeout);
    // Reads until the far end closes; false when the time ran out first.
    bool read_until_closed(std::chrono::milliseconds timeout);
    // Reads what is there now without waiting.
    void read_available();
    bool closed() const { return closed_; }

    const std::string& shown_bytes() const { return shown_; }  // without telnet commands
    const std::string& telnet_bytes() const { return commands_; }
    const terminal_screen& screen() const { return screen_; }
    size_t received() const { return received_; }

  private:
    void take(const char* bytes, size_t length);

    int fd_ = -1;
    bool closed_ = false;
    int command_state_ = 0;  // 0 data, 1 after IAC, 2 option byte to come
    std::string shown_, commands_;
    size_t received_ = 0;
    terminal_screen screen_ = blank_terminal_screen();
};

// Every television the air shows between two clock readings, as screen_text
// gives it, for a channel with this epoch.
std::vector<std::string> air_screens_between(int64_t epoch, const timespec& from, const timespec& to);
timespec realtime_now();
// True when the text is one of the screens.
bool is_one_of(const std::string& text, const std::vector<std::string>& screens);

// Telnet's NAWS subnegotiation for a window.
std::string naws(int columns, int rows);
