// A bitmap font for the video's terminal: a Linux console font (PSF 1 or 2,
// gzip-compressed as Debian ships them), of which only printable ASCII is used.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct console_font {
    int width = 0;
    int height = 0;
    // For each printable ASCII character (0x20 to 0x7e), width x height bits
    // as bytes: 1 where the glyph is ink.
    std::vector<std::vector<uint8_t>> glyphs;
};

// Terminus in 16x32 cells from console-setup-linux, then its 8x16 size.
std::vector<std::string> default_font_paths();
// False, with the reason in error, when the file is missing or not a PSF font
// with every printable ASCII character.
bool load_console_font(const std::string& path, console_font& font, std::string& error);
