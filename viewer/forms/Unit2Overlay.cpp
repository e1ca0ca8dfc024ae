// The full-screen window's channel list: a 308 x 325 overlay under the strip at the right edge of
// the monitor, with the menu window's tabs, channels and selection in 27-pixel rows. Each tab's
// rows are drawn once into its own tall text picture (transparent on black) over a striped
// background; scrolling only moves the pictures. The names are grey on the stripes and white on
// the blue selection bar (grey on it read at under 3:1). The pictures are drawn on at both
// densities, so on a dense screen the names show at the screen's own pixels. A click on a row or a tab is the menu window's
// (it tunes, selects and switches tabs); the overlay then copies the menu window's state.
#include <QImage>
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "viewer/core/control_state.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/ListRowText.h"
#include "viewer/forms/MenuLists.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/tabs/ChannelTabs.h"

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

constexpr const char16_t* kOverlay = u"Panel_FullScreenChList";
constexpr const char16_t* kView = u"Panel_FullScreen_ChListView";

constexpr int kOverlayWidth = 308;
constexpr int kRowHeight = 27;
constexpr int kViewWidth = 293;
constexpr int kPictureHeight = kChannelTabRows * kRowHeight;  // 6885
constexpr int kTextX = 45;
constexpr int kTextRight = 16;
// The pad travels 36 to 300; placed over 264 pixels, dragged over 268.
constexpr int kPadTop = 36;
constexpr int kPadBottom = 300;
constexpr int kPadPlacedTravel = 264;
constexpr int kPadDraggedTravel = 268;
constexpr int kStep = 10;
constexpr int kRepeatMs = 200;
constexpr QRgb kBlack = 0xFF000000;
constexpr TColor kRowTextColor = 0xAEAEAE;
constexpr TColor kLitRowTextColor = clWhite;

#define DTV_OVERLAY_TAB(n, left)                                                                              \
  DTV_PICTURE_BUTTON("Image_FullScreen_SelectCHListView" n, "Image_FullScreen_SelectCHListView" n, "_P", kOverlay, \
                     left, 8, 69, 16, 0, kPlain, kHand, kPlain, 0, kPlain)
#define DTV_OVERLAY_ARROW(name, top) \
  DTV_PICTURE_BUTTON(name, name, "_P", kOverlay, 297, top, 8, 10, kHand, kPlain, kHand, kPlain, 0, kPlain)

