/*
 * Builds MPEG descriptors, each function setting the tag and writing the body in place, with no
 * state shared between them.
 */
#include "sim/ts/mpeg/tables.h"

namespace sim::ts::mpeg {

Descriptor hierarchyDescriptor(uint8_t type, uint8_t layerIndex, uint8_t embeddedLayerIndex, uint8_t channel) {
    Descriptor d{0x04, {}};
    // Each 2-bit value 3 sets reserved bits to one and pads a 6-bit field to a full byte.
    ByteWriter(d.body).bits(4, 0xF).bits(4, type).bits(2, 3).bits(6, layerIndex).bits(2, 3).bits(6, embeddedLayerIndex).bits(2, 3).bits(6, channel);
    return d;
}

Descriptor iso639LanguageDescriptor(std::string_view lang, uint8_t audioType) {
    Descriptor d{0x0A, {}};
    ByteWriter(d.body).lang(lang).u8(audioType);
    return d;
}

Descriptor caDescriptor(uint16_t systemId, uint16_t caPid, Bytes privateData) {
    Descriptor d{0x09, {}};
    // Three reserved one bits precede the 13-bit PID, so caPid 0x0100 is written as E1 00.
    ByteWriter(d.body).u16(systemId).bits(3, 7).bits(13, caPid).bytes(privateData);
    return d;
}

Descriptor registrationDescriptor(uint32_t formatIdentifier) {
    Descriptor d{0x05, {}};
    ByteWriter(d.body).u32(formatIdentifier);
    return d;
}

}  // namespace sim::ts::mpeg
