// PSI/SI sections (long form with CRC-32, short form) and their packetising into transport packets.
#pragma once

#include <cstdint>
#include <set>
#include <span>

#include "sim/ts/packet.h"

namespace sim::ts {

// A section in the long form: table_id_extension, version, current_next, section numbers, body,
// CRC-32/MPEG-2. The bit after section_syntax_indicator is '0' in MPEG PSI and '1' in DVB/ARIB SI
// (reserved_future_use) and ATSC (private_indicator).
struct LongSection {
    uint8_t tableId = 0;
    bool privateIndicator = false;
    uint16_t extension = 0;
    uint8_t version = 0;  // 5 bits
    bool currentNext = true;
    uint8_t sectionNumber = 0;
    uint8_t lastSectionNumber = 0;
    Bytes body;  // the bytes between last_section_number and CRC_32
    bool corruptCrc = false;  // flips the CRC so receivers' CRC paths can be tested

    Bytes build() const;
};

// A section in the short form (section_syntax_indicator 0): header and body; `withCrc` appends a
// CRC-32 as the TOT carries it although it uses the short form.
struct ShortSection {
    uint8_t tableId = 0;
    bool privateIndicator = true;
    Bytes body;
    bool withCrc = false;
    bool corruptCrc = false;

    Bytes build() const;
};

// Largest section_length: 1021 for MPEG PSI tables, 4093 for private (DVB SI, ATSC) sections.
constexpr size_t kMaxPsiSectionLength = 1021;
constexpr size_t kMaxPrivateSectionLength = 4093;

struct SectionPackOptions {
    // Several sections share a packet; otherwise each section starts a new packet and the rest of
    // the packet it ends in is 0xFF stuffing.
    bool packed = true;
    // 0xFF bytes written after each section. With packing off they only lengthen the stuffing before
    // the next packet; with packing on a receiver reads them as the end of the packet's sections, so
    // a section that follows in the same packet is lost (a bad-stream case).
    size_t stuffingAfterEach = 0;
};

// Cuts sections into packet payloads with pointer_field and unit_start where a section begins. The
// last packet is filled with 0xFF. Sections span packets as needed.
std::vector<PayloadUnit> packetiseSections(std::span<const Bytes> sections, const SectionPackOptions& options = {});

// Writes the payloads of one PID, with forced continuity gaps before the payloads whose index is in
// `gapsBefore` (a gap of one lost packet each).
void writeWithGaps(TsWriter& w, uint16_t pid, std::span<const PayloadUnit> units, const std::set<size_t>& gapsBefore);

}  // namespace sim::ts
