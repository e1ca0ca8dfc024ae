#include "medialib/text_stream_picture.h"

#include <utility>

#include "medialib/graph_manager.h"

namespace medialib {

void ReceiveTextStreamPicture(HDC picture, DWORD width, DWORD height) {
  // The library's teardown tells the renderer to stop calling back before the graph manager
  // goes; a renderer that calls anyway finds no graph manager and keeps its picture.
  MyFilterGraph* gm = graphManager();
  if (gm == nullptr) return;
  // The display keeps 16 bits of each dimension.
  gm->SwapTextRendererDC(picture, static_cast<WORD>(width), static_cast<WORD>(height));
}

TextStreamPicture takeTextStreamPicture() {
  MyFilterGraph* gm = graphManager();
  if (gm == nullptr) return {};
  // The renderer's thread swaps the picture in under the same lock.
  OsdLockHold hold;
  OsdState& osd = gm->Osd;
  TextStreamPicture held{std::exchange(osd.RendererPicture, nullptr), osd.RendererPictureWidth,
                         osd.RendererPictureHeight};
  osd.RendererPictureWidth = 0;
  osd.RendererPictureHeight = 0;
  return held;
}

}  // namespace medialib
