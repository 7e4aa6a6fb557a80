#include <gtest/gtest.h>

#include <cstring>

#include "support/recordings.h"

namespace {

uint32_t big_endian32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST(StoredClips, AreOnlyMpeg1LayerIIIFramesAt64kbit44100HzMonoWithoutCrc) {
    for (const embedded_clip& clip : embedded_clips) {
        SCOPED_TRACE(clip.name);
        ASSERT_GT(clip.byte_count, 10);
        EXPECT_NE(std::memcmp(clip.bytes, "ID3", 3), 0) << "ID3v2 tag in front";
        int32_t end = 0;
        const auto frames = read_frames(clip.bytes, clip.byte_count, &end);
        // Frames back to back to the last byte: nothing after them either
        // (an ID3v1 tag would be 128 bytes that are not a frame).
        EXPECT_EQ(end, clip.byte_count);
        for (const frame_header& frame : frames) {
            EXPECT_EQ(frame.version_bits, 3) << "at " << frame.offset;
            EXPECT_EQ(frame.layer_bits, 1) << "at " << frame.offset;
            EXPECT_EQ(frame.protection_bit, 1) << "at " << frame.offset;
            EXPECT_EQ(frame.bitrate_index, 5) << "at " << frame.offset;
            EXPECT_EQ(frame.sample_rate_index, 0) << "at " << frame.offset;
            EXPECT_EQ(frame.channel_mode, 3) << "at " << frame.offset;
        }
    }
}

TEST(StoredClips, StartWithAnInfoFrameCountingTheRestAndTheEncoderDelay) {
    for (const embedded_clip& clip : embedded_clips) {
        SCOPED_TRACE(clip.name);
        int32_t end = 0;
        const auto frames = read_frames(clip.bytes, clip.byte_count, &end);
        ASSERT_GE(frames.size(), 2u);
        // After the 4-byte header and 17 bytes of mono side information.
        const unsigned char* tag = clip.bytes + 4 + 17;
        ASSERT_EQ(std::memcmp(tag, "Info", 4), 0);
        const uint32_t flags = big_endian32(tag + 4);
        ASSERT_EQ(flags & 0x0F, 0x0Fu) << "frames, bytes, seek table and quality";
        EXPECT_EQ(big_endian32(tag + 8), uint32_t(frames.size() - 1)) << "frame count";
        EXPECT_EQ(big_endian32(tag + 12), uint32_t(clip.byte_count)) << "byte count";
        // Encoder extension after the seek table (100) and quality (4): a
        // 9-byte encoder name, 12 further bytes, then delay and padding in
        // 12 bits each.
        const unsigned char* extension = tag + 16 + 100 + 4;
        const unsigned char* delays = extension + 21;
        ASSERT_LT(delays + 3 - clip.bytes, frames[0].size);
        const int delay = delays[0] << 4 | delays[1] >> 4;
        const int padding = (delays[1] & 0x0F) << 8 | delays[2];
        EXPECT_EQ(delay, 576);
        EXPECT_GT(padding, 0);
        EXPECT_LT(padding, 2 * 1152 + 576);
    }
}

}  // namespace
