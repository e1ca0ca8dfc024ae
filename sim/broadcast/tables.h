// The PSI/SI of each simulated transport, by standard: MPEG program tables for all, ARIB/DVB
// network, service, event and time tables for ISDB and DVB, and the ATSC tables on the base PID.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/broadcast/guide.h"
#include "sim/broadcast/lineup.h"
#include "sim/ts/bytes.h"
#include "sim/ts/mpeg/tables.h"

namespace sim::broadcast {

// One table source of the multiplexer: its sections, sent together every `intervalMs`.
struct TableSource {
    uint16_t pid = 0;
    std::vector<ts::Bytes> sections;
    uint32_t intervalMs = 0;
};

std::vector<TableSource> isdbTables(const TransportPlan& t);
std::vector<TableSource> dvbTables(const TransportPlan& t);
std::vector<TableSource> atscTables(const TransportPlan& t);

inline std::vector<TableSource> transportTables(const TransportPlan& t) {
    switch (t.network) {
        case Network::IsdbT:
        case Network::IsdbS: return isdbTables(t);
        case Network::DvbT2: return dvbTables(t);
        case Network::Atsc: return atscTables(t);
    }
    return {};
}

// How often the program association and map tables, and the clock tables, repeat: the same in
// every standard.
inline constexpr uint32_t kPatMs = 100, kPmtMs = 100, kClockMs = 1000;

// GPS seconds ran ahead of UTC by this many leap seconds in 2025; ATSC times carry it.
constexpr uint8_t kGpsUtcOffset = 18;

// The clock tables (TOT, TDT, STT) are sent as the other tables but stamped afterwards with the
// time at which each copy goes out. The PID they travel on, and the section of table `tableId`
// for the moment `utc` (nullopt for a table that is not a clock table of this network).
uint16_t clockTablePid(Network n);
std::optional<ts::Bytes> clockSection(const TransportPlan& t, uint8_t tableId, int64_t utc);

// Shared by the standards' writers.
ts::mpeg::Pat programAssociation(const TransportPlan& t, std::optional<uint16_t> networkPid);
// The guide of service `index` of a transport, and its index among all services of the lineup
// (so every service has its own guide).
std::vector<Programme> serviceGuide(const TransportPlan& t, size_t index, int64_t localOffsetSeconds, bool japanese);
// Midnight of the start date in the broadcast's time base.
int64_t guideDay0(int64_t localOffsetSeconds);

}  // namespace sim::broadcast
