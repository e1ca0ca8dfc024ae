// The menu window's recorded-files page: one 59-pixel row per recording of the core's record list
// (state icon, channel, title, time and size), the selected recording's description above the
// list, a double click that plays a row, Delete, and the open-file button that plays any media
// stream file.
#include <QImage>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/vcl/dialogs.h"
#include "platform/win32/codepage.h"
#include "platform/win32/file.h"
#include "viewer/core/broadcast_text.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/ListRowText.h"
#include "viewer/forms/SkinText.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/core_services.h"

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kRecordFileComponents[] = {
    {u"Label_Panel5_Info", Class::TntLabel, u"Panel_Page5_RceFile", 20, 20, 228, 85, nullptr, kVisible, kHoverReset},
    // The state icons' sources, outside the client area.
    {u"Image_Play", Class::Image, nullptr, 60, 700, 20, 23, "Image_RecordFile_Play", 0, kPlain},
    {u"Image_TS", Class::Image, nullptr, 90, 700, 20, 25, "Image_RecordFile_TS", 0, kPlain},
};

constexpr int kRowHeight = 59;
constexpr int kMaxRows = 255;
constexpr int kViewHeight = 225;
constexpr int kPadTop = 136;
constexpr int kIconCellWidth = 30;
constexpr int kIconX = 5, kIconY = 15;
constexpr int kTextUnits = 512;
constexpr int kRowRightMargin = 6;  // between a row's last text and the list's right edge
constexpr QRgb kKey = 0xFFFEFEFE;
constexpr TColor kKeyColor = 0xFEFEFE;

std::string faceBytes(const UnicodeString& face) {
  char bytes[128] = {};
  WideCharToMultiByte(viewer::LanguageCodePage, 0, face.c_str(), -1, bytes, 127, nullptr, nullptr);
  return bytes;
}

// The text shortened to `maxWidth` in its font, with "..." when shortened.
UnicodeString fitted(const std::string& face, WORD charWidth, WORD charHeight, LONG maxWidth, const UnicodeString& text) {
  HDC dc = CreateCompatibleDC(nullptr);
  const UnicodeString whole = text.substr(0, kTextUnits - 1);
  WCHAR out[kTextUnits] = {};
  const DWORD shortened =
      viewer::FitTextToWidth(dc, face.c_str(), charWidth, charHeight, maxWidth, whole.c_str(), out, kTextUnits);
  DeleteDC(dc);
  UnicodeString result(out);
  if (shortened) result += u"...";
  return result;
}

void drawText(TImage* picture, int x, int y, WORD height, WORD width, const std::string& face, const UnicodeString& text) {
  forms::drawRowText(picture, x, y, height, width, face, text, clBlack);
}

// The row's third line, the time and the size, in a cell of kRecordRowTimeHeight pixels at regular weight,
// in whole pixels: blackening the row (every pixel that is not the background becomes black) keeps
// each glyph's shape, where smoothed edges would fill the counters and run the characters into one
// smear. A cell of 12 pixels or less gave digits of 6 or 7 pixels, too small to read at 1x; cells of
// 13 and 14 bend the narrowed glyphs out of shape; at 15 the digits stand 9 or 10 pixels tall in the
// row's width, and the cell still ends inside the row.
constexpr int kSmallTop = kRecordRowTimeTop;
constexpr WORD kSmallHeight = kRecordRowTimeHeight;
constexpr WORD kSmallWidths[] = {6, 5, 4};  // the widest that lets the date and the size both fit

HFONT smallFont(WORD height, WORD width, const std::string& face) {
  WCHAR wideFace[128] = {};
  MultiByteToWideChar(viewer::LanguageCodePage, 0, face.c_str(), -1, wideFace, 127);
  return CreateFontW(height, width, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     NONANTIALIASED_QUALITY, DEFAULT_PITCH, wideFace);
}

void drawSmallText(TImage* picture, int x, int y, WORD height, WORD width, const std::string& face,
                   const UnicodeString& text) {
  forms::drawRowText(picture, x, y, height, width, face, text, clBlack, FW_NORMAL);
}

