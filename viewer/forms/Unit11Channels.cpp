// The menu window's channel list: the tabs by network type, the rows (icon and channel text)
// drawn into each tab's tall text picture, the selection with its bar and the present event's
// line, and tuning a channel by a click on its row.
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <algorithm>
#include <string>

#include "platform/win32/codepage.h"
#include "platform/win32/wstring.h"
#include "viewer/core/broadcast_text.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_text.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/text_fit.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/ListRowText.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/tabs/ChannelTabs.h"

DWORD LastSelectedChannelRow = 0;

// The rows' pictures are drawn on and recoloured at both densities (forms::drawRowText,
// forms::recolourRect, recolourInk below), so a change is shown by invalidating the picture: a
// touch (forms::TouchImage) says pixels changed behind the bitmap's back and drops its 2x text.

namespace {

constexpr int kRowHeight = 39;
constexpr int kOverlayRowHeight = 27;
constexpr int kPanelHeight = 191;
constexpr int kBarHeight = 34;
constexpr int kPadTop = 169;
constexpr int kTextX = 45;
constexpr int kEventX = 57;
constexpr int kRecolourLeft = 30;
constexpr QRgb kKey = 0xFFFEFEFE;
constexpr TColor kKeyColor = 0xFEFEFE;

// Holds the channel view's lock for a scope (it admits nested entry).
class ViewLock {
 public:
  ViewLock() { EnterCriticalSection(&viewer::ChannelViewLock); }
  ~ViewLock() { LeaveCriticalSection(&viewer::ChannelViewLock); }
  ViewLock(const ViewLock&) = delete;
  ViewLock& operator=(const ViewLock&) = delete;
};

// Every pixel of `area` (clipped to the picture) whose colour is not the key becomes `to`: the
// rows' ink, whatever its colour, at both densities (the 2x text stays).
void recolourInk(TImage* picture, QRect area, QRgb to) {
  picture->Picture->Bitmap->editAtBothDensities([&](QImage& image, int scale) {
    const QRect inside = QRect(area.topLeft() * scale, area.size() * scale).intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = inside.left(); x <= inside.right(); ++x)
        if ((line[x] & 0xFFFFFF) != (kKey & 0xFFFFFF)) line[x] = to;
    }
  });
}

// The present event's line under the selected row's name: letters of 12 pixels (em) standing on
// a line 32 pixels into the row, in whatever face the title comes. A 12-pixel cell gave a CJK
// face letters of 8 pixels, its characters a blur; and the cell a face needs for its letters
// differs from face to face (a CJK face leaves more room above and below them than a Latin one),
// so the cell is the face's own and its top follows from where the letters stand.
constexpr int kEventEm = 12;
constexpr int kEventBaseline = 32;
constexpr WORD kEventWidth = 7;

struct LineCell {
  int top;
  WORD height;
};

LineCell eventLineCell(const std::string& face) {
  WCHAR wide[128] = {};
  MultiByteToWideChar(viewer::LanguageCodePage, 0, face.c_str(), -1, wide, 127);
  QFont font(QString::fromUtf16(reinterpret_cast<const char16_t*>(wide)));
  font.setPixelSize(kEventEm);
  font.setWeight(QFont::DemiBold);
  const QFontMetricsF metrics(font);
  const int height = std::clamp(static_cast<int>(std::lround(metrics.height())), kEventEm, 2 * kEventEm);
  const int ascent = std::clamp(static_cast<int>(std::lround(metrics.ascent())), 1, height);
  return {kEventBaseline - ascent, static_cast<WORD>(height)};
}

// A channel's name: a 16-pixel cell 4 pixels into the row, in the language face. A name drawn in
// another face (the broadcast's) takes the cell that gives its capitals the language face's
// height, its baseline on the language face's: the same cell gave a CJK face, which leaves more
// room above and below its letters, letters a fifth smaller than the other rows'.
constexpr int kNameCell = 16;
constexpr int kNameTop = 4;
constexpr WORD kNameWidth = 8;

