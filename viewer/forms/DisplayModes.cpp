// The three display modes and their transitions: the main window's video panel, the full-screen
// window and the windowed-video window. A transition shows and hides the windows and hands the
// media library the new video and caption windows in a fixed order; a refused request ends it
// where it stands, without a message and without undoing what was done.
#include <cstdlib>

#include "medialib/quillon.h"
#include "platform/ui/monitor.h"
#include "platform/ui/system.h"
#include "platform/win32/thread.h"
#include "viewer/core/control_state.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/core_services.h"

namespace {

// One record serves the requests of a transition in turn; only the sub-operation and the word it
// reads change.
BOOL sendVideoWindow(VideoWindowControl& control, DWORD subOperation) {
  control.SubOperation = subOperation;
  MiscellaneousSettingRequest request{kSettingVideoWindow, &control};
  return viewer::QLN_MiscellaneousSetting(&request);
}

// The menu window was open when the main window's guide-on picture (of either bar) shows.
// A transition's first two requests: the mode's surface (0), then its size (1), maximised or not.
bool attachVideoWindow(VideoWindowControl& control, HWND window, DWORD maximize) {
  control.Window = window;
  CurrentVideoWindow = window;
  // The core plays on, refreshes and lays its OSD out on the window it keeps: the mode's window
  // from now on (a channel changed in full screen refreshed the picture to the main window's
  // panel, a small picture in the corner of the screen).
  viewer::PlayVideoWindow = window;
  if (!sendVideoWindow(control, 0)) return false;
  control.Maximize = maximize;
  return sendVideoWindow(control, 1);
}

// Its last: the picture and captions drawn again on the new surface (2).
bool refreshVideoWindow(VideoWindowControl& control) {
  control.RefreshCaptions = 0;
  control.RefreshReserved = 0;
  return sendVideoWindow(control, 2) == 1;
}

void showMenuWindowIfGuideOn() {
  if (!Form11 || !Form1) return;
  if (Form1->Image_Live_Guid_On_N->GetVisible() || Form1->Image_Play_Guid_On_N->GetVisible()) Form11->Show();
}

void setMainMode() {
  if (FullScreenMode != 0) FullScreenMode = 0;
  if (WindowedVideoMode != 0) WindowedVideoMode = 0;
  Form1->Panel_Video_Main_Panel->Invalidate();
  MainWindowMode = 1;
}

void hideWindowedVideo() {
  Form12->Hide();
  Form12->Enabled = false;
  Form12->HideMiniPanels();
}

}  // namespace

int FullScreenMonitorLeft(int centre, int currentLeft) {
  for (const ui::Display& display : ui::displays())
    if (display.rect.left <= centre && centre < display.rect.right) return display.rect.left;
  return currentLeft;
}

void TForm1::Image_BigLogoDblClick(TObject* sender) { Panel_Video_Main_PanelDblClick(sender); }

void TForm1::Image_MaxFrame_MClick(TObject* sender) {
  Sleep(50);
  Panel_Video_Main_PanelDblClick(sender);
}

void TForm1::Image_ModeChange_MClick(TObject*) { EnterWindowedVideoMode(); }

void TForm1::Panel_Video_Main_PanelDblClick(TObject*) {
  if (!Form2) return;
  Form2->Show();
  Form2->BringToFront();
  // The full-screen window goes to the monitor that holds the main window's centre.
  if (GetSystemMetrics(SM_CMONITORS) > 1) {
    const int centre = GetLeft() + GetWidth() / 2;
    const int left = FullScreenMonitorLeft(centre, Form2->GetLeft());
    if (left != Form2->GetLeft()) {
      Form2->Left = left;
      Application->ProcessMessages();
    }
  }
  VideoWindowControl control{};
  if (!attachVideoWindow(control, Form2->GetHandle(), 1)) return;
  const int height = Form2->ClientHeight;
  Form2->Panel_Subtitle->SetBounds(0, height - height / 8, Form2->ClientWidth, height / 8);
  if (CaptionsOn == 1) {
    viewer::QLN_SetCloseCaptionAutoLineFeed(0, 1);
    viewer::QLN_SetCloseCaptionHandle(Form2->Panel_Subtitle->GetHandle());
  }
  if (!refreshVideoWindow(control)) return;
  if (MainWindowMode != 0) MainWindowMode = 0;
  FullScreenMode = 1;
  Hide();
  if (Form11) Form11->Hide();
  Application->ProcessMessages();
}