// The width of the small text as drawSmallText draws it.
int smallTextWidth(WORD height, WORD width, const std::string& face, const UnicodeString& text) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = smallFont(height, width, face);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(std::min<std::size_t>(text.size(), 0xFFFF)), &size);
  if (font) {
    SelectObject(dc, old);
    DeleteObject(font);
  }
  DeleteDC(dc);
  return size.cx;
}

// The longest beginning of the small text no wider than `maxWidth`.
UnicodeString fittedSmall(WORD height, WORD width, const std::string& face, int maxWidth, const UnicodeString& text) {
  std::size_t n = text.size();
  while (n > 0 && smallTextWidth(height, width, face, text.substr(0, n)) > maxWidth) --n;
  return text.substr(0, n);
}

// A copy of a record-list entry, freed with the scope.
struct RecordCopy {
  viewer::RECORD_LIST_INFO info{};
  bool present = false;
  explicit RecordCopy(LONG position) {
    viewer::InitialRecordListInfo(&info);
    present = position >= 0 && viewer::GetRecordListItem(static_cast<DWORD>(position), &info) != 0;
  }
  ~RecordCopy() { viewer::freeRecordInfoBuffers(&info); }
  RecordCopy(const RecordCopy&) = delete;
  RecordCopy& operator=(const RecordCopy&) = delete;
  // The media file's path (its stored length counts the terminating zero units).
  std::u16string path() const {
    if (!present || info.pMediaPath == nullptr) return {};
    std::u16string p(info.pMediaPath, info.MediaPathLength);
    return p.substr(0, p.find(u'\0'));
  }
};

// The displayed name of a chosen file: the text after its last separator, '/' or '\'.
UnicodeString fileNameOf(const UnicodeString& path) {
  const std::size_t at = path.find_last_of(u"/\\");
  return at == UnicodeString::npos ? path : path.substr(at + 1);
}

}  // namespace

void TForm11::buildRecordFilePage() { Skin->build(kRecordFileComponents); }

void TForm11::wireRecordFilePage() {
  auto* info = Skin->get<TLabel>(u"Label_Panel5_Info");
  info->WordWrap = true;
  info->Font->Style = TFontStyles() << fsBold;
  info->Font->Color = clWhite;
  for (const char16_t* icon : {u"Image_Play", u"Image_TS"}) Skin->image(icon)->Picture->Bitmap->TransparentColor = 0xFEFEFE;
  TImage* text = Skin->image(u"Image_RecFileListView_Main_Text");
  // The second press of a double click is the double click's: it plays the row under the pointer
  // and leaves that row selected.
  text->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState shift, int x, int y) {
    if (shift.Contains(ssDouble)) return;
    Image_RecFileListView_Main_TextMouseDown(b, x, y);
  };
  text->OnMouseMove = [this](TObject* s, TShiftState, int, int y) {
    recordFilePointerY_ = y;
    HideHoverImagesExcept(s);
  };
  text->OnDblClick = [this](TObject*) { Image_RecFileListView_Main_TextDblClick(); };
  for (const char16_t* name : {u"Image_RecFileListView_Scroll_Up", u"Image_RecFileListView_Scroll_Down",
                               u"Image_RecFileListView_Scroll_Pad", u"Image_RecFileListView_Scroll_Pad_M"})
    Skin->image(name)->Visible = false;
  OpenRecordFileDialog = new TTntOpenDialog(this);
}

