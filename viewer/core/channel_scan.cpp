// The channel scan. One request walks plan steps: each step is tuned, then handed to
// ChannelSetupBasebandParameterAndWaitForParser, which sends the step's baseband request, waits
// for the demodulator (the status is read every fifth wait), starts the parser's channel job and
// polls it every 100 ms, then stores what the parser found. Every wait pumps the message loop all
// through (a round at least every kPumpEveryMs), so the windows move and paint, and the stop
// button, the timers and the close handler run inside the scan; ScanLock is recursive and keeps
// none of them out. A tune, which waits in the driver for the lock and the demodulator's settling,
// keeps the windows painting as a channel change's does. A stop request ends every loop and wait
// of the scan.
//
// Frequencies: the plans give kHz; tune requests carry kHz with multiplier 1000; the parser's
// parsing type, the data store and the channel views take Hz.
#include "viewer/core/channel_scan.h"

#include <algorithm>
#include <string>
#include <utility>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "filters/siparser/records.h"
#include "platform/ui/held_call.h"
#include "platform/ui/shell.h"
#include "platform/win32/path.h"
#include "platform/win32/status.h"
#include "platform/win32/thread.h"
#include "platform/win32/wstring.h"
#include "viewer/core/captions_bml.h"
#include "viewer/core/channel_backup.h"
#include "viewer/core/channel_plans.h"
#include "viewer/core/app_main.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/file_utilities.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/lists.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/runtime_scan.h"
#include "viewer/core/system_init.h"
#include "viewer/core/trace.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"

namespace viewer {

DWORD ScanRunning = 0;
DWORD ScanStopRequested = 0;
DWORD ShutdownAfterScan = 0;

namespace {

// Set when the device went away under the running scan; the scan tells the user once it ends.
bool stoppedForLostDevice = false;

// ISDB tuners take longer to lock and their parser longer to collect a transport.
constexpr DWORD kISDBLockWaitMs = 300;
constexpr DWORD kOtherLockWaitMs = 200;
constexpr DWORD kISDBParserPolls = 300;
constexpr DWORD kOtherParserPolls = 200;
constexpr DWORD kLockWaitRounds = 21;
constexpr DWORD kStatusReadEvery = 5;  // rounds 0, 5, 10, 15 and 20
constexpr DWORD kParserPollMs = 100;
constexpr DWORD kSettleMs = 300;
// The longest the scan keeps the window thread between two rounds of its messages in a wait.
constexpr DWORD kPumpEveryMs = 25;
constexpr DWORD kNone = 0xFFFFFFFF;

// The dish's converter moves the satellite band down by this much before the tuner sees it.
constexpr DWORD kSatelliteLocalOscillatorKHz = 10'678'000;
constexpr DWORD kSatelliteTuneBandwidth = 10;
constexpr DWORD kKHzMultiplier = 1000;
// Three-segment entries up to this frequency are in the VHF low band (channel 7), above it 8.
constexpr DWORD kThreeSegmentLowBandTopHz = 191'714'000;
constexpr WORD kSingleScanProgressSteps = 20;
constexpr DWORD kHighestPrefecture = 46;
constexpr DWORD kHighestPlanChannel = 0xFF;  // the plans address channels with one byte

constexpr DWORD kAllBands = kScanOneSegment | kScanThreeSegment | kScanFullSegment | kScanCable | kScanBS | kScanCS;

// What the whole scan works with: the device's network type, the band bits that count, the
// step timing, and whether a step stored anything.
struct ScanSetting {
  DWORD networkType = 0;
  DWORD bands = 0;
  DWORD lockWaitMs = kOtherLockWaitMs;
  DWORD parserPolls = kOtherParserPolls;
  bool stored = false;
};
ScanSetting setting;

bool has(DWORD bit) { return (setting.bands & bit) != 0; }
bool terrestrialBits() { return has(kScanFullSegment) || has(kScanOneSegment); }

// Regions 12, 13, 15, 16, 17 and 18 address their terrestrial channels by number.
bool channelAddressedRegion(DWORD region) {
  return region == 12 || region == 13 || (region >= 15 && region <= 18);
}

// The plans take the region in one byte; a larger value is a region without a plan.
BYTE planRegion(DWORD countryId) { return static_cast<BYTE>(std::min<DWORD>(countryId, 0xFF)); }

DWORD tuneBandwidth(DWORD bandwidth) { return bandwidth == 6 || bandwidth == 7 || bandwidth == 8 ? bandwidth : 5; }

// A wait of the scan: the windows' messages run all through it, a round at least every
// kPumpEveryMs. With `untilStop` it ends as soon as the scan is asked to stop.
void scanWait(DWORD ms, bool untilStop) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    PumpApplicationMessages();
    if (untilStop && ScanStopRequested) return;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return;
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(end - now, kPumpEveryMs)));
  }
}

