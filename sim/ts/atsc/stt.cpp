/*
 * Builds the ATSC system time section; its descriptors follow without a loop length, up to the end
 * of the body.
 */
#include "sim/ts/atsc/tables.h"

namespace sim::ts::atsc {

LongSection Stt::section() const {
    LongSection sec;
    sec.tableId = table_id::kStt;
    sec.privateIndicator = true;
    sec.extension = 0x0000;
    ByteWriter w(sec.body);
    w.u8(0).u32(systemTimeGps).u8(gpsUtcOffset).u16(daylightSavings);
    writeDescriptors(w, descriptors);
    return sec;
}

}  // namespace sim::ts::atsc
