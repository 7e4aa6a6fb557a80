/*
 * Starts a script as a child process to bring up a sound server and hands test clients what they
 * need to reach it. The constructor and the script meet through files under one root directory:
 * old answers are removed, the script is started, and its answer is awaited and then loaded as
 * environment entries and process ids. Those entries feed both the shell command prefix and the
 * recorder setup, so failure() has to be empty before either is of use. The destructor ends the
 * script.
 */
#include "sound_server.h"

#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "support/files.h"
#include "support/shell_quote.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

const char* kind_name(sound_server_kind kind) {
    return kind == sound_server_kind::pipewire ? "pipewire" : "pulseaudio";
}

sound_server::sound_server(sound_server_kind kind) : sound_server(kind, "") {}

// An empty root selects a subdirectory of directory_, which is declared before root_ and so is
// already built when its path is taken here.
sound_server::sound_server(sound_server_kind kind, const std::string& given_root)
    : root_(given_root.empty() ? directory_.path() + "/server" : given_root) {
    const std::string& root = root_;
    // What an earlier server in the same directory left says nothing of this one.
    for (const char* name : {"/environment", "/failure", "/server-pids"}) unlink((root + name).c_str());
    child_setup setup;
    setup.argv = {BEERTV_SOURCE_DIR "/tests/e2e/private-sound-server", kind_name(kind), root};
    setup.stdout_path = directory_.path() + "/script.log";
    setup.stderr_path = directory_.path() + "/script.log";
    server_ = std::make_unique<child_process>(setup);

    // An environment file, a failure file or the script's exit ends the wait, so a script that
    // dies early does not cost the full 40 s.
    const bool settled = wait_until(
        [&] {
            return file_size(root + "/environment") >= 0 || file_size(root + "/failure") >= 0 ||
                   !server_->running();
        },
        40s, 50ms);
    // The environment file alone decides success; settled only chooses between the two messages.
    if (file_size(root + "/environment") < 0) {
        failure_ = !settled ? "the sound server did not answer within 40 s"
                            : "private-sound-server " + std::string(kind_name(kind)) + ": " +
                                  read_file(root + "/failure") + read_file(directory_.path() + "/script.log");
        return;
    }
    std::istringstream lines(read_file(root + "/environment"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) client_environment_.push_back(line);
    std::istringstream pids(read_file(root + "/server-pids"));
    for (pid_t pid = 0; pids >> pid;) server_pids_.push_back(pid);
}

sound_server::~sound_server() {
    if (!server_) return;
    server_->send(SIGTERM);
    server_->wait(10s);  // SIGKILL after that
}

std::string sound_server::client_env_command() const {
    std::string command = "env";
    // env takes its options (the unset names) before the assignments.
    for (const bool unset : {true, false}) {
        for (const std::string& entry : client_environment_) {
            // Entries without '=' are names to unset and pass in the first round, the others in
            // the second: A=1 and B give env -u B A=1, quoting aside.
            if ((entry.find('=') == std::string::npos) != unset) continue;
            command.append(unset ? " -u " : " ");
            command.append(shell_quoted(entry));
        }
    }
    return command;
}

std::string sound_server::log() const {
    const std::string& root = root_;
    return read_file(directory_.path() + "/script.log") + read_file(root + "/server.log") +
           read_file(root + "/pipewire-pulse.log");
}

child_setup monitor_recorder(const sound_server& server, const std::string& raw_path,
                             const std::string& log_path) {
    child_setup setup;
    const std::string parec = find_program("parec");
    if (parec.empty()) return setup;
    // The format has to agree with stereo_frames, which reads four bytes a frame; 20 ms of it is
    // 882 frames, or 3528 bytes.
    setup.argv = {parec, std::string("--device=") + NULL_SINK_NAME + ".monitor", "--format=s16le", "--rate=44100",
                  "--channels=2", "--raw", "--latency-msec=20"};
    setup.environment = server.client_environment();
    setup.stdout_path = raw_path;
    setup.stderr_path = log_path;
    return setup;
}

std::string oss_emulation_library() {
    temp_directory dir("emulation");
    child_setup setup;
    setup.argv = {BEERTV_SOURCE_DIR "/tests/e2e/oss-emulation-library"};
    setup.stdout_path = dir.file("path");
    const child_result found = run_to_end(setup, 30s);
    if (!found.exited || found.status != 0) return "";
    std::string path = read_file(setup.stdout_path);
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}
