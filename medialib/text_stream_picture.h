// The text-stream renderer's pictures (captions, teletext) as they reach the library: the
// renderer calls ReceiveTextStreamPicture on a thread of its own with each rendered picture, whose
// device context belongs to the library from then on. The latest picture waits here, under
// OsdLock, where the on-screen display composes it.
#pragma once

#include "platform/win32/types.h"

namespace medialib {

struct TextStreamPicture {
  HDC picture = nullptr;
  DWORD width = 0;
  DWORD height = 0;
};

// The bitmap callback registered with the text-stream renderer.
void ReceiveTextStreamPicture(HDC picture, DWORD width, DWORD height);

// Hands the waiting picture over (and forgets it), under OsdLock; the caller owns the DC.
TextStreamPicture takeTextStreamPicture();

}  // namespace medialib
