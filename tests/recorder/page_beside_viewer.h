// The page beside a telnet viewer of the channel: the viewer's screens while
// the page's driver runs, each stamped with the real clock, and how far a
// moment the page reported is from one of them.
#pragma once
#include <string>
#include <vector>

#include "channel_session.h"
#include "page_driver.h"
#include "support/child_process.h"
#include "support/temp_directory.h"

// How near the page must be to a screen the viewer was shown.
inline constexpr double IN_STEP_MS = 50;

// A screen the viewer was shown: its bytes arrived between two readings of
// the clock, around the read that took them in.
struct viewer_screen {
    double from_ms, to_ms;  // Unix milliseconds
    std::string text;
};

// Chromium's run of the page's "channel" scenario at `where` (a folder or a
// URL), the viewer read all along: every change of its screen, and the
// checks the page reported, whose clock must have been set from the server's.
// A test failure when the driver could not run or failed, or the channel
// closed the viewer.
struct page_beside_viewer_run {
    std::vector<viewer_screen> shown;
    std::vector<page_check> checks;
};
page_beside_viewer_run run_page_beside_viewer(const std::string& where, raw_viewer& viewer, temp_directory& dir);

// How many milliseconds the page's moment (read somewhere between from_ms and
// to_ms) lies from a time the viewer stood on the same text: 0 when the two
// overlap, INFINITY when the viewer never showed it. A screen stood at most
// from its own read to the read that replaced it.
double distance_from_viewer(const std::vector<viewer_screen>& shown, const std::string& text, double from_ms,
                            double to_ms);
