// Ogg pages of Opus packets (RFC 7845), one packet a page, so that a stream
// can be joined or skipped ahead in by whole pages: the two header pages,
// each audio page for any sequence number and granule position, and whole
// files for a stretch of packets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "opus/opus_packets.h"

// One serial for every stream the program makes, so the same sound is the
// same bytes on every run.
inline constexpr uint32_t OGG_SERIAL = 0x62656572;
inline constexpr size_t OGG_PAGE_HEADER_BYTES = 27;
inline constexpr size_t OGG_MAX_AUDIO_PAGE_BYTES = OGG_PAGE_HEADER_BYTES + OPUS_MAX_PACKET_BYTES / 255 + 1 +
                                                   OPUS_MAX_PACKET_BYTES;

constexpr size_t ogg_page_bytes(size_t packet_bytes) { return OGG_PAGE_HEADER_BYTES + packet_bytes / 255 + 1 + packet_bytes; }

// The identification and comment headers, pages 0 and 1 of a stream.
std::string ogg_opus_headers(int pre_skip);
// Writes the page (ogg_page_bytes(packet.size()) bytes) of one packet;
// granule is the 48 kHz sample count at its end, pre-skip included.
size_t write_ogg_audio_page(unsigned char* out, std::string_view packet, uint32_t sequence, uint64_t granule,
                            bool last);
// A whole file: the headers, then packets 0.. covering end_sample samples
// (48 kHz, after the pre-skip), the last page saying where the sound ends.
std::string ogg_opus_file(const opus_packets& packets, uint64_t end_sample);
