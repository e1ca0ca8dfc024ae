// CRC-32 of MPEG-2 systems sections: polynomial 0x04C11DB7, initial value all ones, most
// significant bit first, no final inversion; table driven.
#pragma once

#include <cstddef>
#include <cstdint>

namespace demux {

std::uint32_t crc32Mpeg2(const std::uint8_t* data, std::size_t length);

}  // namespace demux
