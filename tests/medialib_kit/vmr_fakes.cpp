#include "tests/medialib_kit/vmr_fakes.h"

#include <QRect>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/com/com.h"
#include "platform/ui/gdi.h"

namespace medialibkit {
namespace {

DEFINE_GUID(CLSID_KitFakeVmr7, 0x7D1A2C10, 0x5E3B, 0x4F60, 0x9A, 0x11, 0x20, 0x26, 0x12, 0x33, 0x00, 0x07);
DEFINE_GUID(CLSID_KitFakeVmr9, 0x7D1A2C10, 0x5E3B, 0x4F60, 0x9A, 0x11, 0x20, 0x26, 0x12, 0x33, 0x00, 0x09);

std::string hex(const void* p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); }
std::string rectText(const RECT* r) {
  if (!r) return "null";
  return std::to_string(r->left) + "," + std::to_string(r->top) + "," + std::to_string(r->right) + "," +
         std::to_string(r->bottom);
}

}  // namespace

std::map<DWORD, VMR9ProcAmpControlRange> FakeVmrConfig::defaultProcAmpRanges() {
  auto range = [](DWORD property, float lo, float hi, float def, float step) {
    return VMR9ProcAmpControlRange{sizeof(VMR9ProcAmpControlRange), property, lo, hi, def, step};
  };
  return {
      {ProcAmpControl9_Brightness, range(ProcAmpControl9_Brightness, -100.0f, 100.0f, 0.0f, 0.1f)},
      {ProcAmpControl9_Contrast, range(ProcAmpControl9_Contrast, 0.0f, 10.0f, 1.0f, 0.01f)},
      {ProcAmpControl9_Hue, range(ProcAmpControl9_Hue, -180.0f, 180.0f, 0.0f, 0.1f)},
      {ProcAmpControl9_Saturation, range(ProcAmpControl9_Saturation, 0.0f, 10.0f, 1.0f, 0.01f)},
  };
}

DWORD currentImagePixel(LONG x, LONG y) {
  return (static_cast<DWORD>(x & 0xFF) << 16) | (static_cast<DWORD>(y & 0xFF) << 8) | static_cast<DWORD>((x + y) & 0xFF);
}

FakeVmr::FakeVmr(int generation, FakeVmrConfig config)
    : CBaseFilter(NAME("Fake VMR"), nullptr, &m_lock, generation == 9 ? CLSID_KitFakeVmr9 : CLSID_KitFakeVmr7),
      m_pin(this, &m_lock, kVmrInputPinName, MEDIATYPE_Video,
            [this](IMediaSample*) {
              std::lock_guard g(m_mu);
              ++m_samples;
            }),
      m_generation(generation),
      m_config(std::move(config)) {}

ULONG FakeVmr::NonDelegatingRelease() { return liveFakes<FakeVmr>().release(this, m_cRef); }

dshowkit::Ref<FakeVmr> FakeVmr::create(int generation, FakeVmrConfig config) {
  return liveFakes<FakeVmr>().adopt(new FakeVmr(generation, std::move(config)));
}

bool FakeVmr::answers(REFIID riid) const {
  if (m_generation == 9)
    return riid == IID_IVMRFilterConfig9 || riid == IID_IVMRWindowlessControl9 || riid == IID_IVMRMixerControl9 ||
           riid == IID_IVMRMixerBitmap9;
  return riid == IID_IVMRFilterConfig || riid == IID_IVMRWindowlessControl || riid == IID_IVMRMixerControl ||
         riid == IID_IVMRMixerBitmap;
}

