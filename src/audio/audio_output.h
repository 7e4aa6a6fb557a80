// One output of the sink. Each output is one file of this folder that owns
// its descriptor and provides these operations; audio_sink.cpp lists the
// outputs and opens one at start-up.
#pragma once
#include <cstdint>

inline constexpr int SAMPLE_FRAME_BYTES = 4;

struct audio_output {
    // Returns only on success; otherwise prints why and exits with
    // SETUP_FAILURE_STATUS.
    void (*open)();
    // Once the start-up can no longer fail: only now may what stood in the
    // output's place before be replaced. May be null.
    void (*start)();
    // Takes one frame's bytes. The device and the file write each frame at
    // once, in one write, so an ending signal can never leave half a frame
    // behind and a full disk or a vanished device never stops the show. The
    // recording gathers frames and writes them at a flush: the signals that
    // would end its show are held back, and one cut short is thrown away.
    void (*write_frame)(const unsigned char frame[SAMPLE_FRAME_BYTES]);
    // Hands on whatever the output holds back; called after every burst of
    // the intro's click and every picture of the song.
    void (*flush)();
    // Called once from the ending, possibly in signal context: only
    // async-signal-safe calls. False when sound was lost on the way; the
    // output has then said on standard error how much and why.
    bool (*finish)();
    // Live outputs only (may be null): the sound stops at once, what the
    // output still holds unplayed is dropped, and its count of frames is
    // returned; resume writes those same frames again first, so the sound
    // goes on with the frame that was next to be heard.
    uint32_t (*pause)();
    void (*resume)();
};

extern const audio_output device_output;  // the OSS device
extern const audio_output file_output;    // rada.wav
extern const audio_output recording_output;  // a recorder's WAV, see recording_output.h
