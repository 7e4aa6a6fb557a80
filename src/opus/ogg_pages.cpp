/*
 * Wraps Opus packets into Ogg pages byte by byte, leaving only the checksum to libogg. Headers and
 * audio go through the same page writer, which stores into a buffer the caller has sized. A whole
 * file is the two header pages followed by one audio page per packet, and the granule position of
 * the last page tells a player where the sound ends.
 */
#include "opus/ogg_pages.h"

#include <ogg/ogg.h>

#include <cstring>

#include "common/time_grid.h"

namespace {

constexpr unsigned char BEGINNING_OF_STREAM = 0x02;
constexpr unsigned char END_OF_STREAM = 0x04;
constexpr char VENDOR[] = "beertv";

void put_le(unsigned char* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = (unsigned char)(value >> (8 * i));
}

// A page of one packet that fits in one lacing sequence, checksum included.
size_t write_page(unsigned char* out, std::string_view packet, uint32_t sequence, uint64_t granule,
                  unsigned char flags) {
    // A packet's lacing values end with one below 255, so there is one more than the full 255s:
    // 600 bytes give 255, 255, 90, and 510 bytes give 255, 255, 0.
    const size_t segments = packet.size() / 255 + 1;
    std::memcpy(out, "OggS", 4);
    out[4] = 0;  // version
    out[5] = flags;
    put_le(out + 6, granule, 8);
    put_le(out + 14, OGG_SERIAL, 4);
    put_le(out + 18, sequence, 4);
    put_le(out + 22, 0, 4);
    out[26] = (unsigned char)segments;
    for (size_t i = 0; i + 1 < segments; ++i) out[27 + i] = 255;
    out[27 + segments - 1] = (unsigned char)(packet.size() % 255);
    const size_t header = OGG_PAGE_HEADER_BYTES + segments;
    std::memcpy(out + header, packet.data(), packet.size());
    ogg_page page{};
    page.header = out;
    page.header_len = long(header);
    page.body = out + header;
    page.body_len = long(packet.size());
    // The checksum covers header and body, so it comes after the other bytes are in place.
    ogg_page_checksum_set(&page);
    return header + packet.size();
}

std::string page_of(std::string_view packet, uint32_t sequence, uint64_t granule, unsigned char flags) {
    std::string page(ogg_page_bytes(packet.size()), '\0');
    write_page(reinterpret_cast<unsigned char*>(page.data()), packet, sequence, granule, flags);
    return page;
}

}  // namespace

std::string ogg_opus_headers(int pre_skip) {
    unsigned char head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, OPUS_CHANNELS};
    put_le(head + 10, uint64_t(pre_skip), 2);
    put_le(head + 12, uint64_t(SAMPLE_RATE), 4);  // the source's rate, for information
    // Output gain 0 and mapping family 0 (mono or stereo) stay zero.
    std::string tags = "OpusTags";
    unsigned char length[4];
    put_le(length, sizeof VENDOR - 1, 4);
    tags.append(reinterpret_cast<const char*>(length), 4);
    tags += VENDOR;
    tags.append(4, '\0');  // no comments
    return page_of(std::string_view(reinterpret_cast<const char*>(head), sizeof head), 0, 0, BEGINNING_OF_STREAM) +
           page_of(tags, 1, 0, 0);
}

size_t write_ogg_audio_page(unsigned char* out, std::string_view packet, uint32_t sequence, uint64_t granule,
                            bool last) {
    return write_page(out, packet, sequence, granule, last ? END_OF_STREAM : 0);
}

std::string ogg_opus_file(const opus_packets& packets, uint64_t end_sample) {
    // Granules count the pre-skip, so it is added to the end. With end_sample 48000 and a pre-skip
    // of 312 the end is 48312, which takes 51 packets; the last page says 48312 instead of 51 *
    // 960 = 48960, and a player drops the 648 samples past it.
    const uint64_t end_granule = end_sample + uint64_t(packets.pre_skip);
    uint64_t count = (end_granule + OPUS_PACKET_SAMPLES - 1) / OPUS_PACKET_SAMPLES;
    if (count > packets.count()) count = packets.count();
    std::string file = ogg_opus_headers(packets.pre_skip);
    unsigned char page[OGG_MAX_AUDIO_PAGE_BYTES];
    for (uint64_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        const uint64_t granule = last ? end_granule : (i + 1) * OPUS_PACKET_SAMPLES;
        // Sequence numbers 0 and 1 belong to the header pages.
        const size_t n = write_ogg_audio_page(page, packets.packet(size_t(i)), uint32_t(i + 2), granule, last);
        file.append(reinterpret_cast<const char*>(page), n);
    }
    return file;
}
