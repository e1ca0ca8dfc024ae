// The USB face every board model gives its bridge: the product's ids, the feed in bulk reads of
// 816 packets (unless the board reads other units) at 2 MB/s per streaming port.
#pragma once

#include <cstddef>

#include "sim/bridge/bridge_usb_device.h"

namespace sim {

inline constexpr std::size_t kBoardPacketsPerRead = 816;
inline constexpr std::uint64_t kBoardStreamBytesPerSecond = 2'000'000;

inline BridgeUsbDevice::Config boardUsbConfig(USHORT vendorId, USHORT productId,
                                              std::size_t packetsPerRead = kBoardPacketsPerRead) {
  BridgeUsbDevice::Config c;
  c.vendorId = vendorId;
  c.productId = productId;
  c.streamChunkBytes = packetsPerRead * 188;
  c.streamBytesPerSecond = kBoardStreamBytesPerSecond;
  return c;
}

}  // namespace sim
