/*
 * Builds event information sections. Eit::section lays out a single section from fields that are
 * already decided, while the two free functions decide the numbering, fill an Eit and build it.
 * The schedule sorts its events, drops them into three-hour segments, and then walks tables,
 * segments and sections in rising order. Section counts are worked out ahead of the output because
 * each section also names the last section of its segment and of its table.
 */
#include "sim/ts/dvb/tables.h"

#include <algorithm>
#include <map>

#include "sim/ts/dvb/time.h"

namespace sim::ts::dvb {
namespace {

constexpr int64_t kSegmentSeconds = 3 * 3600;
constexpr unsigned kSegmentsPerTable = 32;
constexpr unsigned kSectionsPerSegment = 8;

}  // namespace

LongSection Eit::section() const {
    LongSection sec;
    sec.tableId = tableId;
    sec.privateIndicator = true;
    sec.extension = serviceId;
    sec.version = version;
    sec.sectionNumber = sectionNumber;
    sec.lastSectionNumber = lastSectionNumber;
    ByteWriter w(sec.body);
    w.u16(transportStreamId).u16(originalNetworkId).u8(segmentLastSectionNumber).u8(lastTableId);
    for (const auto& e : events) {
        w.u16(e.eventId);
        writeMjdBcd(w, e.start);
        writeBcdDuration(w, e.duration);
        // The descriptor length shares 16 bits with the status and scrambling flag, and precedes
        // the descriptors it measures.
        w.bits(3, e.runningStatus).bits(1, e.freeCaMode).bits(12, descriptorsSize(e.descriptors));
        writeDescriptors(w, e.descriptors);
    }
    return sec;
}

std::vector<Bytes> eitPresentFollowing(const Eit& header, const std::optional<EitEvent>& present, const std::optional<EitEvent>& following) {
    std::vector<Bytes> out;
    for (uint8_t n = 0; n < 2; ++n) {
        // The header contributes the ids, the table id and the version. Its numbering fields and
        // events are overwritten below, so what the caller left in them has no effect.
        Eit e = header;
        e.sectionNumber = n;
        e.lastSectionNumber = 1;
        e.segmentLastSectionNumber = 1;
        e.lastTableId = header.tableId;
        e.events.clear();
        const auto& ev = n == 0 ? present : following;
        if (ev) e.events.push_back(*ev);
        out.push_back(e.build());
    }
    return out;
}

std::vector<Bytes> eitSchedule(const EitScheduleLayout& l, std::vector<EitEvent> events) {
    // Stable, so events with equal starts keep the caller's order. An event without a start sorts
    // as time 0 and is placed in segment 0 below.
    std::stable_sort(events.begin(), events.end(), [](const EitEvent& a, const EitEvent& b) { return a.start.value_or(0) < b.start.value_or(0); });
    // Segment index -> its events (events before day 0 go to segment 0).
    std::map<unsigned, std::vector<EitEvent>> bySegment;
    unsigned lastSegment = 0;
    for (auto& e : events) {
        int64_t rel = e.start.value_or(l.firstDay) - l.firstDay;
        // The sign is tested before the conversion to unsigned, which would turn a negative offset
        // into a huge index. An event 30 hours after firstDay gives 108000 / 10800 = 10.
        unsigned seg = rel < 0 ? 0u : static_cast<unsigned>(rel / kSegmentSeconds);
        // Sixteen tables of 32 segments cover 64 days; later events gather in segment 511.
        seg = std::min(seg, 16 * kSegmentsPerTable - 1);
        lastSegment = std::max(lastSegment, seg);
        bySegment[seg].push_back(std::move(e));
    }
    unsigned lastTable = lastSegment / kSegmentsPerTable;
    size_t per = std::max<size_t>(l.eventsPerSection, 1);
    std::vector<Bytes> out;
    for (unsigned t = 0; t <= lastTable; ++t) {
        unsigned firstSeg = t * kSegmentsPerTable;
        // Tables before the last run over all 32 segments, the last one stops at the last segment
        // with events. Without any events this still leaves segment 0 and so one empty section.
        unsigned endSeg = t == lastTable ? lastSegment + 1 : firstSeg + kSegmentsPerTable;
        // Section count of each segment of this table, to know the table's last section number.
        auto sectionsOf = [&](unsigned seg) -> unsigned {
            auto it = bySegment.find(seg);
            size_t n = it == bySegment.end() ? 0 : it->second.size();
            // Rounds up within 1 to 8: 9 events at 4 per section need 3 sections, and an empty
            // segment still gets one.
            return static_cast<unsigned>(std::clamp<size_t>((n + per - 1) / per, 1, kSectionsPerSegment));
        };
        unsigned lastSeg = endSeg - 1;
        // If the last segment is 33 and needs 2 sections, this is 1 * 8 + 2 - 1 = 9. The highest
        // possible value, 31 * 8 + 8 - 1 = 255, just fits the byte.
        uint8_t lastSection = static_cast<uint8_t>((lastSeg % kSegmentsPerTable) * kSectionsPerSegment + sectionsOf(lastSeg) - 1);
        for (unsigned seg = firstSeg; seg < endSeg; ++seg) {
            unsigned count = sectionsOf(seg);
            // Tested with count() first because operator[] would insert an entry for an empty
            // segment.
            const auto* list = bySegment.count(seg) ? &bySegment[seg] : nullptr;
            // Events that do not fit in 8 sections go in the last one of the segment.
            for (unsigned k = 0; k < count; ++k) {
                Eit e;
                e.tableId = static_cast<uint8_t>(l.firstTableId + t);
                e.serviceId = l.serviceId;
                e.transportStreamId = l.transportStreamId;
                e.originalNetworkId = l.originalNetworkId;
                e.version = l.version;
                // Numbers advance by 8 per segment however many sections it uses, so gaps are
                // normal; segmentLastSectionNumber tells where a segment ends.
                e.sectionNumber = static_cast<uint8_t>((seg % kSegmentsPerTable) * kSectionsPerSegment + k);
                e.segmentLastSectionNumber = static_cast<uint8_t>((seg % kSegmentsPerTable) * kSectionsPerSegment + count - 1);
                e.lastSectionNumber = lastSection;
                e.lastTableId = static_cast<uint8_t>(l.firstTableId + lastTable);
                if (list) {
                    size_t from = k * per;
                    size_t to = k + 1 == count ? list->size() : std::min(list->size(), from + per);
                    for (size_t i = from; i < to; ++i) e.events.push_back((*list)[i]);
                }
                out.push_back(e.build());
            }
        }
    }
    return out;
}

}  // namespace sim::ts::dvb
