// The elementary streams of one simulated service, as PES units ready for the multiplexer: the
// test picture, the tone and (ISDB) the captions.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/broadcast/lineup.h"
#include "sim/ts/mux.h"

namespace sim::broadcast {

// System time of the first packet of every transport (10 s on the 27 MHz clock, not 0, so a
// receiver's arithmetic around a zero PCR is not what the simulation tests).
constexpr uint64_t kPcrStart27MHz = 27'000'000ull * 10;
// Presentation time lies this far after the time a unit is sent, room for the multiplexer to
// deliver the largest picture before it is due.
constexpr int64_t kPresentationDelay90kHz = 63'000;  // 0.7 s

struct ElementaryStream {
    uint16_t pid = 0;
    std::vector<ts::MuxEsUnit> units;
};

// `seconds` of each stream. `localOffsetSeconds` turns UTC into the broadcast's local time for the
// clock in the picture and the caption texts. Every stream's units span at most `seconds`, so the
// file loops with the time stamps moved on by its length and no unit overlapping the next pass.
std::vector<ElementaryStream> serviceStreams(const ServicePlan& service, int64_t localOffsetSeconds, unsigned seconds);

}  // namespace sim::broadcast
