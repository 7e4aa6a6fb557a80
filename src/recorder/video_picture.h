// One video frame from the terminal's screen: the cells drawn with the
// console font at an integer scale, centred in 1280x720, light on dark, as
// one byte of grey per pixel.
#pragma once
#include <cstdint>
#include <vector>

#include "recorder/console_font.h"
#include "replay/terminal_screen.h"

inline constexpr int VIDEO_WIDTH = 1280;
inline constexpr int VIDEO_HEIGHT = 720;
inline constexpr uint8_t VIDEO_BACKGROUND = 16;
inline constexpr uint8_t VIDEO_INK = 224;

struct video_frame_layout {
    int scale = 1;
    int cell_width = 0;   // in pixels, scale included
    int cell_height = 0;
    int left = 0;         // the screen's top-left pixel; even, for 4:2:0 chroma
    int top = 0;
};

// The largest integer scale at which the 65x19 screen fits; scale 0 when the
// font is too big even at 1.
video_frame_layout layout_for(const console_font& font);
void draw_video_frame(const terminal_screen& screen, const console_font& font, const video_frame_layout& layout,
                      std::vector<uint8_t>& pixels);