HRESULT FakeVmr::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (answers(riid)) {
    if (riid == IID_IVMRFilterConfig) return GetInterface(static_cast<IVMRFilterConfig*>(this), ppv);
    if (riid == IID_IVMRWindowlessControl) return GetInterface(static_cast<IVMRWindowlessControl*>(this), ppv);
    if (riid == IID_IVMRMixerControl) return GetInterface(static_cast<IVMRMixerControl*>(this), ppv);
    if (riid == IID_IVMRMixerBitmap) return GetInterface(static_cast<IVMRMixerBitmap*>(this), ppv);
    if (riid == IID_IVMRFilterConfig9) return GetInterface(static_cast<IVMRFilterConfig9*>(this), ppv);
    if (riid == IID_IVMRWindowlessControl9) return GetInterface(static_cast<IVMRWindowlessControl9*>(this), ppv);
    if (riid == IID_IVMRMixerControl9) return GetInterface(static_cast<IVMRMixerControl9*>(this), ppv);
    if (riid == IID_IVMRMixerBitmap9) return GetInterface(static_cast<IVMRMixerBitmap9*>(this), ppv);
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* FakeVmr::GetPin(int n) { return n == 0 ? &m_pin : nullptr; }

// IVMRFilterConfig

HRESULT FakeVmr::SetImageCompositor(IVMRImageCompositor*) { return m_calls.record("SetImageCompositor", "SetImageCompositor"); }
HRESULT FakeVmr::SetImageCompositor(IVMRImageCompositor9*) {
  return m_calls.record("SetImageCompositor", "SetImageCompositor");
}

HRESULT FakeVmr::SetNumberOfStreams(DWORD dwMaxStreams) {
  return recordAndKeep(m_calls, m_mu, "SetNumberOfStreams", dwMaxStreams, m_streams,
                       dwMaxStreams != 0 && dwMaxStreams <= 16);
}

HRESULT FakeVmr::GetNumberOfStreams(DWORD* pdwMaxStreams) { return readKept(m_mu, m_streams, pdwMaxStreams); }

HRESULT FakeVmr::SetRenderingPrefs(DWORD dwRenderFlags) {
  return recordAndKeep(m_calls, m_mu, "SetRenderingPrefs", dwRenderFlags, m_prefs);
}

HRESULT FakeVmr::GetRenderingPrefs(DWORD* pdwRenderFlags) { return readKept(m_mu, m_prefs, pdwRenderFlags); }

HRESULT FakeVmr::SetRenderingMode(DWORD Mode) {
  return recordAndKeep(m_calls, m_mu, "SetRenderingMode", Mode, m_mode,
                       Mode == VMRMode_Windowed || Mode == VMRMode_Windowless || Mode == VMRMode_Renderless);
}

HRESULT FakeVmr::GetRenderingMode(DWORD* pMode) { return readKept(m_mu, m_mode, pMode); }

// IVMRWindowlessControl

HRESULT FakeVmr::GetNativeVideoSize(LONG* lpWidth, LONG* lpHeight, LONG* lpARWidth, LONG* lpARHeight) {
  HRESULT hr = m_calls.record("GetNativeVideoSize", "GetNativeVideoSize");
  if (FAILED(hr)) return hr;
  if (!lpWidth && !lpHeight && !lpARWidth && !lpARHeight) return E_POINTER;
  std::lock_guard g(m_mu);
  if (lpWidth) *lpWidth = m_config.nativeWidth;
  if (lpHeight) *lpHeight = m_config.nativeHeight;
  if (lpARWidth) *lpARWidth = m_config.aspectWidth;
  if (lpARHeight) *lpARHeight = m_config.aspectHeight;
  return S_OK;
}

HRESULT FakeVmr::GetMinIdealVideoSize(LONG* lpWidth, LONG* lpHeight) {
  if (!lpWidth || !lpHeight) return E_POINTER;
  *lpWidth = *lpHeight = 1;
  return S_OK;
}

HRESULT FakeVmr::GetMaxIdealVideoSize(LONG* lpWidth, LONG* lpHeight) {
  if (!lpWidth || !lpHeight) return E_POINTER;
  *lpWidth = 4096;
  *lpHeight = 4096;
  return S_OK;
}

HRESULT FakeVmr::SetVideoPosition(const RECT* lpSRCRect, const RECT* lpDSTRect) {
  HRESULT hr = m_calls.record("SetVideoPosition", "SetVideoPosition(" + rectText(lpSRCRect) + ";" + rectText(lpDSTRect) + ")");
  if (FAILED(hr)) return hr;
  if (!lpSRCRect && !lpDSTRect) return E_POINTER;
  std::lock_guard g(m_mu);
  if (lpSRCRect) m_src = *lpSRCRect;
  if (lpDSTRect) m_dst = *lpDSTRect;
  return S_OK;
}

HRESULT FakeVmr::GetVideoPosition(RECT* lpSRCRect, RECT* lpDSTRect) {
  if (!lpSRCRect && !lpDSTRect) return E_POINTER;
  std::lock_guard g(m_mu);
  if (lpSRCRect) *lpSRCRect = m_src;
  if (lpDSTRect) *lpDSTRect = m_dst;
  return S_OK;
}

HRESULT FakeVmr::GetAspectRatioMode(DWORD* lpAspectRatioMode) {
  return readKept(m_mu, m_aspectMode, lpAspectRatioMode);
}

HRESULT FakeVmr::SetAspectRatioMode(DWORD AspectRatioMode) {
  return recordAndKeep(m_calls, m_mu, "SetAspectRatioMode", AspectRatioMode, m_aspectMode);
}

HRESULT FakeVmr::SetVideoClippingWindow(HWND hwnd) {
  HRESULT hr = m_calls.record("SetVideoClippingWindow", "SetVideoClippingWindow(" + hex(hwnd) + ")");
  if (FAILED(hr)) return hr;
  std::lock_guard g(m_mu);
  m_window = hwnd;
  return S_OK;
}

HRESULT FakeVmr::RepaintVideo(HWND hwnd, HDC hdc) {
  HRESULT hr = m_calls.record("RepaintVideo", "RepaintVideo(" + hex(hwnd) + "," + hex(hdc) + ")");
  if (FAILED(hr)) return hr;
  const bool live = GetObjectType(hdc) != 0;
  std::lock_guard g(m_mu);
  m_repaints.push_back(CapturedRepaint{hwnd, hdc, live});
  return S_OK;
}

HRESULT FakeVmr::DisplayModeChanged() { return m_calls.record("DisplayModeChanged", "DisplayModeChanged"); }

HRESULT FakeVmr::GetCurrentImage(BYTE** lpDib) {
  HRESULT hr = m_calls.record("GetCurrentImage", "GetCurrentImage");
  if (FAILED(hr)) return hr;
  if (!lpDib) return E_POINTER;
  *lpDib = nullptr;
  std::lock_guard g(m_mu);
  if (!m_config.currentImageBytes.empty()) {
    *lpDib = static_cast<BYTE*>(CoTaskMemAlloc(m_config.currentImageBytes.size()));
    if (!*lpDib) return E_OUTOFMEMORY;
    std::memcpy(*lpDib, m_config.currentImageBytes.data(), m_config.currentImageBytes.size());
    return S_OK;
  }
  const LONG w = m_config.nativeWidth, h = m_config.nativeHeight;
  if (w <= 0 || h <= 0) return E_FAIL;
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(BITMAPINFOHEADER) + pixels));
  if (!block) return E_OUTOFMEMORY;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = w;
  header.biHeight = h;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biSizeImage = m_config.imageSizeZero ? 0 : static_cast<DWORD>(pixels);
  std::memcpy(block, &header, sizeof(header));
  auto* rows = reinterpret_cast<DWORD*>(block + sizeof(header));
  for (LONG y = 0; y < h; ++y)  // bottom-up: memory row r is picture line h - 1 - r
    for (LONG x = 0; x < w; ++x) rows[static_cast<std::size_t>(h - 1 - y) * w + x] = currentImagePixel(x, y);
  *lpDib = block;
  return S_OK;
}

