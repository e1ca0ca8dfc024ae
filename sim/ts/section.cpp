#include "sim/ts/section.h"

#include <algorithm>

#include "sim/ts/crc.h"

namespace sim::ts {
namespace {

void appendCrc(Bytes& s, bool corrupt) {
    uint32_t crc = crc32Mpeg2(s);
    if (corrupt) crc ^= 0x00000001u;
    ByteWriter(s).u32(crc);
}

}  // namespace

Bytes LongSection::build() const {
    size_t sectionLength = 5 + body.size() + 4;
    SIM_TS_CHECK(sectionLength <= kMaxPrivateSectionLength);
    ByteWriter w;
    w.u8(tableId).bits(1, 1).bits(1, privateIndicator).bits(2, 3).bits(12, sectionLength);
    w.u16(extension).bits(2, 3).bits(5, version).bits(1, currentNext);
    w.u8(sectionNumber).u8(lastSectionNumber).bytes(body);
    Bytes out = w.take();
    appendCrc(out, corruptCrc);
    return out;
}

Bytes ShortSection::build() const {
    size_t sectionLength = body.size() + (withCrc ? 4 : 0);
    SIM_TS_CHECK(sectionLength <= kMaxPrivateSectionLength);
    ByteWriter w;
    w.u8(tableId).bits(1, 0).bits(1, privateIndicator).bits(2, 3).bits(12, sectionLength).bytes(body);
    Bytes out = w.take();
    if (withCrc) appendCrc(out, corruptCrc);
    return out;
}

std::vector<PayloadUnit> packetiseSections(std::span<const Bytes> sections, const SectionPackOptions& o) {
    // Lay the sections out as one byte run (each followed by its stuffing); `starts` holds where each
    // section begins, `run.size()` closes the last one.
    Bytes run;
    std::vector<size_t> starts;
    for (const auto& s : sections) {
        starts.push_back(run.size());
        run.insert(run.end(), s.begin(), s.end());
        run.insert(run.end(), o.stuffingAfterEach, 0xFF);
    }
    std::vector<PayloadUnit> units;
    size_t pos = 0;
    size_t next = 0;  // first section that starts at or after pos
    while (pos < run.size()) {
        while (next < starts.size() && starts[next] < pos) ++next;
        size_t nextStart = next < starts.size() ? starts[next] : run.size();
        PayloadUnit u;
        size_t take;
        bool startHere = o.packed ? nextStart < pos + kPacketPayloadMax - 1 && next < starts.size()
                                  : nextStart == pos && next < starts.size();
        if (startHere) {
            u.unitStart = true;
            u.data.push_back(static_cast<uint8_t>(nextStart - pos));  // pointer_field
            take = kPacketPayloadMax - 1;
            if (!o.packed) {
                size_t end = next + 1 < starts.size() ? starts[next + 1] : run.size();
                take = std::min(take, end - pos);
            }
        } else {
            take = kPacketPayloadMax;
            // A section may only begin in a packet with unit_start: one that would begin at the last
            // byte here is moved to the next packet and this one ends with a byte of stuffing.
            if (o.packed && nextStart == pos + kPacketPayloadMax - 1) take = kPacketPayloadMax - 1;
            if (!o.packed) take = std::min(take, nextStart - pos);
        }
        take = std::min(take, run.size() - pos);
        u.data.insert(u.data.end(), run.begin() + static_cast<ptrdiff_t>(pos), run.begin() + static_cast<ptrdiff_t>(pos + take));
        pos += take;
        u.data.resize(kPacketPayloadMax, 0xFF);  // stuffing after the last section in the packet
        units.push_back(std::move(u));
    }
    return units;
}

void writeWithGaps(TsWriter& w, uint16_t pid, std::span<const PayloadUnit> units, const std::set<size_t>& gapsBefore) {
    for (size_t i = 0; i < units.size(); ++i) {
        if (gapsBefore.count(i)) w.counters().skip(pid);
        w.write(pid, units[i]);
    }
}

}  // namespace sim::ts
