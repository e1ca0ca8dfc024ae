#include "platform/win32/zeroed_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace win32 {
namespace {

// From this size on ThreadSanitizer's allocator maps a block of its own anyway.
[[maybe_unused]] constexpr std::size_t kMapFrom = 128 * 1024;

bool mapped([[maybe_unused]] std::size_t bytes) {
#ifdef DTV_THREAD_SANITIZER
  return bytes >= kMapFrom;
#else
  return false;
#endif
}

}  // namespace

void* allocateZeroed(std::size_t bytes) {
  if (!mapped(bytes)) return std::calloc(bytes, 1);
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void freeZeroed(void* block, std::size_t bytes) {
  if (!block) return;
  if (mapped(bytes)) munmap(block, bytes);
  else std::free(block);
}

}  // namespace win32
