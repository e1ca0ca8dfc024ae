// Blocks that must start out zeroed, as memory the system commits does: a media sample allocator's
// buffers, a bitmap's pixels, a driver's zeroed pool. ThreadSanitizer's calloc writes every byte of
// a large block itself, and its free walks the whole block again: under it a large block is mapped
// from the system here, whose fresh pages come zeroed and cost only where they are touched.
// Elsewhere calloc serves them: the C library's and AddressSanitizer's write no zeros into pages
// just mapped, and the C library reuses a freed block for less than a fresh mapping costs.
#pragma once

#include <cstddef>

namespace win32 {

// `bytes` zeroed bytes, or null when there is no memory for them.
void* allocateZeroed(std::size_t bytes);
// Frees a block of allocateZeroed, given the size it was asked for; null does nothing.
void freeZeroed(void* block, std::size_t bytes);

}  // namespace win32