struct FaceShape {
  double height, ascent, capitals;  // for 1 pixel of em
};

FaceShape faceShape(const std::string& face) {
  WCHAR wide[128] = {};
  MultiByteToWideChar(viewer::LanguageCodePage, 0, face.c_str(), -1, wide, 127);
  QFont font(QString::fromUtf16(reinterpret_cast<const char16_t*>(wide)));
  constexpr int kEm = 100;
  font.setPixelSize(kEm);
  font.setWeight(QFont::DemiBold);
  const QFontMetricsF metrics(font);
  double capitals = metrics.capHeight();
  if (capitals <= 0) capitals = metrics.ascent() * 0.7;
  return {metrics.height() / kEm, metrics.ascent() / kEm, capitals / kEm};
}

LineCell nameCell(const std::string& face) {
  const std::string language = forms::rowFaceBytes(viewer::LanguageFontName);
  if (face == language) return {kNameTop, kNameCell};
  const FaceShape ours = faceShape(language), theirs = faceShape(face);
  if (ours.height <= 0 || theirs.height <= 0 || theirs.capitals <= 0) return {kNameTop, kNameCell};
  const double ourEm = kNameCell / ours.height;
  const double theirEm = ourEm * ours.capitals / theirs.capitals;
  // Between the designed cell and the row's first 22 pixels (the present event's line is below).
  const int height = std::clamp(static_cast<int>(std::lround(theirEm * theirs.height)), kNameCell, 22);
  const int top = kNameTop + static_cast<int>(std::lround(ourEm * ours.ascent - theirEm * theirs.ascent));
  return {std::clamp(top, 1, 23 - height), static_cast<WORD>(height)};
}

bool terrestrialJapan(DWORD networkType) { return networkType == 13 || networkType == 17; }

// The tab pictures of the menu window and of the full-screen overlay, states normal, mouse-over,
// pressed.
const char16_t* const kStates[3] = {u"_N", u"_M", u"_P"};
// Black, a deep blue on the pale face under the mouse, the light ink on the pressed deep accent.
constexpr TColor kMenuTabColors[3] = {0x000000, 0x8A4A1D, 0xF5F1EE};
constexpr TColor kOverlayTabColors[3] = {0xAEAEAE, 0xFFFFFF, 0xFFFFFF};

// The rows a tab's caption cell leaves free above the tab's bottom edge.
constexpr int kTabCaptionClear = 2;

std::u16string tabStem(const char16_t* prefix, int tab) {
  return std::u16string(prefix) + static_cast<char16_t>(u'1' + tab);
}