HRESULT FakeVmr::SetBorderColor(COLORREF Clr) { return recordAndKeep(m_calls, m_mu, "SetBorderColor", Clr, m_border); }

HRESULT FakeVmr::GetBorderColor(COLORREF* lpClr) { return readKept(m_mu, m_border, lpClr); }

HRESULT FakeVmr::SetColorKey(COLORREF Clr) { return recordAndKeep(m_calls, m_mu, "SetColorKey", Clr, m_colorKey); }

HRESULT FakeVmr::GetColorKey(COLORREF* lpClr) { return readKept(m_mu, m_colorKey, lpClr); }

// IVMRMixerControl

HRESULT FakeVmr::SetAlpha(DWORD dwStreamID, float Alpha) {
  HRESULT hr = m_calls.record("SetAlpha", "SetAlpha(" + std::to_string(dwStreamID) + ")");
  if (FAILED(hr)) return hr;
  std::lock_guard g(m_mu);
  m_alpha[dwStreamID] = Alpha;
  return S_OK;
}

HRESULT FakeVmr::GetAlpha(DWORD dwStreamID, float* pAlpha) {
  if (!pAlpha) return E_POINTER;
  std::lock_guard g(m_mu);
  auto it = m_alpha.find(dwStreamID);
  *pAlpha = it == m_alpha.end() ? 1.0f : it->second;
  return S_OK;
}

