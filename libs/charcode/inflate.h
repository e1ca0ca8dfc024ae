// The library's own zlib-stream inflater (zlib format around deflate blocks), used for the image
// data of caption bitmaps. It takes its input as a chain of buffers so that the data of several
// image chunks can be read as one stream without copying.
#pragma once

#include "platform/win32/types.h"

namespace charcode {

// Results of InflateZlibStream.
enum InflateResult : LONG {
  kInflateOk = 0,
  kInflateInputExhausted = -1,  // the stream ends before its final block does
  kInflateOutOfMemory = -2,     // no memory, or the output would pass the size limit
  kInflateInvalidData = -3,
  kInflateBadBitCount = -5,     // a bit-field read of more bits than the reader holds
};

// The largest output the inflater produces. A few kilobytes of deflate data can expand a thousand
// times; a caption bitmap is far smaller than this.
inline constexpr DWORD kInflateOutputLimit = 16u * 1024u * 1024u;

struct InflateInputBuffer {
  const BYTE* Data;
  DWORD Length;
  const InflateInputBuffer* Next;
};

// The output buffer: allocated with AllocateMemory, to be freed with FreeMemory by the caller
// whatever the result.
struct InflateOutput {
  BYTE* Data;
  DWORD Used;
  DWORD Capacity;
};

// Inflates one zlib stream (2-byte header, deflate blocks up to the final one; the Adler-32
// trailer is not checked). The output starts with a capacity of the input's length and grows by
// 7/5 (at least to what a write needs) up to `outputLimit`. The data produced so far stays in
// `output` whatever the result.
LONG InflateZlibStream(const InflateInputBuffer* input, InflateOutput* output,
                       DWORD outputLimit = kInflateOutputLimit);

}  // namespace charcode