// Sets a tab picture to `width` and draws its caption centred, 3 pixels lower on the normal and
// mouse-over pictures; where the tab is too low for that, the caption rises until its cell ends
// kTabCaptionClear rows above the tab's bottom (a descender on the cell's last row met the dark
// edge the tab stands on), the pressed one keeping 3 pixels above the others. The skin draws the tab art at each width the
// networks give (the designed 85 pixels, 63 and 127); a width it lacks is the designed art scaled.
void drawTabCaption(TImage* picture, int state, int left, int width, const UnicodeString& caption,
                    const std::string& face, TColor color, bool place) {
  if (!picture) return;
  TBitmap* bitmap = picture->Picture->Bitmap;
  const int height = picture->GetHeight();
  if (place) {
    picture->SetBounds(left, picture->GetTop(), width, height);
    if (bitmap->GetWidth() != width && (width == 63 || width == 85 || width == 127)) {
      const std::string art = width == 85 ? win32::toUtf8(picture->Name)
                                          : "Image_SelectCHListView_" + std::to_string(width) + "_" + "NMP"[state];
      bitmap->LoadFromFile(forms::FormBuilder::picturePath("TForm11", art.c_str()));
    }
    if (bitmap->GetWidth() != width || bitmap->GetHeight() != height) {
      TBitmap art;
      art.Assign(bitmap);
      bitmap->SetSize(width, height);
      if (!art.Empty())
        bitmap->Canvas->CopyRect(TRect{0, 0, width, height}, art.Canvas, TRect{0, 0, art.GetWidth(), art.GetHeight()});
    }
  }
  // A tab too low for the 14-pixel cell to keep a row above it and its clear rows below (the
  // overlay's 16 pixels) takes a 12-pixel cell a row below its top in every state: at 14 from its
  // first row, an "l" of "Full Seg" touched the tab's top rim.
  HDC measure = CreateCompatibleDC(nullptr);
  WORD w = 0, h = 0;
  WORD cell = 14, cellWidth = 7;
  viewer::MeasureText(measure, face.c_str(), cellWidth, cell, caption.c_str(), &w, &h);
  const bool low = h + kTabCaptionClear + 1 > bitmap->GetHeight();
  if (low) {
    cell = 12;
    cellWidth = 6;
    viewer::MeasureText(measure, face.c_str(), cellWidth, cell, caption.c_str(), &w, &h);
  }
  DeleteDC(measure);
  const int x = (bitmap->GetWidth() - w) / 2;
  const int lowered =
      std::max(0, std::min((bitmap->GetHeight() - h) / 2 + 3, bitmap->GetHeight() - h - kTabCaptionClear));
  const int y = low ? 1 : std::max(0, state == 2 ? lowered - 3 : lowered);
  forms::drawRowText(picture, x, y, cell, cellWidth, face, caption, color);
  picture->Invalidate();
}

}  // namespace

// ---- tabs

TImage* TForm11::ChannelTabText(int tab) const {
  return tab >= 0 && tab < kChannelTabCount ? Skin->image(tabStem(u"Image_CHListView_Main_Text", tab)) : nullptr;
}

void TForm11::wireChannelList() {
  for (int t = 0; t < kChannelTabCount; ++t) {
    const std::u16string stem = tabStem(u"Image_SelectCHListView", t);
    TImage* n = Skin->image(stem + u"_N");
    TImage* m = Skin->image(stem + u"_M");
    n->OnMouseMove = [this, n, m](TObject*, TShiftState, int, int) {
      HideHoverImagesExcept(n);
      m->Visible = true;
    };
    m->OnMouseDown = [this, t](TObject*, TMouseButton button, TShiftState, int, int) { ChannelTabMouseDown(t, button); };
    Skin->image(stem + u"_P")->OnMouseMove = [this](TObject* s, TShiftState, int, int) { HideHoverImagesExcept(s); };
    TImage* text = ChannelTabText(t);
    text->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
      Image_CHListView_Main_Text4MouseDown(s, b, sh, x, y);
    };
  }
  for (const char16_t* name : {u"Image_ProgramList_TV", u"Image_ProgramList_Radio"}) Skin->image(name)->Visible = false;
  Image_CHListView_Select->Enabled = false;
  auto* info = Skin->get<TTntLabel>(u"Label_Panel1_CH_Info");
  info->WordWrap = true;
  info->Font->Style = TFontStyles() << fsBold;
  // Light text on the page's dark art, as on the other pages.
  info->Font->Color = clWhite;
}

