/*
 * Splits the program list over as many PAT sections as it needs and returns them serialised, in
 * section order.
 */
#include "sim/ts/mpeg/tables.h"

namespace sim::ts::mpeg {

std::vector<Bytes> Pat::sections() const {
    // The 9 bytes are the five header bytes after the length field plus the CRC; an entry takes 4.
    size_t per = entriesPerSection ? entriesPerSection : (kMaxPsiSectionLength - 9) / 4;
    // Rounds up: 5 programs at 2 per section give 3 sections. An empty list still gives one
    // section without entries.
    size_t count = programs.empty() ? 1 : (programs.size() + per - 1) / per;
    std::vector<Bytes> out;
    for (size_t s = 0; s < count; ++s) {
        LongSection sec;
        sec.tableId = table_id::kPat;
        sec.extension = transportStreamId;
        sec.version = version;
        sec.sectionNumber = static_cast<uint8_t>(s);
        sec.lastSectionNumber = static_cast<uint8_t>(count - 1);
        ByteWriter w(sec.body);
        for (size_t i = s * per; i < programs.size() && i < (s + 1) * per; ++i)
            w.u16(programs[i].programNumber).bits(3, 7).bits(13, programs[i].pid);
        out.push_back(sec.build());
    }
    return out;
}

}  // namespace sim::ts::mpeg
