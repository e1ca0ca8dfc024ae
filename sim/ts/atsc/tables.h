// ATSC program and system information: master guide, virtual channel, event and extended text
// tables, system time, the multiple string structure, and the ATSC descriptors the receivers read.
// All of them travel on the base PID 0x1FFB (EITs and ETTs on the PIDs the master guide names).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ts/section.h"

namespace sim::ts::atsc {

constexpr uint16_t kBasePid = 0x1FFB;

namespace table_id {
constexpr uint8_t kMgt = 0xC7;
constexpr uint8_t kTvct = 0xC8;
constexpr uint8_t kCvct = 0xC9;
constexpr uint8_t kRrt = 0xCA;
constexpr uint8_t kEit = 0xCB;
constexpr uint8_t kEtt = 0xCC;
constexpr uint8_t kStt = 0xCD;
}  // namespace table_id

// Seconds between 1970-01-01 and the GPS epoch 1980-01-06.
constexpr int64_t kGpsEpochUnix = 315964800;
// GPS seconds of a time since 1970 (UTC), with the GPS-UTC leap-second offset the STT announces.
inline uint32_t gpsSeconds(int64_t unixUtc, uint8_t gpsUtcOffset = 0) {
    return static_cast<uint32_t>(unixUtc - kGpsEpochUnix + gpsUtcOffset);
}

struct StringSegment {
    uint8_t compression = 0;  // 0: none
    uint8_t mode = 0;         // 0x00: ISO 8859-1 low bytes of Unicode; 0x3F: UTF-16 big-endian
    Bytes bytes;
};
struct MultipleString {
    std::string_view lang = "eng";
    std::vector<StringSegment> segments;
};
// A multiple string structure; the helper makes one uncompressed Latin-1 segment per string.
Bytes multipleStringStructure(const std::vector<MultipleString>& strings);
MultipleString latinString(std::string_view lang, std::string_view text);

struct MgtTable {
    uint16_t type = 0;   // 0x0000 TVCT, 0x0002 CVCT, 0x0004 channel ETT, 0x0100+n EIT-n, 0x0200+n ETT-n
    uint16_t pid = kBasePid;
    uint8_t version = 0;
    uint32_t numberBytes = 0;
    DescriptorList descriptors;
};
struct Mgt {
    uint8_t version = 0;
    std::vector<MgtTable> tables;
    DescriptorList descriptors;
    LongSection section() const;
    Bytes build() const { return section().build(); }
};

struct VirtualChannel {
    std::u16string shortName;           // up to 7 UTF-16 units, padded with zeros
    uint16_t major = 0, minor = 0;
    uint8_t modulationMode = 0x04;      // 8VSB
    uint32_t carrierFrequency = 0;
    uint16_t channelTsid = 0;
    uint16_t programNumber = 0;
    uint8_t etmLocation = 0;
    bool accessControlled = false, hidden = false, hideGuide = false;
    bool pathSelect = false, outOfBand = false;  // cable only
    uint8_t serviceType = 0x02;         // ATSC digital television
    uint16_t sourceId = 0;
    DescriptorList descriptors;
};
struct Vct {
    bool cable = false;                 // CVCT (0xC9) instead of TVCT (0xC8)
    uint16_t transportStreamId = 0;
    uint8_t version = 0;
    uint8_t sectionNumber = 0, lastSectionNumber = 0;
    std::vector<VirtualChannel> channels;
    DescriptorList additionalDescriptors;
    LongSection section() const;
    Bytes build() const { return section().build(); }
};

struct AtscEvent {
    uint16_t eventId = 0;               // 14 bits
    uint32_t startGps = 0;
    uint8_t etmLocation = 0;
    uint32_t lengthSeconds = 0;         // 20 bits
    std::vector<MultipleString> title;
    DescriptorList descriptors;
};
struct AtscEit {
    uint16_t sourceId = 0;
    uint8_t version = 0;
    uint8_t sectionNumber = 0, lastSectionNumber = 0;
    std::vector<AtscEvent> events;
    LongSection section() const;
    Bytes build() const { return section().build(); }
};

// ETM_id: the source id, then the event id and '10' for an event's text (or 0 and '00' for a
// channel's text).
inline uint32_t etmId(uint16_t sourceId, std::optional<uint16_t> eventId) {
    return (static_cast<uint32_t>(sourceId) << 16) | (eventId ? ((static_cast<uint32_t>(*eventId & 0x3FFF) << 2) | 2) : 0);
}
struct Ett {
    uint16_t tableIdExtension = 0;
    uint8_t version = 0;
    uint32_t etmId = 0;
    std::vector<MultipleString> text;
    LongSection section() const;
    Bytes build() const { return section().build(); }
};

struct Stt {
    uint32_t systemTimeGps = 0;
    uint8_t gpsUtcOffset = 0;
    uint16_t daylightSavings = 0;
    DescriptorList descriptors;
    LongSection section() const;
    Bytes build() const { return section().build(); }
};

// Descriptors.
Descriptor extendedChannelNameDescriptor(const std::vector<MultipleString>& longName);  // 0xA0
struct ServiceLocationElement { uint8_t streamType; uint16_t pid; std::string_view lang; };
Descriptor serviceLocationDescriptor(uint16_t pcrPid, const std::vector<ServiceLocationElement>& elements);  // 0xA1

}  // namespace sim::ts::atsc
