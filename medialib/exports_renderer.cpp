// The video renderer and window, picture adjustment, decoder controls and volume.
#include "medialib/export_frame.h"

using medialib::gatedNotBuilt;
using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

BOOL QLN_GetClippingWindowNativeVideoSize(DWORD* width, DWORD* height) { return gatedNotBuilt<81>(); }

BOOL QLN_GetVideoRenderFilterProcAmpRange(DWORD property, FLOAT* range) { return gatedNotBuilt<108>(); }

BOOL QLN_GetCaptureTypeDeviceVideoProcAmpRange(DWORD property, LONG* range) { return gatedNotBuilt<109>(); }

BOOL QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange(DWORD property, FLOAT* range) { return gatedNotBuilt<144>(); }

BOOL QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(DWORD* counter) { return gatedNotBuilt<145>(); }

BOOL QLN_OrrelVaneGetVideoDecoderStatusDXVA(DWORD* status) { return gatedNotBuilt<185>(); }

BOOL QLN_IsVideoRenderEVR(DWORD* isEvr) { return gatedNotBuilt<192>(); }

BOOL QLN_GetGraphicCardVendorCode(HWND window, WORD* vendorCode) { return gatedNotBuilt<193>(); }

// Takes no lock. The count is kept when the renderer accepted it and 0 otherwise, for the
// renderer's rebuild.
BOOL QLN_PresetVideoAvailableStreamSource(BYTE streamCount) {
  return runGated<28, BOOL>(FALSE, FALSE, [&](MyFilterGraph& gm) -> BOOL {
    const HRESULT hr = medialib::kNotBuilt;
    gm.StreamSourceCount = SUCCEEDED(hr) ? streamCount : 0;
    return SUCCEEDED(hr) ? TRUE : FALSE;
  });
}
