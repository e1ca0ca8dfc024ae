// PES packets and their packetising into transport packets.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/ts/packet.h"

namespace sim::ts {

namespace stream_id {
constexpr uint8_t kProgramStreamMap = 0xBC;
constexpr uint8_t kPrivateStream1 = 0xBD;
constexpr uint8_t kPadding = 0xBE;
constexpr uint8_t kPrivateStream2 = 0xBF;
constexpr uint8_t kAudio = 0xC0;   // 0xC0-0xDF
constexpr uint8_t kVideo = 0xE0;   // 0xE0-0xEF
}  // namespace stream_id

// True for the stream ids whose PES packets have no optional header (the bytes follow the length).
bool pesHasNoOptionalHeader(uint8_t streamId);

struct PesPacket {
    uint8_t streamId = stream_id::kVideo;
    std::optional<uint64_t> pts;  // 90 kHz, 33 bits
    std::optional<uint64_t> dts;  // only written together with a PTS
    bool dataAlignment = false;
    uint8_t scrambling = 0;       // PES_scrambling_control
    size_t headerStuffing = 0;    // 0xFF bytes at the end of the optional header
    // Writes PES_packet_length 0 ("unbounded"), which the standard allows for video in TS only.
    bool unboundedLength = false;
    // Overrides PES_packet_length with a given value (lengths that lie, for bad-input tests).
    std::optional<uint16_t> forcedLength;
    Bytes payload;

    // The whole PES packet. A payload too long for the 16-bit length asserts unless unbounded.
    Bytes build() const;
};

struct PesPacketiseOptions {
    std::optional<Pcr> pcr;        // in the adaptation field of the first packet
    bool randomAccess = false;     // random_access_indicator of the first packet
    bool discontinuity = false;
};

// Cuts a PES packet (or any unit that starts with unit_start) into packet payloads: the first one
// with unit_start, the last one padded with adaptation-field stuffing.
std::vector<PayloadUnit> packetisePes(std::span<const uint8_t> pes, const PesPacketiseOptions& options = {});

}  // namespace sim::ts
