// A private PulseAudio server with one null sink and nothing else: no
// hardware, no autospawn, no session bus, nothing of the user's touched. It
// lives in its own temporary directory and is ended when the handle goes.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_directory.h"

inline constexpr char NULL_SINK_NAME[] = "beertv_e2e";

class sound_server {
  public:
    sound_server();
    ~sound_server();
    // Empty when the server answers; otherwise what went wrong.
    const std::string& failure() const { return failure_; }
    // Environment entries that point a client at this server and no other.
    const std::vector<std::string>& client_environment() const { return client_environment_; }
    std::string log() const;

  private:
    temp_directory directory_{"sound"};
    std::vector<std::string> client_environment_;
    std::unique_ptr<child_process> server_;
    std::string failure_;
};

// Debian's OSS emulation library, or "" when it is not installed.
std::string oss_emulation_library();
