// Whole-song checks: every frame the mixer makes in process, and complete
// file-mode runs of the program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/time_grid.h"
#include "music/drum_loop.h"
#include "music/mixer.h"
#include "music/sample_bank.h"
#include "music/song.h"
#include "picture/intro.h"
#include "support/child_process.h"
#include "support/files.h"

namespace {

constexpr uint64_t SONG_FRAMES = uint64_t(SONG_PATTERNS) * uint64_t(PATTERN_SAMPLES);
constexpr uint64_t FRAME_BYTES = 4;
constexpr uint64_t HEADER_BYTES = 44;

TEST(WholeSong, MixerGivesValuesFor99PatternsThenEnds) {
    decode_all_clips();
    prerender_drum_loop();
    song_count = SONG_START_COUNT;
    mixer_start();
    uint32_t n = 0;
    float value = 0.0f;
    while (mixer_next_value(n, &value)) {
        ++n;
        ASSERT_LE(n, SONG_FRAMES) << "the song does not end";
    }
    EXPECT_EQ(n, SONG_FRAMES);
    EXPECT_EQ(song_count, -1);
}

std::string shell_output(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
    }
    return output;
}

// The committed hash: the first line that is not a comment.
std::string committed_hash() {
    std::ifstream in(std::string(BEERTV_SOURCE_DIR) + "/tests/music/main_loop_audio.sha256");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') return line;
    return "";
}

struct file_run {
    std::filesystem::path dir;
    int exit_status = -1;
};

file_run run_file_mode(const std::string& name) {
    file_run run;
    run.dir = std::filesystem::path(BEERTV_BUILD_DIR) / "music-whole-song" / name;
    std::filesystem::remove_all(run.dir);
    std::filesystem::create_directories(run.dir);
    child_setup setup;
    setup.argv = {BEERTV_BINARY, "-d"};
    setup.directory = run.dir.string();
    setup.stdout_path = (run.dir / "stdout.txt").string();
    setup.stderr_path = (run.dir / "stderr.txt").string();
    const child_result ended = run_to_end(setup, std::chrono::minutes(14));
    run.exit_status = ended.exited ? ended.status : -1;
    return run;
}

TEST(WholeSong, FileModeRunsAreCompleteIdenticalAndMatchTheCommittedAudio) {
    const file_run first = run_file_mode("first");
    const file_run second = run_file_mode("second");
    for (const file_run* run : {&first, &second}) {
        EXPECT_EQ(run->exit_status, 0);
        EXPECT_NE(read_file(run->dir / "stdout.txt")
                      .find("Holy-Shit!!! I can't believe you watched the whole thing!!"),
                  std::string::npos)
            << "completed-song text in " << run->dir;
    }
    const std::filesystem::path wav = first.dir / "rada.wav";
    const uint64_t size = std::filesystem::file_size(wav);
    ASSERT_EQ((size - HEADER_BYTES) % FRAME_BYTES, 0u);
    EXPECT_EQ((size - HEADER_BYTES) / FRAME_BYTES - INTRO_FRAMES, SONG_FRAMES)
        << "main-loop frames after the intro's " << INTRO_FRAMES;

    const std::string hash = shell_output("tail -c " + std::to_string(SONG_FRAMES * FRAME_BYTES) +
                                          " '" + wav.string() + "' | sha256sum | cut -d' ' -f1");
    EXPECT_EQ(hash.substr(0, 64), committed_hash()) << "main-loop audio of " << wav;

    const std::string compare = "cmp -s '" + wav.string() + "' '" + (second.dir / "rada.wav").string() + "'";
    EXPECT_EQ(std::system(compare.c_str()), 0) << "two runs differ";
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(first.dir.parent_path());
}

}  // namespace
