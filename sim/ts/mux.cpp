/*
 * Schedules tables, elementary streams and PCRs into packet slots whose times follow from the slot
 * number and the bit rate. For each slot, run() moves whatever has fallen due into the queues
 * through refill(), then fills the slot with a due PCR, else a table packet, else a stream packet,
 * else a null packet. Tables and streams must be added before run(), which uses up the stream
 * units and advances the tables' due times without resetting either.
 */
#include "sim/ts/mux.h"

#include <algorithm>
#include <numeric>

#include "sim/ts/pes.h"

namespace sim::ts {
namespace {

constexpr uint64_t k27MHz = 27'000'000;

}  // namespace

void Mux::addTable(uint16_t pid, std::vector<Bytes> sections, uint32_t intervalMs) {
    // The interval is at least 1 ms because refill() advances the due time by it in a loop, which
    // would not end with 0. A first due time of 0 puts the table at the start.
    tables_.push_back({pid, std::move(sections), std::max<uint64_t>(intervalMs, 1) * (k27MHz / 1000), 0, {}});
}

void Mux::addStream(uint16_t pid, std::vector<MuxEsUnit> units) {
    streams_.push_back({pid, std::move(units), 0, {}, 0});
}

// At 4,000,000 bit/s a slot lasts 10,152 ticks.
uint64_t Mux::slotTime27MHz(uint64_t index) const {
    // 188 bytes of 8 bits at `bitrate`, in 27 MHz ticks; computed from the index to keep no drift.
    return o_.pcrStart27MHz + index * kPacketSize * 8 * k27MHz / std::max<uint32_t>(o_.bitrate, 1);
}

uint64_t Mux::loopGranule() const {
    // n packets last n * 188 * 8 * 90000 / bitrate ticks of 90 kHz.
    const uint64_t ticksTimesRate = kPacketSize * 8 * 90'000;
    const uint64_t rate = std::max<uint32_t>(o_.bitrate, 1);
    // At 4,000,000 bit/s the gcd with 135,360,000 is 160,000, giving 25 packets, which last
    // exactly 846 ticks of 90 kHz.
    return rate / std::gcd(rate, ticksTimesRate);
}

void Mux::refill(uint64_t now27) {
    uint64_t since = now27 - o_.pcrStart27MHz;
    for (auto& t : tables_) {
        while (t.nextDue27 <= since) {
            for (auto& u : packetiseSections(t.sections)) t.queue.push_back(std::move(u));
            t.nextDue27 += t.interval27;
        }
    }
    // Units are released in list order, so one with an early time still waits behind a later-timed
    // unit ahead of it.
    for (auto& s : streams_) {
        while (s.nextUnit < s.units.size() && s.units[s.nextUnit].sendAt90kHz * 300 <= since) s.queue.push_back(s.units[s.nextUnit++]);
    }
}

Mux::StreamSource* Mux::streamFor(uint16_t pid) {
    for (auto& s : streams_)
        if (s.pid == pid) return &s;
    return nullptr;
}

bool Mux::writeStreamPacket(StreamSource& s, std::optional<Pcr> pcr) {
    // Tells run() that the PCR still needs a packet of its own.
    if (s.queue.empty()) return false;
    const MuxEsUnit& unit = s.queue.front();
    PayloadUnit u;
    u.unitStart = s.pos == 0;
    AdaptationField af;
    af.pcr = pcr;
    af.randomAccess = u.unitStart && unit.randomAccess;
    size_t room = kPacketPayloadMax;
    if (af.pcr || af.randomAccess) {
        // A PCR makes the field 8 bytes long and leaves 176 for payload; the random access flag
        // alone takes 2 and leaves 182.
        room -= adaptationFieldSize(af);
        u.af = af;
    }
    size_t n = std::min(room, unit.pes.size() - s.pos);
    u.data.assign(unit.pes.begin() + static_cast<ptrdiff_t>(s.pos), unit.pes.begin() + static_cast<ptrdiff_t>(s.pos + n));
    s.pos += n;
    if (s.pos >= unit.pes.size()) {
        // The payload has been copied by now; `unit` refers into the queue and is invalid after
        // this. The next unit starts in a new packet.
        s.queue.pop_front();
        s.pos = 0;
    }
    out_.write(s.pid, u);
    return true;
}

Bytes Mux::run(uint32_t minDurationMs) {
    uint64_t minSlots = static_cast<uint64_t>(minDurationMs) * o_.bitrate / 1000 / (kPacketSize * 8);
    uint64_t nextPcr = 0;
    for (uint64_t slot = 0;; ++slot) {
        bool streamsDone = std::all_of(streams_.begin(), streams_.end(), [](const StreamSource& s) {
            return s.nextUnit == s.units.size() && s.queue.empty();
        });
        // A stream that is looped must not end inside a table's section either: the next pass
        // would cut it short. (Tables that fill the whole rate are never idle: past twice the
        // length asked for, the stream ends where it may.)
        const bool tablesIdle =
            slot >= 2 * minSlots + loopGranule() ||
            std::all_of(tables_.begin(), tables_.end(), [](const TableSource& t) { return t.queue.empty(); });
        // Tested before the slot is filled, so `slot` counts the slots already used.
        if (streamsDone && slot >= minSlots && (!o_.loopable || (tablesIdle && slot % loopGranule() == 0))) break;
        uint64_t now = slotTime27MHz(slot);
        refill(now);
        uint64_t since = now - o_.pcrStart27MHz;
        if (o_.pcrPid != kNullPid && since >= nextPcr) {
            // Counted from the slot actually used, so gaps round up to whole slots: 40 ms at
            // 4,000,000 bit/s is 106.4 slots, hence 107.
            nextPcr = since + static_cast<uint64_t>(o_.pcrIntervalMs) * (k27MHz / 1000);
            Pcr pcr = Pcr::fromTicks27MHz(now);
            StreamSource* s = streamFor(o_.pcrPid);
            if (!s || !writeStreamPacket(*s, pcr)) {
                AdaptationField af;
                af.pcr = pcr;
                out_.writeAdaptationOnly(o_.pcrPid, af);
            }
            // The PCR packet has used up this slot.
            continue;
        }
        bool written = false;
        // Tables are served in order of addition, ahead of streams.
        for (auto& t : tables_) {
            if (t.queue.empty()) continue;
            out_.write(t.pid, t.queue.front());
            t.queue.pop_front();
            written = true;
            break;
        }
        if (!written) {
            // The stream whose pending unit is due earliest goes first; ties by order of addition.
            StreamSource* best = nullptr;
            for (auto& s : streams_)
                if (!s.queue.empty() && (!best || s.queue.front().sendAt90kHz < best->queue.front().sendAt90kHz)) best = &s;
            if (best) written = writeStreamPacket(*best, std::nullopt);
        }
        // Without null packets an idle slot writes nothing, but its time still passes.
        if (!written && o_.nullPackets) out_.writeNull();
    }
    return out_.take();
}

}  // namespace sim::ts
