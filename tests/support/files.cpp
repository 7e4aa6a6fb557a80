/*
 * Reads and writes files as binary streams and looks up sizes and names, reporting failure through
 * the return value: an empty string or list, false, or -1.
 */
#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string read_prefix(const std::string& path, size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), std::streamsize(count));
    // Cuts the buffer to what was really read: a 10-byte file asked for 44 bytes gives 10, without
    // padding zeros.
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

bool write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a write error that appears only then still counts in the
    // result.
    out.close();
    return bool(out);
}

long long file_size(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return -1;
    return (long long)status.st_size;
}

std::string first_existing(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates)
        if (access(c.c_str(), F_OK) == 0) return c;
    return "";
}

std::vector<std::string> entry_names(const std::string& directory) {
    std::vector<std::string> names;
    // With an error code passed in, a directory that cannot be opened gives an empty iteration
    // instead of an exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