// The overlay's components, in the order of its design.
const ComponentRow kOverlayComponents[] = {
    {u"Image_FullScreen_FullScreen_ChList_BackGround", Class::Image, kOverlay, 0, 0, 308, 325,
     "Image_FullScreen_FullScreen_ChList_BackGround", kVisible, kPlain},
    {u"Image_FullScreen_ChlList_Close_M", Class::Image, kOverlay, 288, 7, 17, 16, "Image_FullScreen_ChlList_Close_M", kHand, kPlain},
    {u"Image_FullScreen_ChlList_Close_P", Class::Image, kOverlay, 288, 7, 17, 16, "Image_FullScreen_ChlList_Close_P", 0, kPlain},
    {u"Label_FullScreen_ChListTitle", Class::TntLabel, kOverlay, 54, 5, 185, 19, nullptr, 0, kPlain},
    DTV_OVERLAY_TAB("1", 4),
    DTV_OVERLAY_TAB("2", 75),
    DTV_OVERLAY_TAB("3", 146),
    DTV_OVERLAY_TAB("4", 217),
    {u"Panel_FullScreen_ChListView", Class::Panel, kOverlay, 3, 27, 293, 295, nullptr, kVisible, kPlain},
    {u"Image_FullScreen_ChListView_Main", Class::Image, kView, -1, 0, 293, 295, nullptr, kVisible, kPlain},
    // The bar lies under the rows' texts.
    {u"Image_FullScreen_ChListView_Select", Class::Image, kView, -1, 0, 294, 27, "Image_FullScreen_ChListView_Select", 0, kPlain},
    {u"Image_FullScreen_ChListView_Main_Text1", Class::Image, kView, -1, 0, 293, 295, nullptr, 0, kPlain},
    {u"Image_FullScreen_ChListView_Main_Text2", Class::Image, kView, -1, 0, 293, 295, nullptr, 0, kPlain},
    {u"Image_FullScreen_ChListView_Main_Text3", Class::Image, kView, -1, 0, 293, 295, nullptr, 0, kPlain},
    {u"Image_FullScreen_ChListView_Main_Text4", Class::Image, kView, -1, 0, 293, 295, nullptr, 0, kPlain},
    {u"Image_FullScreen_ChList_Scroll", Class::Image, kOverlay, 295, 26, 11, 296, "Image_FullScreen_ChList_Scroll", kVisible, kPlain},
    DTV_OVERLAY_ARROW("Image_FullScreen_ChList_Scroll_Up", 26),
    DTV_OVERLAY_ARROW("Image_FullScreen_ChList_Scroll_Down", 310),
    {u"Image_FullScreen_ChList_Scroll_Pad_N", Class::Image, kOverlay, 296, 36, 10, 10, "Image_FullScreen_ChList_Scroll_Pad_N", kHand, kPlain},
    {u"Image_FullScreen_ChList_Scroll_Pad_M", Class::Image, kOverlay, 296, 36, 10, 10, "Image_FullScreen_ChList_Scroll_Pad_M", kHand, kPlain},
    // The row tile, outside the client area.
    {u"Image_CHListView_Main_BackGround", Class::Image, nullptr, 0, 2000, 304, 270, "Image_CHListView_Main_BackGround", 0, kPlain},
};

#undef DTV_OVERLAY_TAB
#undef DTV_OVERLAY_ARROW

std::u16string tabName(int tab, const char16_t* state) {
  return u"Image_FullScreen_SelectCHListView" + std::u16string(1, static_cast<char16_t>(u'1' + tab)) + state;
}
std::u16string menuTabName(int tab, const char16_t* state) {
  return u"Image_SelectCHListView" + std::u16string(1, static_cast<char16_t>(u'1' + tab)) + state;
}

// Fills a bitmap with black (the text pictures' transparent colour), at both densities.
void fillBlack(TBitmap* bitmap) {
  if (bitmap->Empty()) return;
  bitmap->editAtBothDensities([](QImage& image, int) { image.fill(kBlack); });
}

// Makes a text picture `height` rows tall, the new rows black, at both densities.
void growBlack(TBitmap* bitmap, int height) {
  const int had = bitmap->Empty() ? 0 : bitmap->GetHeight();
  if (height <= had) return;
  bitmap->SetSize(kViewWidth, height);
  bitmap->editAtBothDensities([&](QImage& image, int scale) {
    for (int y = had * scale; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      std::fill(line, line + image.width(), kBlack);
    }
  });
}

}  // namespace

TImage* TForm2::ChannelTabText(int tab) const {
  // Looked up for every row drawn: the names stand ready.
  static constexpr std::u16string_view kNames[] = {
      u"Image_FullScreen_ChListView_Main_Text1", u"Image_FullScreen_ChListView_Main_Text2",
      u"Image_FullScreen_ChListView_Main_Text3", u"Image_FullScreen_ChListView_Main_Text4"};
  static_assert(std::size(kNames) == kChannelTabCount);
  if (tab < 0 || tab >= kChannelTabCount) return nullptr;
  return Skin->image(kNames[tab]);
}

int TForm2::ShownChannelTab() const { return forms::tabs::IndexOfKind(DisplayedChannelTabKind); }

