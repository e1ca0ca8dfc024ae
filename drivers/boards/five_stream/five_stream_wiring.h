// Where each slot's demodulator sits on the three wirings of the board: demodulator address
// (8-bit form), I2C bus and bridge TS port, slot 0 to 4. The deliverable's DTV_VARIANT_<NAME>
// picks one; a build without a variant (the board's own tests) takes the first.
#pragma once

#include <array>

#include "drivers/boards/common/multituner_tables.h"

namespace five_stream {

struct SlotWiring {
  BYTE demodAddress;
  BYTE bus;
  ULONG tsPort;
};
using Wiring = std::array<SlotWiring, 5>;

inline constexpr Wiring kVolqk2nb9 = {{{0xCA, 1, 0}, {0xC8, 1, 1}, {0xD8, 1, 2}, {0xD8, 3, 3}, {0xC8, 3, 4}}};
inline constexpr Wiring kVolqk7nb = {{{0xCA, 3, 0}, {0xD8, 1, 1}, {0xC8, 1, 2}, {0xD8, 3, 3}, {0xC8, 3, 4}}};
inline constexpr Wiring kVolqk7r = {{{0xCA, 3, 4}, {0xD8, 1, 3}, {0xC8, 1, 1}, {0xD8, 3, 2}, {0xC8, 3, 0}}};

#if defined(DTV_VARIANT_VOLQK7NB)
inline constexpr const Wiring& kWiring = kVolqk7nb;
#elif defined(DTV_VARIANT_VOLQK7R)
inline constexpr const Wiring& kWiring = kVolqk7r;
#else
inline constexpr const Wiring& kWiring = kVolqk2nb9;
#endif

// The wiring as the shared registration reads it: TS source = slot, every source ISDB-T (4).
constexpr std::array<BoardWiringRow, 5> boardRows(const Wiring& w) {
  std::array<BoardWiringRow, 5> rows{};
  for (BYTE slot = 0; slot < 5; ++slot)
    rows[slot] = {slot, slot, CHIP_FOR_ISDBT, w[slot].demodAddress, w[slot].bus, w[slot].tsPort};
  return rows;
}

}  // namespace five_stream
