// The video mixing renderers of both generations in windowless mode, as the platform defines them:
// the class identifiers, IVMRFilterConfig, IVMRWindowlessControl, IVMRMixerControl and
// IVMRMixerBitmap with their "9" forms, in the platform's slot order with their platform IIDs,
// and the records they pass (the alpha bitmap, the normalized rectangle, the proc-amp control and
// range). A renderer's input pin is "VMR Input0".
#pragma once

#include <cstddef>

#include "platform/com/unknown.h"
#include "platform/win32/status.h"

// Declares the binary contract for driving either generation of the renderer; apart from
// compile-time layout checks, nothing here executes. A caller creates the filter from a class
// identifier, asks it for the interfaces by IID, and passes the plain records below by pointer.
// The filter configuration comes first, because the rendering mode has to be chosen before the
// input pin is connected. Windowless control then places and repaints the picture, while the mixer
// interfaces adjust streams and blend a bitmap over them. The order of virtual methods and of
// record fields is the contract itself, so neither may be rearranged.
DEFINE_GUID(CLSID_VideoMixingRenderer, 0xB87BEB7B, 0x8D29, 0x423F, 0xAE, 0x4D, 0x65, 0x82, 0xC1, 0x01, 0x75, 0xAC);
DEFINE_GUID(CLSID_VideoMixingRenderer9, 0x51B4ABF3, 0x748F, 0x4E3B, 0xA2, 0x76, 0xC8, 0x28, 0x33, 0x0E, 0x92, 0x6A);

DEFINE_GUID(IID_IVMRFilterConfig, 0x9E5530C5, 0x7034, 0x48B4, 0xBB, 0x46, 0x0B, 0x8A, 0x6E, 0xFC, 0x8E, 0x36);
DEFINE_GUID(IID_IVMRWindowlessControl, 0x0EB1088C, 0x4DCD, 0x46F0, 0x87, 0x8F, 0x39, 0xDA, 0xE8, 0x6A, 0x51, 0xB7);
DEFINE_GUID(IID_IVMRMixerControl, 0x1C1A17B0, 0xBED0, 0x415D, 0x97, 0x4B, 0xDC, 0x66, 0x96, 0x13, 0x15, 0x99);
DEFINE_GUID(IID_IVMRMixerBitmap, 0x1E673275, 0x0257, 0x40AA, 0xAF, 0x20, 0x7C, 0x60, 0x8D, 0x4A, 0x04, 0x28);
DEFINE_GUID(IID_IVMRFilterConfig9, 0x5A804648, 0x4F66, 0x4867, 0x9C, 0x43, 0x4F, 0x5C, 0x82, 0x2C, 0xF1, 0xB8);
DEFINE_GUID(IID_IVMRWindowlessControl9, 0x8F537D09, 0xF85E, 0x4414, 0xB2, 0x3B, 0x50, 0x2E, 0x54, 0xC7, 0x99, 0x27);
DEFINE_GUID(IID_IVMRMixerControl9, 0x1A777EAA, 0x47C8, 0x4930, 0xB2, 0xC9, 0x8F, 0xEE, 0x1C, 0x1B, 0x0F, 0x3B);
DEFINE_GUID(IID_IVMRMixerBitmap9, 0xCED175E5, 0x1935, 0x4820, 0x81, 0xBD, 0xFF, 0x6A, 0xD0, 0x0C, 0x91, 0x08);

// The name of a renderer's one input pin.
inline constexpr WCHAR kVmrInputPinName[] = u"VMR Input0";

// Rendering modes (VMRMode / VMR9Mode).
inline constexpr DWORD VMRMode_Windowed = 0x1;
// The windowless control interfaces apply to this mode: the renderer draws into a window the
// application owns instead of creating its own.
inline constexpr DWORD VMRMode_Windowless = 0x2;
inline constexpr DWORD VMRMode_Renderless = 0x4;
inline constexpr DWORD VMR9Mode_Windowed = 0x1;
inline constexpr DWORD VMR9Mode_Windowless = 0x2;
inline constexpr DWORD VMR9Mode_Renderless = 0x4;

// Aspect-ratio modes.
inline constexpr DWORD VMR_ARMODE_NONE = 0;
// Keeps the picture's proportions inside the destination rectangle; the bands left over are
// painted in the border colour.
inline constexpr DWORD VMR_ARMODE_LETTER_BOX = 1;

