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

    const child_setup setup = page_driver("chromium", "channel", url, dir);
    ASSERT_FALSE(setup.argv[0].empty()) << "node is needed for the browser tests";
    child_process page(setup);
    const std::vector<viewer_screen> shown = viewer_screens_while(page, viewer);
    ASSERT_FALSE(viewer.closed()) << channel.log();
    const child_result result = page.wait(10s);
    ASSERT_TRUE(result.exited && result.status == 0) << read_file(setup.stderr_path);
    const std::vector<page_check> checks = parse_checks(read_file(setup.stdout_path));
    if (const page_check* c = find_check(checks, "http_clock")) {
        EXPECT_EQ(c->word("settled"), "true") << "the page set its clock from the channel's Date";
    }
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
