// The menu window: channel-list, scan, EPG, tools, schedule-list, recorded-file and
// data-broadcast pages. Its channel-tab records are shared with the full-screen overlay and the
// viewer core, which enters channels into them as it lists them.
#pragma once

#include <memory>

#include "filters/siparser/records.h"
#include "viewer/forms/FormComponents.h"
#include "viewer/forms/MenuLists.h"
#include "viewer/forms/SkinText.h"

namespace forms {
struct ScanPageChoices;
}  // namespace forms

// Channel kinds of the tabs (a channel's NetworkKind); 6 marks a tab not in use.
inline constexpr DWORD kChannelKindNone = 6;
inline constexpr WORD kNoRow = 0xFFFF;
inline constexpr int kChannelTabCount = 4;
inline constexpr int kChannelTabSlots = 256;
// Rows a tab's picture holds: slots 0 to 254.
inline constexpr int kChannelTabRows = 255;
// A recorded-files row's third line (the time and the size): its top in the row and its cell.
inline constexpr int kRecordRowTimeTop = 37;
inline constexpr WORD kRecordRowTimeHeight = 15;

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

class TTntOpenDialog;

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
  // A second viewer's windows open this far below and right of the first's: its first placement
  // beside the main window keeps the menu window this far from the left edge the first's stops at.
  int OpeningOffset = 0;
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
  // Shows a list's text picture again after a change made at both densities.
  void TouchListImage(TImage* image);
  // The arrows of a list: press and release with `button`.
  void ArrowPress(MenuList list, bool down, TMouseButton button);
  void ArrowRelease(MenuList list, bool down, TMouseButton button);
  void Timer1Timer(TObject* Sender);
  // The keys of the list on show: Up, Down, Home, End, Page Up and Page Down move its selection
  // and keep it in view; Enter does what a double click on the selected row does (the channel
  // plays, the event is booked, the schedule opens in the editor, the recording plays).
  void ListKeyDown(WORD& key);
  // The EPG page's booking of the selected event; the schedule page's Edit of the selected schedule.
  void BookSelectedEvent();
  void EditSelectedSchedule();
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

  // Scan page (Unit11Scan.cpp).
  // One-time set-up of its texts, lists and defaults (at construction).
  void SetupScanPage();
  // Configures the three mode panels for the current device (each time the page opens).
  void UpdateScanOptions();
  void ShowScanPanel();
  void ShowChannelListPanel();
  void Image_Info_Main_Ch_List_Button_MClick(TObject* Sender);
  // The Scan tab that stands in the channel-list tab's place while the page is open.
  void Image_Scan_MMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image_Scan_MClick(TObject* Sender);
  void Image_AutoScan_Button_MMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image_MenulScan_Button_MMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image_RangeScan_Button_MMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void ComboBox_ManualScan_BandwidthOrNetWorkTypeChange(TObject* Sender);
  void Image_Scan_StartScan_MClick(TObject* Sender);
  void Image_Scan_StopScan_MClick(TObject* Sender);
  // 1: a scan starts (the windows' controls are disabled); anything else: it has ended.
  void UpdateScanProgress(DWORD value);
  // Moves the progress bar (0 to 100; above is ignored, below is 0).
  void SetScanProgress(LONG position);
  // The line over the bar: how far the scan is and about how long is left; empty: its caption.
  void ShowScanProgressReport(const std::u16string& text);
  // What the user has chosen on the page, read from its controls.
  forms::ScanPageChoices ReadScanPageChoices();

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
  // Tunes to the channel of a row of the tab on show (or plays it live after a recording), as the
  // row's click does.
  void ChooseChannelRow(int row);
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
  // After a booking from the guide: the description says the event is booked, with its times.
  void ShowEPGBooking();

  // Schedule-list page (Unit11Schedule.cpp; deleting and shifting hold ScheduleEditLock).
  void ClearScheduleList();
  // 0 when the page already holds its 255 rows.
  BYTE AppendScheduleRow(const UnicodeString& channelText, const UnicodeString& timeText,
                         const UnicodeString& fontName);
  void ClearScheduleStateIcon(WORD row);
  void DrawScheduleStateIcon(WORD row, DWORD state);
  void HighlightScheduleRow(WORD row, BYTE selected);
  void ShowScheduleDetail(WORD row);
  // Removes the schedule at `row` (not the one being recorded), writes Schedule.SSS again and
  // rebuilds the rows.
  void DeleteScheduleItem(WORD row);
  // Moves the schedule at `row` by `days`, writes Schedule.SSS again and rebuilds the rows.
  void ShiftScheduleItemDays(WORD row, WORD days);
  void Image_SchRecListView_Main_TextMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

  // Tools page (Unit11Tools.cpp): filled from the stored settings each time it opens; Select
  // stores the settings record and the record folder.
  void FillToolsPage();
  // The language chosen on the tools page, 1 to 9 (0: none).
  DWORD ChosenLanguage() const;
  void ShowLanguageNote();
  void PictureBarChange(int index);  // 0 brightness, 1 contrast, 2 hue, 3 saturation
  void TrackBar_BalanceChange();
  void VoiceRadioClick(DWORD voice);  // 0 main, 1 main and sub, 2 sub
  void Image_Tool_SetupPathButton_MClick(TObject* Sender);
  void Image_Info_Main_SlectButton_MClick(TObject* Sender);

  // Recorded-file page (Unit11Records.cpp).
  void ClearRecordFileList();
  // Selects a row, scrolls it into view and shows its description; nothing for a row without a
  // recording.
  void SelectRecordFileRow(WORD row);
  // Deletes the row's media file and rebuilds the list from the record files.
  void DeleteRecordFile(WORD row);
  // Plays a media file chosen in the open-file dialog.
  void Image_Info_Main_OpenFileButton_MClick(TObject* Sender);
  // Plays a media file as the open-file dialog's choice plays (the file given to the program at
  // start). False when it was not played: the user kept a recording running, or the graph could
  // not be built (the user was told).
  bool PlayMediaFile(const UnicodeString& file);
  void Image_RecFileListView_Main_TextMouseDown(TMouseButton Button, int X, int Y);
  void Image_RecFileListView_Main_TextDblClick();
  // Plays a row's recording, as its double click does.
  void PlayRecordFileRow(int row);
  TTntOpenDialog* OpenRecordFileDialog = nullptr;
  void AppendRecordFileRow(WORD row, const UnicodeString& sizeText, const UnicodeString& dateText,
                           const UnicodeString& channelText, const UnicodeString& titleText,
                           const UnicodeString& fontName);
  void HighlightRecordFileRow(WORD row, BYTE selected);
  void ClearRecordFileStateIcon(WORD row);
  void DrawRecordFileStateIcon(WORD row, DWORD state);

  // EPG page (Unit11Epg.cpp).
  void ClearEPGList();
  // The core's entry for an event its EPG list accepted: AddEPGEventRow.
  void LoadEPGEventsForDay(const EPG_PROGRAM_INFO* event);
  void AddEPGEventRow(const EPG_PROGRAM_INFO* event);
  void ReloadEPGRows(BYTE skipFirst);
  // 0 when the page already holds its 100 rows.
  BYTE AppendEPGRow(const UnicodeString& startText, const UnicodeString& endText, const UnicodeString& fontName,
                    const UnicodeString& titleText);
  // 0 (nothing drawn) for a row outside the 100.
  BYTE DrawEPGRowAt(WORD row, const UnicodeString& startText, const UnicodeString& fontName,
                    const UnicodeString& titleText, const UnicodeString& endText);
  void ClearEPGRow(WORD row);
  void HighlightEPGRow(WORD row, BYTE selected);
  void RedrawEPGEventRow(WORD row, const EPG_PROGRAM_INFO* event);
  void ShowEPGEventDetail(WORD row);
  // `index` is 1-based (1 the present event, 2 the following one): the row showing the replaced
  // event is drawn again.
  void DrawEPGRowText(WORD index, const UnicodeString& timeText, const UnicodeString& fontName,
                      const UnicodeString& titleText);
  void ShowEPGDate(const SYSTEMTIME& date);
  void Image_EPGListView_Main_TextMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  // The day arrows: `right` steps forward.
  void EPGDayArrowDown(bool right, TMouseButton Button);
  void EPGDayArrowUp(bool right);
  void CheckNetworkTypeButtons();

  // Data-broadcast page.
  void EnableBMLTab();
  void DisableBMLTab();

  // A wide text button from the window's slices: `textWidth` decides its width (state 0 normal,
  // 1 mouse-over, else pressed).
  void ComposeButtonImages(TForm* window, TImage* target, WORD textWidth, int state);

 private:
  // What one go at playing a chosen file came to (AskAgain: trick play was ended first).
  enum class OpenOutcome { Played, NotPlayed, AskAgain };
  OpenOutcome playMediaFile(const UnicodeString& file);
  void buildToolsPage();
  void wireToolsPage();
  bool picturePosition(int index, FLOAT value, int* position) const;
  void buildRecordFilePage();
  void wireRecordFilePage();
  // The tools page's copies of the stored values.
  LONG pageBalance_ = 0;
  FLOAT pagePicture_[4] = {};
  DWORD pageVoice_ = 1;
  // The recorded-file text image: the pointer's last y (the double click reads it).
  int recordFilePointerY_ = 0;
  forms::ButtonSlices buttonSlices() const;
  void buildBottomBar();
  void buildLists();
  void wireTabs();
  void wireChannelList();
  void wireBottomBar();
  void wireDataBroadcastPage();
  void wireSchedulePage();
  void wireEPGPage();
  // What the EPG and schedule pages' lists share (the list's pictures by its stem):
  // its text picture pressed runs `mouseDown`; the page's `info` label wraps, white and empty.
  TTntLabel* wireListPage(MenuList list, const char16_t* info,
                          void (TForm11::*mouseDown)(TObject*, TMouseButton, TShiftState, int, int));
  // The list emptied: the text picture keyed, no rows, scrolled to the top, the arrows, the pad
  // and the selection bar hidden.
  void clearListRows(MenuList list, MenuListState& state);
  // Row `row` drawn last: the rows' height and count, the pad at the top, and the arrows and pad
  // shown once the rows are taller than the view.
  void listRowAppended(MenuList list, MenuListState& state, WORD row);
  // The row under y of the text picture, -1 for none.
  int listRowAt(MenuList list, const MenuListState& state, int y);
  // Rebuilds the schedule rows: from Schedule.SSS, or from the list when the file could not be
  // written again.
  void refillScheduleRows(bool fromFile);
  // The shown day of the EPG page, and whether the network lists every day at once.
  SYSTEMTIME epgShownDay() const;
  // The row an EPG-list position shows in, kNoRow when none.
  WORD epgRowOfEvent(DWORD position) const;
  TColor epgTextColor_ = clBlack;
  void showPageOnly(int page);
  // Makes the scan page's components (Unit11Scan.cpp), after the window's own.
  void buildScanPage();
  void wireScanPage();
  void selectScanMode(int mode, TObject* pressed, TMouseButton button);
  void setScanSwitch(int kind, bool on, int fromPanel);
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