bool tune(DWORD frequencyKHz, DWORD bandwidth) {
  TuneChannelRequest request{frequencyKHz, kKHzMultiplier, bandwidth};
  ForgetBroadcastClock();
  BOOL tuned = FALSE;
  ui::callKeepingWindowsPainted([&] { tuned = QLN_DTVTuneChannel(&request); });
  if (!tuned) return false;
  PortingLayer_TuneDigitalTVDeviceOthers(&request);
  return true;
}

DWORD step(DWORD progress, DWORD frequencyKHz, DWORD bandwidth, DWORD kind, WORD channelNumber, DWORD symbolRate = kNone,
           DWORD tsid = kNone) {
  const DWORD stored = ChannelSetupBasebandParameterAndWaitForParser(
      progress, setting.lockWaitMs, setting.parserPolls, frequencyKHz, bandwidth, kind, symbolRate, tsid, channelNumber);
  if (stored) setting.stored = true;
  return stored;
}

// Everything stored for one frequency, whatever the transport: every non-satellite transport is
// stored with the TSID 0xFFFFFFFF, so removing that one is exact.
void removeStoredFrequency(DWORD frequencyKHz) {
  const DWORD hz = frequencyKHz * kKHzMultiplier;
  RemoveTransportFromProgramListViewer(hz, kNone);
  RemoveTransportFromProgramList(hz, kNone);
  DeleteTransportProgramFile(hz, kNone);
  DeleteTransportListEntry(hz, kNone);
}

void clearDataStore() {
  ClearSchedule();
  ClearProgramListViewer();
  ClearEPGListViewer();
  DeleteProgramFiles();
  InitialDigitalTVRelatedFilesAndDataStructure();
}

// A terrestrial channel of the region, adjusted for the device; 0 kHz when the plan lacks it.
DWORD terrestrialFrequency(BYTE channel, BYTE region, DWORD* bandwidth) {
  DWORD frequency = 0;
  BYTE planBandwidth = 0;
  GetTerrestrialChannelFrequency(channel, region, &frequency, &planBandwidth);
  *bandwidth = planBandwidth;
  return frequency ? PortingLayer_GetDeviceTuningFrequency(frequency) : 0;
}

// A terrestrial channel tuned once, then a full-segment and a one-segment step on that tuning as
// the bits ask (kind 5 without either bit).
void terrestrialSteps(DWORD frequencyKHz, DWORD bandwidth, WORD channel) {
  if (!tune(frequencyKHz, bandwidth)) return;
  if (!terrestrialBits()) {
    step(0, frequencyKHz, bandwidth, kNetworkKindNotISDB, channel);
    return;
  }
  if (has(kScanFullSegment)) step(0, frequencyKHz, bandwidth, kNetworkKindFullSegment, channel);
  if (has(kScanOneSegment) && !ScanStopRequested) step(0, frequencyKHz, bandwidth, kNetworkKindOneSegment, channel);
}

// ---- the region-12 bands after the terrestrial channels, shared by the full and region scans

