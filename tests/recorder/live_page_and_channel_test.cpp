// The live page and the channel side by side: beertv-channel on a loopback
// port with a telnet viewer on a raw socket, and the live page made with the
// same epoch, served from a plain local server and tuned in in headless
// Chromium. At the same moments, by the same clock, the page shows a screen
// the viewer was shown within 50 ms.
//
// The page is made from a shortened recording: until that recording's end
// its airing is the channel's, picture for picture, so the two are compared
// only in the first airing from the epoch, from the end of the intro into
// the song, where the pictures change every 46 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "channel_session.h"
#include "page_beside_viewer.h"
#include "page_driver.h"
#include "recording_check.h"
#include "support/files.h"
#include "support/temp_directory.h"

using namespace std::chrono_literals;

namespace {

TEST(LivePageAndChannel, ThePageShowsWhatTheChannelShowsWithin50Ms) {
    temp_directory dir("live-and-channel");
    // The first airing five seconds in as the test starts: the page's tuning
    // in is done before the end of the intro, and the shortened recording
    // (about 44 s) outlasts the comparison with room to spare.
    const int64_t epoch = int64_t(realtime_now().tv_sec) - 5;
    const std::string out = dir.file("out");
    const recording_run recorded =
        run_recorder(out, {"--web", "--live", "--epoch", std::to_string(epoch), "--pictures", "600"});
    ASSERT_EQ(recorded.status, 0) << recorded.error_text;
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch)});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    raw_viewer viewer(channel.port());
    ASSERT_TRUE(viewer.send_bytes(naws(80, 24)));

    const page_beside_viewer_run run = run_page_beside_viewer(out, viewer, dir);
    ASSERT_FALSE(::testing::Test::HasFailure()) << channel.log();
    const std::vector<viewer_screen>& shown = run.shown;
    const std::vector<page_check>& checks = run.checks;

    int compared = 0;
    double worst = 0, widest_sample = 0, widest_reading = 0;
    for (size_t i = 0; i + 1 < shown.size(); ++i) widest_reading = std::max(widest_reading, shown[i].to_ms - shown[i].from_ms);
    for (const page_check& c : checks) {
        if (c.name != "http_beside_the_channel") continue;
        SCOPED_TRACE(c.name + " at frame " + c.word("frame"));
        ++compared;
        EXPECT_EQ(c.word("playing"), "true");
        // The page was read at some moment between hostBefore and hostAfter,
        // whole milliseconds of the real clock, so up to 1 ms after the latter.
        const double from = c.number("hostBefore"), to = c.number("hostAfter") + 1;
        EXPECT_LT(to / 1000 - double(epoch), double(recorded.cast.events.back().microseconds) / 1e6)
            << "in the first airing, where the shortened recording airs what the channel airs";
        widest_sample = std::max(widest_sample, to - from);
        const double nearest = distance_from_viewer(shown, c.text, from, to);
        EXPECT_LE(nearest, IN_STEP_MS) << "the page shows:\n" << c.text;
        if (std::isfinite(nearest)) worst = std::max(worst, nearest);
    }
    EXPECT_GE(compared, 20) << "samples of the page beside the channel";
    // The viewer saw the song's pictures come, not one standing screen.
    EXPECT_GT(shown.size(), 100u);
    std::printf("%d moments compared: the page at most %.1f ms from a screen the channel showed "
                "(samples read within %.1f ms, the viewer's reads within %.1f ms)\n",
                compared, worst, widest_sample, widest_reading);
}

}  // namespace
