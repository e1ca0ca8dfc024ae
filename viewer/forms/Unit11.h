// The menu window: channel-list, scan, EPG, tools, schedule-list, recorded-file and
// data-broadcast pages. Its channel-tab records are shared with the full-screen overlay and the
// viewer core, which enters channels into them as it lists them.
#pragma once

#include <memory>

#include "filters/siparser/records.h"
#include "viewer/forms/FormComponents.h"
#include "viewer/forms/MenuLists.h"
#include "viewer/forms/SkinText.h"

// Channel kinds of the tabs (a channel's NetworkKind); 6 marks a tab not in use.
inline constexpr DWORD kChannelKindNone = 6;
inline constexpr WORD kNoRow = 0xFFFF;
inline constexpr int kChannelTabCount = 4;
inline constexpr int kChannelTabSlots = 256;
// Rows a tab's picture holds: slots 0 to 254.
inline constexpr int kChannelTabRows = 255;

struct ChannelTabRecord {
  DWORD Kind;                // 6 = tab not in use
  DWORD ListHeight;          // RowCount x 39 - 6, 0 when empty
  WORD RowCount;             // rows drawn into the tab's picture
  WORD SelectedRow;          // 0xFFFF = none; shared with the full-screen overlay
  WORD OverlayListHeight;    // the overlay's rows x 27
  WORD OverlayRowCount;      // rows drawn into the overlay's picture of the tab
  WORD Reserved;             // 0xFFFF after a reset
  WORD Channels[kChannelTabSlots];  // logical channel of each row; 0 = free slot
  WORD ChannelCount;         // filled slots
};

// Tabs 1 to 4, in order; a tab is found by its Kind, the first match winning.
extern ChannelTabRecord ChannelTabs[kChannelTabCount];
extern DWORD DisplayedChannelTabKind;  // kind of the tab on show, 6 = none
extern DWORD SelectedChannelTabKind;   // kind of the tab whose row is selected, 6 = none

// The EPG, schedule-list and recorded-file pages.
struct MenuListState {
  BYTE PageVisible;
  WORD ListHeight;
  WORD RowCount;
  WORD SelectedRow;  // 0xFFFF = none (recorded files: the row being played)
};
struct EPGMenuListState : MenuListState {
  DWORD SelectedEventIndex;  // 65535 = none
};
extern EPGMenuListState EPGListState;
extern MenuListState ScheduleListState;
extern MenuListState RecordFileListState;

// Page flags: 1 while the page (or the scan sub-panel) shows.
extern BYTE ChannelListPageVisible;
extern BYTE ToolsPageVisible;
extern BYTE BMLPageVisible;
extern BYTE ScanPanelVisible;

// Days after the following event's day that the EPG page shows, 0 to 6.
extern WORD EPGDayOffset;
// The tools page's antenna-power setting: 1 on.
extern DWORD AntennaPowerOn;
// 1 while a file chosen in the open-file dialog plays.
extern DWORD PlayingOpenedFile;

