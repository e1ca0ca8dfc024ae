// The on-screen display: eight text slots drawn into a text surface, composed with the
// text-stream renderer's last picture into a mixing surface, which the video renderer blends over
// the video as its alpha bitmap with a colour key and a global opacity. Both surfaces have the
// renderer's native video size. Everything here runs under OsdLock: the viewer's requests come
// with ApiLock held, the renderer's pictures on the renderer's own thread.
#include "medialib/osd.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/quillon.h"
#include "medialib/trace.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/vmr.h"
#include "platform/ui/gdi.h"

namespace medialib {
namespace {

constexpr WCHAR kOsdFace[] = u"Arial";
std::atomic<LPCWSTR> g_faceOverride{nullptr};

constexpr DWORD kRedrawOnly = 17;
constexpr DWORD kLastSubOperation = 16;

// Slot numbers by content.
enum Slot : std::size_t {
  kTopLeftText = 0,
  kCentreText = 1,
  kTime = 2,
  kRightText = 3,
  kBar = 4,
  kCornerText = 5,
  kDate = 6,
  kTopRightText = 7,
};

// Where each present slot is drawn, in drawing order.
enum class Column { Margin, Centred, RightOfAll, LeftOfSlot7, LeftOfSlots7And2 };
enum class Row { Margin, BelowSlot0, Half, BelowTopRightGroup, SevenEighths };
struct Placement {
  std::size_t slot;
  Column x;
  Row y;
};
constexpr Placement kPlacements[] = {
    {kCornerText, Column::Margin, Row::Margin},
    {kTopLeftText, Column::Margin, Row::BelowSlot0},
    {kCentreText, Column::Centred, Row::Half},
    {kTopRightText, Column::RightOfAll, Row::Margin},
    {kTime, Column::LeftOfSlot7, Row::Margin},
    {kDate, Column::LeftOfSlots7And2, Row::Margin},
    {kRightText, Column::RightOfAll, Row::BelowTopRightGroup},
    {kBar, Column::Centred, Row::SevenEighths},
};

// The DIB pixel (0xAARRGGBB in memory order B, G, R, A) of a COLORREF (0x00BBGGRR), alpha 0.
DWORD pixelOf(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Fills the surface with the key colour as GDI would (alpha 0), straight into its pixels.
void fillSurface(const OsdSurface& s, DWORD width, DWORD height, COLORREF key) {
  if (!s.Exists || s.Pixels == nullptr) return;
  GdiFlush();
  std::fill_n(s.Pixels, static_cast<std::size_t>(width) * height, pixelOf(key));
}

void deleteSurface(OsdSurface& s) {
  if (s.Dc != nullptr) DeleteDC(s.Dc);  // lets go of the bitmap it selected
  if (s.Bitmap != nullptr) DeleteObject(s.Bitmap);
  if (s.Spare != nullptr) DeleteObject(s.Spare);
  s = OsdSurface{};
}

// The surface at width x height: its DC kept, its bitmap (or the spare one) kept when it has that
// size, else a new bitmap made and the current one kept as the spare. False (the surface released)
// when one cannot be made. `fresh`: the bitmap was made now, its pixels all 0 as a DIB section's
// start.
bool sizeSurface(OsdSurface& s, DWORD width, DWORD height, bool* fresh) {
  *fresh = false;
  if (s.Dc == nullptr) s.Dc = CreateCompatibleDC(nullptr);
  if (s.Dc == nullptr) return false;
  if (s.Bitmap != nullptr && s.Width == width && s.Height == height) {
    s.Exists = 1;
    return true;
  }
  if (s.Spare != nullptr && s.SpareWidth == width && s.SpareHeight == height) {
    std::swap(s.Bitmap, s.Spare);
    std::swap(s.Pixels, s.SparePixels);
    std::swap(s.Width, s.SpareWidth);
    std::swap(s.Height, s.SpareHeight);
    SelectObject(s.Dc, s.Bitmap);
    s.Exists = 1;
    return true;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = static_cast<LONG>(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = width * height * 4;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(s.Dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    deleteSurface(s);
    return false;
  }
  SelectObject(s.Dc, bitmap);
  if (s.Spare != nullptr) DeleteObject(s.Spare);
  s.Spare = std::exchange(s.Bitmap, bitmap);
  s.SparePixels = std::exchange(s.Pixels, static_cast<DWORD*>(bits));
  s.SpareWidth = std::exchange(s.Width, width);
  s.SpareHeight = std::exchange(s.Height, height);
  s.Exists = 1;
  *fresh = true;
  return true;
}

// A picture of the text-stream renderer goes with the bitmap selected into it (deleting the DC
// alone would leave the bitmap behind).
void deletePicture(HDC picture) {
  const HGDIOBJ bitmap = GetCurrentObject(picture, OBJ_BITMAP);
  DeleteDC(picture);
  if (bitmap != nullptr) DeleteObject(bitmap);
}

// Copies a text into a slot, cut to what the slot holds and terminated.
void copySlotText(OsdTextSlot& slot, LPCWSTR text) {
  std::size_t n = 0;
  if (text != nullptr) {
    while (n + 1 < kOsdTextUnits && text[n] != 0) {
      slot.Text[n] = text[n];
      ++n;
    }
  }
  std::fill(slot.Text + n, slot.Text + kOsdTextUnits, WCHAR{0});
}

std::size_t textLength(const WCHAR* text) {
  std::size_t n = 0;
  while (n < kOsdTextUnits && text[n] != 0) ++n;
  return n;
}

HRESULT textRendererCall(MyFilterGraph& gm, DWORD width, DWORD height) {
  IUnknown* renderer = gm.Components[indexOf(Component::TextStreamRenderer)];
  if (renderer == nullptr || !gm.Loaded[indexOf(Component::TextStreamRenderer)]) return S_OK;
  auto control = dshow::queryInterface<ITextStreamRendererControl>(renderer, IID_ITextStreamRendererControl);
  if (!control) return E_NOINTERFACE;
  const HRESULT hr = control->SetVideoSize(width, height);
  if (FAILED(hr)) QuillonTrace("MyFilterGraph::SetupOsdLayout", "the text-stream renderer refused the video size");
  return S_OK;
}

// Surfaces at the native size: rebuilt when it differs from the OSD size. `resized` tells.
HRESULT followNativeSize(MyFilterGraph& gm, bool* resized) {
  *resized = false;
  DWORD width = 0;
  DWORD height = 0;
  if (FAILED(gm.AcquireNativeVideoSize(&width, &height)) || width == 0 || height == 0) return S_OK;
  if (width == gm.OsdWidth && height == gm.OsdHeight) return S_OK;
  if (gm.Osd.SurfacesExist) {
    gm.ClearAllOsdSurfaces();
    gm.MixOsdBitmapIntoRenderer();
  }
  gm.CreateOsdSurfaces(width, height);
  *resized = true;
  return textRendererCall(gm, width, height);
}

}  // namespace

// ---- formatters

std::size_t FormatOsdTime(BYTE hour, BYTE minute, BYTE second, WCHAR* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  buffer[0] = 0;
  if (capacity < 9) return 0;
  const BYTE fields[3] = {hour, minute, second};
  std::size_t n = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) buffer[n++] = u':';
    // Two digits each, tens as value / 10 (a value past 99 shows what that gives).
    buffer[n++] = static_cast<WCHAR>(u'0' + fields[i] / 10);
    buffer[n++] = static_cast<WCHAR>(u'0' + fields[i] % 10);
  }
  buffer[n] = 0;
  return n;
}

std::size_t FormatOsdDate(WORD year, BYTE month, BYTE day, WCHAR* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  buffer[0] = 0;
  if (capacity < 11) return 0;
  std::size_t n = 0;
  auto two = [&](unsigned v) {
    buffer[n++] = static_cast<WCHAR>(u'0' + (v / 10) % 10);
    buffer[n++] = static_cast<WCHAR>(u'0' + v % 10);
  };
  two(month);
  buffer[n++] = u'/';
  two(day);
  buffer[n++] = u'/';
  for (unsigned div = 1000; div > 0; div /= 10) buffer[n++] = static_cast<WCHAR>(u'0' + (year / div) % 10);
  buffer[n] = 0;
  return n;
}

std::size_t FormatOsdBar(BYTE length, BYTE filled, WCHAR* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  buffer[0] = 0;
  if (length > kOsdTextUnits) return 0;
  const std::size_t marks = std::min<std::size_t>(length, capacity - 1);
  for (std::size_t i = 0; i < marks; ++i) buffer[i] = i < filled ? u'|' : u'.';
  buffer[marks] = 0;
  return marks;
}

OsdFontSize OsdFontSizeFor(DWORD osdWidth, DWORD osdHeight) {
  auto even = [](DWORD v) {
    const int b = static_cast<BYTE>(v);
    return (b & 1) ? b + 1 : b;
  };
  return {even(osdWidth / 42), even(osdHeight / 16)};
}

void SetOsdFontFaceForTesting(LPCWSTR face) { g_faceOverride.store(face); }

// ---- the graph manager's display methods

HRESULT MyFilterGraph::OsdTextRequest(const OsdTextControl& request) {
  const DWORD op = request.SubOperation;
  if (op == 0) return SetupOsdLayout(request.OsdLayout);
  if (op > kLastSubOperation) return E_INVALIDARG;
  OsdLockHold hold;
  ClearOsdSurface();
  if (op % 2 == 1) {
    SetupOSDTextToOsdScriptSurface(op, &request.TextItem);
  } else {
    ClearOsdText(op);
  }
  DrawOsdSurfaces();
  return MixOsdBitmapIntoRenderer();
}

HRESULT MyFilterGraph::SetupOsdLayout(const DWORD* values) {
  if (values == nullptr) return E_POINTER;
  // The key colour and opacity are read by the renderer's pictures too.
  OsdLockHold hold;
  Osd.LayoutField1 = values[0];
  Osd.LayoutField2 = values[1];
  OsdKeyColour = values[2];
  OsdOpacityPercent = static_cast<BYTE>(values[3]);
  bool resized = false;
  return followNativeSize(*this, &resized);
}

HRESULT MyFilterGraph::FollowNativeVideoSize() {
  OsdLockHold hold;
  bool resized = false;
  const HRESULT hr = followNativeSize(*this, &resized);
  if (FAILED(hr)) return hr;
  if (!resized) return S_OK;
  ClearOsdSurface();
  RedrawOsdText();
  DrawOsdSurfaces();
  return MixOsdBitmapIntoRenderer();
}

HRESULT MyFilterGraph::CreateOsdSurfaces(DWORD width, DWORD height) {
  OsdWidth = width;
  OsdHeight = height;
  Osd.SourceRect = RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  for (OsdSurface* s : {&Osd.Text, &Osd.Mixing}) {
    bool fresh = false;
    if (!sizeSurface(*s, width, height, &fresh)) {
      QuillonTrace("MyFilterGraph::CreateOsdSurfaces", "CreateDIBSection failed: the surface stays absent");
      continue;
    }
    // A new bitmap's pixels are 0 already, which is the usual key colour (black): writing them
    // again would touch every page of a surface of a whole picture at once (tens of milliseconds
    // for one at 1920 x 1080, on the viewer's thread), where drawing touches them as it goes.
    if (!fresh || pixelOf(OsdKeyColour) != 0) fillSurface(*s, width, height, OsdKeyColour);
  }
  Osd.SurfacesExist = Osd.Mixing.Exists;
  return Osd.SurfacesExist ? S_OK : E_FAIL;
}

void MyFilterGraph::ReleaseOsdSurfaces() {
  deleteSurface(Osd.Text);
  deleteSurface(Osd.Mixing);
  Osd.SurfacesExist = 0;
}

void MyFilterGraph::ReleaseOsdResources() {
  if (Osd.RendererPicture != nullptr) deletePicture(std::exchange(Osd.RendererPicture, nullptr));
  Osd.RendererPictureWidth = 0;
  Osd.RendererPictureHeight = 0;
  ReleaseOsdSurfaces();
}

void MyFilterGraph::ClearOsdSurface() { fillSurface(Osd.Text, OsdWidth, OsdHeight, OsdKeyColour); }
void MyFilterGraph::ClearMixingSurface() { fillSurface(Osd.Mixing, OsdWidth, OsdHeight, OsdKeyColour); }
void MyFilterGraph::ClearAllOsdSurfaces() {
  ClearOsdSurface();
  ClearMixingSurface();
}

HRESULT MyFilterGraph::ClearOsdText(DWORD subOperation) {
  if (subOperation >= 2 && subOperation <= kLastSubOperation && subOperation % 2 == 0) {
    Osd.Slots[(subOperation - 2) / 2].Present = 0;
  }
  return RedrawOsdText();
}

HRESULT MyFilterGraph::RedrawOsdText() { return SetupOSDTextToOsdScriptSurface(kRedrawOnly, nullptr); }

HRESULT MyFilterGraph::SetupOSDTextToOsdScriptSurface(DWORD code, const OsdTextItem* item) {
  if (!Osd.Text.Exists || Osd.Text.Dc == nullptr) return S_OK;
  const LONG W = static_cast<LONG>(OsdWidth);
  const LONG H = static_cast<LONG>(OsdHeight);
  const OsdFontSize size = OsdFontSizeFor(OsdWidth, OsdHeight);
  LPCWSTR face = g_faceOverride.load();
  if (face == nullptr) face = kOsdFace;
  HFONT font = CreateFontW(size.height, size.width, 0, 0, FW_EXTRABOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FIXED_PITCH, face);
  if (font == nullptr) {
    font = CreateFontW(size.height, size.width, 0, 0, FW_EXTRABOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FIXED_PITCH, u"");
  }
  if (font == nullptr) {
    QuillonTrace("MyFilterGraph::SetupOSDTextToOsdScriptSurface", "no font for the on-screen display");
    return S_OK;
  }
  const HDC dc = Osd.Text.Dc;
  const HGDIOBJ previousFont = SelectObject(dc, font);

  if (item != nullptr && code % 2 == 1 && code >= 1 && code <= 15) {
    OsdTextSlot& slot = Osd.Slots[(code - 1) / 2];
    slot.Present = 1;
    switch ((code - 1) / 2) {
      case kTime:
        FormatOsdTime(item->Hour, item->Minute, item->Second, slot.Text, kOsdTextUnits);
        break;
      case kDate:
        FormatOsdDate(item->Year, item->Month, item->Day, slot.Text, kOsdTextUnits);
        break;
      case kBar:
        FormatOsdBar(item->BarLength, item->BarFilled, slot.Text, kOsdTextUnits);
        break;
      default:
        copySlotText(slot, item->Text);
        break;
    }
    slot.TextColour = item->TextColour;
    slot.BackgroundColour = item->BackgroundColour;
  }

  const bool anyPresent = std::any_of(Osd.Slots.begin(), Osd.Slots.end(), [](const OsdTextSlot& s) { return s.Present; });
  if (anyPresent) {
    const LONG mx = W / 36;
    const LONG my = H / 30;
    const LONG w18 = W / 18;
    auto drawnWidth = [&](std::size_t k) { return static_cast<LONG>(Osd.Slots[k].DrawnWidth); };
    auto drawnHeight = [&](std::size_t k) { return static_cast<LONG>(Osd.Slots[k].DrawnHeight); };
    for (const Placement& p : kPlacements) {
      OsdTextSlot& slot = Osd.Slots[p.slot];
      if (!slot.Present) continue;
      const int units = static_cast<int>(textLength(slot.Text));
      SIZE extent{};
      if (!GetTextExtentPoint32W(dc, slot.Text, units, &extent)) continue;
      slot.DrawnWidth = static_cast<DWORD>(extent.cx + W / 80);
      slot.DrawnHeight = static_cast<DWORD>(extent.cy + H / 100);
      LONG x = 0;
      switch (p.x) {
        case Column::Margin: x = mx; break;
        case Column::Centred: x = (W - drawnWidth(p.slot) - w18) / 2; break;
        case Column::RightOfAll: x = W - mx - extent.cx; break;
        case Column::LeftOfSlot7: x = W - mx - drawnWidth(kTopRightText) - extent.cx; break;
        case Column::LeftOfSlots7And2: x = W - mx - drawnWidth(kTopRightText) - drawnWidth(kTime) - extent.cx; break;
      }
      LONG y = 0;
      switch (p.y) {
        case Row::Margin: y = my; break;
        case Row::BelowSlot0: y = my + drawnHeight(kTopLeftText); break;
        case Row::Half: y = H / 2; break;
        case Row::SevenEighths: y = 7 * H / 8; break;
        case Row::BelowTopRightGroup: {
          LONG below = 0;
          for (std::size_t k : {kTopRightText, kTime, kDate}) {
            if (Osd.Slots[k].Present) {
              below = drawnHeight(k);
              break;
            }
          }
          y = my + below;
          break;
        }
      }
      SetBkColor(dc, slot.BackgroundColour);
      SetTextColor(dc, slot.TextColour);
      TextOutW(dc, x, y, slot.Text, units);
    }
  }
  SelectObject(dc, previousFont);
  DeleteObject(font);
  return S_OK;
}

void MyFilterGraph::DrawOsdSurfaces() {
  ClearMixingSurface();
  if (!Osd.Mixing.Exists) return;
  const LONG W = static_cast<LONG>(OsdWidth);
  const LONG H = static_cast<LONG>(OsdHeight);
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // A picture whose size is 0 or larger than its bitmap is refused by AlphaBlend and not shown.
  if (Osd.RendererPicture != nullptr && Osd.RendererPictureWidth != 0 && Osd.RendererPictureHeight != 0) {
    AlphaBlend(Osd.Mixing.Dc, 0, 0, W, H, Osd.RendererPicture, 0, 0, Osd.RendererPictureWidth,
               Osd.RendererPictureHeight, blend);
  }
  if (Osd.Text.Exists && Osd.Text.Pixels != nullptr) {
    // What GDI drew carries alpha 0: the text becomes opaque, the key-coloured background (and
    // black, the key colour's usual value) fully transparent, so a key colour other than black
    // does not cover the captions. Blending such a layer over the mixing surface keeps the
    // transparent pixels and replaces the rest: one pass does both.
    GdiFlush();
    const DWORD key = pixelOf(OsdKeyColour);
    const std::size_t count = static_cast<std::size_t>(OsdWidth) * OsdHeight;
    const DWORD* text = Osd.Text.Pixels;
    DWORD* mixing = Osd.Mixing.Pixels;
    for (std::size_t i = 0; i < count; ++i) {
      const DWORD rgb = text[i] & 0x00FFFFFF;
      if (rgb != 0 && rgb != key) mixing[i] = rgb | 0xFF000000;
    }
  }
}

HRESULT MyFilterGraph::MixOsdBitmapIntoRenderer() {
  IUnknown* renderer = Components[indexOf(Component::VideoRenderer)];
  if (renderer == nullptr || RendererKind == RendererKindCode::None) return E_FAIL;
  const NORMALIZEDRECT whole{0.0f, 0.0f, 1.0f, 1.0f};
  const FLOAT alpha = static_cast<FLOAT>(OsdOpacityPercent / 100.0);
  if (RendererKind == RendererKindCode::Vmr9) {
    auto mixer = dshow::queryInterface<IVMRMixerBitmap9>(renderer, IID_IVMRMixerBitmap9);
    if (!mixer) return E_NOINTERFACE;
    if (Osd.Mixing.Dc == nullptr) return E_FAIL;
    const VMR9AlphaBitmap bitmap{VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_SrcColorKey,
                                 Osd.Mixing.Dc,
                                 nullptr,
                                 Osd.SourceRect,
                                 whole,
                                 alpha,
                                 OsdKeyColour,
                                 0};
    return mixer->SetAlphaBitmap(&bitmap);
  }
  auto mixer = dshow::queryInterface<IVMRMixerBitmap>(renderer, IID_IVMRMixerBitmap);
  if (!mixer) return E_NOINTERFACE;
  if (Osd.Mixing.Dc == nullptr) return E_FAIL;
  const VMRALPHABITMAP bitmap{VMRBITMAP_HDC | VMRBITMAP_SRCCOLORKEY, Osd.Mixing.Dc, nullptr, Osd.SourceRect, whole,
                              alpha, OsdKeyColour};
  return mixer->SetAlphaBitmap(&bitmap);
}

void MyFilterGraph::SwapTextRendererDC(HDC picture, WORD width, WORD height) {
  OsdLockHold hold;
  if (Osd.RendererPicture != nullptr && Osd.RendererPicture != picture) deletePicture(Osd.RendererPicture);
  // A null picture leaves nothing to show: the captions go.
  Osd.RendererPicture = picture;
  Osd.RendererPictureWidth = picture != nullptr ? width : 0;
  Osd.RendererPictureHeight = picture != nullptr ? height : 0;
  DrawOsdSurfaces();
  MixOsdBitmapIntoRenderer();
}

void MyFilterGraph::StopTextStreamPictures() {
  IUnknown* renderer = Components[indexOf(Component::TextStreamRenderer)];
  if (renderer == nullptr) return;
  auto control = dshow::queryInterface<ITextStreamRendererControl>(renderer, IID_ITextStreamRendererControl);
  if (control) control->SetBitmapCallback(nullptr);
}

}  // namespace medialib
