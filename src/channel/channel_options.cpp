/*
 * Turns the command line into a channel_options or ends the process. parse_channel_options walks
 * the arguments once: help and version exit at once, and the other options take the argument after
 * them as their value. The helpers check a value and call usage_error on a bad one, which does not
 * return, so code after a check can rely on it. Rules between options are tested after the walk.
 * Listening addresses are checked but kept as text, while balancers' ranges are stored parsed.
 */
#include "channel/channel_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "channel/event_loops.h"
#include "channel/listen_address.h"
#include "schedule/air_schedule.h"

namespace {

// Goes to stdout when help was asked for and to stderr after a mistake. The defaults come from
// constants, so the arguments must keep the order and types of the conversions in the text.
void print_usage(FILE* to) {
    std::fprintf(to,
                 "Usage: beertv-channel [--listen ADDR:PORT]... [--ssh ADDR:PORT]...\n"
                 "                      [--host-key FILE] [--http ADDR:PORT]... [--epoch SECONDS]\n"
                 "                      [--max-viewers N] [--per-address N] [--ipv6-prefix BITS]\n"
                 "                      [--proxy-from ADDRESS[/BITS]]... [--drain SECONDS] [--threads N]\n"
                 "  Airs beertv to telnet and ssh viewers on one schedule: airings back to back\n"
                 "  from the epoch, each the whole show and a break on its ending.\n"
                 "  --listen ADDR:PORT  telnet viewers on this numeric address and port (IPv6\n"
                 "                      in brackets: [::1]:2323; port 0 takes a free one);\n"
                 "                      repeatable; default %s, unless the service\n"
                 "                      manager passes sockets\n"
                 "  --ssh ADDR:PORT     ssh viewers too, on this address and port; repeatable\n"
                 "  --host-key FILE     the ssh host key, made (ed25519) when missing; for --ssh\n"
                 "  --http ADDR:PORT    serve the page and its sound over HTTP too; repeatable\n"
                 "  --epoch SECONDS     the Unix time an airing started (default 0)\n"
                 "  --max-viewers N     at most N viewers at once, over telnet and ssh together\n"
                 "                      (default %u)\n"
                 "  --per-address N     at most N viewers from one address (default %u)\n"
                 "  --ipv6-prefix BITS  IPv6 viewers count as one address per /BITS (default %d)\n"
                 "  --proxy-from ADDRESS[/BITS]  connections from this balancer begin with a PROXY\n"
                 "                      header naming the viewer; repeatable\n"
                 "  --drain SECONDS     after SIGTERM viewers watch on this long (default %lld)\n"
                 "  --threads N         event loops, each on its own thread with its share of the\n"
                 "                      telnet viewers (default: the cores it may use, up to %d)\n"
                 "  -h, --help          show this text\n"
                 "  --version           show the version\n"
                 "See beertv-channel(1).\n",
                 DEFAULT_LISTEN, unsigned(DEFAULT_MAX_VIEWERS), unsigned(DEFAULT_PER_ADDRESS_LIMIT),
                 DEFAULT_IPV6_PREFIX_BITS, (long long)DEFAULT_DRAIN_SECONDS, DEFAULT_EVENT_LOOPS_AT_MOST);
}

// A null value leaves out the colon too, for mistakes not tied to one argument. Being noreturn, it
// lets callers carry on without a return of their own.
[[noreturn]] void usage_error(const char* message, const char* value) {
    std::fprintf(stderr, "beertv-channel: %s%s%s\n", message, value != nullptr ? ": " : "", value != nullptr ? value : "");
    print_usage(stderr);
    std::exit(2);
}

// An address that could never be listened on is a mistyped command line.
void check_listen_address(const char* option, const char* value) {
    listen_address parsed;
    std::string error;
    // The option stands in the message's place and the parser's error in the value's, so the line
    // reads --listen, a colon, then the error.
    if (!parse_listen_address(value, parsed, error)) usage_error(option, error.c_str());
}

// The last parameter is the whole message, range included, so its numbers must change along with
// low and high.
int64_t parse_integer(const char* text, int64_t low, int64_t high, const char* what) {
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old error would make a good number
    // fail.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // end == text catches a value without digits, such as abc, and *end catches a tail, as in 5s.
    // The range is tested on the 64-bit value, so callers can narrow the result without loss.
    if (errno != 0 || end == text || *end != 0 || value < low || value > high) usage_error(what, text);
    return value;
}

int64_t parse_epoch(const char* text) {
    int64_t seconds = 0;
    if (!parse_epoch_seconds(text, seconds)) usage_error(EPOCH_NEEDS, text);
    return seconds;
}

}  // namespace