#define DTV_TFORM11_COMPONENTS(X)                 \
  X(TTntLabel, Label_Menu_Title_Bar)              \
  X(TPanel, Panel_BML)                            \
  X(TImage, Image_BML_Scroll_Pad)                 \
  X(TPanel, Panel_Page1_CHList_SubScanPanel)      \
  X(TTntLabel, Label_Available_channel_Count)     \
  X(TImage, Image_SelectCHListView1_P)            \
  X(TImage, Image_SelectCHListView2_P)            \
  X(TImage, Image_SelectCHListView3_P)            \
  X(TImage, Image_SelectCHListView4_P)            \
  X(TImage, Image_CHListView_Select)              \
  X(TImage, Image_RecFileListView_Select)         \
  X(TTntLabel, Label_Page2_EPG_Date)              \
  X(TImage, Image_EPGLisrView_DateLeft_N)         \
  X(TImage, Image_EPGLisrView_DateRight_N)        \
  X(TGroupBox, GroupBox_AntennaPower)             \
  X(TRadioButton, RadioButton_AntennaPower_On)    \
  X(TRadioButton, RadioButton_AntennaPower_Off)   \
  X(TTrackBar, TrackBar_Balance)                  \
  X(TTrackBar, TrackBar_Brightness)               \
  X(TTrackBar, TrackBar_Contrast)                 \
  X(TTrackBar, TrackBar_Hue)                      \
  X(TTrackBar, TrackBar_Saturation)               \
  X(TComboBox, ComboBox_VideoDecoderOption)       \
  X(TRadioButton, RadioButton_Main)               \
  X(TRadioButton, RadioButton_Main_Sub)           \
  X(TRadioButton, RadioButton_Sub)               \
  X(TImage, Image_Info_Background)                \
  X(TImage, Image_Info_Close_M)                   \
  X(TImage, Image_Info_Close_P)                   \
  X(TPanel, Panel_Page1_CHList)                   \
  X(TPanel, Panel_Page2_EPG)                      \
  X(TPanel, Panel_Page3_Tool)                     \
  X(TPanel, Panel_Page4_SchRec)                   \
  X(TPanel, Panel_Page5_RceFile)                  \
  X(TPanel, Panel_Page6_BML)                      \
  X(TImage, Image_BML_Scroll_Pad_M)               \
  X(TImage, Image_Disable_BML_N)                  \
  X(TTimer, Timer1)

// The lists of the menu window's pages, in the order their arrows repeat.
enum class MenuList { Channels, EPG, Schedules, RecordFiles };

class TForm11 : public TForm {
 public:
  explicit TForm11(TComponent* owner);
  ~TForm11() override;
  // Every component of the window by name (the table in Unit11.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM11_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)

  // Frame and pages.
  void PlaceBesideMainWindow();
  void UpdateInfoMainButtons();
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void Image_Info_BackgroundMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void Image_Info_Close_MClick(TObject* Sender);
  void HideHoverImagesExcept(TObject* Sender);
  // Shows one page (0 channel list, 1 EPG, 2 tools, 3 schedule list, 4 recorded files, 5 data
  // broadcast) with its tab selected and its flag set, as a tab press does, and what follows it.
  void SwitchToPage(int page);
  // The shared list views.
  forms::MenuListView& List(MenuList list) { return *lists_[static_cast<int>(list)]; }
  // Turns a freshly drawn row's text black (the text image of one of the lists).
  void BlackenRowText(TImage* text, WORD row);
  void TouchListImage(TImage* image);
  // The arrows of a list: press and release with `button`.
  void ArrowPress(MenuList list, bool down, TMouseButton button);
  void ArrowRelease(MenuList list, bool down, TMouseButton button);
  void Timer1Timer(TObject* Sender);
  // The bottom bar's Delete press (schedule and recorded-file pages).
  void Image_Info_Main_DeleteButton_MMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  // The data-broadcast page's panel and pad.
  void Panel_BMLMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void Panel_BMLMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image_BML_Scroll_PadMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void Image_BML_Scroll_Pad_MMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image_BML_Scroll_Pad_MMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void Image_BML_Scroll_Pad_MMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void FormPaint(TObject* Sender);
  // Resets every list state and both tab kinds (at construction).
  void InitialListStates();
  void Image_ChList_MClick(TObject* Sender);
  void Image_Info_Main_ScanButton_MClick(TObject* Sender);
  void Image_Info_Main_ResetButton_MClick(TObject* Sender);

  // Scan page.
  // 0 with the scan ended returns to the channel-list page.
  void UpdateScanProgress(DWORD value);
  // Moves the progress bar (0 to 100; above is ignored).
  void SetScanProgress(DWORD position);
  void ShowChannelListPanel();

