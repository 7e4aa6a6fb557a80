// The recorder's files: each is written under a temporary name beside its
// final one and renamed only once complete, so a failed or interrupted run
// never leaves a half-written file under a final name.
#pragma once
#include <string>
#include <vector>

struct output_file {
    std::string final_path;
    std::string partial_path;
};

output_file make_output_file(const std::string& directory, const std::string& name);
// Renames the file into place; false (with a message) when that fails.
bool publish(const output_file& file);
// Removes every partial file still registered; safe in signal context.
void discard_partial_files();
// Registers a partial path for discard_partial_files (at most a few).
void track_partial(const output_file& file);
void untrack_partial(const output_file& file);