HRESULT FakeVmr::SetZOrder(DWORD dwStreamID, DWORD dwZ) {
  HRESULT hr = m_calls.record("SetZOrder", "SetZOrder(" + std::to_string(dwStreamID) + ")");
  if (FAILED(hr)) return hr;
  std::lock_guard g(m_mu);
  m_zorder[dwStreamID] = dwZ;
  return S_OK;
}

HRESULT FakeVmr::GetZOrder(DWORD dwStreamID, DWORD* pZ) {
  if (!pZ) return E_POINTER;
  std::lock_guard g(m_mu);
  *pZ = m_zorder.count(dwStreamID) ? m_zorder[dwStreamID] : 0;
  return S_OK;
}

HRESULT FakeVmr::SetOutputRect(DWORD dwStreamID, const NORMALIZEDRECT* pRect) {
  std::string call = "SetOutputRect(" + std::to_string(dwStreamID);
  if (pRect)
    call += ";" + std::to_string(pRect->left) + "," + std::to_string(pRect->top) + "," + std::to_string(pRect->right) +
            "," + std::to_string(pRect->bottom);
  HRESULT hr = m_calls.record("SetOutputRect", call + ")");
  if (FAILED(hr)) return hr;
  if (!pRect) return E_POINTER;
  std::lock_guard g(m_mu);
  m_outputRects[dwStreamID] = *pRect;
  return S_OK;
}

HRESULT FakeVmr::GetOutputRect(DWORD dwStreamID, NORMALIZEDRECT* pRect) {
  if (!pRect) return E_POINTER;
  std::lock_guard g(m_mu);
  auto it = m_outputRects.find(dwStreamID);
  *pRect = it == m_outputRects.end() ? NORMALIZEDRECT{0, 0, 1, 1} : it->second;
  return S_OK;
}

HRESULT FakeVmr::SetBackgroundClr(COLORREF ClrBkg) { return recordAndKeep(m_calls, m_mu, "SetBackgroundClr", ClrBkg, m_background); }

HRESULT FakeVmr::GetBackgroundClr(COLORREF* lpClrBkg) { return readKept(m_mu, m_background, lpClrBkg); }

HRESULT FakeVmr::SetMixingPrefs(DWORD dwMixerPrefs) {
  return recordAndKeep(m_calls, m_mu, "SetMixingPrefs", dwMixerPrefs, m_mixingPrefs);
}

HRESULT FakeVmr::GetMixingPrefs(DWORD* pdwMixerPrefs) { return readKept(m_mu, m_mixingPrefs, pdwMixerPrefs); }

HRESULT FakeVmr::SetProcAmpControl(DWORD dwStreamID, VMR9ProcAmpControl* lpClrControl) {
  std::string call = "SetProcAmpControl(" + std::to_string(dwStreamID);
  if (lpClrControl) call += ";" + std::to_string(lpClrControl->dwFlags);
  HRESULT hr = m_calls.record("SetProcAmpControl", call + ")");
  if (FAILED(hr)) return hr;
  if (!lpClrControl) return E_POINTER;
  if (lpClrControl->dwSize != sizeof(VMR9ProcAmpControl) || (lpClrControl->dwFlags & ~ProcAmpControl9_Mask) != 0)
    return E_INVALIDARG;
  std::lock_guard g(m_mu);
  m_procAmp.push_back(*lpClrControl);
  const DWORD f = lpClrControl->dwFlags;
  if (f & ProcAmpControl9_Brightness) m_currentProcAmp.Brightness = lpClrControl->Brightness;
  if (f & ProcAmpControl9_Contrast) m_currentProcAmp.Contrast = lpClrControl->Contrast;
  if (f & ProcAmpControl9_Hue) m_currentProcAmp.Hue = lpClrControl->Hue;
  if (f & ProcAmpControl9_Saturation) m_currentProcAmp.Saturation = lpClrControl->Saturation;
  return S_OK;
}