// VMRALPHABITMAP flags.
inline constexpr DWORD VMRBITMAP_DISABLE = 0x1;
// Each flag tells the renderer which field of the record to read: this one hdc, ENTIREDDS pDDS,
// SRCCOLORKEY clrSrcKey, SRCRECT rSrc. They combine by OR, so a device-context bitmap with a
// colour key is 0x2 | 0x8 = 0xA.
inline constexpr DWORD VMRBITMAP_HDC = 0x2;
inline constexpr DWORD VMRBITMAP_ENTIREDDS = 0x4;
inline constexpr DWORD VMRBITMAP_SRCCOLORKEY = 0x8;
inline constexpr DWORD VMRBITMAP_SRCRECT = 0x10;
// VMR9AlphaBitmap flags.
inline constexpr DWORD VMR9AlphaBitmap_Disable = 0x1;
inline constexpr DWORD VMR9AlphaBitmap_hDC = 0x2;
inline constexpr DWORD VMR9AlphaBitmap_EntireDDS = 0x4;
inline constexpr DWORD VMR9AlphaBitmap_SrcColorKey = 0x8;
inline constexpr DWORD VMR9AlphaBitmap_SrcRect = 0x10;
// The five flags above have the same values as their VMRBITMAP_ counterparts; this one has no
// counterpart and goes with dwFilterMode, the field that only the 9 record has.
inline constexpr DWORD VMR9AlphaBitmap_FilterMode = 0x20;

// VMR9ProcAmpControl flags and VMR9ProcAmpControlRange properties.
inline constexpr DWORD ProcAmpControl9_Brightness = 0x1;
inline constexpr DWORD ProcAmpControl9_Contrast = 0x2;
inline constexpr DWORD ProcAmpControl9_Hue = 0x4;
inline constexpr DWORD ProcAmpControl9_Saturation = 0x8;
// The OR of the four property flags: 0x1 | 0x2 | 0x4 | 0x8 = 0xF.
inline constexpr DWORD ProcAmpControl9_Mask = 0xF;

// Only pointers to these types appear below, so forward declarations are enough and no DirectDraw
// or Direct3D header is pulled in.
struct IDirectDrawSurface7;
struct IDirect3DSurface9;
struct IVMRImageCompositor;
struct IVMRImageCompositor9;

// Edges as fractions of the composition space, not pixels. For example {0.5, 0.5, 1, 1} is the
// lower right quarter, which in a 640x480 composition covers x 320 to 640 and y 240 to 480.
struct NORMALIZEDRECT {
  float left;
  float top;
  float right;
  float bottom;
};
using VMR9NormalizedRect = NORMALIZEDRECT;

// What the renderer blends over the video. With an HDC the bitmap selected into it is the image,
// rSrc a rectangle of it; rDest places it in the composition space (0..1 on both axes).
struct VMRALPHABITMAP {
  // VMRBITMAP_ flags; they decide which of the following fields count.
  DWORD dwFlags;
  HDC hdc;
  IDirectDrawSurface7* pDDS;
  RECT rSrc;
  NORMALIZEDRECT rDest;
  // Opacity of the whole bitmap, from 0 (invisible) to 1 (opaque).
  FLOAT fAlpha;
  COLORREF clrSrcKey;
};
using PVMRALPHABITMAP = VMRALPHABITMAP*;

// Field for field the same as VMRALPHABITMAP up to clrSrcKey, except that the surface is a
// Direct3D 9 one; dwFilterMode is appended. The longer record means the two types are not
// interchangeable, even where their offsets agree.
struct VMR9AlphaBitmap {
  DWORD dwFlags;
  HDC hdc;
  IDirect3DSurface9* pDDS;
  RECT rSrc;
  VMR9NormalizedRect rDest;
  FLOAT fAlpha;
  COLORREF clrSrcKey;
  DWORD dwFilterMode;
};

// dwSize is 24: the record as the platform lays it out.
struct VMR9ProcAmpControl {
  // The caller sets this to sizeof the record before passing it.
  DWORD dwSize;
  // ProcAmpControl9_ flags naming which of the four values below are meaningful; brightness and
  // hue together are 0x1 | 0x4 = 0x5.
  DWORD dwFlags;
  float Brightness;
  float Contrast;
  float Hue;
  float Saturation;
};
// Describes one property at a time, so learning the limits of all four takes four queries.
struct VMR9ProcAmpControlRange {
  DWORD dwSize;
  DWORD dwProperty;  // one ProcAmpControl9_ flag
  float MinValue;
  float MaxValue;
  float DefaultValue;
  float StepSize;
};
// Four floats make 16 bytes; two DWORDs and four 4-byte values make 8 + 16 = 24. A changed field
// type or stray padding stops the build here.
static_assert(sizeof(NORMALIZEDRECT) == 16 && sizeof(VMR9ProcAmpControl) == 24 && sizeof(VMR9ProcAmpControlRange) == 24);
// Pins the shared part of the two bitmap records. With 8-byte pointers rSrc lies at 24 in both
// (flags, padding, two pointers) and clrSrcKey at 60.
static_assert(offsetof(VMRALPHABITMAP, rSrc) == offsetof(VMR9AlphaBitmap, rSrc) &&
              offsetof(VMRALPHABITMAP, clrSrcKey) == offsetof(VMR9AlphaBitmap, clrSrcKey));

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Slots follow the three of IUnknown, so SetImageCompositor is slot 3 and SetRenderingMode slot 8,
// counting from 0. Inserting or moving a method would send calls to the wrong function in the
// platform's object.
struct IVMRFilterConfig : IUnknown {
  virtual HRESULT SetImageCompositor(IVMRImageCompositor* lpVMRImgCompositor) = 0;
  virtual HRESULT SetNumberOfStreams(DWORD dwMaxStreams) = 0;
  virtual HRESULT GetNumberOfStreams(DWORD* pdwMaxStreams) = 0;
  virtual HRESULT SetRenderingPrefs(DWORD dwRenderFlags) = 0;
  virtual HRESULT GetRenderingPrefs(DWORD* pdwRenderFlags) = 0;
  // Takes one VMRMode_ value, not a combination, and has to be called before the renderer is
  // connected.
  virtual HRESULT SetRenderingMode(DWORD Mode) = 0;
  virtual HRESULT GetRenderingMode(DWORD* pMode) = 0;
};

