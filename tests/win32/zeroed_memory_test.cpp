#include "platform/win32/zeroed_memory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Small blocks come from the heap; large ones may be mapped from the system (from 2 MB on, and
// from 128 KB under ThreadSanitizer): either way every byte starts zero, also where a block freed
// after use stood.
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

// Test code is built without the sanitizer's instrumentation: its runtime tells.
bool underAddressSanitizer() { return dlsym(RTLD_DEFAULT, "__asan_init") != nullptr; }

// A block of a screen's picture or more starts on a 2-MB boundary (large pages where the system
// gives them), except under AddressSanitizer, whose own blocks keep their guards.
TEST(ZeroedMemory, ABlockOfTwoMegabytesOrMoreStartsOnATwoMegabyteBoundary) {
  for (std::size_t bytes : {std::size_t{2} << 20, std::size_t{1920 * 1080 * 4 + 12}}) {
    auto* block = static_cast<std::uint8_t*>(win32::allocateZeroed(bytes));
    ASSERT_NE(block, nullptr);
    if (!underAddressSanitizer())
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (std::size_t{2} << 20), 0u) << bytes;
    block[0] = block[bytes - 1] = 1;
    win32::freeZeroed(block, bytes);
  }
}

}  // namespace
