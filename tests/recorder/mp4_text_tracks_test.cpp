// The MP4's text tracks turned off in place: small files of boxes as the
// muxer lays them out, and files whose boxes are not whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "recorder/mp4_text_tracks.h"
#include "support/files.h"
#include "support/temp_directory.h"

namespace {

// Only the low 32 bits are written, most significant byte first, so 512 becomes 00 00 02 00.
// Anything above them is dropped, which is why large_box passes the upper half of its size
// separately.
std::string be32(uint64_t v) {
    return {char(v >> 24 & 0xff), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)};
}

// The size counts the eight header bytes as well as the body, so an empty box has size 8.
std::string box(const std::string& type, const std::string& body) { return be32(8 + body.size()) + type + body; }

// A box with a 64-bit size, as the muxer writes a large mdat.
std::string large_box(const std::string& type, const std::string& body) {
    // The header here is 16 bytes: a 32-bit size of 1, which says the real size follows the type,
    // then the type and the 64-bit size. A body of 300 bytes gives 316.
    const uint64_t size = 16 + body.size();
    return be32(1) + type + be32(size >> 32) + be32(size & 0xffffffff) + body;
}

// A track: its header (version 0, flags in movie and enabled, then the rest
// of a tkhd's fields as zeros) and its media's handler.
std::string track(const std::string& handler) {
    // The explicit length 4 is needed because the literal starts with a NUL and would otherwise
    // make an empty string. The last byte, 3, is enabled (1) plus in movie (2).
    const std::string header = box("tkhd", std::string("\0\0\0\3", 4) + std::string(80, '\0'));
    // The handler's four characters come after eight bytes of version, flags and a reserved field,
    // so a body shorter than 12 bytes cannot hold them.
    const std::string hdlr = box("hdlr", std::string(8, '\0') + handler + std::string(12, '\0') + "name" + '\0');
    // The handler lies a level below the track header and behind an mdhd, so finding it takes both
    // stepping over a box and going down into one.
    return box("trak", header + box("mdia", box("mdhd", std::string(24, '\0')) + hdlr));
}

const std::string FILE_TYPE = box("ftyp", "isom" + be32(512) + "isomiso2avc1mp41");
const std::string MEDIA_DATA = box("mdat", std::string(300, 'x'));

// The flags' last byte of each tkhd in the file, in order.
std::string track_flags(const std::string& bytes) {
    std::string flags;
    // From the start of the type, the version is at 4 and the three flag bytes at 5 to 7, so at +
    // 7 is the lowest flag byte. A value of 3 becomes the character '3'.
    for (size_t at = bytes.find("tkhd"); at != std::string::npos; at = bytes.find("tkhd", at + 1))
        flags += char('0' + bytes[at + 7]);
    return flags;
}

TEST(Mp4TextTracks, OnlyTheTextTracksAreTurnedOffAndNothingElseChanges) {
    const struct {
        const char* name;
        std::string file;
        // One digit for each track in file order: 3 is untouched, 2 has lost its enabled bit but
        // is still in the movie. So "332" is picture and sound left on and the third track, sbtl,
        // off.
        std::string flags_after;
    } cases[] = {
        {"the movie first", FILE_TYPE + box("moov", box("mvhd", std::string(100, '\0')) + track("vide") +
                                                       track("soun") + track("sbtl")) + MEDIA_DATA,
         "332"},
        {"the movie after a large mdat",
         FILE_TYPE + large_box("mdat", std::string(300, 'x')) + box("moov", track("text") + track("vide")), "23"},
        {"two text tracks and one to the file's end",
         FILE_TYPE + box("free", "") + be32(0) + "moov" + track("sbtl") + track("vide") + track("text"), "232"},
    };
    temp_directory dir("mp4-tracks");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("a.mp4");
        ASSERT_TRUE(write_file(path, c.file));
        std::string error;
        EXPECT_TRUE(turn_text_tracks_off(path, error)) << error;
        const std::string after = read_file(path);
        EXPECT_EQ(track_flags(after), c.flags_after);
        // This must hold before the loop below, which indexes the original by the new file's
        // length.
        ASSERT_EQ(after.size(), c.file.size());
        size_t changed = 0;
        for (size_t i = 0; i < after.size(); ++i) changed += after[i] != c.file[i];
        // Turning a track off changes 3 to 2 in a single byte, so the differing bytes must be as
        // many as the 2s: two for "232". A change anywhere else in the file would raise the count.
        EXPECT_EQ(changed, size_t(std::count(c.flags_after.begin(), c.flags_after.end(), '2')));
    }
}

// Each file is broken or lacks something in one way; the call must return false, name the reason
// and leave each byte as it was.
TEST(Mp4TextTracks, FilesThatAreNotAsExpectedAreRefusedAndLeftAlone) {
    // The text track comes last, so a scan of the cut file meets a whole video track before the
    // damage.
    const std::string movie = box("moov", track("vide") + track("sbtl"));
    const struct {
        const char* name;
        std::string file;
        // Looked for anywhere within the error, so the message may say more around it.
        const char* reason;
    } cases[] = {
        {"no text track", FILE_TYPE + box("moov", track("vide") + track("soun")) + MEDIA_DATA, "no text track"},
        {"no movie", FILE_TYPE + MEDIA_DATA, "no movie box"},
        {"empty", "", "no movie box"},
        {"cut inside the movie", FILE_TYPE + movie.substr(0, movie.size() - 10), "runs past the end"},
        {"a box shorter than its header", FILE_TYPE + be32(4) + "free" + movie, "runs past the end"},
        {"a track box past its movie",
         FILE_TYPE + box("moov", be32(4000) + "trak" + track("sbtl").substr(8)) + MEDIA_DATA, "past the movie box"},
        {"a track without a handler",
         FILE_TYPE + box("moov", box("trak", box("tkhd", std::string(84, '\0')))) + MEDIA_DATA,
         "without its header or handler"},
        {"a handler cut short",
         FILE_TYPE + box("moov", box("trak", box("tkhd", std::string(84, '\0')) + box("mdia", box("hdlr", "ab")))),
         "without its header or handler"},
        {"a box past its track",
         FILE_TYPE + box("moov", box("trak", box("tkhd", std::string(84, '\0')) + be32(500) + "mdia")),
         "past its track"},
    };
    temp_directory dir("mp4-tracks-refused");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("a.mp4");
        ASSERT_TRUE(write_file(path, c.file));
        std::string error;
        EXPECT_FALSE(turn_text_tracks_off(path, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Several of these files do hold a text track, so this also shows that no flag was changed
        // before the fault was found.
        EXPECT_EQ(read_file(path), c.file);
    }
    std::string error;
    // No file was ever written under this name, so the failure comes from opening it.
    EXPECT_FALSE(turn_text_tracks_off(dir.file("none.mp4"), error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
