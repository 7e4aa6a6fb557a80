// Reading the bytes the show wrote: little-endian fields such as rada.wav's
// header sizes, and how often a sequence turns up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

uint16_t le16_at(const std::string& bytes, size_t offset);
uint32_t le32_at(const std::string& bytes, size_t offset);
// Occurrences of needle in text, overlapping ones included.
size_t count_of(std::string_view text, std::string_view needle);
