#include "picture/scene.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/boxes.h"
#include "assets/names.h"
#include "assets/sprites.h"
#include "assets/tiles.h"
#include "common/sample_clock.h"
#include "common/time_grid.h"
#include "picture/background.h"
#include "picture/blit.h"
#include "picture/canvas.h"
#include "picture/scene_testing.h"
#include "picture/screen.h"

int32_t picture_counter = 0;
int32_t crates_offset = 0;

namespace {

constexpr uint32_t TWO_PATTERN_SAMPLES = 2 * uint32_t(PATTERN_SAMPLES);
// The last pattern shows only the mug that gets carried off.
constexpr uint32_t LAST_PATTERN = SONG_PATTERNS - 1;

// Deliberately this value, not the full-precision pi: it sets the positions.
constexpr double HALF_TURN = 3.141592;
constexpr int RAY_COUNT = 30;
constexpr double RAY_STEP = 2.0 * HALF_TURN / RAY_COUNT;
// The rays start at the canvas centre, in canvas pixels.
constexpr int RAY_CENTRE_X = 98;
constexpr int RAY_CENTRE_Y = 28;
constexpr double RAY_LENGTH = 98.0;
constexpr int RING_COLUMN = 19;
constexpr int RING_ROW = 1;

// The hand rests at this column; it reaches out by the reach times the sine
// of the phase, to the right-hand mug in even patterns, to the left-hand one
// in odd patterns, where it also dips from row -2 on the way.
constexpr double HAND_REST_COLUMN = 49.0;
constexpr double EVEN_REACH = 17.0;
constexpr double ODD_REACH = 39.0;
constexpr double ODD_DIP_ROWS = 2.0;
// A carried mug hangs this many columns left of the hand.
constexpr double CARRIED_MUG_OFFSET = 12.0;

constexpr int LEFT_MUG_COLUMN = -4;
constexpr int RIGHT_MUG_COLUMN = 18;
constexpr int CRATES_ROW = 11;
constexpr int CARD_TOP_ROW = 11;
constexpr int CARD_TEXT_ROW = 12;
constexpr int CARD_CENTRE_COLUMN = 25;
constexpr int NAME_CARD_BYTES = 33;

// Screen positions come from double expressions truncated toward zero.
int truncated(double value) { return int(value); }

void compose_first_half(uint32_t pattern, float p) {
    fill_tiled_field(faces_tile, picture_counter >> 2);
    const bool even = pattern % 2 == 0;
    const bool keeps_left_mug = even && pattern != LAST_PATTERN;
    if (p <= 0.5f) {
        const screen_position hand = reaching_hand_position(pattern, p);
        blit_sprite(&empty_hand_sprite, hand.x, hand.y);
        if (even) {
            if (keeps_left_mug) blit_sprite(&mug_sprite, LEFT_MUG_COLUMN, 0);
            blit_sprite(&mug_sprite, RIGHT_MUG_COLUMN, 0);
        } else {
            blit_sprite(&mug_sprite, LEFT_MUG_COLUMN, 0);
        }
    } else {
        if (keeps_left_mug) blit_sprite(&mug_sprite, LEFT_MUG_COLUMN, 0);
        blit_sprite(&mug_in_hand_right_sprite, carried_mug_column(pattern, p), 0);
    }
    fill_placeholders();
    blit_sprite(&crates_sprite, -crates_offset, CRATES_ROW);
}

void compose_second_half(uint32_t pattern, float p) {
    clear_canvas();
    for (int i = 0; i < RAY_COUNT; ++i) {
        const double b = i * RAY_STEP + double(p);
        draw_line(RAY_CENTRE_X, RAY_CENTRE_Y, truncated(RAY_LENGTH * std::cos(b) + double(RAY_CENTRE_X)),
                  truncated(RAY_LENGTH * std::sin(b) + double(RAY_CENTRE_Y)));
    }
    render_canvas();
    blit_sprite(&ring_sprite, RING_COLUMN, RING_ROW);
    draw_box(card_box, CARD_BOX_ROWS, CARD_TOP_ROW);
    blit_sprite(&mug_in_hand_left_sprite, offered_mug_column(p), 0);
    fill_placeholders();

    // The precision bounds the read: a 15-character name has no NUL in its row.
    char name_card[NAME_CARD_BYTES];
    std::snprintf(name_card, sizeof name_card, "This beer is for %.15s", name_table[pattern].data());
    const int n = int(std::strlen(name_card));
    const int h = n / 2;
    std::memcpy(current_screen + CARD_TEXT_ROW * SCREEN_COLUMNS + CARD_CENTRE_COLUMN - h, name_card, n);
}

}  // namespace

float scene_phase(uint32_t clock) {
    return float(double(clock % HALF_PATTERN_SAMPLES) / double(HALF_PATTERN_SAMPLES));
}

screen_position reaching_hand_position(uint32_t pattern, float p) {
    const double a = double(p) * HALF_TURN;
    if (pattern % 2 == 0) return {truncated(HAND_REST_COLUMN - EVEN_REACH * std::sin(a)), 0};
    return {truncated(HAND_REST_COLUMN - ODD_REACH * std::sin(a)), truncated(-ODD_DIP_ROWS * std::cos(a))};
}

int carried_mug_column(uint32_t pattern, float p) {
    const double a = double(p) * HALF_TURN;
    const double reach = pattern % 2 == 0 ? EVEN_REACH : ODD_REACH;
    return truncated(HAND_REST_COLUMN - reach * std::sin(a) - CARRIED_MUG_OFFSET);
}

// p is never 0 in the second half: the half boundary falls between two pictures.
int offered_mug_column(float p) {
    const int k = truncated(10.0 / (double(p) * 10.0));
    return -6 - k;
}

namespace {

// Every other pattern the crates are pushed along anew.
void draw_crates_offset(uint32_t clock) {
    if (clock % TWO_PATTERN_SAMPLES == 0) crates_offset = std::rand() % 10;
}

}  // namespace

void rewind_scene() {
    picture_counter = 0;
    crates_offset = 0;
}

void pass_scene_unseen() {
    draw_crates_offset(sample_clock.load(std::memory_order_relaxed));
    advance_bubbles_on_schedule();
    ++picture_counter;
}

void compose_scene() {
    const uint32_t clock = sample_clock.load(std::memory_order_relaxed);
    const uint32_t pattern = clock / PATTERN_SAMPLES;
    draw_crates_offset(clock);
    const float p = scene_phase(clock);
    if (clock % PATTERN_SAMPLES < uint32_t(HALF_PATTERN_SAMPLES))
        compose_first_half(pattern, p);
    else
        compose_second_half(pattern, p);
    ++picture_counter;
}
