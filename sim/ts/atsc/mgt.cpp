/*
 * Builds the ATSC master guide section, one entry per listed table and then the descriptors of the
 * guide itself.
 */
#include "sim/ts/atsc/tables.h"

namespace sim::ts::atsc {

LongSection Mgt::section() const {
    LongSection sec;
    sec.tableId = table_id::kMgt;
    sec.privateIndicator = true;
    sec.extension = 0x0000;
    sec.version = version;
    ByteWriter w(sec.body);
    w.u8(0).u16(static_cast<unsigned>(tables.size()));  // protocol_version 0
    for (const auto& t : tables) {
        // With the loop length below, an entry takes 11 bytes before its descriptors.
        w.u16(t.type).bits(3, 7).bits(13, t.pid).bits(3, 7).bits(5, t.version).u32(t.numberBytes);
        writeDescriptorLoop(w, 4, 12, t.descriptors);
    }
    writeDescriptorLoop(w, 4, 12, descriptors);
    return sec;
}

}  // namespace sim::ts::atsc
