/*
 * Serialises PES packets and cuts them into payloads for transport packets. build() writes the
 * header with a zero length field, appends the payload, then patches the length once the size is
 * known. packetisePes takes those bytes, or another unit, and yields PayloadUnits without
 * transport headers; a short last unit stays short here, and buildPacket pads it.
 */
#include "sim/ts/pes.h"

#include <algorithm>

namespace sim::ts {
namespace {

// PTS/DTS: 4-bit prefix, then 33 bits in pieces of 3, 15 and 15, each closed by a marker bit.
void writeTimestamp(ByteWriter& w, unsigned prefix, uint64_t t) {
    // 4+3+1+15+1+15+1 bits make 5 bytes, the size build() counts per timestamp. Bits above the
    // 33rd are masked off. For t = 90000 the pieces are 0, 2 and 24464.
    w.bits(4, prefix).bits(3, (t >> 30) & 7).bits(1, 1);
    w.bits(15, (t >> 15) & 0x7FFF).bits(1, 1);
    w.bits(15, t & 0x7FFF).bits(1, 1);
}

}  // namespace

bool pesHasNoOptionalHeader(uint8_t id) {
    switch (id) {
        case stream_id::kProgramStreamMap:
        case stream_id::kPadding:
        case stream_id::kPrivateStream2:
        case 0xF0:  // ECM
        case 0xF1:  // EMM
        case 0xF2:  // DSM-CC
        case 0xF8:  // H.222.1 type E
        case 0xFF:  // program stream directory
            return true;
        default:
            return false;
    }
}

Bytes PesPacket::build() const {
    ByteWriter w;
    w.u24(0x000001).u8(streamId).u16(0);  // length patched below
    if (!pesHasNoOptionalHeader(streamId)) {
        // A DTS without a PTS is ignored: the flags stay 0 and neither is written.
        unsigned ptsDts = pts ? (dts ? 3 : 2) : 0;
        size_t headerLength = (ptsDts == 3 ? 10 : ptsDts == 2 ? 5 : 0) + headerStuffing;
        w.bits(2, 2).bits(2, scrambling).bits(1, 0).bits(1, dataAlignment).bits(1, 0).bits(1, 0);
        w.bits(2, ptsDts).bits(6, 0);
        w.u8(static_cast<uint8_t>(headerLength));
        if (ptsDts == 2) writeTimestamp(w, 0x2, *pts);
        if (ptsDts == 3) {
            writeTimestamp(w, 0x3, *pts);
            writeTimestamp(w, 0x1, *dts);
        }
        w.fill(headerStuffing, 0xFF);
    }
    w.bytes(payload);
    // The length counts what follows the six bytes of start code, stream id and length field. With
    // a PTS, no stuffing and 100 payload bytes it is 3 + 5 + 100 = 108.
    size_t length = w.size() - 6;
    uint16_t field = 0;
    // A forced length wins over unboundedLength and skips the range check.
    if (forcedLength) field = *forcedLength;
    else if (!unboundedLength) {
        SIM_TS_CHECK(length <= 0xFFFF);
        field = static_cast<uint16_t>(length);
    }
    Bytes out = w.take();
    out[4] = static_cast<uint8_t>(field >> 8);
    out[5] = static_cast<uint8_t>(field);
    return out;
}

std::vector<PayloadUnit> packetisePes(std::span<const uint8_t> pes, const PesPacketiseOptions& o) {
    std::vector<PayloadUnit> units;
    size_t pos = 0;
    bool first = true;
    // The body runs before the test, so empty input still gives one unit, with unitStart set and
    // no data.
    do {
        PayloadUnit u;
        u.unitStart = first;
        size_t room = kPacketPayloadMax;
        if (first && (o.pcr || o.randomAccess || o.discontinuity)) {
            AdaptationField af;
            af.pcr = o.pcr;
            af.randomAccess = o.randomAccess;
            af.discontinuity = o.discontinuity;
            // The adaptation field shares the 184 bytes with the payload. With a PCR alone it
            // takes 8, so a 400-byte PES is cut into 176, 184 and 40.
            room -= adaptationFieldSize(af);
            u.af = af;
        }
        size_t n = std::min(room, pes.size() - pos);
        u.data.assign(pes.begin() + static_cast<ptrdiff_t>(pos), pes.begin() + static_cast<ptrdiff_t>(pos + n));
        pos += n;
        units.push_back(std::move(u));
        first = false;
    } while (pos < pes.size());
    return units;
}

}  // namespace sim::ts
