#include "runner/show.h"

#include <algorithm>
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
#include "music/song.h"
#include "picture/background.h"
#include "picture/intro.h"
#include "picture/scene.h"
#include "picture/screen.h"
#include "runner/on_air.h"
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
void (*song_starting)() = nullptr;

// Left and Right move this far.
constexpr uint32_t SEEK_FRAMES = 10 * uint32_t(SAMPLE_RATE);
// The latest moment a seek goes to: the last picture, which then plays on
// to the ending.
constexpr uint32_t LAST_PICTURE_FRAME = SHOW_FRAMES - uint32_t(PICTURE_INTERVAL);
// How long a pause waits for a key at a time, to see to a stop or a resize.
constexpr int PAUSE_POLL_MS = 100;

// While true the show makes its way to target_frame unseen and unheard: at
// the start (--at) and after a seek.
bool reaching_target = false;
uint32_t target_frame = 0;
// The target lies behind what was made: the show starts again from its
// beginning, everything at its start state, and makes its way there.
bool start_again = false;
// The television has been drawn: one drawn for a seek replaces it in place.
bool television_drawn = false;
bool in_song = false;
bool drum_loop_ready = false;

// On the air: the airing being played, and a picture ahead of the air at
// most, so the device holds about that much and the schedule, not the
// device's pace, keeps the show in step.
bool on_air = false;
int64_t epoch_seconds = DEFAULT_EPOCH_SECONDS;
int64_t airing = 0;
constexpr uint32_t AIR_LEAD_FRAMES = PICTURE_INTERVAL;
// A key other than ESC on the air is told it does nothing there, for about
// three seconds of pictures and bursts.
constexpr char AIR_KEYS_TEXT[] = "On the air: pause and seek are off (ESC ends)";
constexpr int AIR_NOTE_POLLS = 65;
int air_note_polls_left = 0;

// The show frames made so far: the next one is this.
uint32_t frames_made() {
    if (!in_song) return uint32_t(click_clock);
    return uint32_t(INTRO_FRAMES) + sample_clock.load(std::memory_order_relaxed) + 1;
}

void go_to(uint32_t frame) {
    target_frame = frame;
    reaching_target = true;
    start_again = frame < frames_made();
    set_show_output_unseen(true);
}

// On the air, making the way there took time: the target moves on to where
// the air is now, if it has passed it.
bool air_moved_on() {
    if (!on_air) return false;
    const air_moment now = air_now(epoch_seconds);
    if (now.airing != airing || now.position >= SHOW_FRAMES || now.position <= target_frame) return false;
    target_frame = uint32_t(std::min<uint64_t>(now.position + AIR_LEAD_FRAMES, SHOW_FRAMES - 1));
    return true;
}

// On the air the show writes no further ahead than AIR_LEAD_FRAMES.
void keep_to_air(uint32_t frame) {
    if (on_air && frame > AIR_LEAD_FRAMES) wait_for_air_frame(airing, frame - AIR_LEAD_FRAMES, epoch_seconds);
}

// The moment has come: the television as it stands now, drawn whole (in
// place of the one on the screen), and from here on everything as in a
// whole run.
void show_television_at_target() {
    reaching_target = false;
    set_show_output_unseen(false);
    if (television_drawn) std::fputs("\x1b[u", stdout);
    redraw_television();
    std::fflush(stdout);
    television_drawn = true;
}

// One burst of the intro's click, through the sink.
void play_click_burst() {
    float values[CLICK_BURST_FRAMES];
    make_click_burst(values);
    for (float value : values) emit_sample_frame(value);
    flush_audio_sink();
}

// The intro's bursts before the target are made (the noise draws on the
// same random numbers as the picture) but not heard; the burst the target
// falls in is heard from that frame on.
void play_click_burst_toward_target() {
    if (reaching_target) {
        const uint32_t made = uint32_t(click_clock);
        if (made + CLICK_BURST_FRAMES > target_frame) air_moved_on();
        if (made + CLICK_BURST_FRAMES <= target_frame) {
            drop_next_sample_frames(CLICK_BURST_FRAMES);
        } else {
            drop_next_sample_frames(target_frame - made);
            show_television_at_target();
        }
    }
    if (!reaching_target) keep_to_air(uint32_t(click_clock));
    play_click_burst();
}

void redraw_if_needed() {
    if (!television_needs_redraw()) return;
    redraw_television();
    std::fflush(stdout);
}

// Ten seconds back or on from the frame being heard now.
void seek(show_key key, uint32_t unheard_frames) {
    const uint32_t heard = frames_made() - unheard_frames;
    if (key == show_key::seek_back)
        go_to(heard > SEEK_FRAMES ? heard - SEEK_FRAMES : 0);
    else
        go_to(std::min(heard + SEEK_FRAMES, LAST_PICTURE_FRAME));
}

// The picture stands and the sound stops at once; what the device still
// held is written again on resume, so the sound goes on with the very next
// frame. Keys and the redraw after a stop or a resize are answered
// meanwhile.
void pause_show() {
    const uint32_t unheard = pause_audio_sink();
    char time[16];
    format_show_time(frames_made() - unheard, time, sizeof time);
    char text[80];
    std::snprintf(text, sizeof text, "Paused at %s: space goes on, Left and Right move 10 s", time);
    show_status_line(text);
    for (;;) {
        const show_key key = wait_for_key(PAUSE_POLL_MS);
        if (television_needs_redraw()) {
            redraw_television();
            show_status_line(text);
        }
        if (key == show_key::none) continue;
        remove_status_line();
        if (key == show_key::pause) {
            resume_audio_sink();
        } else {
            seek(key, unheard);
        }
        return;
    }
}

