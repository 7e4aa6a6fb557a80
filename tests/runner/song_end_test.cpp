// The song played to its end on a device that takes every frame: the frame
// count, the picture cadence, the ending text and the restored terminal.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/time_grid.h"
#include "fake_dsp.h"
#include "picture/intro.h"
#include "support/bytes.h"
#include "support/fake_device.h"
#include "support/files.h"
#include "support/show_session.h"

namespace {

constexpr uint64_t MAIN_LOOP_FRAMES = uint64_t(SONG_PATTERNS) * PATTERN_SAMPLES;
// A picture at every multiple of the interval from frame 0: 15741.
constexpr uint64_t MAIN_LOOP_PICTURES = (MAIN_LOOP_FRAMES + PICTURE_INTERVAL - 1) / PICTURE_INTERVAL;
constexpr uint64_t INTRO_POLLS = INTRO_FRAMES / CLICK_BURST_FRAMES;

TEST(SongEnd, NinetyNinePatternsAPictureEvery2048Frames) {
    temp_directory dir;
    const std::string counters_path = dir.file("counters");
    ASSERT_TRUE(write_file(counters_path, std::string(sizeof(fake_dsp_counters), '\0')));
    show_options options;
    options.working_dir = dir.path();
    options.env = fake_device_env({"FAKE_DSP_COUNTERS=" + counters_path});
    show_session show(options);
    ASSERT_TRUE(show.wait_exit(std::chrono::minutes(14))) << "the song did not end";
    EXPECT_TRUE(show.exited_normally()) << "killed by signal " << show.killed_by();
    EXPECT_EQ(show.exit_code(), 0);
    EXPECT_TRUE(show.output().ends_with(expected_ending(SONG_OVER_ENDING)));
    EXPECT_EQ(count_of(show.output(), SONG_OVER_ENDING), 1u);
    EXPECT_EQ(show.local_flags(), show.initial_local_flags());
    EXPECT_EQ(show.input_status_flags(), show.initial_status_flags());

    fake_dsp_counters counts;
    ASSERT_TRUE(read_record(counters_path, &counts));
    EXPECT_EQ(counts.odd_writes, 0u);
    EXPECT_EQ(counts.device_writes, INTRO_FRAMES + MAIN_LOOP_FRAMES);
    // Every keyboard poll asks standard input once: one per click burst of the
    // intro, one per picture of the main loop.
    EXPECT_EQ(counts.keyboard_polls, INTRO_POLLS + MAIN_LOOP_PICTURES);
    EXPECT_EQ(counts.polls_2048_apart, MAIN_LOOP_PICTURES - 1);
    // The last picture follows frame 32,235,520; 2047 frames come after it.
    EXPECT_EQ(counts.device_writes - counts.writes_at_last_poll, (MAIN_LOOP_FRAMES - 1) % PICTURE_INTERVAL);
}

}  // namespace
