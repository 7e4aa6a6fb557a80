// The video decoded as a viewer's player would: every state of the show in
// its frame, the sound in step with the WAV. The show itself carries a flash
// and a click: at the intro's 293rd burst the picture turns from blank to
// noise in the same sound frame as the sound turns from silence to noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "recorder/console_font.h"
#include "recorder/video_picture.h"
#include "replay/terminal_screen.h"
#include "recorder/video_maker.h"
#include "recording_check.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"

using namespace std::chrono_literals;

namespace {

// A shortened show, unless BEERTV_CHECK_RECORDING names the folder of a
// recording made with --video (the benchmark checks the whole song's so).
constexpr uint32_t PICTURES = 60;
constexpr uint64_t NOISE_BURST = 292;  // the first burst with noise, and the first paint
constexpr size_t FRAME_BYTES = size_t(VIDEO_WIDTH) * VIDEO_HEIGHT;

struct video_run {
    temp_directory dir{"video"};
    recording_run recorded;
    std::string out;                            // the recording's folder
    std::vector<uint64_t> chosen;               // decoded frame numbers, ascending
    std::map<uint64_t, std::vector<uint8_t>> decoded;
    uint64_t decoded_frame_count = 0;
    std::vector<int16_t> sound;                 // the MP4's sound, left channel
    uint64_t sound_frames = 0;                  // in the WAV
    std::string error;
};

bool run_ffmpeg(const std::vector<std::string>& args, const std::string& out_path, std::string& error) {
    child_setup setup;
    setup.argv = {find_program("ffmpeg"), "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    setup.argv.push_back(out_path);
    setup.stderr_path = out_path + ".log";
    const child_result r = run_to_end(setup, 300s);
    if (r.exited && r.status == 0) return true;
    error = "ffmpeg failed: " + read_file(setup.stderr_path);
    return false;
}

const video_run& video() {
    // Destroyed at the program's exit, and its folder with it.
    static const std::unique_ptr<video_run> v([] {
        auto* v = new video_run;
        const char* given = std::getenv("BEERTV_CHECK_RECORDING");
        const std::string out = given != nullptr ? std::string(given) : v->dir.file("out");
        v->out = out;
        if (given != nullptr) {
            v->recorded.exited = true;
            v->recorded.status = 0;
            v->recorded.cast_text = read_file(out + "/beertv.cast");
            v->recorded.wav = read_file(out + "/beertv.wav");
            if (!parse_cast(v->recorded.cast_text, v->recorded.cast, v->recorded.parse_error)) return v->error = v->recorded.parse_error, v;
        } else {
            v->recorded = run_recorder(out, {"--video", "--lossless", "--pictures", std::to_string(PICTURES)});
        }
        v->sound_frames = (v->recorded.wav.size() - 44) / 4;
        const std::string mp4 = out + "/beertv.mp4";
        if (file_size(mp4) <= 0) return v->error = "no video: " + v->recorded.error_text, v;

        // Around the flash, around the song's start and first pictures, the
        // last frame with sound and the held ending.
        const uint64_t song = INTRO_FRAMES / 1024;
        const uint64_t last_sound = (v->sound_frames + 1023) / 1024 - 1;
        for (uint64_t k = NOISE_BURST - 2; k <= NOISE_BURST + 2; ++k) v->chosen.push_back(k);
        for (uint64_t k = song - 2; k <= song + 5; ++k) v->chosen.push_back(k);
        v->chosen.insert(v->chosen.end(), {song + 40, song + 41, song + 42, last_sound - 1, last_sound,
                                           last_sound + 1, last_sound + 2});
        std::string select;
        for (uint64_t k : v->chosen) {
            if (!select.empty()) select += '+';
            select += "eq(n\\,";
            select += std::to_string(k);
            select += ')';
        }
        const std::string raw = v->dir.file("frames.gray");
        if (!run_ffmpeg({"-i", mp4, "-vf", "select='" + select + "'", "-fps_mode", "passthrough", "-f", "rawvideo",
                         "-pix_fmt", "gray"}, raw, v->error))
            return v;
        const std::string frames = read_file(raw);
        for (size_t i = 0; i < v->chosen.size() && (i + 1) * FRAME_BYTES <= frames.size(); ++i)
            v->decoded[v->chosen[i]].assign(frames.begin() + long(i * FRAME_BYTES), frames.begin() + long((i + 1) * FRAME_BYTES));

        // Every frame counted by decoding it (null output).
        child_setup probe;
        probe.argv = {find_program("ffprobe"), "-v", "error", "-count_frames", "-select_streams", "v:0",
                      "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", mp4};
        probe.stdout_path = v->dir.file("count");
        run_to_end(probe, 300s);
        v->decoded_frame_count = std::strtoull(read_file(probe.stdout_path).c_str(), nullptr, 10);

        const std::string pcm = v->dir.file("sound.s16");
        if (!run_ffmpeg({"-i", mp4, "-map", "0:a:0", "-f", "s16le", "-ac", "2", "-ar", "44100"}, pcm, v->error)) return v;
        const std::string bytes = read_file(pcm);
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            int16_t left;
            std::memcpy(&left, bytes.data() + i, 2);
            v->sound.push_back(left);
        }
        return v;
    }());
    return *v;
}

// The screen the video must show in frame k, drawn as the recorder draws it.
std::vector<uint8_t> expected_frame(const cast_recording& cast, const console_font& font, uint64_t k) {
    terminal_screen screen = blank_terminal_screen();
    for (const cast_event& e : cast.events)
        if (e.code == "o" && frames_at(e.microseconds) <= k * 1024) feed_terminal(screen, e.data);
    std::vector<uint8_t> pixels;
    draw_video_frame(screen, font, layout_for(font), pixels);
    return pixels;
}

double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

void expect_every_chosen_frame_shows_its_own_state(const video_run& v) {
    EXPECT_EQ(v.decoded_frame_count, video_frame_count(v.sound_frames));
    console_font font;
    std::string error;
    ASSERT_TRUE(load_console_font(default_font_paths()[0], font, error)) << error;
    ASSERT_EQ(v.decoded.size(), v.chosen.size());
    for (uint64_t k : v.chosen) {
        SCOPED_TRACE("video frame " + std::to_string(k));
        const std::vector<uint8_t> own = expected_frame(v.recorded.cast, font, k);
        const double own_difference = mean_difference(v.decoded.at(k), own);
        EXPECT_LT(own_difference, 2.0);
        // A state one frame early or late must look worse, wherever it differs.
        for (uint64_t other : {k - 1, k + 1}) {
            const std::vector<uint8_t> neighbour = expected_frame(v.recorded.cast, font, other);
            if (neighbour == own) continue;
            EXPECT_LT(own_difference, mean_difference(v.decoded.at(k), neighbour)) << "against frame " << other;
        }
    }
}

// The flash: the picture area first shows ink in frame 292.
void expect_the_flash_on_its_frame(const video_run& v) {
    console_font font;
    std::string error;
    ASSERT_TRUE(load_console_font(default_font_paths()[0], font, error)) << error;
    const video_frame_layout layout = layout_for(font);
    // Picture cells are frame columns 5 to 53, rows 3 to 16 (from 1) below the first line.
    auto picture_ink = [&](const std::vector<uint8_t>& frame) {
        long ink = 0;
        for (int y = layout.top + 2 * layout.cell_height; y < layout.top + 10 * layout.cell_height; ++y)
            for (int x = layout.left + 8 * layout.cell_width; x < layout.left + 40 * layout.cell_width; ++x)
                ink += frame[size_t(y) * VIDEO_WIDTH + size_t(x)] > 120;
        return ink;
    };
    EXPECT_EQ(picture_ink(v.decoded.at(NOISE_BURST - 1)), 0);
    EXPECT_GT(picture_ink(v.decoded.at(NOISE_BURST)), 1000);
}

// The click: the sound leaves silence at the same burst, and the whole sound
// lines up with the WAV at lag 0, AAC's priming removed by the edit list.
void expect_the_sound_in_step(const video_run& v) {
    const std::string& wav = v.recorded.wav;
    const uint64_t frames = v.sound_frames;
    ASSERT_GT(frames, INTRO_FRAMES + 2 * 44100);
    std::vector<int16_t> reference(frames);
    for (size_t i = 0; i < frames; ++i) std::memcpy(&reference[i], wav.data() + 44 + 4 * i, 2);
    // The muxer may round the sound's end to the encoder's blocks of 1024.
    EXPECT_LT(std::abs(long(v.sound.size()) - long(frames)), 1024) << v.sound.size();

    size_t onset = 0;
    while (onset < v.sound.size() && std::abs(v.sound[onset]) < 4000) ++onset;
    EXPECT_EQ(onset / 1024, NOISE_BURST) << "first loud sample " << onset;

    // Correlation of the song's first second and of its last, over lags of up
    // to a picture.
    const size_t length = 44100;
    for (size_t start : {size_t(INTRO_FRAMES), size_t(frames - length - 4096)}) {
        ASSERT_LE(start + length + 2048, v.sound.size());
        int best_lag = 9999;
        double best = -1e300;
        for (int lag = -2048; lag <= 2048; ++lag) {
            double sum = 0;
            for (size_t i = start; i < start + length; ++i)
                sum += double(reference[i]) * double(v.sound[size_t(long(i) + lag)]);
            if (sum > best) best = sum, best_lag = lag;
        }
        EXPECT_EQ(best_lag, 0) << "from sound frame " << start;
    }
}

// The cues of a WebVTT text: "start --> end text" a cue, the times in
// milliseconds, whichever of the two forms of time ffmpeg writes.
std::vector<std::string> cue_lines(const std::string& vtt) {
    auto milliseconds = [](const std::string& t) {
        long long total = 0, part = 0;
        for (char c : t) {
            if (c >= '0' && c <= '9') part = part * 10 + (c - '0');
            else if (c == ':') total = (total + part) * 60, part = 0;
            else if (c == '.') total = (total + part) * 1000, part = 0;
        }
        return std::to_string(total + part);
    };
    std::vector<std::string> cues;
    std::istringstream lines(vtt);
    std::string line, text;
    while (std::getline(lines, line)) {
        const size_t arrow = line.find(" --> ");
        if (arrow == std::string::npos || !std::getline(lines, text)) continue;
        cues.push_back(milliseconds(line.substr(0, arrow)) + " " + milliseconds(line.substr(arrow + 5)) + " " + text);
    }
    return cues;
}

// What ffprobe says of a file's first subtitle stream.
std::string subtitle_stream(const std::string& path) {
    child_setup probe;
    probe.argv = {find_program("ffprobe"), "-v", "error", "-select_streams", "s", "-show_entries",
                  "stream=codec_name:stream_disposition=default:stream_tags=language", "-of", "compact=p=0:nk=0", path};
    probe.stdout_path = path + ".probe";
    run_to_end(probe, 60s);
    return read_file(probe.stdout_path);
}

// Both videos carry the captions file as a subtitle stream: the same cues,
// in English, off by default.
TEST(VideoSync, BothVideosCarryTheCaptionsAsASubtitleStream) {
    const video_run& v = video();
    ASSERT_EQ(v.error, "");
    if (file_size(v.out + "/beertv.mkv") <= 0) GTEST_SKIP() << "the recording checked was made without --lossless";
    const std::vector<std::string> cues = cue_lines(read_file(v.out + "/beertv.vtt"));
    ASSERT_FALSE(cues.empty()) << "the recording reaches the first number";
    EXPECT_EQ(cues[0].substr(cues[0].find(' ', cues[0].find(' ') + 1) + 1), "99 (ninety-nine)");
    const struct {
        const char* file;
        const char* stream;
    } videos[] = {{"beertv.mp4", "codec_name=mov_text|disposition:default=0|"},
                    {"beertv.mkv", "codec_name=webvtt|disposition:default=0|"}};
    for (const auto& video : videos) {
        SCOPED_TRACE(video.file);
        const std::string path = v.out + "/" + video.file;
        const std::string stream = subtitle_stream(path);
        EXPECT_NE(stream.find(video.stream), std::string::npos) << stream;
        EXPECT_NE(stream.find("tag:language=eng"), std::string::npos) << stream;
        const std::string extracted = v.dir.file(std::string(video.file) + ".vtt");
        std::string error;
        ASSERT_TRUE(run_ffmpeg({"-i", path, "-map", "0:s:0", "-f", "webvtt"}, extracted, error)) << error;
        EXPECT_EQ(cue_lines(read_file(extracted)), cues);
    }
}

// One run makes the video; the three checks share it.
TEST(VideoSync, PicturesAndSoundOnTheirFrames) {
    const video_run& v = video();
    ASSERT_EQ(v.error, "");
    ASSERT_EQ(v.recorded.status, 0) << v.recorded.error_text;
    {
        SCOPED_TRACE("pictures");
        expect_every_chosen_frame_shows_its_own_state(v);
    }
    {
        SCOPED_TRACE("flash");
        expect_the_flash_on_its_frame(v);
    }
    {
        SCOPED_TRACE("sound");
        expect_the_sound_in_step(v);
    }
}

}  // namespace
