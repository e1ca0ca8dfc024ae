// Stream assembly: several table and elementary-stream generators multiplexed into one transport
// stream at a constant packet rate, with a PCR, in a deterministic order. The broadcast generator
// builds its channel files on this.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/ts/packet.h"
#include "sim/ts/section.h"

namespace sim::ts {

struct MuxOptions {
    uint32_t bitrate = 4'000'000;     // bits per second of the output
    uint16_t pcrPid = kNullPid;       // no PCR when left at 0x1FFF
    uint32_t pcrIntervalMs = 40;
    uint64_t pcrStart27MHz = 0;       // PCR of the first packet
    bool nullPackets = true;          // fill idle slots with null packets (constant rate)
    // Ends the stream where its length is a whole number of 90 kHz ticks (and so of 27 MHz
    // ticks), so a player can loop it with the PCR and the PES time stamps moved on by the same
    // length and every packet's time still exact.
    bool loopable = false;
};

struct MuxEsUnit {
    Bytes pes;
    uint64_t sendAt90kHz = 0;         // time since the start at which the unit may go out
    bool randomAccess = false;        // random_access_indicator on its first packet
};

class Mux {
public:
    explicit Mux(const MuxOptions& options) : o_(options) {}

    // A table repeated every `intervalMs` from the start (its sections packed one after another).
    void addTable(uint16_t pid, std::vector<Bytes> sections, uint32_t intervalMs);
    // An elementary stream: PES units sent in order, none before its time.
    void addStream(uint16_t pid, std::vector<MuxEsUnit> units);

    // Runs until every stream unit is out and at least `minDurationMs` of stream is written.
    Bytes run(uint32_t minDurationMs = 0);

    // The 27 MHz time of packet slot `index`.
    uint64_t slotTime27MHz(uint64_t index) const;
    // The smallest number of packets whose duration is a whole number of 90 kHz ticks.
    uint64_t loopGranule() const;

private:
    struct TableSource {
        uint16_t pid;
        std::vector<Bytes> sections;
        uint64_t interval27;
        uint64_t nextDue27 = 0;
        std::deque<PayloadUnit> queue;
    };
    struct StreamSource {
        uint16_t pid;
        std::vector<MuxEsUnit> units;
        size_t nextUnit = 0;
        std::deque<MuxEsUnit> queue;
        size_t pos = 0;               // bytes of queue.front() already sent
    };
    void refill(uint64_t now27);
    bool writeStreamPacket(StreamSource& s, std::optional<Pcr> pcr);
    StreamSource* streamFor(uint16_t pid);

    MuxOptions o_;
    std::vector<TableSource> tables_;
    std::vector<StreamSource> streams_;
    TsWriter out_;
};

}  // namespace sim::ts
