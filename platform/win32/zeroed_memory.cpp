#include "platform/win32/zeroed_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace win32 {
namespace {

// From this size on ThreadSanitizer's allocator maps a block of its own anyway.
[[maybe_unused]] constexpr std::size_t kMapFrom = 128 * 1024;
// A large page of the processor: a block of at least this size is mapped on its boundary and in
// large pages where the system gives them.
constexpr std::size_t kLargePage = 2 * 1024 * 1024;

bool mapped(std::size_t bytes) {
#if defined(DTV_THREAD_SANITIZER)
  return bytes >= kMapFrom;
#elif defined(DTV_ADDRESS_SANITIZER)
  // AddressSanitizer's own blocks keep their guards: a bitmap written past its end is reported.
  static_cast<void>(bytes);
  return false;
#else
  return bytes >= kLargePage;
#endif
}

std::size_t pageRounded(std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// `bytes` of fresh pages starting on a large-page boundary, advised into large pages; null when
// there is no memory. The slack mapped to find the boundary is given back at once, so the block
// is exactly its pages and freeZeroed unmaps it as any other.
void* mapLargePages(std::size_t bytes) {
  const std::size_t length = pageRounded(bytes);
  void* raw = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::uint8_t*>(raw);
  auto* block = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(start) + kLargePage - 1) &
                                                ~static_cast<std::uintptr_t>(kLargePage - 1));
  std::uint8_t* end = start + length + kLargePage;
  if (block > start) munmap(start, static_cast<std::size_t>(block - start));
  if (end > block + length) munmap(block + length, static_cast<std::size_t>(end - (block + length)));
  madvise(block, length, MADV_HUGEPAGE);
  return block;
}

}  // namespace

void* allocateZeroed(std::size_t bytes) {
  if (!mapped(bytes)) return std::calloc(bytes, 1);
  if (bytes >= kLargePage) return mapLargePages(bytes);
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void freeZeroed(void* block, std::size_t bytes) {
  if (!block) return;
  if (mapped(bytes)) munmap(block, bytes);
  else std::free(block);
}

}  // namespace win32
