// A shortened recording against the show's own file mode ended by ESC at the
// same picture: the same stream, the same sound, events on the sound's grid.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "recording_check.h"
#include "support/bytes.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/show_session.h"
#include "support/temp_directory.h"

namespace {

constexpr uint32_t PICTURES = 150;

struct short_runs {
    temp_directory dir{"recording"};
    recording_run recorded;
    file_mode_run file_mode;
    std::string live;
    std::string cast_digest, wav_digest;
};

const short_runs& runs() {
    // Destroyed at the program's exit, and its folder with it.
    static const std::unique_ptr<short_runs> r([] {
        auto* runs = new short_runs;
        runs->recorded = run_recorder(runs->dir.file("out"), {"--pictures", std::to_string(PICTURES)});
        runs->cast_digest = sha256_of_file(runs->dir.file("out/beertv.cast"));
        runs->wav_digest = sha256_of_file(runs->dir.file("out/beertv.wav"));
        const std::string show_dir = runs->dir.file("show");
        std::filesystem::create_directory(show_dir);
        runs->file_mode = run_file_mode(show_dir, PICTURES);
        runs->live = run_live_mode(show_dir, PICTURES);
        return runs;
    }());
    return *r;
}

TEST(ShortRecording, ExitsCleanlyWithTheCastTheSoundAndTheCaptionsAndNothingElse) {
    const auto& r = runs();
    EXPECT_TRUE(r.recorded.exited);
    EXPECT_EQ(r.recorded.status, 0) << r.recorded.error_text;
    EXPECT_EQ(r.recorded.parse_error, "");
    EXPECT_EQ(entry_names(r.dir.file("out")), (std::vector<std::string>{"beertv.cast", "beertv.vtt", "beertv.wav"}));
}

// The stream is the live show's, which the file mode's is but for its first
// line about rada.wav: a recording has no rada.wav.
TEST(ShortRecording, StreamIsTheLiveShowsAndSoundTheFileModesEndedAtTheSamePicture) {
    const auto& r = runs();
    ASSERT_EQ(r.file_mode.status, 0);
    ASSERT_GT(r.file_mode.out.size(), 100000u);
    ASSERT_GT(r.live.size(), 100000u);
    EXPECT_TRUE(output_of(r.recorded.cast) == as_terminal_receives(r.live))
        << "recorded " << output_of(r.recorded.cast).size() << " bytes, live " << r.live.size();
    EXPECT_EQ(r.recorded.cast.events.front().data.substr(0, 5), "\r\n\x1b[K");
    EXPECT_TRUE(output_of(r.recorded.cast) == as_terminal_receives(as_live_show_prints(r.file_mode.out)))
        << "recorded " << output_of(r.recorded.cast).size() << " bytes, file mode "
        << as_terminal_receives(as_live_show_prints(r.file_mode.out)).size();
    EXPECT_EQ(expected_ending(INTERRUPTED_ENDING), r.recorded.cast.events.back().data);
    // rada.wav's header gets the true sizes at the end too, so the files agree whole.
    ASSERT_EQ(r.recorded.wav.size(), r.file_mode.wav.size());
    EXPECT_TRUE(r.recorded.wav == r.file_mode.wav);
}

TEST(ShortRecording, HeaderAndEventTimes) {
    const auto& r = runs();
    const std::string header = r.recorded.cast_text.substr(0, r.recorded.cast_text.find('\n'));
    EXPECT_EQ(header, R"({"version": 2, "width": 65, "height": 19, "title": "beertv"})");
    expect_events_on_the_sound_grid(r.recorded.cast, PICTURES);
    // The WAV header tells the frames that are there.
    const uint64_t frames = INTRO_FRAMES + (PICTURES - 1) * PICTURE_FRAMES + 1;
    EXPECT_EQ(r.recorded.wav.size(), 44 + 4 * frames);
    EXPECT_EQ(le32_at(r.recorded.wav, 40), 4 * frames);
    EXPECT_EQ(le32_at(r.recorded.wav, 4), 36 + 4 * frames);
}

// Identical runs give identical files; these digests were checked against
// the comparisons above when they were pinned.
TEST(ShortRecording, FilesArePinned) {
    const auto& r = runs();
    EXPECT_EQ(r.cast_digest, "79cf7cec14326547df0f2f91d4ded462edc0981bacaef82d0c1d5709e5176ae8");
    EXPECT_EQ(r.wav_digest, "94df150d599f5821df0b86d3cec586acafa8c7be631a65dfa74db705f6775a3d");
}

// Progress goes to standard error only when a person is looking at it, for
// each long step.
TEST(ShortRecording, ProgressOnlyOnATerminal) {
    temp_directory dir("progress");
    const struct {
        std::vector<std::string> options;
        const char* step_done;
    } steps[] = {
        {{"--pictures", "30"}, "recording 100%"},
        {{"--web", "--pictures", "30"}, "page sound 100%"},
    };
    for (const auto& step : steps) {
        const terminal_run on_terminal = run_recorder_on_terminal(step.options, dir.file("tty"));
        ASSERT_TRUE(on_terminal.started);
        EXPECT_EQ(on_terminal.result.status, 0);
        EXPECT_NE(on_terminal.shown.find(step.step_done), std::string::npos) << on_terminal.shown;

        const recording_run to_file = run_recorder(dir.file("file"), step.options);
        EXPECT_EQ(to_file.status, 0);
        EXPECT_EQ(to_file.error_text, "");
    }
}

// The page made twice from the same show is the same, byte for byte, so
// publishing its folder again changes nothing a cache holds.
TEST(ShortRecording, ThePageIsTheSameEveryTime) {
    temp_directory dir("same-page");
    std::vector<std::string> digests[2];
    for (int run = 0; run < 2; ++run) {
        const std::string out = dir.file("take" + std::to_string(run));
        const recording_run made = run_recorder(out, {"--web", "--pictures", "30"});
        ASSERT_EQ(made.status, 0) << made.error_text;
        for (const char* name : {"index.html", "beertv-show.js", "beertv.ogg"})
            digests[run].push_back(sha256_of_file(out + "/page/" + name));
    }
    EXPECT_EQ(digests[0], digests[1]) << "index.html, beertv-show.js, beertv.ogg";
}

}  // namespace
