// DVB service information: network, service description, event information and time tables, and
// the DVB descriptors the receivers read. ISDB uses the same table layouts (with its own
// descriptors, see isdb/).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/ts/section.h"

namespace sim::ts::dvb {

namespace pid {
constexpr uint16_t kNit = 0x0010;
constexpr uint16_t kSdt = 0x0011;  // also BAT
constexpr uint16_t kEit = 0x0012;
constexpr uint16_t kTdt = 0x0014;  // also TOT
}  // namespace pid

namespace table_id {
constexpr uint8_t kNitActual = 0x40;
constexpr uint8_t kNitOther = 0x41;
constexpr uint8_t kSdtActual = 0x42;
constexpr uint8_t kSdtOther = 0x46;
constexpr uint8_t kEitPfActual = 0x4E;
constexpr uint8_t kEitPfOther = 0x4F;
constexpr uint8_t kEitScheduleActual = 0x50;  // 0x50-0x5F
constexpr uint8_t kEitScheduleOther = 0x60;   // 0x60-0x6F
constexpr uint8_t kTdt = 0x70;
constexpr uint8_t kTot = 0x73;
}  // namespace table_id

// Raw bytes of a text that is already in the broadcast's character coding.
inline Bytes rawText(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct NitTransportStream {
    uint16_t transportStreamId = 0;
    uint16_t originalNetworkId = 0;
    DescriptorList descriptors;
};

struct Nit {
    uint8_t tableId = table_id::kNitActual;
    uint16_t networkId = 0;
    uint8_t version = 0;
    uint8_t sectionNumber = 0, lastSectionNumber = 0;
    DescriptorList networkDescriptors;
    std::vector<NitTransportStream> transportStreams;

    LongSection section() const;
    Bytes build() const { return section().build(); }
};

struct SdtService {
    uint16_t serviceId = 0;
    uint8_t eitUserDefinedFlags = 7;  // 3 bits; ARIB gives them meanings, DVB reserves them
    bool eitSchedule = false;
    bool eitPresentFollowing = false;
    uint8_t runningStatus = 4;        // running
    bool freeCaMode = false;
    DescriptorList descriptors;
};

struct Sdt {
    uint8_t tableId = table_id::kSdtActual;
    uint16_t transportStreamId = 0;
    uint16_t originalNetworkId = 0;
    uint8_t version = 0;
    uint8_t sectionNumber = 0, lastSectionNumber = 0;
    std::vector<SdtService> services;

    LongSection section() const;
    Bytes build() const { return section().build(); }
};

struct EitEvent {
    uint16_t eventId = 0;
    std::optional<int64_t> start;      // seconds since 1970 in the broadcast's time base
    std::optional<uint32_t> duration;  // seconds
    uint8_t runningStatus = 0;
    bool freeCaMode = false;
    DescriptorList descriptors;
};

struct Eit {
    uint8_t tableId = table_id::kEitPfActual;
    uint16_t serviceId = 0;
    uint16_t transportStreamId = 0;
    uint16_t originalNetworkId = 0;
    uint8_t version = 0;
    uint8_t sectionNumber = 0, lastSectionNumber = 0;
    uint8_t segmentLastSectionNumber = 0;
    uint8_t lastTableId = 0;
    std::vector<EitEvent> events;

    LongSection section() const;
    Bytes build() const { return section().build(); }
};

// Present/following: section 0 holds the present event, section 1 the following one; a missing
// one is an empty section.
std::vector<Bytes> eitPresentFollowing(const Eit& header, const std::optional<EitEvent>& present, const std::optional<EitEvent>& following);

// Schedule in the segment layout: the events are placed by start time into 3-hour segments counted
// from `firstDay` (the start of day 0 in the broadcast's time base); segment s lies in table
// firstTableId + s / 32 at sections (s % 32) * 8 up to 8 sections, `eventsPerSection` events each.
// Every segment up to the last one with events is sent (an empty one as one section without
// events); segment_last_section_number, last_section_number and last_table_id are filled in.
struct EitScheduleLayout {
    uint8_t firstTableId = table_id::kEitScheduleActual;
    uint16_t serviceId = 0, transportStreamId = 0, originalNetworkId = 0;
    uint8_t version = 0;
    int64_t firstDay = 0;
    size_t eventsPerSection = 4;
};
std::vector<Bytes> eitSchedule(const EitScheduleLayout& layout, std::vector<EitEvent> events);

struct Tdt {
    int64_t utc = 0;
    Bytes build() const;
};

struct Tot {
    int64_t utc = 0;
    DescriptorList descriptors;
    bool corruptCrc = false;
    Bytes build() const;
};

// Descriptors.
Descriptor networkNameDescriptor(const Bytes& name);                                          // 0x40
struct ServiceListEntry { uint16_t serviceId; uint8_t serviceType; };
Descriptor serviceListDescriptor(const std::vector<ServiceListEntry>& services);               // 0x41
struct SatelliteDelivery {
    uint32_t frequency10kHz = 0;   // written as 8 BCD digits (GHz with 5 decimals)
    uint16_t orbitalPosition = 0;  // 4 BCD digits, tenths of a degree
    bool east = true;
    uint8_t polarization = 0, rollOff = 0, modulationType = 1, fecInner = 0;
    bool dvbS2 = false;
    uint32_t symbolRate100Sps = 0; // 7 BCD digits (Msymbol/s with 4 decimals)
};
Descriptor satelliteDeliveryDescriptor(const SatelliteDelivery& s);                            // 0x43
Descriptor serviceDescriptor(uint8_t serviceType, const Bytes& provider, const Bytes& name);   // 0x48
Descriptor shortEventDescriptor(std::string_view lang, const Bytes& name, const Bytes& text);  // 0x4D
struct ExtendedEventItem { Bytes description; Bytes item; };
Descriptor extendedEventDescriptor(uint8_t number, uint8_t lastNumber, std::string_view lang,
                                   const std::vector<ExtendedEventItem>& items, const Bytes& text);  // 0x4E
// Splits a long text into as many extended event descriptors as needed (numbered 0..n-1).
DescriptorList extendedEventDescriptors(std::string_view lang, const Bytes& text, size_t bytesPerDescriptor = 240);
Descriptor componentDescriptor(uint8_t streamContent, uint8_t componentType, uint8_t componentTag,
                               std::string_view lang, const Bytes& text);                       // 0x50
Descriptor streamIdentifierDescriptor(uint8_t componentTag);                                    // 0x52
struct ContentNibbles { uint8_t level1, level2, user; };
Descriptor contentDescriptor(const std::vector<ContentNibbles>& entries);                      // 0x54
struct LocalTimeOffset {
    std::string_view country = "JPN";
    uint8_t regionId = 0;
    bool negative = false;
    uint16_t offsetMinutes = 0;
    int64_t timeOfChange = 0;
    uint16_t nextOffsetMinutes = 0;
};
Descriptor localTimeOffsetDescriptor(const std::vector<LocalTimeOffset>& entries);             // 0x58
struct Subtitling { std::string_view lang; uint8_t type; uint16_t compositionPage, ancillaryPage; };
Descriptor subtitlingDescriptor(const std::vector<Subtitling>& entries);                        // 0x59
struct TerrestrialDelivery {
    uint32_t centreFrequency10Hz = 0;
    uint8_t bandwidth = 0;        // 0: 8 MHz, 1: 7, 2: 6, 3: 5
    uint8_t constellation = 2, hierarchy = 0, codeRateHp = 2, codeRateLp = 0, guardInterval = 0, transmissionMode = 1;
    bool otherFrequency = false;
};
Descriptor terrestrialDeliveryDescriptor(const TerrestrialDelivery& t);                        // 0x5A
struct LogicalChannel { uint16_t serviceId; bool visible; uint16_t number; };
Descriptor logicalChannelDescriptor(const std::vector<LogicalChannel>& entries);               // 0x83

}  // namespace sim::ts::dvb
