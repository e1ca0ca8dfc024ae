/*
 * Builds the parts that the table writers of the three standards share: the program association,
 * each service's guide and the clock sections. Guides hang on kStartUtc and a service's place in
 * the lineup. Clock sections are built first for kStartUtc, to be multiplexed, and again for each
 * copy's send time.
 */
#include "sim/broadcast/tables.h"

#include "sim/ts/atsc/tables.h"
#include "sim/ts/dvb/tables.h"
#include "sim/ts/dvb/time.h"

namespace sim::broadcast {

ts::mpeg::Pat programAssociation(const TransportPlan& t, std::optional<uint16_t> networkPid) {
    ts::mpeg::Pat pat;
    pat.transportStreamId = t.tsid;
    pat.version = t.tableVersion;
    // Program number 0 marks the network PID, not a service; ATSC passes nullopt and gets no such
    // entry.
    if (networkPid) pat.programs.push_back({0, *networkPid});
    for (const auto& s : t.services) pat.programs.push_back({s.serviceId, s.pmtPid});
    return pat;
}

int64_t guideDay0(int64_t localOffsetSeconds) {
    int64_t local = kStartUtc + localOffsetSeconds;
    // Drops the seconds since local midnight: 200000 - 27200 = 172800, the start of day 2.
    return local - local % 86400;
}

std::vector<Programme> serviceGuide(const TransportPlan& t, size_t index, int64_t localOffsetSeconds, bool japanese) {
    // A later version of a lineup transport (same network and TSID) keeps its services' guides.
    unsigned global = 0;
    for (const auto& other : lineup()) {
        if (&other == &t || (other.network == t.network && other.tsid == t.tsid)) break;
        global += static_cast<unsigned>(other.services.size());
    }
    // With 2 and 3 services in the transports before this one, index 1 gives guide number 6.
    return programmeGuide(guideDay0(localOffsetSeconds), kGuideDays, global + static_cast<unsigned>(index), japanese);
}

uint16_t clockTablePid(Network n) { return n == Network::Atsc ? ts::atsc::kBasePid : ts::dvb::pid::kTdt; }

// For a given network and table the length must not vary with `utc`, as stamping overwrites the
// section in place and throws if it differs.
std::optional<ts::Bytes> clockSection(const TransportPlan& t, uint8_t tableId, int64_t utc) {
    switch (t.network) {
        case Network::IsdbT:
        case Network::IsdbS:
            if (tableId == ts::dvb::table_id::kTot) {
                // ISDB's time table carries Japan time; the offset descriptor announces no summer time.
                ts::dvb::Tot tot;
                tot.utc = utc + kJapanOffsetSeconds;
                tot.descriptors.push_back(ts::dvb::localTimeOffsetDescriptor({{"JPN", 0, false, 0, 0, 0}}));
                return tot.build();
            }
            break;
        case Network::DvbT2:
            if (tableId == ts::dvb::table_id::kTdt) return ts::dvb::Tdt{utc}.build();
            if (tableId == ts::dvb::table_id::kTot) {
                // British summer time, ending on the last Sunday of October.
                ts::dvb::Tot tot;
                // The time stays in UTC here; the descriptor alone carries the local offset.
                tot.utc = utc;
                tot.descriptors.push_back(ts::dvb::localTimeOffsetDescriptor(
                    {{"GBR", 0, false, 60, ts::dvb::secondsFromCivil(2025, 10, 26, 1), 0}}));
                return tot.build();
            }
            break;
        case Network::Atsc:
            if (tableId == ts::atsc::table_id::kStt) {
                ts::atsc::Stt stt;
                stt.gpsUtcOffset = kGpsUtcOffset;
                stt.systemTimeGps = ts::atsc::gpsSeconds(utc, kGpsUtcOffset);
                return stt.build();
            }
            break;
    }
    return std::nullopt;
}

}  // namespace sim::broadcast
