#include "sim/ts/chunker.h"

#include <algorithm>
#include <random>

namespace sim::ts {

std::vector<Bytes> chunk(std::span<const uint8_t> stream, const ChunkPlan& plan) {
    std::vector<Bytes> out;
    // std::mt19937's sequence is fixed by the standard (distributions are not), so sizes are drawn
    // from its raw output to be the same on every library.
    std::mt19937 rng(plan.seed);
    size_t listIndex = 0;
    size_t pos = 0;
    size_t zeroRun = 0;
    while (pos < stream.size()) {
        size_t n = plan.fixed;
        if (plan.kind == ChunkPlan::Kind::List) n = plan.sizes.empty() ? stream.size() : plan.sizes[listIndex++ % plan.sizes.size()];
        if (plan.kind == ChunkPlan::Kind::Random) {
            size_t lo = std::max<size_t>(plan.minSize, 1), hi = std::max(plan.maxSize, lo);
            n = lo + rng() % (hi - lo + 1);
        }
        // A plan of nothing but zeros would never end: after a full round of empty samples, take the rest.
        if (n == 0 && ++zeroRun > std::max<size_t>(plan.sizes.size(), 1)) n = stream.size() - pos;
        if (n != 0) zeroRun = 0;
        n = std::min(n, stream.size() - pos);
        out.emplace_back(stream.begin() + static_cast<ptrdiff_t>(pos), stream.begin() + static_cast<ptrdiff_t>(pos + n));
        pos += n;
    }
    return out;
}

Bytes withGarbagePrefix(std::span<const uint8_t> stream, size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(count + stream.size());
    for (size_t i = 0; i < count; ++i) {
        auto b = static_cast<uint8_t>(rng());
        out.push_back(b == 0x47 ? 0x46 : b);  // no stray sync bytes: the prefix must not pass as packets
    }
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

void breakSyncByte(Bytes& stream, size_t packetIndex, uint8_t value) {
    size_t at = packetIndex * 188;
    if (at < stream.size()) stream[at] = value;
}

}  // namespace sim::ts
