// Packed DIBs written as Windows bitmap files (still capture).
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

namespace medialib {

// Writes a packed DIB (info header, colour table or bit-field masks, pixels) as a bitmap file at
// `path`. `available` is how many bytes the block holds. An image size of 0 (legal for
// uncompressed pictures) is taken as the rows' size, and bit-field masks after a 40-byte header
// are counted. E_INVALIDARG, without a file, when the header does not describe an uncompressed
// or bit-field picture lying within the block; the creation's failure when the file cannot be
// created (HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) when a file of that name is there: it is kept as
// it is); E_FAIL when it cannot be written whole (the partly written file is deleted).
HRESULT WritePackedDibToBitmapFile(LPCWSTR path, const BYTE* dib, std::size_t available);

}  // namespace medialib
