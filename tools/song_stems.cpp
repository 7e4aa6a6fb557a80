// Renders the song's main loop with the program's own mixer three times: the
// mix as the show plays it, the voice alone (verse, numbers and filter, with
// the drum loop silent) and the drums alone (loop, delays and beat repeat,
// with the recordings of the voice silenced). The mix is the sum of the two
// parts before the output's clip, so they tell how loud each part is and what
// the voice sounds like without the drums over it.
//
// usage: song-stems MIX.wav VOICE.wav DRUMS.wav
// Each file is laid out like the main loop of rada.wav: the same 44-byte
// header, then 99 patterns of 16-bit stereo frames; MIX.wav's frames are
// those of a complete run's rada.wav after the intro.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/audio_sink.h"
#include "audio/wave_header.h"
#include "music/drum_loop.h"
#include "music/mixer.h"
#include "music/sample_bank.h"
#include "music/song.h"

namespace {

void silence(sample_clip& clip) { std::memset(clip.samples, 0, sizeof(float) * std::size_t(clip.length)); }

bool render(const char* path) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "song-stems: cannot write %s\n", path);
        return false;
    }
    std::fwrite(wave_header, 1, WAVE_HEADER_BYTES, out);
    song_count = SONG_START_COUNT;
    mixer_start();
    float value = 0.0f;
    unsigned char frame[SAMPLE_FRAME_BYTES];
    for (uint32_t n = 0; mixer_next_value(n, &value); ++n) {
        make_sample_frame(value, frame);
        std::fwrite(frame, 1, SAMPLE_FRAME_BYTES, out);
    }
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: song-stems MIX.wav VOICE.wav DRUMS.wav\n");
        return 2;
    }
    decode_all_clips();
    prerender_drum_loop();
    if (!render(argv[1])) return 1;

    // The voice alone: a silent drum loop, so the delay lines carry nothing.
    // The pre-render cannot simply run again (its voices keep their state),
    // so the rendered loop is kept aside.
    const std::vector<float> rendered(drum_loop, drum_loop + PATTERN_SAMPLES);
    std::fill(drum_loop, drum_loop + PATTERN_SAMPLES, 0.0f);
    if (!render(argv[2])) return 1;

    // The drums alone: the verse and the word clips silenced, so every fill
    // copies zeros.
    std::copy(rendered.begin(), rendered.end(), drum_loop);
    silence(voices[0]);
    silence(number_words_clip);
    silence(zero_word_clip);
    silence(teen_words_clip);
    if (!render(argv[3])) return 1;
    return 0;
}
