// Coding once and starting anywhere: a few seconds of noise and tones coded
// into packets, made into a whole file and into a stream joined at a
// packet, each decoded by ffmpeg and found where it belongs in the source.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/time_grid.h"
#include "opus/ogg_pages.h"
#include "opus/opus_packets.h"
#include "sound_match.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"

namespace {

constexpr uint64_t SOURCE_FRAMES = 4 * SAMPLE_RATE;

// Bursts of noise between tones, so that any place in it looks like no other.
std::vector<int16_t> fixture() {
    std::vector<int16_t> frames(SOURCE_FRAMES * 2);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-8000, 8000);
    for (uint64_t i = 0; i < SOURCE_FRAMES; ++i) {
        const bool burst = (i / 2205) % 3 == 0;
        const double tone = 6000 * std::sin(double(i) * (0.02 + 0.00001 * double(i % 44100)));
        const int value = burst ? noise(random) : int(tone);
        frames[2 * i] = int16_t(value);
        frames[2 * i + 1] = int16_t(value / 2);
    }
    return frames;
}

std::vector<float> mono(const std::vector<int16_t>& frames) {
    std::vector<float> out(frames.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = (float(frames[2 * i]) + float(frames[2 * i + 1])) / 2;
    return out;
}

std::vector<float> decode(const std::string& ogg, const temp_directory& dir) {
    write_file(dir.file("in.ogg"), ogg);
    child_setup setup;
    setup.argv = {find_program("ffmpeg"), "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i",
                  dir.file("in.ogg"), "-ar", "44100", "-ac", "2", "-f", "s16le", dir.file("out.raw")};
    setup.stderr_path = dir.file("ffmpeg.err");
    const child_result result = run_to_end(setup, std::chrono::seconds(60));
    EXPECT_TRUE(result.exited && result.status == 0) << read_file(dir.file("ffmpeg.err"));
    return stereo_frames(read_file(dir.file("out.raw")), 0, SIZE_MAX);
}

TEST(OpusStream, CodedOnceItPlaysWholeAndFromAnyPacket) {
    ASSERT_FALSE(find_program("ffmpeg").empty()) << "ffmpeg is missing (tools/packages-test has it)";
    const std::vector<int16_t> source = fixture();
    const std::vector<float> source_mono = mono(source);
    opus_packets packets;
    std::string error;
    ASSERT_TRUE(encode_opus_packets(source.data(), SOURCE_FRAMES, SOURCE_FRAMES, packets, error)) << error;
    EXPECT_EQ(packets.count(), (SOURCE_FRAMES + SOURCE_FRAMES_PER_PACKET - 1) / SOURCE_FRAMES_PER_PACKET + 1);
    EXPECT_GT(packets.pre_skip, 0);
    const double bits_per_second = double(packets.bytes.size()) * 8 / (double(SOURCE_FRAMES) / SAMPLE_RATE);
    EXPECT_GT(bits_per_second, 96'000);
    EXPECT_LT(bits_per_second, 160'000);
    temp_directory dir("opus");

    // The whole file: the first sample is the source's first, the last its last.
    const uint64_t samples = SOURCE_FRAMES * OPUS_SAMPLE_RATE / SAMPLE_RATE;
    const std::vector<float> whole = decode(ogg_opus_file(packets, samples), dir);
    EXPECT_NEAR(double(whole.size()), double(SOURCE_FRAMES), 2);
    const std::vector<float> start(source_mono.begin() + 4410, source_mono.begin() + 4410 + 44100);
    const alignment at = best_alignment(start, whole, 0, 2 * 4410);
    EXPECT_EQ(at.lag, 4410);
    EXPECT_GT(at.similarity, 0.9);

    // A stream joined at packet 100: the headers, then that packet's page on.
    for (const size_t join : {size_t(1), size_t(100), packets.count() - 60}) {
        std::string stream = ogg_opus_headers(packets.pre_skip);
        unsigned char page[OGG_MAX_AUDIO_PAGE_BYTES];
        for (size_t k = join, n = 0; k < packets.count(); ++k, ++n) {
            const size_t size = write_ogg_audio_page(page, packets.packet(k), uint32_t(n + 2),
                                                     (n + 1) * OPUS_PACKET_SAMPLES, false);
            stream.append(reinterpret_cast<const char*>(page), size);
        }
        const std::vector<float> joined = decode(stream, dir);
        ASSERT_GT(joined.size(), size_t(8820 + 22050)) << join;
        // Past the decoder's first moments, it lines up with the source at
        // the packet's first frame.
        const std::vector<float> part(joined.begin() + 8820, joined.begin() + 8820 + 22050);
        const long expected = long(join * SOURCE_FRAMES_PER_PACKET) + 8820;
        const alignment found = best_alignment(part, source_mono, expected - 4410, expected + 4410);
        EXPECT_NEAR(double(found.lag), double(expected), 2) << "joined at packet " << join;
        EXPECT_GT(found.similarity, 0.9) << join;
    }
}

}  // namespace
