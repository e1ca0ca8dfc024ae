// A small, independent reader of transport streams, used as the tests' oracle: bitwise CRCs, a bit
// reader, packet header and adaptation field decoding, section reassembly from packets and PES
// reassembly. Written straight from the field layouts, sharing no code with sim/ts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tsread {

using Bytes = std::vector<uint8_t>;

// The register starts at all ones, takes each byte from its top bit down, and is returned without
// a final inversion. Running it over data followed by its own CRC, high byte first, therefore
// gives 0, and empty input gives 0xFFFFFFFF.
inline uint32_t crc32Bitwise(std::span<const uint8_t> data) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : data)
        for (int i = 7; i >= 0; --i) {
            // The register's top bit must be read before the shift discards it.
            bool bit = ((crc >> 31) & 1) ^ ((b >> i) & 1);
            crc <<= 1;
            if (bit) crc ^= 0x04C11DB7;
        }
    return crc;
}

// Starts at zero, so leading zero bytes leave the result unchanged and empty input gives 0.
inline uint16_t crc16Bitwise(std::span<const uint8_t> data) {
    uint16_t crc = 0;
    for (uint8_t b : data)
        for (int i = 7; i >= 0; --i) {
            bool bit = ((crc >> 15) & 1) ^ ((b >> i) & 1);
            // The shift is done in int, so the cast is what drops bit 16.
            crc = static_cast<uint16_t>(crc << 1);
            if (bit) crc ^= 0x1021;
        }
    return crc;
}

// Reads from the most significant bit down. It borrows the bytes, which must outlive the reader.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> d) : d_(d) {}
    // `n` may be at most 64, as more would push the first bits out of the result. Running out of
    // data throws with the position already at the end.
    uint64_t bits(unsigned n) {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (pos_ / 8 >= d_.size()) throw std::out_of_range("read past end");
            // At bit position 10 this picks byte 1 and shifts it right by 5, which leaves the
            // third bit from the top.
            v = (v << 1) | ((d_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
            ++pos_;
        }
        return v;
    }
    unsigned u8() { return static_cast<unsigned>(bits(8)); }
    unsigned u16() { return static_cast<unsigned>(bits(16)); }
    uint32_t u32() { return static_cast<uint32_t>(bits(32)); }
    // Needs a byte-aligned position. Both checks come before the move, so a failed call leaves the
    // position where it was.
    Bytes take(size_t n) {
        if (pos_ % 8 || pos_ / 8 + n > d_.size()) throw std::out_of_range("take past end");
        Bytes b(d_.begin() + static_cast<ptrdiff_t>(pos_ / 8), d_.begin() + static_cast<ptrdiff_t>(pos_ / 8 + n));
        pos_ += n * 8;
        return b;
    }
    std::string lang() { Bytes b = take(3); return std::string(b.begin(), b.end()); }
    // Rounds down: a partly read byte is still counted by left().
    size_t bytePos() const { return pos_ / 8; }
    size_t left() const { return d_.size() - pos_ / 8; }

private:
    std::span<const uint8_t> d_;
    size_t pos_ = 0;
};

struct Descriptor {
    unsigned tag;
    Bytes body;
};
// `length` is the size of the whole loop in bytes, counted from a byte-aligned position; zero
// gives an empty list.
inline std::vector<Descriptor> readDescriptors(BitReader& r, size_t length) {
    std::vector<Descriptor> out;
    size_t end = r.bytePos() + length;
    while (r.bytePos() < end) {
        unsigned tag = r.u8(), len = r.u8();
        out.push_back({tag, r.take(len)});
    }
    // A descriptor may run past the loop's end while data remains. With length 4 and a first
    // descriptor of 3 body bytes, the reader stops at 5 and this throws.
    if (r.bytePos() != end) throw std::runtime_error("descriptor loop overrun");
    return out;
}

