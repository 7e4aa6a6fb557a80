/*
 * Places the fixed grid of terminal cells in the video picture and paints it in two gray values.
 * layout_for chooses one whole-number magnification and the margins; draw_video_frame uses that
 * layout with the same font to paint a full picture.
 */
#include "recorder/video_picture.h"

#include <algorithm>

video_frame_layout layout_for(const console_font& font) {
    video_frame_layout layout;
    if (font.width <= 0 || font.height <= 0) {
        layout.scale = 0;
        return layout;
    }
    // Integer division gives the largest whole scale that fits both ways, or 0 when even the
    // unscaled grid does not fit.
    layout.scale = std::min(VIDEO_WIDTH / (RECORDING_COLUMNS * font.width), VIDEO_HEIGHT / (RECORDING_ROWS * font.height));
    layout.cell_width = font.width * layout.scale;
    layout.cell_height = font.height * layout.scale;
    // Halves the spare space and rounds down to an even offset: 30 spare pixels give 15, then 7,
    // then 14.
    layout.left = (VIDEO_WIDTH - RECORDING_COLUMNS * layout.cell_width) / 2 / 2 * 2;
    layout.top = (VIDEO_HEIGHT - RECORDING_ROWS * layout.cell_height) / 2 / 2 * 2;
    return layout;
}

void draw_video_frame(const terminal_screen& screen, const console_font& font, const video_frame_layout& layout,
                      std::vector<uint8_t>& pixels) {
    // Also wipes the previous picture, so only ink has to be drawn.
    pixels.assign(size_t(VIDEO_WIDTH) * VIDEO_HEIGHT, VIDEO_BACKGROUND);
    for (int row = 0; row < RECORDING_ROWS; ++row) {
        for (int column = 0; column < RECORDING_COLUMNS; ++column) {
            const char c = screen_cell(screen, column, row);
            // Skips blanks and keeps the glyph index between 1 and 94.
            if (c <= 0x20 || c > 0x7e) continue;
            const std::vector<uint8_t>& glyph = font.glyphs[size_t(c - 0x20)];
            const int x0 = layout.left + column * layout.cell_width;
            const int y0 = layout.top + row * layout.cell_height;
            for (int y = 0; y < layout.cell_height; ++y) {
                const uint8_t* bits = glyph.data() + size_t(y / layout.scale) * size_t(font.width);
                uint8_t* line = pixels.data() + size_t(y0 + y) * VIDEO_WIDTH + size_t(x0);
                for (int x = 0; x < layout.cell_width; ++x)
                    if (bits[x / layout.scale] != 0) line[x] = VIDEO_INK;
            }
        }
    }
}
