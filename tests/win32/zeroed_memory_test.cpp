#include "platform/win32/zeroed_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Small blocks come from the heap; large ones may be mapped from the system (under
// ThreadSanitizer): either way every byte starts zero, also where a block freed after use stood.
TEST(ZeroedMemory, EveryBlockStartsZeroedAgainAfterABlockOfItsSizeWasUsedAndFreed) {
  for (std::size_t bytes : {std::size_t{1}, std::size_t{4096}, std::size_t{128 * 1024}, std::size_t{3 << 20}}) {
    for (int round = 0; round < 2; ++round) {
      auto* block = static_cast<std::uint8_t*>(win32::allocateZeroed(bytes));
      ASSERT_NE(block, nullptr) << bytes;
      EXPECT_TRUE(std::all_of(block, block + bytes, [](std::uint8_t b) { return b == 0; })) << bytes;
      std::fill(block, block + bytes, std::uint8_t{0xA5});
      win32::freeZeroed(block, bytes);
    }
  }
  win32::freeZeroed(nullptr, 3 << 20);
}

}  // namespace
