// Telling whether a recording is a given piece of sound: the recording went
// through a sound server, so it is compared by correlation after alignment,
// never byte for byte.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Frames of 16-bit little-endian stereo bytes (from byte offset on, at most
// max_frames), each frame as the mean of its two channels.
std::vector<float> stereo_frames(const std::string& bytes, size_t offset, size_t max_frames);

// Cosine similarity of a[0..n) and b[0..n); 0 when either is silent.
double similarity(const float* a, const float* b, size_t n);
double energy(const float* a, size_t n);

struct alignment {
    long lag = -1;              // recording[lag + k] lines up with window[k]
    double similarity = 0.0;
};

// The lag in [min_lag, max_lag] at which the window best matches the recording.
alignment best_alignment(const std::vector<float>& window, const std::vector<float>& recording,
                         long min_lag, long max_lag);

// Where a recording of a piece of sound lost it: the recording is followed
// window by window at one lag, and a window that no longer matches is looked
// for near where it belongs: later (silence was put in before it) or earlier
// (sound before it was skipped), or it is counted lost.
struct dropout_count {
    int windows = 0;             // loud windows of the piece that the recording covers
    int gaps = 0;                // times the lag changed
    long inserted_frames = 0;    // the lag's growth in all: silence put in
    long skipped_frames = 0;     // the lag's shrinking in all: sound left out
    int lost_windows = 0;        // windows found nowhere near where they belong
    std::vector<std::pair<long, long>> gap_list;  // (frame of the piece, lag change) of each gap
};

// The piece from the first second of its sound that lines up with the
// recording (gaps before that are not seen), followed through the recording
// in windows of window_frames; quiet windows are left out.
dropout_count count_dropouts(const std::vector<float>& piece, const std::vector<float>& recording,
                             long window_frames);

// A stretch of a recording that is, frame for frame, a piece's sound from
// show_frame on (a null sink passes the samples through unchanged).
struct heard_segment {
    long recording_frame = 0;
    long show_frame = 0;
    long frames = 0;
    long end() const { return show_frame + frames; }
};
// The recording (16-bit stereo bytes) as stretches of the piece, in order;
// stretches shorter than a tenth of a second are taken for chance.
std::vector<heard_segment> heard_segments(const std::string& recording, const std::string& piece);