void TForm11::AppendRecordFileRow(WORD, const UnicodeString& sizeText, const UnicodeString& dateText,
                                  const UnicodeString& channelText, const UnicodeString& titleText,
                                  const UnicodeString& fontName) {
  if (RecordFileListState.RowCount >= kMaxRows) return;
  const WORD r = RecordFileListState.RowCount;
  forms::MenuListView& list = List(MenuList::RecordFiles);
  list.reserveRows(r + 1);
  TImage* text = Skin->image(u"Image_RecFileListView_Main_Text");
  const std::string face = faceBytes(fontName);
  const int width = text->Picture->Bitmap->GetWidth();
  const UnicodeString channel = fitted(face, 7, 14, width - 73, channelText);
  const UnicodeString title = fitted(face, 7, 14, width - 97, titleText);

  DrawRecordFileStateIcon(r, viewer::GetPlayingRecordIndex() == static_cast<LONG>(r) ? 1 : 0);
  const int top = kRowHeight * r;
  drawText(text, 33, top + 4, 14, 7, face, channel);
  drawText(text, 57, top + 19, 14, 7, face, title);
  // The size ends a little inside the row's right edge; the date keeps a space's width from it.
  // A face too wide for both at the designed width is drawn narrower; the date gives way last.
  WORD charWidth = 0;
  int sizeLeft = 0, space = 0;
  for (const WORD w : kSmallWidths) {
    charWidth = w;
    sizeLeft = std::max(33, width - kRowRightMargin - smallTextWidth(kSmallHeight, w, face, sizeText));
    space = smallTextWidth(kSmallHeight, w, face, u"  ");
    if (33 + smallTextWidth(kSmallHeight, w, face, dateText) + space <= sizeLeft) break;
  }
  drawSmallText(text, 33, top + kSmallTop, kSmallHeight, charWidth, face,
                fittedSmall(kSmallHeight, charWidth, face, sizeLeft - space - 33, dateText));
  drawSmallText(text, sizeLeft, top + kSmallTop, kSmallHeight, charWidth, face, sizeText);
  BlackenRowText(text, r);

  RecordFileListState.ListHeight = static_cast<WORD>(kRowHeight * r + 53);
  RecordFileListState.RowCount = static_cast<WORD>(r + 1);
  list.PlaceScrollPad();
  if (RecordFileListState.ListHeight > kViewHeight)
    for (const char16_t* name : {u"Image_RecFileListView_Scroll_Pad", u"Image_RecFileListView_Scroll_Up",
                                 u"Image_RecFileListView_Scroll_Down"})
      Skin->image(name)->Visible = true;
  UpdateInfoMainButtons();
}

void TForm11::DrawRecordFileStateIcon(WORD row, DWORD state) {
  TImage* text = Skin->image(u"Image_RecFileListView_Main_Text");
  // Drawn as a picture: on a dense screen the icon's 2x picture goes beside the rows' 2x text.
  TBitmap* icon = Skin->image(state ? u"Image_Play" : u"Image_TS")->Picture->Bitmap;
  if (text->Picture->Bitmap->Empty() || icon->Empty()) return;
  text->Picture->Bitmap->Canvas->Draw(kIconX, kRowHeight * row + kIconY, icon);
  TouchListImage(text);
}

void TForm11::ClearRecordFileStateIcon(WORD row) {
  TImage* text = Skin->image(u"Image_RecFileListView_Main_Text");
  if (text->Picture->Bitmap->Empty()) return;
  const int first = kRowHeight * row;
  forms::recolourRect(text, 0, first, kIconCellWidth - 1, first + kRowHeight - 1, -1, kKeyColor);
  TouchListImage(text);
}

void TForm11::HighlightRecordFileRow(WORD row, BYTE selected) {
  // The text turns white on the bar and back to black: the key background is never touched.
  TImage* text = Skin->image(u"Image_RecFileListView_Main_Text");
  if (text->Picture->Bitmap->Empty()) return;
  const int first = kRowHeight * row;
  forms::recolourRect(text, 32, first, text->Picture->Bitmap->GetWidth() - 1, first + kRowHeight - 2,
                      selected ? 0x000000 : 0xFFFFFF, selected ? clWhite : clBlack);
  TouchListImage(text);
}

void TForm11::ClearRecordFileList() {
  TImage* text = Skin->image(u"Image_RecFileListView_Main_Text");
  if (!text->Picture->Bitmap->Empty())
    text->Picture->Bitmap->editAtBothDensities([](QImage& image, int) { image.fill(kKey); });
  RecordFileListState.RowCount = 0;
  RecordFileListState.ListHeight = 0;
  text->Top = 0;
  Skin->image(u"Image_RecFileListView_Main")->Top = 0;
  for (const char16_t* name : {u"Image_RecFileListView_Scroll_Pad", u"Image_RecFileListView_Scroll_Pad_M"}) {
    Skin->image(name)->Top = kPadTop;
    Skin->image(name)->Visible = false;
  }
  for (const char16_t* name : {u"Image_RecFileListView_Scroll_Up", u"Image_RecFileListView_Scroll_Down"})
    Skin->image(name)->Visible = false;
  Image_RecFileListView_Select->Visible = false;
  RecordFileListState.SelectedRow = kNoRow;
  List(MenuList::RecordFiles).PlaceScrollPad();
  auto* info = Skin->get<TLabel>(u"Label_Panel5_Info");
  info->Caption = u"";
  info->Invalidate();
  TouchListImage(text);
  UpdateInfoMainButtons();
}

