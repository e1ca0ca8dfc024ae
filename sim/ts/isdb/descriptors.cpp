/*
 * Builds ISDB descriptors by writing the body fields straight into the returned Descriptor, whose
 * tag is set first; the functions are independent and share no state.
 */
#include "sim/ts/isdb/tables.h"

namespace sim::ts::isdb {

Descriptor tsInformationDescriptor(uint8_t remoteControlKeyId, const Bytes& tsName, const std::vector<TransmissionType>& types) {
    Descriptor d{0xCD, {}};
    ByteWriter w(d.body);
    // The name length has 6 bits and the type count 2, so tsName may be at most 63 bytes and types
    // at most 3 entries.
    w.u8(remoteControlKeyId).bits(6, tsName.size()).bits(2, types.size()).bytes(tsName);
    for (const auto& t : types) {
        w.u8(t.info).u8(static_cast<uint8_t>(t.serviceIds.size()));
        for (uint16_t id : t.serviceIds) w.u16(id);
    }
    return d;
}

Descriptor terrestrialDeliveryDescriptor(uint16_t areaCode, uint8_t guardInterval, uint8_t transmissionMode, const std::vector<uint16_t>& frequencies) {
    Descriptor d{0xFA, {}};
    ByteWriter w(d.body);
    w.bits(12, areaCode).bits(2, guardInterval).bits(2, transmissionMode);
    for (uint16_t f : frequencies) w.u16(f);
    return d;
}

Descriptor satelliteDeliveryDescriptor(const SatelliteDelivery& s) {
    Descriptor d{0x43, {}};
    ByteWriter w(d.body);
    // Writes v as a fixed number of decimal digits, highest first, with leading zeros; digits
    // above that width are dropped. For 1100 in 4 digits p starts at 1000 and the nibbles are 1,
    // 1, 0, 0.
    auto bcd = [&](uint64_t v, unsigned digits) {
        uint64_t p = 1;
        for (unsigned i = 1; i < digits; ++i) p *= 10;
        for (; p > 0; p /= 10) w.bits(4, (v / p) % 10);
    };
    bcd(s.frequency10kHz, 8);
    bcd(s.orbitalPosition, 4);
    w.bits(1, s.east).bits(2, s.polarization).bits(5, s.modulation);
    bcd(s.symbolRate100Sps, 7);
    // Seven BCD digits take 28 bits, so these 4 bits complete the last byte.
    w.bits(4, s.fecInner);
    return d;
}

Descriptor partialReceptionDescriptor(const std::vector<uint16_t>& serviceIds) {
    Descriptor d{0xFB, {}};
    ByteWriter w(d.body);
    for (uint16_t id : serviceIds) w.u16(id);
    return d;
}

Descriptor dataComponentDescriptor(uint16_t dataComponentId, const Bytes& additionalInfo) {
    Descriptor d{0xFD, {}};
    ByteWriter(d.body).u16(dataComponentId).bytes(additionalInfo);
    return d;
}

}  // namespace sim::ts::isdb