void TForm11::SetupChannelListTabs() {
  if (ChannelTabs[0].Kind != kChannelKindNone) return;
  const DWORD type = viewer::QLN_CheckDigitalTVNetworkType();
  struct Plan {
    DWORD kind;
    int left, width;
  };
  Plan plans[kChannelTabCount] = {{kChannelKindNone, 0, 0}, {kChannelKindNone, 0, 0}, {kChannelKindNone, 0, 0},
                                  {kChannelKindNone, 0, 0}};
  switch (type) {
    case 13:
      plans[0] = {0, 7, 85};
      plans[1] = {1, 92, 85};
      break;
    case 17:
      plans[0] = {0, 7, 85};
      plans[1] = {1, 92, 85};
      plans[2] = {2, 177, 85};
      break;
    case 14:
    case 15:
      plans[0] = {0, 8, 63};
      plans[1] = {1, 71, 63};
      plans[2] = {3, 134, 63};
      plans[3] = {4, 197, 63};
      break;
    case 9:
      plans[0] = {3, 8, 127};
      plans[1] = {4, 135, 127};
      break;
    default:
      // Any other network: one list without tab pictures.
      ChannelTabs[0].Kind = 5;
      for (int t = 0; t < 3; ++t) Skin->image(tabStem(u"Image_SelectCHListView", t) + u"_N")->Visible = false;
      DisplayedChannelTabKind = 5;
      return;
  }

  const std::string face = forms::rowFaceBytes(viewer::LanguageFontName);
  for (int t = 0; t < kChannelTabCount; ++t) {
    const Plan& plan = plans[t];
    ChannelTabs[t].Kind = plan.kind;
    const std::u16string stem = tabStem(u"Image_SelectCHListView", t);
    Skin->image(stem + u"_N")->Visible = plan.kind != kChannelKindNone;
    if (plan.kind == kChannelKindNone) continue;
    const UnicodeString caption = forms::tabs::Caption(plan.kind);
    for (int state = 0; state < 3; ++state) {
      drawTabCaption(Skin->image(stem + kStates[state]), state, plan.left, plan.width, caption, face,
                     kMenuTabColors[state], true);
      if (Form2)
        drawTabCaption(Form2->Skin->get<TImage>(tabStem(u"Image_FullScreen_SelectCHListView", t) + kStates[state]),
                       state, 0, 0, caption, face, kOverlayTabColors[state], false);
    }
  }
}

void TForm11::ChannelTabMouseDown(int tab, TMouseButton Button) {
  if (Button != mbLeft || tab < 0 || tab >= kChannelTabCount) return;
  HideHoverImagesExcept(Skin->image(tabStem(u"Image_SelectCHListView", tab) + u"_M"));
  Skin->image(tabStem(u"Image_SelectCHListView", tab) + u"_M")->Visible = false;
  for (int t = 0; t < kChannelTabCount; ++t) Skin->image(tabStem(u"Image_SelectCHListView", t) + u"_P")->Visible = t == tab;
  DisplayedChannelTabKind = ChannelTabs[tab].Kind;
  SelectChannelListTab(static_cast<WORD>(tab));
}

namespace {
void showArrows(TForm11* form, bool shown) {
  for (const char16_t* name : {u"Image_CHListView_Scroll_Up", u"Image_CHListView_Scroll_Down",
                               u"Image_CHListView_Scroll_Pad"})
    form->Skin->image(name)->Visible = shown;
}
}  // namespace

void TForm11::SelectChannelListTab(WORD tab) {
  if (tab >= kChannelTabCount) return;
  for (int t = 0; t < kChannelTabCount; ++t) ChannelTabText(t)->Visible = t == tab;
  Skin->image(u"Image_CHListView_Main")->Top = ChannelTabText(tab)->GetTop();
  const ChannelTabRecord& record = ChannelTabs[tab];
  Image_CHListView_Select->Visible = SelectedChannelTabKind == DisplayedChannelTabKind &&
                                     DisplayedChannelTabKind != kChannelKindNone && record.SelectedRow != kNoRow;
  const bool longer = static_cast<int>(record.ListHeight) > kPanelHeight;
  showArrows(this, longer);
  if (longer) List(MenuList::Channels).PlaceScrollPad();
}

void TForm11::ShowTabOfKind(DWORD kind) {
  const int tab = forms::tabs::IndexOfKind(kind);
  if (tab < 0) return;
  for (int t = 0; t < kChannelTabCount; ++t) {
    Skin->image(tabStem(u"Image_SelectCHListView", t) + u"_P")->Visible = t == tab;
    ChannelTabText(t)->Visible = t == tab;
  }
  Skin->image(u"Image_CHListView_Main")->Top = ChannelTabText(tab)->GetTop();
  if (kind == SelectedChannelTabKind && !Image_CHListView_Select->GetVisible()) Image_CHListView_Select->Visible = true;
  const bool longer = static_cast<int>(ChannelTabs[tab].ListHeight) > kPanelHeight;
  showArrows(this, longer);
  if (longer) List(MenuList::Channels).PlaceScrollPad();
}

