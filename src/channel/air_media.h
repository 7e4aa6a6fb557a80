// What the channel makes at start-up besides the timeline, off the event
// loop because it takes seconds: the whole period's sound coded as Opus
// packets (with the stream's headers and the show alone as one file), and
// the live page for this channel's epoch, as `beertv-record --web --live`
// writes it. Made once by one background thread and handed over once.
#pragma once
#include <string>

#include "channel/timeline.h"
#include "opus/opus_packets.h"
#include "page/page_text.h"
#include "replay/asciicast.h"

struct air_media {
    opus_packets packets;  // the whole period, the break's silence included
    std::string stream_headers;
    std::string show_sound_file;  // the show alone, the page's beertv.ogg
    page_text page;
    double seconds = 0;  // what making it all took
};

// Takes the recorded sound and cast (both released once used) and the
// captions, and starts the making; false when no thread can be started.
bool start_air_media(show_sound sound, cast_recording cast, const timeline& aired, int64_t epoch_seconds,
                     const caption_track& captions);
// Null until made (or when making failed: the reason went to standard
// error), then for good. Only the event loop's thread asks.
const air_media* ready_air_media();