void TForm2::buildOverlay() {
  Skin->build(kOverlayComponents);
  Skin->get<TPanel>(kView)->SetColor(clBlack);
  // The title stays hidden; it carries its line all the same.
  Skin->get<TLabel>(u"Label_FullScreen_ChListTitle")->Caption = forms::LanguageLine(26, 50);
  // The row background and the text pictures start one view high; the text pictures grow with the
  // rows, the background takes its whole 255 rows at a tab's first (a list never shown costs
  // little memory).
  TImage* background = Skin->image(u"Image_FullScreen_ChListView_Main");
  background->Picture->Bitmap->SetSize(kViewWidth, kOverlayViewHeight);
  background->Picture->Bitmap->Canvas->Draw(0, 0, Skin->image(u"Image_CHListView_Main_BackGround")->Picture->Bitmap);
  forms::TouchImage(background);
  for (int t = 0; t < kChannelTabCount; ++t) {
    TImage* text = ChannelTabText(t);
    growBlack(text->Picture->Bitmap, kOverlayViewHeight);
    text->Picture->Bitmap->TransparentColor = clBlack;
    text->Transparent = true;
  }
  for (const char16_t* name : {u"Image_FullScreen_ChList_Scroll_Pad_N", u"Image_FullScreen_ChList_Scroll_Pad_M"})
    Skin->image(name)->Top = kPadTop;
  Timer1 = Skin->get<TTimer>(u"Timer1");
  Timer1->Enabled = false;
  Timer1->Interval = kRepeatMs;
  Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };
}

