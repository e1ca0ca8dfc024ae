// The play-file control bar's actions: play (which also ends trick play), pause, stop, the speed
// steps, the commercial skip and the time bar's draggable pointer. The full-screen window's
// play-file menu and the minimum panel run the same handlers.
#include <string>

#include "platform/win32/file.h"
#include "platform/win32/path.h"
#include "platform/win32/thread.h"
#include "platform/win32/wstring.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/file_utilities.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit14.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/core_services.h"

LONGLONG PlayFileTotalTime = 0;
WORD CMSkipSeconds = 17;

namespace {

void seek(LONGLONG position) {
  viewer::QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition(static_cast<DWORD>(position & 0xFFFFFFFF),
                                                            static_cast<DWORD>(static_cast<ULONGLONG>(position) >> 32));
}

using forms::show;

DWORD askRecordingStopForOperation() {
  return forms::askQuestion(&TForm10::AskRecordingStopForOperation, Question3Answer);
}

void updateMenuButtons() {
  if (Form11) Form11->UpdateInfoMainButtons();
}

// The pause pictures over the play pictures of the main window's bar, the full-screen menu and
// the minimum panel, or taken away again.
void showPauseOnEveryBar(bool pause) {
  Form1->Image_PlayFile_Pause_N->Visible = pause;
  Form1->Image_PlayFile_Pause_M->Visible = pause;
  if (Form2) {
    Form2->Image_FullScreenPlayFileMenu_Pause_N->Visible = pause;
    show(Form2->Skin, u"Image_FullScreenPlayFileMenu_Pause_M", pause);
  }
  if (Form14) {
    Form14->Image_Minimum_PlayFile_Pause_N->Visible = pause;
    show(Form14->Skin, u"Image_Minimum_PlayFile_Pause_M", pause);
  }
}

// A recording whose file cannot be reached (its disk unplugged, its folder gone) is told with the
// reason and the path before anything is torn down: whatever plays goes on playing.
bool recordingReachable(const viewer::RECORD_LIST_INFO& record) {
  if (record.pMediaPath == nullptr) return false;
  const std::u16string path(reinterpret_cast<const char16_t*>(record.pMediaPath));
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  if (Form10)
    Form10->ShowMessageOver(
        viewer::MessageText(1490, {viewer::DescribeFileError(error), win32::fromUtf8(win32::hostPath(path))}), Form1);
  return false;
}

}  // namespace

void TForm1::EmptyTimeBar() {
  Image_TimeBar_M->Width = 0;
  Image_PlayFile_TimeBar_Pointer_M->Left = Image_TimeBar_M->GetLeft();
  Image_PlayFile_TimeBar_Pointer_N->Left = Image_TimeBar_M->GetLeft();
}

void TForm1::ReturnToNormalSpeed() {
  viewer::Stop();
  viewer::ClearPlaySpeedOSD();
  viewer::QLN_SetPlayMediaFileTransmitSpeed(1.0);
  if (viewer::QLN_RunFilterGraph() == 1) viewer::QuillonStatus = viewer::kRunning;
  viewer::PlaySpeedIndex = viewer::kNormalPlaySpeedIndex;
  viewer::PlaySpeed = 1.0;
  viewer::ReversePlayStep = 0;
}

void TForm1::StopRecordingForPlayback() {
  if (viewer::GetCurrentRecordStatus() != 1) return;
  viewer::StopRecord();
  viewer::FinishActiveSchedule();
  if (!Form1) return;
  Form1->Image_Live_Record_PN->Visible = false;
  show(Form1->Skin, u"Image_Live_Record_PM", false);
  Form1->Image_Live_Record_N->Visible = false;
}

void TForm1::StartBuiltFileGraph(HWND surface) {
  Image_PlayFile_Live_N->Visible = false;
  if (Form2) Form2->Image_FullScreenPlayFileMenu_Live_N->Visible = false;
  viewer::QLN_GetPlayMediaFileTotalTimeFormatUnit(&PlayFileTotalTime);
  if (viewer::GetCurrentQuillonStatus() == viewer::kStopped) EmptyTimeBar();
  if (surface) viewer::Play(surface);
}

