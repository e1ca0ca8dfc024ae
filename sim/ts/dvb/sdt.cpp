/*
 * Lays out one service description section: the original network id and a reserved byte, then an
 * entry per service.
 */
#include "sim/ts/dvb/tables.h"

namespace sim::ts::dvb {

LongSection Sdt::section() const {
    LongSection sec;
    sec.tableId = tableId;
    sec.privateIndicator = true;
    sec.extension = transportStreamId;
    sec.version = version;
    sec.sectionNumber = sectionNumber;
    sec.lastSectionNumber = lastSectionNumber;
    ByteWriter w(sec.body);
    w.u16(originalNetworkId).u8(0xFF);
    for (const auto& s : services) {
        w.u16(s.serviceId).bits(3, 7).bits(3, s.eitUserDefinedFlags).bits(1, s.eitSchedule).bits(1, s.eitPresentFollowing);
        // The descriptor length must equal what writeDescriptors then appends, or a receiver loses
        // the start of the next service.
        w.bits(3, s.runningStatus).bits(1, s.freeCaMode).bits(12, descriptorsSize(s.descriptors));
        writeDescriptors(w, s.descriptors);
    }
    return sec;
}

}  // namespace sim::ts::dvb
