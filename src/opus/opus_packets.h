// The show's sound coded once as Opus: 20 ms packets at 48 kHz (882 frames
// of the show's 44100 each), held in memory, so that a stream may start at
// any packet: with the encoder's delay as pre-skip, the first sample played
// from packet k is the source's frame k * 882.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int OPUS_SAMPLE_RATE = 48000;
inline constexpr int OPUS_PACKET_SAMPLES = 960;
inline constexpr int SOURCE_FRAMES_PER_PACKET = 882;
inline constexpr int OPUS_BITRATE = 128000;
inline constexpr int OPUS_CHANNELS = 2;
// The most one packet can take (RFC 6716).
inline constexpr size_t OPUS_MAX_PACKET_BYTES = 1275;

struct opus_packets {
    std::vector<unsigned char> bytes;
    std::vector<uint32_t> ends;  // packet i is bytes [ends[i - 1], ends[i])
    int pre_skip = 0;            // 48 kHz samples of the encoder's delay

    size_t count() const { return ends.size(); }
    std::string_view packet(size_t i) const {
        const uint32_t start = i == 0 ? 0 : ends[i - 1];
        return {reinterpret_cast<const char*>(bytes.data()) + start, size_t(ends[i] - start)};
    }
};

// Codes source_frames frames of interleaved 16-bit stereo at 44100 a second,
// then silence up to coded_frames frames (the packets cover those and the
// encoder's delay after them);
// false with the reason in error. Made to run off the event loop: it
// touches nothing but its arguments.
bool encode_opus_packets(const int16_t* source, uint64_t source_frames, uint64_t coded_frames, opus_packets& out,
                         std::string& error);
