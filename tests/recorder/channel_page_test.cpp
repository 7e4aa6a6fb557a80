// The live page as the channel serves it itself (--http): headless Chromium
// opens the channel's own address, tunes in with the sound, and shows at
// the same moments, by the same clock, a screen that a telnet viewer of the
// same channel was shown within 50 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "channel_session.h"
#include "page_beside_viewer.h"
#include "page_driver.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

using namespace std::chrono_literals;

namespace {

TEST(ChannelPage, ChromiumPlaysThePageTheChannelServesInStepWithATelnetViewer) {
    temp_directory dir("channel-page");
    // The first airing a few seconds in: the page is made and tuned in to
    // before the intro ends.
    const int64_t epoch = int64_t(realtime_now().tv_sec) - 3;
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch), "--http", "127.0.0.1:0"});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    const std::string url = "http://127.0.0.1:" + std::to_string(channel.http_port());
    ASSERT_TRUE(wait_until([&] { return channel.log().find("the page are ready") != std::string::npos; }, 60s, 50ms))
        << channel.log();
    raw_viewer viewer(channel.port());
    ASSERT_TRUE(viewer.send_bytes(naws(80, 24)));

    const page_beside_viewer_run run = run_page_beside_viewer(url, viewer, dir);
    ASSERT_FALSE(::testing::Test::HasFailure()) << channel.log();
    const std::vector<viewer_screen>& shown = run.shown;
    const std::vector<page_check>& checks = run.checks;
    int compared = 0;
    double worst = 0;
    for (const page_check& c : checks) {
        if (c.name != "http_beside_the_channel") continue;
        SCOPED_TRACE(c.name + " at frame " + c.word("frame"));
        ++compared;
        EXPECT_EQ(c.word("playing"), "true") << "the page's sound plays";
        // Read at some moment between hostBefore and hostAfter, whole
        // milliseconds of the real clock, so up to 1 ms after the latter.
        const double nearest =
            distance_from_viewer(shown, c.text, c.number("hostBefore"), c.number("hostAfter") + 1);
        EXPECT_LE(nearest, IN_STEP_MS) << "the page shows:\n" << c.text;
        if (std::isfinite(nearest)) worst = std::max(worst, nearest);
    }
    EXPECT_GE(compared, 20) << "samples of the page beside the channel";
    std::printf("%d moments compared: the channel's page at most %.1f ms from a screen its telnet viewer was shown\n",
                compared, worst);
}

}  // namespace
