/*
 * Turns plain values into DVB descriptor bodies. A builder starts from the descriptor's tag,
 * writes its fields through a ByteWriter bound to the body, and returns the result for a table to
 * place in one of its loops. Bit fields are grouped so that a group ends on a byte boundary before
 * whole bytes follow. Long texts go through extendedEventDescriptors, which slices them and calls
 * the single-descriptor builder once per slice. No state is kept between calls.
 */
#include <algorithm>

#include "sim/ts/dvb/tables.h"
#include "sim/ts/dvb/time.h"

namespace sim::ts::dvb {
namespace {

// BCD digits of `value`, `digits` of them (most significant first) packed into bits.
void writeBcdDigits(ByteWriter& w, uint64_t value, unsigned digits) {
    // Counts down so that the highest digit goes out first. Digits above the requested count are
    // dropped: 12345 with 4 digits is written as 2, 3, 4, 5.
    for (unsigned i = digits; i-- > 0;) {
        uint64_t p = 1;
        for (unsigned k = 0; k < i; ++k) p *= 10;
        w.bits(4, (value / p) % 10);
    }
}

}  // namespace

Descriptor networkNameDescriptor(const Bytes& name) { return {0x40, name}; }

Descriptor serviceListDescriptor(const std::vector<ServiceListEntry>& services) {
    Descriptor d{0x41, {}};
    ByteWriter w(d.body);
    for (const auto& s : services) w.u16(s.serviceId).u8(s.serviceType);
    return d;
}

Descriptor satelliteDeliveryDescriptor(const SatelliteDelivery& s) {
    Descriptor d{0x43, {}};
    ByteWriter w(d.body);
    writeBcdDigits(w, s.frequency10kHz, 8);
    writeBcdDigits(w, s.orbitalPosition, 4);
    // These five fields make up one byte (1 + 2 + 2 + 1 + 2 bits). The roll-off has a meaning just
    // for DVB-S2, so it is written as 0 otherwise.
    w.bits(1, s.east).bits(2, s.polarization).bits(2, s.dvbS2 ? s.rollOff : 0).bits(1, s.dvbS2).bits(2, s.modulationType);
    // Seven digits take 28 bits, and the 4-bit FEC value below completes the last byte.
    writeBcdDigits(w, s.symbolRate100Sps, 7);
    w.bits(4, s.fecInner);
    return d;
}

Descriptor serviceDescriptor(uint8_t serviceType, const Bytes& provider, const Bytes& name) {
    Descriptor d{0x48, {}};
    // Each length is a single byte, so provider and name must stay below 256 bytes each.
    ByteWriter(d.body).u8(serviceType).u8(static_cast<uint8_t>(provider.size())).bytes(provider).u8(static_cast<uint8_t>(name.size())).bytes(name);
    return d;
}

Descriptor shortEventDescriptor(std::string_view lang, const Bytes& name, const Bytes& text) {
    Descriptor d{0x4D, {}};
    ByteWriter(d.body).lang(lang).u8(static_cast<uint8_t>(name.size())).bytes(name).u8(static_cast<uint8_t>(text.size())).bytes(text);
    return d;
}

Descriptor extendedEventDescriptor(uint8_t number, uint8_t lastNumber, std::string_view lang,
                                   const std::vector<ExtendedEventItem>& items, const Bytes& text) {
    Descriptor d{0x4E, {}};
    ByteWriter w(d.body);
    w.bits(4, number).bits(4, lastNumber).lang(lang);
    // The total length stands in front of the items, so it is summed in a pass of its own. The 2
    // counts the two length bytes of an item: a 3-byte description with a 5-byte item adds 10.
    size_t itemsLength = 0;
    for (const auto& i : items) itemsLength += 2 + i.description.size() + i.item.size();
    w.u8(static_cast<uint8_t>(itemsLength));
    for (const auto& i : items)
        w.u8(static_cast<uint8_t>(i.description.size())).bytes(i.description).u8(static_cast<uint8_t>(i.item.size())).bytes(i.item);
    w.u8(static_cast<uint8_t>(text.size())).bytes(text);
    return d;
}

DescriptorList extendedEventDescriptors(std::string_view lang, const Bytes& text, size_t bytesPerDescriptor) {
    // The lower bound keeps the division below from dividing by zero. The upper one leaves room
    // for the 6 bytes around the text (numbers, language, two lengths): 248 + 6 = 254 still fits
    // the descriptor's 8-bit length.
    size_t per = std::clamp<size_t>(bytesPerDescriptor, 1, 248);
    // Rounds up, so 500 bytes at 240 each give 3 descriptors; an empty text still gives one.
    size_t count = std::max<size_t>(1, (text.size() + per - 1) / per);
    count = std::min<size_t>(count, 16);  // descriptor_number has 4 bits
    DescriptorList out;
    for (size_t i = 0; i < count; ++i) {
        size_t from = i * per;
        // The last slice ends at the text's end or after `per` bytes, so at the limit of 16
        // descriptors of 240 bytes, text after byte 3840 is left out.
        size_t to = i + 1 == count ? std::min(text.size(), from + per) : from + per;
        Bytes part(text.begin() + static_cast<ptrdiff_t>(std::min(from, text.size())), text.begin() + static_cast<ptrdiff_t>(std::min(to, text.size())));
        out.push_back(extendedEventDescriptor(static_cast<uint8_t>(i), static_cast<uint8_t>(count - 1), lang, {}, part));
    }
    return out;
}

Descriptor componentDescriptor(uint8_t streamContent, uint8_t componentType, uint8_t componentTag, std::string_view lang, const Bytes& text) {
    Descriptor d{0x50, {}};
    ByteWriter(d.body).bits(4, 0xF).bits(4, streamContent).u8(componentType).u8(componentTag).lang(lang).bytes(text);
    return d;
}

Descriptor streamIdentifierDescriptor(uint8_t componentTag) { return {0x52, {componentTag}}; }

Descriptor contentDescriptor(const std::vector<ContentNibbles>& entries) {
    Descriptor d{0x54, {}};
    ByteWriter w(d.body);
    for (const auto& e : entries) w.bits(4, e.level1).bits(4, e.level2).u8(e.user);
    return d;
}

Descriptor localTimeOffsetDescriptor(const std::vector<LocalTimeOffset>& entries) {
    Descriptor d{0x58, {}};
    ByteWriter w(d.body);
    for (const auto& e : entries) {
        // There is one polarity bit for an entry, so `negative` applies to the current and the
        // next offset alike.
        w.lang(e.country).bits(6, e.regionId).bits(1, 1).bits(1, e.negative);
        // Offsets go out as hours and minutes: 570 becomes 0x09 0x30.
        w.u8(toBcd(e.offsetMinutes / 60)).u8(toBcd(e.offsetMinutes % 60));
        writeMjdBcd(w, e.timeOfChange);
        w.u8(toBcd(e.nextOffsetMinutes / 60)).u8(toBcd(e.nextOffsetMinutes % 60));
    }
    return d;
}

Descriptor subtitlingDescriptor(const std::vector<Subtitling>& entries) {
    Descriptor d{0x59, {}};
    ByteWriter w(d.body);
    for (const auto& e : entries) w.lang(e.lang).u8(e.type).u16(e.compositionPage).u16(e.ancillaryPage);
    return d;
}

Descriptor terrestrialDeliveryDescriptor(const TerrestrialDelivery& t) {
    Descriptor d{0x5A, {}};
    ByteWriter w(d.body);
    w.u32(t.centreFrequency10Hz);
    w.bits(3, t.bandwidth).bits(1, 1).bits(1, 1).bits(1, 1).bits(2, 3);  // priority HP, no time slicing, no MPE-FEC
    w.bits(2, t.constellation).bits(3, t.hierarchy).bits(3, t.codeRateHp);
    w.bits(3, t.codeRateLp).bits(2, t.guardInterval).bits(2, t.transmissionMode).bits(1, t.otherFrequency);
    // The last 32 bits are reserved and written as ones.
    w.u32(0xFFFFFFFF);
    return d;
}

Descriptor logicalChannelDescriptor(const std::vector<LogicalChannel>& entries) {
    Descriptor d{0x83, {}};
    ByteWriter w(d.body);
    // The channel number has 10 bits, which leaves room for 0 to 1023.
    for (const auto& e : entries) w.u16(e.serviceId).bits(1, e.visible).bits(5, 0x1F).bits(10, e.number);
    return d;
}

}  // namespace sim::ts::dvb
