/*
 * Serves the current channel's data from the records in the data store and maintains the channel
 * list file together with the program records kept per transport. LoadCurrentProgram fills the
 * records that the getters read, and the getters answer fixed defaults while SystemInitialised is
 * zero. WriteProgramInformationToRelativeFiles gives a found service its virtual number, lists it
 * and stores its program record. Sorting and removing read the whole list into memory before they
 * restart the file, so a failed read leaves the old list in place.
 */
#include "viewer/core/program_store.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "viewer/core/data_store.h"
#include "viewer/core/lists.h"
#include "viewer/core/porting_callbacks.h"

namespace viewer {

DWORD SystemInitialised = 0;

namespace {

const MPEG2_PROGRAM_INFO& program() { return dataStore().currentProgramInfo; }
const PROGRAM_LIST_INFO& channel() { return dataStore().currentProgramListInfo; }
const ENVIRONMENT_SETTING& environment() { return dataStore().environment; }
bool ready() { return SystemInitialised != 0; }

// Counts and selections of a program record come from broadcast tables or stored files: they are
// bounded by the record's arrays before any of them is indexed.
WORD audioCount(const MPEG2_PROGRAM_INFO& p) { return std::min<WORD>(p.AudioCount, kMaxAudio); }
WORD captionCount(const MPEG2_PROGRAM_INFO& p) { return std::min<WORD>(p.CaptionCount, kMaxCaption); }
WORD privateDataCount(const MPEG2_PROGRAM_INFO& p) { return std::min<WORD>(p.PrivateDataCount, kMaxPrivateData); }
WORD dsmccCount(const MPEG2_PROGRAM_INFO& p) { return std::min<WORD>(p.DSMCCCount, kMaxDSMCC); }
// An index outside the count falls back to 0: with 2 tracks, index 5 selects track 0. With no
// tracks the result is also 0, which can still be used as an array index, so callers that care
// whether audio exists must test audioCount.
WORD selectedAudio(const MPEG2_PROGRAM_INFO& p) { return p.SelectedAudioIndex < audioCount(p) ? p.SelectedAudioIndex : 0; }
WORD selectedCaption(const MPEG2_PROGRAM_INFO& p) {
  return p.SelectedCaptionIndex < captionCount(p) ? p.SelectedCaptionIndex : 0;
}

// The PIDs a table needs on every channel.
constexpr WORD kPatPid = 0x0000;
constexpr WORD kCatPid = 0x0001;
constexpr WORD kNitPid = 0x0010;
constexpr WORD kSdtPid = 0x0011;
constexpr WORD kEitPid = 0x0012;
constexpr WORD kPartialReceptionEitPid = 0x0027;  // one- and three-segment EIT
constexpr WORD kTimeAndDatePid = 0x0014;          // the broadcast's clock (time and date, time offset)

// Collects the table PIDs first, then those of the current program. For audio and captions just
// the selected stream goes in, so the list has to be built again after the selection changes.
std::vector<WORD> currentProgramPids() {
  const MPEG2_PROGRAM_INFO& p = program();
  const DWORD kind = channel().NetworkKind;
  std::vector<WORD> pids;
  // A one-segment channel gets neither the PAT nor the CAT PID; the other network kinds get both.
  if (kind != kNetworkKindOneSegment) pids.insert(pids.end(), {kPatPid, kCatPid});
  pids.insert(pids.end(), {kNitPid, kSdtPid});
  pids.push_back(kind == kNetworkKindOneSegment || kind == kNetworkKindThreeSegment ? kPartialReceptionEitPid
                                                                                     : kEitPid);
  pids.push_back(kTimeAndDatePid);
  // Drops PIDs from 0x1FFF upwards, which also covers kNoPid (0xFFFF), the mark for a stream the
  // program doesn't have.
  auto filterable = [&](WORD pid) {
    if (pid < kHighestFilterablePid) pids.push_back(pid);
  };
  filterable(p.PMTPID);
  // The clock reference often travels in the video stream; the test keeps that PID from being
  // listed twice.
  if (p.PCRPID != p.VideoPID) filterable(p.PCRPID);
  filterable(p.VideoPID);
  if (audioCount(p)) filterable(p.AudioPID[selectedAudio(p)]);
  filterable(p.SuperimposePID);
  if (captionCount(p)) filterable(p.CaptionPID[selectedCaption(p)]);
  // The count is already clamped to the array, so the end pointer can't pass its last slot.
  pids.insert(pids.end(), p.PrivateDataPID, p.PrivateDataPID + privateDataCount(p));
  pids.insert(pids.end(), p.DSMCCPID, p.DSMCCPID + dsmccCount(p));
  return pids;
}

enum class NameKind { Provider, Service };

// Finds the name in two steps: the channel's list record supplies frequency, transport stream and
// service id, and these three locate the program record that holds the name. Without a buffer
// nothing is read and the length is 0.
void copyChannelName(NameKind kind, WORD logicalChannel, DWORD size, BYTE* buffer, DWORD* length) {
  DWORD copied = 0;
  if (buffer) {
    PROGRAM_LIST_INFO info;
    InitialProgramListInfo(&info);
    MPEG2_PROGRAM_INFO scratch;
    InitialMPEG2ProgramInfo(&scratch);
    // If the list record can't be read, scratch stays as initialised and no program record is
    // looked up.
    if (ReadProgramListInfo(logicalChannel, &info))
      ReadProgramInfoFromTransportFile(info.Frequency, info.TransportStreamId, info.ServiceId, &scratch);
    std::memset(buffer, 0, size);
    const BYTE* name = kind == NameKind::Provider ? scratch.pServiceProviderName : scratch.pServiceName;
    const DWORD n = name ? (kind == NameKind::Provider ? scratch.ServiceProviderNameLength : scratch.ServiceNameLength)
                         : 0;
    // Two bytes stay zero at the end for a terminator of either width; a buffer without room for
    // them gets nothing.
    if (n && size >= 2) {
      // A 30-byte name in a 32-byte buffer is copied whole (32 >= 30 + 2); in a 20-byte buffer it
      // is cut to 18.
      copied = size >= n + 2 ? n : size - 2;
      for (DWORD i = 0; i < copied && name[i]; ++i) buffer[i] = name[i];
    }
    // name points to data held by scratch, so this has to come after the copy.
    freeProgramInfoBuffers(&scratch);
  }
  if (length) *length = copied;
}

// Virtual numbers given in this run to services without a remote-control key, by physical
// channel and service id, so that the services of one channel are numbered in turn even before
// the in-memory list holds any of them, and storing a service again keeps its number.
std::map<std::pair<WORD, WORD>, WORD> scannedVirtualNumbers;

// Numbers have the physical channel in the high byte and a running number in the low byte. Channel
// 21 has the group 0x1500: its first service gets 0x1501, the next 0x1502, and once 0x15FF is
// reached it is given again.
WORD nextVirtualNumber(WORD physicalChannel, WORD serviceId) {
  const auto key = std::make_pair(physicalChannel, serviceId);
  // A service seen before gets its earlier number back, without looking at the rest of the group.
  if (auto it = scannedVirtualNumbers.find(key); it != scannedVirtualNumbers.end()) return it->second;
  const WORD group = static_cast<WORD>(physicalChannel << 8);
  // The highest number can come from the in-memory list or from this run's map, so both are
  // searched; 0 means the group is still empty.
  WORD highest = FindProgramListHighestInGroup(group);
  for (const auto& [k, number] : scannedVirtualNumbers)
    if ((number >> 8) == (group >> 8)) highest = std::max(highest, number);
  // The group's last number stays the last when it is taken.
  const WORD number = highest ? static_cast<WORD>(std::min<unsigned>(highest + 1u, group | 0xFFu))
                              : static_cast<WORD>(group | 1u);
  scannedVirtualNumbers[key] = number;
  return number;
}

// Every record of ProgramList.AAA in file order; false when one cannot be read, so that a rewrite
// never drops the channels behind it.
bool readAllChannels(std::vector<PROGRAM_LIST_INFO>* records) {
  PROGRAM_LIST_HEAD head{};
  if (!ReadProgramListHead(&head)) return false;
  // The count comes from the file. Reserving for it up front brings a shortage of memory to light
  // here, where it turns into false, and spares the loop any reallocation.
  try {
    records->reserve(head.ChannelCount);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Channels are numbered from 1. With a count of 65535, n wraps to 0 after the last record and
  // would stay within the count forever; the test for 0 ends the loop.
  for (WORD n = 1; n <= head.ChannelCount && n != 0; ++n) {
    PROGRAM_LIST_INFO r;
    InitialProgramListInfo(&r);
    if (!ReadProgramListInfo(n, &r)) return false;
    records->push_back(r);
  }
  return true;
}

// Replaces ProgramList.AAA by an empty list; the writer then numbers channels by position.
void restartProgramListFile() {
  // From here on the old list is gone, so callers must already hold every record they want to
  // keep.
  DeleteProgramListFile();
  OpenProgramListFile();
  // The in-memory head is reset before the head is written, so the channel count and the current
  // channel both start again from 0.
  dataStore().programListHead = PROGRAM_LIST_HEAD{0, 0};
  WriteProgramListHead();
}

}  // namespace

// ---- getters

WORD GetCurrentProgramServiceID() { return ready() ? program().ProgramNumber : kNoPid; }
WORD GetCurrentProgramPCRPID() { return ready() ? program().PCRPID : kNoPid; }
WORD GetCurrentProgramPMTPID() { return ready() ? program().PMTPID : kNoPid; }
DWORD GetCurrentProgramVideoStreamType() { return ready() ? program().VideoStreamType : kNoStreamType; }
// Gives the type of the selected track; a program without audio answers with whatever slot 0
// holds.
DWORD GetCurrentProgramAudioStreamType() {
  return ready() ? program().AudioStreamType[selectedAudio(program())] : kNoStreamType;
}
WORD GetCurrentProgramVideoPID() { return ready() ? program().VideoPID : kNoPid; }
WORD GetCurrentProgramAudioCount() { return ready() ? audioCount(program()) : 0; }
WORD GetCurrentProgramAudioPID() { return ready() ? program().AudioPID[selectedAudio(program())] : kNoPid; }
WORD GetCurrentProgramAudioIndex() { return ready() ? selectedAudio(program()) : 0; }
WORD GetCurrentProgramDataPID() { return ready() ? program().SuperimposePID : kNoPid; }
WORD GetCurrentProgramSubtitlePID() { return ready() ? program().CaptionPID[selectedCaption(program())] : kNoPid; }
DWORD GetCurrentTuningFrequency() { return ready() ? channel().Frequency : 0; }
DWORD GetCurrentTuningBandwidth() { return ready() ? channel().Bandwidth : 10; }
WORD GetCurrentProgramListWord8() { return ready() ? channel().PhysicalChannel : 0; }
WORD GetCurrentProgramListWord10() { return ready() ? channel().LogicalChannel : 0; }
// This is the same number that SortProgramListByVirtualChannelNumber orders the list by.
WORD GetCurrentProgramKey() { return ready() ? program().VirtualChannelNumber : 0; }
DWORD GetCurrentNetworkType() { return ready() ? channel().NetworkKind : kNetworkKindNotISDB; }
DWORD GetCurrentBasebandParameter() { return ready() ? channel().BasebandValue : 0xFFFFFFFF; }
DWORD GetCurrentTSID() { return ready() ? channel().TransportStreamId : 0xFFFFFFFF; }
// Answers from the head in memory, which LoadCurrentProgram refreshes and a rewrite of the list
// resets.
WORD GetDigitalTVCurrentLogicalChannelNumber() { return ready() ? dataStore().programListHead.CurrentChannel : 0; }
WORD GetDigitalTVTotalChannelNumber() { return ready() ? dataStore().programListHead.ChannelCount : 0; }

DWORD GetEnvironmentSettingSystemInitialStartFlag() { return ready() ? environment().InitialStartFlag : 0; }
DWORD GetEnvironmentSettingCurrentMuteStatus() { return ready() ? environment().Mute : 0; }
LONG GetEnvironmentSettingCurrentVolumeValue() { return ready() ? environment().Volume : 0; }
LONG GetEnvironmentSettingCurrentAudioBalance() { return ready() ? environment().Balance : 0; }
float GetEnvironmentSettingCurrentDigitalBrightness() { return ready() ? environment().Brightness : 0.0f; }
float GetEnvironmentSettingCurrentDigitalContrast() { return ready() ? environment().Contrast : 0.0f; }
float GetEnvironmentSettingCurrentDigitalHue() { return ready() ? environment().Hue : 0.0f; }
float GetEnvironmentSettingCurrentDigitalSaturation() { return ready() ? environment().Saturation : 0.0f; }
DWORD GetEnvironmentSettingCurrentVoiceType() { return ready() ? environment().VoiceType : 1; }
DWORD GetEnvironmentSettingCurrentVideoDecoderAccelerationMode() {
  return ready() ? environment().VideoAccelerationMode : 0;
}

// The flag is cleared in memory before the save, so that the file receives the new value. Unlike
// the getters, this doesn't depend on SystemInitialised.
void DisableEnvironmentSettingSystemInitialStartFlag() {
  dataStore().environment.InitialStartFlag = 0;
  WriteEnvironmentFile();
}

void UpdateEnvironmentSetting() { WriteEnvironmentFile(); }

// ---- PID filter list

WORD* BuildCurrentProgramPidMap(WORD** list, WORD* count) {
  const std::vector<WORD> pids = currentProgramPids();
  // A failed allocation gives a null list and a count of 0 instead of an exception, so callers
  // have to check for null.
  WORD* out = new (std::nothrow) WORD[pids.size()];
  if (out) std::copy(pids.begin(), pids.end(), out);
  // The list parameter and the return value are the same allocation: free it once, through
  // FreeCurrentProgramPidMap.
  if (list) *list = out;
  if (count) *count = out ? static_cast<WORD>(pids.size()) : 0;
  return out;
}

void FreeCurrentProgramPidMap(WORD** list) {
  if (!list) return;
  // Clearing the caller's pointer afterwards makes a second call harmless, since deleting null
  // does nothing.
  delete[] *list;
  *list = nullptr;
}

void ClearDSMCCPidList(WORD* pids) {
  if (pids) std::fill(pids, pids + kDSMCCPidSlots, kNoPid);
}

// The array must have room for kDSMCCPidSlots entries, because all of them are written whatever
// the count is. With a null array just the count is returned.
WORD GetCurrentProgramDSMCCPids(WORD* pids) {
  if (!ready()) {
    ClearDSMCCPidList(pids);
    return 0;
  }
  if (pids) std::copy(program().DSMCCPID, program().DSMCCPID + kDSMCCPidSlots, pids);
  return dsmccCount(program());
}

// ---- names

void GetLogicalChannelProviderName(WORD logicalChannel, DWORD size, BYTE* buffer, DWORD* length) {
  copyChannelName(NameKind::Provider, logicalChannel, size, buffer, length);
}

void GetLogicalChannelServiceName(WORD logicalChannel, DWORD size, BYTE* buffer, DWORD* length) {
  copyChannelName(NameKind::Service, logicalChannel, size, buffer, length);
}

// ---- the channel list

void LoadCurrentProgram(WORD logicalChannel) {
  // Logical channels start at 1, so 0 stands for no channel and leaves the current records
  // untouched.
  if (logicalChannel == 0) return;
  DataStore& s = dataStore();
  // The head is read afresh so that the write below changes the current channel without putting
  // back an outdated channel count.
  ReadProgramListHead(&s.programListHead);
  // The head is written when the channel changes, or when the current record still has frequency
  // 0.
  if (logicalChannel != s.programListHead.CurrentChannel || s.currentProgramListInfo.Frequency == 0) {
    s.programListHead.CurrentChannel = logicalChannel;
    WriteProgramListHead();
  }
  // The list record has to be read first: its frequency, transport stream and service id are the
  // key for the program record.
  ReadProgramListInfo(logicalChannel, &s.currentProgramListInfo);
  ReadProgramInfoFromTransportFile(s.currentProgramListInfo.Frequency, s.currentProgramListInfo.TransportStreamId,
                                   s.currentProgramListInfo.ServiceId, &s.currentProgramInfo);
}

// The file is rewritten only after a complete read that found something to remove; every early
// return leaves it as it was. The remaining records keep their order but move up: with channels 2
// and 3 of 5 removed, the old 4 and 5 are written as 2 and 3.
void RemoveTransportFromProgramList(DWORD frequency, DWORD transportStreamId) {
  PROGRAM_LIST_HEAD head{};
  if (!ReadProgramListHead(&head) || head.ChannelCount == 0) return;
  std::vector<PROGRAM_LIST_INFO> records;
  if (!readAllChannels(&records)) return;
  const std::size_t before = records.size();
  // Both values must match, so another transport on the same frequency stays listed.
  std::erase_if(records, [&](const PROGRAM_LIST_INFO& r) {
    return r.Frequency == frequency && r.TransportStreamId == transportStreamId;
  });
  if (records.size() == before) return;
  restartProgramListFile();
  for (PROGRAM_LIST_INFO& r : records) WriteChannelInfoToProgramListFile(&r);
}

// Rebuilds the list file and the in-memory list in ascending order of virtual number. Keys 3, 1, 2
// become 1, 3, 2 after the first pass and 1, 2, 3 after the second. Records with equal keys may
// change places: of 2a, 2b, 1 the result is 1, 2b, 2a.
void SortProgramListByVirtualChannelNumber() {
  std::vector<PROGRAM_LIST_INFO> records;
  if (!readAllChannels(&records)) return;
  std::vector<std::pair<WORD, PROGRAM_LIST_INFO>> keyed;
  try {
    // Memory for the sort is claimed while the old file still exists, so running out here loses
    // nothing.
    keyed.reserve(records.size());
  } catch (const std::bad_alloc&) {
    return;
  }
  MPEG2_PROGRAM_INFO scratch;
  // One scratch record serves both loops and is freed once at the end; the early returns come
  // before it is set up.
  InitialMPEG2ProgramInfo(&scratch);
  for (const PROGRAM_LIST_INFO& r : records) {
    // The list record doesn't hold the virtual number, so it is fetched from the program record. A
    // key of 0 means no record or no number, and such a channel isn't carried over into the new
    // list.
    const WORD key = ReadProgramInfoFromTransportFile(r.Frequency, r.TransportStreamId, r.ServiceId, &scratch)
                         ? scratch.VirtualChannelNumber
                         : 0;
    if (key != 0) keyed.emplace_back(key, r);
  }
  // Exchange sort: each position takes in turn every later record with a strictly smaller key.
  for (std::size_t i = 0; i < keyed.size(); ++i)
    for (std::size_t j = i + 1; j < keyed.size(); ++j)
      if (keyed[j].first < keyed[i].first) std::swap(keyed[i], keyed[j]);

  // Reading and sorting are finished before either list is emptied.
  ClearProgramListViewer();
  restartProgramListFile();
  for (auto& [key, r] : keyed) {
    // The record is written first because that gives it its new logical channel, which is then
    // passed on to the in-memory list.
    WriteChannelInfoToProgramListFile(&r);
    // Such a channel stays in the file but isn't shown in the in-memory list.
    if (!r.Selectable) continue;
    if (ReadProgramInfoFromTransportFile(r.Frequency, r.TransportStreamId, r.ServiceId, &scratch))
      FillProgramListViewer(r.PhysicalChannel, r.LogicalChannel, scratch.VirtualChannelNumber, r.Frequency,
                            r.TransportStreamId, r.NetworkKind, &scratch);
  }
  freeProgramInfoBuffers(&scratch);
}

// A program with neither video nor audio isn't added to the channel list, though its program
// record is still stored. The return value tells of the list alone.
DWORD WriteProgramInformationToRelativeFiles(WORD physicalChannel, DWORD frequency, DWORD bandwidth,
                                             DWORD networkKind, DWORD basebandValue, DWORD transportStreamId,
                                             MPEG2_PROGRAM_INFO* program, WORD* logicalChannel) {
  if (!program) return 0;
  DWORD added = 0;
  if (program->VideoPID != kNoPid || audioCount(*program) != 0) {
    // A reference into the caller's record: the number chosen below reaches the caller and the
    // program record stored at the end.
    WORD& number = program->VirtualChannelNumber;
    // On BS and CS a missing number is replaced by the service's own program number, without any
    // channel group.
    if (networkKind == kNetworkKindBS || networkKind == kNetworkKindCS) {
      if (number == 0) number = program->ProgramNumber;
    } else if (number < 0x100) {
      // Below 0x100 the high byte is empty, so the number names no channel: on physical channel
      // 21, a 0 becomes 0x1501, while a 0x1503 from the broadcast is kept.
      number = nextVirtualNumber(physicalChannel, program->ProgramNumber);
    }
    const WORD audio = selectedAudio(*program);
    PROGRAM_LIST_INFO r;
    InitialProgramListInfo(&r);
    r.Selectable = 1;
    r.Reserved = 0;
    r.PhysicalChannel = physicalChannel;
    r.Frequency = frequency;
    r.Bandwidth = bandwidth;
    r.ServiceId = program->ProgramNumber;
    r.VideoPID = program->VideoPID;
    r.VideoStreamType = program->VideoStreamType;
    r.AudioPID = program->AudioPID[audio];
    r.AudioStreamType = program->AudioStreamType[audio];
    r.NetworkKind = networkKind;
    r.BasebandValue = basebandValue;
    r.TransportStreamId = transportStreamId;
    added = WriteChannelInfoToProgramListFile(&r);
    // Set just for a listed program; otherwise the caller's variable keeps its value, so it should
    // be initialised before the call.
    if (logicalChannel) *logicalChannel = r.LogicalChannel;
  }
  // Has to follow the numbering, since sorting later reads the virtual number back from this
  // record.
  AppendProgramInfoToTransportFile(frequency, transportStreamId, program);
  return added;
}

// Without this, a new scan would hand known services their old numbers and count new ones on from
// the highest given before.
void ForgetScannedVirtualNumbers() { scannedVirtualNumbers.clear(); }

}  // namespace viewer