void TForm11::SelectRecordFileRow(WORD row) {
  RecordCopy record(row);
  if (!record.present) return;
  if (row != RecordFileListState.SelectedRow) {
    HighlightRecordFileRow(row, 1);
    if (RecordFileListState.SelectedRow != kNoRow) HighlightRecordFileRow(RecordFileListState.SelectedRow, 0);
  }
  TImage* text = Skin->image(u"Image_RecFileListView_Main_Text");
  TImage* background = Skin->image(u"Image_RecFileListView_Main");
  TImage* bar = Image_RecFileListView_Select;
  bar->Top = text->GetTop() + kRowHeight * row;
  bar->Visible = true;
  RecordFileListState.SelectedRow = row;

  // Into view: a row above the view starts at its top; one reaching below it ends 2 pixels above
  // its bottom, the last row scrolling to the list's end.
  const int barTop = bar->GetTop();
  int top = text->GetTop();
  bool moved = false;
  if (barTop <= 0) {
    top -= barTop;
    moved = true;
  } else if (barTop + bar->GetHeight() > kViewHeight) {
    if (row + 1 == RecordFileListState.RowCount)
      top = kViewHeight - RecordFileListState.ListHeight;
    else
      top -= barTop + bar->GetHeight() + 2 - kViewHeight;
    moved = true;
  }
  if (moved) {
    background->Top = top;
    text->Top = top;
    List(MenuList::RecordFiles).PlaceScrollPad();
  }
  bar->Top = text->GetTop() + kRowHeight * row;

  auto* info = Skin->get<TLabel>(u"Label_Panel5_Info");
  const DWORD length = record.info.pEventText ? record.info.EventTextLength : 0;
  if (length == 0) {
    info->Caption = forms::LanguageLine(viewer::kLineNoProgramName);
  } else {
    // The converter takes up to 0xFFFF bytes; a record file keeps at most 2048.
    const WORD n = static_cast<WORD>(std::min<DWORD>(length, 0xFFFD));
    std::vector<BYTE> scratch(n + 2u);
    std::vector<WCHAR> out(n + 2u);
    viewer::ConvertString(record.info.pEventText, n, scratch.data(), out.data());
    info->Caption = UnicodeString(out.data());
  }
  info->Invalidate();
  if (Form1) Form1->ShowChannelInformation();
  UpdateInfoMainButtons();
}

void TForm11::DeleteRecordFile(WORD row) {
  const RecordCopy playing(viewer::GetPlayingRecordIndex());
  TImage* text = Skin->image(u"Image_RecFileListView_Main_Text");
  text->Visible = false;
  {
    const RecordCopy record(row);
    if (record.present) {
      // A file another handle holds without delete sharing stays; the rescan lists it again.
      const std::u16string path = record.path();
      if (!path.empty()) DeleteFileW(path.c_str());
      viewer::ClearRecordList();
      ClearRecordFileList();
      const std::u16string playingPath = playing.path();
      viewer::FindAllRecordInfoFile(playing.present && !playingPath.empty() ? playingPath.c_str() : nullptr);
    }
  }
  text->Visible = true;
}

void TForm11::Image_RecFileListView_Main_TextMouseDown(TMouseButton, int, int Y) {
  if (Y + 2 < 0) return;
  const int row = (Y + 2) / kRowHeight;
  if (row <= RecordFileListState.RowCount - 1) SelectRecordFileRow(static_cast<WORD>(row));
}

void TForm11::Image_RecFileListView_Main_TextDblClick() {
  if (recordFilePointerY_ < 0) return;
  PlayRecordFileRow(recordFilePointerY_ / kRowHeight);
}

