/*
 * Runs the sound through the resampler and the Opus encoder in one pass, one packet per turn of
 * the loop. Packets lie end to end in one byte vector, with the end offsets marking the cuts. The
 * encoder carries state from packet to packet, so they must be coded in order.
 */
#include "opus/opus_packets.h"

#include <opus.h>

#include "opus/resampler.h"

// Both sides are 141120, so 882 source frames become exactly 960 output frames and packet starts
// never drift against the source.
static_assert(uint64_t(SOURCE_FRAMES_PER_PACKET) * RESAMPLE_OUT == uint64_t(OPUS_PACKET_SAMPLES) * RESAMPLE_IN);

bool encode_opus_packets(const int16_t* source, uint64_t source_frames, uint64_t coded_frames, opus_packets& out,
                         std::string& error) {
    out = {};
    int status = 0;
    OpusEncoder* encoder = opus_encoder_create(OPUS_SAMPLE_RATE, OPUS_CHANNELS, OPUS_APPLICATION_AUDIO, &status);
    if (encoder == nullptr) return error = std::string("opus: ") + opus_strerror(status), false;
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(OPUS_BITRATE));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
    out.pre_skip = int(lookahead);

    // One more packet than the frames need carries the encoder's delay out.
    const uint64_t packets = (coded_frames + SOURCE_FRAMES_PER_PACKET - 1) / SOURCE_FRAMES_PER_PACKET + 1;
    out.ends.reserve(size_t(packets));
    // 128000 bits a second in 50 packets a second is 320 bytes each; the 64 more leave room above
    // that average.
    out.bytes.reserve(size_t(packets) * (OPUS_BITRATE / 8 / 50 + 64));
    resampler r;
    start_resampler(r, source, source_frames);
    float pcm[OPUS_PACKET_SAMPLES * OPUS_CHANNELS];
    unsigned char packet[OPUS_MAX_PACKET_BYTES];
    bool ok = true;
    for (uint64_t i = 0; i < packets && ok; ++i) {
        resample_next(r, pcm, OPUS_PACKET_SAMPLES);
        const opus_int32 n = opus_encode_float(encoder, pcm, OPUS_PACKET_SAMPLES, packet, sizeof packet);
        if (n < 0) {
            error = std::string("opus: ") + opus_strerror(n);
            ok = false;
            break;
        }
        out.bytes.insert(out.bytes.end(), packet, packet + n);
        out.ends.push_back(uint32_t(out.bytes.size()));
    }
    opus_encoder_destroy(encoder);
    out.bytes.shrink_to_fit();
    return ok;
}