void TForm2::wireOverlay() {
  TImage* background = Skin->image(u"Image_FullScreen_FullScreen_ChList_BackGround");
  TImage* closeM = Skin->image(u"Image_FullScreen_ChlList_Close_M");
  TImage* closeP = Skin->image(u"Image_FullScreen_ChlList_Close_P");
  const auto hideStrip = [this] {
    if (Panel_FullScreenLiveMenu->GetVisible()) Panel_FullScreenLiveMenu->Visible = false;
  };
  background->OnMouseMove = [this, background, closeM, hideStrip](TObject*, TShiftState, int x, int y) {
    HideHoverImagesExcept(background);
    if (x >= 288 && x <= 304 && y >= 6 && y <= 21 && closeM->GetEnabled()) closeM->Visible = true;
    hideStrip();
  };
  for (TControl* surface : {static_cast<TControl*>(Panel_FullScreenChList), Skin->get<TControl>(kView)})
    surface->OnMouseMove = [this, surface, hideStrip](TObject*, TShiftState, int, int) {
      HideHoverImagesExcept(surface);
      hideStrip();
    };
  // The wheel over the list scrolls it, three steps a notch.
  Panel_FullScreenChList->OnMouseWheel = [this](TObject*, TShiftState, int delta, TPoint, bool& handled) {
    handled = true;
    for (int i = 0; i < forms::wheelSteps(delta, 3); ++i) delta > 0 ? StepChannelListUp() : StepChannelListDown();
  };
  TImage* track = Skin->image(u"Image_FullScreen_ChList_Scroll");
  track->OnMouseMove = [this, track](TObject*, TShiftState, int, int) { HideHoverImagesExcept(track); };
  closeM->OnMouseDown = [closeP](TObject*, TMouseButton b, TShiftState, int, int) {
    if (b == mbLeft) closeP->Visible = true;
  };
  closeM->OnMouseUp = [closeP](TObject*, TMouseButton b, TShiftState, int, int) {
    if (b == mbLeft) closeP->Visible = false;
  };
  closeM->OnClick = [this](TObject* s) { Image_FullScreen_ChlList_Close_MClick(s); };

  // Tabs and rows: the menu window's handlers, then its state copied.
  for (int t = 0; t < kChannelTabCount; ++t) {
    TImage* n = Skin->image(tabName(t, u"_N"));
    TImage* m = Skin->image(tabName(t, u"_M"));
    TImage* p = Skin->image(tabName(t, u"_P"));
    n->OnMouseMove = [this, n, m, p](TObject*, TShiftState, int, int) {
      HideHoverImagesExcept(n);
      if (!p->GetVisible()) m->Visible = true;
    };
    m->OnMouseDown = [this, t](TObject*, TMouseButton b, TShiftState, int, int) {
      if (Form11) Form11->ChannelTabMouseDown(t, b);
      MirrorMenuChannelList();
      UpdateChannelListScrollBar();
      ShowSelectedChannelRow();
    };
    ChannelTabText(t)->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState shift, int x, int y) {
      if (Form11) Form11->Image_CHListView_Main_Text4MouseDown(s, b, shift, x, y);
      MirrorMenuChannelList();
      UpdateChannelListScrollBar();
      ShowSelectedChannelRow();
    };
  }

  // The pad.
  Image_FullScreen_ChList_Scroll_Pad_N->OnMouseMove = [this](TObject*, TShiftState, int, int) {
    const int tab = ShownChannelTab();
    if (tab >= 0 && ChannelTabs[tab].OverlayListHeight > kOverlayViewHeight) Image_FullScreen_ChList_Scroll_Pad_M->Visible = true;
  };
  Image_FullScreen_ChList_Scroll_Pad_M->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState, int, int y) {
    OverlayPadPress(b, y);
  };
  Image_FullScreen_ChList_Scroll_Pad_M->OnMouseMove = [this](TObject*, TShiftState, int, int y) { OverlayPadMove(y); };
  Image_FullScreen_ChList_Scroll_Pad_M->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int, int) {
    OverlayPadRelease();
  };

  // The arrows: one step at the press, then one every 200 ms until the release.
  for (bool down : {true, false}) {
    const std::u16string stem = down ? u"Image_FullScreen_ChList_Scroll_Down" : u"Image_FullScreen_ChList_Scroll_Up";
    TImage* n = Skin->image(stem + u"_N");
    TImage* m = Skin->image(stem + u"_M");
    TImage* p = Skin->image(stem + u"_P");
    n->OnMouseMove = [this, n, m](TObject*, TShiftState, int, int) {
      HideHoverImagesExcept(n);
      m->Visible = true;
    };
    m->OnMouseDown = [this, m, p, down](TObject*, TMouseButton b, TShiftState, int, int) {
      if (b != mbLeft) return;
      if (m->GetVisible()) {
        m->Visible = false;
        p->Visible = true;
      }
      if (down) {
        StepChannelListDown();
        overlayDownHeld_ = true;
      } else {
        StepChannelListUp();
        overlayUpHeld_ = true;
      }
      Timer1->Enabled = true;
    };
    m->OnMouseUp = [this, p, down](TObject*, TMouseButton, TShiftState, int, int) {
      p->Visible = false;
      Timer1->Enabled = false;
      (down ? overlayDownHeld_ : overlayUpHeld_) = false;
    };
  }
}

// ---- rows

void TForm2::ClearChannelList() {
  for (int t = 0; t < kChannelTabCount; ++t) {
    TImage* text = ChannelTabText(t);
    fillBlack(text->Picture->Bitmap);
    text->Top = 0;
    overlayLitRow_[t] = -1;
  }
  Image_FullScreen_ChListView_Main->Top = 0;
  Image_FullScreen_ChList_Scroll_Pad_N->Top = kPadTop;
  for (TControl* c : {static_cast<TControl*>(Image_FullScreen_ChList_Scroll_Pad_N), static_cast<TControl*>(Image_FullScreen_ChList_Scroll_Down_N),
                      static_cast<TControl*>(Image_FullScreen_ChList_Scroll_Up_N), static_cast<TControl*>(Image_FullScreen_ChListView_Select)})
    c->Visible = false;
  for (ChannelTabRecord& tab : ChannelTabs) {
    tab.OverlayListHeight = 0;
    tab.OverlayRowCount = 0;
  }
  PlaceChannelScrollPad();
  for (int t = 0; t < kChannelTabCount; ++t) ChannelTabText(t)->Invalidate();
}

