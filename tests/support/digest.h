// SHA-256 digests of what a run left behind, by coreutils' sha256sum.
#pragma once
#include <string>

// The digest as 64 hex digits; "" when the file cannot be read.
std::string sha256_of_file(const std::string& path);
