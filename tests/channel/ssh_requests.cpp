// Asks an ssh channel for everything a viewer has no business with, over
// one connection, and then for what a viewer needs, printing one line per
// request: "NAME refused" or "NAME accepted"; last, a stream of requests
// without end. Loopback only.
//   ssh_requests PORT
#include <libssh/libssh.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void report(const char* name, bool accepted) {
    std::printf("%s %s\n", name, accepted ? "accepted" : "refused");
    std::fflush(stdout);
}

// A session channel of its own for each request that may spoil the one it is made on.
ssh_channel new_session_channel(ssh_session session) {
    ssh_channel channel = ssh_channel_new(session);
    if (channel != nullptr && ssh_channel_open_session(channel) == SSH_OK) return channel;
    if (channel != nullptr) ssh_channel_free(channel);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int port = std::atoi(argv[1]);
    ssh_session session = ssh_new();
    const int quiet = SSH_LOG_NOLOG;
    const long timeout = 20;
    const bool no_config = false;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no_config);
    ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, "anyone");
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (ssh_connect(session) != SSH_OK) {
        std::printf("connect failed: %s\n", ssh_get_error(session));
        return 1;
    }
    // OpenSSH's client tries none first; this one offers a password first.
    report("password", ssh_userauth_password(session, nullptr, "secret") == SSH_AUTH_SUCCESS);

    ssh_channel viewer = new_session_channel(session);
    report("session", viewer != nullptr);
    if (viewer == nullptr) return 1;
    report("second-session", new_session_channel(session) != nullptr);
    report("env", ssh_channel_request_env(viewer, "LD_PRELOAD", "/tmp/x.so") == SSH_OK);
    report("exec", ssh_channel_request_exec(viewer, "id") == SSH_OK);
    report("subsystem", ssh_channel_request_subsystem(viewer, "sftp") == SSH_OK);
    report("x11", ssh_channel_request_x11(viewer, 0, nullptr, nullptr, 0) == SSH_OK);
    ssh_channel forward = ssh_channel_new(session);
    report("direct-tcpip", ssh_channel_open_forward(forward, "127.0.0.1", port, "127.0.0.1", 40000) == SSH_OK);
    int bound = 0;
    report("tcpip-forward", ssh_channel_listen_forward(session, "127.0.0.1", 0, &bound) == SSH_OK);
    // Agent forwarding is asked without a reply; refused means the channel
    // never opens one towards us.
    ssh_channel_request_auth_agent(viewer);

    report("pty", ssh_channel_request_pty_size(viewer, "xterm", 80, 24) == SSH_OK);
    report("shell", ssh_channel_request_shell(viewer) == SSH_OK);
    // The television arrives: the join's clear screen.
    std::string seen;
    char buffer[4096];
    for (int i = 0; i < 100 && seen.find("\x1b[2J") == std::string::npos; ++i) {
        const int n = ssh_channel_read_timeout(viewer, buffer, sizeof buffer, 0, 200);
        if (n < 0) break;
        seen.append(buffer, size_t(n));
    }
    report("television", seen.find("\x1b[2J") != std::string::npos);
    ssh_channel x11 = ssh_channel_accept_x11(viewer, 200);
    report("channel-towards-client", x11 != nullptr);
    // Asking without end gets the connection dropped, not replies piling up.
    int asked = 0;
    while (asked < 200 && ssh_is_connected(session) && ssh_channel_is_open(viewer)) {
        ssh_channel_request_env(viewer, "TERM", "dumb");
        ++asked;
    }
    report("endless-requests", asked == 200);
    ssh_disconnect(session);
    ssh_free(session);
    return 0;
}