struct PacketInfo {
    bool tei, pusi, priority;
    unsigned pid, scrambling, afc, cc;
    // Empty when the packet has no adaptation field, which differs from a field of length 0.
    std::optional<unsigned> afLength;
    bool discontinuity = false, randomAccess = false;
    std::optional<uint64_t> pcrBase;
    unsigned pcrExt = 0;
    Bytes payload;
};

inline PacketInfo readPacket(std::span<const uint8_t> p) {
    if (p.size() != 188 || p[0] != 0x47) throw std::runtime_error("not a packet");
    PacketInfo i{};
    i.tei = p[1] & 0x80;
    i.pusi = p[1] & 0x40;
    i.priority = p[1] & 0x20;
    // Bytes 0x41 0x00 give PID 0x100: the mask removes the three flags, of which the unit start is
    // set here.
    i.pid = ((p[1] & 0x1F) << 8) | p[2];
    i.scrambling = p[3] >> 6;
    i.afc = (p[3] >> 4) & 3;
    i.cc = p[3] & 0x0F;
    size_t at = 4;
    // Bit 1 of the control value announces an adaptation field and bit 0 a payload, so 3 means
    // both.
    if (i.afc & 2) {
        unsigned len = p[4];
        i.afLength = len;
        // 188 bytes less the 4-byte header and the length byte leave 183. A field of exactly 183
        // puts `at` at 188 and the payload is empty.
        if (len > 183) throw std::runtime_error("adaptation field too long");
        // A zero-length field is a single stuffing byte and has no flags to read.
        if (len > 0) {
            // The reader sees the field alone, so a PCR flag in a field too short for a PCR throws
            // instead of reading payload bytes.
            BitReader r(p.subspan(5, len));
            i.discontinuity = r.bits(1);
            i.randomAccess = r.bits(1);
            r.bits(1);
            bool pcr = r.bits(1);
            r.bits(4);
            if (pcr) {
                i.pcrBase = r.bits(33);
                r.bits(6);
                i.pcrExt = static_cast<unsigned>(r.bits(9));
            }
        }
        at = 5 + len;
    }
    if (i.afc & 1) i.payload.assign(p.begin() + static_cast<ptrdiff_t>(at), p.end());
    return i;
}

inline std::vector<PacketInfo> readPackets(std::span<const uint8_t> ts) {
    if (ts.size() % 188) throw std::runtime_error("stream not a whole number of packets");
    std::vector<PacketInfo> out;
    for (size_t i = 0; i < ts.size(); i += 188) out.push_back(readPacket(ts.subspan(i, 188)));
    return out;
}

// Section reassembly of one PID, as a receiver does it: pointer field, several sections per packet,
// 0xFF stuffing ends the packet's sections, a continuity gap drops the section in progress.
struct SectionCollector {
    unsigned pid;
    std::vector<Bytes> sections;
    // Between calls to push this is non-empty exactly when `inSection` is true.
    Bytes partial;
    bool inSection = false;
    std::optional<unsigned> lastCc;
    unsigned ccErrors = 0;

