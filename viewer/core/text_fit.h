// Texts measured in the windows' bold font, for the list pictures of the windows: the width and
// height of a text, and a text shortened until it fits a width (the callers add "..." then).
#pragma once

#include "platform/ui/gdi.h"
#include "platform/win32/types.h"

namespace viewer {

// Copies `text` into `out` (at most capacity - 1 characters, zero-filled) and drops characters
// from its end until it is no wider than `maxWidth` pixels in the face `faceName` (bytes in the
// UI code page) at `charWidth` x `charHeight`. 1 when the text was shortened, 0 when it fitted as
// it was (or could not be measured).
DWORD FitTextToWidth(HDC dc, const char* faceName, WORD charWidth, WORD charHeight, LONG maxWidth, LPCWSTR text,
                     LPWSTR out, int capacity);

// The extent of the whole text in the same font: 1 with width and height written, 0 when the
// measurement fails.
DWORD MeasureText(HDC dc, const char* faceName, WORD charWidth, WORD charHeight, LPCWSTR text, WORD* width,
                  WORD* height);

}  // namespace viewer
