// The video renderer in windowless mode and the window it draws into: windowless set-up, the
// clipping window, the video position at the window's client rectangle, zoom through the mixer's
// output rectangle, the aspect pair, repaint, maximise, the renderer's rebuild after a display
// change, the native size and the graphics vendor of the window's monitor.
//
// Each operation asks the renderer for the interface of its generation for the length of the call.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "medialib/forwarding.h"
#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/trace.h"
#include "platform/com/memory.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/vmr.h"
#include "platform/ui/d3d9.h"
#include "platform/ui/monitor.h"
#include "platform/ui/window.h"

namespace medialib {

namespace {

// The renderer's interface of its generation (VMR7's or VMR9's, which have the same methods), given
// to `call`; E_FAIL without a renderer, the query's failure when it lacks the interface.
template <typename Vmr7, typename Vmr9, typename Call>
HRESULT withRenderer(MyFilterGraph& gm, REFIID iid7, REFIID iid9, Call&& call) {
  IUnknown* renderer = gm.Components[indexOf(Component::VideoRenderer)];
  if (renderer == nullptr || gm.RendererKind == RendererKindCode::None) return E_FAIL;
  // Any kind other than None and Vmr9 is driven through the VMR7 interface, so RendererKind has to
  // match the filter in the slot.
  if (gm.RendererKind == RendererKindCode::Vmr9)
    return forwardToObject<Vmr9>(renderer, iid9, E_FAIL, [&](Vmr9& control) { return call(&control); });
  return forwardToObject<Vmr7>(renderer, iid7, E_FAIL, [&](Vmr7& control) { return call(&control); });
}

// Callers pass a lambda taking auto*, because its body is compiled once for each generation's
// interface; it may use only methods that both of them have.
template <typename Call>
HRESULT withWindowless(MyFilterGraph& gm, Call&& call) {
  return withRenderer<IVMRWindowlessControl, IVMRWindowlessControl9>(gm, IID_IVMRWindowlessControl,
                                                                     IID_IVMRWindowlessControl9, call);
}

// The normalized output rectangle of a zoom level; levels not in the table show the whole picture.
NORMALIZEDRECT zoomRectangle(LONG level) {
  struct Row {
    LONG level;
    float low;
    float high;
  };
  // Each rectangle is centred on 0.5, so low and high add up to 1. Below 100 the width is the
  // level itself: 80 gives 0.1 to 0.9, four fifths of the full width. Above 100 it grows faster:
  // 140 gives -0.5 to 1.5, twice the width, and 180 gives five times, with the parts beyond 0 and
  // 1 falling outside the view.
  static constexpr std::array<Row, 8> kZoom{{
      {20, 0.4f, 0.6f},
      {40, 0.3f, 0.7f},
      {60, 0.2f, 0.8f},
      {80, 0.1f, 0.9f},
      {120, -0.2f, 1.2f},
      {140, -0.5f, 1.5f},
      {160, -1.0f, 2.0f},
      {180, -2.0f, 3.0f},
  }};
  for (const Row& row : kZoom) {
    if (row.level == level) return {row.low, row.low, row.high, row.high};
  }
  return {0.0f, 0.0f, 1.0f, 1.0f};
}

// ZoomIn and ZoomOut move ZoomPercent by this step between the two limits. Starting from 100 they
// reach only levels of the table or 100 itself; a value off that grid, such as 90, would be drawn
// as the whole picture.
constexpr LONG kZoomStep = 20;
constexpr LONG kZoomMin = 20;
constexpr LONG kZoomMax = 180;

HRESULT applyZoom(MyFilterGraph& gm) {
  const NORMALIZEDRECT rect = zoomRectangle(static_cast<LONG>(gm.ZoomPercent));
  return withRenderer<IVMRMixerControl, IVMRMixerControl9>(gm, IID_IVMRMixerControl, IID_IVMRMixerControl9,
                                                           [&](auto* mixer) { return mixer->SetOutputRect(0, &rect); });
}

// The caption renderer's refresh, as the caption refresh export does it.
HRESULT refreshCaptionRenderer(MyFilterGraph& gm) {
  return forwardTo<ITextStreamRendererControl>(
      gm, Component::TextStreamRenderer, IID_ITextStreamRendererControl,
      [](ITextStreamRendererControl& control) { return control.RefreshCaption(); });
}

// The index of the adapter whose monitor is the window's nearest one; 0 when there is none.
UINT GetMonitorAdapterIndex(IDirect3D9* d3d, HWND window) {
  if (d3d == nullptr || window == nullptr) return 0;
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  if (monitor == nullptr) return 0;
  const UINT count = d3d->GetAdapterCount();
  for (UINT i = 0; i < count; ++i) {
    if (d3d->GetAdapterMonitor(i) == monitor) return i;
  }
  // No match also gives 0, Direct3D's default adapter, so the caller gets a usable index but
  // cannot tell this fallback from a real match.
  return 0;
}

}  // namespace

HRESULT MyFilterGraph::SetVideoChannelNumber(BYTE count) {
  return withRenderer<IVMRFilterConfig, IVMRFilterConfig9>(
      *this, IID_IVMRFilterConfig, IID_IVMRFilterConfig9, [&](auto* config) {
        // Both generations get the VMR9 constant, which has the same value as VMR7's windowless
        // mode. The mode has to be set while the renderer is unconnected, so InformDisplayChange
        // calls this method before it reconnects the decoder.
        const HRESULT hr = config->SetRenderingMode(VMR9Mode_Windowless);
        if (FAILED(hr)) return hr;
        return config->SetNumberOfStreams(count);
      });
}

HRESULT MyFilterGraph::AcquireNativeVideoSize(DWORD* width, DWORD* height) {
  if (width == nullptr || height == nullptr) return E_POINTER;
  // The sizes start at zero, so a renderer that leaves them alone ends in the size check below.
  // The product there is formed in 64 bits: 1920 by 1080 needs 8,294,400 bytes and passes, while
  // 32768 by 32768 needs 4,294,967,296, one more than the largest DWORD, and is refused. The
  // caller's variables are written only on success.
  LONG w = 0, h = 0;
  const HRESULT hr = withWindowless(*this, [&](auto* control) {
    control->GetNativeVideoSize(&w, &h, nullptr, nullptr);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // The size sizes surfaces of 32-bit pixels: nothing to draw on, or more bytes than a DWORD
  // counts, is no size.
  if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4 > UINT32_MAX) {
    QuillonTrace("MyFilterGraph::AcquireNativeVideoSize", "the renderer reports no usable video size");
    return E_FAIL;
  }
  *width = static_cast<DWORD>(w);
  *height = static_cast<DWORD>(h);
  return S_OK;
}

HRESULT MyFilterGraph::SetClippingWindow(HWND window) {
  HRESULT hr = withWindowless(*this, [&](auto* control) { return control->SetVideoClippingWindow(window); });
  if (FAILED(hr)) return hr;
  DWORD width = 0, height = 0;
  // A failed size query is no error here; the window is set by then. The display follows the
  // renderer's size only when it already has a size of its own (both fields nonzero) and the two
  // differ.
  if (SUCCEEDED(AcquireNativeVideoSize(&width, &height)) && OsdWidth != 0 && OsdHeight != 0 &&
      (width != OsdWidth || height != OsdHeight)) {
    hr = FollowNativeVideoSize();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT MyFilterGraph::RefreshVideoWindow(HWND window, DWORD refreshCaptions, DWORD /*second*/) {
  if (RendererKind == RendererKindCode::None) return E_FAIL;
  RECT client{};
  if (!GetClientRect(window, &client)) return E_FAIL;
  // The caption refresh needs both the caller's request and captions switched on. Its failure ends
  // the call before the video is positioned.
  if (refreshCaptions != 0 && CaptionEnable != 0) {
    const HRESULT hr = refreshCaptionRenderer(*this);
    if (FAILED(hr)) return hr;
  }
  // A null source rectangle selects the whole picture. The client rectangle starts at 0,0, so the
  // video covers the window's client area.
  return withWindowless(*this, [&](auto* control) { return control->SetVideoPosition(nullptr, &client); });
}

HRESULT MyFilterGraph::MaximizeVideoWindow(HWND window, DWORD maximize) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement)) return E_FAIL;
  // Only the show command changes; the rest of the placement goes back as it was read, so the
  // window keeps its normal position and size for a later restore.
  placement.showCmd = maximize != 0 ? SW_SHOWMAXIMIZED : SW_RESTORE;
  if (!SetWindowPlacement(window, &placement)) return E_FAIL;
  // Recorded only once the window has taken the change, so a failure above leaves the old state
  // standing.
  VideoWindowMaximized = maximize;
  return S_OK;
}

HRESULT MyFilterGraph::ResetVideoAspectRatio(HWND window) {
  AspectNumerator = 4.0;
  AspectDenominator = 3.0;
  VideoWindowFlag = 0;
  const HRESULT hr = RefreshVideoWindow(window, RefreshPair[0], RefreshPair[1]);
  if (FAILED(hr)) return hr;
  // ZoomIn raises 80 to 100, a level without a table row, so the mixer gets the full rectangle. If
  // the refresh above fails, this is not reached: the aspect pair is then already 4 to 3 and the
  // zoom is as it was.
  ZoomPercent = 80;
  const HRESULT zoom = ZoomIn(window);
  ZoomPercent = 100;
  return zoom;
}

HRESULT MyFilterGraph::SetVideoAspectRatio(HWND window, double horizontal, double vertical) {
  // An unchanged pair, compared exactly, returns before the window is touched.
  if (horizontal == AspectNumerator && vertical == AspectDenominator) return S_OK;
  AspectNumerator = horizontal;
  AspectDenominator = vertical;
  return RefreshVideoWindow(window, RefreshPair[0], RefreshPair[1]);
}

HRESULT MyFilterGraph::ZoomIn(HWND /*window*/) {
  // The new level is stored before the mixer is asked and stays stored if the mixer refuses it. At
  // the top, 180 plus 20 is cut back to 180.
  ZoomPercent = static_cast<DWORD>(std::min<LONG>(static_cast<LONG>(ZoomPercent) + kZoomStep, kZoomMax));
  return applyZoom(*this);
}

HRESULT MyFilterGraph::ZoomOut(HWND /*window*/) {
  // The subtraction is signed on purpose: from 0 a DWORD would wrap to a huge level, while the
  // LONG gives -20, which is lifted to 20.
  ZoomPercent = static_cast<DWORD>(std::max<LONG>(static_cast<LONG>(ZoomPercent) - kZoomStep, kZoomMin));
  return applyZoom(*this);
}

HRESULT MyFilterGraph::RepaintVideoFrame(HWND window) {
  // Having no renderer counts as success here, unlike in RefreshVideoWindow, because there is no
  // picture to repaint.
  if (RendererKind == RendererKindCode::None) return S_OK;
  HDC dc = GetDC(window);
  const HRESULT hr = withWindowless(*this, [&](auto* control) { return control->RepaintVideo(window, dc); });
  if (dc != nullptr) ReleaseDC(window, dc);
  return hr;
}

// Only stores the flag, with any nonzero value kept as 1; ResetVideoAspectRatio puts it back to 0.
HRESULT MyFilterGraph::SetVideoWindowFlag(HWND /*window*/, DWORD flag) {
  VideoWindowFlag = flag != 0 ? 1 : 0;
  return S_OK;
}

// Takes the renderer out of the graph, loads a new one and joins it to the decoder again. The
// H.264 decoder is used only when there is no MPEG decoder; with neither there is no chain to
// rebuild and the result is S_OK.
HRESULT MyFilterGraph::InformDisplayChange(HWND window) {
  auto* mpeg = component<IBaseFilter>(Component::CurrentMpegVideoDecoder);
  auto* h264 = component<IBaseFilter>(Component::CurrentH264VideoDecoder);
  if (mpeg == nullptr && h264 == nullptr) return S_OK;
  constexpr char kWho[] = "MyFilterGraph::InformDisplayChange";
  const DWORD remembered = RunState;
  // Filters must be stopped before their pins can be disconnected.
  if (remembered != static_cast<DWORD>(RunStateCode::Stopped)) StopMyFilterGraph();

  // Each step that fails ends the sequence with its result; the run state comes back either way.
  auto rebuild = [&]() -> HRESULT {
    // The MPEG decoder's output pin is tried under two names, the second only when the first
    // fails; the H.264 decoder has just the one. The reconnection below tries them in the same
    // order.
    HRESULT hr = mpeg != nullptr ? AutoDisconnectFilterBySpecifyPinName(mpeg, kMpegDecoderOutputPinName) : E_FAIL;
    if (mpeg != nullptr && FAILED(hr)) hr = AutoDisconnectFilterBySpecifyPinName(mpeg, kDecoderOutputPinName);
    if (mpeg == nullptr) hr = AutoDisconnectFilterBySpecifyPinName(h264, kDecoderOutputPinName);
    if (FAILED(hr)) return hr;
    auto* renderer = component<IBaseFilter>(Component::VideoRenderer);
    hr = renderer != nullptr ? AutoDisconnectFilterBySpecifyPinName(renderer, kVmrInputPinName) : E_FAIL;
    if (FAILED(hr)) return hr;
    auto* graph = component<IGraphBuilder>(Component::FilterGraph);
    hr = graph != nullptr ? graph->RemoveFilter(renderer) : E_FAIL;
    if (FAILED(hr)) return hr;
    Loaded[indexOf(Component::VideoRenderer)] = 0;
    // With the kind at None, withRenderer answers E_FAIL, so a rebuild that stops before a new
    // kind is set cannot reach the removed renderer.
    RendererKind = RendererKindCode::None;
    releaseComponent(Component::VideoRenderer);

    hr = LoadVideoRendererFilter();
    if (FAILED(hr)) return hr;
    // Windowless mode and the clipping window have to be in place before the decoder is connected,
    // since an unconfigured renderer would connect in its default windowed mode.
    hr = SetVideoChannelNumber(static_cast<BYTE>(StreamSourceCount));
    if (FAILED(hr)) return hr;
    hr = SetClippingWindow(window);
    if (FAILED(hr)) return hr;
    renderer = component<IBaseFilter>(Component::VideoRenderer);
    LPWSTR upstreamId = nullptr, downstreamId = nullptr;
    auto connect = [&](IBaseFilter* decoder, LPCWSTR pin) {
      const HRESULT result =
          AutoConnectFilterEachOtherBySpecifyPinName(0, pin, decoder, renderer, &upstreamId, &downstreamId);
      // The identifiers are not used, only freed. Setting them to null lets a second attempt start
      // clean, and freeing a null pointer does nothing.
      CoTaskMemFree(std::exchange(upstreamId, nullptr));
      CoTaskMemFree(std::exchange(downstreamId, nullptr));
      return result;
    };
    if (mpeg != nullptr) {
      hr = connect(mpeg, kMpegDecoderOutputPinName);
      if (FAILED(hr)) hr = connect(mpeg, kDecoderOutputPinName);
    } else {
      hr = connect(h264, kDecoderOutputPinName);
    }
    if (FAILED(hr)) return hr;
    // The new renderer has no video position yet, so it is given one last.
    return RefreshVideoWindow(window, RefreshPair[0], RefreshPair[1]);
  };
  const HRESULT hr = rebuild();
  if (FAILED(hr)) QuillonTrace(kWho, "the video renderer could not be rebuilt after the display change");
  // A graph already in its earlier state is left alone. The caller gets the rebuild's result, not
  // that of playing or pausing.
  if (RunState != remembered) {
    if (remembered == static_cast<DWORD>(RunStateCode::Running)) {
      PlayMyFilterGraph();
    } else if (remembered == static_cast<DWORD>(RunStateCode::Paused)) {
      PauseMyFilerGraph();
    }
  }
  return hr;
}

DWORD MyFilterGraph::GetGraphicCardVendorCode(HWND window) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (d3d == nullptr) return 0;
  const UINT adapter = GetMonitorAdapterIndex(d3d, window);
  D3DADAPTER_IDENTIFIER9 identifier{};
  // The result is the adapter's PCI vendor number; 0 means that Direct3D or the adapter's
  // identifier was not available.
  const DWORD vendor = SUCCEEDED(d3d->GetAdapterIdentifier(adapter, 0, &identifier)) ? identifier.VendorId : 0;
  d3d->Release();
  return vendor;
}

}  // namespace medialib
