#include "channel/channel_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char USAGE[] =
    "usage: beertv-channel [--listen ADDR:PORT]... [--ssh ADDR:PORT --host-key FILE]... [--epoch SECONDS]\n"
    "                      [--http ADDR:PORT]... [--max-viewers N] [--per-address N] [--ipv6-prefix BITS]\n"
    "                      [--proxy-from ADDRESS[/BITS]]...\n";

[[noreturn]] void usage_error(const char* message, const char* value) {
    std::fprintf(stderr, "beertv-channel: %s%s%s\n%s", message, value != nullptr ? ": " : "", value != nullptr ? value : "",
                 USAGE);
    std::exit(2);
}

int64_t parse_integer(const char* text, int64_t low, int64_t high, const char* what) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || value < low || value > high) usage_error(what, text);
    return value;
}

}  // namespace

channel_options parse_channel_options(int argc, char** argv) {
    channel_options o;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) usage_error("unknown option or missing value", arg);
        const char* value = argv[++i];
        if (std::strcmp(arg, "--listen") == 0)
            o.listen.emplace_back(value);
        else if (std::strcmp(arg, "--epoch") == 0)
            o.epoch = parse_integer(value, -(int64_t(1) << 40), int64_t(1) << 40, "--epoch needs Unix seconds");
        else if (std::strcmp(arg, "--max-viewers") == 0)
            o.max_viewers = uint32_t(parse_integer(value, 1, 1'000'000, "--max-viewers needs 1 to 1000000"));
        else if (std::strcmp(arg, "--per-address") == 0)
            o.per_address_limit = uint32_t(parse_integer(value, 1, 1'000'000, "--per-address needs 1 to 1000000"));
        else if (std::strcmp(arg, "--ssh") == 0)
            o.ssh.emplace_back(value);
        else if (std::strcmp(arg, "--http") == 0)
            o.http.emplace_back(value);
        else if (std::strcmp(arg, "--host-key") == 0)
            o.host_key = value;
        else if (std::strcmp(arg, "--ipv6-prefix") == 0)
            o.ipv6_prefix_bits = int(parse_integer(value, 1, 128, "--ipv6-prefix needs 1 to 128"));
        else if (std::strcmp(arg, "--proxy-from") == 0) {
            address_range range;
            std::string error;
            if (!parse_address_range(value, range, error)) usage_error("--proxy-from needs ADDRESS[/BITS]", value);
            o.proxy_from.push_back(range);
        }
        else
            usage_error("unknown option", arg);
    }
    if (!o.ssh.empty() && o.host_key.empty()) usage_error("--ssh needs --host-key FILE", nullptr);
    if (o.ssh.empty() && !o.host_key.empty()) usage_error("--host-key is for --ssh", nullptr);
    return o;
}