void TForm1::OpenRecordGraph(DWORD index, const viewer::RECORD_LIST_INFO& record) {
  if (!viewer::MarkRecordPlaying(index)) return;
  const auto row = static_cast<WORD>(index);
  if (Form11) {
    Form11->ClearRecordFileStateIcon(row);
    Form11->DrawRecordFileStateIcon(row, 1);
  }
  viewer::SetPlayFileNetworkType(record.NetworkKind);
  DWORD out[4] = {0, 0, 0, 0};
  if (!viewer::ConstructPlayFileDirectShowFilterGraph(record.pMediaPath, record.VideoStreamType, record.VideoPID,
                                                      record.AudioStreamType, record.AudioPID, record.NetworkKind,
                                                      &out[0], &out[1], &out[2], &out[3])) {
    ReleaseRecordRow(index);
    viewer::DestructDirectShowFilterGraphic();
  }
  PlayFileDurationSeconds =
      static_cast<LONGLONG>(record.Length.wHour) * 3600 + record.Length.wMinute * 60 + record.Length.wSecond;
}

void TForm1::ReleaseRecordRow(DWORD index) {
  viewer::UnmarkRecordPlaying(index);
  if (!Form11) return;
  const auto row = static_cast<WORD>(index);
  Form11->ClearRecordFileStateIcon(row);
  Form11->DrawRecordFileStateIcon(row, 0);
  Form11->UpdateInfoMainButtons();
}

void TForm1::Image_PlayFile_Play_MClick(TObject*) {
  // 1. A running recording stops only when the user agrees.
  if (viewer::GetCurrentRecordStatus() == 1 && askRecordingStopForOperation() == 0) return;
  // 2. The pause pictures over the play pictures, on every bar.
  showPauseOnEveryBar(true);
  if (Form11) Form11->DisableBMLTab();
  HWND surface = nullptr;
  viewer::GetVideoWindowHandle(&surface);
  const bool liveOffered = Image_PlayFile_Live_N->GetVisible();
  Image_PlayFile_Live_N->Visible = false;
  if (Form2) Form2->Image_FullScreenPlayFileMenu_Live_N->Visible = false;
  if (viewer::PlaySpeed != 1.0) {
    // 3. Trick play returns to normal speed on the graph it runs on.
    ReturnToNormalSpeed();
  } else if (RecordFileListState.SelectedRow != kNoRow) {
    // 4. The recording selected on the recorded-files page.
    const WORD row = RecordFileListState.SelectedRow;
    viewer::RECORD_LIST_INFO record{};
    viewer::InitialRecordListInfo(&record);
    const bool listed = viewer::GetRecordListItem(row, &record) != 0;
    if (listed && !recordingReachable(record)) {
      // Told why; the bar is as it was, its way back to television included.
      viewer::freeRecordInfoBuffers(&record);
      showPauseOnEveryBar(false);
      Image_PlayFile_Live_N->Visible = liveOffered;
      if (Form2) Form2->Image_FullScreenPlayFileMenu_Live_N->Visible = liveOffered;
      updateMenuButtons();
      return;
    }
    StopRecordingForPlayback();
    if (listed) {
      OpenRecordGraph(row, record);
      viewer::freeRecordInfoBuffers(&record);
      viewer::QLN_GetPlayMediaFileTotalTimeFormatUnit(&PlayFileTotalTime);
      viewer::PlaySpeedIndex = viewer::kNormalPlaySpeedIndex;
      if (viewer::GetCurrentQuillonStatus() == viewer::kStopped) {
        EmptyTimeBar();
        seek(0);
        viewer::PlayFileKeptPosition = 0;
      }
      viewer::Play(surface);
      viewer::SetPlayFileControlPanel();
      // A file the library refused leaves no graph at all: the bar keeps the way back to television.
      if (!viewer::GetCurrentSystemConstructFlag() && viewer::CurrentDevice.InUse == 1) {
        Image_PlayFile_Live_N->Visible = true;
        if (Form2) Form2->Image_FullScreenPlayFileMenu_Live_N->Visible = true;
      }
    } else {
      viewer::freeRecordInfoBuffers(&record);
    }
  } else if (PlayingOpenedFile) {
    // 5. A file chosen in the open-file dialog, in whichever mode shows the video.
    viewer::QLN_GetPlayMediaFileTotalTimeFormatUnit(&PlayFileTotalTime);
    viewer::PlaySpeedIndex = viewer::kNormalPlaySpeedIndex;
    if (viewer::GetCurrentQuillonStatus() == viewer::kStopped) EmptyTimeBar();
    viewer::Play(surface);
    viewer::SetPlayFileControlPanel();
  }
  updateMenuButtons();
}

