#include "sound_server.h"

#include <signal.h>
#include <sys/stat.h>

#include "support/files.h"
#include "support/wait_until.h"

sound_server::sound_server() {
    const std::string pulseaudio = find_program("pulseaudio");
    const std::string pactl = find_program("pactl");
    if (pulseaudio.empty() || pactl.empty()) {
        failure_ = "pulseaudio and pactl are needed (Debian: pulseaudio, pulseaudio-utils)";
        return;
    }
    const std::string root = directory_.path();
    const std::string runtime = root + "/runtime";
    mkdir(runtime.c_str(), 0700);
    mkdir((root + "/home").c_str(), 0700);
    write_file(root + "/client.conf", "autospawn = no\n");
    client_environment_ = {
        "HOME=" + root + "/home",
        "XDG_RUNTIME_DIR=" + runtime,
        "XDG_CONFIG_HOME=" + root + "/home/.config",
        "PULSE_RUNTIME_PATH=" + runtime + "/pulse",
        "PULSE_STATE_PATH=" + root + "/home/state",
        "PULSE_CLIENTCONFIG=" + root + "/client.conf",
        "PULSE_SERVER=unix:" + runtime + "/pulse/native",
        "PULSE_SINK=" + std::string(NULL_SINK_NAME),
        "DBUS_SESSION_BUS_ADDRESS",
        "DISPLAY",
        "WAYLAND_DISPLAY",
    };

    child_setup setup;
    setup.argv = {pulseaudio,
                 "--daemonize=no",
                 "--system=false",
                 "-n",
                 "--load=module-null-sink sink_name=" + std::string(NULL_SINK_NAME) +
                     " rate=44100 channels=2 format=s16le",
                 "--load=module-native-protocol-unix",
                 "--exit-idle-time=-1",
                 "--disallow-exit",
                 "--realtime=no",
                 "--high-priority=no",
                 "--log-level=info"};
    setup.environment = client_environment_;
    setup.directory = root;
    setup.stderr_path = root + "/server.log";
    server_ = std::make_unique<child_process>(setup);

    child_setup probe;
    probe.argv = {pactl, "info"};
    probe.environment = client_environment_;
    bool ended = false;
    const bool answered = wait_until(
        [&] {
            ended = !server_->running();
            if (ended) return true;
            const child_result answer = run_to_end(probe, 5s);
            return answer.exited && answer.status == 0;
        },
        15s, 100ms);
    if (ended)
        failure_ = "the sound server ended at start-up";
    else if (!answered)
        failure_ = "the sound server did not answer within 15 s";
}

sound_server::~sound_server() {
    if (!server_) return;
    server_->send(SIGTERM);
    server_->wait(5s);  // SIGKILL after that
}

std::string sound_server::log() const { return read_file(directory_.path() + "/server.log"); }

std::string oss_emulation_library() {
    return first_existing({
        "/usr/lib/x86_64-linux-gnu/pulseaudio/libpulsedsp.so",
        "/usr/lib/aarch64-linux-gnu/pulseaudio/libpulsedsp.so",
        "/usr/lib/i386-linux-gnu/pulseaudio/libpulsedsp.so",
        "/usr/lib/pulseaudio/libpulsedsp.so",
        "/usr/lib64/pulseaudio/libpulsedsp.so",
    });
}
