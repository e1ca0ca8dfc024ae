/*
 * Builds the ATSC virtual channel section, terrestrial or cable; the cable flag changes the table
 * id and two bits per channel.
 */
#include "sim/ts/atsc/tables.h"

namespace sim::ts::atsc {

LongSection Vct::section() const {
    LongSection sec;
    sec.tableId = cable ? table_id::kCvct : table_id::kTvct;
    sec.privateIndicator = true;
    sec.extension = transportStreamId;
    sec.version = version;
    sec.sectionNumber = sectionNumber;
    sec.lastSectionNumber = lastSectionNumber;
    ByteWriter w(sec.body);
    w.u8(0).u8(static_cast<uint8_t>(channels.size()));
    for (const auto& c : channels) {
        // Takes 14 bytes whatever the name's length; units past the seventh are dropped.
        for (size_t i = 0; i < 7; ++i) w.u16(i < c.shortName.size() ? c.shortName[i] : 0);
        w.bits(4, 0xF).bits(10, c.major).bits(10, c.minor);
        w.u8(c.modulationMode).u32(c.carrierFrequency).u16(c.channelTsid).u16(c.programNumber);
        w.bits(2, c.etmLocation).bits(1, c.accessControlled).bits(1, c.hidden);
        // Both branches write two bits, so the fields from etmLocation to serviceType stay at 16
        // bits and u16() finds a byte boundary.
        if (cable) w.bits(1, c.pathSelect).bits(1, c.outOfBand);
        else w.bits(2, 3);
        w.bits(1, c.hideGuide).bits(3, 7).bits(6, c.serviceType).u16(c.sourceId);
        writeDescriptorLoop(w, 6, 10, c.descriptors);
    }
    writeDescriptorLoop(w, 6, 10, additionalDescriptors);
    return sec;
}

}  // namespace sim::ts::atsc