  // Channel-list tabs and rows (Unit11Channels.cpp; the row and selection operations hold
  // ChannelViewLock).
  // Builds the tabs for the device's network type, once per run.
  void SetupChannelListTabs();
  void ClearChannelList();
  // Appends a row to the tab of `kind` (kind 5: the single list of other networks in tab 1); 0 when
  // no tab has the kind or the tab holds its 255 rows.
  BYTE AppendChannelRow(BYTE hasVideo, const UnicodeString& text, DWORD kind, const UnicodeString& fontName);
  // Redraws the row of the channel at program-list `index` ("%s..." when it does not fit).
  void DrawChannelRowText(WORD index, const UnicodeString& text, const UnicodeString& fontName);
  // Redraws a row's channel text from the program list in `color`.
  void ShowChannelRowText(TImage* text, WORD tab, WORD row, TColor color = clBlack);
  void ClearChannelRow(WORD tab, WORD row);
  void DrawChannelRowIcon(TImage* text, WORD row, BYTE hasVideo);
  // The present event's title as the selected row's second line, and its text in the label.
  BYTE ShowPresentEventOnChannelRow(const UnicodeString& title, const UnicodeString& fontName);
  void UnhighlightChannelRow();
  void HighlightChannelRow(WORD tab, WORD row, BYTE selected);
  void SelectChannelRow(WORD row);
  void ClearChannelSelection();
  void ShowTabOfKind(DWORD kind);
  void SelectChannelListTab(WORD tab);
  // The tab presses (tab 1 to 4) and the row click of the four text pictures (and the full-screen
  // overlay's 27-pixel rows).
  void ChannelTabMouseDown(int tab, TMouseButton Button);
  void Image_CHListView_Main_Text4MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  TImage* ChannelTabText(int tab) const;
  WORD GetDisplayedTabChannel(WORD row);
  WORD GetChannelRowIndexByProgramIndex(WORD index);
  // Lookups over ChannelTabs: kind 6 and row 0xFFFF when the channel is in no tab.
  DWORD GetCurrentChannelTabKind();
  DWORD GetChannelTabKind(WORD logicalChannel);
  WORD GetChannelRowIndex(WORD logicalChannel);
  WORD GetTabChannelCount(DWORD kind);
  // The logical channel at `row` of the tab of SelectedChannelTabKind; 0 when none.
  WORD GetActiveTabChannel(WORD row);
  void HideEPGSelection();

  // Schedule-list page.
  void ClearScheduleList();
  void AppendScheduleRow(const UnicodeString& channelText, const UnicodeString& timeText,
                         const UnicodeString& fontName);
  void ClearScheduleStateIcon(WORD row);
  void DrawScheduleStateIcon(WORD row, DWORD state);
  void DeleteScheduleItem(WORD row);
  void ShiftScheduleItemDays(WORD row, WORD days);

  // Recorded-file page.
  void AppendRecordFileRow(WORD row, const UnicodeString& sizeText, const UnicodeString& dateText,
                           const UnicodeString& channelText, const UnicodeString& titleText,
                           const UnicodeString& fontName);
  void HighlightRecordFileRow(WORD row, BYTE selected);
  void ClearRecordFileStateIcon(WORD row);
  void DrawRecordFileStateIcon(WORD row, DWORD state);

  // EPG page.
  void ClearEPGList();
  void LoadEPGEventsForDay(const EPG_PROGRAM_INFO* event);
  // `index` is 1-based.
  void DrawEPGRowText(WORD index, const UnicodeString& timeText, const UnicodeString& fontName,
                      const UnicodeString& titleText);
  void ShowEPGDate(const SYSTEMTIME& date);
  void CheckNetworkTypeButtons();

  // Data-broadcast page.
  void EnableBMLTab();
  void DisableBMLTab();

  // A wide text button from the window's slices: `textWidth` decides its width (state 0 normal,
  // 1 mouse-over, else pressed).
  void ComposeButtonImages(TForm* window, TImage* target, WORD textWidth, int state);

 private:
  forms::ButtonSlices buttonSlices() const;
  void buildBottomBar();
  void buildLists();
  void wireTabs();
  void wireChannelList();
  void wireBottomBar();
  void wireDataBroadcastPage();
  void showPageOnly(int page);
  void refreshBrowser();
  void deleteSelectedRecording();
  std::unique_ptr<forms::MenuListView> lists_[4];
  // One flag per held arrow: channel down, channel up, EPG down, EPG up, schedule down, schedule
  // up, recorded-file down, recorded-file up.
  DWORD ArrowRepeatFlags[8] = {};
  bool bmlPadDragging_ = false;
  int bmlPadPressY_ = 0;
};

extern TForm11* Form11;
// The row the last SelectChannelRow selected.
extern DWORD LastSelectedChannelRow;