void TForm11::ClearChannelList() {
  ViewLock lock;
  for (int t = 0; t < kChannelTabCount; ++t) {
    TImage* text = ChannelTabText(t);
    forms::recolourRect(text, 0, 0, text->Picture->Bitmap->GetWidth() - 1, text->Picture->Bitmap->GetHeight() - 1, -1,
                        kKeyColor);
    text->Top = 0;
  }
  forms::tabs::ClearRows();
  Skin->image(u"Image_CHListView_Main")->Top = 0;
  Skin->image(u"Image_CHListView_Scroll_Pad")->Top = kPadTop;
  Skin->image(u"Image_CHListView_Scroll_Pad_M")->Top = kPadTop;
  showArrows(this, false);
  Image_CHListView_Select->Visible = false;
  auto* info = Skin->get<TTntLabel>(u"Label_Panel1_CH_Info");
  info->Caption = u"";
  info->Invalidate();
  for (int t = 0; t < kChannelTabCount; ++t) ChannelTabText(t)->Invalidate();
}

// ---- lookups over the displayed tab and the program list

WORD TForm11::GetDisplayedTabChannel(WORD row) {
  const int tab = forms::tabs::IndexOfKind(DisplayedChannelTabKind);
  return tab < 0 || row >= kChannelTabSlots ? 0 : ChannelTabs[tab].Channels[row];
}

WORD TForm11::GetChannelRowIndexByProgramIndex(WORD index) {
  return index == 0xFFFF ? kNoRow : GetChannelRowIndex(static_cast<WORD>(index + 1));
}

// ---- rows

BYTE TForm11::AppendChannelRow(BYTE hasVideo, const UnicodeString& text, DWORD kind, const UnicodeString& fontName) {
  ViewLock lock;
  if (kind > 5) return 0;
  ChannelTabRecord* record = forms::tabs::TabOfKind(kind);
  if (record == nullptr || record->RowCount >= kChannelTabRows) return 0;
  const int tab = static_cast<int>(record - ChannelTabs);
  TImage* picture = ChannelTabText(tab);
  const int row = record->RowCount;
  // The pictures grow in doublings of rows (growing them row by row would copy them over and over;
  // taking all 255 rows at the first would fill 9 MB a picture that a short list never shows).
  forms::reserveRowsFor(List(MenuList::Channels), row);
  // The core's row text already carries the one-segment suffix.
  const std::string face = forms::rowFaceBytes(fontName);
  const UnicodeString shown = forms::fitRowText(face, 8, 16, picture->GetWidth() - kTextX - 16, text);
  record->ListHeight = static_cast<DWORD>(row * kRowHeight + 33);
  forms::drawRowText(picture, kTextX, row * kRowHeight + 4, 16, 8, face, shown, clBlack);
  record->RowCount = static_cast<WORD>(row + 1);
  DrawChannelRowIcon(picture, static_cast<WORD>(row), hasVideo);
  if (static_cast<int>(record->ListHeight) > kPanelHeight && record->Kind == DisplayedChannelTabKind)
    showArrows(this, true);
  Skin->image(u"Image_CHListView_Scroll_Pad")->Top = kPadTop;
  List(MenuList::Channels).PlaceScrollPad();
  return 1;
}

void TForm11::DrawChannelRowIcon(TImage* text, WORD row, BYTE hasVideo) {
  // Drawn as a picture: on a dense screen the icon's 2x picture goes beside the rows' 2x text.
  TBitmap* icon = Skin->image(hasVideo ? u"Image_ProgramList_TV" : u"Image_ProgramList_Radio")->Picture->Bitmap;
  text->Picture->Bitmap->Canvas->Draw(5, row * kRowHeight + 8, icon);
  text->Invalidate();
}

