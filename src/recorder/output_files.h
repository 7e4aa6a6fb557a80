// The recorder's files and the folder they go in. OUTDIR holds one
// recording: the files named in RECORDING_FILE_NAMES and nothing else. Each
// file is written under a new, unguessable name beside its final one,
// created exclusively, and renamed only once complete, so a failed or
// interrupted run never leaves a half-written file under a final name, and
// nobody can plant a link where the recorder writes.
#pragma once
#include <string>
#include <string_view>

// Every file a recording can have; an earlier recording's are replaced.
// beertv.cast.gz is the page's recording as earlier versions made it.
inline constexpr const char* RECORDING_FILE_NAMES[] = {
    "beertv.cast", "beertv.wav", "beertv.mp4", "beertv.mkv", "index.html", "beertv-show.js", "beertv.ogg",
    "beertv.vtt", "beertv.cast.gz",
};

// Makes the folder when it is missing and takes it for this run: false, with
// the reason in error, when it is not a writable folder, another recorder
// has it, or it holds anything but a recording's files. Unfinished files
// that a killed recorder left there are removed.
bool claim_output_directory(const std::string& directory, std::string& error);

struct output_file {
    std::string final_path;
    std::string partial_path;
    int descriptor = -1;  // open for writing, close-on-exec; the caller closes it
};

// Creates the partial file of OUTDIR/name and registers it for
// discard_partial_files; false with the reason in error.
bool create_output_file(const std::string& directory, const std::string& name, output_file& file,
                        std::string& error);
// Writes the whole text into the partial file and closes its descriptor;
// false with the reason in error.
bool write_output_text(const output_file& file, std::string_view text, std::string& error);
// Renames the file into place; false (with the reason in error) when that
// fails. The first file published removes the earlier recording's files, so
// that the folder never holds parts of two recordings.
bool publish(const output_file& file, std::string& error);
// Removes every partial file still registered; safe in signal context.
void discard_partial_files();
