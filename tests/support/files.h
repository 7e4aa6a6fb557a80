// Whole files in and out, for checking what a run left behind.
#pragma once
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// The whole file; "" when it cannot be read.
std::string read_file(const std::string& path);
// At most the first count bytes of the file, for headers of files too big to read whole.
std::string read_prefix(const std::string& path, size_t count);
// Replaces the file's content; false when it could not all be written.
bool write_file(const std::string& path, const std::string& content);
long long file_size(const std::string& path);  // -1 when missing
// The first existing path among the candidates, or "".
std::string first_existing(const std::vector<std::string>& candidates);
// The names in a directory, sorted; none when it cannot be read.
std::vector<std::string> entry_names(const std::string& directory);

// A plain record that a preloaded library kept in a file of exactly its size;
// false when the file is any other size (the library never ran, say).
template <typename Record>
bool read_record(const std::string& path, Record* record) {
    static_assert(std::is_trivially_copyable_v<Record>);
    const std::string bytes = read_file(path);
    if (bytes.size() != sizeof(Record)) return false;
    std::memcpy(record, bytes.data(), sizeof(Record));
    return true;
}