BYTE TForm2::AppendChannelRow(BYTE hasVideo, const UnicodeString& text, DWORD kind, const UnicodeString& fontName) {
  // Kind 5 (other networks) lists in the tab the menu window lists it in.
  if (kind > 5) return 0;
  ChannelTabRecord* record = forms::tabs::TabOfKind(kind);
  if (record == nullptr || record->OverlayRowCount >= kChannelTabRows) return 0;
  const int tab = static_cast<int>(record - ChannelTabs);
  TImage* picture = ChannelTabText(tab);
  TBitmap* bitmap = picture->Picture->Bitmap;
  // The tab's picture grows in doublings of rows up to its 255: all of them at the first row would
  // be 8 MB of pixels for a tab of a few channels, and on a dense screen 32 MB more at 2x.
  if (const int needed = (record->OverlayRowCount + 1) * kRowHeight; bitmap->GetHeight() < needed) {
    int rows = 16;
    while (rows * kRowHeight < needed) rows *= 2;
    growBlack(bitmap, std::min(rows, kChannelTabRows) * kRowHeight);
    picture->SetBounds(picture->GetLeft(), picture->GetTop(), kViewWidth, bitmap->GetHeight());
  }
  // The row background takes its 255 rows at the first (its 2x picture is made only when drawn).
  TImage* background = Image_FullScreen_ChListView_Main;
  if (background->Picture->Bitmap->GetHeight() < kPictureHeight) {
    TBitmap* back = background->Picture->Bitmap;
    TBitmap* tile = Skin->image(u"Image_CHListView_Main_BackGround")->Picture->Bitmap;
    back->SetSize(kViewWidth, kPictureHeight);
    for (int k = 0; k * tile->GetHeight() < kPictureHeight && tile->GetHeight() > 0; ++k)
      back->Canvas->Draw(0, k * tile->GetHeight(), tile);
    background->SetBounds(background->GetLeft(), background->GetTop(), kViewWidth, kPictureHeight);
    forms::TouchImage(background);
  }

  // The core's row text carries the one-segment suffix already, as the menu window's rows show.
  const std::string face = forms::rowFaceBytes(fontName);
  const UnicodeString shown = forms::fitRowText(face, 8, 16, picture->GetWidth() - kTextX - kTextRight, text);
  const int n = record->OverlayRowCount;
  record->OverlayListHeight = static_cast<WORD>((n + 1) * kRowHeight);
  forms::drawRowText(picture, kTextX, kRowHeight * n + 4, 16, 8, face, shown,
                     overlayLitRow_[tab] == n ? kLitRowTextColor : kRowTextColor);
  picture->Invalidate();
  record->OverlayRowCount = static_cast<WORD>(n + 1);
  DrawChannelRowIcon(picture, static_cast<WORD>(n), hasVideo);
  if (record->OverlayListHeight > kOverlayViewHeight && record->Kind == DisplayedChannelTabKind)
    for (TImage* c : {Image_FullScreen_ChList_Scroll_Up_N, Image_FullScreen_ChList_Scroll_Down_N,
                      Image_FullScreen_ChList_Scroll_Pad_N})
      c->Visible = true;
  Image_FullScreen_ChList_Scroll_Pad_N->Top = kPadTop;
  PlaceChannelScrollPad();
  return 1;
}

void TForm2::DrawChannelRowIcon(TImage* text, WORD row, BYTE hasVideo) {
  if (!Form11 || !text) return;
  // Drawn as a picture: on a dense screen the icon's 2x picture goes beside the rows' 2x text.
  TBitmap* icon = Form11->Skin->image(hasVideo ? u"Image_ProgramList_TV" : u"Image_ProgramList_Radio")->Picture->Bitmap;
  if (icon->Empty() || text->Picture->Bitmap->Empty()) return;
  text->Picture->Bitmap->Canvas->Draw(7, kRowHeight * row + 4, icon);
  text->Invalidate();
}

