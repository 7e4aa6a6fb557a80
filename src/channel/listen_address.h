// Where the channel listens: ADDR:PORT from the command line (an IPv4
// address, or an IPv6 one in brackets: [::1]:2323), and the sockets systemd
// hands over (LISTEN_FDS).
#pragma once
#include <sys/socket.h>

#include <string>
#include <vector>

struct listen_address {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// Numeric addresses only: a name could mean another address tomorrow.
bool parse_listen_address(const std::string& text, listen_address& parsed, std::string& error);
// A non-blocking listening socket, or -1 with the reason.
int open_listener(const listen_address& where, std::string& error);
// The listening sockets passed by the service manager, made non-blocking
// and closed on exec; the variables are removed so no child sees them.
std::vector<int> activated_listeners(std::string& error);
// "127.0.0.1:2323", "[::1]:2323": where a socket listens.
std::string listener_name(int fd);
