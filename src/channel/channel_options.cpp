#include "channel/channel_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "replay/air_schedule.h"

namespace {

constexpr char USAGE[] =
    "usage: beertv-channel [--listen ADDR:PORT]... [--ssh ADDR:PORT --host-key FILE]... [--epoch SECONDS]\n"
    "                      [--max-viewers N] [--per-address N]\n";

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
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) usage_error("unknown option or missing value", arg);
        const char* value = argv[++i];
        if (std::strcmp(arg, "--listen") == 0)
            o.listen.emplace_back(value);
        else if (std::strcmp(arg, "--epoch") == 0)
            o.epoch = parse_epoch(value);
        else if (std::strcmp(arg, "--max-viewers") == 0)
            o.max_viewers = uint32_t(parse_integer(value, 1, 1'000'000, "--max-viewers needs 1 to 1000000"));
        else if (std::strcmp(arg, "--per-address") == 0)
            o.per_address_limit = uint32_t(parse_integer(value, 1, 1'000'000, "--per-address needs 1 to 1000000"));
        else if (std::strcmp(arg, "--ssh") == 0)
            o.ssh.emplace_back(value);
        else if (std::strcmp(arg, "--host-key") == 0)
            o.host_key = value;
        else
            usage_error("unknown option", arg);
    }
    if (!o.ssh.empty() && o.host_key.empty()) usage_error("--ssh needs --host-key FILE", nullptr);
    if (o.ssh.empty() && !o.host_key.empty()) usage_error("--host-key is for --ssh", nullptr);
    return o;
}
