// Text drawn into the windows' pictures, and wide text buttons composed from slices.
#pragma once

#include "platform/ui/gdi.h"
#include "platform/vcl/extctrls.h"
#include "platform/win32/types.h"

// Draws `count` characters of `text` at (x, y) of the DC (y is the top of the character cell) in a
// weight-600 ClearType font of the face (bytes in the language code page, at most 127 characters
// kept) at `height` x average `width`, in the DC's current colours. When the font cannot be made
// the DC's current font draws.
void DrawTextOnCanvas(HDC dc, WORD x, WORD height, WORD width, const char* faceName, WORD count, LPCWSTR text, WORD y);

namespace forms {

// Copies `text` into *out (at most capacity - 1 characters) and keeps the longest prefix that the
// label's font measures no wider than `maxWidth` (the windows show it with "..." then); 1 when it
// was shortened.
DWORD FitTextToLabel(const UnicodeString& text, TLabel* canvasOf, int capacity, UnicodeString* out, int maxWidth);

// Writes a button's caption into its picture with DrawTextOnCanvas (transparent background), at
// the picture's 1x pixels and, when it has one, its 2x picture at twice the size.
void DrawButtonCaption(TImage* picture, TColor color, int x, int y, WORD height, WORD width, const std::string& face,
                       const UnicodeString& text);

// The slices of a wide button: left, middle and right per state (normal, mouse-over, pressed).
struct ButtonSlices {
  TImage* slices[3][3];  // [state][left, middle, right]
};

// Units of ten pixels a composed button takes for a text `textWidth` wide.
int composedButtonUnits(int textWidth);
// Sets the target picture to n x 10 pixels and copies the state's slices into it: the left slice
// at 0, middles from its right edge, the right slice last at the right edge. State 0 normal, 1
// mouse-over, anything else pressed.
void ComposeButtonImages(const ButtonSlices& slices, TImage* target, WORD textWidth, int state);

}  // namespace forms
