// beertv-channel's command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "channel/peer_address.h"
#include "channel/viewer_pool.h"
#include "schedule/air_schedule.h"

// After SIGTERM, long enough for a balancer's checks to see the channel
// going and send new viewers elsewhere.
inline constexpr int64_t DEFAULT_DRAIN_SECONDS = 5;

struct channel_options {
    std::vector<std::string> listen;  // ADDR:PORT; none given: the default, unless systemd passed sockets
    int64_t epoch = DEFAULT_EPOCH_SECONDS;
    uint32_t max_viewers = DEFAULT_MAX_VIEWERS;
    // At most this many viewers, and this many ssh handshakes, from one address.
    uint32_t per_address_limit = DEFAULT_PER_ADDRESS_LIMIT;
    std::vector<std::string> ssh;  // ADDR:PORT for viewers over ssh
    std::string host_key;          // the ssh host key's file, made when missing
    std::vector<address_range> proxy_from;  // balancers whose connections start with a PROXY header
    int ipv6_prefix_bits = DEFAULT_IPV6_PREFIX_BITS;  // IPv6 viewers count as one address per prefix
    std::vector<std::string> http;  // ADDR:PORT for the sound and the page over HTTP
    int64_t drain_seconds = DEFAULT_DRAIN_SECONDS;  // SIGTERM: viewers watch on this long
    int threads = 0;  // event loops; 0: default_event_loop_count()
};

inline constexpr char DEFAULT_LISTEN[] = "127.0.0.1:2323";

// Exits with a usage message (status 2) on a bad command line (an address
// that cannot be listened on as written among it), 0 for --help and --version.
channel_options parse_channel_options(int argc, char** argv);
