// Captions, teletext and data broadcasting through the text-stream renderer and the browser, and
// the voice of a dual-mono stream through the AAC audio decoder. Each export queries its
// component for the private interface, calls one or two methods and releases the interface.
#include <utility>

#include "medialib/audio_voice_contract.h"
#include "medialib/bml_browser_contract.h"
#include "medialib/export_frame.h"
#include "medialib/forwarding.h"
#include "medialib/outside_components.h"

using medialib::Component;
using medialib::gatedCall;
using medialib::MyFilterGraph;

namespace {

// Queries the component in slot `which` for `Interface` and runs `call` on it. Without the
// component: `missing`; a failing query: its result.
template <typename Interface, typename Call>
HRESULT withControl(MyFilterGraph& gm, Component which, REFIID iid, HRESULT missing, Call&& call) {
  return medialib::forwardToObject<Interface>(gm.Components[medialib::indexOf(which)], iid, missing,
                                              std::forward<Call>(call));
}

template <typename Call>
HRESULT renderer(MyFilterGraph& gm, Call&& call) {
  return withControl<ITextStreamRendererControl>(gm, Component::TextStreamRenderer, IID_ITextStreamRendererControl,
                                                 E_FAIL, std::forward<Call>(call));
}

// A data-broadcast request without a browser in the graph has nothing to do and succeeds.
template <typename Call>
HRESULT browser(MyFilterGraph& gm, Call&& call) {
  return withControl<IBmlBrowserControl>(gm, Component::BmlBrowser, IID_IBmlBrowserControl, S_OK,
                                         std::forward<Call>(call));
}

template <WORD Ordinal, typename Call>
BOOL rendererCall(Call&& call) {
  return gatedCall<Ordinal>([&](MyFilterGraph& gm) { return renderer(gm, call); });
}

template <WORD Ordinal, typename Call>
BOOL browserCall(Call&& call) {
  return gatedCall<Ordinal>([&](MyFilterGraph& gm) { return browser(gm, call); });
}

using Renderer = ITextStreamRendererControl;
using Browser = IBmlBrowserControl;

}  // namespace

// ---- teletext

BOOL QLN_OpenTeletext(DWORD value1, DWORD value2) {
  return rendererCall<94>([&](Renderer& r) { return r.OpenTeletext(value1, value2); });
}

BOOL QLN_GetTotalTELETEXTPage(DWORD* count) {
  return rendererCall<95>([&](Renderer& r) { return r.GetTeletextPageCount(count); });
}

BOOL QLN_TELETEXTPageUp() {
  return rendererCall<96>([](Renderer& r) { return r.TeletextPageUp(); });
}

BOOL QLN_TELETEXTPageDown() {
  return rendererCall<97>([](Renderer& r) { return r.TeletextPageDown(); });
}

BOOL QLN_TeletextPageIndex(DWORD pageIndex) {
  return rendererCall<98>([&](Renderer& r) { return r.GoToTeletextPage(pageIndex); });
}

BOOL QLN_TeletextCurrentPageRefresh() {
  return rendererCall<99>([](Renderer& r) { return r.RefreshTeletextPage(); });
}

BOOL QLN_CloseTeletext() {
  return rendererCall<100>([](Renderer& r) { return r.CloseTeletext(); });
}

BOOL QLN_TeletextDisplayRedPage() {
  return rendererCall<146>([](Renderer& r) { return r.TeletextRedPage(); });
}

BOOL QLN_TeletextDisplayGreenPage() {
  return rendererCall<147>([](Renderer& r) { return r.TeletextGreenPage(); });
}

BOOL QLN_TeletextDisplayYellowPage() {
  return rendererCall<148>([](Renderer& r) { return r.TeletextYellowPage(); });
}

BOOL QLN_TeletextDisplayBluePage() {
  return rendererCall<149>([](Renderer& r) { return r.TeletextBluePage(); });
}

BOOL QLN_TeletextFuntionKeyPress(DWORD key) {
  return rendererCall<150>([&](Renderer& r) { return r.TeletextFunctionKey(key); });
}

// ---- captions and display

BOOL QLN_SetCloseCaptionForISDBDeviceReceiver(DWORD value1, DWORD value2, DWORD value3) {
  return gatedCall<127>([&](MyFilterGraph& gm) {
    // Kept before the renderer is asked, so it stands even when the renderer refuses it.
    gm.CaptionEnable = value1;
    return renderer(gm, [&](Renderer& r) {
      const HRESULT hr = r.EnableCaption(value1);
      return FAILED(hr) ? hr : r.SetCaptionValues(value2, value3);
    });
  });
}

BOOL QLN_SetCloseCaptionHandle(HWND captionWindow) {
  return gatedCall<128>([&](MyFilterGraph& gm) {
    gm.CaptionWindow = captionWindow;
    return renderer(gm, [&](Renderer& r) { return r.SetCaptionWindow(captionWindow); });
  });
}