channel_options parse_channel_options(int argc, char** argv) {
    channel_options o;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Tested before a value is looked for, as these take none. Order counts: a bad option
        // earlier on the line exits with 2 first, and -h right after --listen is read as its
        // address.
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            print_usage(stdout);
            std::exit(0);
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::puts("beertv-channel " BEERTV_VERSION);
            std::exit(0);
        }
        // On the last argument, an unknown option and a known one without its value look the same
        // here, so the message names both.
        if (i + 1 >= argc) usage_error("unknown option or missing value", arg);
        const char* value = argv[++i];
        if (std::strcmp(arg, "--listen") == 0) {
            check_listen_address("--listen", value);
            // Repeats add to the list, whereas a repeated single option such as --epoch replaces
            // the earlier value.
            o.listen.emplace_back(value);
        } else if (std::strcmp(arg, "--epoch") == 0) {
            o.epoch = parse_epoch(value);
        } else if (std::strcmp(arg, "--max-viewers") == 0) {
            o.max_viewers = uint32_t(parse_integer(value, 1, 1'000'000, "--max-viewers needs 1 to 1000000"));
        } else if (std::strcmp(arg, "--per-address") == 0) {
            o.per_address_limit = uint32_t(parse_integer(value, 1, 1'000'000, "--per-address needs 1 to 1000000"));
        } else if (std::strcmp(arg, "--ssh") == 0) {
            check_listen_address("--ssh", value);
            o.ssh.emplace_back(value);
        } else if (std::strcmp(arg, "--http") == 0) {
            check_listen_address("--http", value);
            o.http.emplace_back(value);
        } else if (std::strcmp(arg, "--host-key") == 0) {
            o.host_key = value;
        } else if (std::strcmp(arg, "--drain") == 0) {
            o.drain_seconds = parse_integer(value, 0, 3600, "--drain needs 0 to 3600 seconds");
        } else if (std::strcmp(arg, "--threads") == 0) {
            static_assert(MAX_EVENT_LOOPS == 64, "the message below names the most");
            // The least is 1, so the 0 that means the default count comes only from leaving the
            // option out.
            o.threads = int(parse_integer(value, 1, MAX_EVENT_LOOPS, "--threads needs 1 to 64"));
        } else if (std::strcmp(arg, "--ipv6-prefix") == 0) {
            o.ipv6_prefix_bits = int(parse_integer(value, 1, 128, "--ipv6-prefix needs 1 to 128"));
        } else if (std::strcmp(arg, "--proxy-from") == 0) {
            address_range range;
            std::string error;
            if (!parse_address_range(value, range, error)) usage_error("--proxy-from needs ADDRESS[/BITS]", value);
            o.proxy_from.push_back(range);
        } else {
            usage_error("unknown option", arg);
        }
    }
    // Checked after the loop because --host-key may come before or after --ssh. An empty file name
    // counts as none given.
    if (!o.ssh.empty() && o.host_key.empty()) usage_error("--ssh needs --host-key FILE", nullptr);
    if (o.ssh.empty() && !o.host_key.empty()) usage_error("--host-key is for --ssh", nullptr);
    return o;
}
