// Recording fakes of the platform's video mixing renderers (VMR7 and VMR9) in windowless mode, for
// the media library's renderer, window, picture and on-screen-display tests. A fake answers only
// its generation's interfaces (VMR7: IVMRFilterConfig, IVMRWindowlessControl, IVMRMixerControl,
// IVMRMixerBitmap; VMR9: the "9" forms, with the proc-amp calls), has one input pin "VMR Input0"
// that accepts any video type and drops what it receives, and keeps what it was told:
//   - the rendering mode, stream count, clipping window, source and destination rectangles,
//     output rectangles per stream, repaints (with whether the DC was a live one);
//   - every alpha bitmap, with a copy of the pixels of its source rectangle taken from the DC at
//     the call (alpha as stored), its key colour and alpha;
//   - every proc-amp control record.
// It answers a configurable native size, current images (a generated 32-bit picture, one with
// biSizeImage 0, or bytes the test gives) and proc-amp ranges (a step of 0 included). Any method
// can be made to fail (FakeCalls::fail with the method's name).
#pragma once

#include <QImage>
#include <map>
#include <mutex>
#include <vector>

#include "platform/dshow/filter.h"
#include "platform/dshow/vmr.h"
#include "tests/dshow_kit/ref.h"
#include "tests/medialib_kit/fake_calls.h"
#include "tests/medialib_kit/fake_input_pin.h"

namespace medialibkit {

struct FakeVmrConfig {
  LONG nativeWidth = 720;
  LONG nativeHeight = 480;
  LONG aspectWidth = 4;
  LONG aspectHeight = 3;
  // GetCurrentImage: a bottom-up 32-bit picture of the native size whose pixel (x, y) counted
  // from the top is currentImagePixel(x, y); with imageSizeZero its biSizeImage is 0 (legal for
  // BI_RGB). A non-empty currentImageBytes is returned instead, as it stands.
  bool imageSizeZero = false;
  std::vector<BYTE> currentImageBytes;
  // VMR9 proc-amp ranges by property flag (ProcAmpControl9_Brightness ...).
  std::map<DWORD, VMR9ProcAmpControlRange> procAmpRanges = defaultProcAmpRanges();