void TForm2::FormDblClick(TObject*) {
  if (viewer::GetCurrentQuillonSource() == viewer::kSourceNone) {
    Form1->Show();
    Application->ProcessMessages();
    Hide();
    setMainMode();
  }
  VideoWindowControl control{};
  if (!attachVideoWindow(control, Form1->Panel_Video_Main_Panel->GetHandle(), 0)) return;
  Form1->LayoutVideoPanel();
  if (CaptionsOn == 1) {
    Form1->Hide();
    viewer::QLN_SetCloseCaptionAutoLineFeed(1, 2);
    viewer::QLN_SetCloseCaptionHandle(Form1->Panel_Subtitle_Main_Panel->GetHandle());
    Form1->Show();
  }
  if (!refreshVideoWindow(control)) return;
  Form1->Show();
  Application->ProcessMessages();
  showMenuWindowIfGuideOn();
  Hide();
  setMainMode();
}

void TForm1::EnterWindowedVideoMode() {
  if (!Form12) return;
  Hide();
  Application->ProcessMessages();
  if (MainWindowMode != 0) MainWindowMode = 0;
  if (Form11 && Form11->GetVisible()) Form11->Hide();
  Form12->Show();
  Form12->Enabled = true;
  Form12->LayoutPanels(0);
  WindowedVideoMode = 1;
  VideoWindowControl control{};
  if (!attachVideoWindow(control, Form12->Panel_Video_Main_Panel->GetHandle(), 0)) return;
  if (CaptionsOn == 1) {
    viewer::QLN_SetCloseCaptionAutoLineFeed(1, 2);
    viewer::QLN_SetCloseCaptionHandle(Form12->Panel_Subtitle_Main_Panel->GetHandle());
  }
  if (!refreshVideoWindow(control)) return;
  if (MainWindowMode != 0) MainWindowMode = 0;
  Form12->Show();
  WindowedVideoMode = 1;
  Application->ProcessMessages();
}

void TForm12::SwitchDisplayMode() {
  if (viewer::GetCurrentQuillonSource() == viewer::kSourceNone) {
    hideWindowedVideo();
    Application->ProcessMessages();
    Form1->Show();
    showMenuWindowIfGuideOn();
    Application->ProcessMessages();
    setMainMode();
  }
  VideoWindowControl control{};
  if (!attachVideoWindow(control, Form1->Panel_Video_Main_Panel->GetHandle(), 0)) return;
  Form1->LayoutVideoPanel();
  if (CaptionsOn == 1) {
    hideWindowedVideo();
    Application->ProcessMessages();
    viewer::QLN_SetCloseCaptionAutoLineFeed(1, 2);
    viewer::QLN_SetCloseCaptionHandle(Form1->Panel_Subtitle_Main_Panel->GetHandle());
    Form1->Show();
    showMenuWindowIfGuideOn();
  }
  if (!refreshVideoWindow(control)) return;
  Form1->Show();
  Application->ProcessMessages();
  showMenuWindowIfGuideOn();
  hideWindowedVideo();
  setMainMode();
}

// Re-applies the current mode's video surface (the windowed-video window's too) with the caption
// flag; the result is not needed.
void TForm1::UpdateVideoWindowPosition() {
  VideoWindowControl control{};
  control.Window = Panel_Video_Main_Panel->GetHandle();
  if (Form1 == this) viewer::GetVideoWindowHandle(&control.Window);  // not while the window is being made
  control.RefreshCaptions = CaptionsOn == 1 ? 1 : 0;
  control.RefreshReserved = 0;
  sendVideoWindow(control, 2);
  Panel_Video_Main_Panel->Invalidate();
}
