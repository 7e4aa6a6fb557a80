/*
 * Reads a PSF 1 or PSF 2 console font and unpacks its printable ASCII glyphs to one byte per
 * pixel. load_console_font takes the whole decompressed file into memory, reads the sizes from
 * whichever header matches and checks them against the file's length. Only then does it build the
 * map from character to glyph, if the font has one, and cut out the bits. The later reads of glyph
 * data rely on that check.
 */
#include "recorder/console_font.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace {

constexpr int FIRST_PRINTABLE = 0x20;
constexpr int LAST_PRINTABLE = 0x7e;

bool read_gzip_file(const std::string& path, std::string& bytes, std::string& error) {
    // gzread passes files that are not compressed through unchanged.
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path + ": " + std::strerror(errno != 0 ? errno : ENOENT);
        return false;
    }
    char chunk[65536];
    int n = 0;
    while ((n = gzread(file, chunk, sizeof chunk)) > 0) bytes.append(chunk, size_t(n));
    // gzread gives 0 at the end of the data and a negative number on an error, so the value that
    // ended the loop tells the two apart.
    const bool ok = n == 0;
    gzclose(file);
    if (!ok) error = path + ": cannot be decompressed";
    return ok;
}

// The caller must make sure that four bytes exist at this offset. The uint8_t casts stop a byte of
// 0x80 or more from being sign-extended over the others.
uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// The glyph of each Unicode character from the font's table; without a table
// glyph n shows character n.
std::map<uint32_t, uint32_t> psf2_unicode_table(const std::string& b, size_t at, uint32_t glyph_count) {
    std::map<uint32_t, uint32_t> table;
    for (uint32_t glyph = 0; glyph < glyph_count && at < b.size(); ++glyph) {
        // 0xFF ends one glyph's list of characters and cannot occur in UTF-8, so it needs no
        // decoding to be found.
        while (at < b.size() && uint8_t(b[at]) != 0xFF) {
            const uint8_t lead = uint8_t(b[at]);
            if (lead == 0xFE) {  // sequences of combining characters follow: not needed
                while (at < b.size() && uint8_t(b[at]) != 0xFF) ++at;
                break;
            }
            uint32_t code = lead;
            int more = 0;
            // The lead byte gives the number of bytes that follow and the top bits of the code:
            // 0xC3 0xA9 starts with 3, then 3 << 6 | 0x29 makes 0xE9.
            if (lead >= 0xF0) code = lead & 0x07, more = 3;
            else if (lead >= 0xE0) code = lead & 0x0F, more = 2;
            else if (lead >= 0xC0) code = lead & 0x1F, more = 1;
            ++at;
            for (int i = 0; i < more && at < b.size(); ++i) code = code << 6 | (uint8_t(b[at++]) & 0x3F);
            // emplace keeps an existing entry, so the first glyph that claims a character wins.
            table.emplace(code, glyph);
        }
        // Steps over the 0xFF, where both ways out of the inner loop stop unless the file ends
        // first.
        ++at;
    }
    return table;
}

std::map<uint32_t, uint32_t> psf1_unicode_table(const std::string& b, size_t at, uint32_t glyph_count) {
    std::map<uint32_t, uint32_t> table;
    for (uint32_t glyph = 0; glyph < glyph_count && at + 1 < b.size(); ++glyph) {
        for (;;) {
            // Each entry takes two bytes, low byte first, so both must be within the file; a table
            // cut short simply ends here.
            if (at + 1 >= b.size()) break;
            const uint32_t code = uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
            at += 2;
            if (code == 0xFFFF) break;
            if (code != 0xFFFE) table.emplace(code, glyph);
        }
    }
    return table;
}

}  // namespace

std::vector<std::string> default_font_paths() {
    return {"/usr/share/consolefonts/Lat15-Terminus32x16.psf.gz", "/usr/share/consolefonts/Uni2-Terminus32x16.psf.gz",
            "/usr/share/consolefonts/Lat15-Terminus16.psf.gz"};
}

bool load_console_font(const std::string& path, console_font& font, std::string& error) {
    std::string b;
    if (!read_gzip_file(path, b, error)) return false;
    uint32_t glyph_count = 0, glyph_bytes = 0, header_bytes = 0;
    bool has_table = false;
    // The last field read starts at byte 28 and takes four bytes, hence the minimum of 32.
    if (b.size() >= 32 && le32(b, 0) == 0x864ab572u) {
        header_bytes = le32(b, 8);
        has_table = (le32(b, 12) & 1) != 0;
        glyph_count = le32(b, 16);
        glyph_bytes = le32(b, 20);
        font.height = int(le32(b, 24));
        font.width = int(le32(b, 28));
    } else if (b.size() >= 4 && uint8_t(b[0]) == 0x36 && uint8_t(b[1]) == 0x04) {
        const uint8_t mode = uint8_t(b[2]);
        header_bytes = 4;
        glyph_count = (mode & 1) != 0 ? 512 : 256;
        has_table = (mode & 2) != 0;
        // PSF 1 glyphs are 8 pixels wide, one byte a row, so the bytes per glyph are also the
        // height.
        glyph_bytes = uint8_t(b[3]);
        font.height = int(glyph_bytes);
        font.width = 8;
    } else {
        error = path + ": not a PSF console font";
        return false;
    }
    // Rows are padded to whole bytes: a width of 12 takes (12 + 7) / 8 = 2.
    const uint64_t row_bytes = uint64_t(font.width + 7) / 8;
    // The sizes come from the file, so they are checked before anything is indexed with them. The
    // 64-bit products cannot wrap round and make an oversized glyph count seem to fit.
    if (font.width <= 0 || font.height <= 0 || font.width > 64 || font.height > 128 ||
        uint64_t(glyph_bytes) != row_bytes * uint64_t(font.height) ||
        uint64_t(header_bytes) + uint64_t(glyph_count) * glyph_bytes > b.size()) {
        error = path + ": a damaged PSF font";
        return false;
    }
    const size_t table_at = header_bytes + size_t(glyph_count) * glyph_bytes;
    std::map<uint32_t, uint32_t> table;
    if (has_table)
        table = uint8_t(b[0]) == 0x36 ? psf1_unicode_table(b, table_at, glyph_count)
                                      : psf2_unicode_table(b, table_at, glyph_count);

    // A failure in the loop below leaves font with its new size but an incomplete glyph list, so
    // it is usable only after a true result.
    font.glyphs.clear();
    for (int c = FIRST_PRINTABLE; c <= LAST_PRINTABLE; ++c) {
        uint32_t glyph = uint32_t(c);
        if (has_table) {
            const auto found = table.find(uint32_t(c));
            if (found == table.end()) {
                error = path + ": no glyph for '" + char(c) + "'";
                return false;
            }
            glyph = found->second;
        }
        // The index may come from the font's own table, and the length check above covers only
        // glyphs below glyph_count.
        if (glyph >= glyph_count) {
            error = path + ": too few glyphs";
            return false;
        }
        std::vector<uint8_t> bits(size_t(font.width * font.height));
        const size_t base = header_bytes + size_t(glyph) * glyph_bytes;
        // The highest bit of a byte is its leftmost pixel: x = 10 lies in the row's byte 1,
        // shifted right by 7 - 2 = 5.
        for (int y = 0; y < font.height; ++y)
            for (int x = 0; x < font.width; ++x)
                bits[size_t(y * font.width + x)] =
                    (uint8_t(b[base + size_t(y) * row_bytes + size_t(x / 8)]) >> (7 - x % 8)) & 1;
        font.glyphs.push_back(std::move(bits));
    }
    return true;
}