// `bandwidth` 0: each band's own (plan) bandwidth; otherwise the region scan's, for every band but
// the satellites.
void cableBand(DWORD bandwidth) {
  for (WORD c = 1; c <= kCatvChannelCount && !ScanStopRequested; ++c) {
    DWORD frequency = 0;
    BYTE planBandwidth = 0;
    GetCatvChannelFrequency(static_cast<BYTE>(c), &frequency, &planBandwidth);
    const DWORD b = tuneBandwidth(bandwidth ? bandwidth : planBandwidth);
    StepScanProgress();
    if (!tune(frequency, b)) continue;
    step(0, frequency, b, kNetworkKindFullSegment, c);
    if (has(kScanOneSegment) && !ScanStopRequested) step(0, frequency, b, kNetworkKindOneSegment, c);
  }
}

WORD threeSegmentChannel(DWORD frequencyKHz) {
  return frequencyKHz * kKHzMultiplier <= kThreeSegmentLowBandTopHz ? 7 : 8;
}

void threeSegmentBand(DWORD bandwidth) {
  for (WORD i = 1; i <= ThreeSegmentFrequencyPlan.Count && !ScanStopRequested; ++i) {
    const DWORD frequency = ThreeSegmentFrequencyPlan.Frequency[i - 1];
    const DWORD b = tuneBandwidth(bandwidth ? bandwidth : 6);
    StepScanProgress();
    if (tune(frequency, b)) step(0, frequency, b, kNetworkKindThreeSegment, threeSegmentChannel(frequency));
  }
}

// One transponder: tuned once, then one step per transport stream it carries.
void satelliteTransponder(DWORD progress, bool bs, WORD index) {
  DWORD frequency = 0, symbolRate = 0;
  if (bs ? !GetBsTransponder(index, &frequency, nullptr, &symbolRate)
         : !GetCsTransponder(index, &frequency, nullptr, &symbolRate))
    return;
  const DWORD tuned = frequency - kSatelliteLocalOscillatorKHz;
  const DWORD kind = bs ? kNetworkKindBS : kNetworkKindCS;
  const WORD channel = static_cast<WORD>(2 * index + (bs ? 1 : 2));
  if (!progress) StepScanProgress();
  if (!tune(tuned, kSatelliteTuneBandwidth)) return;
  const BYTE count = bs ? GetBsTransponderTsidCount(index) : GetCsTransponderTsidCount(index);
  for (BYTE t = 0; t < count && !ScanStopRequested; ++t) {
    const WORD tsid = bs ? GetBsTransponderTsid(index, t) : GetCsTransponderTsid(index, t);
    step(progress, tuned, kSatelliteTuneBandwidth, kind, channel, symbolRate, tsid);
  }
}

void satelliteBand(bool bs) {
  const WORD count = bs ? GetBsTransponderCount() : GetCsTransponderCount();
  for (WORD i = 0; i < count && !ScanStopRequested; ++i) satelliteTransponder(0, bs, i);
}

// The further bands of region 12, in band order (the cable band comes first in a region scan).
void furtherBands(DWORD bandwidth, bool withCable) {
  if (withCable && has(kScanCable)) cableBand(bandwidth);
  if (has(kScanThreeSegment)) threeSegmentBand(bandwidth);
  if (has(kScanBS)) satelliteBand(true);
  if (has(kScanCS)) satelliteBand(false);
}

WORD furtherStepCount(bool withCable) {
  WORD n = 0;
  if (withCable && has(kScanCable)) n += kCatvChannelCount;
  if (has(kScanThreeSegment)) n += ThreeSegmentFrequencyPlan.Count;
  if (has(kScanBS)) n += GetBsTransponderCount();
  if (has(kScanCS)) n += GetCsTransponderCount();
  return n;
}

// ---- the three scans

