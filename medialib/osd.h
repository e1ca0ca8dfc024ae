// The on-screen display's state: two 32-bpp surfaces of the native video size (the text surface
// the eight text slots are drawn into, the mixing surface that goes to the renderer as its alpha
// bitmap), the slots, and the last picture of the text-stream renderer. The graph manager holds
// one OsdState; everything in it is guarded by OsdLock. The methods that work on it are
// MyFilterGraph's (osd.cpp); the formatters and the placement table are here so tests reach them.
#pragma once

#include <array>
#include <cstddef>

#include "platform/win32/types.h"

struct OsdTextItem;

namespace medialib {

inline constexpr std::size_t kOsdSlotCount = 8;
// Units a slot holds, the terminator included.
inline constexpr std::size_t kOsdTextUnits = 64;

struct OsdTextSlot {
  DWORD Present = 0;
  WCHAR Text[kOsdTextUnits]{};
  COLORREF TextColour = 0;
  COLORREF BackgroundColour = 0;
  // Set each time the slot is drawn; kept when the slot is cleared (the layout reads them).
  DWORD DrawnWidth = 0;
  DWORD DrawnHeight = 0;
};

struct OsdSurface {
  DWORD Exists = 0;
  HDC Dc = nullptr;
  HBITMAP Bitmap = nullptr;
  DWORD* Pixels = nullptr;  // Width x Height pixels, bottom-up
  DWORD Width = 0;
  DWORD Height = 0;
  // The bitmap of the size before, kept for a change back: channel changes go between a few
  // picture sizes, and a fresh surface of a large picture costs more than the rest of a change.
  HBITMAP Spare = nullptr;
  DWORD* SparePixels = nullptr;
  DWORD SpareWidth = 0;
  DWORD SpareHeight = 0;
};

struct OsdState {
  DWORD LayoutField1 = 0;  // stored by the layout call, read by nothing
  DWORD LayoutField2 = 0;
  RECT SourceRect{};
  DWORD SurfacesExist = 0;  // follows the mixing surface
  OsdSurface Text;
  OsdSurface Mixing;
  // The text-stream renderer's last picture; the library owns the DC.
  HDC RendererPicture = nullptr;
  WORD RendererPictureWidth = 0;
  WORD RendererPictureHeight = 0;
  std::array<OsdTextSlot, kOsdSlotCount> Slots{};
};

// The slot texts: "hh:mm:ss", "mm/dd/yyyy" and a bar of `length` marks whose first `filled` are
// "|" and the rest ".". Each writes a terminated text into `buffer` of `capacity` units and
// returns the units written (0 and an empty text when it does not fit). A bar longer than the
// slot holds is cut to kOsdTextUnits - 1 marks; one above 64 is empty.
std::size_t FormatOsdTime(BYTE hour, BYTE minute, BYTE second, WCHAR* buffer, std::size_t capacity);
std::size_t FormatOsdDate(WORD year, BYTE month, BYTE day, WCHAR* buffer, std::size_t capacity);
std::size_t FormatOsdBar(BYTE length, BYTE filled, WCHAR* buffer, std::size_t capacity);

// The font the slots are drawn in: W / 42 by H / 16, each as an 8-bit value made even.
struct OsdFontSize {
  int width;
  int height;
};
OsdFontSize OsdFontSizeFor(DWORD osdWidth, DWORD osdHeight);

// Test hook: the face the slots are drawn in ("Arial" unless set; null restores it).
void SetOsdFontFaceForTesting(LPCWSTR face);

}  // namespace medialib
