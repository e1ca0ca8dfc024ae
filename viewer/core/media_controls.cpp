/*
 * Carries out small playback commands on state shared with the playback code: the data store's
 * current program and environment, the graph status, and the speed and position variables below.
 * An audio stream change records the index and lets Play bring the running graph into line. A
 * speed step stops the file graph, seeks it to the position the file-position timer kept and
 * starts it again, paused when the speed is negative. The view functions fill or empty the lists
 * according to flags that tell which ones are filled.
 */
#include "viewer/core/media_controls.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform/ui/held_call.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/osd_indicators.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"

namespace viewer {

DWORD PlaySpeedIndex = kNormalPlaySpeedIndex;
double PlaySpeed = 1.0;
LONGLONG PlayFileKeptPosition = 0;
LONGLONG ReversePlayStep = 0;
DWORD ProgramViewFilled = 0;
DWORD PlayFileNetworkType = 0;

namespace {

struct SpeedStep {
  double speed;
  DWORD forward;
  BYTE shown;  // the factor the speed text shows; 0: the text is cleared
};
// Ordered from fastest reverse to fastest forward, so one step is one index; entry 3 has to stay
// 1.0 because kNormalPlaySpeedIndex points at it. The shown factor is separate because in reverse
// it differs from the speed: -4.0 shows 8.
constexpr SpeedStep kSpeedSteps[kPlaySpeedSteps] = {
    {-4.0, 0, 8}, {-2.0, 0, 4}, {-1.0, 0, 2}, {1.0, 1, 0}, {2.0, 1, 2}, {4.0, 1, 4}, {8.0, 1, 8},
};

// The current program's audio streams (bounded by the record's list), when the live graph runs.
WORD switchableAudioCount() {
  if (GetCurrentQuillonSource() != kSourceLive || GetCurrentQuillonStatus() != kRunning || !SystemInitialised)
    return 0;
  const WORD count = std::min<WORD>(dataStore().currentProgramInfo.AudioCount, kMaxAudio);
  // A single stream also gives 0, so callers need only one test for nothing to switch.
  return count > 1 ? count : 0;
}

void playAudioStream(WORD count, WORD index) {
  // Stored before Play, which asks for the current program's audio type and PID and remaps the
  // channel if they differ.
  dataStore().currentProgramInfo.SelectedAudioIndex = index;
  ShowAudioStreamIndex(count, index);
  Play(PlayVideoWindow);
}

}  // namespace

void SwitchToNextAudioStream() {
  const WORD count = switchableAudioCount();
  if (count == 0) return;
  const WORD index = dataStore().currentProgramInfo.SelectedAudioIndex;
  // With 3 streams, index 1 goes to 2, and index 2 or a stale higher one goes to 0.
  playAudioStream(count, index + 1 < count ? static_cast<WORD>(index + 1) : 0);
}

void SelectAudioStream(WORD index) {
  const WORD count = switchableAudioCount();
  if (count == 0 || index >= count) return;
  playAudioStream(count, index);
}

void SetVoiceSelect(DWORD mode, DWORD save) {
  switch (mode) {
    case 0:
      QLN_OrrelVaneVoiceSelect(0, 1);
      break;
    case 1:
      QLN_OrrelVaneVoiceSelect(1, 0);
      break;
    case 2:
      QLN_OrrelVaneVoiceSelect(0, 0);
      break;
    default:
      return;
  }
  ENVIRONMENT_SETTING& environment = dataStore().environment;
  // The voice has been applied by now even if the mode is unchanged; only the store and the file
  // write are skipped.
  if (environment.VoiceType == mode) return;
  environment.VoiceType = mode;
  if (save) WriteEnvironmentFile();
}

void StepPlayFileSpeed(DWORD forward) {
  if (!GetCurrentSystemConstructFlag() || GetCurrentQuillonSource() != kSourceFile) return;
  const DWORD state = GetCurrentQuillonStatus();
  if (state != kRunning && state != kPaused) return;
  // An index outside the table restarts from normal speed. At either end the index stays put, but
  // the graph is still stopped, sought and restarted.
  if (PlaySpeedIndex >= kPlaySpeedSteps) PlaySpeedIndex = kNormalPlaySpeedIndex;
  if (forward) {
    if (PlaySpeedIndex < kPlaySpeedSteps - 1) ++PlaySpeedIndex;
  } else if (PlaySpeedIndex > 0) {
    --PlaySpeedIndex;
  }
  const SpeedStep& step = kSpeedSteps[PlaySpeedIndex];
  if (step.shown) {
    ShowPlaySpeedOSD(step.forward, step.shown);
  } else {
    ClearPlaySpeedOSD();
  }
  PlaySpeed = step.speed;
  Stop();
  // Split as unsigned into two 32-bit halves: ten minutes is 6,000,000,000 units, passed as low
  // 1,705,032,704 and high 1.
  const auto position = static_cast<ULONGLONG>(PlayFileKeptPosition);
  QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition(static_cast<DWORD>(position), static_cast<DWORD>(position >> 32));
  PlayFileKeptPosition = 0;
  if (step.speed < 1.0) {
    // Reverse play is the position timer seeking backwards over a paused graph.
    QLN_SetPlayMediaFileTransmitSpeed(1.0);
    Pause();
    // Cleared so that the timer works out a new step for the new reverse speed.
    ReversePlayStep = 0;
  } else {
    QLN_SetPlayMediaFileTransmitSpeed(step.speed);
    if (QLN_RunFilterGraph()) QuillonStatus = kRunning;
  }
}

void SetPlayFileNetworkType(DWORD kind) { PlayFileNetworkType = kind; }
DWORD GetPlayFileNetworkType() { return PlayFileNetworkType; }

void DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer() {
  if (ProgramViewFilled) {
    ProgramViewFilled = 0;
    ClearProgramListViewer();
    ClearEPGListViewer();
  }
  if (ScheduleViewFilled) {
    ScheduleViewFilled = 0;
    ClearScheduleListViewer();
  }
}

void DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer() {
  if (!ProgramViewFilled) {
    SetupChannelListTabs();
    bool added = false;
    const WORD total = GetDigitalTVTotalChannelNumber();
    // The test for 0 ends the loop when a total of 65535 makes the WORD counter wrap; i <= total
    // alone would hold forever.
    for (WORD i = 1; i != 0 && i <= total; ++i) {
      PROGRAM_LIST_INFO channel;
      InitialProgramListInfo(&channel);
      if (!ReadProgramListInfo(i, &channel) || channel.Selectable == 0) continue;
      std::unique_ptr<MPEG2_PROGRAM_INFO> program(new (std::nothrow) MPEG2_PROGRAM_INFO);
      if (!program) break;
      InitialMPEG2ProgramInfo(program.get());
      ReadProgramInfoFromTransportFile(channel.Frequency, channel.TransportStreamId, channel.ServiceId,
                                       program.get());
      FillProgramListViewer(channel.PhysicalChannel, i, program->VirtualChannelNumber, channel.Frequency,
                            channel.TransportStreamId, channel.NetworkKind, program.get());
      added = true;
      // Frees the record's inner buffers on each pass, before the unique_ptr releases the record
      // itself.
      freeProgramInfoBuffers(program.get());
      ui::keepWindowsPainted();
    }
    if (GetCurrentQuillonSource() == kSourceLive && !added) {
      ShowChannelListPageAfterBuild();
    } else {
      SelectChannelListTabByCurrentChannel();
    }
  }
  if (!ScheduleViewFilled) FindAllScheduleRecord(0);
  if (!IEPGViewFilled) FindAllIEPGInfo();
}

}  // namespace viewer