void fullScan(const PROGRAM_SCAN_PARAMETER& r) {
  clearDataStore();
  const BYTE region = planRegion(r.CountryID);
  WORD count = 0, first = 0, last = 0;
  if (region != kISDBRegion || terrestrialBits()) GetRegionChannelRange(region, &count, &first, &last);
  const bool further = region == kISDBRegion;
  InitialScanProgress(static_cast<WORD>(count + (further ? furtherStepCount(true) : 0)));
  for (WORD channel = first; count != 0 && channel <= last && !ScanStopRequested; ++channel) {
    DWORD bandwidth = 0;
    const DWORD frequency = terrestrialFrequency(static_cast<BYTE>(channel), region, &bandwidth);
    if (frequency == 0) continue;
    StepScanProgress();
    terrestrialSteps(frequency, tuneBandwidth(bandwidth), channel);
  }
  if (further && !ScanStopRequested) {
    furtherBands(0, true);
  }
}

// A single scan's band: its own 20-step bar, done afterwards.
template <typename Band>
void singleBand(Band band) {
  InitialScanProgress(kSingleScanProgressSteps);
  band();
  SetScanProgressDone();
}

void singleTerrestrialStep(DWORD frequency, DWORD bandwidth, DWORD kind, WORD channel,
                           std::initializer_list<DWORD> alreadyScanned) {
  singleBand([&] {
    if (std::find(alreadyScanned.begin(), alreadyScanned.end(), frequency) == alreadyScanned.end())
      removeStoredFrequency(frequency);
    if (tune(frequency, bandwidth)) step(1, frequency, bandwidth, kind, channel);
  });
}

void singleScan(const PROGRAM_SCAN_PARAMETER& r) {
  ResetChannelListScroll();
  ClearEPGListViewer();
  const BYTE region = planRegion(r.CountryID);
  if (!channelAddressedRegion(region)) {
    const DWORD frequency = r.ScanFrequencyMajor / kKHzMultiplier;
    const DWORD bandwidth = tuneBandwidth(r.ScanBandWidth);
    singleTerrestrialStep(frequency, bandwidth, kNetworkKindNotISDB, FindChannelByFrequency(region, frequency), {});
    return;
  }
  if (region == kISDBRegion && has(kScanBS) && !ScanStopRequested)
    singleBand([&] { satelliteTransponder(1, true, r.ScanChannelNumberMajor); });
  if (region == kISDBRegion && has(kScanCS) && !ScanStopRequested)
    singleBand([&] { satelliteTransponder(1, false, r.ScanChannelNumberMajor); });
  DWORD cable = kNone, fullSegment = kNone, oneSegment = kNone;
  if (has(kScanCable) && !ScanStopRequested) {
    BYTE bandwidth = 0;
    GetCatvChannelFrequency(static_cast<BYTE>(r.ScanChannelNumberMajor), &cable, &bandwidth);
    singleTerrestrialStep(cable, tuneBandwidth(bandwidth), kNetworkKindFullSegment, r.ScanChannelNumberMajor, {});
  }
  const BYTE channel = static_cast<BYTE>(r.ScanChannelNumberMajor);
  DWORD bandwidth = 0;
  if (has(kScanFullSegment) && !ScanStopRequested) {
    fullSegment = terrestrialFrequency(channel, region, &bandwidth);
    singleTerrestrialStep(fullSegment, tuneBandwidth(bandwidth), kNetworkKindFullSegment, channel, {cable});
  }
  if (has(kScanOneSegment) && !ScanStopRequested) {
    oneSegment = terrestrialFrequency(channel, region, &bandwidth);
    singleTerrestrialStep(oneSegment, tuneBandwidth(bandwidth), kNetworkKindOneSegment, channel, {cable, fullSegment});
  }
  const WORD index = r.Scan3SegmentIndex;
  if (has(kScanThreeSegment) && index >= 1 && index <= ThreeSegmentFrequencyPlan.Count && !ScanStopRequested) {
    const DWORD frequency = ThreeSegmentFrequencyPlan.Frequency[index - 1];
    singleTerrestrialStep(frequency, 6, kNetworkKindThreeSegment, index, {cable, fullSegment, oneSegment});
  }
}

