/*
 * Builds integers from single bytes, lowest first, independent of the host's byte order, and
 * counts matches; callers keep offset plus field width inside the string.
 */
#include "support/bytes.h"

uint16_t le16_at(const std::string& bytes, size_t offset) {
    return uint16_t(uint8_t(bytes[offset]) | uint8_t(bytes[offset + 1]) << 8);
}

uint32_t le32_at(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(bytes[offset + i]);
    return value;
}

size_t count_of(std::string_view text, std::string_view needle) {
    size_t count = 0;
    // Moves on by one, not by the needle's length: "aa" turns up twice in "aaa".
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}
