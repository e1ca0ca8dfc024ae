/*
 * Renders text into device contexts and builds wide buttons from slice pictures. DrawTextOnCanvas
 * does the GDI work with a font it creates and deletes in the same call, and DrawButtonCaption
 * runs it once per picture density with scaled measures. FitTextToLabel shortens a text to what a
 * label's canvas can show. ComposeButtonImages takes its width from composedButtonUnits, so a
 * caption meant for such a button should be measured first.
 */
#include "viewer/forms/SkinText.h"

#include "platform/win32/codepage.h"
#include "viewer/core/language.h"

void DrawTextOnCanvas(HDC dc, WORD x, WORD height, WORD width, const char* faceName, WORD count, LPCWSTR text, WORD y) {
  WCHAR face[128] = {};
  // The buffer starts zeroed and the conversion may fill 127 of its 128 places, so the name stays
  // terminated. A null name leaves the face empty and the font mapper picks one.
  if (faceName) MultiByteToWideChar(viewer::LanguageCodePage, 0, faceName, -1, face, 127);
  HFONT font = CreateFontW(height, width, 0, 0, FW_SEMIBOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, face);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  if (text) TextOutW(dc, x, y, text, count);
  if (font) {
    // A font cannot be deleted while selected.
    SelectObject(dc, old);
    DeleteObject(font);
  }
}

namespace forms {

DWORD FitTextToLabel(const UnicodeString& text, TLabel* canvasOf, int capacity, UnicodeString* out, int maxWidth) {
  std::u16string fitted = text.substr(0, capacity > 0 ? static_cast<std::size_t>(capacity - 1) : 0);
  DWORD shortened = fitted.size() < text.size() ? 1 : 0;
  if (!fitted.empty() && canvasOf->Canvas->TextWidth(fitted) > maxWidth) {
    // Dropping characters one by one from the end stops at the longest prefix that fits; prefix
    // widths grow with their length, so a search between "fits" and "too wide" finds the same one.
    std::size_t fits = 0, tooWide = fitted.size();
    // Prefix `fits` is known to fit and `tooWide` known not to. With 10 characters of which 6 fit,
    // mid runs 5, 7, 6 and the loop ends at 6 and 7.
    while (tooWide - fits > 1) {
      const std::size_t mid = fits + (tooWide - fits) / 2;
      if (canvasOf->Canvas->TextWidth(fitted.substr(0, mid)) <= maxWidth)
        fits = mid;
      else
        tooWide = mid;
    }
    fitted.resize(fits);
    shortened = 1;
  }
  if (fitted.empty() && !text.empty()) shortened = 1;
  *out = fitted;
  return shortened;
}


void DrawButtonCaption(TImage* picture, TColor color, int x, int y, WORD height, WORD width, const std::string& face,
                       const UnicodeString& text) {
  picture->Picture->Bitmap->drawAtBothDensities([&](HDC dc, int scale) {
    SetTextColor(dc, static_cast<COLORREF>(color));
    SetBkMode(dc, TRANSPARENT);
    // Negative positions become 0 before the cast, since a WORD would wrap them to large values.
    DrawTextOnCanvas(dc, static_cast<WORD>(std::max(0, x) * scale), static_cast<WORD>(height * scale),
                     static_cast<WORD>(width * scale), face.c_str(), static_cast<WORD>(text.size()), text.c_str(),
                     static_cast<WORD>(std::max(0, y) * scale));
  });
}

// Rounds up to whole tens and adds two units: 40 gives 6, 41 gives 7.
int composedButtonUnits(int textWidth) { return textWidth % 10 != 0 ? textWidth / 10 + 3 : textWidth / 10 + 2; }

void ComposeButtonImages(const ButtonSlices& slices, TImage* target, WORD textWidth, int state) {
  const int s = state == 0 ? 0 : state == 1 ? 1 : 2;
  TImage* left = slices.slices[s][0];
  TImage* middle = slices.slices[s][1];
  TImage* right = slices.slices[s][2];
  const int n = composedButtonUnits(textWidth);
  const int width = n * 10;
  const int height = left->Picture->Height();
  target->Width = width;
  TBitmap* bitmap = target->Picture->Bitmap;
  bitmap->SetSize(0, 0);  // sized afresh, so the slices' 2x pictures compose a 2x one
  bitmap->SetSize(width, height);
  // One left slice and n - 2 middles; with n = 6 and slices ten wide, the middles start at 10, 20,
  // 30 and 40 and the right slice at 50.
  for (int i = 0; i < n - 1; ++i) {
    if (i == 0)
      bitmap->Canvas->Draw(0, 0, left->Picture->Bitmap);
    else
      bitmap->Canvas->Draw(left->Picture->Width() + (i - 1) * middle->Picture->Width(), 0, middle->Picture->Bitmap);
  }
  bitmap->Canvas->Draw(width - right->Picture->Width(), 0, right->Picture->Bitmap);
  target->Invalidate();
}

}  // namespace forms