void answer_key(show_key key) {
    if (on_air && key != show_key::none) {
        show_status_line(AIR_KEYS_TEXT);
        air_note_polls_left = AIR_NOTE_POLLS;
        return;
    }
    switch (key) {
    case show_key::none:
        return;
    case show_key::pause:
        pause_show();
        return;
    case show_key::seek_back:
    case show_key::seek_on:
        seek(key, pause_audio_sink());
        return;
    }
}

// At every picture: the keyboard, and after a stop the whole television.
// False when the show must start again from its beginning.
bool between_pictures() {
    if (!reaching_target) {
        answer_key(poll_keyboard());
        redraw_if_needed();
        if (air_note_polls_left > 0 && --air_note_polls_left == 0) remove_status_line();
    }
    return !start_again;
}

bool make_picture() {
    compose_scene();
    merge_overlay();
    paint_screen();
    const bool go_on = between_pictures();
    if (++pictures_made == picture_limit) end_show(0);
    flush_audio_sink();
    std::fflush(stdout);
    return go_on;
}

// Waits for the airing's first frame; keys are answered meanwhile.
void wait_for_airing() {
    for (;;) {
        const int64_t left = milliseconds_until_air_frame(airing, 0, epoch_seconds);
        if (left <= 0) return;
        answer_key(wait_for_key(int(std::min<int64_t>(left, PAUSE_POLL_MS))));
    }
}

// Joins the schedule where it is now: the airing on, from where it is, or
// after the break the next one from its beginning. In the break the ending
// stands, as on the channel.
void tune_in(bool ending_on_screen) {
    air_moment now = air_now(epoch_seconds);
    if (now.position >= SHOW_FRAMES) {
        if (!ending_on_screen) {
            redraw_television();
            draw_song_over_ending();
            television_drawn = true;
        }
        airing = now.airing + 1;
        wait_for_airing();
        now = air_now(epoch_seconds);
    }
    airing = now.airing;
    go_to(uint32_t(std::min<uint64_t>(now.position + AIR_LEAD_FRAMES, SHOW_FRAMES - 1)));
}

// On the air the song's end is the break's beginning: the ending stands
// until the next airing, which is typed afresh in its place.
void air_break() {
    draw_song_over_ending();
    television_drawn = true;
    ++airing;
    wait_for_airing();
    std::fputs("\x1b[u\x1b[K", stdout);
    std::fflush(stdout);
    tune_in(true);
}

// Only this loop writes the clock; relaxed stores suffice for readers on the
// same thread, the ending included. Returns when the show must start again.
void play_song() {
    in_song = true;
    for (uint32_t clock = 0;; ++clock) {
        sample_clock.store(clock, std::memory_order_relaxed);
        if (reaching_target && uint32_t(INTRO_FRAMES) + clock == target_frame && !air_moved_on())
            show_television_at_target();
        float value = 0.0f;
        if (!mixer_next_value(clock, &value)) {
            if (on_air) {
                air_break();
                return;
            }
            sample_clock.store(SAMPLE_CLOCK_SONG_OVER, std::memory_order_relaxed);
            end_show(0);
        }
        const bool picture_due = (clock & (PICTURE_INTERVAL - 1)) == 0;
        if (reaching_target) {
            // Unheard; of the pictures only the one standing at the target
            // is drawn, the others only draw their random numbers.
            if (!picture_due) continue;
            if (uint32_t(INTRO_FRAMES) + clock + PICTURE_INTERVAL >= target_frame) {
                compose_scene();
                merge_overlay();
            } else {
                pass_scene_unseen();
            }
            continue;
        }
        if (picture_due) keep_to_air(uint32_t(INTRO_FRAMES) + clock);
        emit_sample_frame(value);
        if (picture_due && !make_picture()) return;
    }
}

// The show from its beginning, on the way to the target if there is one.
// Returns when a seek back wants it started again.
void play_show() {
    // Every bubble row holds generated characters before the first picture.
    for (int i = 0; i < STARTUP_BUBBLE_ADVANCES; ++i) advance_bubbles();
    note_show_area_on_terminal();
    if (!run_intro({.play_click_burst = play_click_burst_toward_target, .between_pictures = between_pictures})) return;
    if (!drum_loop_ready) {
        prerender_drum_loop();
        drum_loop_ready = true;
    }
    mixer_start();
    if (song_starting != nullptr) song_starting();
    play_song();
}

// Everything that the show changes as it goes back at its start state, the
// C library's random numbers (which nothing ever seeds) too; the drum loop
// and the clips stay as they were made.
void rewind_show() {
    std::srand(1);
    click_clock = 0;
    sample_clock.store(0, std::memory_order_relaxed);
    in_song = false;
    rewind_intro();
    rewind_background();
    rewind_scene();
    rewind_song();
}

}  // namespace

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
    settings.start_given = command.start_given;
    settings.on_air = command.on_air;
    settings.epoch_seconds = command.epoch_seconds;
    run_show_with(settings);
}

void run_show_with(const show_settings& settings) {
    picture_limit = settings.picture_limit;
    song_starting = settings.song_starting;
    open_audio_sink(settings.output);
    decode_all_clips();
    // Nothing after this ends the start-up with a failure.
    start_audio_sink();
    install_signal_handlers(settings.ended_by_signal);
    enter_show_terminal_mode();
    current_screen = screen_buffer;
    on_air = settings.on_air;
    epoch_seconds = settings.epoch_seconds;
    if (on_air)
        tune_in(false);
    else if (settings.start_given)
        go_to(settings.start_frame);
    else
        television_drawn = true;  // the intro draws it as it types
    for (;;) {
        play_show();
        start_again = false;
        rewind_show();
    }
}
