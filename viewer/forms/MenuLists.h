// The list views every list page of the menu window shares: rows drawn once into tall text
// bitmaps (transparent on 0xFEFEFE) over a striped background, both scrolled together inside a
// clipping panel by 10-pixel steps, a scroll pad that follows or drives the scrolling, a selection
// bar that moves with the rows, and row recolouring over the bitmap's scan lines.
#pragma once

#include <functional>
#include <vector>

#include "platform/vcl/extctrls.h"
#include "platform/win32/types.h"

namespace forms {

// One list's constants (the menu window's list-view table).
struct ListViewDesign {
  int rowHeight;
  int maxRows;
  int panelHeight;    // P: the clipping panel
  int padTop;         // the pad at the list's top
  int placedBottom;   // the pad at the list's end, as the steps place it
  int draggedBottom;  // the pad's lowest place while dragged
  int placedFactor;   // pad travel per scrolled range, as the steps place it
  int draggedFactor;  // the same while dragged
  int textLeft;       // the first column a row's text may use (row recolouring)
};

class MenuListView {
 public:
  // `listHeight` answers L, the height of the rows drawn so far (0 when empty).
  MenuListView(const ListViewDesign& design, TImage* background, std::vector<TImage*> texts, TImage* bar,
               TImage* pad, TImage* padOver, std::function<int()> listHeight);

  const ListViewDesign& design() const { return design_; }
  const std::vector<TImage*>& texts() const { return texts_; }
  TImage* pad() const { return pad_; }
  TImage* padOver() const { return padOver_; }
  TImage* bar() const { return bar_; }

  // T: the common Top of the background and text images (0 or negative).
  int top() const;
  void StepListDown();
  void StepListUp();
  void PlaceScrollPad();
  // Scrolls the least that shows row `row` whole in the panel.
  void ShowRow(int row);
  // The pad-over image's left press, moves and release (y in the pad's coordinates).
  void padPress(int y);
  void padMove(int y);
  void padRelease() { dragging_ = false; }
  bool dragging() const { return dragging_; }
  // Moving over the plain pad shows the pad-over picture when the list is longer than its panel.
  void padHover();

  // The background and text bitmaps hold `rows` rows (at least the panel's height); they grow as
  // rows come, up to the list's row limit, so an empty list costs little memory.
  void reserveRows(int rows);
  // Recolours the text pixels of row `row` (those not 0xFEFEFE) from the text column to x 235.
  void recolourRow(TImage* text, int row, TColor color) const;

 private:
  // Sets T for the images and moves the bar (when shown) by the change.
  void setTop(int t);
  ListViewDesign design_;
  TImage* background_;
  std::vector<TImage*> texts_;
  TImage* bar_;
  TImage* pad_;
  TImage* padOver_;
  std::function<int()> listHeight_;
  TBitmap* tile_ = nullptr;
  bool dragging_ = false;
  int pressY_ = 0;

 public:
  // The striped tile copied down the background.
  void setTile(TBitmap* tile) { tile_ = tile; }
};

// Notifies an image's bitmap of a change and repaints the image from it.
void TouchImage(TImage* image);

}  // namespace forms
