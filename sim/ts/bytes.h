// Byte and bit writers shared by every builder of the simulated broadcast. Everything a broadcast
// carries is big-endian and packed MSB first, so the writers only ever append in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

// The builders are test peers: a caller's misuse (a field run left unaligned, a descriptor or section
// too long for its length field) stops the program at once rather than writing a stream that lies.
#define SIM_TS_CHECK(cond)                                                                   \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "sim_ts: %s failed at %s:%d\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace sim::ts {

using Bytes = std::vector<uint8_t>;

class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(Bytes& target) : out_(&target) {}

    // Whole bytes may only follow a completed run of bit fields.
    ByteWriter& u8(unsigned v) {
        SIM_TS_CHECK(accBits_ == 0);
        buf().push_back(static_cast<uint8_t>(v));
        return *this;
    }
    ByteWriter& u16(unsigned v) { return u8(v >> 8).u8(v); }
    ByteWriter& u24(uint32_t v) { return u8(v >> 16).u8(v >> 8).u8(v); }
    ByteWriter& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    ByteWriter& bytes(std::span<const uint8_t> b) { SIM_TS_CHECK(accBits_ == 0); buf().insert(buf().end(), b.begin(), b.end()); return *this; }
    ByteWriter& text(std::string_view s) { for (char c : s) u8(static_cast<uint8_t>(c)); return *this; }
    ByteWriter& fill(size_t n, uint8_t v) { SIM_TS_CHECK(accBits_ == 0); buf().insert(buf().end(), n, v); return *this; }
    // A three-letter language or country code, written as its ISO 8859-1 characters.
    ByteWriter& lang(std::string_view code) { for (size_t i = 0; i < 3; ++i) u8(i < code.size() ? code[i] : ' '); return *this; }

    // Field of `width` bits, MSB first; a run of bit fields must end on a byte boundary.
    ByteWriter& bits(unsigned width, uint64_t v) {
        for (unsigned i = width; i-- > 0;) {
            acc_ = static_cast<uint8_t>((acc_ << 1) | ((v >> i) & 1));
            if (++accBits_ == 8) { buf().push_back(acc_); acc_ = 0; accBits_ = 0; }
        }
        return *this;
    }
    bool aligned() const { return accBits_ == 0; }

    size_t size() const { return buf().size(); }
    // Patches the low `lengthBits` of a 16-bit field written earlier (a length known only later).
    void patchLength(size_t at, unsigned lengthBits, unsigned value) {
        unsigned mask = (1u << lengthBits) - 1;
        unsigned old = (buf()[at] << 8) | buf()[at + 1];
        unsigned v = (old & ~mask) | (value & mask);
        buf()[at] = static_cast<uint8_t>(v >> 8);
        buf()[at + 1] = static_cast<uint8_t>(v);
    }
    Bytes& data() { return buf(); }
    Bytes take() {
        SIM_TS_CHECK(accBits_ == 0);
        Bytes b = std::move(buf());
        buf().clear();
        return b;
    }

private:
    Bytes& buf() { return out_ ? *out_ : own_; }
    const Bytes& buf() const { return out_ ? *out_ : own_; }
    Bytes own_;
    Bytes* out_ = nullptr;
    uint8_t acc_ = 0;
    unsigned accBits_ = 0;
};

// A descriptor loop in the order the tables carry them: tag, length, body.
struct Descriptor {
    uint8_t tag = 0;
    Bytes body;
};
using DescriptorList = std::vector<Descriptor>;

inline void writeDescriptors(ByteWriter& w, const DescriptorList& list) {
    for (const auto& d : list) {
        SIM_TS_CHECK(d.body.size() <= 255);
        w.u8(d.tag).u8(static_cast<uint8_t>(d.body.size())).bytes(d.body);
    }
}
inline size_t descriptorsSize(const DescriptorList& list) {
    size_t n = 0;
    for (const auto& d : list) n += 2 + d.body.size();
    return n;
}
// Writes `prefixBits` reserved ones, a `lengthBits` loop length and then the loop.
inline void writeDescriptorLoop(ByteWriter& w, unsigned reservedBits, unsigned lengthBits, const DescriptorList& list) {
    w.bits(reservedBits, ~0ull).bits(lengthBits, descriptorsSize(list));
    writeDescriptors(w, list);
}

}  // namespace sim::ts
