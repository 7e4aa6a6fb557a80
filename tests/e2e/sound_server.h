// A private sound server with one null sink and nothing else: no hardware,
// no autospawn, nothing of the user's touched. It is started by
// tests/e2e/private-sound-server (which the benchmarks use too), lives in its
// own temporary directory and is ended when the handle goes.
#pragma once
#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_directory.h"

inline constexpr char NULL_SINK_NAME[] = "beertv_null";

enum class sound_server_kind {
    pulseaudio,  // a PulseAudio daemon
    pipewire,    // PipeWire with WirePlumber and its PulseAudio service
};

const char* kind_name(sound_server_kind kind);
// How GoogleTest shows a kind in a parameterised test's name.
inline void PrintTo(sound_server_kind kind, std::ostream* out) { *out << kind_name(kind); }

class sound_server {
  public:
    explicit sound_server(sound_server_kind kind = sound_server_kind::pulseaudio);
    // A server in a directory of the caller's: a new one started in the
    // directory of one that went is found at the same address.
    sound_server(sound_server_kind kind, const std::string& root);
    ~sound_server();
    // Empty when the server answers; otherwise what went wrong.
    const std::string& failure() const { return failure_; }
    // Environment entries that point a client at this server and its sink.
    const std::vector<std::string>& client_environment() const { return client_environment_; }
    // The same as an env command for sh -c ("env -u NAME ... NAME=value ..."),
    // for a client started through a shell, as in a terminal.
    std::string client_env_command() const;
    // The server's own processes.
    const std::vector<pid_t>& server_pids() const { return server_pids_; }
    std::string log() const;

  private:
    temp_directory directory_{"sound"};
    std::vector<std::string> client_environment_;
    std::vector<pid_t> server_pids_;
    std::unique_ptr<child_process> server_;
    std::string root_;
    std::string failure_;
};

// A recorder of the server's null sink (parec on its monitor), writing raw
// 16-bit stereo at 44100 Hz into raw_path and its messages into log_path.
// A short record latency gets the sound into the file before the recorder is
// stopped. argv is empty when parec is not installed.
child_setup monitor_recorder(const sound_server& server, const std::string& raw_path, const std::string& log_path);

// Debian's OSS emulation library, or "" when it is not installed.
std::string oss_emulation_library();
