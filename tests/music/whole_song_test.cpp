// Whole-song checks: every frame the mixer makes in process, and complete
// file-mode runs of the program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/time_grid.h"
#include "music/drum_loop.h"
#include "music/mixer.h"
#include "music/sample_bank.h"
#include "music/song.h"
#include "picture/intro.h"
#include "support/child_process.h"
#include "support/digest.h"
#include "support/files.h"

namespace {

// Byte offsets in the WAV file follow from these two: frame n of the file starts at 44 + 4 * n.
constexpr uint64_t FRAME_BYTES = 4;
constexpr uint64_t HEADER_BYTES = 44;

// The order matters: the drum loop is rendered from the decoded clips, and song_count is set
// before mixer_start. The song has to end by itself, with mixer_next_value returning false and
// song_count left at -1.
TEST(WholeSong, MixerGivesValuesFor99PatternsThenEnds) {
    decode_all_clips();
    prerender_drum_loop();
    song_count = SONG_START_COUNT;
    mixer_start();
    uint32_t n = 0;
    float value = 0.0f;
    while (mixer_next_value(n, &value)) {
        ++n;
        // n is already raised here, so the last legal frame passes with n equal to SONG_FRAMES and
        // one frame more stops the test instead of looping forever.
        ASSERT_LE(n, SONG_FRAMES) << "the song does not end";
    }
    EXPECT_EQ(n, SONG_FRAMES);
    EXPECT_EQ(song_count, -1);
}

const std::string PATTERN_HASHES = std::string(BEERTV_SOURCE_DIR) + "/tests/music/main_loop_patterns.sha256";

// The committed digests, one line "NN digest" per pattern in playing order.
std::vector<std::string> committed_pattern_hashes() {
    // A digest's place in the vector is its pattern number; the number written in the line is not
    // read. A line without a space therefore adds an empty string, which keeps the later digests
    // in place. A file that cannot be opened gives an empty vector, which the caller's size check
    // reports.
    std::vector<std::string> hashes;
    std::ifstream in(PATTERN_HASHES);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        hashes.push_back(space == std::string::npos ? "" : line.substr(space + 1));
    }
    return hashes;
}

// Builds the text of a replacement digest file. The comment lines at the top of the committed file
// are carried over, up to the first line that does not start with '#', and pattern 7 is written as
// "07".
std::string pattern_hash_file(const std::vector<std::string>& hashes) {
    std::string text;
    std::ifstream in(PATTERN_HASHES);
    for (std::string line; std::getline(in, line) && line.starts_with("#");) text += line + "\n";
    for (size_t p = 0; p < hashes.size(); ++p) {
        if (p < 10) text += '0';
        text.append(std::to_string(p)).append(" ").append(hashes[p]).append("\n");
    }
    return text;
}

// An exit_status of -1 means that the program did not exit by itself.
struct file_run {
    std::filesystem::path dir;
    int exit_status = -1;
};

file_run run_file_mode(const std::string& name) {
    file_run run;
    run.dir = std::filesystem::path(BEERTV_BUILD_DIR) / "music-whole-song" / name;
    // Emptying the directory keeps an earlier run's output from being taken for this one's. The
    // program runs inside it, so each run writes its own rada.wav.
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
    // A partial frame at the end would be lost in the division below, so it has to be ruled out
    // first.
    ASSERT_EQ((size - HEADER_BYTES) % FRAME_BYTES, 0u);
    EXPECT_EQ((size - HEADER_BYTES) / FRAME_BYTES - INTRO_FRAMES, SONG_FRAMES)
        << "main-loop frames after the intro's " << INTRO_FRAMES;

    // Pattern by pattern, so that a failure says where the song changed.
    const std::vector<std::string> hashes = sha256_of_pieces(
        wav.string(), HEADER_BYTES + INTRO_FRAMES * FRAME_BYTES, PATTERN_SAMPLES * FRAME_BYTES, SONG_PATTERNS);
    // This must stop the test: with no digests the loop below would compare nothing and pass.
    ASSERT_EQ(hashes.size(), size_t(SONG_PATTERNS)) << "the patterns of " << wav << " could not be hashed";
    const std::vector<std::string> committed = committed_pattern_hashes();
    EXPECT_EQ(committed.size(), size_t(SONG_PATTERNS)) << "one line per pattern in " << PATTERN_HASHES;
    for (size_t p = 0; p < hashes.size(); ++p)
        EXPECT_EQ(hashes[p], p < committed.size() ? committed[p] : "") << "pattern " << p << " of the song";
    // Any earlier failure in this test leads here, not just a changed digest. The proposed file
    // lies beside the run directories, which are kept after a failure.
    if (::testing::Test::HasFailure()) {
        const std::filesystem::path update = first.dir.parent_path() / "main_loop_patterns.sha256";
        write_file(update.string(), pattern_hash_file(hashes));
        ADD_FAILURE() << "if the song changed on purpose, copy " << update << " over " << PATTERN_HASHES;
    }

    // Comparing whole files also covers the header and the intro, which the pattern digests leave
    // out.
    const std::string compare = "cmp -s '" + wav.string() + "' '" + (second.dir / "rada.wav").string() + "'";
    EXPECT_EQ(std::system(compare.c_str()), 0) << "two runs differ";
    // Removes both runs together, and only after success, so that a failed run's sound and output
    // can still be examined.
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(first.dir.parent_path());
}

}  // namespace
