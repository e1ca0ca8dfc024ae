#include "sim/broadcast/transport.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "sim/broadcast/service_streams.h"
#include "sim/broadcast/tables.h"
#include "sim/ts/mux.h"

namespace sim::broadcast {
namespace {

constexpr uint64_t k27MHz = 27'000'000;

// Rewrites every copy of a clock table with the time of the packet that carries it. Each copy is
// one section that starts (and, being short, ends) in its own packet, so the packet is rebuilt in
// place: pointer field, the new section of the same length, stuffing.
void stampClockTables(ts::Bytes& stream, const TransportPlan& t, const ts::Mux& mux) {
    const uint16_t pid = clockTablePid(t.network);
    for (size_t at = 0, index = 0; at + ts::kPacketSize <= stream.size(); at += ts::kPacketSize, ++index) {
        uint8_t* p = stream.data() + at;
        const bool unitStart = (p[1] & 0x40) != 0;
        if (((p[1] & 0x1F) << 8 | p[2]) != pid || !unitStart) continue;
        size_t payload = 4;
        if (p[3] & 0x20) payload += 1 + p[4];
        if (!(p[3] & 0x10) || payload >= ts::kPacketSize) continue;
        const size_t section = payload + 1 + p[payload];
        if (section + 3 > ts::kPacketSize) continue;
        const int64_t elapsed = static_cast<int64_t>((mux.slotTime27MHz(index) - kPcrStart27MHz) / k27MHz);
        auto stamped = clockSection(t, p[section], kStartUtc + elapsed);
        if (!stamped) continue;
        const size_t length = 3 + ((p[section + 1] & 0x0F) << 8 | p[section + 2]);
        if (stamped->size() != length || section + length > ts::kPacketSize)
            throw std::runtime_error("a clock table changed its length when stamped");
        std::copy(stamped->begin(), stamped->end(), p + section);
    }
}

}  // namespace

ts::Bytes buildTransport(const TransportPlan& t) {
    ts::MuxOptions o;
    o.bitrate = t.muxBitrate;
    o.pcrPid = kPcrPid;
    o.pcrStart27MHz = kPcrStart27MHz;
    o.loopable = true;
    ts::Mux mux(o);
    for (auto& table : transportTables(t)) mux.addTable(table.pid, std::move(table.sections), table.intervalMs);
    const int64_t localOffset = localTimeOffsetSeconds(t.network);
    for (const auto& s : t.services)
        for (auto& es : serviceStreams(s, localOffset, t.streamSeconds)) mux.addStream(es.pid, std::move(es.units));
    ts::Bytes stream = mux.run(t.streamSeconds * 1000);
    stampClockTables(stream, t, mux);
    return stream;
}

}  // namespace sim::broadcast
