// The air: which airing it is and where in it, from the clock, and the
// television as it stands at that moment on the screen of a viewer that has
// watched from the start (the recorder's small terminal, fed the aired
// stream as the air moves on). One air for all viewers of an event loop:
// each loop's thread has its own, from the same timeline.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "channel/timeline.h"
#include "page/captions.h"
#include "schedule/air_schedule.h"
#include "replay/terminal_screen.h"

void start_air(const timeline& aired, int64_t epoch_seconds);
uint64_t air_period();
// Moves the air to the clock's moment (the realtime clock, or a given one).
void advance_air_to_now();
void advance_air(air_moment moment);

const timeline& aired_timeline();
int64_t air_airing();
// Sound frames into the period where the air stands now.
uint64_t air_current_position();
// Events of this airing on the air so far, and the end of their bytes.
size_t air_events_due();
uint32_t air_due_end();
const terminal_screen& air_screen();

// The captions of the aired show, for the viewers who turn them on; none
// until set (the track must outlive the air). Set before the other event
// loops start, it is theirs too.
void set_air_captions(const caption_track* track);
// The cue said at the air position: its index in the track, or -1 for none
// (between the words, in the break, or no captions).
int air_caption_index();
const caption_cue& air_caption(int index);

// The whole television as it stands, drawn afresh on a screen in any state:
// cleared, each row at its absolute place, the show's saved corner set again
// and the cursor where the show left it. Made once per moment, shared.
const std::string& air_redraw();
// The longest redraw there can be: the clear, every row with its move, the
// corner and the cursor.
inline constexpr size_t MAX_REDRAW_BYTES = 8 + RECORDING_ROWS * (RECORDING_COLUMNS + 10) + 2 * 10 + 3;

// The realtime clock's time, in nanoseconds since the Unix epoch, at which
// the next event airs (the next airing's start during the break).
int64_t next_event_unix_ns();
