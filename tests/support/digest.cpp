/*
 * Runs sha256sum as a child with its output sent to a scratch file, then takes the first 64
 * characters of each line as a digest. A missing tool, unreadable input or failed run gives an
 * empty result instead of an exception.
 */
#include "support/digest.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"

std::string sha256_of_file(const std::string& path) {
    temp_directory dir("digest");
    child_setup setup;
    setup.argv = {find_program("sha256sum"), path};
    setup.stdout_path = dir.file("digest");
    if (setup.argv[0].empty() || file_size(path) < 0) return "";
    const child_result result = run_to_end(setup, std::chrono::seconds(120));
    if (!result.exited || result.status != 0) return "";
    return read_file(setup.stdout_path).substr(0, 64);
}

std::vector<std::string> sha256_of_pieces(const std::string& path, uint64_t offset, uint64_t piece_bytes,
                                          int count) {
    temp_directory dir("pieces");
    std::ifstream in(path, std::ios::binary);
    child_setup setup;
    setup.argv = {find_program("sha256sum")};
    // Seeking beyond the end of a file does not fail by itself; a file that is too short is
    // noticed by the read in the loop, which must fill a whole piece.
    if (setup.argv[0].empty() || !in.seekg(std::streamoff(offset))) return {};
    std::string piece(piece_bytes, '\0');
    for (int i = 0; i < count; ++i) {
        if (!in.read(piece.data(), std::streamsize(piece_bytes))) return {};
        // Each piece becomes a file and an argument, so a single sha256sum run digests them all.
        // For offset 100 and pieces of 50 bytes, piece-1 holds bytes 150 to 199.
        setup.argv.push_back(dir.file("piece-" + std::to_string(i)));
        if (!write_file(setup.argv.back(), piece)) return {};
    }
    setup.stdout_path = dir.file("digests");
    const child_result result = run_to_end(setup, std::chrono::seconds(120));
    if (!result.exited || result.status != 0) return {};
    // One line per piece, in order: the digest, two spaces, the file name.
    std::vector<std::string> digests;
    std::istringstream lines(read_file(setup.stdout_path));
    for (std::string line; std::getline(lines, line);) digests.push_back(line.substr(0, 64));
    if (int(digests.size()) != count) return {};
    return digests;
}