void TForm2::lightOverlayRow(int tab, int row) {
  for (int t = 0; t < kChannelTabCount; ++t) {
    const int want = t == tab ? row : -1;
    if (overlayLitRow_[t] == want) continue;
    TImage* text = ChannelTabText(t);
    // The names only: the icons left of them keep their colours.
    const auto recolour = [&](int r, TColor from, TColor to) {
      if (r < 0) return;
      forms::recolourRect(text, kTextX, kRowHeight * r, kViewWidth - 1, kRowHeight * r + kRowHeight - 1,
                          static_cast<long>(from), to);
    };
    recolour(overlayLitRow_[t], kLitRowTextColor, kRowTextColor);
    recolour(want, kRowTextColor, kLitRowTextColor);
    overlayLitRow_[t] = want;
    text->Invalidate();
  }
}

// ---- the menu window's state

void TForm2::MirrorMenuChannelList() {
  if (!Form11 || !Form11->Skin) return;
  for (int t = 0; t < kChannelTabCount; ++t) {
    for (const char16_t* state : {u"_N", u"_M", u"_P"}) {
      TImage* menu = Form11->Skin->image(menuTabName(t, state));
      if (TImage* mine = Skin->image(tabName(t, state)); mine && menu) mine->Visible = menu->GetVisible();
    }
    ChannelTabText(t)->Visible = Form11->ChannelTabText(t)->GetVisible();
  }
  Image_FullScreen_ChListView_Select->Visible = Form11->Image_CHListView_Select->GetVisible();
  if (!Image_FullScreen_ChListView_Select->GetVisible()) lightOverlayRow(-1, -1);
  const int tab = ShownChannelTab();
  if (tab >= 0) Image_FullScreen_ChListView_Main->Top = ChannelTabText(tab)->GetTop();
}

// The arrows and the pad show when the shown tab's rows are taller than the view they scroll in.
void TForm2::UpdateChannelListScrollBar() {
  const int tab = ShownChannelTab();
  const bool longer = tab >= 0 && ChannelTabs[tab].OverlayListHeight > kOverlayViewHeight;
  for (TImage* c : {Image_FullScreen_ChList_Scroll_Pad_N, Image_FullScreen_ChList_Scroll_Down_N,
                    Image_FullScreen_ChList_Scroll_Up_N})
    c->Visible = longer;
  PlaceChannelScrollPad();
  Skin->get<TPanel>(kView)->Invalidate();
}

void TForm2::PlaceChannelScrollPad() {
  const int tab = ShownChannelTab();
  if (tab < 0) return;
  const int t = ChannelTabText(tab)->GetTop();
  const int l = ChannelTabs[tab].OverlayListHeight;
  const int v = kOverlayViewHeight;
  int top = kPadTop;
  if (t == 0 || l <= v)
    top = kPadTop;
  else if (t == v - l)
    top = kPadBottom;
  else
    top = kPadTop + (-t * kPadPlacedTravel) / (l - v);
  Image_FullScreen_ChList_Scroll_Pad_N->Top = top;
  Image_FullScreen_ChList_Scroll_Pad_M->Top = top;
}

void TForm2::setOverlayTop(int tab, int top) {
  TImage* background = Image_FullScreen_ChListView_Main;
  if (Image_FullScreen_ChListView_Select->GetVisible())
    Image_FullScreen_ChListView_Select->Top = Image_FullScreen_ChListView_Select->GetTop() + (top - background->GetTop());
  background->Top = top;
  ChannelTabText(tab)->Top = top;
}

void TForm2::StepChannelListDown() {
  const int tab = ShownChannelTab();
  if (tab < 0) return;
  const int t = ChannelTabText(tab)->GetTop();
  const int l = ChannelTabs[tab].OverlayListHeight;
  const int v = kOverlayViewHeight;
  if (v - t <= l) setOverlayTop(tab, l < v - t + kStep ? v - l : t - kStep);
  PlaceChannelScrollPad();
}

