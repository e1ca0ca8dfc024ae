// The porting layer's display family: video windows by display mode, refreshes, the signal bars,
// the channel-list tabs and the small displays the control layer changes.
#include <array>
#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/control_state.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/porting_text.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit8.h"

namespace viewer {

namespace {

// Carries display requests from the control layer to the forms: it picks the window that video is
// drawn into, shows the signal level, keeps the channel-list tabs on the current channel and
// switches small controls on and off. Nearly every function reads shared globals such as the
// display-mode flags and the tab records, then writes straight to form controls. The tab functions
// also write DisplayedChannelTabKind and SelectedChannelTabKind, which later calls compare
// against. The antenna fault flag and the application window are the state kept here; the window
// is created on first need and lasts until DestroyApplicationWindow.
DWORD antennaFaultShown = 0;

// 0 to 5 from a percentage.
int signalLevel(unsigned percent) {
  // The limits are exclusive: 90 still gives 4 and 91 gives 5. Anything from 1 to 50 gives 1, so
  // level 0 means a reading of exactly zero.
  if (percent > 90) return 5;
  if (percent > 80) return 4;
  if (percent > 70) return 3;
  if (percent > 50) return 2;
  if (percent > 0) return 1;
  return 0;
}

void showSignalLevel(int level) {
  const std::array<TImage*, 6> main = {Form1->Image_TV_SignalLevel0, Form1->Image_TV_SignalLevel1,
                                       Form1->Image_TV_SignalLevel2, Form1->Image_TV_SignalLevel3,
                                       Form1->Image_TV_SignalLevel4, Form1->Image_TV_SignalLevel5};
  const std::array<TImage*, 6> full = {
      Form2->Image_FullScreen_TV_SignalLevel0, Form2->Image_FullScreen_TV_SignalLevel1,
      Form2->Image_FullScreen_TV_SignalLevel2, Form2->Image_FullScreen_TV_SignalLevel3,
      Form2->Image_FullScreen_TV_SignalLevel4, Form2->Image_FullScreen_TV_SignalLevel5};
  // The loop starts at 1 because picture 0 is the base that stays visible under the chosen level.
  // Level 0 therefore leaves the base alone on screen.
  for (int i = 1; i <= 5; ++i) {
    main[i]->Visible = i == level;
    full[i]->Visible = i == level;
  }
  main[0]->Visible = true;
  full[0]->Visible = true;
  Form1->Invalidate();
  // The full-screen pictures are set even while that form is hidden, so they are current when it
  // appears; only the repaint depends on its being visible.
  if (Form2->Visible) Form2->Panel_FullScreenLiveMenu->Invalidate();
}

// The application's own window: hidden, never painted, there so that a video window always
// exists (a graph built while no single display mode is set draws into it, unseen).
constexpr WCHAR kApplicationWindowClass[] = u"TApplication";
HWND applicationWindow = nullptr;

// Creates the window on the first call and hands out the same handle afterwards. If creation fails
// the handle stays null, the caller gets null, and the next call tries again.
HWND applicationWindowHandle() {
  if (applicationWindow != nullptr) return applicationWindow;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.lpszClassName = kApplicationWindowClass;
  RegisterClassW(&windowClass);  // fails harmlessly once registered by an earlier start
  applicationWindow =
      CreateWindowExW(0, kApplicationWindowClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, ApplicationInstance, nullptr);
  return applicationWindow;
}

}  // namespace

void DestroyApplicationWindow() {
  if (applicationWindow == nullptr) return;
  DestroyWindow(applicationWindow);
  // Cleared so that a second call does nothing and a later GetVideoWindowHandle creates a new
  // window instead of returning a dead handle.
  applicationWindow = nullptr;
}

void GetVideoWindowHandle(HWND* window) {
  if (window == nullptr) return;
  // Each branch needs its own flag at exactly 1 and the other two at 0, so a moment in a mode
  // switch with two flags set falls through to the hidden window.
  if (FullScreenMode == 1 && MainWindowMode == 0 && WindowedVideoMode == 0) {
    *window = Form2->Handle;
  } else if (MainWindowMode == 1 && FullScreenMode == 0 && WindowedVideoMode == 0) {
    *window = Form1->Panel_Video_Main_Panel->Handle;
  } else if (WindowedVideoMode == 1 && MainWindowMode == 0 && FullScreenMode == 0) {
    *window = Form12->Panel_Video_Main_Panel->Handle;
  } else {
    // No single mode: the application's own window.
    *window = applicationWindowHandle();
  }
}

DWORD IsWindowedDisplayMode() {
  // Unlike GetVideoWindowHandle, this takes the flags in order of precedence: with both
  // MainWindowMode and FullScreenMode set the answer is 1. With no mode set it is 0.
  if (MainWindowMode) return 1;
  if (FullScreenMode) return 0;
  return WindowedVideoMode ? 1 : 0;
}

void RefreshChannelDisplayOnProgramChange() { Form1->ShowChannelInformation(); }
void RefreshChannelDisplayOnEPGChange() { Form1->ShowChannelInformation(); }
void RefreshMainVideoPanel() { Form1->Panel_Video_Main_Panel->Invalidate(); }

void ClearVideoWindow() {
  HWND window = nullptr;
  GetVideoWindowHandle(&window);
  RECT client{};
  // When the target is the application's own window its client area is empty, so the fill below
  // paints nothing.
  if (window == nullptr || !GetClientRect(window, &client)) return;
  HDC dc = GetDC(window);
  if (dc == nullptr) return;
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // A DC from GetDC must be released on the same window. The stock brush is owned by the system
  // and is not deleted.
  ReleaseDC(window, dc);
}

HWND GetBMLPanelHandle() { return Form11->Panel_BML->Handle; }

void ShowBMLScrollPad() { Form11->Image_BML_Scroll_Pad->Visible = true; }

void HideBMLScrollPad() {
  Form11->Image_BML_Scroll_Pad->Visible = false;
  // The panel is repainted so that the area the pad covered shows its content again.
  Form11->Panel_BML->Invalidate();
}

// `index` counts from 0 and is shown from 1: count 2 with index 0 reads "1/2".
void ShowAudioStreamIndex(WORD count, WORD index) {
  Form1->Label_AudioCountNumber->Caption =
      asciiText((std::to_string(index + 1u) + "/" + std::to_string(count)).c_str());
}

// Either pointer may be null when the caller wants only one of the values.
void GetVolumeRange(DWORD* maximum, BYTE* step) {
  if (maximum) *maximum = 100;
  if (step) *step = 10;
}

void SetVolumeBarPosition(LONG volume) { Form1->UpdateVolumeBars(volume); }
void ApplyStoredVolumeBar(LONG volume) { Form1->PlaceVolumePad(volume); }

void ShowSignalQualityBars(BYTE value) {
  if (GetCurrentQuillonSource() == kSourceFile) return;
  // Quality is shown only once both flags are 1, and ShowSignalStrengthBars returns in exactly
  // that case, so the two never compete for the same pictures.
  if (!(FirstSignalFlag == 1 && SecondSignalFlag == 1)) return;
  // The value is scaled with 30 as full: 15 becomes 50 percent and level 1, 27 becomes 90 and
  // level 4, 28 becomes 93 and level 5. Values from 31 up count as 100 percent.
  showSignalLevel(signalLevel(value < 31 ? value * 100u / 30u : 100u));
}

void ShowSignalStrengthBars(BYTE value) {
  if (GetCurrentQuillonSource() == kSourceFile) return;
  if (FirstSignalFlag == 1 && SecondSignalFlag == 1) return;
  // Strength is taken as a percentage already, without the scaling that quality gets.
  showSignalLevel(signalLevel(value));
}

void ShowChannelListPageAfterBuild() {
  if (!ScanPanelVisible) {
    if (!Form11->Visible) Form11->Show();
    // The click handlers are called directly with no sender, so the page opens by the same path as
    // a user's click.
    Form11->Image_ChList_MClick(nullptr);
    Form11->Image_Info_Main_ScanButton_MClick(nullptr);
    Form1->Image_Live_Guid_Off_N->Visible = false;
    Form1->Image_Play_Guid_On_N->Visible = false;
    Form1->Image_Live_Guid_On_N->Visible = true;
    Form1->Image_Play_Guid_Off_N->Visible = true;
  }
  SetLiveTVControlPanel();
  if (ResetRequest) {
    // The request is taken back before the handler runs, so a nested call from inside it does not
    // start the reset again.
    ResetRequest = 0;
    Form11->Image_Info_Main_ResetButton_MClick(nullptr);
  }
}

// The guide button of both bars once a graph is built: it offers the menu window while that is
// hidden, closing it while it shows, as a scan's end leaves it. The bars' pictures all start
// hidden, so a start on a device with channels would otherwise give no way to the menu window.
// Out of the main window (full screen, windowed video) a guide-on picture remembers a menu window
// to show again on the way back; that is kept.
void ShowGuideButtonAfterBuild() {
  const bool guideOn = Form1->Image_Live_Guid_On_N->Visible || Form1->Image_Play_Guid_On_N->Visible;
  if (!MainWindowMode && guideOn) return;
  const bool menuShown = Form11->Visible;
  // Both bars get the same state, and in each bar exactly one picture of the pair stays visible.
  Form1->Image_Live_Guid_On_N->Visible = menuShown;
  Form1->Image_Play_Guid_On_N->Visible = menuShown;
  Form1->Image_Live_Guid_Off_N->Visible = !menuShown;
  Form1->Image_Play_Guid_Off_N->Visible = !menuShown;
}

void SetupChannelListTabs() { Form11->SetupChannelListTabs(); }

void SelectChannelListTabByCurrentChannel() {
  if (!hasChannelTabs(QLN_CheckDigitalTVNetworkType())) return;
  if (GetDigitalTVTotalChannelNumber() == 0) return;
  const WORD current = GetDigitalTVCurrentLogicalChannelNumber();
  if (current == 0) return;
  TImage* const pressed[kChannelTabCount] = {Form11->Image_SelectCHListView1_P, Form11->Image_SelectCHListView2_P,
                                             Form11->Image_SelectCHListView3_P, Form11->Image_SelectCHListView4_P};
  for (int t = 0; t < kChannelTabCount; ++t) {
    const ChannelTabRecord& tab = ChannelTabs[t];
    // A tab's channels are packed from the front, so the first 0 ends the search of that tab.
    for (int slot = 0; slot < kChannelTabRows && tab.Channels[slot] != 0; ++slot) {
      if (tab.Channels[slot] != current) continue;
      // Both kinds are set before the tab is switched, which leaves HighlightCurrentChannelInLists
      // nothing to clear or switch for this kind. The first tab holding the channel wins; when
      // none does, nothing changes.
      DisplayedChannelTabKind = tab.Kind;
      SelectedChannelTabKind = tab.Kind;
      for (int p = 0; p < kChannelTabCount; ++p) pressed[p]->Visible = p == t;
      Form11->SelectChannelListTab(static_cast<WORD>(t));
      return;
    }
  }
}

void HighlightCurrentChannelInLists() {
  const DWORD kind = Form11->GetCurrentChannelTabKind();
  if (kind == kChannelKindNone) return;
  // Both comparisons need the kinds of the previous call, so the globals are assigned only after
  // them. Assigning earlier would leave the old selection or the old tab standing.
  if (kind != SelectedChannelTabKind) Form11->ClearChannelSelection();
  if (kind != DisplayedChannelTabKind) Form11->ShowTabOfKind(kind);
  DisplayedChannelTabKind = kind;
  SelectedChannelTabKind = kind;
  Form11->SelectChannelRow(Form11->GetChannelRowIndex(GetDigitalTVCurrentLogicalChannelNumber()));
}

void RestoreChannelListTabAfterPlayFile() {
  if (DisplayedChannelTabKind == kChannelKindNone) return;
  for (int t = 0; t < kChannelTabCount; ++t) {
    ChannelTabRecord& tab = ChannelTabs[t];
    // The tab is found by the selected kind; the displayed kind only decides whether there is
    // anything to restore.
    if (tab.Kind != SelectedChannelTabKind) continue;
    Form11->UnhighlightChannelRow();
    Form11->HighlightChannelRow(static_cast<WORD>(t), tab.SelectedRow, 0);
    Form11->Image_CHListView_Select->Visible = false;
    // Cleared last, since HighlightChannelRow above still needs the old row. From here on
    // UpdateProgramListViewerItem finds no selected row in this tab and skips its programs until
    // one is selected again.
    tab.SelectedRow = kNoRow;
    return;
  }
}

void ClearPlayingFileDisplay() {
  const WORD row = RecordFileListState.SelectedRow;
  // With no row selected the labels stay as they are. As the row is cleared at the end, a repeated
  // call stops here too.
  if (row == kNoRow) return;
  Form1->Label_EPG->Caption = u"";
  Form1->Label_EPGText->Caption = u"";
  Form1->Label_StopDateTime->Caption = u"";
  Form1->Label_StartDateTime->Caption = u"";
  Form1->Label_MessageOrFileNameOrChAndServiceName->Caption = u"";
  Form2->Label_FullScreen_EPG->Caption = u"";
  Form11->HighlightRecordFileRow(row, 0);
  Form11->Image_RecFileListView_Select->Visible = false;
  RecordFileListState.SelectedRow = kNoRow;
}

void ShowLNBPowerError(DWORD show) {
  // Acts only on a change of state, so repeated reports of the same fault do not open the box
  // again and repeated all-clear reports do not close it again.
  if (show && !antennaFaultShown) {
    Form8->ShowAntennaPowerFault(0xE209);
    antennaFaultShown = 1;
  } else if (!show && antennaFaultShown) {
    Form8->Close();
    antennaFaultShown = 0;
  }
}

// Forgets that the fault was shown, without touching the box, so the next ShowLNBPowerError with a
// non-zero value shows it again. The result is 1 in every case.
DWORD ResetErrorMessageState() {
  antennaFaultShown = 0;
  return 1;
}

}  // namespace viewer