    void push(const PacketInfo& p) {
        // Packets without payload are passed over before the counter check, because the continuity
        // counter does not advance on them.
        if (p.pid != pid || p.payload.empty()) return;
        // The counter has four bits, so 0 follows 15. Any value but the successor counts as an
        // error, a repeated one included.
        if (lastCc && ((*lastCc + 1) & 0xF) != p.cc) {
            ++ccErrors;
            partial.clear();
            inSection = false;
        }
        lastCc = p.cc;
        std::span<const uint8_t> d = p.payload;
        if (p.pusi) {
            size_t pointer = d[0];
            // A pointer that ends exactly at the packet's end passes: the second walk then gets no
            // bytes and does nothing.
            if (1 + pointer > d.size()) throw std::runtime_error("pointer_field past the packet");
            if (inSection) walk(d.subspan(1, pointer));  // the tail of the section in progress
            // A section that the bytes before the pointer did not complete is dropped here, so
            // that it cannot run into the new one.
            partial.clear();
            inSection = false;
            walk(d.subspan(1 + pointer));
        } else if (inSection) {
            walk(d);
        }
    }

private:
    void walk(std::span<const uint8_t> d) {
        size_t i = 0;
        while (i < d.size()) {
            if (!inSection) {
                // Tested at the start of a section alone; inside a section 0xFF is ordinary data.
                if (d[i] == 0xFF) return;  // stuffing: no more sections in this packet
                inSection = true;
                partial.clear();
            }
            // The target is 3 bytes until the length field is in, then the full size: a header of
            // 02 B0 0D gives 3 + 13 = 16. A header split across packets works the same way.
            size_t total = partial.size() >= 3 ? size_t{3} + (((partial[1] & 0x0F) << 8) | partial[2]) : 3;
            size_t n = std::min(total - partial.size(), d.size() - i);
            partial.insert(partial.end(), d.begin() + static_cast<ptrdiff_t>(i), d.begin() + static_cast<ptrdiff_t>(i + n));
            i += n;
            // Checked again after the copy because the length may have just become known. A length
            // of 0 completes the section at three bytes, so the next pass has at least one byte to
            // copy.
            if (partial.size() >= 3 && partial.size() == size_t{3} + (((partial[1] & 0x0F) << 8) | partial[2])) {
                sections.push_back(partial);
                partial.clear();
                inSection = false;
            }
        }
    }
};

// A section still unfinished when the stream ends is not returned.
inline std::vector<Bytes> sectionsOf(std::span<const uint8_t> ts, unsigned pid, unsigned* ccErrors = nullptr) {
    SectionCollector c{pid, {}, {}, false, {}, 0};
    for (const auto& p : readPackets(ts)) c.push(p);
    if (ccErrors) *ccErrors = c.ccErrors;
    return c.sections;
}

// Long-form section header.
struct SectionHeader {
    unsigned tableId, syntax, privateBit, length, extension, version, currentNext, number, last;
};
inline SectionHeader readSectionHeader(BitReader& r) {
    SectionHeader h{};
    h.tableId = r.u8();
    h.syntax = static_cast<unsigned>(r.bits(1));
    h.privateBit = static_cast<unsigned>(r.bits(1));
    r.bits(2);
    h.length = static_cast<unsigned>(r.bits(12));
    // A short-form section ends its header after three bytes; the fields below then stay 0.
    if (h.syntax) {
        h.extension = r.u16();
        r.bits(2);
        h.version = static_cast<unsigned>(r.bits(5));
        h.currentNext = static_cast<unsigned>(r.bits(1));
        h.number = r.u8();
        h.last = r.u8();
    }
    return h;
}

// PES packets of one PID, reassembled from unit_start to unit_start.
inline std::vector<Bytes> pesOf(std::span<const uint8_t> ts, unsigned pid) {
    std::vector<Bytes> out;
    Bytes cur;
    bool open = false;
    for (const auto& p : readPackets(ts)) {
        if (p.pid != pid || p.payload.empty()) continue;
        if (p.pusi) {
            if (open) out.push_back(cur);
            cur.clear();
            open = true;
        }
        // Payload before the first unit start is skipped, since its beginning is unknown.
        if (open) cur.insert(cur.end(), p.payload.begin(), p.payload.end());
    }
    // The last packet has no following start to close it, so it is returned as far as it got.
    if (open) out.push_back(cur);
    return out;
}

// Joins 3 + 8 + 7 + 8 + 7 bits into 33 and skips the marker bits unchecked. Needs at least five
// bytes. 21 00 05 BF 21 gives 65536 + 24448 + 16 = 90000.
inline uint64_t readTimestamp(std::span<const uint8_t> b) {
    return (static_cast<uint64_t>((b[0] >> 1) & 7) << 30) | (static_cast<uint64_t>(b[1]) << 22) | (static_cast<uint64_t>(b[2] >> 1) << 15) |
           (static_cast<uint64_t>(b[3]) << 7) | (b[4] >> 1);
}

}  // namespace tsread
