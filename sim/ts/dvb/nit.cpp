/*
 * Lays out one network information section: the network's descriptors, then the transport streams
 * with theirs.
 */
#include "sim/ts/dvb/tables.h"

namespace sim::ts::dvb {

LongSection Nit::section() const {
    LongSection sec;
    sec.tableId = tableId;
    sec.privateIndicator = true;
    sec.extension = networkId;
    sec.version = version;
    sec.sectionNumber = sectionNumber;
    sec.lastSectionNumber = lastSectionNumber;
    ByteWriter w(sec.body);
    writeDescriptorLoop(w, 4, 12, networkDescriptors);
    // The loop length precedes its entries. The 6 is two 16-bit ids plus a 2-byte descriptor
    // length, so 10 descriptor bytes add 16.
    size_t loopLength = 0;
    for (const auto& ts : transportStreams) loopLength += 6 + descriptorsSize(ts.descriptors);
    w.bits(4, 0xF).bits(12, loopLength);
    for (const auto& ts : transportStreams) {
        w.u16(ts.transportStreamId).u16(ts.originalNetworkId);
        writeDescriptorLoop(w, 4, 12, ts.descriptors);
    }
    return sec;
}

}  // namespace sim::ts::dvb
