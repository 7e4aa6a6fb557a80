// The schedule's clock both ways, and the epoch as both programs that air
// the show take it.
#include "schedule/air_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/child_process.h"

namespace {

// The real show's period, not a whole number of seconds.
constexpr uint64_t PERIOD = air_period_frames(32'965'632);

air_moment moment_at_ns(int64_t unix_ns, int64_t epoch) {
    int64_t seconds = unix_ns / 1'000'000'000, nanoseconds = unix_ns % 1'000'000'000;
    if (nanoseconds < 0) nanoseconds += 1'000'000'000, --seconds;
    return air_moment_at(seconds, nanoseconds, epoch, PERIOD);
}

// The time a frame airs is the first nanosecond at which the clock has
// reached it: from then on the schedule shows it, a nanosecond earlier not
// yet. The airings run from long before the epoch to long after it, at
// moments a clock can tell in nanoseconds.
TEST(AirSchedule, AFrameAirsAtTheFirstNanosecondTheClockReachesIt) {
    struct frame_case {
        int64_t airing;
        uint64_t frame;
        int64_t epoch;
    };
    const frame_case cases[] = {
        {0, 0, 0},           {0, 1, 0},          {0, 44'099, 1000},     {0, PERIOD - 1, 0},
        {1, 7, 0},           {-1, 0, 0},         {-1, PERIOD - 1, 0},   {-3, 12'345, 1'700'000'000},
        {44'100, 3, -5},     {-44'101, 99, 77},  {2'215'000, 1'000'000, 1'600'000'000},
        {-2'215'000, 17, 1'600'000'000},
        // An epoch at the bound, and the airing that is on near 1970.
        {1'451'500'000, 20'286, -EPOCH_LIMIT_SECONDS},
    };
    for (const frame_case& c : cases) {
        const int64_t at = air_unix_ns(c.airing, c.frame, c.epoch, PERIOD);
        const air_moment now = moment_at_ns(at, c.epoch);
        EXPECT_EQ(now.airing, c.airing) << c.airing << " " << c.frame;
        EXPECT_EQ(now.position, c.frame) << c.airing << " " << c.frame;
        const air_moment before = moment_at_ns(at - 1, c.epoch);
        const bool earlier = before.airing < c.airing || (before.airing == c.airing && before.position < c.frame);
        EXPECT_TRUE(earlier) << c.airing << " " << c.frame << ": a nanosecond before, the frame had come already";
    }
    // The frame past the period is the next airing's first.
    EXPECT_EQ(air_unix_ns(4, PERIOD, 0, PERIOD), air_unix_ns(5, 0, 0, PERIOD));
}

// Both programs: what one takes the other takes, and what one refuses (with
// the usage, status 2) so does the other.
TEST(AirSchedule, BothProgramsTakeTheSameEpochs) {
    const std::string limit = std::to_string(EPOCH_LIMIT_SECONDS);
    struct epoch_case {
        std::string text;
        bool taken;
    };
    const epoch_case cases[] = {
        {"0", true},        {"-1", true},           {"1700000000", true}, {limit, true},  {"-" + limit, true},
        {"1099511627777", false}, {"-1099511627777", false}, {"1.5", false}, {"", false}, {"12x", false},
        {"99999999999999999999", false},
    };
    for (const epoch_case& c : cases) {
        for (const std::vector<std::string>& argv :
             {std::vector<std::string>{BEERTV_CHANNEL_BINARY, "--epoch", c.text, "--help"},
              std::vector<std::string>{BEERTV_RECORD, "--web", "--live", "--epoch", c.text, "--help"}}) {
            child_setup setup;
            setup.argv = argv;
            const child_result r = run_to_end(setup, std::chrono::seconds(20));
            ASSERT_TRUE(r.exited) << argv[0];
            EXPECT_EQ(r.status, c.taken ? 0 : 2) << argv[0] << " --epoch '" << c.text << "'";
        }
    }
}

}  // namespace