void TForm1::Image_PlayFile_Pause_MClick(TObject*) {
  Image_PlayFile_Pause_N->Visible = false;
  show(Skin, u"Image_PlayFile_Pause_P", false);
  Image_PlayFile_Pause_M->Visible = false;
  Image_PlayFile_Play_N->Visible = true;
  show(Skin, u"Image_PlayFile_Play_M", true);
  if (Form2) {
    Form2->Image_FullScreenPlayFileMenu_Pause_N->Visible = false;
    show(Form2->Skin, u"Image_FullScreenPlayFileMenu_Pause_P", false);
    show(Form2->Skin, u"Image_FullScreenPlayFileMenu_Pause_M", false);
    show(Form2->Skin, u"Image_FullScreenPlayFileMenu_Play_M", true);
    Form2->Image_FullScreenPlayFileMenu_Play_N->Visible = true;
  }
  viewer::Pause();
}

void TForm1::Image_PlayFile_Stop_MClick(TObject*) {
  EmptyTimeBar();
  Image_PlayFile_Pause_N->Visible = false;
  show(Skin, u"Image_PlayFile_Pause_P", false);
  Image_PlayFile_Pause_M->Visible = false;
  seek(0);
  viewer::PlayFileKeptPosition = 0;
  Panel_Video_Main_Panel->Invalidate();
  viewer::ResetControlPanels();
  const bool openedFile = PlayingOpenedFile != 0;
  if (PlayingOpenedFile) {
    viewer::ResetControlPanels();
    PlayingOpenedFile = 0;
    Image_TimeBar_M->Visible = false;
    Image_PlayFile_TimeBar_Pointer_N->Visible = false;
    Label_Video_Time->Visible = false;
    viewer::ClearPlayingFileDisplay();
  }
  viewer::Stop();
  // A stopped recording keeps its bar, now offering Play (the reset above took every button), and
  // the way back to live television.
  if (!openedFile && viewer::GetCurrentQuillonSource() == viewer::kSourceFile) {
    viewer::SetPlayFileControlPanel();
    OfferLiveTelevision();
  }
  const LONG row = viewer::GetPlayingRecordIndex();
  if (row != -1) {
    viewer::UnmarkRecordPlaying(static_cast<DWORD>(row));
    if (Form11) {
      Form11->ClearRecordFileStateIcon(static_cast<WORD>(row));
      Form11->DrawRecordFileStateIcon(static_cast<WORD>(row), 0);
    }
    updateMenuButtons();
  }
}

void TForm1::OfferLiveTelevision() {
  const bool offer = viewer::GetCurrentQuillonSource() == viewer::kSourceFile &&
                     viewer::GetCurrentQuillonStatus() == viewer::kStopped && !PlayingOpenedFile &&
                     viewer::CurrentDevice.InUse == 1;
  Image_PlayFile_Live_N->Visible = offer;
  if (Form2) Form2->Image_FullScreenPlayFileMenu_Live_N->Visible = offer;
}

