// The two checksums of the broadcast: CRC-32/MPEG-2 over PSI/SI sections and CRC-16/CCITT over
// caption data groups.
#pragma once

#include <cstdint>
#include <span>

namespace sim::ts {

// Polynomial 0x04C11DB7, initial value all ones, MSB first, no final inversion. Run over a whole
// section including its CRC field it gives 0.
uint32_t crc32Mpeg2(std::span<const uint8_t> data);

// Polynomial 0x1021, initial value 0, MSB first, no final inversion ("123456789" gives 0x31C3).
uint16_t crc16Ccitt(std::span<const uint8_t> data);

}  // namespace sim::ts