void TForm11::ClearChannelRow(WORD tab, WORD row) {
  if (TImage* text = ChannelTabText(tab))
    forms::recolourRect(text, kRecolourLeft, row * kRowHeight, 235, row * kRowHeight + 37, -1, kKeyColor);
}

void TForm11::ShowChannelRowText(TImage* text, WORD tab, WORD row, TColor color) {
  if (tab >= kChannelTabCount || row >= kChannelTabRows) return;
  ClearChannelRow(tab, row);
  const WORD channel = ChannelTabs[tab].Channels[row];
  MPEG2_PROGRAM_INFO program;
  viewer::InitialMPEG2ProgramInfo(&program);
  DWORD frequency = 0, tsid = 0, kind = 5;
  if (channel == 0 || !viewer::GetProgramListItem(channel - 1u, &frequency, &tsid, &kind, &program)) {
    viewer::freeProgramInfoBuffers(&program);
    text->Invalidate();
    return;
  }
  // Name: the broadcast name (digits blanked on Japan's terrestrial networks), or line 314.
  viewer::RowName name = viewer::convertBroadcastName(program.pServiceName, program.ServiceNameLength, true);
  if (name.converted && viewer::IsdbtLocation == 1 && terrestrialJapan(viewer::QLN_CheckDigitalTVNetworkType()))
    viewer::blankDigits(name.text);
  if (kind == 1) viewer::appendOneSegmentSuffix(name.text);
  std::u16string line = name.text;
  if (viewer::IsdbtLocation != 0)
    line = kind == 3 || kind == 4 ? viewer::channelPrefixed(program.VirtualChannelNumber, name.text)
                                  : viewer::channelDotPrefixed(program.VirtualChannelNumber, name.text);
  // The row is drawn again as it was filled, in the language face: a row in the broadcast face
  // (a CJK face at the same cell height draws its letters a fifth smaller) stood out from the rest.
  const std::string face = forms::rowFaceBytes(viewer::LanguageFontName);
  const UnicodeString shown = forms::fitRowText(face, 8, 16, text->GetWidth() - kTextX - 16, line);
  forms::drawRowText(text, kTextX, row * kRowHeight + 4, 16, 8, face, shown, color);
  viewer::freeProgramInfoBuffers(&program);
  text->Invalidate();
}

void TForm11::DrawChannelRowText(WORD index, const UnicodeString& text, const UnicodeString& fontName) {
  const int tab = forms::tabs::IndexOfKind(SelectedChannelTabKind);
  if (tab < 0) return;
  const WORD row = GetChannelRowIndexByProgramIndex(index);
  // Only a channel of the selection tab has its row in that picture.
  if (row == kNoRow || GetChannelTabKind(static_cast<WORD>(index + 1)) != SelectedChannelTabKind) return;
  TImage* picture = ChannelTabText(tab);
  const std::string face = forms::rowFaceBytes(fontName);
  const LineCell cell = nameCell(face);
  // The whole height of the name's cell, and of the 16-pixel one the row was filled with.
  const int top = row * kRowHeight + std::min(kNameTop, cell.top);
  const int bottom = row * kRowHeight + std::max(kNameTop + kNameCell, cell.top + cell.height) - 1;
  forms::recolourRect(picture, kTextX, top, kTextX + picture->Picture->Bitmap->GetWidth() - 1, bottom, -1, kKeyColor);
  forms::drawRowText(picture, kTextX, row * kRowHeight + cell.top, cell.height, kNameWidth, face,
                     forms::fitRowText(face, kNameWidth, cell.height, picture->GetWidth() - kTextX - 16, text), clBlack);
  if (Image_CHListView_Select->GetVisible()) HighlightChannelRow(static_cast<WORD>(tab), ChannelTabs[tab].SelectedRow, 1);
  picture->Invalidate();
}

