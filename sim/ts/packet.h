// Transport packets (188 bytes): header fields, the adaptation field with PCR and stuffing, and
// the per-PID continuity counters a multiplexer keeps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/ts/bytes.h"

namespace sim::ts {

constexpr size_t kPacketSize = 188;
constexpr size_t kPacketPayloadMax = 184;
constexpr uint8_t kSyncByte = 0x47;
constexpr uint16_t kNullPid = 0x1FFF;

// 27 MHz clock of the PCR as base (90 kHz, 33 bits) and extension (0-299).
struct Pcr {
    uint64_t base = 0;
    uint16_t extension = 0;
    static Pcr fromTicks27MHz(uint64_t ticks) { return {(ticks / 300) & ((1ull << 33) - 1), static_cast<uint16_t>(ticks % 300)}; }
    uint64_t ticks27MHz() const { return base * 300 + extension; }
};

struct AdaptationField {
    bool discontinuity = false;
    bool randomAccess = false;
    bool esPriority = false;
    std::optional<Pcr> pcr;
    std::optional<Pcr> opcr;
    std::optional<uint8_t> spliceCountdown;
    Bytes privateData;
    // Stuffing bytes (0xFF) after the fields; packetising adds more to fill a short payload.
    size_t stuffing = 0;
    // Writes an adaptation_field_length of 0 (a single byte field), used for one byte of stuffing.
    bool empty() const {
        return !discontinuity && !randomAccess && !esPriority && !pcr && !opcr && !spliceCountdown &&
               privateData.empty() && stuffing == 0;
    }
};

struct PacketHeader {
    bool transportError = false;
    bool unitStart = false;
    bool priority = false;
    uint16_t pid = 0;
    uint8_t scrambling = 0;     // transport_scrambling_control, 2 bits
    uint8_t continuity = 0;     // 4 bits
    // adaptation_field_control is derived from the content; set this to write a given value (0 is
    // reserved, 2 with a payload drops the payload) for receivers' bad-input paths.
    std::optional<uint8_t> forceAdaptationControl;
};

using Packet = std::array<uint8_t, kPacketSize>;

// Builds one packet. A payload shorter than 184 bytes (less the adaptation field) is padded with
// adaptation-field stuffing, as the standard requires; a payload that does not fit is an error of
// the caller (asserted). With no payload and an adaptation field the packet is adaptation only.
Packet buildPacket(const PacketHeader& header, const AdaptationField* af, std::span<const uint8_t> payload);

// Size of the adaptation field (length byte included) for these fields before padding.
size_t adaptationFieldSize(const AdaptationField& af);

// The continuity counter per PID as a multiplexer keeps it: it advances for every packet that
// carries a payload. `skip` makes the next packet of a PID jump ahead (a lost-packet gap).
class ContinuityCounters {
public:
    uint8_t next(uint16_t pid, bool hasPayload);
    void skip(uint16_t pid, unsigned packets = 1) { pending_[pid & 0x1FFF] += packets; }
    void set(uint16_t pid, uint8_t value) { counter_[pid & 0x1FFF] = static_cast<uint8_t>((value - 1) & 0x0F); seen_[pid & 0x1FFF] = true; }

private:
    std::array<uint8_t, 8192> counter_{};
    std::array<bool, 8192> seen_{};
    std::array<unsigned, 8192> pending_{};
};

// One packet's payload as a packetiser hands it out, before a header is put on it.
struct PayloadUnit {
    bool unitStart = false;
    Bytes data;                       // at most 184 bytes (less an adaptation field)
    std::optional<AdaptationField> af;
};

// Appends packets to a transport stream, keeping the continuity counters.
class TsWriter {
public:
    // Writes one packet of `pid`, counting continuity; the header fields other than PID, unit start
    // and counter are taken from `flags` (error indicator, priority, scrambling).
    void write(uint16_t pid, const PayloadUnit& unit, const PacketHeader& flags = {});
    void writeAll(uint16_t pid, std::span<const PayloadUnit> units, const PacketHeader& flags = {});
    // A packet with only an adaptation field (for a PCR with no payload at hand).
    void writeAdaptationOnly(uint16_t pid, const AdaptationField& af);
    void writeNull(size_t count = 1);
    void writeRaw(const Packet& p) { out_.insert(out_.end(), p.begin(), p.end()); }

    ContinuityCounters& counters() { return cc_; }
    const Bytes& stream() const { return out_; }
    Bytes take() { Bytes b = std::move(out_); out_.clear(); return b; }
    size_t packets() const { return out_.size() / kPacketSize; }

private:
    ContinuityCounters cc_;
    Bytes out_;
};

}  // namespace sim::ts
