#include "recorder/output_files.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Fixed storage, so that a signal handler can walk it without allocating.
constexpr size_t MAX_PARTIAL_FILES = 8;
constexpr size_t MAX_PATH_BYTES = 4096;
std::array<std::array<char, MAX_PATH_BYTES>, MAX_PARTIAL_FILES> partial_paths{};

}  // namespace

output_file make_output_file(const std::string& directory, const std::string& name) {
    output_file file;
    file.final_path = directory + "/" + name;
    file.partial_path = directory + "/." + name + ".partial-" + std::to_string(getpid());
    return file;
}

void track_partial(const output_file& file) {
    for (auto& slot : partial_paths) {
        if (slot[0] == 0 && file.partial_path.size() < MAX_PATH_BYTES) {
            std::memcpy(slot.data(), file.partial_path.c_str(), file.partial_path.size() + 1);
            return;
        }
    }
}

void untrack_partial(const output_file& file) {
    for (auto& slot : partial_paths)
        if (file.partial_path == slot.data()) slot[0] = 0;
}

void discard_partial_files() {
    for (auto& slot : partial_paths) {
        if (slot[0] != 0) unlink(slot.data());
        slot[0] = 0;
    }
}

bool publish(const output_file& file) {
    if (rename(file.partial_path.c_str(), file.final_path.c_str()) != 0) {
        std::fprintf(stderr, "beertv-record: %s: %s\n", file.final_path.c_str(), std::strerror(errno));
        return false;
    }
    untrack_partial(file);
    return true;
}
