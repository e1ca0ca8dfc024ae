#include "viewer/core/recording.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/shell.h"
#include "platform/win32/file.h"
#include "platform/win32/path.h"
#include "platform/win32/systime.h"
#include "platform/win32/wstring.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/file_utilities.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/lists.h"
#include "viewer/core/osd_indicators.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/record_files.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/system_init.h"
#include "viewer/core/time_utilities.h"
#include "viewer/core/trace.h"

namespace viewer {

DWORD RecordingFlag = 0;
DWORD RecordEventCaptured = 0;

namespace {

constexpr DWORD kNameScratchBytes = 1024;

// The open ".OOO" file of the running recording (none when it could not be opened).
HANDLE recordInfoFile = INVALID_HANDLE_VALUE;
// Whether the running recording is a program stream, decided at its start.
bool recordingMpeg = false;
// The running recording's media file.
std::u16string recordingMedia;

std::u16string ascii(const char* text) {
  std::u16string out;
  for (const char* p = text; *p; ++p) out += static_cast<char16_t>(*p);
  return out;
}

// "<folder><Hz>_<YYYYMMDD>_<hhmmss><extension>".
std::u16string recordFileName(LPCWSTR folder, DWORD frequency, const SYSTEMTIME& t, const char* extension) {
  char name[64];
  std::snprintf(name, sizeof name, "%d_%04d%02d%02d_%02d%02d%02d%s", static_cast<int>(frequency), t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, extension);
  return std::u16string(folder) + ascii(name);
}

// A buffer holding one of the current channel's names, its length 0 when empty or not allocated.
void copyName(void (*get)(WORD, DWORD, BYTE*, DWORD*), WORD channel, BYTE*& target, DWORD& length) {
  std::vector<BYTE> scratch(kNameScratchBytes);
  DWORD n = 0;
  get(channel, kNameScratchBytes, scratch.data(), &n);
  target = n ? newByteBuffer(scratch.data(), n) : nullptr;
  length = target ? n : 0;
}

void freeRecordBuffers(RECORD_LIST_INFO& r) {
  freeRecordInfoBuffers(&r);
  r.ProviderNameLength = r.ServiceNameLength = r.EventNameLength = r.EventTextLength = r.MediaPathLength = 0;
}

void fillRecord(RECORD_LIST_INFO& r) {
  const WORD channel = GetDigitalTVCurrentLogicalChannelNumber();
  r.LogicalChannel = GetCurrentProgramListWord10();
  r.VirtualChannel = GetCurrentProgramKey();
  copyName(&GetLogicalChannelProviderName, channel, r.pProviderName, r.ProviderNameLength);
  copyName(&GetLogicalChannelServiceName, channel, r.pServiceName, r.ServiceNameLength);
  r.NetworkKind = GetCurrentNetworkType();
  SYSTEMTIME now{};
  GetLocalTime(&now);
  SetRecordStart(r, now);
  r.End = SYSTEMTIME{};
  r.Length = SYSTEMTIME{};
  r.VideoStreamType = GetCurrentProgramVideoStreamType();
  const WORD video = GetCurrentProgramVideoPID();
  r.VideoPID = video == kNoPid ? 0 : video;
  r.AudioStreamType = GetCurrentProgramAudioStreamType();
  const WORD audio = GetCurrentProgramAudioPID();
  r.AudioPID = audio == kNoPid ? 0 : audio;
}

// The PIDs a transport-stream recording keeps: video, audio, captions, superimposed text, and the
// PCR when it is not the video PID.
std::vector<WORD> recordedPids() {
  std::vector<WORD> pids;
  auto add = [&pids](WORD pid) {
    if (pid != kNoPid) pids.push_back(pid);
  };
  const WORD video = GetCurrentProgramVideoPID();
  add(video);
  add(GetCurrentProgramAudioPID());
  add(GetCurrentProgramSubtitlePID());
  add(GetCurrentProgramDataPID());
  const WORD pcr = GetCurrentProgramPCRPID();
  if (pcr != video) add(pcr);
  return pids;
}

bool startLibraryRecording(const std::u16string& path, bool mpeg) {
  if (!mpeg) {
    const std::vector<WORD> pids = recordedPids();
    return QLN_StartRecordTransportStream(path.c_str(), 0, 0, 0, static_cast<DWORD>(pids.size()), pids.data()) !=
           FALSE;
  }
  const WORD video = GetCurrentProgramVideoPID();
  const bool soundOnly = video == kNoPid || GetCurrentProgramVideoStreamType() == kNoStreamType;
  return QLN_StartRecordMpegStream(path.c_str(), soundOnly ? 1 : 0) != FALSE;
}

// Stops the library's recording, completes and writes the information file, and lists the
// recording.
// Until the run-time scan's next job gives the event on air, the recording holds the present
// event as the guide lists it: a recording that ends before that job keeps its programme's name
// and text rather than none.
void takeListedPresentEvent(RECORD_LIST_INFO& r) {
  if (GetEPGListCount() == 0) return;
  EPG_PROGRAM_INFO present;
  InitialEPGProgramInfo(&present);
  if (!GetEPGListPresentItem(&present)) return;
  if (present.EventNameLength && present.pEventName) {
    r.pEventName = newByteBuffer(present.pEventName, present.EventNameLength);
    r.EventNameLength = r.pEventName ? present.EventNameLength : 0;
  }
  if (present.EventTextLength && present.pEventText) {
    r.pEventText = newByteBuffer(present.pEventText, present.EventTextLength);
    r.EventTextLength = r.pEventText ? present.EventTextLength : 0;
  }
  delete[] present.pEventName;
  delete[] present.pEventText;
}

// Stops the library's recording, writes the description whole with its real length and lists the
// recording.
void finishRecording() {
  RECORD_LIST_INFO& r = CurrentRecordInformation;
  ClearRecordIndicatorOSD();
  GetLocalTime(&r.End);
  GetTimeSpan(&r.Length, &r.Start, &r.End);
  if (recordingMpeg) {
    QLN_StopRecordMpegStream();
  } else {
    QLN_StopRecordTransportStream();
  }
  if (WriteRecordInfoFile(recordInfoFile, &r)) {
    FlushRecordInfoFileAside(recordInfoFile);
  } else {
    DebugPrint("(StopRecord) the recording's description cannot be written; it is listed for this run");
  }
  CloseRecordInfoFile(recordInfoFile);
  recordInfoFile = INVALID_HANDLE_VALUE;
  FillRecordListViewer(&r, 0);
  RecordingFlag = 0;
}

// A recording refused or ended: the box, and the trace line (a booked recording's says so).
void tellUser(const std::u16string& text) {
  const bool booked = GetActiveScheduleIndex() != -1;
  DebugPrint("(%s) %s", booked ? "Schedule" : "Recording", win32::toUtf8(text).c_str());
  MessageBoxW(nullptr, text.c_str(), MessageText(1450).c_str(), MB_OK | MB_ICONERROR);
}

// "812 KB", "20.0 MB", "3.52 GB".
std::u16string sizeWords(unsigned long long bytes) {
  char text[32];
  if (bytes < (1ull << 20)) {
    std::snprintf(text, sizeof text, "%llu KB", (bytes + 1023) / 1024);
  } else if (bytes < (1ull << 30)) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / (1 << 30));
  }
  return ascii(text);
}

