// Cuts a byte stream into samples of chosen sizes, as a source filter or a USB transfer would hand
// a receiver its data: fixed sizes, a list of sizes used in turn, or seeded random sizes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/ts/bytes.h"

namespace sim::ts {

struct ChunkPlan {
    enum class Kind { Fixed, List, Random } kind = Kind::Fixed;
    size_t fixed = 188;
    std::vector<size_t> sizes;  // Kind::List: used in turn, repeating
    uint32_t seed = 1;          // Kind::Random: sizes in [minSize, maxSize]
    size_t minSize = 1;
    size_t maxSize = 4096;

    static ChunkPlan fixedSize(size_t n) { ChunkPlan p; p.fixed = n; return p; }
    static ChunkPlan list(std::vector<size_t> s) { ChunkPlan p; p.kind = Kind::List; p.sizes = std::move(s); return p; }
    static ChunkPlan random(uint32_t seed, size_t lo, size_t hi) {
        ChunkPlan p; p.kind = Kind::Random; p.seed = seed; p.minSize = lo; p.maxSize = hi; return p;
    }
};

// Sample sizes the receivers meet: the bridge's USB transfer units.
constexpr size_t kUnit816Packets = 816 * 188;
constexpr size_t kUnit272Packets = 272 * 188;

// The samples, in order; together they are exactly `stream`. A size of 0 in a list gives an empty
// sample (receivers must accept those too); the last sample is whatever is left.
std::vector<Bytes> chunk(std::span<const uint8_t> stream, const ChunkPlan& plan);

// Stream damage for receivers' resynchronisation paths: `count` seeded bytes in front of the stream
// (never a run that looks like packets), and a packet whose sync byte is overwritten.
Bytes withGarbagePrefix(std::span<const uint8_t> stream, size_t count, uint32_t seed = 1);
void breakSyncByte(Bytes& stream, size_t packetIndex, uint8_t value = 0x00);

}  // namespace sim::ts
