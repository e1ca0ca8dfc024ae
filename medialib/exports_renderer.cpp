// The video renderer and window, picture adjustment, decoder controls and volume.
#include "medialib/export_frame.h"
#include "medialib/video_window.h"

using medialib::gatedCall;
using medialib::MyFilterGraph;
using medialib::runGated;

BOOL QLN_GetClippingWindowNativeVideoSize(DWORD* width, DWORD* height) {
  return gatedCall<81>([&](MyFilterGraph& gm) { return gm.AcquireNativeVideoSize(width, height); });
}

BOOL QLN_GetVideoRenderFilterProcAmpRange(DWORD property, FLOAT* range) {
  return gatedCall<108>(
      [&](MyFilterGraph& gm) { return gm.GetRendererFilterVideoParameterAdjustmentRangeData(property, range); });
}

// Capture device ranges are LONG values, unlike the FLOAT ranges of the renderer and decoder
// queries, so one buffer type does not serve all three.
BOOL QLN_GetCaptureTypeDeviceVideoProcAmpRange(DWORD property, LONG* range) {
  return gatedCall<109>([&](MyFilterGraph& gm) { return gm.GetCaptureTypeDeviceVideoProcAmpRange(property, range); });
}

BOOL QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange(DWORD property, FLOAT* range) {
  return gatedCall<144>(
      [&](MyFilterGraph& gm) { return gm.GetOrrelVaneVideoDecoderFilterProcAmpRange(property, range); });
}

BOOL QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(DWORD* counter) {
  return gatedCall<145>([&](MyFilterGraph& gm) { return gm.GetOrrelVaneVideoDecoderReceiveDataCounter(counter); });
}

BOOL QLN_GetVideoRendererFramesDrawn(DWORD* frames) {
  return gatedCall<205>([&](MyFilterGraph& gm) { return gm.GetVideoRendererFramesDrawn(frames); });
}

BOOL QLN_OrrelVaneGetVideoDecoderStatusDXVA(DWORD* status) {
  return gatedCall<185>([&](MyFilterGraph& gm) { return gm.OrrelVaneGetVideoDecoderStatusDXVA(status); });
}

// The enhanced renderer is never used: 0 whenever the export answers.
BOOL QLN_IsVideoRenderEVR(DWORD* isEvr) {
  return gatedCall<192>([&](MyFilterGraph&) -> HRESULT {
    if (isEvr == nullptr) return E_POINTER;
    *isEvr = 0;
    return S_OK;
  });
}

// Takes no lock.
BOOL QLN_GetGraphicCardVendorCode(HWND window, WORD* vendorCode) {
  // TRUE means only that a code was stored. The value from GetGraphicCardVendorCode is cut to its
  // low 16 bits and not examined.
  return runGated<193, BOOL>(FALSE, FALSE, [&](MyFilterGraph& gm) -> BOOL {
    if (vendorCode == nullptr) return FALSE;
    *vendorCode = static_cast<WORD>(gm.GetGraphicCardVendorCode(window));
    return TRUE;
  });
}

// Takes no lock. The count is kept when the renderer accepted it and 0 otherwise, for the
// renderer's rebuild.
BOOL QLN_PresetVideoAvailableStreamSource(BYTE streamCount) {
  return runGated<28, BOOL>(FALSE, FALSE, [&](MyFilterGraph& gm) -> BOOL {
    const HRESULT hr = gm.SetVideoChannelNumber(streamCount);
    // A refused count also wipes an earlier accepted one: after 4 is taken and a later request
    // fails, the stored count is 0, not 4.
    gm.StreamSourceCount = SUCCEEDED(hr) ? streamCount : 0;
    return SUCCEEDED(hr) ? TRUE : FALSE;
  });
}

namespace medialib {

// Reached from QLN_MiscellaneousSetting, whose row table has already checked the graph and window
// flags for the sub-operation. Nothing here repeats those checks, so a new case also needs a row
// there, with the right gate.
HRESULT VideoWindowSetting(MyFilterGraph& gm, const VideoWindowControl& r) {
  switch (r.SubOperation) {
    case 0: {
      const HRESULT hr = gm.SetClippingWindow(r.Window);
      // The handle and the flag move together. A failed call clears both even if an earlier window
      // had been set, and sub-operations 2 to 8 are then refused by their gate until sub-operation
      // 0 succeeds again.
      gm.VideoWindow = SUCCEEDED(hr) ? r.Window : nullptr;
      gm.ClippingWindowSet = SUCCEEDED(hr) ? 1 : 0;
      return hr;
    }
    case 1:
      return gm.MaximizeVideoWindow(r.Window, r.Maximize);
    case 2:
      // Kept before the refresh is tried, so the pair holds the latest request even when
      // RefreshVideoWindow fails.
      gm.RefreshPair = {r.RefreshCaptions, r.RefreshReserved};
      return gm.RefreshVideoWindow(r.Window, r.RefreshCaptions, r.RefreshReserved);
    case 3:
      return gm.ResetVideoAspectRatio(r.Window);
    case 4:
      return gm.ZoomIn(r.Window);
    case 5:
      return gm.ZoomOut(r.Window);
    case 6:
      return gm.SetVideoWindowFlag(r.Window, r.WindowFlag);
    case 7:
      return gm.SetVideoAspectRatio(r.Window, r.AspectX, r.AspectY);
    case 8:
      return gm.RepaintVideoFrame(r.Window);
    case 9:
      // Sub-operations 9 to 12 read the same RendererAdjustValue field; the number alone decides
      // which picture control it goes to.
      return gm.SetVideoRenderBrightness(r.RendererAdjustValue);
    case 10:
      return gm.SetVideoRenderContrast(r.RendererAdjustValue);
    case 11:
      return gm.SetVideoRenderHue(r.RendererAdjustValue);
    case 12:
      return gm.SetVideoRenderSaturation(r.RendererAdjustValue);
    case 13:
    case 14:
    case 15:
    case 16:
      // Maps 13 to 16 onto property numbers 0 to 3, so 15 adjusts property 2.
      return gm.SetCaptureDeviceProcAmp(static_cast<LONG>(r.SubOperation - 13), r.CaptureProcAmpValue);
    case 17:
    case 18:
    case 19:
    case 20:
      // Decoder settings count from 1, hence 16 and not 17: sub-operation 17 becomes setting 1 and
      // 20 becomes setting 4.
      return gm.SetVideoDecoderPictureSetting(r.SubOperation - 16, r.DecoderAdjustValue);
    case 21:
    case 22:
    case 24:
      // The row table answers these three itself, so this case only matters to code calling the
      // function directly. The two places should agree.
      return S_OK;  // accepted and ignored
    case 23:
      // The one-argument overload: no setting number goes along with the value, unlike
      // sub-operations 17 to 20.
      return gm.SetVideoDecoderPictureSetting(r.DecoderSettingValue);
    case 25:
      return gm.SetDeinterlaceSetting(r.DeinterlaceValue);
    case 26:
      return gm.InformDisplayChange(r.Window);
    default:
      return E_INVALIDARG;
  }
}

// Both sub-operations read the same Value field. The settings table lists only 0 and 1 for audio,
// so the default is reached only by a direct call.
HRESULT AudioSetting(MyFilterGraph& gm, const AudioControl& r) {
  switch (r.SubOperation) {
    case 0:
      return gm.SetAudioBalance(r.Value);
    case 1:
      return gm.SetAudioVolume(r.Value);
    default:
      return E_INVALIDARG;
  }
}

}  // namespace medialib