void regionScan(const PROGRAM_SCAN_PARAMETER& r) {
  clearDataStore();
  const BYTE region = planRegion(r.CountryID);
  const DWORD bandwidth = tuneBandwidth(r.ScanBandWidth);
  if (region == kISDBRegion) {
    // The prefecture is read only when a terrestrial band is asked for: only then has the
    // request's check bounded it.
    const PrefectureChannels* prefecture = terrestrialBits() ? &PrefectureChannelList[r.JapanRegionType] : nullptr;
    const DWORD listed = prefecture ? std::min<DWORD>(prefecture->Count, kMaxPrefectureChannels) : 0;
    InitialScanProgress(static_cast<WORD>(listed + furtherStepCount(true)));
    if (has(kScanCable)) cableBand(bandwidth);
    for (DWORD i = 0; i < listed && !ScanStopRequested; ++i) {
      const BYTE channel = prefecture->Channel[i];
      // A 0 ends the list, and the scan with it.
      if (channel == 0) return;
      DWORD planBandwidth = 0;
      StepScanProgress();
      terrestrialSteps(terrestrialFrequency(channel, region, &planBandwidth), bandwidth, channel);
    }
    if (!ScanStopRequested) furtherBands(bandwidth, false);
    return;
  }
  if (channelAddressedRegion(region)) {
    if (!terrestrialBits()) return;
    const WORD low = std::min(r.ScanChannelNumberMajor, r.ScanChannelNumberEnd);
    const WORD high = std::max(r.ScanChannelNumberMajor, r.ScanChannelNumberEnd);
    InitialScanProgress(static_cast<WORD>(high - low + 1));
    for (WORD channel = low; channel <= high && !ScanStopRequested; ++channel) {
      DWORD planBandwidth = 0;
      StepScanProgress();
      terrestrialSteps(terrestrialFrequency(static_cast<BYTE>(channel), region, &planBandwidth), bandwidth, channel);
    }
    return;
  }
  const DWORD low = std::min(r.ScanFrequencyMajor, r.ScanFrequencyEnd);
  const DWORD high = std::max(r.ScanFrequencyMajor, r.ScanFrequencyEnd);
  const DWORD stepHz = DWORD{r.ScanBandWidth} * 1'000'000;
  const DWORD steps = (high - low) / stepHz + 1;
  InitialScanProgress(static_cast<WORD>(std::min<DWORD>(steps, 0xFFFF)));
  for (DWORD n = 0; n < steps && !ScanStopRequested; ++n) {
    const DWORD frequency = (low + n * stepHz) / kKHzMultiplier;
    StepScanProgress();
    if (tune(frequency, bandwidth)) step(0, frequency, bandwidth, kNetworkKindNotISDB, FindChannelByFrequency(region, frequency));
  }
}

// ---- storing what the parser found

struct StoredPrograms {
  WORD channelNumber;
  DWORD frequencyHz, bandwidth, kind, symbolRate, tsid;
};

// Every program of the parser's job with a video PID or an audio stream goes to the data store.
// A finished job counts each new program (and, on satellite, every one) on the scan page; a job
// stopped at the poll limit adds each new program to the channel views instead. 1 when one was
// new.
DWORD storePrograms(const StoredPrograms& at, bool atPollLimit) {
  DWORD count = 0;
  if (!QLN_GetTotalScanningChannelProgramNumber(&count)) return 0;
  const bool satellite = at.kind == kNetworkKindBS || at.kind == kNetworkKindCS;
  DWORD result = 0;
  for (DWORD i = 1; i <= count; ++i) {
    MPEG2_PROGRAM_INFO* program = QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(i);
    if (program == nullptr) continue;
    if (QLN_GetProgramInfo(i, program) && (program->VideoPID != kNoPid || program->AudioCount != 0)) {
      WORD logical = 0;
      const DWORD added = WriteProgramInformationToRelativeFiles(at.channelNumber, at.frequencyHz, at.bandwidth, at.kind,
                                                                 at.symbolRate, at.tsid, program, &logical);
      if (StoreWriteError() != 0) {
        // The disk refused the channel: the list being written is not whole, and the scan ends here.
        QLN_ReleaseMemoryOfChannelProgramInfo(program);
        ScanStopRequested = 1;
        return result;
      }
      if (added) result = 1;
      if (!atPollLimit && (added || satellite)) IncreaseScanFoundChannelCount();
      if (atPollLimit && added) {
        FillProgramListViewer(at.channelNumber, logical, program->VirtualChannelNumber, at.frequencyHz, at.tsid,
                              at.kind, program);
      }
    }
    QLN_ReleaseMemoryOfChannelProgramInfo(program);
  }
  return result;
}

