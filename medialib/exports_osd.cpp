// Still capture. (The on-screen display's requests come through QLN_MiscellaneousSetting.)
#include "medialib/export_frame.h"

using medialib::gatedCall;
using medialib::MyFilterGraph;

BOOL QLN_CaptureImage(LPCWSTR bitmapFileName) {
  return gatedCall<43>([&](MyFilterGraph& gm) -> HRESULT {
    if (bitmapFileName == nullptr) return E_POINTER;
    return gm.CaptureImageFromVideoFrame(bitmapFileName);
  });
}