  static std::map<DWORD, VMR9ProcAmpControlRange> defaultProcAmpRanges();
};

// The generated picture's pixel (0x00RRGGBB) at (x, y), y counted from the top.
DWORD currentImagePixel(LONG x, LONG y);

struct CapturedAlphaBitmap {
  DWORD flags = 0;
  HDC hdc = nullptr;
  RECT source{};
  NORMALIZEDRECT destination{};
  float alpha = 0;
  COLORREF colorKey = 0;
  DWORD filterMode = 0;  // VMR9 only
  QImage pixels;         // the source rectangle of the DC's bitmap; null without a live DC
};

struct CapturedRepaint {
  HWND window = nullptr;
  HDC hdc = nullptr;
  bool liveDc = false;  // the DC was a valid DC during the call
};

class FakeVmr final : public CBaseFilter,
                      public IVMRFilterConfig,
                      public IVMRWindowlessControl,
                      public IVMRMixerControl,
                      public IVMRMixerBitmap,
                      public IVMRFilterConfig9,
                      public IVMRWindowlessControl9,
                      public IVMRMixerControl9,
                      public IVMRMixerBitmap9 {
 public:
  // generation 7 or 9.
  static dshowkit::Ref<FakeVmr> create(int generation, FakeVmrConfig config = {});

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingRelease() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  // IVMRFilterConfig / IVMRFilterConfig9
  HRESULT SetImageCompositor(IVMRImageCompositor* lpVMRImgCompositor) override;
  HRESULT SetImageCompositor(IVMRImageCompositor9* lpVMRImgCompositor) override;
  HRESULT SetNumberOfStreams(DWORD dwMaxStreams) override;
  HRESULT GetNumberOfStreams(DWORD* pdwMaxStreams) override;
  HRESULT SetRenderingPrefs(DWORD dwRenderFlags) override;
  HRESULT GetRenderingPrefs(DWORD* pdwRenderFlags) override;
  HRESULT SetRenderingMode(DWORD Mode) override;
  HRESULT GetRenderingMode(DWORD* pMode) override;

  // IVMRWindowlessControl / IVMRWindowlessControl9
  HRESULT GetNativeVideoSize(LONG* lpWidth, LONG* lpHeight, LONG* lpARWidth, LONG* lpARHeight) override;
  HRESULT GetMinIdealVideoSize(LONG* lpWidth, LONG* lpHeight) override;
  HRESULT GetMaxIdealVideoSize(LONG* lpWidth, LONG* lpHeight) override;
  HRESULT SetVideoPosition(const RECT* lpSRCRect, const RECT* lpDSTRect) override;
  HRESULT GetVideoPosition(RECT* lpSRCRect, RECT* lpDSTRect) override;
  HRESULT GetAspectRatioMode(DWORD* lpAspectRatioMode) override;
  HRESULT SetAspectRatioMode(DWORD AspectRatioMode) override;
  HRESULT SetVideoClippingWindow(HWND hwnd) override;
  HRESULT RepaintVideo(HWND hwnd, HDC hdc) override;
  HRESULT DisplayModeChanged() override;
  HRESULT GetCurrentImage(BYTE** lpDib) override;
  HRESULT SetBorderColor(COLORREF Clr) override;
  HRESULT GetBorderColor(COLORREF* lpClr) override;
  HRESULT SetColorKey(COLORREF Clr) override;
  HRESULT GetColorKey(COLORREF* lpClr) override;

  // IVMRMixerControl / IVMRMixerControl9
  HRESULT SetAlpha(DWORD dwStreamID, float Alpha) override;
  HRESULT GetAlpha(DWORD dwStreamID, float* pAlpha) override;
  HRESULT SetZOrder(DWORD dwStreamID, DWORD dwZ) override;
  HRESULT GetZOrder(DWORD dwStreamID, DWORD* pZ) override;
  HRESULT SetOutputRect(DWORD dwStreamID, const NORMALIZEDRECT* pRect) override;
  HRESULT GetOutputRect(DWORD dwStreamID, NORMALIZEDRECT* pRect) override;
  HRESULT SetBackgroundClr(COLORREF ClrBkg) override;
  HRESULT GetBackgroundClr(COLORREF* lpClrBkg) override;
  HRESULT SetMixingPrefs(DWORD dwMixerPrefs) override;
  HRESULT GetMixingPrefs(DWORD* pdwMixerPrefs) override;
  HRESULT SetProcAmpControl(DWORD dwStreamID, VMR9ProcAmpControl* lpClrControl) override;
  HRESULT GetProcAmpControl(DWORD dwStreamID, VMR9ProcAmpControl* lpClrControl) override;
  HRESULT GetProcAmpControlRange(DWORD dwStreamID, VMR9ProcAmpControlRange* lpClrControl) override;

  // IVMRMixerBitmap / IVMRMixerBitmap9
  HRESULT SetAlphaBitmap(const VMRALPHABITMAP* pBmpParms) override;
  HRESULT UpdateAlphaBitmapParameters(PVMRALPHABITMAP pBmpParms) override;
  HRESULT GetAlphaBitmapParameters(PVMRALPHABITMAP pBmpParms) override;
  HRESULT SetAlphaBitmap(const VMR9AlphaBitmap* pBmpParms) override;
  HRESULT UpdateAlphaBitmapParameters(const VMR9AlphaBitmap* pBmpParms) override;
  HRESULT GetAlphaBitmapParameters(VMR9AlphaBitmap* pBmpParms) override;

  // What the test reads and sets.
  int generation() const { return m_generation; }
  FakeCalls& calls() { return m_calls; }
  void setNativeSize(LONG width, LONG height);
  void setConfig(FakeVmrConfig config);
  DWORD renderingMode();
  DWORD numberOfStreams();
  HWND clippingWindow();
  // The last rectangles given to SetVideoPosition (an absent one leaves its value).
  RECT sourceRect();
  RECT destinationRect();
  bool hasOutputRect(DWORD stream);
  NORMALIZEDRECT outputRect(DWORD stream);
  std::vector<CapturedRepaint> repaints();
  std::vector<CapturedAlphaBitmap> alphaBitmaps();
  std::vector<VMR9ProcAmpControl> procAmpControls();
  long receivedSamples();
  IPin* inputPin() { return &m_pin; }

  // Live fakes in the process, oldest first (a fake leaves the list when it is destroyed).
  static std::vector<dshowkit::Ref<FakeVmr>> live();
  // Makes CoCreateInstance of CLSID_VideoMixingRenderer (generation 7) or
  // CLSID_VideoMixingRenderer9 (generation 9) create a fake with `config`; unregister removes it.
  static void registerClass(int generation, FakeVmrConfig config = {});
  static void unregisterClass(int generation);

 private:
  FakeVmr(int generation, FakeVmrConfig config);
  HRESULT setAlphaBitmap(DWORD flags, HDC hdc, const RECT& src, const NORMALIZEDRECT& dst, float alpha, COLORREF key,
                         DWORD filterMode, const char* method);
  bool answers(REFIID riid) const;

  CCritSec m_lock;
  FakeInputPin m_pin;
  const int m_generation;
  FakeCalls m_calls;

  std::mutex m_mu;  // guards everything below
  FakeVmrConfig m_config;
  DWORD m_mode = 0;
  DWORD m_streams = 0;
  DWORD m_prefs = 0;
  HWND m_window = nullptr;
  RECT m_src{};
  RECT m_dst{};
  DWORD m_aspectMode = VMR_ARMODE_NONE;
  COLORREF m_border = 0;
  COLORREF m_colorKey = 0;
  COLORREF m_background = 0;
  DWORD m_mixingPrefs = 0;
  std::map<DWORD, NORMALIZEDRECT> m_outputRects;
  std::map<DWORD, float> m_alpha;
  std::map<DWORD, DWORD> m_zorder;
  std::vector<CapturedRepaint> m_repaints;
  std::vector<CapturedAlphaBitmap> m_bitmaps;
  std::vector<VMR9ProcAmpControl> m_procAmp;
  VMR9ProcAmpControl m_currentProcAmp{};
  long m_samples = 0;
};

}  // namespace medialibkit
