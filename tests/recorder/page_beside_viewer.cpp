/*
 * Runs the page's driver as a child while reading a telnet viewer, then measures how far a moment
 * the page reported lies from the viewer's screens. Reading stops when the driver ends or the
 * viewer is closed, and only then is the driver's report parsed. Both sides are timed in Unix
 * milliseconds, so their times compare directly.
 */
#include "page_beside_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/files.h"

using namespace std::chrono_literals;

namespace {

double realtime_ms() {
    const timespec now = realtime_now();
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

}  // namespace

page_beside_viewer_run run_page_beside_viewer(const std::string& where, raw_viewer& viewer, temp_directory& dir) {
    page_beside_viewer_run run;
    const child_setup setup = page_driver("chromium", "channel", where, dir);
    if (setup.argv[0].empty()) {
        ADD_FAILURE() << "node is needed for the browser tests";
        return run;
    }
    child_process page(setup);
    double before = realtime_ms();
    while (page.running() && !viewer.closed()) {
        viewer.read_for(2ms);
        const double after = realtime_ms();
        std::string text = screen_text(viewer.screen());
        if (run.shown.empty() || text != run.shown.back().text) run.shown.push_back({before, after, std::move(text)});
        // Each window starts where the last one ended, so no time between reads goes unstamped.
        before = after;
    }
    EXPECT_FALSE(viewer.closed()) << "the channel closed the viewer";
    const child_result result = page.wait(10s);
    EXPECT_TRUE(result.exited && result.status == 0) << read_file(setup.stderr_path);
    run.checks = parse_checks(read_file(setup.stdout_path));
    if (const page_check* c = find_check(run.checks, "http_clock")) {
        EXPECT_EQ(c->word("settled"), "true") << "the page set its clock from the server's Date";
    }
    return run;
}

double distance_from_viewer(const std::vector<viewer_screen>& shown, const std::string& text, double from_ms,
                            double to_ms) {
    double nearest = INFINITY;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].text != text) continue;
        const double stood_to = i + 1 < shown.size() ? shown[i + 1].to_ms : INFINITY;
        // A screen first seen in 100 to 102 and replaced by 150 is 10 ms from a page read in 160
        // to 165, and 0 from one read in 140 to 145.
        nearest = std::min(nearest, std::max({0.0, shown[i].from_ms - to_ms, from_ms - stood_to}));
    }
    return nearest;
}