void TForm2::StepChannelListUp() {
  const int tab = ShownChannelTab();
  if (tab < 0) return;
  const int t = ChannelTabText(tab)->GetTop();
  setOverlayTop(tab, t + kStep < 0 ? t + kStep : 0);
  PlaceChannelScrollPad();
}

void TForm2::OverlayPadPress(TMouseButton Button, int Y) {
  if (Button != mbLeft) return;
  overlayPadDragging_ = true;
  overlayPadPressY_ = Y;
}

void TForm2::OverlayPadMove(int Y) {
  const int tab = ShownChannelTab();
  if (!overlayPadDragging_ || tab < 0) return;
  int top = Image_FullScreen_ChList_Scroll_Pad_N->GetTop() + (Y - overlayPadPressY_);
  top = std::clamp(top, kPadTop, kPadBottom);
  Image_FullScreen_ChList_Scroll_Pad_N->Top = top;
  Image_FullScreen_ChList_Scroll_Pad_M->Top = top;
  const int l = ChannelTabs[tab].OverlayListHeight;
  const int v = kOverlayViewHeight;
  int t = 0;
  if (l <= v || top == kPadTop)
    t = 0;
  else if (top == kPadBottom)
    t = v - l;
  else
    t = -((l - v) * (top - kPadTop)) / kPadDraggedTravel;
  setOverlayTop(tab, t);
}

void TForm2::OverlayPadRelease() { overlayPadDragging_ = false; }

void TForm2::Timer1Timer(TObject*) {
  // The cursor timer hides the overlay under a held arrow, whose release then never comes.
  if (!Panel_FullScreenChList->GetVisible()) {
    Timer1->Enabled = false;
    overlayUpHeld_ = overlayDownHeld_ = false;
    return;
  }
  if (overlayUpHeld_)
    StepChannelListUp();
  else if (overlayDownHeld_)
    StepChannelListDown();
}

void TForm2::ShowSelectedChannelRow() {
  TImage* bar = Image_FullScreen_ChListView_Select;
  const int tab = ShownChannelTab();
  if (SelectedChannelTabKind != DisplayedChannelTabKind || tab < 0 || ChannelTabs[tab].SelectedRow == kNoRow) {
    bar->Visible = false;
    lightOverlayRow(-1, -1);
    return;
  }
  lightOverlayRow(tab, ChannelTabs[tab].SelectedRow);
  TImage* picture = ChannelTabText(tab);
  int t = picture->GetTop();
  int top = t + kRowHeight * ChannelTabs[tab].SelectedRow;
  if (top < 0) {
    t -= top;
    top = 0;
  } else if (top + kRowHeight > kOverlayViewHeight) {
    const int d = top + kRowHeight - kOverlayViewHeight;
    t -= d;
    top -= d;
  }
  if (t != picture->GetTop()) {
    Image_FullScreen_ChListView_Main->Top = t;
    picture->Top = t;
    PlaceChannelScrollPad();
  }
  bar->Top = top;
  bar->Visible = true;
}

void TForm2::PlaceChannelListOverlay() {
  const RECT area = workArea();
  Panel_FullScreenChList->Left = area.right - kOverlayWidth;
  Panel_FullScreenChList->Top = Image_FullScreenLiveMenu_Background->GetTop() + Image_FullScreenLiveMenu_Background->GetHeight();
}

void TForm2::Image_FullScreen_ChlList_Close_MClick(TObject*) {
  if (Panel_FullScreenChList->GetVisible()) {
    Panel_FullScreenChList->Visible = false;
    if (viewer::GetCurrentQuillonSource() == viewer::kSourceLive) {
      Image_FullScreenLiveMenu_ChUp_N->Visible = true;
      Image_FullScreenLiveMenu_ChDown_N->Visible = true;
    }
    Application->ProcessMessages();
  } else {
    Panel_FullScreenChList->Visible = true;
    Application->ProcessMessages();
  }
  Panel_FullScreenChList->Invalidate();
}
