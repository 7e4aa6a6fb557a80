#include "recorder/media_check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/time_grid.h"
#include "replay/asciicast.h"
#include "recorder/subprocess.h"
#include "replay/text_lines.h"

namespace {

// Less than any sound packet lasts (20 ms and more), more than the rounding
// of the containers' time bases.
constexpr double SOUND_END_TOLERANCE_SECONDS = 0.01;

std::vector<std::string> probe_arguments(const media_expectation& e, std::vector<std::string> entries) {
    std::vector<std::string> a = {e.ffprobe, "-hide_banner", "-v", "error"};
    a.insert(a.end(), entries.begin(), entries.end());
    a.push_back(media_file_argument(e.path));
    return a;
}

// The value of the line "key=value" that follows the line "codec_type=type".
long long count_for(const std::string& listing, const std::string& type, const std::string& key) {
    // Searching for the key from this point on skips the values of streams listed earlier. A
    // missing stream or key gives -1, which cannot be mistaken for a count.
    const size_t stream = listing.find("codec_type=" + type + "\n");
    if (stream == std::string::npos) return -1;
    const size_t at = listing.find(key + "=", stream);
    if (at == std::string::npos) return -1;
    return std::atoll(listing.c_str() + at + key.size() + 1);
}

// The end of the last sound packet, from "pts,duration" lines.
double sound_end_seconds(const std::string& packets) {
    double end = 0;
    for (const std::string_view view : text_lines(packets)) {
        const std::string line(view);
        const size_t comma = line.find(',');
        if (comma != std::string::npos)
            end = std::fmax(end, std::atof(line.c_str()) + std::atof(line.c_str() + comma + 1));
    }
    return end;
}

// ffprobe exits 0 on a file cut short, with only an error message ("partial
// file", "File ended prematurely"): any message is a failure.
bool probe(const media_expectation& e, const std::vector<std::string>& entries, std::string& listing,
           std::string& error) {
    std::string messages;
    if (!run_program(probe_arguments(e, entries), error, &listing, &messages)) return error = "ffprobe " + error, false;
    if (!messages.empty()) return error = "ffprobe cannot read it whole:\n" + messages, false;
    return true;
}

}  // namespace

bool check_media_file(const media_expectation& e, std::string& error) {
    std::string streams;
    if (!probe(e, {"-count_packets", "-show_entries", "stream=codec_type,nb_read_packets", "-of",
                   "default=noprint_wrappers=1"},
               streams, error))
        return false;
    if (e.video_frames != 0) {
        const long long frames = count_for(streams, "video", "nb_read_packets");
        if (frames != (long long)e.video_frames)
            return error = "it holds " + std::to_string(frames) + " video frames of " +
                           std::to_string(e.video_frames) + " (cut short?)",
                   false;
    }
    std::string packets;
    if (!probe(e, {"-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time", "-of",
                   "csv=print_section=0"},
               packets, error))
        return false;
    const double expected = double(e.sound_frames) / SAMPLE_RATE;
    const double end = sound_end_seconds(packets);
    if (std::fabs(end - expected) > SOUND_END_TOLERANCE_SECONDS) {
        char text[160];
        std::snprintf(text, sizeof text, "its sound lasts %.3f s, the recording's %.3f s (cut short?)", end, expected);
        return error = text, false;
    }
    return true;
}