struct IVMRWindowlessControl : IUnknown {
  // The aspect-ratio outputs may be NULL.
  virtual HRESULT GetNativeVideoSize(LONG* lpWidth, LONG* lpHeight, LONG* lpARWidth, LONG* lpARHeight) = 0;
  virtual HRESULT GetMinIdealVideoSize(LONG* lpWidth, LONG* lpHeight) = 0;
  virtual HRESULT GetMaxIdealVideoSize(LONG* lpWidth, LONG* lpHeight) = 0;
  // Either rectangle may be NULL (that one is left as it was).
  virtual HRESULT SetVideoPosition(const RECT* lpSRCRect, const RECT* lpDSTRect) = 0;
  virtual HRESULT GetVideoPosition(RECT* lpSRCRect, RECT* lpDSTRect) = 0;
  virtual HRESULT GetAspectRatioMode(DWORD* lpAspectRatioMode) = 0;
  // Takes one of the VMR_ARMODE_ values.
  virtual HRESULT SetAspectRatioMode(DWORD AspectRatioMode) = 0;
  // Names the application window the video is drawn into.
  virtual HRESULT SetVideoClippingWindow(HWND hwnd) = 0;
  // For the window's WM_PAINT handling: no renderer window exists in this mode to repaint itself.
  virtual HRESULT RepaintVideo(HWND hwnd, HDC hdc) = 0;
  // To be called when the window receives WM_DISPLAYCHANGE, so that the renderer can adapt to the
  // new display mode.
  virtual HRESULT DisplayModeChanged() = 0;
  // A packed DIB (BITMAPINFOHEADER, colour table, pixels) in task memory; the caller frees it.
  virtual HRESULT GetCurrentImage(BYTE** lpDib) = 0;
  virtual HRESULT SetBorderColor(COLORREF Clr) = 0;
  virtual HRESULT GetBorderColor(COLORREF* lpClr) = 0;
  // The colour-key pair exists only in this generation. It sits in the last two slots, so the
  // slots before it line up with IVMRWindowlessControl9.
  virtual HRESULT SetColorKey(COLORREF Clr) = 0;
  virtual HRESULT GetColorKey(COLORREF* lpClr) = 0;
};

// dwStreamID counts input pins from 0, so "VMR Input0" is stream 0.
struct IVMRMixerControl : IUnknown {
  virtual HRESULT SetAlpha(DWORD dwStreamID, float Alpha) = 0;
  virtual HRESULT GetAlpha(DWORD dwStreamID, float* pAlpha) = 0;
  virtual HRESULT SetZOrder(DWORD dwStreamID, DWORD dwZ) = 0;
  virtual HRESULT GetZOrder(DWORD dwStreamID, DWORD* pZ) = 0;
  virtual HRESULT SetOutputRect(DWORD dwStreamID, const NORMALIZEDRECT* pRect) = 0;
  virtual HRESULT GetOutputRect(DWORD dwStreamID, NORMALIZEDRECT* pRect) = 0;
  virtual HRESULT SetBackgroundClr(COLORREF ClrBkg) = 0;
  virtual HRESULT GetBackgroundClr(COLORREF* lpClrBkg) = 0;
  virtual HRESULT SetMixingPrefs(DWORD dwMixerPrefs) = 0;
  virtual HRESULT GetMixingPrefs(DWORD* pdwMixerPrefs) = 0;
};

struct IVMRMixerBitmap : IUnknown {
  // Supplies the image together with its parameters; UpdateAlphaBitmapParameters changes
  // parameters such as fAlpha or rDest without handing over the image again.
  virtual HRESULT SetAlphaBitmap(const VMRALPHABITMAP* pBmpParms) = 0;
  virtual HRESULT UpdateAlphaBitmapParameters(PVMRALPHABITMAP pBmpParms) = 0;
  virtual HRESULT GetAlphaBitmapParameters(PVMRALPHABITMAP pBmpParms) = 0;
};

