// OUTDIR holds one recording: an earlier one is replaced whole, anything
// else there is refused; what ffmpeg makes is checked before it is kept, and
// no name reaches ffmpeg as anything but a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "replay/text_lines.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

using namespace std::chrono_literals;

namespace {

struct short_run {
    child_result result;
    std::string error_text;
};

// Runs the recorder for five pictures, with a limit of 120 seconds, and gives back how it ended
// and what it complained of. The options go before the output folder, which is the last argument.
short_run record(const std::string& out, std::vector<std::string> options, const std::string& directory = "",
                 const std::vector<std::string>& environment = {}) {
    // Local to this call, so the error text is copied into the result before returning.
    temp_directory scratch("outdir-stderr");
    child_setup setup;
    setup.argv = {BEERTV_RECORD, "--pictures", "5"};
    setup.argv.insert(setup.argv.end(), options.begin(), options.end());
    setup.argv.push_back(out);
    // A relative output name is taken from this folder; the colon test depends on that.
    setup.directory = directory;
    setup.environment = environment;
    setup.stderr_path = scratch.file("stderr");
    short_run run;
    run.result = run_to_end(setup, 120s);
    run.error_text = read_file(setup.stderr_path);
    return run;
}

using names = std::vector<std::string>;

TEST(OutputDirectory, HoldsOneRecording) {
    // With the page's recording as earlier versions wrote it, and the page beside it as they did.
    const names earlier = {"beertv.cast", "beertv.cast.gz", "beertv.mp4", "beertv.ogg", "beertv.wav", "index.html"};
    // Besides a finished page, this holds a partial file inside the page's folder, which must not
    // make the recorder refuse the folder either.
    const names earlier_page = {"beertv.cast", "beertv.wav", "page/beertv-show.js", "page/beertv.ogg",
                                "page/index.html", "page/.beertv.ogg.partial-abcdefghijkl"};
    const struct {
        const char* name;
        names files;        // regular files, each holding "old"
        names directories;  // and folders
        names links;        // and links to a file outside
        bool refused;
        // Compared with the whole listing of the top folder, in its order. A folder counts as one
        // name there, so page/notes.txt shows only as "page".
        names after;  // what is there afterwards
    } cases[] = {
        {"empty", {}, {}, {}, false, {"beertv.cast", "beertv.vtt", "beertv.wav"}},
        {"an earlier recording", earlier, {}, {}, false, {"beertv.cast", "beertv.vtt", "beertv.wav"}},
        {"an earlier recording with its page's folder", earlier_page, {"page"}, {}, false, {"beertv.cast", "beertv.vtt", "beertv.wav"}},
        {"a killed run's partial file", {".beertv.wav.partial-abcdefghijkl"}, {}, {}, false, {"beertv.cast", "beertv.vtt", "beertv.wav"}},
        {"a page's folder holding somebody's file", {"page/notes.txt"}, {"page"}, {}, true, {"page"}},
        {"a link for the page's folder", {}, {}, {"page"}, true, {"page"}},
        {"a file of somebody's", {"beertv.cast", "notes.txt"}, {}, {}, true, {"beertv.cast", "notes.txt"}},
        {"a folder with a recording's name", {}, {"beertv.mp4"}, {}, true, {"beertv.mp4"}},
        {"a link with a recording's name", {}, {}, {"beertv.wav"}, true, {"beertv.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_directory dir("outdir");
        const std::string out = dir.file("out");
        std::filesystem::create_directory(out);
        write_file(dir.file("outside"), "outside");
        // Folders come before files, because some of the files lie inside them.
        for (const std::string& d : c.directories) std::filesystem::create_directory(out + "/" + d);
        for (const std::string& f : c.files) write_file(out + "/" + f, "old");
        // The links lead to a file outside the output folder, whose contents are checked after the
        // run: nothing may be written through a link.
        for (const std::string& l : c.links) std::filesystem::create_symlink(dir.file("outside"), out + "/" + l);
        const short_run run = record(out, {});
        EXPECT_TRUE(run.result.exited);
        EXPECT_EQ(run.result.status, c.refused ? 1 : 0) << run.error_text;
        if (c.refused) {
            EXPECT_NE(run.error_text.find("not a file of a recording"), std::string::npos) << run.error_text;
        }
        EXPECT_EQ(entry_names(out), c.after);
        EXPECT_EQ(read_file(dir.file("outside")), "outside");
        if (!c.refused) {
            // The old file held three bytes, so a size above 1000 shows that it was replaced by a
            // new recording.
            EXPECT_GT(file_size(out + "/beertv.wav"), 1000);
        } else if (!c.files.empty()) {
            // In one refused case this is beertv.cast, a name the recorder itself writes. Finding
            // "old" there shows that the refusal came before anything was replaced.
            EXPECT_TRUE(read_file(out + "/" + c.files.front()) == "old") << "an earlier file was replaced";
        }
    }
}

TEST(OutputDirectory, OneRecorderAtATime) {
    temp_directory dir("outdir-busy");
    const std::string out = dir.file("out");
    child_setup setup;
    // A thousand times the pictures of the other runs, so that this recorder is still at work when
    // the second one starts.
    setup.argv = {BEERTV_RECORD, "--pictures", "5000", out};
    child_process first(setup);
    ASSERT_TRUE(wait_until(
        [&] {
            // A name starting like this is the sound's partial file, the sign that the first
            // recorder has begun writing in the folder. Starting the second any earlier would
            // leave open which of them came first.
            for (const std::string& name : entry_names(out))
                if (name.rfind(".beertv.wav", 0) == 0) return true;
            return false;
        },
        60s));
    const short_run second = record(out, {});
    EXPECT_EQ(second.result.status, 1);
    EXPECT_NE(second.error_text.find("another beertv-record"), std::string::npos) << second.error_text;
    // The second must have been turned away by a live recorder, and must not have stopped it.
    EXPECT_TRUE(first.running());
}

// A name with a colon would be a protocol to ffmpeg ("take:1/beertv.wav").
TEST(OutputDirectory, AColonInTheNameIsStillAFolder) {
    temp_directory dir("outdir-colon");
    const short_run run = record("take:1", {"--video", "--web"}, dir.path());
    // The name is given relative to the working folder on purpose: an absolute path starts with a
    // slash, and ffmpeg would not take what precedes the colon for a protocol.
    EXPECT_EQ(run.result.status, 0) << run.error_text;
    EXPECT_EQ(entry_names(dir.file("take:1")), (names{"beertv.cast", "beertv.mp4", "beertv.vtt", "beertv.wav", "page"}));
    EXPECT_EQ(entry_names(dir.file("take:1/page")), (names{"beertv-show.js", "beertv.ogg", "index.html"}));
}

// An ffmpeg that exits 0 with its file cut short, as after a write that
// failed on the last bytes: the cut file never takes its final name.
TEST(OutputDirectory, WhatFfmpegMadeIsCheckedBeforeItIsKept) {
    temp_directory dir("outdir-cut");
    const std::string bin = dir.file("bin");
    std::filesystem::create_directory(bin);
    write_file(bin + "/ffmpeg",
               "#!/bin/sh\n"
               "\"$REAL_FFMPEG\" \"$@\" || exit\n"
               "for last; do :; done\n"
               "path=${last#file:}\n"
               "truncate -s -3000 \"$path\"\n");
    std::filesystem::permissions(bin + "/ffmpeg", std::filesystem::perms::owner_all);
    const std::vector<std::string> environment = {"REAL_FFMPEG=" + find_program("ffmpeg"),
                                                  "PATH=" + bin + ":" + std::string(getenv("PATH"))};
    const struct {
        const char* option;
        const char* file;
    } cases[] = {{"--video", "beertv.mp4"}, {"--lossless", "beertv.mkv"}, {"--web", "beertv.ogg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // A folder for each option, such as "out--video", so that no case finds files left by
        // another.
        const std::string out = dir.file(std::string("out") + c.option);
        const short_run run = record(out, {c.option}, "", environment);
        EXPECT_EQ(run.result.status, 1) << run.error_text;
        EXPECT_NE(run.error_text.find("is not whole"), std::string::npos) << run.error_text;
        // A size of -1 means there is no such file. Both places are checked because the web sound
        // goes into the page's folder and the films into the top one.
        EXPECT_EQ(file_size(out + "/" + c.file), -1);
        EXPECT_EQ(file_size(out + "/page/" + c.file), -1);
        // The exact listing also rules out a leftover partial file or page folder, while the
        // recording's own files stay although the run failed.
        EXPECT_EQ(entry_names(out), (names{"beertv.cast", "beertv.vtt", "beertv.wav"}));
    }
}

// ffmpeg gets the three standard descriptors and nothing else: neither the
// recorder's own (its /dev/null, its files) nor what it inherited.
TEST(OutputDirectory, FfmpegInheritsNothingButItsStandardDescriptors) {
    temp_directory dir("outdir-fds");
    const std::string bin = dir.file("bin");
    std::filesystem::create_directory(bin);
    // With exec, ls takes the shell's place and lists the descriptors it was handed, after
    // standard output has been turned to the list file.
    write_file(bin + "/ffmpeg", "#!/bin/sh\nexec ls -l /proc/self/fd >\"$FD_LIST\"\n");
    std::filesystem::permissions(bin + "/ffmpeg", std::filesystem::perms::owner_all);
    const std::string list = dir.file("fds");
    const short_run run = record(dir.file("out"), {"--web"}, "",
                                 {"FD_LIST=" + list, "PATH=" + bin + ":" + std::string(getenv("PATH"))});
    EXPECT_EQ(run.result.status, 1);
    const std::string fds = read_file(list);
    ASSERT_NE(fds, "");
    // ls itself reads its listing on 3; 0 is /dev/null, 1 the list.
    int descriptors = 0;
    for (const std::string_view view : text_lines(fds)) {
        const std::string line(view);
        const size_t arrow = line.find(" -> ");
        // Skips lines that are not links, such as the total that ls prints first.
        if (arrow == std::string::npos) continue;
        // The number stands between the last space before the arrow and the arrow itself: a line
        // ending in "3 -> /proc/9/fd" gives 3.
        const size_t number = line.rfind(' ', arrow - 1) + 1;
        const int fd = std::stoi(line.substr(number, arrow - number));
        ++descriptors;
        if (fd >= 3) {
            EXPECT_NE(line.find("/proc/"), std::string::npos) << line;
        }
    }
    // Descriptors 0, 1 and 2 and the one ls opened for its listing; a fifth would be inherited,
    // and fewer would mean a standard one was closed.
    EXPECT_EQ(descriptors, 4) << fds;
}

}  // namespace
