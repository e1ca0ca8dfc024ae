/*
 * Packs the bodies of two ATSC descriptors; writeDescriptors() adds tag and length when a table is
 * built.
 */
#include "sim/ts/atsc/tables.h"

namespace sim::ts::atsc {

Descriptor extendedChannelNameDescriptor(const std::vector<MultipleString>& longName) {
    return {0xA0, multipleStringStructure(longName)};
}

Descriptor serviceLocationDescriptor(uint16_t pcrPid, const std::vector<ServiceLocationElement>& elements) {
    Descriptor d{0xA1, {}};
    ByteWriter w(d.body);
    w.bits(3, 7).bits(13, pcrPid).u8(static_cast<uint8_t>(elements.size()));
    // Six bytes per element after a three-byte head, so 42 elements fit the 255-byte limit.
    for (const auto& e : elements) w.u8(e.streamType).bits(3, 7).bits(13, e.pid).lang(e.lang);
    return d;
}

}  // namespace sim::ts::atsc