HRESULT FakeVmr::GetProcAmpControl(DWORD, VMR9ProcAmpControl* lpClrControl) {
  if (!lpClrControl) return E_POINTER;
  if (lpClrControl->dwSize != sizeof(VMR9ProcAmpControl)) return E_INVALIDARG;
  std::lock_guard g(m_mu);
  *lpClrControl = m_currentProcAmp;
  lpClrControl->dwSize = sizeof(VMR9ProcAmpControl);
  lpClrControl->dwFlags = ProcAmpControl9_Mask;
  return S_OK;
}

HRESULT FakeVmr::GetProcAmpControlRange(DWORD dwStreamID, VMR9ProcAmpControlRange* lpClrControl) {
  std::string call = "GetProcAmpControlRange(" + std::to_string(dwStreamID);
  if (lpClrControl) call += ";" + std::to_string(lpClrControl->dwProperty);
  HRESULT hr = m_calls.record("GetProcAmpControlRange", call + ")");
  if (FAILED(hr)) return hr;
  if (!lpClrControl) return E_POINTER;
  if (lpClrControl->dwSize != sizeof(VMR9ProcAmpControlRange)) return E_INVALIDARG;
  std::lock_guard g(m_mu);
  auto it = m_config.procAmpRanges.find(lpClrControl->dwProperty);
  if (it == m_config.procAmpRanges.end()) return E_INVALIDARG;
  *lpClrControl = it->second;
  lpClrControl->dwSize = sizeof(VMR9ProcAmpControlRange);
  return S_OK;
}

// IVMRMixerBitmap

HRESULT FakeVmr::setAlphaBitmap(DWORD flags, HDC hdc, const RECT& src, const NORMALIZEDRECT& dst, float alpha,
                                COLORREF key, DWORD filterMode, const char* method) {
  HRESULT hr = m_calls.record(method, std::string(method) + "(" + std::to_string(flags) + ")");
  if (FAILED(hr)) return hr;
  CapturedAlphaBitmap captured{flags, hdc, src, dst, alpha, key, filterMode, QImage()};
  const bool disable = (flags & VMRBITMAP_DISABLE) != 0;
  if (!disable && (flags & VMRBITMAP_HDC)) {
    const QImage whole = ui::imageOfDc(hdc);
    if (whole.isNull()) return E_INVALIDARG;
    const QRect area(src.left, src.top, src.right - src.left, src.bottom - src.top);
    if (area.isEmpty() || !whole.rect().contains(area)) return E_INVALIDARG;
    captured.pixels = whole.copy(area);
  }
  if (!disable && (alpha < 0.0f || alpha > 1.0f)) return E_INVALIDARG;
  std::lock_guard g(m_mu);
  m_bitmaps.push_back(std::move(captured));
  return S_OK;
}

HRESULT FakeVmr::SetAlphaBitmap(const VMRALPHABITMAP* p) {
  if (!p) return E_POINTER;
  return setAlphaBitmap(p->dwFlags, p->hdc, p->rSrc, p->rDest, p->fAlpha, p->clrSrcKey, 0, "SetAlphaBitmap");
}

HRESULT FakeVmr::UpdateAlphaBitmapParameters(PVMRALPHABITMAP p) {
  if (!p) return E_POINTER;
  return setAlphaBitmap(p->dwFlags, p->hdc, p->rSrc, p->rDest, p->fAlpha, p->clrSrcKey, 0,
                        "UpdateAlphaBitmapParameters");
}