void TForm11::PlayRecordFileRow(int row) {
  if (row < 0 || row > RecordFileListState.RowCount - 1 || !Form1) return;
  SelectRecordFileRow(static_cast<WORD>(row));
  Form1->Image_PlayFile_Stop_MClick(nullptr);
  SelectRecordFileRow(static_cast<WORD>(row));
  Form1->Image_PlayFile_Play_MClick(nullptr);
  // The selection above was made under live television, which kept the live information; the
  // main window now names the recording that plays.
  Form1->ShowChannelInformation();
}

// The user is asked about a running recording before anything changes, so no leaves playback and
// the labels as they were; the chosen file plays on the surface of the current display mode.
void TForm11::Image_Info_Main_OpenFileButton_MClick(TObject*) {
  Application->ProcessMessages();
  OpenRecordFileDialog->Filter = viewer::IsISDBNetwork == 1 ? u"Media Stream File (*.dts)|*.dts|All files (*.*)|*.*"
                                                            : u"Media Stream File (*.mpg)|*.mpg|All files (*.*)|*.*";
  OpenRecordFileDialog->InitialDir = Skin->get<TEdit>(u"Edit_SetupPath")->Text;
  for (;;) {
    OpenRecordFileDialog->FileName = u" ";
    if (!OpenRecordFileDialog->Execute()) return;
    const UnicodeString chosen = OpenRecordFileDialog->FileName;
    switch (playMediaFile(chosen)) {
      case OpenOutcome::AskAgain:
        continue;
      case OpenOutcome::Played:
      case OpenOutcome::NotPlayed:
        return;
    }
  }
}

bool TForm11::PlayMediaFile(const UnicodeString& file) {
  // Trick play returns to normal speed first; then the file plays.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const OpenOutcome outcome = playMediaFile(file);
    if (outcome != OpenOutcome::AskAgain) return outcome == OpenOutcome::Played;
  }
  return false;
}

TForm11::OpenOutcome TForm11::playMediaFile(const UnicodeString& chosen) {
  if (viewer::GetCurrentRecordStatus() == 1 && Form10) {
    Form10->AskRecordingStopForOperation();
    while (QuestionBoxShowing != 0 && !Application->Terminated) Application->ProcessMessages();
    if (Question3Answer != 1) return OpenOutcome::NotPlayed;
  }

  if (Form1) Form1->Image_PlayFile_Stop_MClick(nullptr);
  PlayingOpenedFile = 1;
  viewer::ClearPlayingFileDisplay();
  const UnicodeString name = fileNameOf(chosen);
  if (Form1) {
    Form1->Label_MessageOrFileNameOrChAndServiceName->Caption = name;
    Form1->Label_MessageOrFileNameOrChAndServiceName->Visible = true;
  }
  if (Form2) {
    if (auto* label = Form2->Skin->get<TLabel>(u"Label_FullScreenLiveMenu_ChAndServiceName")) label->Caption = name;
    Form2->Label_FullScreen_EPG->Caption = u"";
    Form2->Image_FullScreenPlayFileMenu_Pause_N->Visible = true;
    if (TImage* m = Form2->Skin->image(u"Image_FullScreenPlayFileMenu_Pause_M")) m->Visible = true;
  }

  if (viewer::PlaySpeed != 1.0) {
    // Trick play first returns to normal speed; the file is asked for again.
    TForm1::ReturnToNormalSpeed();
    return OpenOutcome::AskAgain;
  }

  TForm1::StopRecordingForPlayback();
  DWORD out[4] = {0, 0, 0, 0};
  if (!viewer::ConstructPlayFileDirectShowFilterGraph(chosen.c_str(), 21, 0, 21, 0, 5, &out[0], &out[1], &out[2],
                                                      &out[3])) {
    viewer::DestructDirectShowFilterGraphic();
    viewer::SetPlayFileControlPanel();
    return OpenOutcome::NotPlayed;
  }
  viewer::PlaySpeedIndex = viewer::kNormalPlaySpeedIndex;
  HWND surface = nullptr;
  viewer::GetVideoWindowHandle(&surface);
  if (Form1) Form1->StartBuiltFileGraph(surface);
  viewer::SetPlayFileControlPanel();
  return OpenOutcome::Played;
}
