#include "page_beside_viewer.h"

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

double realtime_ms() {
    const timespec now = realtime_now();
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

}  // namespace

std::vector<viewer_screen> viewer_screens_while(child_process& page, raw_viewer& viewer) {
    std::vector<viewer_screen> shown;
    double before = realtime_ms();
    while (page.running() && !viewer.closed()) {
        viewer.read_for(2ms);
        const double after = realtime_ms();
        std::string text = screen_text(viewer.screen());
        if (shown.empty() || text != shown.back().text) shown.push_back({before, after, std::move(text)});
        before = after;
    }
    return shown;
}

double distance_from_viewer(const std::vector<viewer_screen>& shown, const std::string& text, double from_ms,
                            double to_ms) {
    double nearest = INFINITY;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].text != text) continue;
        const double stood_to = i + 1 < shown.size() ? shown[i + 1].to_ms : INFINITY;
        nearest = std::min(nearest, std::max({0.0, shown[i].from_ms - to_ms, from_ms - stood_to}));
    }
    return nearest;
}