BOOL QLN_CloseCaptionRefresh() {
  return rendererCall<129>([](Renderer& r) { return r.RefreshCaption(); });
}

HRESULT MyFilterGraph::CloseCaptionReset() {
  return renderer(*this, [](Renderer& r) { return r.ResetCaption(); });
}

BOOL QLN_CloseCaptionReset() {
  return gatedCall<130>([](MyFilterGraph& gm) { return gm.CloseCaptionReset(); });
}

// Any non-zero flag asks for bold (weight 900), zero for thin (100).
BOOL QLN_SetSubtitleTeletextFontType(DWORD bold) {
  return rendererCall<143>([&](Renderer& r) { return r.SetFontWeight(bold != 0 ? 900 : 100); });
}

BOOL QLN_SetCloseCaptionAutoLineFeed(DWORD value1, DWORD value2) {
  return rendererCall<151>([&](Renderer& r) {
    const HRESULT hr = r.SetAutoLineFeed1(value1);
    return FAILED(hr) ? hr : r.SetAutoLineFeed2(value2);
  });
}

// Mode 0 shows captions at the video size, mode 1 in a fixed layout, mode 2 hides them (the caption
// button off); other modes are left alone.
BOOL QLN_SetTextStreamDisplayMode(DWORD mode) {
  return gatedCall<188>([&](MyFilterGraph& gm) -> HRESULT {
    if (mode > 2) return S_OK;
    const DWORD width = mode == 0 ? gm.OsdWidth : 0;
    const DWORD height = mode == 0 ? gm.OsdHeight : 0;
    return renderer(gm, [&](Renderer& r) { return r.SetDisplayMode(mode, width, height); });
  });
}

BOOL QLN_SetTextStreamDecoderMode(DWORD mode) {
  return rendererCall<189>([&](Renderer& r) { return r.SetDecoderMode(mode); });
}

BOOL QLN_SetTextStreamPageID(DWORD pageId) {
  return rendererCall<190>([&](Renderer& r) { return r.SetPageId(pageId); });
}

// ---- voice selection: flag 0 picks `voice`, any other flag hands the choice back to the decoder.

BOOL QLN_OrrelVaneVoiceSelect(DWORD value1, DWORD value2) {
  return gatedCall<142>([&](MyFilterGraph& gm) {
    return withControl<IAudioDecoderVoiceControl>(
        gm, Component::CurrentAacAudioDecoder, IID_IAudioDecoderVoiceControl, E_FAIL,
        [&](IAudioDecoderVoiceControl& d) { return value1 == 0 ? d.SelectVoice(1, value2) : d.SelectVoice(0, 0); });
  });
}

// ---- data broadcasting

BOOL QLN_BMLOpen(HWND browserWindow, DWORD value) {
  return browserCall<152>([&](Browser& b) { return b.Open(browserWindow, value); });
}

BOOL QLN_BMLClose() {
  return browserCall<153>([](Browser& b) { return b.Close(); });
}

BOOL QLN_BMLRefresh(const RECT* paint) {
  return gatedCall<154>([&](MyFilterGraph& gm) -> HRESULT {
    if (paint == nullptr) return E_POINTER;
    return browser(gm, [&](Browser& b) { return b.Refresh(paint); });
  });
}

BOOL QLN_BMLScrollUp() {
  return browserCall<155>([](Browser& b) { return b.ScrollUp(); });
}

BOOL QLN_BMLScrollDown() {
  return browserCall<156>([](Browser& b) { return b.ScrollDown(); });
}

BOOL QLN_BMLSelect() {
  return browserCall<157>([](Browser& b) { return b.Select(); });
}

BOOL QLN_BMLMouseDown(LONG x, LONG y) {
  return browserCall<158>(
      [&](Browser& b) { return b.MouseDown(static_cast<DWORD>(x), static_cast<DWORD>(y)); });
}

BOOL QLN_BMLReturnToPrevious() {
  return browserCall<159>([](Browser& b) { return b.ReturnToPrevious(); });
}

BOOL QLN_BMLMouseMove(LONG x, LONG y) {
  return browserCall<160>(
      [&](Browser& b) { return b.MouseMove(static_cast<DWORD>(x), static_cast<DWORD>(y)); });
}

BOOL QLN_BMLPageUp() {
  return browserCall<161>([](Browser& b) { return b.PageUp(); });
}

BOOL QLN_BMLPageDown() {
  return browserCall<162>([](Browser& b) { return b.PageDown(); });
}

BOOL QLN_BMLGetKernelRuningStatus(DWORD* status) {
  return browserCall<163>([&](Browser& b) { return b.GetKernelRunningStatus(status); });
}
