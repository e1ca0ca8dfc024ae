// The USB face every board model gives its bridge: the product's ids, the feed in bulk reads of
// 816 packets (unless the board reads other units), each streaming port at the rate of what it
// receives: a broadcast at its multiplex's own rate as its PCR paces it, a synthetic stream (no PCR)
// at 2 MB/s. A read whose chunk takes longer than 80 ms to fill completes short with what came.
#pragma once

#include <cstddef>

#include "sim/bridge/bridge_usb_device.h"

namespace sim {

inline constexpr std::size_t kBoardPacketsPerRead = 816;
inline constexpr std::uint64_t kBoardSyntheticBytesPerSecond = 2'000'000;
inline constexpr std::int64_t kBoardStreamFlushTicks = 80 * win32::kTicksPerMs;

inline BridgeUsbDevice::Config boardUsbConfig(USHORT vendorId, USHORT productId,
                                              std::size_t packetsPerRead = kBoardPacketsPerRead) {
  BridgeUsbDevice::Config c;
  c.vendorId = vendorId;
  c.productId = productId;
  c.streamChunkBytes = packetsPerRead * 188;
  c.streamBytesPerSecond = kBoardSyntheticBytesPerSecond;
  c.broadcastAtOwnRate = true;
  c.streamFlushTicks = kBoardStreamFlushTicks;
  return c;
}

}  // namespace sim
