// The menu window: channel-list, scan, EPG, tools, schedule-list, recorded-file and
// data-broadcast pages. Its channel-tab records are shared with the full-screen overlay and the
// viewer core, which enters channels into them as it lists them.
#pragma once

#include "filters/siparser/records.h"
#include "viewer/forms/FormComponents.h"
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
  X(TRadioButton, RadioButton_Sub)

class TForm11 : public TForm {
 public:
  explicit TForm11(TComponent* owner);
  // Every component of the window by name (the table in Unit11.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM11_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)

  // Frame and pages.
  void PlaceBesideMainWindow();
  void UpdateInfoMainButtons();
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

  // Channel-list tabs and rows (under ChannelViewLock).
  void SetupChannelListTabs();
  void ClearChannelList();
  // Appends a row to the tab of `kind` (kind 5 uses the kind-4 tab); 0 when the tab is full.
  BYTE AppendChannelRow(BYTE hasVideo, const UnicodeString& text, DWORD kind, const UnicodeString& fontName);
  // Redraws the row of the channel at program-list `index` ("%s..." when it does not fit).
  void DrawChannelRowText(WORD index, const UnicodeString& text, const UnicodeString& fontName);
  void UnhighlightChannelRow();
  void HighlightChannelRow(WORD tab, WORD row, BYTE selected);
  void SelectChannelRow(WORD row);
  void ClearChannelSelection();
  void ShowTabOfKind(DWORD kind);
  void SelectChannelListTab(WORD tab);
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
};

extern TForm11* Form11;