HRESULT FakeVmr::GetAlphaBitmapParameters(PVMRALPHABITMAP p) {
  if (!p) return E_POINTER;
  std::lock_guard g(m_mu);
  if (m_bitmaps.empty()) return E_FAIL;
  const CapturedAlphaBitmap& b = m_bitmaps.back();
  *p = VMRALPHABITMAP{b.flags, b.hdc, nullptr, b.source, b.destination, b.alpha, b.colorKey};
  return S_OK;
}

HRESULT FakeVmr::SetAlphaBitmap(const VMR9AlphaBitmap* p) {
  if (!p) return E_POINTER;
  return setAlphaBitmap(p->dwFlags, p->hdc, p->rSrc, p->rDest, p->fAlpha, p->clrSrcKey, p->dwFilterMode,
                        "SetAlphaBitmap");
}

HRESULT FakeVmr::UpdateAlphaBitmapParameters(const VMR9AlphaBitmap* p) {
  if (!p) return E_POINTER;
  return setAlphaBitmap(p->dwFlags, p->hdc, p->rSrc, p->rDest, p->fAlpha, p->clrSrcKey, p->dwFilterMode,
                        "UpdateAlphaBitmapParameters");
}

HRESULT FakeVmr::GetAlphaBitmapParameters(VMR9AlphaBitmap* p) {
  if (!p) return E_POINTER;
  std::lock_guard g(m_mu);
  if (m_bitmaps.empty()) return E_FAIL;
  const CapturedAlphaBitmap& b = m_bitmaps.back();
  *p = VMR9AlphaBitmap{b.flags, b.hdc, nullptr, b.source, b.destination, b.alpha, b.colorKey, b.filterMode};
  return S_OK;
}

// What the test reads.

void FakeVmr::setNativeSize(LONG width, LONG height) {
  std::lock_guard g(m_mu);
  m_config.nativeWidth = width;
  m_config.nativeHeight = height;
}

void FakeVmr::setConfig(FakeVmrConfig config) {
  std::lock_guard g(m_mu);
  m_config = std::move(config);
}

DWORD FakeVmr::renderingMode() {
  std::lock_guard g(m_mu);
  return m_mode;
}

DWORD FakeVmr::numberOfStreams() {
  std::lock_guard g(m_mu);
  return m_streams;
}

HWND FakeVmr::clippingWindow() {
  std::lock_guard g(m_mu);
  return m_window;
}

RECT FakeVmr::sourceRect() {
  std::lock_guard g(m_mu);
  return m_src;
}

RECT FakeVmr::destinationRect() {
  std::lock_guard g(m_mu);
  return m_dst;
}

bool FakeVmr::hasOutputRect(DWORD stream) {
  std::lock_guard g(m_mu);
  return m_outputRects.count(stream) != 0;
}

NORMALIZEDRECT FakeVmr::outputRect(DWORD stream) {
  NORMALIZEDRECT r{};
  GetOutputRect(stream, &r);
  return r;
}

std::vector<CapturedRepaint> FakeVmr::repaints() {
  std::lock_guard g(m_mu);
  return m_repaints;
}

std::vector<CapturedAlphaBitmap> FakeVmr::alphaBitmaps() {
  std::lock_guard g(m_mu);
  return m_bitmaps;
}

std::vector<VMR9ProcAmpControl> FakeVmr::procAmpControls() {
  std::lock_guard g(m_mu);
  return m_procAmp;
}

long FakeVmr::receivedSamples() {
  std::lock_guard g(m_mu);
  return m_samples;
}

std::vector<dshowkit::Ref<FakeVmr>> FakeVmr::live() { return liveFakes<FakeVmr>().snapshot(); }

void FakeVmr::registerClass(int generation, FakeVmrConfig config) {
  const CLSID& clsid = generation == 9 ? CLSID_VideoMixingRenderer9 : CLSID_VideoMixingRenderer;
  win32::registerBuiltinClass(clsid, [generation, config](IUnknown* outer, REFIID riid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto vmr = create(generation, config);
    return vmr->NonDelegatingQueryInterface(riid, ppv);
  });
}

void FakeVmr::unregisterClass(int generation) {
  win32::unregisterBuiltinClass(generation == 9 ? CLSID_VideoMixingRenderer9 : CLSID_VideoMixingRenderer);
}

}  // namespace medialibkit
