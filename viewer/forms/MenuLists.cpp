/*
 * Keeps a list's background, text pictures, selection bar and scroll pad in step. The background's
 * Top is the scroll position: the steps and ShowRow work out a new one, hand it to setTop and let
 * PlaceScrollPad derive the pad, while a drag runs the other way, from pad to list. The list
 * height is asked of a callback at each use, so it may change between calls.
 */
#include "viewer/forms/MenuLists.h"

#include <QImage>
#include <algorithm>

namespace forms {

namespace {

constexpr TColor kTextKey = 0xFEFEFE;
constexpr QRgb kTextKeyRgb = 0xFFFEFEFE;
constexpr int kListWidth = 236;

// TColor has red in its low byte and QRgb has blue there, so the two swap, with full alpha added:
// 0x0000FF becomes 0xFFFF0000.
QRgb rgbOf(TColor c) {
  return 0xFF000000u | (static_cast<QRgb>(c & 0xFF) << 16) | (static_cast<QRgb>(c & 0xFF00)) |
         (static_cast<QRgb>(c >> 16 & 0xFF));
}

}  // namespace

MenuListView::MenuListView(const ListViewDesign& design, TImage* background, std::vector<TImage*> texts, TImage* bar,
                           TImage* pad, TImage* padOver, std::function<int()> listHeight)
    : design_(design),
      background_(background),
      texts_(std::move(texts)),
      bar_(bar),
      pad_(pad),
      padOver_(padOver),
      listHeight_(std::move(listHeight)) {}

int MenuListView::top() const { return background_->GetTop(); }

// The change is taken before the background moves, since top() reads the background. The bar
// stands at its row, not at the list's top, so it moves by the difference.
void MenuListView::setTop(int t) {
  const int delta = t - top();
  if (delta == 0) return;
  background_->Top = t;
  // A list of several text images (the channel tabs) scrolls the one on show; the others keep
  // their own place.
  for (TImage* text : texts_)
    if (texts_.size() == 1 || text->GetVisible()) text->Top = t;
  if (bar_ && bar_->GetVisible()) bar_->Top = bar_->GetTop() + delta;
}

void MenuListView::StepListDown() {
  const int p = design_.panelHeight, t = top(), l = listHeight_();
  // The last step is cut short at the list's end: with p 300, l 305 and t 0 the list goes to -5,
  // not -10.
  if (p - t <= l) setTop(l > p - (t - 10) ? t - 10 : p - l);
  PlaceScrollPad();
}

void MenuListView::StepListUp() {
  const int t = top();
  setTop(t + 10 < 0 ? t + 10 : 0);
  PlaceScrollPad();
}

void MenuListView::ShowRow(int row) {
  const int p = design_.panelHeight, l = listHeight_();
  const int rowTop = row * design_.rowHeight, rowBottom = std::min(rowTop + design_.rowHeight, l);
  int t = top();
  if (rowTop + t < 0)
    t = -rowTop;
  else if (rowBottom + t > p)
    t = p - rowBottom;
  // For a list shorter than the panel p - l is positive, and the outer min keeps the list at 0.
  setTop(std::min(0, std::max(t, p - l)));
  PlaceScrollPad();
}

void MenuListView::PlaceScrollPad() {
  const int p = design_.panelHeight, t = top(), l = listHeight_();
  int at = design_.padTop;
  // Tested first, so a list exactly as high as its panel (p - l is 0 too) has its pad at the top.
  if (t == 0) {
    at = design_.padTop;
  } else if (t == p - l) {
    at = design_.placedBottom;
  } else if (l > p) {
    at = design_.padTop + (-t * design_.placedFactor) / (l - p);
  }
  pad_->Top = at;
  padOver_->Top = at;
}

void MenuListView::padHover() {
  if (listHeight_() > design_.panelHeight) padOver_->Visible = true;
}

void MenuListView::padPress(int y) {
  dragging_ = true;
  pressY_ = y;
}

void MenuListView::padMove(int y) {
  if (!dragging_) return;
  // y is relative to the pad, which moves along with the drag, so pressY_ stays as pressed.
  int at = pad_->GetTop() + (y - pressY_);
  if (at < design_.padTop + 1) at = design_.padTop;
  if (at >= design_.draggedBottom) at = design_.draggedBottom;
  pad_->Top = at;
  padOver_->Top = at;
  const int p = design_.panelHeight, l = listHeight_();
  if (at == design_.padTop) {
    setTop(0);
  } else if (at == design_.draggedBottom) {
    setTop(std::min(0, p - l));
  } else if (l > p) {
    // With l 700, p 300, the pad 50 below padTop and a factor of 200 the list goes to -100.
    // PlaceScrollPad is not called: its own factor could pull the pad from under the pointer.
    setTop(-((l - p) * (at - design_.padTop)) / design_.draggedFactor);
  }
}

void MenuListView::reserveRows(int rows) {
  rows = std::clamp(rows, 0, design_.maxRows);
  const int height = std::max(design_.panelHeight, rows * design_.rowHeight);
  TBitmap* back = background_->Picture->Bitmap;
  const int had = back->Empty() ? 0 : back->GetHeight();
  if (height <= had) return;
  back->SetSize(kListWidth, height);
  if (tile_ && !tile_->Empty())
    for (int y = had - had % tile_->GetHeight(); y < height; y += tile_->GetHeight()) back->Canvas->Draw(0, y, tile_);
  background_->SetBounds(background_->GetLeft(), background_->GetTop(), kListWidth, height);
  for (TImage* text : texts_) {
    TBitmap* bitmap = text->Picture->Bitmap;
    // The bitmap keeps the rows drawn so far; what it adds is made the key colour.
    const int before = bitmap->Empty() ? 0 : bitmap->GetHeight();
    const int wide = bitmap->Empty() ? 0 : bitmap->GetWidth();
    bitmap->SetSize(kListWidth, height);
    // At both densities: the rows drawn so far keep their 2x text on a dense screen.
    bitmap->editAtBothDensities([&](QImage& now, int scale) {
      for (int y = 0; y < now.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(now.scanLine(y));
        // Old rows are filled only right of their old width, which keeps their text; added rows
        // are filled whole.
        std::fill(line + (y < before * scale ? std::min(wide * scale, now.width()) : 0), line + now.width(),
                  kTextKeyRgb);
      }
    });
    bitmap->TransparentColor = kTextKey;
    text->Transparent = true;
    text->SetBounds(text->GetLeft(), text->GetTop(), kListWidth, height);
  }
}

void MenuListView::recolourRow(TImage* text, int row, TColor color) const {
  TBitmap* bitmap = text->Picture->Bitmap;
  if (bitmap->Empty() || row < 0) return;
  const QRgb to = rgbOf(color);
  // At both densities: the row's 2x text stays on a dense screen.
  bitmap->editAtBothDensities([&](QImage& image, int scale) {
    const int first = row * design_.rowHeight * scale;
    const int last = std::min((row * design_.rowHeight + design_.rowHeight - 1) * scale - 1, image.height() - 1);
    const int right = std::min(kListWidth * scale - 1, image.width() - 1);
    for (int y = first; y <= last; ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = design_.textLeft * scale; x <= right; ++x)
        if ((line[x] & 0xFFFFFF) != (kTextKeyRgb & 0xFFFFFF)) line[x] = to;
    }
  });
  text->Invalidate();
}

void TouchImage(TImage* image) {
  image->Picture->Bitmap->Modified();
  image->Invalidate();
}

}  // namespace forms
