// What the channel airs: the show's own output, caught by the recorder from
// the show's own code run at start-up, kept in memory as one stream of bytes
// and the sound frame at which each piece of it is written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct cast_recording;

struct timeline_event {
    uint64_t frame = 0;  // on screen from this sound frame of the airing on
    uint32_t end = 0;    // the event's bytes end here in the stream; they start where the last one's end
};

struct timeline {
    std::string stream;
    std::vector<timeline_event> events;
    // The first event of the song: from there on the frame stands complete,
    // and each event repaints the whole picture (or the ending clears it), so
    // a viewer that fell behind may start again at any of them.
    size_t song_first_event = 0;
    uint64_t song_frame = 0;  // where the song starts, from the recording's marker
    // The whole show's sound: the ending is stamped with it.
    uint64_t show_frames = 0;

    uint32_t start_of(size_t event) const { return event == 0 ? 0 : events[event - 1].end; }
};

// The recording's output events in order; false (with the reason) when it
// has none, no song marker, or bytes a telnet stream would have to escape.
bool timeline_from_cast(const cast_recording& cast, timeline& aired, std::string& error);

// The show's sound as the recording wrote it (a WAV in memory): 16-bit
// stereo frames at SAMPLE_RATE, mapped read-only until released.
struct show_sound {
    int fd = -1;
    const void* mapping = nullptr;
    size_t mapped_bytes = 0;
    const int16_t* frames = nullptr;
    uint64_t frame_count = 0;
};
void release_show_sound(show_sound& sound);

// Runs the recorded show in a child process into memory and reads what it
// caught; about a second. Its sound goes nowhere, or, when sound is given,
// into memory for it; the recording itself is kept in cast when given. A
// picture limit ends the show early, as show_settings has it (0: the whole
// show). False with the reason.
bool record_timeline(timeline& aired, std::string& error, uint32_t picture_limit = 0, show_sound* sound = nullptr,
                     cast_recording* cast = nullptr);
