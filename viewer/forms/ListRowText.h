// Text drawn into the rows of the menu window's list pictures: face names in the language code
// page, texts shortened to a width with "...", and drawing at a row position in one colour.
#pragma once

#include <string>

#include "platform/ui/gdi.h"
#include "platform/vcl/extctrls.h"
#include "platform/win32/types.h"

namespace forms {

class MenuListView;
// Makes the list's pictures hold row `row`, growing them in doubling steps (a picture grown row by
// row would be copied once per row).
void reserveRowsFor(MenuListView& list, int row);

// A face name as the text functions take it: bytes in the language code page.
std::string rowFaceBytes(const UnicodeString& face);
// The text (at most 511 characters) shortened to `maxWidth` at width x height, with "..." when
// shortened.
UnicodeString fitRowText(const std::string& face, WORD width, WORD height, LONG maxWidth, const UnicodeString& text);
// Draws the text with its cell's top at (x, y) of the picture, transparent, in `color`, in whole
// pixels at both densities (semibold unless `weight` says otherwise).
void drawRowText(TImage* picture, int x, int y, WORD height, WORD width, const std::string& face,
                 const UnicodeString& text, TColor color, int weight = FW_SEMIBOLD);
// Every pixel of the rectangle (clipped to the picture) of colour `from` becomes `to`; with
// `from` negative every pixel does.
void recolourRect(TImage* picture, int left, int top, int right, int bottom, long from, TColor to);

// The menu window's two-line rows (guide events, schedules) and the lists' width.
inline constexpr int kTwoLineRowHeight = 39;
inline constexpr int kMenuListWidth = 236;
// The text of two-line row `row` from x = `left` to the list's right edge: black turns white on
// the selection bar, white turns back to black when the row is left.
void highlightTwoLineRow(TImage* text, int left, int row, bool selected);

}  // namespace forms
