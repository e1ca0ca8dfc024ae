#include "medialib/text_stream_picture.h"

#include <utility>

#include "medialib/graph_manager.h"

namespace medialib {
namespace {

// Guarded by OsdLock.
TextStreamPicture g_waiting;

}  // namespace

void ReceiveTextStreamPicture(HDC picture, DWORD width, DWORD height) {
  // Without a graph manager there is no display to show the picture on, nor OsdLock.
  if (graphManager() == nullptr) return;
  EnterCriticalSection(&osdLock());
  // A picture nobody composed yet is replaced; the display deletes the one it takes.
  g_waiting = {picture, width, height};
  LeaveCriticalSection(&osdLock());
}

TextStreamPicture takeTextStreamPicture() { return std::exchange(g_waiting, {}); }

}  // namespace medialib
