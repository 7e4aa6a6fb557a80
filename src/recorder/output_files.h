// The recorder's files and the folder they go in. OUTDIR holds one
// recording: the files named in RECORDING_FILE_NAMES and nothing else. Each
// file is written under a new, unguessable name beside its final one,
// created exclusively, and renamed only once complete, so a failed or
// interrupted run never leaves a half-written file under a final name, and
// nobody can plant a link where the recorder writes.
#pragma once
#include <string>
#include <string_view>

#include "page/page_text.h"

inline constexpr char CAST_FILE_NAME[] = "beertv.cast";
inline constexpr char WAV_FILE_NAME[] = "beertv.wav";
inline constexpr char MP4_FILE_NAME[] = "beertv.mp4";
inline constexpr char LOSSLESS_FILE_NAME[] = "beertv.mkv";
inline constexpr char CAPTIONS_FILE_NAME[] = "beertv.vtt";
// The page, in a folder of its own that holds all it loads and nothing
// else: the folder to publish.
inline constexpr char PAGE_FOLDER_NAME[] = "page";
inline constexpr const char* PAGE_FOLDER_FILE_NAMES[] = {PAGE_FILE_NAME, PAGE_SCREENS_FILE_NAME, PAGE_SOUND_FILE_NAME};
// The page's recording as earlier versions made it.
inline constexpr char OLD_PAGE_CAST_FILE_NAME[] = "beertv.cast.gz";

// Every file a recording can have beside the page's folder; an earlier
// recording's are replaced. Earlier versions put the page's files here too.
inline constexpr const char* RECORDING_FILE_NAMES[] = {
    CAST_FILE_NAME,         WAV_FILE_NAME,        MP4_FILE_NAME, LOSSLESS_FILE_NAME, PAGE_FILE_NAME,
    PAGE_SCREENS_FILE_NAME, PAGE_SOUND_FILE_NAME, CAPTIONS_FILE_NAME, OLD_PAGE_CAST_FILE_NAME,
};

// Makes the folder when it is missing and takes it for this run: false, with
// the reason in error, when it is not a writable folder, another recorder
// has it, or it holds anything but a recording's files (and the page's
// folder, holding only the page's). Unfinished files that a killed recorder
// left there are removed.
bool claim_output_directory(const std::string& directory, std::string& error);

// Makes OUTDIR/page for the page's files (it must be a folder, not a link)
// and gives its path; false with the reason in error. Made here and left
// empty, it goes with discard_partial_files.
bool make_page_folder(const std::string& directory, std::string& page_directory, std::string& error);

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
// Removes every partial file still registered, and the page's folder when
// this run made it and it is empty; safe in signal context.
void discard_partial_files();