// ---- the request's check

// What is wrong with the request, as the message that tells the user, or empty: the fields the scan will read must address entries
// of the plans (an entry outside them would leave a lookup's outputs unset and tune garbage).
std::u16string requestFault(const PROGRAM_SCAN_PARAMETER& r) {
  // The whole message, in the user's language: the setting, its value and the range it must lie in.
  auto text = [](TextLine field, DWORD value, DWORD low, DWORD high) {
    auto number = [](DWORD n) { return win32::fromUtf8(std::to_string(n)); };
    return MessageText(1464, {MessageText(field), number(value), number(low), number(high)});
  };
  if (r.ScanType > kRegionScan) return text(1465, r.ScanType, 0, 2);
  const BYTE region = planRegion(r.CountryID);
  const bool isdb = region == kISDBRegion;
  if (r.ScanType == kSingleScan) {
    if (!channelAddressedRegion(region)) return {};
    const DWORD index = r.ScanChannelNumberMajor;
    if (isdb && (has(kScanBS) || has(kScanCS)) && index >= kSatelliteTransponderCount)
      return text(1466, index, 0, kSatelliteTransponderCount - 1);
    if (has(kScanCable) && (index < 1 || index > kCatvChannelCount)) return text(1467, index, 1, kCatvChannelCount);
    if (terrestrialBits() && index > kHighestPlanChannel) return text(1468, index, 1, kHighestPlanChannel);
    return {};
  }
  if (r.ScanType == kRegionScan) {
    if (isdb) {
      if (terrestrialBits() && r.JapanRegionType > kHighestPrefecture)
        return text(1469, r.JapanRegionType, 0, kHighestPrefecture);
    } else if (channelAddressedRegion(region)) {
      if (terrestrialBits() && std::max(r.ScanChannelNumberMajor, r.ScanChannelNumberEnd) > kHighestPlanChannel)
        return text(1468, std::max(r.ScanChannelNumberMajor, r.ScanChannelNumberEnd), 1, kHighestPlanChannel);
    } else if (r.ScanBandWidth == 0) {
      return text(1470, r.ScanBandWidth, 5, 8);
    }
  }
  return {};
}

void startScanning() {
  stoppedForLostDevice = false;
  ScanStopRequested = 0;
  ScanRunning = 1;
}

void endScanning() {
  OpenSubtitle();
  ScanRunning = 0;
}

}  // namespace

