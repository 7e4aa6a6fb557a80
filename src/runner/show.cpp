#include "runner/show.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_sink.h"
#include "common/sample_clock.h"
#include "common/television_layout.h"
#include "common/time_grid.h"
#include "music/click.h"
#include "music/drum_loop.h"
#include "music/mixer.h"
#include "music/sample_bank.h"
#include "picture/background.h"
#include "picture/intro.h"
#include "picture/scene.h"
#include "picture/screen.h"
#include "runner/show_command.h"
#include "runner/show_output.h"
#include "runner/terminal.h"
#include "runner/terminal_size.h"

namespace {

constexpr int STARTUP_BUBBLE_ADVANCES = 14;

// A terminal too small for the television would pile the set up at its
// edges. Where the size is unknown (not a terminal, or 0 x 0) the show runs.
void refuse_small_terminal() {
    terminal_size size;
    if (!get_terminal_size(&size) || television_fits(size.columns, size.rows)) return;
    char text[128];
    describe_size_needed(size, text, sizeof text);
    std::fprintf(stderr, "%s\n", text);
    std::exit(1);
}

uint32_t picture_limit = 0;
uint32_t pictures_made = 0;
uint32_t start_frame = 0;
// True while the show makes its way to start_frame unseen and unheard.
bool reaching_start = false;

// The moment the show starts at has come: the television as it stands now,
// drawn whole, and from here on everything as in a whole run.
void show_television_at_start() {
    reaching_start = false;
    set_show_output_unseen(false);
    redraw_television();
    std::fflush(stdout);
}

// One burst of the intro's click, through the sink.
void play_click_burst() {
    float values[CLICK_BURST_FRAMES];
    make_click_burst(values);
    for (float value : values) emit_sample_frame(value);
    flush_audio_sink();
}

// The intro's bursts before the starting moment are made (the noise draws
// on the same random numbers as the picture) but not heard; the burst the
// moment falls in is heard from that frame on.
void play_click_burst_from_start() {
    if (reaching_start) {
        const uint32_t made = uint32_t(click_clock);
        if (made + CLICK_BURST_FRAMES <= start_frame) {
            drop_next_sample_frames(CLICK_BURST_FRAMES);
        } else {
            drop_next_sample_frames(start_frame - made);
            show_television_at_start();
        }
    }
    play_click_burst();
}

// At every picture: the keyboard, and after a stop the whole television.
void between_pictures() {
    if (reaching_start) return;
    poll_keyboard();
    if (television_needs_redraw()) {
        redraw_television();
        std::fflush(stdout);
    }
}

void make_picture() {
    compose_scene();
    merge_overlay();
    paint_screen();
    between_pictures();
    if (++pictures_made == picture_limit) end_show(0);
    flush_audio_sink();
    std::fflush(stdout);
}

}  // namespace

bool parse_file_mode(int argc, char** argv) {
    show_command command;
    char error[256];
    return parse_show_command(argc, argv, &command, error, sizeof error) && command.file_mode;
}

void run_show(int argc, char** argv) {
    show_command command;
    char error[256];
    if (!parse_show_command(argc, argv, &command, error, sizeof error)) {
        std::fprintf(stderr, "%s\n", error);
        std::exit(COMMAND_LINE_STATUS);
    }
    refuse_small_terminal();
    install_show_output();
    show_settings settings;
    settings.output = command.file_mode ? FILE_OUTPUT : DEVICE_OUTPUT;
    settings.start_frame = command.start_frame;
    run_show_with(settings);
}

void run_show_with(const show_settings& settings) {
    picture_limit = settings.picture_limit;
    start_frame = settings.start_frame;
    open_audio_sink(settings.output);
    decode_all_clips();
    // Nothing after this ends the start-up with a failure.
    start_audio_sink();
    install_signal_handlers(settings.ended_by_signal);
    enter_show_terminal_mode();
    current_screen = screen_buffer;
    if (start_frame > 0) {
        reaching_start = true;
        set_show_output_unseen(true);
    }
    // Every bubble row holds generated characters before the first picture.
    for (int i = 0; i < STARTUP_BUBBLE_ADVANCES; ++i) advance_bubbles();
    note_show_area_on_terminal();
    run_intro({.play_click_burst = play_click_burst_from_start, .between_pictures = between_pictures});
    prerender_drum_loop();
    mixer_start();
    if (settings.song_starting != nullptr) settings.song_starting();

    // Only this loop writes the clock, so it counts in a local copy; relaxed
    // stores suffice for readers on the same thread, the ending included.
    uint32_t clock = 0;
    if (reaching_start) {
        // The song up to the starting moment, computed and unheard; of its
        // pictures only the one standing at that moment is drawn.
        const uint32_t song_start = start_frame - uint32_t(INTRO_FRAMES);
        for (; clock < song_start; ++clock) {
            sample_clock.store(clock, std::memory_order_relaxed);
            float value = 0.0f;
            mixer_next_value(clock, &value);
            if ((clock & (PICTURE_INTERVAL - 1)) != 0) continue;
            if (clock + PICTURE_INTERVAL >= song_start) {
                compose_scene();
                merge_overlay();
            } else {
                pass_scene_unseen();
            }
        }
        show_television_at_start();
    }
    for (;; ++clock) {
        sample_clock.store(clock, std::memory_order_relaxed);
        float value = 0.0f;
        if (!mixer_next_value(clock, &value)) {
            sample_clock.store(SAMPLE_CLOCK_SONG_OVER, std::memory_order_relaxed);
            end_show(0);
        }
        emit_sample_frame(value);
        if ((clock & (PICTURE_INTERVAL - 1)) == 0) make_picture();
    }
}