BYTE TForm11::ShowPresentEventOnChannelRow(const UnicodeString& title, const UnicodeString& fontName) {
  ViewLock lock;
  auto* info = Skin->get<TTntLabel>(u"Label_Panel1_CH_Info");
  const int tab = forms::tabs::IndexOfKind(SelectedChannelTabKind);
  TImage* picture = ChannelTabText(tab);
  if (picture && ChannelTabs[tab].SelectedRow != kNoRow) {
    const int row = ChannelTabs[tab].SelectedRow;
    const std::string face = forms::rowFaceBytes(fontName);
    const LineCell cell = eventLineCell(face);
    forms::drawRowText(picture, kEventX, row * kRowHeight + cell.top, cell.height, kEventWidth, face,
                       forms::fitRowText(face, kEventWidth, cell.height, picture->GetWidth() - kEventX - 16, title),
                       clWhite);
  }
  UnicodeString label = forms::LanguageLine(314);
  if (DisplayedChannelTabKind == SelectedChannelTabKind && viewer::GetEPGListCount() != 0) {
    EPG_PROGRAM_INFO event;
    viewer::InitialEPGProgramInfo(&event);
    if (!viewer::GetEPGListPresentItem(&event)) {
      info->Caption = label;
      info->Invalidate();
      return 1;
    }
    if (event.EventTextLength != 0 && event.pEventText != nullptr) {
      std::vector<BYTE> scratch(event.EventTextLength + 2u);
      std::vector<WCHAR> converted(event.EventTextLength + 2u);
      viewer::ConvertString(event.pEventText, event.EventTextLength, scratch.data(), converted.data());
      label = UnicodeString(converted.data());
    }
    delete[] event.pEventName;
    delete[] event.pEventText;
  }
  info->Caption = label;
  info->Invalidate();
  if (picture) picture->Invalidate();
  return 1;
}

void TForm11::UnhighlightChannelRow() {
  ViewLock lock;
  const int tab = forms::tabs::IndexOfKind(SelectedChannelTabKind);
  if (tab < 0) return;
  TImage* picture = ChannelTabText(tab);
  const WORD row = ChannelTabs[tab].SelectedRow;
  if (row != kNoRow)
    forms::recolourRect(picture, kRecolourLeft, row * kRowHeight + 19, 235, row * kRowHeight + 34, -1, kKeyColor);
  auto* info = Skin->get<TTntLabel>(u"Label_Panel1_CH_Info");
  info->Caption = u"";
  info->Invalidate();
  picture->Invalidate();
}

void TForm11::HighlightChannelRow(WORD tab, WORD row, BYTE selected) {
  if (tab >= kChannelTabCount || row >= kChannelTabRows) return;
  recolourInk(ChannelTabText(tab), QRect(kRecolourLeft, row * kRowHeight, 236 - kRecolourLeft, 38),
              selected ? 0xFFFFFFFF : 0xFF000000);
}

void TForm11::SelectChannelRow(WORD row) {
  if (row >= kChannelTabRows) return;
  ViewLock lock;
  const int shown = forms::tabs::IndexOfKind(DisplayedChannelTabKind);
  if (shown < 0) return;
  ChannelTabRecord& record = ChannelTabs[shown];
  const bool here = SelectedChannelTabKind == DisplayedChannelTabKind;
  if (here) {
    if (record.SelectedRow == row) return;
    if (record.SelectedRow != kNoRow) ShowChannelRowText(ChannelTabText(shown), static_cast<WORD>(shown), record.SelectedRow);
  } else {
    for (int t = 0; t < kChannelTabCount; ++t)
      if (ChannelTabs[t].SelectedRow != kNoRow)
        ShowChannelRowText(ChannelTabText(t), static_cast<WORD>(t), ChannelTabs[t].SelectedRow);
    for (ChannelTabRecord& tab : ChannelTabs) tab.SelectedRow = kNoRow;
  }
  record.SelectedRow = row;
  LastSelectedChannelRow = row;
  TImage* picture = ChannelTabText(shown);
  ShowChannelRowText(picture, static_cast<WORD>(shown), row, clWhite);
  TImage* bar = Image_CHListView_Select;
  bar->Top = picture->GetTop() + (row == 0 ? 2 : row * kRowHeight);
  bar->Visible = true;
  if (!here) SelectedChannelTabKind = DisplayedChannelTabKind;

  // The bar into the panel, the list moving the least.
  TImage* background = Skin->image(u"Image_CHListView_Main");
  const int b = bar->GetTop();
  int move = 0;
  // The first row's bar sits 2 pixels into the row: brought into view, the list is at its top.
  if (b < (row == 0 ? 2 : 0))
    move = (row == 0 ? 2 : 0) - b;
  else if (b + kBarHeight > kPanelHeight)
    move = kPanelHeight - (b + kBarHeight);
  if (move != 0) {
    background->Top = background->GetTop() + move;
    bar->Top = b + move;
    picture->Top = background->GetTop();
    List(MenuList::Channels).PlaceScrollPad();
  }
}