namespace {

// In the skinned box over the menu window, whose scan page starts the scan (the main window when
// that is closed), waited for as the questions are. Once the viewer has ended its message loop,
// the system's box says it: a message must not be lost with the windows.
void tellUser(const std::u16string& text) {
  if (Form10 == nullptr || Application->Terminated) {
    MessageBoxW(nullptr, text.c_str(), u"Channel Scan", MB_OK | MB_ICONERROR);
    return;
  }
  Form10->ShowMessageOver(text, Form11 != nullptr && Form11->GetVisible() ? static_cast<TForm*>(Form11) : Form1);
  while (QuestionBoxShowing == 1 && !Application->Terminated) Application->ProcessMessages();
}

// The disk refused one of the scan's writes (or the flush of its files): the list it was writing is
// not whole. The user's list from before is put back (or, when that fails too, left aside for the
// next start) and the user is told why, in their terms.
void endAfterRefusedWrite(ChannelBackup& kept, DWORD error) {
  const std::u16string reason = DescribeFileError(error != 0 ? error : ERROR_DISK_FULL);
  const std::u16string folder = win32::fromUtf8(win32::hostPath(dataStore().folder));
  DebugPrint("(DigitalTVScanProcedure) a channel file could not be written (%s); the scan stopped",
             win32::toUtf8(reason).c_str());
  if (!kept.Held()) {
    tellUser(MessageText(1463, {reason, folder}));
    return;
  }
  std::u16string why;
  if (kept.Restore(&why)) {
    tellUser(MessageText(1462, {reason, folder}));
  } else {
    tellUser(why);
  }
}

// What the user is told once a scan the device's loss cut short has unwound; empty otherwise.
std::u16string lostDeviceNotice;

// The scan under ScanLock, from stopping the graph to leaving it stopped. `kept` holds the user's
// channels, copied aside before anything was stopped.
void scanLocked(const PROGRAM_SCAN_PARAMETER& request, ChannelBackup& kept) {
  ControlLockHold hold(ScanLock);
  ClearStoreWriteError();
  if (CurrentQuillonSource != kSourceLive) {
    kept.Drop();
    if (QLN_StopFilterGraph()) QuillonStatus = kStopped;
    endScanning();
    return;
  }
  if (QLN_StopFilterGraph()) QuillonStatus = kStopped;
  ClearBMLDSMCCPID();
  CloseSubtitle();
  UnmapAllProgramStreams();
  RefreshMainVideoPanel();
  startScanning();
  QLN_SetHardwarePidFiltering(0);
  if (!QLN_RunFilterGraph()) {
    kept.Drop();
    endScanning();
    return;
  }
  QuillonStatus = kRunning;
  // Services without a virtual number are numbered afresh by each scan.
  ForgetScannedVirtualNumbers();

  switch (request.ScanType) {
    case kFullScan: fullScan(request); break;
    case kSingleScan: singleScan(request); break;
    default: regionScan(request); break;
  }

  if (QLN_StopFilterGraph()) QuillonStatus = kStopped;
  if (const DWORD error = StoreWriteError(); error != 0) {
    endAfterRefusedWrite(kept, error);
    endScanning();
    return;
  }
  // A stopped scan (the stop button, a close, a device gone) or a whole-list scan that found
  // nothing puts the channels back as they were, with the channel that was current. A first
  // scan, with nothing to put back, keeps what it found.
  const bool replacedByNothing = request.ScanType != kSingleScan && !setting.stored;
  if (kept.Held() && (ScanStopRequested || replacedByNothing)) {
    DebugPrint("(DigitalTVScanProcedure) the scan %s; the channel list is put back as it was",
               ScanStopRequested ? "was stopped" : "found no channel");
    std::u16string why;
    if (!kept.Restore(&why)) {
      tellUser(why);
    } else if (stoppedForLostDevice) {
      lostDeviceNotice = MessageText(1594);
    }
    endScanning();
    return;
  }
  if (setting.stored) {
    scanWait(kSettleMs, false);
    SortProgramListByVirtualChannelNumber();
    scanWait(kSettleMs, false);
  }
  // The scan's list is whole on the disk: the one it replaces goes. Not on the disk: it is put back.
  if (!kept.Drop()) {
    endAfterRefusedWrite(kept, StoreWriteError());
    endScanning();
    return;
  }
  if (setting.stored) LoadCurrentProgram(GetDigitalTVCurrentLogicalChannelNumber());
  if (stoppedForLostDevice) lostDeviceNotice = MessageText(1595);
  endScanning();
}

}  // namespace

