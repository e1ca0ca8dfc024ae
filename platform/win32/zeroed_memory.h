// Blocks that must start out zeroed, as memory the system commits does: a media sample allocator's
// buffers, a bitmap's pixels, a driver's zeroed pool. ThreadSanitizer's calloc writes every byte of
// a large block itself, and its free walks the whole block again: under it a large block is mapped
// from the system here, whose fresh pages come zeroed and cost only where they are touched.
// Elsewhere calloc serves the smaller ones: the C library's and AddressSanitizer's write no zeros
// into pages just mapped, and the C library reuses a freed block for less than a fresh mapping
// costs. A block of 2 MB or more (a picture of a screen, an on-screen-display surface) is mapped
// on a 2-MB boundary in large pages, except under AddressSanitizer: where every fresh page costs
// a fault of tens of microseconds (a virtual machine's), a whole-screen picture's first fill took
// 200 ms in 4-KB pages and takes 10 to 20 ms in large ones.
#pragma once

#include <cstddef>

namespace win32 {

// `bytes` zeroed bytes, or null when there is no memory for them.
void* allocateZeroed(std::size_t bytes);
// Frees a block of allocateZeroed, given the size it was asked for; null does nothing.
void freeZeroed(void* block, std::size_t bytes);

}  // namespace win32
