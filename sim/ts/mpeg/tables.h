// MPEG-2 systems tables (program association and program map) and the MPEG descriptors the
// receivers read.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/ts/section.h"

namespace sim::ts::mpeg {

namespace pid {
constexpr uint16_t kPat = 0x0000;
constexpr uint16_t kCat = 0x0001;
}  // namespace pid

namespace table_id {
constexpr uint8_t kPat = 0x00;
constexpr uint8_t kCat = 0x01;
constexpr uint8_t kPmt = 0x02;
}  // namespace table_id

struct PatEntry {
    uint16_t programNumber = 0;  // 0 names the network PID
    uint16_t pid = 0;
};

struct Pat {
    uint16_t transportStreamId = 0;
    uint8_t version = 0;
    std::vector<PatEntry> programs;
    // At most this many entries per section; more programs make more sections (0: one section).
    size_t entriesPerSection = 0;

    std::vector<Bytes> sections() const;
};

struct PmtStream {
    uint8_t streamType = 0;
    uint16_t pid = 0;
    DescriptorList descriptors;
};

struct Pmt {
    uint16_t programNumber = 0;
    uint8_t version = 0;
    uint16_t pcrPid = 0x1FFF;
    DescriptorList programInfo;
    std::vector<PmtStream> streams;

    LongSection section() const;
    Bytes build() const { return section().build(); }
};

// hierarchy_descriptor (0x04).
Descriptor hierarchyDescriptor(uint8_t type, uint8_t layerIndex, uint8_t embeddedLayerIndex, uint8_t channel);
// ISO_639_language_descriptor (0x0A): one language with its audio type.
Descriptor iso639LanguageDescriptor(std::string_view lang, uint8_t audioType = 0);
// CA_descriptor (0x09).
Descriptor caDescriptor(uint16_t systemId, uint16_t caPid, Bytes privateData = {});
// registration_descriptor (0x05).
Descriptor registrationDescriptor(uint32_t formatIdentifier);

}  // namespace sim::ts::mpeg
