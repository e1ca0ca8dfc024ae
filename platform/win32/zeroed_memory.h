// Blocks that must start out zeroed, as memory the system commits does: a media sample allocator's
// buffers, a bitmap's pixels, a driver's zeroed pool. The C library's calloc, and AddressSanitizer's,
// leave a large block's zeros to the system, which maps fresh pages in zeroed as they are touched.
// ThreadSanitizer's calloc writes every byte itself, and its free walks the whole block again: there
// a large block is mapped from the system here, and only the pages its user touches ever cost
// anything.
#pragma once

#include <cstddef>

namespace win32 {

// `bytes` zeroed bytes, or null when there is no memory for them.
void* allocateZeroed(std::size_t bytes);
// Frees a block of allocateZeroed, given the size it was asked for; null does nothing.
void freeZeroed(void* block, std::size_t bytes);

}  // namespace win32
