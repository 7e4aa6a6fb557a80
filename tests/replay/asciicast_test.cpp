/*
 * Checks a recording's text format in both directions. Frame counts, at 44100 to the second, are
 * printed as seconds with six decimals, and output and markers become JSON lines that parse_cast
 * reads back into events. Literal strings pin the exact text and the refusals, while the round
 * trips feed the writer's own lines to the parser.
 */
#include "replay/asciicast.h"

#include <gtest/gtest.h>

namespace {

TEST(CastTime, SixDecimalsRoundedFromFrames) {
    const struct {
        uint64_t frames;
        const char* text;
    } cases[] = {
        {0, "0.000000"},      {1, "0.000023"},          {1024, "0.023220"},
        {44100, "1.000000"},  {728064, "16.509388"},     {930817, "21.106961"},
        {32965632, "747.520000"},
    };
    for (const auto& c : cases) EXPECT_EQ(cast_time(c.frames), c.text) << c.frames;
}

// A microsecond is far finer than a frame: every frame count comes back
// exactly from its printed time, over the whole song.
TEST(CastTime, EveryFrameCountComesBackFromItsText) {
    // One recording serves the whole loop, so parse_cast must replace the events of the call
    // before: if it appended, events[0] would stay at frame 0 and the second round would fail.
    cast_recording recording;
    std::string error;
    // Each count below 200,000 is tried, then steps of 997 keep the run short.
    for (uint64_t frames = 0; frames < 33'000'000; frames += frames < 200'000 ? 1 : 997) {
        const std::string text = "{\"version\": 2, \"width\": 1, \"height\": 1}\n" + cast_output_line(frames, "x");
        ASSERT_TRUE(parse_cast(text, recording, error)) << error;
        ASSERT_EQ(frames_at(recording.events[0].microseconds), frames) << cast_time(frames);
    }
}

TEST(CastLines, OutputBecomesTerminalBytesInJson) {
    // The LF gains a CR before it, while the lone CR at the end stays single.
    EXPECT_EQ(cast_output_line(1024, "a\n\x1b[K\"\\\r"), "[0.023220, \"o\", \"a\\r\\n\\u001b[K\\\"\\\\\\r\"]\n");
    EXPECT_EQ(cast_marker_line(728064, "song"), "[16.509388, \"m\", \"song\"]\n");
    EXPECT_EQ(cast_header_line(65, 19, "beertv"), "{\"version\": 2, \"width\": 65, \"height\": 19, \"title\": \"beertv\"}\n");
}

TEST(CastParse, ReadsBackWhatIsWritten) {
    const std::string text = cast_header_line(65, 19, "a \"title\"") + cast_output_line(0, "one\ntwo\x1b[s") +
                             cast_marker_line(2048, "") + cast_output_line(4096, std::string("\x01\x7f", 2));
    cast_recording recording;
    std::string error;
    ASSERT_TRUE(parse_cast(text, recording, error)) << error;
    EXPECT_EQ(recording.width, 65);
    EXPECT_EQ(recording.height, 19);
    ASSERT_EQ(recording.events.size(), 3u);
    // The CR added on writing stays: parsing undoes the JSON escapes, not the line ending.
    EXPECT_EQ(recording.events[0].data, "one\r\ntwo\x1b[s");
    EXPECT_EQ(recording.events[1].code, "m");
    // 2048 frames print as 0.046440, and 46440 microseconds are 2048.004 frames, so the way back
    // has to round.
    EXPECT_EQ(frames_at(recording.events[1].microseconds), 2048u);
    EXPECT_EQ(recording.events[2].data, std::string("\x01\x7f", 2));
}

TEST(CastParse, RefusesWhatItCannotPlay) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"version 3", "{\"version\": 3, \"term\": {\"cols\": 65, \"rows\": 19}}\n"},
        {"no size", "{\"version\": 2}\n"},
        {"broken event", "{\"version\": 2, \"width\": 65, \"height\": 19}\n[1.0, \"o\"]\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a message left by an earlier refusal cannot satisfy the check on
        // error.
        cast_recording recording;
        std::string error;
        EXPECT_FALSE(parse_cast(c.text, recording, error)) << c.name;
        EXPECT_NE(error, "") << c.name;
    }
}

}  // namespace
