/*
 * Lays out a PMT as an unserialised LongSection, which build() then turns into bytes.
 */
#include "sim/ts/mpeg/tables.h"

namespace sim::ts::mpeg {

LongSection Pmt::section() const {
    LongSection sec;
    sec.tableId = table_id::kPmt;
    sec.extension = programNumber;
    sec.version = version;
    ByteWriter w(sec.body);
    w.bits(3, 7).bits(13, pcrPid);
    // The loop's 12-bit length follows 4 reserved bits, completing two bytes.
    writeDescriptorLoop(w, 4, 12, programInfo);
    for (const auto& s : streams) {
        w.u8(s.streamType).bits(3, 7).bits(13, s.pid);
        writeDescriptorLoop(w, 4, 12, s.descriptors);
    }
    return sec;
}

}  // namespace sim::ts::mpeg