bool TForm1::PlayLiveChannel(WORD channel) {
  if (viewer::GetCurrentQuillonSource() == viewer::kSourceFile) {
    viewer::Stop();
    const LONG playing = viewer::GetPlayingRecordIndex();
    if (playing != -1) ReleaseRecordRow(static_cast<DWORD>(playing));
  }
  Image_PlayFile_Live_N->Visible = false;
  if (Form2) Form2->Image_FullScreenPlayFileMenu_Live_N->Visible = false;
  if (!viewer::ConstructDigitalTelevisionDirectShowFilterGraph(viewer::CurrentDeviceFriendlyName,
                                                               viewer::CurrentDevicePath)) {
    viewer::DestructDirectShowFilterGraphic();
    // The device is not there now (unplugged, or its driver host coming back): the channel is
    // built at each tick, as after a device lost, under the notice of the lost picture until its
    // picture is back (before, nothing built it again and the video area stayed empty for good).
    viewer::LoadCurrentProgram(channel);
    viewer::SetNoGraphControlPanel();
    viewer::GraphRebuildRequest = 1;
    viewer::ShowPictureLostNotice(false);
    return false;
  }
  viewer::ResetControlPanels();
  viewer::SetLiveTVControlPanel();
  viewer::SetChannelWithoutCheck(channel);
  return true;
}

void TForm1::Image_PlayFile_Live_MClick(TObject*) {
  WORD channel = viewer::GetDigitalTVCurrentLogicalChannelNumber();
  if (channel == 0 || channel > viewer::GetDigitalTVTotalChannelNumber()) channel = 1;
  PlayLiveChannel(channel);
  // Full screen, the strip becomes the live one.
  if (Form2 && Form2->GetVisible()) Form2->FormShow(Form2);
  ShowChannelInformation();
  updateMenuButtons();
}

// Forward only steps the speed: the recorded-files selection is the user's.
void TForm1::Image_PlayFile_Backward_MClick(TObject*) { viewer::StepPlayFileSpeed(0); }
void TForm1::Image_PlayFile_Forward_MClick(TObject*) { viewer::StepPlayFileSpeed(1); }

LONGLONG CommercialSkipTarget(LONGLONG position, LONGLONG total, WORD skipSeconds, LONGLONG durationSeconds) {
  const LONGLONG target = position + total * skipSeconds / durationSeconds;
  return target >= total ? total : target;
}

void TForm1::Image_PlayFile_CM_MClick(TObject*) {
  if (PlayFileDurationSeconds == 0) return;
  seek(CommercialSkipTarget(viewer::PlayFileKeptPosition, PlayFileTotalTime, CMSkipSeconds, PlayFileDurationSeconds));
}

LONGLONG TimeBarSeekTarget(LONGLONG total, int fillWidth) { return total / kTimeBarWidth * fillWidth; }

void TForm1::TimeBarPointerDown(TMouseButton button, int x) {
  if (button != mbLeft) return;
  Image_PlayFile_TimeBar_Pointer_N->Visible = false;
  pointerPressX_ = x;
  PointerDragging = 1;
}

void TForm1::TimeBarPointerMove(int x) {
  if (!PointerDragging) return;
  const int left = Image_TimeBar_M->GetLeft();
  int w = Image_TimeBar_M->GetWidth() + (x - pointerPressX_);
  if (w < 0) w = 0;
  if (w > kTimeBarWidth) w = kTimeBarWidth;
  Image_TimeBar_M->Width = w;
  Image_PlayFile_TimeBar_Pointer_M->Left = left + w;
  Image_TimeBar_M->Invalidate();
  Image_PlayFile_TimeBar_Pointer_M->Invalidate();
  Image_PlayFile_TimeBar_Pointer_N->Left = Image_PlayFile_TimeBar_Pointer_M->GetLeft();
  seek(TimeBarSeekTarget(PlayFileTotalTime, w));
  Sleep(100);
  viewer::PlayFileKeptPosition = 0;
  viewer::ReversePlayStep = 0;
}

void TForm1::TimeBarPointerUp() {
  Image_PlayFile_TimeBar_Pointer_N->Left = Image_PlayFile_TimeBar_Pointer_M->GetLeft();
  Image_PlayFile_TimeBar_Pointer_N->Visible = true;
  Image_PlayFile_TimeBar_Pointer_N->Invalidate();
  Image_PlayFile_TimeBar_Pointer_M->Visible = false;
  Image_PlayFile_TimeBar_Pointer_M->Invalidate();
  PointerDragging = 0;
}