void TForm11::ClearChannelSelection() {
  ViewLock lock;
  Image_CHListView_Select->Visible = false;
  const int tab = forms::tabs::IndexOfKind(SelectedChannelTabKind);
  if (tab < 0) return;
  ChannelTabRecord& record = ChannelTabs[tab];
  if (record.SelectedRow != kNoRow) HighlightChannelRow(static_cast<WORD>(tab), record.SelectedRow, 0);
  ChannelTabText(tab)->Invalidate();
  record.SelectedRow = kNoRow;
}

// ---- the row click

void TForm11::Image_CHListView_Main_Text4MouseDown(TObject* Sender, TMouseButton Button, TShiftState, int, int Y) {
  if (Button != mbLeft || Sender == nullptr || Y < 0) return;
  bool menuRow = false;
  for (int t = 0; t < kChannelTabCount; ++t) menuRow = menuRow || Sender == ChannelTabText(t);
  const int row = Y / (menuRow ? kRowHeight : kOverlayRowHeight);
  ChooseChannelRow(row);
}

void TForm11::ChooseChannelRow(int row) {
  const int shown = forms::tabs::IndexOfKind(DisplayedChannelTabKind);
  if (shown < 0 || row < 0 || row > static_cast<int>(ChannelTabs[shown].RowCount) - 1) return;
  const WORD channel = GetDisplayedTabChannel(static_cast<WORD>(row));
  if (channel == 0) return;

  if (channel != viewer::GetDigitalTVCurrentLogicalChannelNumber()) {
    if (viewer::GetCurrentRecordStatus() == 1 && Form10) {
      Form10->AskRecordingSwitchChannel();
      while (QuestionBoxShowing != 0 && !Application->Terminated) Application->ProcessMessages();
      if (Question2Answer == 0) return;
    }
    UnhighlightChannelRow();
    ClearChannelSelection();
    SelectChannelRow(static_cast<WORD>(row));
    Application->ProcessMessages();
    SelectedChannelTabKind = DisplayedChannelTabKind;
  } else if (viewer::GetCurrentQuillonSource() == viewer::kSourceLive) {
    SelectChannelRow(static_cast<WORD>(row));
    HideEPGSelection();
    return;
  }

  if (viewer::GetCurrentQuillonSource() == viewer::kSourceLive) {
    viewer::SetChannelWithCheck(channel);
  } else if (Form1) {
    Form1->PlayLiveChannel(channel);
  }
  UpdateInfoMainButtons();
  if (Form1) Form1->ShowChannelInformation();
}

namespace forms::tabs {

UnicodeString Caption(DWORD kind) {
  constexpr std::size_t kCaptionUnits = 50;
  switch (kind) {
    case 0:
      return forms::LanguageLine(754, kCaptionUnits);
    case 1:
      return forms::LanguageLine(946, kCaptionUnits);
    case 2:
      return forms::LanguageLine(947, kCaptionUnits);
    case 3:
      return u"BS";
    case 4:
      return u"CS";
    default:
      return u"";
  }
}

}  // namespace forms::tabs