// Same slots as IVMRFilterConfig; only the compositor type differs, and SetRenderingMode takes the
// VMR9Mode_ values.
struct IVMRFilterConfig9 : IUnknown {
  virtual HRESULT SetImageCompositor(IVMRImageCompositor9* lpVMRImgCompositor) = 0;
  virtual HRESULT SetNumberOfStreams(DWORD dwMaxStreams) = 0;
  virtual HRESULT GetNumberOfStreams(DWORD* pdwMaxStreams) = 0;
  virtual HRESULT SetRenderingPrefs(DWORD dwRenderFlags) = 0;
  virtual HRESULT GetRenderingPrefs(DWORD* pdwRenderFlags) = 0;
  virtual HRESULT SetRenderingMode(DWORD Mode) = 0;
  virtual HRESULT GetRenderingMode(DWORD* pMode) = 0;
};

// IVMRWindowlessControl without its colour-key pair. The IIDs are distinct, so a caller supporting
// both generations keeps two separate pointers.
struct IVMRWindowlessControl9 : IUnknown {
  virtual HRESULT GetNativeVideoSize(LONG* lpWidth, LONG* lpHeight, LONG* lpARWidth, LONG* lpARHeight) = 0;
  virtual HRESULT GetMinIdealVideoSize(LONG* lpWidth, LONG* lpHeight) = 0;
  virtual HRESULT GetMaxIdealVideoSize(LONG* lpWidth, LONG* lpHeight) = 0;
  virtual HRESULT SetVideoPosition(const RECT* lpSRCRect, const RECT* lpDSTRect) = 0;
  virtual HRESULT GetVideoPosition(RECT* lpSRCRect, RECT* lpDSTRect) = 0;
  virtual HRESULT GetAspectRatioMode(DWORD* lpAspectRatioMode) = 0;
  virtual HRESULT SetAspectRatioMode(DWORD AspectRatioMode) = 0;
  virtual HRESULT SetVideoClippingWindow(HWND hwnd) = 0;
  virtual HRESULT RepaintVideo(HWND hwnd, HDC hdc) = 0;
  virtual HRESULT DisplayModeChanged() = 0;
  virtual HRESULT GetCurrentImage(BYTE** lpDib) = 0;
  virtual HRESULT SetBorderColor(COLORREF Clr) = 0;
  virtual HRESULT GetBorderColor(COLORREF* lpClr) = 0;
};

// The first ten methods match IVMRMixerControl slot for slot; the three proc-amp methods are
// appended.
struct IVMRMixerControl9 : IUnknown {
  virtual HRESULT SetAlpha(DWORD dwStreamID, float Alpha) = 0;
  virtual HRESULT GetAlpha(DWORD dwStreamID, float* pAlpha) = 0;
  virtual HRESULT SetZOrder(DWORD dwStreamID, DWORD dwZ) = 0;
  virtual HRESULT GetZOrder(DWORD dwStreamID, DWORD* pZ) = 0;
  virtual HRESULT SetOutputRect(DWORD dwStreamID, const VMR9NormalizedRect* pRect) = 0;
  virtual HRESULT GetOutputRect(DWORD dwStreamID, VMR9NormalizedRect* pRect) = 0;
  virtual HRESULT SetBackgroundClr(COLORREF ClrBkg) = 0;
  virtual HRESULT GetBackgroundClr(COLORREF* lpClrBkg) = 0;
  virtual HRESULT SetMixingPrefs(DWORD dwMixerPrefs) = 0;
  virtual HRESULT GetMixingPrefs(DWORD* pdwMixerPrefs) = 0;
  // The record needs dwSize = 24 and, in dwFlags, the properties to change.
  virtual HRESULT SetProcAmpControl(DWORD dwStreamID, VMR9ProcAmpControl* lpClrControl) = 0;
  virtual HRESULT GetProcAmpControl(DWORD dwStreamID, VMR9ProcAmpControl* lpClrControl) = 0;
  // The caller fills dwSize and dwProperty.
  virtual HRESULT GetProcAmpControlRange(DWORD dwStreamID, VMR9ProcAmpControlRange* lpClrControl) = 0;
};

struct IVMRMixerBitmap9 : IUnknown {
  virtual HRESULT SetAlphaBitmap(const VMR9AlphaBitmap* pBmpParms) = 0;
  // Unlike the first-generation form, this takes the record as const.
  virtual HRESULT UpdateAlphaBitmapParameters(const VMR9AlphaBitmap* pBmpParms) = 0;
  virtual HRESULT GetAlphaBitmapParameters(VMR9AlphaBitmap* pBmpParms) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
