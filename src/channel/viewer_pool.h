// The channel's side of the viewers (viewer.h is the transports' side): the
// limits, the live output to all of them, the ending and the counts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "channel/peer_address.h"
#include "common/television_layout.h"

// The defaults of --max-viewers and --per-address.
inline constexpr uint32_t DEFAULT_MAX_VIEWERS = 1000;
inline constexpr uint32_t DEFAULT_PER_ADDRESS_LIMIT = 20;

struct viewer_limits {
    uint32_t max_viewers = DEFAULT_MAX_VIEWERS;
    uint32_t viewers_per_address = DEFAULT_PER_ADDRESS_LIMIT;
    int ipv6_prefix_bits = DEFAULT_IPV6_PREFIX_BITS;  // what counts as one address
};

// Before the first viewer, on the first event loop; the air must be started.
// The limits hold across every loop's viewers.
void open_viewer_pool(const viewer_limits& limits);
// Each other loop's own pool, after the first loop opened its own.
void join_viewer_pool();
// After the air moved: every viewer of this loop gets what it can take.
void serve_all_viewers();
// Drops viewers that took nothing for too long, starts those whose
// transport has waited long enough; run by the event loop's housekeeping.
void viewers_housekeeping(int64_t now_ms);
// The row of the line told in the break: under the television and the
// show's own row below it.
inline constexpr int BREAK_LINE_ROW = TELEVISION_ROWS + 2;
// What every viewer is told in each break (how to hear the sound), at most
// the television's width; empty for nothing.
void set_break_line(std::string_view line);
// Every viewer of this loop gets the line below the television and is closed.
void end_all_viewers(const char* line);

struct viewer_counts {
    uint32_t viewers = 0;
    uint64_t joins = 0;
    uint64_t leaves = 0;
    uint64_t refusals = 0;  // all of them; of which:
    uint64_t refused_full = 0;
    uint64_t refused_per_address = 0;
    uint64_t skips = 0;
    uint64_t bytes_sent = 0;
};
// Of every loop, from any of them.
viewer_counts current_viewer_counts();

// How long a viewer may take nothing before it is dropped.
inline constexpr int64_t STUCK_VIEWER_MS = 60'000;
