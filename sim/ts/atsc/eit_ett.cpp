/*
 * Fills sections for ATSC event and extended text tables: section() copies the header fields, then
 * writes the body through a ByteWriter bound to sec.body.
 */
#include "sim/ts/atsc/tables.h"

namespace sim::ts::atsc {

LongSection AtscEit::section() const {
    LongSection sec;
    sec.tableId = table_id::kEit;
    sec.privateIndicator = true;
    sec.extension = sourceId;
    sec.version = version;
    sec.sectionNumber = sectionNumber;
    sec.lastSectionNumber = lastSectionNumber;
    ByteWriter w(sec.body);
    w.u8(0).u8(static_cast<uint8_t>(events.size()));
    for (const auto& e : events) {
        w.bits(2, 3).bits(14, e.eventId).u32(e.startGps);
        // These fields make 24 bits, so the title length that follows starts on a byte boundary,
        // as u8() demands.
        w.bits(2, 3).bits(2, e.etmLocation).bits(20, e.lengthSeconds);
        // Built apart because its length goes out first.
        Bytes title = multipleStringStructure(e.title);
        w.u8(static_cast<uint8_t>(title.size())).bytes(title);
        writeDescriptorLoop(w, 4, 12, e.descriptors);
    }
    return sec;
}

LongSection Ett::section() const {
    LongSection sec;
    sec.tableId = table_id::kEtt;
    sec.privateIndicator = true;
    sec.extension = tableIdExtension;
    sec.version = version;
    ByteWriter w(sec.body);
    w.u8(0).u32(etmId).bytes(multipleStringStructure(text));
    return sec;
}

}  // namespace sim::ts::atsc