void DigitalTVScanProcedure(const PROGRAM_SCAN_PARAMETER* request) {
  if (request == nullptr || ScanRunning) return;
  const DWORD networkType = QLN_CheckDigitalTVNetworkType();
  setting = ScanSetting{};
  setting.networkType = networkType;
  if (isISDBNetworkType(networkType)) {
    setting.bands = request->ISDBScanDtvType & kAllBands;
    setting.lockWaitMs = kISDBLockWaitMs;
    setting.parserPolls = kISDBParserPolls;
  }
  if (const std::u16string fault = requestFault(*request); !fault.empty()) {
    DebugPrint("(DigitalTVScanProcedure) request refused: %s", win32::toUtf8(fault).c_str());
    tellUser(fault);
    return;
  }
  // The user's channels are theirs: copied aside until the scan has found the ones that replace
  // them and written them whole. Without the copy there is no scan.
  ChannelBackup kept;
  std::u16string why;
  if (CurrentQuillonSource == kSourceLive && !kept.Take(&why)) {
    tellUser(why);
    return;
  }
  lostDeviceNotice.clear();
  scanLocked(*request, kept);
  stoppedForLostDevice = false;
  // Told outside the scan: the box waits for the user while the viewer builds the graph again.
  if (!lostDeviceNotice.empty()) tellUser(std::exchange(lostDeviceNotice, {}));
  // A close asked for inside the scan's waits is carried out now that they have unwound.
  if (ShutdownAfterScan) {
    ShutdownAfterScan = 0;
    ShutdownApplication();
  }
}

DWORD ChannelSetupBasebandParameterAndWaitForParser(DWORD progress, DWORD lockWaitMs, DWORD parserPolls,
                                                    DWORD frequencyKHz, DWORD bandwidth, DWORD kind,
                                                    DWORD symbolRate, DWORD tsid, WORD channelNumber) {
  BasebandParameter baseband{};
  baseband.Mode = kind;
  baseband.BasebandValue = symbolRate;
  baseband.TransportStreamId = tsid;
  QLN_DTVSetBasebandParameter(&baseband);
  PortingLayer_SetModulationTypeOthers(kind);
  const DWORD frequencyHz = frequencyKHz * kKHzMultiplier;

  bool started = false;
  for (DWORD round = 0; round < kLockWaitRounds && !started; ++round) {
    if (ScanStopRequested) return 0;
    if (progress) StepScanProgress();
    scanWait(lockWaitMs, true);
    if (ScanStopRequested) return 0;
    if (round % kStatusReadEvery != 0) continue;
    TuningChannelStatus status{};
    if (!QLN_DTVObtainChannelStatus(&status) || status.DemodulatorLock == 0) continue;
    QLN_StopParsingEngine();
    SetChannelSIParsingTypes(setting.networkType, kind, frequencyHz);
    started = QLN_TrigerChannelParsing() != FALSE;
  }
  if (!started) return 0;
  if (progress) SetScanProgressNearlyDone();

  const StoredPrograms where{channelNumber, frequencyHz, bandwidth, kind, symbolRate, tsid};
  DWORD result = 0;
  for (DWORD polls = 0;;) {
    if (ScanStopRequested) break;
    scanWait(kParserPollMs, true);
    if (ScanStopRequested) break;
    DWORD status = STOP_PARSER_SCAN;
    if (QLN_CheckParserStatus(&status) && (status == PARSER_SCAN_DONE || status == PARSER_SCAN_TIME_OUT)) {
      result = storePrograms(where, false);
      break;
    }
    if (++polls < parserPolls) continue;
    // The parser neither finished nor gave up: what it holds so far is stored.
    QLN_StopParsingEngine();
    result = storePrograms(where, true);
    break;
  }
  QLN_StopParsingEngine();
  return result;
}

void ForceStopDigitalTVScan() {
  if (!ScanRunning) return;
  ScanStopRequested = 1;
  SetScanProgressDone();
}

void StopDigitalTVScanForLostDevice() {
  if (!ScanRunning) return;
  stoppedForLostDevice = true;
  ForceStopDigitalTVScan();
}

void DigitalTVShowChannelStatus(const TuningChannelStatus* status) {
  const bool locked = status != nullptr && status->DemodulatorLock != 0;
  // The driver's strength goes to the quality bars and its quality to the strength bars.
  ShowSignalQualityBars(locked ? static_cast<BYTE>(status->Strength & 0xFF) : 0);
  ShowSignalStrengthBars(locked ? static_cast<BYTE>(status->Quality & 0xFF) : 0);
}

}  // namespace viewer
