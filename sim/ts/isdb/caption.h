// Closed-caption data as ISDB carries it: data units inside caption management or caption
// statement data groups (each closed by a CRC-16), inside the synchronised PES data packet of a
// private_stream_1 PES packet.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/ts/pes.h"

namespace sim::ts::isdb {

namespace data_unit {
constexpr uint8_t kSeparator = 0x1F;
constexpr uint8_t kStatementBody = 0x20;
constexpr uint8_t kGeometric = 0x28;
constexpr uint8_t kSynthesizedSound = 0x2C;
constexpr uint8_t kDrcs1Byte = 0x30;
constexpr uint8_t kDrcs2Byte = 0x31;
constexpr uint8_t kColorMap = 0x34;
constexpr uint8_t kBitmap = 0x35;
}  // namespace data_unit

struct DataUnit {
    uint8_t parameter = data_unit::kStatementBody;
    Bytes data;
};
Bytes writeDataUnits(const std::vector<DataUnit>& units);

struct CaptionLanguage {
    uint8_t languageTag = 0;   // 3 bits: 0 = first language
    uint8_t dmf = 0x0A;        // display mode, 4 bits
    std::optional<uint8_t> dc; // written when DMF is 0b1100-0b1110
    std::string_view lang = "jpn";
    uint8_t format = 0x8;      // 4 bits
    uint8_t tcs = 0;           // 2 bits, 0 = 8-unit code
    uint8_t rollupMode = 0;    // 2 bits
};

struct CaptionManagement {
    uint8_t tmd = 0;                     // time control mode, 2 bits
    uint64_t otm = 0;                    // offset time (36 bits), written when TMD is 2
    std::vector<CaptionLanguage> languages;
    std::vector<DataUnit> units;
    Bytes build() const;
};

struct CaptionStatement {
    uint8_t tmd = 0;
    uint64_t stm = 0;                    // presentation start time (36 bits), written when TMD is 1 or 2
    std::vector<DataUnit> units;
    Bytes build() const;
};

// DRCS data (the body of a 1-byte or 2-byte DRCS data unit): per character code its fonts, each
// with depth (gradations - 2), width, height and the pattern bits as given (1 bit per pixel for
// depth 0, 2 bits for depths 1-2). Modes other than 0 and 1 carry geometric data instead.
struct DrcsFont {
    uint8_t fontId = 0;   // 4 bits
    uint8_t mode = 0;     // 4 bits
    uint8_t depth = 0;
    uint8_t width = 16, height = 18;
    Bytes pattern;        // pattern data, or geometric data for modes 2 and up
    uint8_t regionX = 0, regionY = 0;
};
struct DrcsCharacter {
    uint16_t characterCode = 0;
    std::vector<DrcsFont> fonts;
};
Bytes drcsData(const std::vector<DrcsCharacter>& characters);

// data_group_id: 0 management / 1-8 statements of languages 1-8 (group A); + 0x20 for group B.
struct DataGroup {
    uint8_t id = 0;
    uint8_t version = 0;
    uint8_t linkNumber = 0, lastLinkNumber = 0;
    Bytes data;
    bool corruptCrc = false;
    Bytes build() const;  // header, data, CRC-16
};

// The PES_data_packet: data_identifier (0x80 captions, 0x81 superimposed text), private_stream_id
// 0xFF, no header bytes, then the data groups one after another.
constexpr uint8_t kCaptionDataIdentifier = 0x80;
constexpr uint8_t kSuperimposeDataIdentifier = 0x81;
Bytes pesDataPacket(const std::vector<Bytes>& dataGroups, uint8_t dataIdentifier = kCaptionDataIdentifier);
inline Bytes synchronisedPesData(const Bytes& dataGroup) { return pesDataPacket({dataGroup}); }

// Captions travel in synchronised PES: private_stream_1 with the PTS and data alignment.
PesPacket captionPes(const Bytes& dataGroup, uint64_t pts);
PesPacket captionPes(const std::vector<Bytes>& dataGroups, uint64_t pts);
// Superimposed text travels in asynchronous PES: private_stream_2, no PTS.
PesPacket superimposePes(const std::vector<Bytes>& dataGroups);

}  // namespace sim::ts::isdb
