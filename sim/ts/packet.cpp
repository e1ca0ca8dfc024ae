/*
 * Turns payload units into 188-byte transport packets. TsWriter::write() completes the header,
 * takes the continuity counter for the PID and has buildPacket() lay out header, adaptation field
 * and payload before the packet is written out. The counters are the state carried from packet to
 * packet, so units of a PID must be written in their final order. adaptationFieldSize() lets a
 * caller work out beforehand how much payload fits beside a field.
 */
#include "sim/ts/packet.h"

#include <algorithm>

namespace sim::ts {
namespace {

void writePcr(ByteWriter& w, const Pcr& p) {
    w.bits(33, p.base).bits(6, 0x3F).bits(9, p.extension);
}

// Adaptation field body (after the length byte) without the trailing stuffing.
Bytes adaptationBody(const AdaptationField& af) {
    ByteWriter w;
    // The flags announce the optional fields, which must follow in this same order for a reader to
    // find them.
    w.bits(1, af.discontinuity).bits(1, af.randomAccess).bits(1, af.esPriority);
    w.bits(1, af.pcr.has_value()).bits(1, af.opcr.has_value()).bits(1, af.spliceCountdown.has_value());
    w.bits(1, !af.privateData.empty()).bits(1, 0);  // no adaptation field extension
    if (af.pcr) writePcr(w, *af.pcr);
    if (af.opcr) writePcr(w, *af.opcr);
    if (af.spliceCountdown) w.u8(*af.spliceCountdown);
    if (!af.privateData.empty()) w.u8(static_cast<uint8_t>(af.privateData.size())).bytes(af.privateData);
    return w.take();
}

}  // namespace

size_t adaptationFieldSize(const AdaptationField& af) {
    // An empty field is just its length byte, with value 0.
    if (af.empty()) return 1;
    return 1 + adaptationBody(af).size() + af.stuffing;
}

Packet buildPacket(const PacketHeader& h, const AdaptationField* af, std::span<const uint8_t> payload) {
    Packet p;
    p.fill(0xFF);
    Bytes afBytes;
    size_t room = kPacketPayloadMax;
    if (af && !af->empty()) {
        afBytes = adaptationBody(*af);
        afBytes.insert(afBytes.end(), af->stuffing, 0xFF);
    }
    // A payload too short to fill the packet forces a field even when none was passed, since
    // padding goes there.
    bool hasAf = af != nullptr || payload.size() < room;
    if (hasAf) {
        // Pad the adaptation field so that header + field + payload is exactly 188 bytes.
        size_t used = 1 + afBytes.size();
        // Also keeps the unsigned subtraction below from wrapping.
        SIM_TS_CHECK(used + payload.size() <= room);
        size_t pad = room - used - payload.size();
        // With no field given, a 183-byte payload needs just a zero length byte; 182 bytes add the
        // flags byte; 100 bytes add the flags byte and 82 bytes of 0xFF.
        if (pad > 0 && afBytes.empty()) {
            // The flags byte comes first when a field has any body at all.
            afBytes.push_back(0x00);
            --pad;
        }
        afBytes.insert(afBytes.end(), pad, 0xFF);
    }
    uint8_t afc = hasAf ? (payload.empty() ? 2 : 3) : 1;
    // Changes just the two header bits; the bytes that follow keep the layout chosen above.
    if (h.forceAdaptationControl) afc = *h.forceAdaptationControl & 3;
    p[0] = kSyncByte;
    p[1] = static_cast<uint8_t>((h.transportError << 7) | (h.unitStart << 6) | (h.priority << 5) | ((h.pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(h.pid);
    p[3] = static_cast<uint8_t>(((h.scrambling & 3) << 6) | (afc << 4) | (h.continuity & 0x0F));
    size_t at = 4;
    if (hasAf) {
        p[at++] = static_cast<uint8_t>(afBytes.size());
        std::copy(afBytes.begin(), afBytes.end(), p.begin() + static_cast<ptrdiff_t>(at));
        at += afBytes.size();
    }
    // Catches a payload over 184 bytes passed without a field, which skips the check above.
    SIM_TS_CHECK(at + payload.size() <= kPacketSize);
    std::copy(payload.begin(), payload.end(), p.begin() + static_cast<ptrdiff_t>(at));
    return p;
}

uint8_t ContinuityCounters::next(uint16_t pid, bool hasPayload) {
    pid &= 0x1FFF;
    if (!seen_[pid]) {
        seen_[pid] = true;
        counter_[pid] = 0x0F;  // the first payload packet of a PID carries 0
    }
    // A pending gap is added to the normal step, modulo 16: counter 14 with 2 pending gives 1.
    // Packets without payload repeat the counter apart from such a gap.
    if (hasPayload) counter_[pid] = static_cast<uint8_t>((counter_[pid] + 1 + pending_[pid]) & 0x0F);
    else if (pending_[pid]) counter_[pid] = static_cast<uint8_t>((counter_[pid] + pending_[pid]) & 0x0F);
    // Cleared so that a gap is applied once.
    pending_[pid] = 0;
    return counter_[pid];
}

void TsWriter::write(uint16_t pid, const PayloadUnit& unit, const PacketHeader& flags) {
    PacketHeader h = flags;
    h.pid = pid;
    h.unitStart = unit.unitStart;
    bool hasPayload = !unit.data.empty();
    // The counter follows what the header will declare, where bit 0 means payload, even if the
    // data says otherwise.
    if (h.forceAdaptationControl) hasPayload = (*h.forceAdaptationControl & 1) != 0;
    h.continuity = cc_.next(pid, hasPayload);
    writeRaw(buildPacket(h, unit.af ? &*unit.af : nullptr, unit.data));
}

void TsWriter::writeAll(uint16_t pid, std::span<const PayloadUnit> units, const PacketHeader& flags) {
    for (const auto& u : units) write(pid, u, flags);
}

// With no data the counter does not step and the field is padded to fill the packet.
void TsWriter::writeAdaptationOnly(uint16_t pid, const AdaptationField& af) {
    PayloadUnit u;
    u.af = af;
    write(pid, u);
}

void TsWriter::writeNull(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        PacketHeader h;
        h.pid = kNullPid;
        // Null packets carry a payload of stuffing and a counter the receiver ignores.
        std::array<uint8_t, kPacketPayloadMax> body;
        body.fill(0xFF);
        // Goes around write(), so no continuity counter is touched; the full-size body means no
        // adaptation field is added.
        writeRaw(buildPacket(h, nullptr, body));
    }
}

}  // namespace sim::ts