unsigned long long fileBytes(const std::u16string& path) {
  DWORD high = 0;
  const DWORD low = GetCompressedFileSizeW(path.c_str(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return 0;
  return (static_cast<unsigned long long>(high) << 32) | low;
}

// A recording that ended on a failure: the record buttons go idle, and the user reads why, how much
// of it was kept in which file, what to do.
void tellRecordingEnded(const std::u16string& media, const std::u16string& reason, const std::u16string& advice) {
  ShowRecordButtons();
  std::u16string text =
      MessageText(1452, {reason, sizeWords(fileBytes(media)), win32::fromUtf8(win32::hostPath(media))});
  if (!advice.empty()) text += u" " + advice;
  tellUser(text);
}

// The first write the library's recorder could not make since the last question, 0 for none.
DWORD takeRecordingWriteError() {
  RecordingWritesRequest writes{0, 0};
  MiscellaneousSettingRequest request{kSettingRecordingWrites, &writes};
  return QLN_MiscellaneousSetting(&request) ? writes.Error : 0;
}

// Starts the recording of the live channel; the words of a refusal, empty when it started or was
// not to start.
std::u16string startRecordingLocked() {
  if (CurrentQuillonSource != kSourceLive || QuillonStatus != kRunning || RecordingFlag) return {};
  DWORD bySchedule = 0;
  GetStartedByScheduleMonitor(&bySchedule);
  if (bySchedule) {
    SetStartedByScheduleMonitor(0);
    ClearSchedulePreparingOSD();
  }
  // A folder that cannot take the file is refused at once, before the library is asked: the
  // library would build the chain and write nothing.
  if (const DWORD folderError = FolderWriteError(RecordFolder); folderError != 0)
    return MessageText(1451, {win32::fromUtf8(win32::hostPath(RecordFolder)), DescribeFileError(folderError)});
  // Every buffer of the last recording goes, its event name and text too: the run-time scan
  // fills them afresh for this one.
  RECORD_LIST_INFO& r = CurrentRecordInformation;
  freeRecordBuffers(r);
  RecordEventCaptured = 0;
  fillRecord(r);
  takeListedPresentEvent(r);

  recordingMpeg = RecordsAsMpegStream(IsISDBNetwork, r.VideoStreamType, r.AudioStreamType);
  const DWORD frequency = GetCurrentTuningFrequency();
  const std::u16string media = recordFileName(RecordFolder, frequency, r.Start, recordingMpeg ? ".mpg" : ".dts");
  KeepRecordMediaPath(r, media);
  if (!startLibraryRecording(media, recordingMpeg)) return MessageText(1461);
  recordingMedia = KeepRecordingFileWritten(r, media);
  // A refusal left from the recording before is not this one's.
  takeRecordingWriteError();

  RecordingFlag = 1;
  ShowRecordIndicatorOSD();
  recordInfoFile = CreateRecordInfoFile(recordingMedia);
  // Described from its first second: a crash leaves a recording that the list shows.
  r.End = r.Start;
  if (WriteRecordInfoFile(recordInfoFile, &r)) {
    FlushRecordInfoFileAside(recordInfoFile);
  } else {
    DebugPrint("(StartRecord) the recording's description cannot be written yet");
  }
  return {};
}

}  // namespace

DWORD GetCurrentRecordStatus() { return RecordingFlag; }

bool RecordsAsMpegStream(DWORD isdb, DWORD videoStreamType, DWORD audioStreamType) {
  if (isdb) return false;
  const bool video = videoStreamType == 0 || videoStreamType == 1 || videoStreamType == 21;
  const bool audio = audioStreamType == 5 || audioStreamType == 6 || audioStreamType == 7 || audioStreamType == 10;
  return video && audio;
}

bool StartRecordUnlessRefused() {
  // Decided under the lock, told after it: the box runs the window thread's messages, whose ticks
  // and clicks take the lock too.
  std::u16string refusal;
  {
    ControlLockHold hold(GraphLock);
    refusal = startRecordingLocked();
  }
  if (refusal.empty()) return true;
  tellUser(refusal);
  return false;
}

void StartRecord() { StartRecordUnlessRefused(); }

void StopRecord() {
  DWORD writeError = 0;
  std::u16string media;
  {
    ControlLockHold hold(GraphLock);
    if (CurrentQuillonSource != kSourceLive || QuillonStatus != kRunning || !RecordingFlag) return;
    // A write refused since the last tick ended the recording there; the last bytes the stop puts
    // on the disk may be refused too. Either way the user hears why and what was kept.
    writeError = takeRecordingWriteError();
    media = recordingMedia;
    finishRecording();
    if (writeError == 0) writeError = takeRecordingWriteError();
  }
  if (writeError != 0) tellRecordingEnded(media, DescribeFileError(writeError), MessageText(1453));
}

void CheckRecordingWrites() {
  DWORD writeError = 0;
  {
    ControlLockHold hold(GraphLock);
    if (!RecordingFlag || CurrentQuillonSource != kSourceLive) return;
    writeError = takeRecordingWriteError();
  }
  if (writeError != 0) EndRecordingOnFailure(DescribeFileError(writeError), MessageText(1453));
}

void EndRecordingOnFailure(const std::u16string& reason, const std::u16string& advice) {
  std::u16string media;
  {
    ControlLockHold hold(GraphLock);
    if (!RecordingFlag) return;
    media = recordingMedia;
    finishRecording();
  }
  tellRecordingEnded(media, reason, advice);
}

void FinishRecordingOnTeardown() {
  ControlLockHold hold(GraphLock);
  if (RecordingFlag) finishRecording();
}

namespace {
// The file of the recording a sleep ended, until the user has been told.
std::u16string endedBySleep;
}  // namespace

void EndRecordingForSleep() {
  std::u16string media;
  {
    ControlLockHold hold(GraphLock);
    if (CurrentQuillonSource != kSourceLive || QuillonStatus != kRunning || !RecordingFlag) return;
    media = recordingMedia;
  }
  StopRecord();
  if (!RecordingFlag) endedBySleep = media;
}

void TellRecordingEndedBySleep() {
  if (endedBySleep.empty()) return;
  tellRecordingEnded(std::exchange(endedBySleep, {}), MessageText(1486), {});
}

namespace {

// A still asked for before the renderer has shown a picture (just after a channel change or the
// start of a playback) waits for the first one: the capture is tried again on a short timer for a
// few seconds. The shutter sounds only when a picture was saved.
constexpr UINT kStillRetryMs = 200;
constexpr int kStillTries = 25;  // five seconds
constexpr char16_t kNoStillText[] =
    u"No picture has been shown yet, so no still was taken. Take it again once the picture shows.";

std::u16string waitingStill;
UINT_PTR stillTimer = 0;
int stillTriesLeft = 0;

void stopWaitingForStill() {
  if (stillTimer != 0) KillTimer(nullptr, stillTimer);
  stillTimer = 0;
  waitingStill.clear();
}

void stillTaken() { PlaySoundW(u"Capture.wav", nullptr, 0); }

// Stills taken within one second share their time: the second is "..._hhmmss-2.bmp", then -3 and so
// on. The library creates the file new only, so a name taken between this look and the write (by
// another viewer) fails the capture, and its next try looks again, rather than overwriting.
std::u16string freeStillPath(const std::u16string& path) {
  constexpr unsigned kMostStillsPerSecond = 999;
  std::u16string free = path;
  for (unsigned n = 2; n <= kMostStillsPerSecond && GetFileAttributesW(free.c_str()) != INVALID_FILE_ATTRIBUTES; ++n)
    free = win32::numberedFileName(path, n);
  return free;
}

bool captureStill(const std::u16string& path) { return QLN_CaptureImage(freeStillPath(path).c_str()) != 0; }

void retryStill(HWND, UINT, UINT_PTR, DWORD) {
  if (stillTimer == 0) return;
  if (!SystemConstructFlag) {
    // The graph went before it showed a picture: there is nothing to take.
    DebugPrint("(Capture) the graph was torn down before its first picture; no still");
    stopWaitingForStill();
    return;
  }
  if (captureStill(waitingStill)) {
    stopWaitingForStill();
    stillTaken();
    return;
  }
  if (--stillTriesLeft > 0) return;
  stopWaitingForStill();
  DebugPrint("(Capture) no picture within %d ms; no still", kStillTries * static_cast<int>(kStillRetryMs));
  MessageBoxW(nullptr, kNoStillText, u"Still picture", MB_OK | MB_ICONINFORMATION);
}

}  // namespace

void Capture() {
  if (!SystemConstructFlag) return;
  // One still at a time waits for its picture; a second press while it waits asks for the same.
  if (stillTimer != 0) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char name[48];
  std::snprintf(name, sizeof name, "Img_%04d%02d%02d_%02d%02d%02d.bmp", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  const std::u16string path = std::u16string(RecordFolder) + ascii(name);
  if (captureStill(path)) {
    stillTaken();
    return;
  }
  waitingStill = path;
  stillTriesLeft = kStillTries;
  stillTimer = SetTimer(nullptr, 0, kStillRetryMs, &retryStill);
  if (stillTimer == 0) {
    waitingStill.clear();
    MessageBoxW(nullptr, kNoStillText, u"Still picture", MB_OK | MB_ICONINFORMATION);
  }
}

}  // namespace viewer
