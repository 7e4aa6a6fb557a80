// SHA-256 digests of what a run left behind, by coreutils' sha256sum.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The digest as 64 hex digits; "" when the file cannot be read.
std::string sha256_of_file(const std::string& path);
// The digests of count consecutive pieces of the file, each piece_bytes long,
// the first at offset; empty when the file is too short or cannot be read.
std::vector<std::string> sha256_of_pieces(const std::string& path, uint64_t offset, uint64_t piece_bytes,
                                          int count);
