/*
 * Creates a uniquely named directory and deletes its whole tree on destruction.
 */
#include "support/temp_directory.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

temp_directory::temp_directory(std::string_view label) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/beertv-" +
                          std::string(label) + "-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
    // Reachable by a run of the show as an unprivileged user.
    chmod(path_.c_str(), 0755);
}

temp_directory::~temp_directory() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
