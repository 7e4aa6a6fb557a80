/*
 * Turns the command line into a record_options in one pass from left to right, where options set
 * fields and the one remaining word becomes the directory. Rules that tie options together are
 * checked after the pass, so options may come in any order. A mistake ends the process from
 * inside, as do the help and version options, so a caller that gets a value back needs no error
 * check.
 */
#include "recorder/record_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "schedule/air_schedule.h"

namespace {

constexpr char USAGE[] =
    "Usage: beertv-record [--video] [--lossless] [--web [--live [--epoch SECONDS]]]\n"
    "                     [--pictures N] OUTDIR\n"
    "  Records the show into OUTDIR/beertv.cast (asciicast v2), OUTDIR/beertv.wav and\n"
    "  OUTDIR/beertv.vtt (the captions). OUTDIR holds one recording: an earlier one\n"
    "  there is replaced, anything else refused.\n"
    "  --video       also OUTDIR/beertv.mp4 (H.264 and AAC, made with ffmpeg)\n"
    "  --lossless    also OUTDIR/beertv.mkv (FFV1 and FLAC, for archiving)\n"
    "  --web         also OUTDIR/page/ with index.html, beertv-show.js and beertv.ogg\n"
    "                (Opus): a player page, to open or to publish as it is\n"
    "  --live        the page airs the show on the channel's schedule instead\n"
    "  --epoch S     the Unix time the first airing started (default 0)\n"
    "  --pictures N  stop after N pictures of the song, ending as after ESC\n"
    "  -h, --help    show this text\n"
    "  --version     show the version\n"
    "See beertv-record(1).\n";

// Because this does not return, the checks below can go straight on to use a value after testing
// it.
[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "beertv-record: %s\n%s", why.c_str(), USAGE);
    std::exit(2);
}

}  // namespace

record_options parse_record_options(int argc, char** argv) {
    record_options o;
    // A given epoch may equal the default, so the value alone cannot tell whether the option was
    // used.
    bool epoch_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::puts("beertv-record " BEERTV_VERSION);
            std::exit(0);
        } else if (arg == "--video") {
            o.video = true;
        } else if (arg == "--lossless") {
            o.lossless = true;
        } else if (arg == "--web") {
            o.web = true;
        } else if (arg == "--live") {
            o.live = true;
        } else if (arg == "--epoch") {
            // The bound is tested first, so ++i steps onto the value only when there is one.
            if (i + 1 >= argc || !parse_epoch_seconds(argv[++i], o.epoch_seconds)) usage_error(EPOCH_NEEDS);
            epoch_given = true;
        } else if (arg == "--pictures") {
            if (i + 1 >= argc) usage_error("--pictures needs a number");
            char* end = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            // An empty word leaves end at its start and "12x" leaves it at the x; both are
            // refused, as is 4294967296, one more than picture_limit can hold.
            if (errno != 0 || end == argv[i] || *end != 0 || n == 0 || n > 0xFFFFFFFFul)
                usage_error("--pictures needs a whole number from 1");
            o.picture_limit = uint32_t(n);
        } else if (!arg.empty() && arg[0] == '-') {
            usage_error("unknown option " + arg);
        } else if (o.directory.empty()) {
            // An empty word leaves the directory empty, so alone it ends as a missing OUTDIR.
            o.directory = arg;
        } else {
            usage_error("only one OUTDIR");
        }
    }
    if (o.directory.empty()) usage_error("no OUTDIR given");
    if (o.live && !o.web) usage_error("--live is a mode of the page: it needs --web");
    if (epoch_given && !o.live) usage_error("--epoch is for the live page: it needs --live");
    while (o.directory.size() > 1 && o.directory.back() == '/') o.directory.pop_back();
    // By now "out//" has become "out", while "/" keeps its only character.
    return o;
}
