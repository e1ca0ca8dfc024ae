/*
 * Builds both 256-entry tables at compile time, an entry being the remainder of one byte after
 * eight polynomial steps, then runs the checksums a byte at a time by indexing a table with the
 * register's top byte xored with the input.
 */
#include "sim/ts/crc.h"

#include <array>

namespace sim::ts {
namespace {

constexpr std::array<uint32_t, 256> makeCrc32Table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint16_t, 256> makeCrc16Table() {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 0x8000u) ? (c << 1) ^ 0x1021u : c << 1);
        t[i] = c;
    }
    return t;
}
constexpr auto kCrc32Table = makeCrc32Table();
constexpr auto kCrc16Table = makeCrc16Table();

}  // namespace

uint32_t crc32Mpeg2(std::span<const uint8_t> data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) crc = (crc << 8) ^ kCrc32Table[((crc >> 24) ^ b) & 0xFF];
    return crc;
}

uint16_t crc16Ccitt(std::span<const uint8_t> data) {
    uint16_t crc = 0;
    // The shift is done in int, so the cast has to drop the bits above 16 before the next byte.
    for (uint8_t b : data) crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

}  // namespace sim::ts
