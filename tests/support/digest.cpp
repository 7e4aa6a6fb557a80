#include "support/digest.h"

#include <chrono>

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
