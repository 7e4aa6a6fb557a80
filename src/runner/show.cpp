#include "runner/show.h"

#include <cstdio>
#include <cstring>

#include "audio/audio_sink.h"
#include "music/drum_loop.h"
#include "music/mixer.h"
#include "music/sample_bank.h"
#include "picture/background.h"
#include "picture/intro.h"
#include "picture/scene.h"
#include "picture/screen.h"
#include "runner/terminal.h"

uint32_t sample_clock = 0;

namespace {

constexpr int STARTUP_BUBBLE_ADVANCES = 14;

void make_picture_frame() {
    compose_scene();
    merge_overlay();
    paint_screen();
    poll_keyboard();
    flush_audio_sink();
    std::fflush(stdout);
}

}  // namespace

bool parse_file_mode(int argc, char** argv) {
    return argc >= 2 && std::strcmp(argv[1], "-d") == 0;
}

void run_show(int argc, char** argv) {
    const bool file_mode = parse_file_mode(argc, argv);
    open_audio_sink(file_mode);
    decode_all_clips();
    install_signal_handlers();
    enter_show_terminal_mode();
    current_screen = screen_buffer;
    // Every bubble row holds generated characters before the first picture.
    for (int i = 0; i < STARTUP_BUBBLE_ADVANCES; ++i) advance_bubbles();
    run_intro();
    prerender_drum_loop();
    mixer_start();

    sample_clock = 0;
    for (;;) {
        float value = 0.0f;
        if (!mixer_next_value(sample_clock, &value)) {
            sample_clock = SAMPLE_CLOCK_SONG_OVER;
            end_show(0);
        }
        emit_sample_frame(value);
        if ((sample_clock & (PICTURE_INTERVAL - 1)) == 0) make_picture_frame();
        ++sample_clock;
    }
}
