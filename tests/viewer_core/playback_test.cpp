// Play, pause, stop and the channel changes, recording and still capture, over FakeQuillon and the
// fake window layer on a set-up device with three stored channels in a temporary home.
#include "viewer/core/playback.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <type_traits>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_core/killed_child.h"
#include "tests/viewer_core/recorded_stream.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/device_fixture.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/installation.h"
#include "tests/viewer_kit/fake_windows.h"
#include <QImage>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "platform/win32/file.h"
#include "platform/win32/path.h"
#include "platform/win32/status.h"
#include "platform/win32/wstring.h"
#include "viewer/core/captions_bml.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/devices.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/graph.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/language.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/runtime_scan.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit14.h"
#include "viewer/forms/Unit2.h"

namespace {

using namespace viewer;
using Strings = std::vector<std::string>;

using viewerkit::localTime;
constexpr auto& kFriendly = viewerkit::kDeviceFriendlyName;
constexpr auto& kPath = viewerkit::kDevicePath;
constexpr DWORD kIsdbT = viewerkit::kIsdbTNetworkType;
// Frequencies are stored in hertz, while the tune requests in the log carry kilohertz: 557'143'000
// here appears there as 557143.
constexpr DWORD kFirstHz = 557'143'000;
constexpr DWORD kSecondHz = 563'143'000;
// The log prints TSIDs in decimal: 0x7FE0 is 32736, and the 0x7FE1 of the third channel is 32737.
constexpr DWORD kFirstTsid = 0x7FE0;

// The tests fill this by position, as in {0x100, 2, 0x110, 15, 0x100}, so reordering the fields
// would change their meaning without an error from the compiler.
struct Stream {
  WORD video, videoType, audio, audioType, pcr;
};

MPEG2_PROGRAM_INFO program(WORD serviceId, const Stream& s) {
  MPEG2_PROGRAM_INFO p;
  InitialMPEG2ProgramInfo(&p);
  p.ProgramNumber = serviceId;
  // The PMT PID follows from the low four bits of the service id: service 0x401 gets 0x1F1, the
  // 497 expected in the scan request. Services 0x400 and 0x500 both get 0x1F0, which does no harm
  // as they are on different transports.
  p.PMTPID = static_cast<WORD>(0x1F0 + (serviceId & 0xF));
  p.VideoPID = s.video;
  p.VideoStreamType = s.videoType;
  p.AudioPID[0] = s.audio;
  p.AudioStreamType[0] = s.audioType;
  p.AudioCount = 1;
  p.PCRPID = s.pcr;
  return p;
}

class PlaybackTest : public viewerkit::DeviceFixture {
 protected:
  // The fixed start, 21:03:09 on 7 May 2023, is what the expected names of recordings and stills
  // spell out as 20230507_210309.
  PlaybackTest() : DeviceFixture(/*recordsFolder=*/true) { time.setLocalTime(localTime(2023, 5, 7, 21, 3, 9)); }

  // Moves the date and time by setting the system time, not by time.advance, which the tests that
  // wait for timers use. The local time goes to UTC first because the clock is set in UTC. One
  // second is 10,000,000 units of 100 ns.
  void later(std::int64_t seconds) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME l, utc;
    ASSERT_TRUE(SystemTimeToFileTime(&now, &l));
    ASSERT_TRUE(LocalFileTimeToFileTime(&l, &utc));
    time.clock().setSystemTime(win32::fileTimeValue(utc) + seconds * 10'000'000);
  }

  // Channels 1 and 2 share a transport, channel 3 has its own.
  void storeChannels(const Stream& first = {0x100, 2, 0x110, 15, 0x100},
                     const Stream& second = {0x200, 2, 0x210, 15, 0x1FF},
                     const Stream& third = {0x300, 2, 0x310, 15, 0x300}) {
    WORD logical = 0;
    // The log shows the service ids in decimal: 0x401 is 1025.
    MPEG2_PROGRAM_INFO a = program(0x400, first), b = program(0x401, second), c = program(0x500, third);
    WriteProgramInformationToRelativeFiles(30, kFirstHz, 6, kNetworkKindFullSegment, 0, kFirstTsid, &a, &logical);
    WriteProgramInformationToRelativeFiles(30, kFirstHz, 6, kNetworkKindFullSegment, 0, kFirstTsid, &b, &logical);
    WriteProgramInformationToRelativeFiles(31, kSecondHz, 6, kNetworkKindFullSegment, 0, 0x7FE1, &c, &logical);
    // The count is exact, so a test that stores the channels more than once has to empty the store
    // in between. An assertion in a helper ends the helper, not the test that called it.
    ASSERT_EQ(GetDigitalTVTotalChannelNumber(), 3);
  }
  // Builds the live graph on channel `channel` and plays it.
  void playChannel(WORD channel) {
    // The program is loaded first because the graph is built for its stream types and PIDs, and
    // Play then tunes to it.
    LoadCurrentProgram(channel);
    ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
    ASSERT_EQ(Play(nullptr), 1u);
    ASSERT_EQ(QuillonStatus, kRunning);
    // The log is emptied once the channel is running, so the counts in a test cover what it does
    // afterwards and not the building, the first tune or the first scan.
    quillon.calls.clear();
  }

  // An entry is the call's name, followed by a space and its arguments if it has any. The strings
  // the tests compare are written in that form.
  Strings log() const {
    Strings out;
    for (const auto& c : quillon.calls) out.push_back(c.detail.empty() ? c.name : c.name + " " + c.detail);
    return out;
  }
  std::size_t count(const std::string& entry) const {
    const Strings l = log();
    return static_cast<std::size_t>(std::count(l.begin(), l.end(), entry));
  }
  // Counts the requests that change the demultiplexer's PID mapping; other settings share the same
  // library call and are left out by their category.
  std::size_t demuxRequests() const {
    const auto settings = quillon.detailsOf("QLN_MiscellaneousSetting");
    return static_cast<std::size_t>(std::count_if(settings.begin(), settings.end(), [](const std::string& d) {
      return d.starts_with("cat 3 sub 0") || d.starts_with("cat 3 sub 1") || d.starts_with("cat 3 sub 2");
    }));
  }
  // The library is handed platform paths, so this ends in a backslash; the tests that touch the
  // files themselves convert with win32::hostPath.
  std::string recordFolder() const { return win32::toUtf8(temp.platform("records") + u"\\"); }
  std::filesystem::path dataFile(const std::string& name) const {
    return std::filesystem::path(win32::hostPath(DeviceDataFolder)) / name;
  }
  // The order in which a directory is read is unspecified, so a test that expects more than one
  // name has to sort the result.
  std::vector<std::string> infoFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(win32::hostPath(DeviceDataFolder)))
      if (e.path().extension() == ".OOO") names.push_back(e.path().filename().string());
    return names;
  }
  // Looks through the requests logged since the last clearing. It answers whether the indicator
  // was drawn in that time, not whether it is on the screen now.
  bool recIndicatorShown() const {
    for (const std::string& d : quillon.detailsOf("QLN_MiscellaneousSetting"))
      if (d.find("text REC") != std::string::npos) return true;
    return false;
  }

};

// ---- Play

TEST_F(PlaybackTest, AChannelOfTheSameTransportChangesTheServiceWithoutATune) {
  storeChannels();
  playChannel(1);
  SetChannelWithCheck(2);
  EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), 2);
  // Both channels are on TSID 0x7FE0 at one frequency, so the tuner and the tuning parameters of
  // the demultiplexer are left alone. What changes is the service id, 0x401 or 1025, and the PCR
  // PID, 0x1FF or 511.
  EXPECT_EQ(quillon.callCount("QLN_DTVTuneChannel"), 0u);
  EXPECT_EQ(quillon.callCount("QLN_SetDemuxProgramTuningFrequencyAndTSID"), 0u);
  EXPECT_EQ(count("QLN_SetDemuxProgramServiceID 1025"), 1u);
  EXPECT_EQ(count("QLN_SetDemuxSyncPCRPID 511"), 1u);
  const Strings settings = quillon.detailsOf("QLN_MiscellaneousSetting");
  // Sub 0 carries the old PIDs and sub 1 the new ones. On ch 1 the video goes from 256 to 512, on
  // ch 2 the audio from 272 to 528. If an old PID stayed mapped, both programs would feed the same
  // pin.
  for (const char* remap : {"cat 3 sub 0 ch 1 pids 256", "cat 3 sub 1 ch 1 pids 512", "cat 3 sub 0 ch 2 pids 272",
                            "cat 3 sub 1 ch 2 pids 528"})
    EXPECT_NE(std::find(settings.begin(), settings.end(), remap), settings.end()) << remap;
  // The run-time scan restarts for the new service, the parser stopped first.
  EXPECT_EQ(quillon.callCount("QLN_StopParsingEngine"), 1u);
  EXPECT_EQ(count("QLN_SetChannelSIParsingType 13, 0"), 1u);
  // The arguments are the service id, the PMT PID 0x1F1, then the video, audio and PCR PIDs of
  // channel 2.
  EXPECT_EQ(count("QLN_TrigerRunTimeInformationScan 1025, 497, 512, 528, 511"), 1u);
  EXPECT_EQ(EPGJobKind, kRunTimeInformationJob);
  EXPECT_EQ(FullEPGScanDue, 1u);
  // The hardware filter follows the channel.
  EXPECT_EQ(quillon.detailsOf("QLN_SetHardwarePidFilteringPidMap").size(), 1u);
}

TEST_F(PlaybackTest, AChannelOfAnotherTransportTunesItOnce) {
  storeChannels();
  playChannel(1);
  SetChannelWithCheck(3);
  // The one tune request carries channel 3's frequency in kilohertz; the demultiplexer gets the
  // same frequency together with TSID 0x7FE1, printed as 32737.
  EXPECT_EQ(count("QLN_DTVTuneChannel 563143, 1000, 6"), 1u);
  EXPECT_EQ(quillon.callCount("QLN_DTVTuneChannel"), 1u);
  EXPECT_EQ(count("QLN_SetDemuxProgramTuningFrequencyAndTSID 563143, 32737"), 1u);
}

// Each request is counted by itself instead of expecting an empty log, because a replay may still
// ask for the tuned channel, as TheCurrentChannelChangesOnlyWithoutTheCheck shows.
TEST_F(PlaybackTest, PlayingTheSameChannelAgainSendsNothing) {
  storeChannels();
  playChannel(1);
  ASSERT_EQ(Play(nullptr), 1u);
  EXPECT_EQ(quillon.callCount("QLN_DTVTuneChannel"), 0u);
  EXPECT_EQ(quillon.callCount("QLN_SetDemuxProgramTuningFrequencyAndTSID"), 0u);
  EXPECT_EQ(quillon.callCount("QLN_SetDemuxSyncPCRPID"), 0u);
  EXPECT_EQ(quillon.callCount("QLN_SetDemuxProgramServiceID"), 0u);
  EXPECT_EQ(quillon.callCount("QLN_TrigerRunTimeInformationScan"), 0u);
  EXPECT_EQ(quillon.callCount("QLN_RunFilterGraph"), 0u);
  EXPECT_EQ(demuxRequests(), 0u);
}

TEST_F(PlaybackTest, AChangedAudioStreamTypeRebuildsTheRearGraphAndTunes) {
  // The two channels differ in audio stream type, 8 against 9, while their transport is the same.
  // The rebuild therefore comes from the type alone, since a plain change within a transport sends
  // no tune.
  storeChannels({0x100, 2, 0x110, 8, 0x100}, {0x200, 2, 0x210, 9, 0x1FF});
  playChannel(1);
  SetChannelWithCheck(2);
  const Strings l = log();
  // An entry that is not in the log gets the position l.size(). The assertion on `tune` rules that
  // out for the last step, and the chain of strict comparisons then rules it out for the four
  // before it.
  const auto at = [&](const std::string& entry) { return std::find(l.begin(), l.end(), entry) - l.begin(); };
  const auto stop = at("QLN_StopFilterGraph");
  const auto tear = at("QLN_TearFilterGraph 0");
  const auto rear = at("QLN_AutoConstructRearFilterGraphForDigitalTV Video type 2 pids 512; Audio type 9 pids 528");
  const auto run = at("QLN_RunFilterGraph");
  const auto tune = at("QLN_DTVTuneChannel 557143, 1000, 6");
  ASSERT_LT(tune, static_cast<std::ptrdiff_t>(l.size()));
  EXPECT_LT(stop, tear);
  EXPECT_LT(tear, rear);
  // The rear part is rebuilt between the tear-down and the run, and the tune comes last, once the
  // graph is running.
  EXPECT_LT(rear, run);
  EXPECT_LT(run, tune);
  EXPECT_EQ(BuiltAudioStreamType, 9u);
}

TEST_F(PlaybackTest, TheBasebandRequestGoesToISDBTDevicesAndNeverToType11) {
  struct Case {
    DWORD networkType;
    std::size_t requests;
  };
  // playChannel empties the log, so the two requests fall to the repeated Play and to the change
  // to channel 3. The first tune is not in the count.
  for (const Case c : {Case{kIsdbT, 2}, Case{11, 0}}) {
    SCOPED_TRACE(c.networkType);
    quillon.setResult("QLN_CheckDigitalTVNetworkType", c.networkType);
    storeChannels();
    playChannel(1);
    Play(nullptr);                                 // the same channel again
    SetChannelWithCheck(3);                        // another transport
    const Strings baseband = quillon.detailsOf("QLN_DTVSetBasebandParameter");
    EXPECT_EQ(baseband.size(), c.requests);
    if (!baseband.empty()) {
      // 32737 is 0x7FE1, so the last request names the transport just changed to and not the one
      // left.
      EXPECT_EQ(baseband.back(), "mode 0 value 0 tsid 32737");
    }
    DestructDirectShowFilterGraphic();
    // Both transports are removed so that storeChannels finds an empty store in the next round and
    // again counts exactly three channels.
    RemoveTransportFromProgramList(kFirstHz, kFirstTsid);
    RemoveTransportFromProgramList(kSecondHz, 0x7FE1);
  }
}

TEST_F(PlaybackTest, ChannelStepsWrapAndSkipChannelsThatAreNotSelectable) {
  storeChannels();
  playChannel(3);
  ChannelUp();
  EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), 1) << "after the last comes the first";
  ChannelDown();
  EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), 3) << "before the first comes the last";

  // Channels 1 and 2 cannot be selected: the steps stay on channel 3 and send nothing.
  for (int record : {0, 1}) {
    // Opened for reading and writing, so the file keeps its contents; output mode alone would
    // empty it. After a 4-byte head come records of 48 bytes, whose first four bytes say whether
    // the channel can be selected. Records 0 and 1 start at bytes 4 and 52.
    std::fstream f(dataFile("ProgramList.AAA"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4 + 48 * record);
    const char zero[4] = {};
    f.write(zero, 4);
  }
  quillon.calls.clear();
  ChannelUp();
  ChannelDown();
  EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), 3);
  // The text after << is evaluated when the check fails, and then the log has at least one entry,
  // so front() is not called on an empty list.
  EXPECT_TRUE(quillon.calls.empty()) << log().front();
}

TEST_F(PlaybackTest, TheCurrentChannelChangesOnlyWithoutTheCheck) {
  storeChannels();
  playChannel(2);
  // Channel 2 is already current, so the checked change returns without a call, and so does
  // ChangeChannel(0).
  SetChannelWithCheck(2);
  ChangeChannel(0);
  EXPECT_TRUE(quillon.calls.empty());
  SetChannelWithoutCheck(2);
  // Reading the tuned channel back shows that Play went through again. The transport was already
  // the right one, so no tune follows.
  EXPECT_EQ(quillon.callCount("QLN_DTVGetTuneChannel"), 1u) << "reloaded and played again";
  EXPECT_EQ(quillon.callCount("QLN_DTVTuneChannel"), 0u);
}

TEST_F(PlaybackTest, PlayWithoutAGraphDoesNothing) {
  storeChannels();
  quillon.calls.clear();
  // Having no graph is not a failure: the answer is 1, as for a successful Play, and a caller
  // cannot tell the two apart by the result.
  EXPECT_EQ(Play(nullptr), 1u);
  EXPECT_TRUE(quillon.calls.empty());
}

TEST_F(PlaybackTest, PlayStopsAtARefusedTuneAndPauseAndStopFollowTheLibrary) {
  storeChannels();
  playChannel(1);
  quillon.fail("QLN_DTVTuneChannel");
  // Channel 3 is on another transport, so Play has to tune and meets the refusal. It gives up
  // there and sends no service id, which would have been meant for a transport that is not being
  // received.
  LoadCurrentProgram(3);
  EXPECT_EQ(Play(nullptr), 0u);
  EXPECT_EQ(quillon.callCount("QLN_SetDemuxProgramServiceID"), 0u);
  quillon.setResult("QLN_PauseFilterGraph", 0);
  Pause();
  // The library refused the pause, so the status stays at running. It follows the library's answer
  // and not the request.
  EXPECT_EQ(QuillonStatus, kRunning);
  quillon.setResult("QLN_PauseFilterGraph", 1);
  Pause();
  EXPECT_EQ(QuillonStatus, kPaused);
  Stop();
  EXPECT_EQ(QuillonStatus, kStopped);
  // Counted over everything since playChannel: the hardware filter is switched off once, although
  // a Pause came before the Stop.
  EXPECT_EQ(count("QLN_SetHardwarePidFiltering 0"), 1u);
}

// ---- recording

TEST_F(PlaybackTest, ARecordingIsNamedByFrequencyAndStartTimeAndReadsBack) {
  storeChannels();
  playChannel(1);
  StartRecord();
  EXPECT_EQ(GetCurrentRecordStatus(), 1u);
  EXPECT_TRUE(recIndicatorShown());
  // PCR = video: listed once.
  EXPECT_EQ(quillon.detailsOf("QLN_StartRecordTransportStream"),
            Strings{recordFolder() + "557143000_20230507_210309.dts pids 256 272"});
  // The recording ends more than a day later, so its length cannot be taken from the times of day
  // alone: 21:03:09 to 22:13:14 would give one hour instead of 25.
  later(25 * 3600 + 10 * 60 + 5);
  StopRecord();
  EXPECT_EQ(GetCurrentRecordStatus(), 0u);
  EXPECT_EQ(quillon.callCount("QLN_StopRecordTransportStream"), 1u);
  // The description has the stem of the media file but lies in the device's data folder, not
  // beside the recording.
  ASSERT_EQ(infoFiles(), Strings{"557143000_20230507_210309.OOO"});

  const std::u16string info = DeviceDataFolder + std::u16string(u"557143000_20230507_210309.OOO");
  HANDLE file = OpenRecordInfoFile(info.c_str());
  RECORD_LIST_INFO back{};
  ASSERT_EQ(ReadRecordInfoFile(file, &back), 1u);
  CloseRecordInfoFile(file);
  // The length is kept in SYSTEMTIME fields, but its hours run past 23, so it is not a valid time
  // of day and cannot go through the functions that expect one.
  EXPECT_EQ(back.Length.wHour, 25);
  EXPECT_EQ(back.Length.wMinute, 10);
  EXPECT_EQ(back.Length.wSecond, 5);
  EXPECT_EQ(back.StartYear, 2023);
  EXPECT_EQ(back.StartSecond, 9);
  EXPECT_EQ(back.VideoPID, 0x100);
  EXPECT_EQ(back.AudioPID, 0x110);
  ASSERT_NE(back.pMediaPath, nullptr);
  EXPECT_EQ(win32::toUtf8(back.pMediaPath), recordFolder() + "557143000_20230507_210309.dts");
  freeRecordInfoBuffers(&back);
  // Stopping also puts the recording into the list in memory; the files do not have to be searched
  // again.
  EXPECT_EQ(GetRecordListCount(), 1u);
}

TEST_F(PlaybackTest, ProgramStreamsAreRecordedOnlyOffISDBWithTheirStreamTypes) {
  struct Case {
    DWORD isdb, video, audio;
    bool mpeg;
  };
  // Fields are ISDB, video type, audio type. Both types have to fit: audio 6 is accepted with
  // video 1 and refused with video 3, and video 1 is refused with audio 15. The sixth row repeats
  // the first with ISDB set, and that alone turns it down.
  const Case cases[] = {
      {0, 1, 6, true},   {0, 3, 6, false}, {0, 21, 7, true},  {0, 0, 10, true},
      {0, 1, 15, false}, {1, 1, 6, false}, {0, 2, 5, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecordsAsMpegStream(c.isdb, c.video, c.audio), c.mpeg) << c.isdb << " " << c.video << " " << c.audio;

  // A DVB-T device: video 1 with audio 6 as a program stream, a radio program sound only.
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 5);
  // Channel 1 has the pair of types from the first row and channel 3 that of the second. Channel 2
  // has the video PID 0xFFFF, which stands for no video.
  storeChannels({0x100, 1, 0x110, 6, 0x100}, {0xFFFF, 21, 0x210, 7, 0x210}, {0x300, 3, 0x310, 6, 0x300});
  playChannel(1);
  StartRecord();
  StopRecord();
  SetChannelWithCheck(2);
  StartRecord();
  StopRecord();
  SetChannelWithCheck(3);
  StartRecord();
  StopRecord();
  // Both are on the first transport and the clock stands still, so the two requests carry the same
  // name. The mode tells them apart: 0 with video, 1 for sound alone.
  EXPECT_EQ(quillon.detailsOf("QLN_StartRecordMpegStream"),
            (Strings{recordFolder() + "557143000_20230507_210309.mpg mode 0",
                     recordFolder() + "557143000_20230507_210309.mpg mode 1"}));
  // Video type 3 does not fit a program stream, so channel 3 is recorded as a transport stream
  // with its own PIDs, 0x300 and 0x310.
  EXPECT_EQ(quillon.detailsOf("QLN_StartRecordTransportStream"),
            Strings{recordFolder() + "563143000_20230507_210309.dts pids 768 784"});
  EXPECT_EQ(quillon.callCount("QLN_StopRecordMpegStream"), 2u);
  EXPECT_EQ(quillon.callCount("QLN_StopRecordTransportStream"), 1u);
}

TEST_F(PlaybackTest, StartAndStopTwiceActOnce) {
  storeChannels();
  playChannel(1);
  // Nothing is being recorded yet, so this stop must not reach the library; the count of one below
  // covers it as well as the doubled stop at the end.
  StopRecord();
  StartRecord();
  StartRecord();
  StopRecord();
  StopRecord();
  EXPECT_EQ(quillon.callCount("QLN_StartRecordTransportStream"), 1u);
  EXPECT_EQ(quillon.callCount("QLN_StopRecordTransportStream"), 1u);
}

TEST_F(PlaybackTest, ARefusedStartLeavesNoFlagIndicatorOrInformationFile) {
  storeChannels();
  playChannel(1);
  quillon.setResult("QLN_StartRecordTransportStream", 0);
  StartRecord();
  // If the flag stayed set after the refusal, the second StartRecord below would be taken for a
  // repeated start and do nothing.
  EXPECT_EQ(GetCurrentRecordStatus(), 0u);
  EXPECT_FALSE(recIndicatorShown());
  EXPECT_TRUE(infoFiles().empty());
  // The next start is taken.
  quillon.setResult("QLN_StartRecordTransportStream", 1);
  StartRecord();
  EXPECT_EQ(GetCurrentRecordStatus(), 1u);
}

// A record folder that cannot take the file (missing, a file standing in its place, a disk already
// full) is refused at once in words: the folder as the file manager shows it, the reason, what to
// do; no mark, no description, nothing asked of the library. A booked recording is told the same.
TEST_F(PlaybackTest, ARecordFolderThatCannotBeWrittenRefusesTheRecordingInWords) {
  storeChannels();
  playChannel(1);
  // The cases overwrite the global buffer RecordFolder, so its contents are kept to be put back
  // before the last recording.
  const std::u16string saved = RecordFolder;
  std::ofstream(temp.host("a-file")) << "not a folder";
  struct Case {
    const char* name;
    std::u16string folder;
    bool diskFull;
    std::u16string reason;
  };
  const Case cases[] = {
      {"missing", temp.platform("gone") + u"\\videos\\", false, u"the folder does not exist"},
      {"a file in its place", temp.platform("a-file") + u"\\", false, u"a file stands where the folder should be"},
      {"a full disk", temp.platform("records") + u"\\", true, u"the disk is full"},
  };
  for (bool booked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (booked ? ", booked" : ""));
      ClearScheduleList();
      if (booked) {
        SCHEDULE_LIST_INFO schedule{};
        schedule.RecordId = 1;
        AddScheduleListItem(&schedule);
        // A recording counts as booked while a schedule is marked active, so a schedule has to be
        // in the list and marked before StartRecord.
        ASSERT_EQ(MarkScheduleActive(0), 1u);
      }
      // The one character more is the terminator. A shorter path copied without it would keep the
      // tail of the case before.
      std::copy(c.folder.c_str(), c.folder.c_str() + c.folder.size() + 1, RecordFolder);
      shell.boxes.clear();
      quillon.calls.clear();
      // No further byte may be written from here on, which stands in for a full disk. The limit is
      // lifted right after StartRecord, so it does not touch the rest of the test.
      if (c.diskFull) win32::failWritesAfter(0);
      StartRecord();
      win32::clearWriteFailure();
      EXPECT_EQ(GetCurrentRecordStatus(), 0u);
      EXPECT_FALSE(recIndicatorShown());
      // The folder is tried before the library is asked, so a refusal needs no recording to be
      // undone.
      EXPECT_EQ(quillon.callCount("QLN_StartRecordTransportStream"), 0u);
      EXPECT_TRUE(infoFiles().empty());
      ASSERT_EQ(shell.boxes.size(), 1u);
      const std::u16string& text = shell.boxes[0].text;
      // The message names the folder by its host path, so the expected text is converted in the
      // same way, and no backslash may appear anywhere in it.
      std::string linuxFolder = win32::hostPath(c.folder);
      EXPECT_NE(text.find(win32::fromUtf8(linuxFolder)), std::u16string::npos) << win32::toUtf8(text);
      EXPECT_NE(text.find(c.reason), std::u16string::npos) << win32::toUtf8(text);
      EXPECT_NE(text.find(u"settings page"), std::u16string::npos) << win32::toUtf8(text);
      EXPECT_EQ(text.find(u'\\'), std::u16string::npos) << "no platform path: " << win32::toUtf8(text);
      EXPECT_EQ(shell.boxes[0].caption, u"Recording");
    }
  }
  ClearScheduleList();
  // Nothing was left behind in the folder that can be written, and it records again.
  std::copy(saved.c_str(), saved.c_str() + saved.size() + 1, RecordFolder);
  // Trying the folder has to clean up after itself: in the full-disk case the folder exists and
  // can be reached, and still nothing may remain in it.
  EXPECT_TRUE(std::filesystem::is_empty(temp.host("records")));
  shell.boxes.clear();
  StartRecord();
  EXPECT_EQ(GetCurrentRecordStatus(), 1u);
  EXPECT_TRUE(shell.boxes.empty());
}

// A disk that fills while recording: the recorder's refused write ends the recording at the next
// check (the 500-ms timer's, or the user's Stop), its description written with its real length, it
// is listed, and the user reads the reason, how much was kept and where, and what to do.
TEST_F(PlaybackTest, ARefusedWriteEndsTheRecordingDescribedListedAndTold) {
  storeChannels();
  playChannel(1);
  const std::string media = win32::hostPath(temp.platform("records") + u"\\557143000_20230507_210309.dts");
  for (bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "the user's stop" : "the timer's check");
    ClearRecordList();
    shell.boxes.clear();
    // Each round checks for one box, one listed recording and one library stop, so whatever the
    // round before left has to be cleared.
    quillon.calls.clear();
    // The same second again: the last round's description would send this one's to the next name.
    std::filesystem::remove(dataFile("557143000_20230507_210309.OOO"));
    time.setLocalTime(localTime(2023, 5, 7, 21, 3, 9));
    StartRecord();
    ASSERT_EQ(GetCurrentRecordStatus(), 1u);
    // The fake library writes no media, so the test puts the file there itself. 3 * 1024 * 1024
    // bytes are shown as 3.0 MB, with a megabyte of 1024 * 1024 bytes.
    std::ofstream(media, std::ios::binary) << std::string(3 * 1024 * 1024, '\x47');
    CheckRecordingWrites();
    EXPECT_EQ(GetCurrentRecordStatus(), 1u) << "every write reached the disk";
    later(12);
    // From now on the fake reports a failed write. The viewer is not called back: it learns of
    // this when it next asks, through the check or through the stop.
    quillon.recordingWriteError = ERROR_DISK_FULL;
    if (byStop) {
      StopRecord();
    } else {
      CheckRecordingWrites();
    }
    EXPECT_EQ(GetCurrentRecordStatus(), 0u);
    EXPECT_EQ(quillon.callCount("QLN_StopRecordTransportStream"), 1u) << "live television goes on";
    EXPECT_EQ(GetRecordListCount(), 1u);
    // The information of the last recording stays readable after its end; the next StartRecord
    // replaces it.
    EXPECT_EQ(CurrentRecordInformation.Length.wSecond, 12);
    const std::u16string info = DeviceDataFolder + std::u16string(u"557143000_20230507_210309.OOO");
    HANDLE file = OpenRecordInfoFile(info.c_str());
    RECORD_LIST_INFO back{};
    ASSERT_EQ(ReadRecordInfoFile(file, &back), 1u);
    CloseRecordInfoFile(file);
    EXPECT_EQ(back.Length.wSecond, 12) << "described with its real length";
    freeRecordInfoBuffers(&back);
    ASSERT_EQ(shell.boxes.size(), 1u);
    const std::string text = win32::toUtf8(shell.boxes[0].text);
    EXPECT_NE(text.find("the disk is full"), std::string::npos) << text;
    EXPECT_NE(text.find("3.0 MB in " + media), std::string::npos) << text;
    EXPECT_NE(text.find("Free some space"), std::string::npos) << text;
    // ERROR_DISK_FULL has the value 112, so its digits must not turn up in the message.
    EXPECT_EQ(text.find("112"), std::string::npos) << "no bare error number: " << text;
    // Nothing more to tell at the next check.
    CheckRecordingWrites();
    EXPECT_EQ(shell.boxes.size(), 1u);
  }
}

// A sleep ends the recording as a stop does (described, listed) and says nothing then; awake
// again, the user is told once that the sleep ended it, and how much was kept in which file.
TEST_F(PlaybackTest, ARecordingEndedByASleepIsListedAndToldOnceAfterTheWake) {
  storeChannels();
  playChannel(1);
  const std::string media = win32::hostPath(temp.platform("records") + u"\\557143000_20230507_210309.dts");
  time.setLocalTime(localTime(2023, 5, 7, 21, 3, 9));
  // Called with no recording ended by a sleep, it stays silent, so it may run after any wake.
  TellRecordingEndedBySleep();
  EXPECT_TRUE(shell.boxes.empty()) << "no sleep has ended a recording";
  StartRecord();
  ASSERT_EQ(GetCurrentRecordStatus(), 1u);
  std::ofstream(media, std::ios::binary) << std::string(2 * 1024 * 1024, '\x47');
  later(7);
  EndRecordingForSleep();
  EXPECT_EQ(GetCurrentRecordStatus(), 0u);
  // The stop and the listing are done before the computer sleeps; what is put off until the wake
  // is the message alone.
  EXPECT_EQ(GetRecordListCount(), 1u);
  EXPECT_EQ(CurrentRecordInformation.Length.wSecond, 7);
  EXPECT_TRUE(shell.boxes.empty()) << "nothing shown as the computer goes to sleep";

  TellRecordingEndedBySleep();
  ASSERT_EQ(shell.boxes.size(), 1u);
  const std::string text = win32::toUtf8(shell.boxes[0].text);
  EXPECT_NE(text.find("the computer went to sleep"), std::string::npos) << text;
  EXPECT_NE(text.find("2.0 MB in " + media), std::string::npos) << text;
  // Telling uses up the note that the sleep left, so the second call has nothing to say.
  TellRecordingEndedBySleep();
  EXPECT_EQ(shell.boxes.size(), 1u) << "told once";
}

// Another viewer recording the same channel in the same second (or a restart within the second)
// has the names already: the library writes the next free name and says so, and the description,
// the recorded-files list and the box all name that file; the other recording's description is
// kept byte for byte and a description of this one is made beside it.
TEST_F(PlaybackTest, ARecordingWhoseNamesAreTakenIsDescribedListedAndToldByTheFileWritten) {
  storeChannels();
  playChannel(1);
  // The 200 equal bytes are no description this viewer wrote, so any rewriting of that file would
  // show in the comparison below.
  const std::string others(200, '\x5A');
  std::ofstream(dataFile("557143000_20230507_210309.OOO"), std::ios::binary) << others;
  const std::u16string written = temp.platform("records") + u"\\557143000_20230507_210309-2.dts";
  // The fake names this as the file it really writes, here the requested name with -2 added.
  quillon.recordingFile = written;
  StartRecord();
  ASSERT_EQ(GetCurrentRecordStatus(), 1u);
  // The request still carries the plain name. Choosing a free one is the library's part, and the
  // viewer takes over the answer.
  EXPECT_EQ(quillon.detailsOf("QLN_StartRecordTransportStream"),
            Strings{recordFolder() + "557143000_20230507_210309.dts pids 256 272"});
  std::ofstream(win32::hostPath(written), std::ios::binary) << std::string(2 * 1024 * 1024, '\x47');
  later(12);
  quillon.recordingWriteError = ERROR_DISK_FULL;
  CheckRecordingWrites();
  ASSERT_EQ(GetCurrentRecordStatus(), 0u);

  ASSERT_EQ(shell.boxes.size(), 1u);
  const std::string text = win32::toUtf8(shell.boxes[0].text);
  EXPECT_NE(text.find("2.0 MB in " + win32::hostPath(written)), std::string::npos) << text;
  Strings described = infoFiles();
  std::sort(described.begin(), described.end());
  // The description follows the media file's new stem, so the two -2 names belong together. The
  // names were sorted because a directory is read in no fixed order.
  EXPECT_EQ(described, (Strings{"557143000_20230507_210309-2.OOO", "557143000_20230507_210309.OOO"}));
  std::ifstream kept(dataFile("557143000_20230507_210309.OOO"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), others);
  const std::u16string info = DeviceDataFolder + std::u16string(u"557143000_20230507_210309-2.OOO");
  HANDLE file = OpenRecordInfoFile(info.c_str());
  RECORD_LIST_INFO back{};
  ASSERT_EQ(ReadRecordInfoFile(file, &back), 1u);
  CloseRecordInfoFile(file);
  EXPECT_EQ(back.Length.wSecond, 12);
  ASSERT_NE(back.pMediaPath, nullptr);
  EXPECT_EQ(std::u16string(back.pMediaPath), written);
  freeRecordInfoBuffers(&back);
  ASSERT_EQ(GetRecordListCount(), 1u);
  RECORD_LIST_INFO listed{};
  ASSERT_EQ(GetRecordListItem(0, &listed), 1u);
  ASSERT_NE(listed.pMediaPath, nullptr);
  // The entry in the list and the description on disk are filled separately, so the path is
  // checked in both.
  EXPECT_EQ(std::u16string(listed.pMediaPath), written);
  freeRecordInfoBuffers(&listed);
}

// A description left by a recording whose file was since removed names the file this recording
// now makes new: it describes nothing any more and gives way, so the list never shows the new file
// twice, once with the old recording's description.
TEST_F(PlaybackTest, ADescriptionLeftForARemovedFileOfTheNameGivesWayToTheRecordingMadeThere) {
  storeChannels();
  playChannel(1);
  const std::u16string media = temp.platform("records") + u"\\557143000_20230507_210309.dts";
  const std::u16string info = DeviceDataFolder + std::u16string(u"557143000_20230507_210309.OOO");
  RECORD_LIST_INFO old{};
  SetRecordStart(old, localTime(2023, 5, 7, 21, 3, 9));
  old.End = localTime(2023, 5, 7, 21, 53, 9);
  // 21:03:09 to 21:53:09 is 50 minutes. That differs from the 12 seconds of the new recording, so
  // the description read back shows which of the two it belongs to.
  old.Length.wMinute = 50;
  ASSERT_TRUE(KeepRecordMediaPath(old, media));
  HANDLE left = OpenRecordInfoFile(info.c_str());
  ASSERT_EQ(WriteRecordInfoFile(left, &old), 1u);
  CloseRecordInfoFile(left);
  freeRecordInfoBuffers(&old);

  // The library reports the requested name itself, so no file was in its way. In the test above it
  // had to move to -2, and there the old description was kept.
  quillon.recordingFile = media;  // made new by the library
  StartRecord();
  ASSERT_EQ(GetCurrentRecordStatus(), 1u);
  later(12);
  StopRecord();
  // One name without a -2 beside it: the old description was replaced and not stepped around.
  EXPECT_EQ(infoFiles(), Strings{"557143000_20230507_210309.OOO"});
  HANDLE file = OpenRecordInfoFile(info.c_str());
  RECORD_LIST_INFO back{};
  ASSERT_EQ(ReadRecordInfoFile(file, &back), 1u);
  CloseRecordInfoFile(file);
  // Zero minutes shows that none of the old 50-minute length was carried over.
  EXPECT_EQ(back.Length.wMinute, 0);
  EXPECT_EQ(back.Length.wSecond, 12);
  freeRecordInfoBuffers(&back);
}

TEST_F(PlaybackTest, ANewRecordingStartsWithoutTheLastOnesEvent) {
  storeChannels();
  playChannel(1);
  StartRecord();
  RECORD_LIST_INFO& r = CurrentRecordInformation;
  const BYTE name[] = "Old title";
  // The buffers come from newByteBuffer because the recording information owns them and releases
  // them later; a pointer to the local array would not do. Nine is the length of the text without
  // its terminator.
  r.pEventName = newByteBuffer(name, 9);
  r.EventNameLength = 9;
  r.pEventText = newByteBuffer(name, 9);
  r.EventTextLength = 9;
  RecordEventCaptured = 1;
  StopRecord();
  StartRecord();
  // The length, the pointer and the captured flag have to be cleared together: a length without a
  // buffer would be read through a null pointer, and a flag left set would keep the scan from
  // delivering the new event.
  EXPECT_EQ(CurrentRecordInformation.EventNameLength, 0u);
  EXPECT_EQ(CurrentRecordInformation.pEventName, nullptr);
  EXPECT_EQ(CurrentRecordInformation.EventTextLength, 0u);
  EXPECT_EQ(RecordEventCaptured, 0u);
}

// A recording ended before the run-time scan's next job keeps the programme the guide lists as
// on air; that job's event still replaces it.
TEST_F(PlaybackTest, ARecordingHoldsTheListedPresentEventUntilTheScanGivesItsOwn) {
  storeChannels();
  playChannel(1);
  StartRecord();
  EXPECT_EQ(CurrentRecordInformation.EventNameLength, 0u) << "nothing listed: no event";
  StopRecord();

  BYTE name[] = "News", text[] = "Headlines";
  EPG_PROGRAM_INFO present;
  InitialEPGProgramInfo(&present);
  present.StartYear = 2023;
  present.StartMonth = 5;
  present.StartDay = 7;
  // From 21:00 for one hour, so the event covers the recording's start at 21:03:09.
  present.StartHour = 21;
  present.DurationHour = 1;
  present.pEventName = name;
  // The lengths leave out the terminators of the two literals, which is why the comparisons below
  // build their strings from pointer and length.
  present.EventNameLength = 4;
  present.pEventText = text;
  present.EventTextLength = 9;
  ASSERT_TRUE(AddEPGListItem(&present));
  StartRecord();
  const RECORD_LIST_INFO& r = CurrentRecordInformation;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.pEventName), r.EventNameLength), "News");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.pEventText), r.EventTextLength), "Headlines");
  // The flag stays 0 although a name is already there, because it stands for the scan's own
  // capture. Setting it here would keep the listed event for good.
  EXPECT_EQ(RecordEventCaptured, 0u) << "the run-time scan's capture is still to come";
  StopRecord();
  // `r` refers to the global information, so this reads it after the stop: the listed event stays
  // when no scan result came in between.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.pEventName), r.EventNameLength), "News");
}

TEST_F(PlaybackTest, ATeardownMidRecordingWritesTheInformationFileAndFreesTheFlag) {
  storeChannels();
  playChannel(1);
  StartRecord();
  Pause();
  // The graph is paused, and StopRecord acts on a running one alone, so the recording goes on. The
  // tear-down below is what ends it.
  StopRecord();
  EXPECT_EQ(GetCurrentRecordStatus(), 1u) << "stopping needs a running graph";
  EXPECT_EQ(quillon.callCount("QLN_StopRecordTransportStream"), 0u);
  later(60);
  DestructDirectShowFilterGraphic();
  EXPECT_EQ(GetCurrentRecordStatus(), 0u);
  EXPECT_EQ(quillon.callCount("QLN_StopRecordTransportStream"), 1u);
  EXPECT_EQ(infoFiles(), Strings{"557143000_20230507_210309.OOO"});
  // `later` moved the time by 60 seconds, which reads as one minute. The length runs to the
  // tear-down, not to the StopRecord that had no effect.
  EXPECT_EQ(CurrentRecordInformation.Length.wMinute, 1);

  playChannel(1);
  StartRecord();
  EXPECT_EQ(GetCurrentRecordStatus(), 1u);
  // playChannel emptied the log, so this counts the second recording alone and shows that the flag
  // of the first no longer blocks it.
  EXPECT_EQ(quillon.callCount("QLN_StartRecordTransportStream"), 1u);
}

// A viewer killed while it records (a crash, a power cut): at the next start the recording is
// listed, described as it began, with the length its file shows.
TEST_F(PlaybackTest, ARecordingCutByAKillIsListedWithItsLengthAtTheNextStart) {
  storeChannels();
  playChannel(1);
  const std::string media = win32::hostPath(temp.platform("records") + u"\\557143000_20230507_210309.dts");
  // The recording runs in a forked child that is killed. Its memory, including the recording flag,
  // is lost with it, so what the parent can find afterwards is what had reached the disk.
  const viewertest::KilledChild child = viewertest::killWhenReached([&](const std::function<void()>& reached) {
    StartRecord();
    // _exit ends the child without running destructors or exit handlers, which in a forked copy of
    // the test would act on the parent's files. The status 4 shows up in the message of the
    // assertion below.
    if (GetCurrentRecordStatus() != 1) ::_exit(4);
    // What the recorder has written when the viewer is killed: 10 s of the program.
    viewertest::writeRecordedStream(media, 10'000, 0, true);
    reached();
  });
  ASSERT_TRUE(child.forked);
  ASSERT_TRUE(child.reaped);
  ASSERT_TRUE(child.reached) << "the child ended with status " << child.status;

  // The next start on the same folders lists the recordings.
  DestructDirectShowFilterGraphic();
  // The parent still has the graph, settings and list from before the fork. They are taken down
  // and set up again, so that the recording can be found only through FindAllRecordInfoFile.
  UnInitialSystem();
  ClearRecordList();
  ASSERT_EQ(InitialSystem(), 1u);
  ASSERT_EQ(InitialSystemForSelectedDevice(kFriendly, kPath), 1u);
  FindAllRecordInfoFile(nullptr);
  ASSERT_EQ(GetRecordListCount(), 1u);
  RECORD_LIST_INFO listed{};
  InitialRecordListInfo(&listed);
  ASSERT_EQ(GetRecordListItem(0, &listed), 1u);
  EXPECT_EQ(listed.VideoPID, 0x100) << "described as it began";
  EXPECT_EQ(listed.AudioPID, 0x110);
  EXPECT_EQ(listed.Start.wMinute, 3);
  EXPECT_EQ(listed.Start.wSecond, 9);
  EXPECT_EQ(listed.End.wMinute, 3);
  // The end is the start plus the length found in the file: 21:03:09 and 10 seconds make 21:03:19.
  EXPECT_EQ(listed.End.wSecond, 19);
  EXPECT_EQ(listed.Length.wHour, 0);
  EXPECT_EQ(listed.Length.wMinute, 0);
  EXPECT_EQ(listed.Length.wSecond, 10);
  freeRecordInfoBuffers(&listed);
}

TEST_F(PlaybackTest, ShutdownFinishesARunningRecording) {
  storeChannels();
  playChannel(1);
  StartRecord();
  Stop();
  UnInitialSystem();
  EXPECT_EQ(GetCurrentRecordStatus(), 0u);
  // Stop and UnInitialSystem both run here, and together they end the recording at the library
  // once.
  EXPECT_EQ(quillon.callCount("QLN_StopRecordTransportStream"), 1u);
  EXPECT_EQ(infoFiles(), Strings{"557143000_20230507_210309.OOO"});
}

TEST_F(PlaybackTest, AChannelChangeStopsTheRecording) {
  storeChannels();
  playChannel(1);
  StartRecord();
  // Channel 2 is on the same transport, so the tuner would not be touched, but the recording holds
  // the PIDs of channel 1 and is ended all the same.
  SetChannelWithCheck(2);
  EXPECT_EQ(GetCurrentRecordStatus(), 0u);
  EXPECT_EQ(quillon.callCount("QLN_StopRecordTransportStream"), 1u);
}

TEST_F(PlaybackTest, CaptureSavesTheBitmapAndPlaysTheShutterSound) {
  Capture();
  EXPECT_EQ(quillon.callCount("QLN_CaptureImage"), 0u) << "no graph";
  storeChannels();
  playChannel(1);
  const auto previous = std::filesystem::current_path();
  // The sound is named without a folder and so is looked for in the working directory. That
  // directory belongs to the whole process and is set back afterwards.
  std::filesystem::current_path(temp.host("install"));
  ASSERT_EQ(WriteCaptureSound("Capture.wav"), 1u);
  Capture();
  std::filesystem::current_path(previous);
  EXPECT_EQ(quillon.detailsOf("QLN_CaptureImage"), Strings{recordFolder() + "Img_20230507_210309.bmp"});
  EXPECT_EQ(shell.soundsPlayed, std::vector<std::u16string>{u"Capture.wav"});
}

// Stills taken in the same second take the next free name; a still already there is never the
// one asked for again.
TEST_F(PlaybackTest, StillsOfOneSecondTakeTheNextFreeName) {
  storeChannels();
  playChannel(1);
  const std::string stem = recordFolder() + "Img_20230507_210309";
  struct Case {
    std::vector<std::string> there;  // files in the record folder before the press
    std::string asked;
  };
  // `there` lists the endings already taken. The numbers start at 2 and the first gap is used:
  // with .bmp and -3.bmp present the next still is -2, not -4.
  const Case cases[] = {
      {{}, ".bmp"},
      {{".bmp"}, "-2.bmp"},
      {{".bmp", "-2.bmp", "-3.bmp"}, "-4.bmp"},
      {{".bmp", "-3.bmp"}, "-2.bmp"},
  };
  for (const Case& c : cases) {
    // Files left from the row before would count as taken names, so the folder is emptied first.
    for (const auto& entry : std::filesystem::directory_iterator(temp.host("records")))
      std::filesystem::remove(entry.path());
    for (const std::string& end : c.there)
      std::ofstream(temp.host("records/Img_20230507_210309" + end)) << "an earlier still";
    quillon.calls.clear();
    Capture();
    EXPECT_EQ(quillon.detailsOf("QLN_CaptureImage"), Strings{stem + c.asked}) << c.asked;
  }
}

// A still asked for before the renderer has shown a picture (the library refuses the capture)
// waits for the first picture; none coming within five seconds, a box says so. The shutter sounds
// only for a still that was saved.
TEST_F(PlaybackTest, AStillAskedForBeforeThePictureWaitsForItOrSaysThereIsNone) {
  enum class Then { PictureComes, NoPicture, GraphGoes };
  for (Then then : {Then::PictureComes, Then::NoPicture, Then::GraphGoes}) {
    SCOPED_TRACE(static_cast<int>(then));
    storeChannels();
    playChannel(1);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(temp.host("install"));
    ASSERT_EQ(WriteCaptureSound("Capture.wav"), 1u);
    shell.soundsPlayed.clear();
    shell.boxes.clear();
    // The library refuses each capture until this is lifted, as it does while there is no picture
    // yet.
    quillon.fail("QLN_CaptureImage");
    Capture();
    EXPECT_EQ(quillon.callCount("QLN_CaptureImage"), 1u);
    EXPECT_TRUE(shell.soundsPlayed.empty()) << "no shutter for a still not taken";
    Capture();  // a second press while the first waits asks for the same still
    time.advance(400);
    // Three calls: the first press, then tries at 200 and 400 ms. The second press adds none,
    // because a still is already waiting.
    EXPECT_EQ(quillon.callCount("QLN_CaptureImage"), 3u);
    EXPECT_TRUE(shell.soundsPlayed.empty());
    switch (then) {
      case Then::PictureComes:
        quillon.fail("QLN_CaptureImage", false);
        time.advance(200);
        EXPECT_EQ(shell.soundsPlayed, std::vector<std::u16string>{u"Capture.wav"});
        // The fourth try, at 600 ms, succeeds. All four asked for the same file, so waiting does
        // not use up further names.
        EXPECT_EQ(quillon.detailsOf("QLN_CaptureImage"), Strings(4, recordFolder() + "Img_20230507_210309.bmp"));
        break;
      case Then::NoPicture:
        time.advance(6000);
        EXPECT_TRUE(shell.soundsPlayed.empty());
        ASSERT_EQ(shell.boxes.size(), 1u);
        EXPECT_NE(shell.boxes[0].text.find(u"no still was taken"), std::u16string::npos);
        // Five seconds of tries 200 ms apart make 25, and the first press makes one more. The box
        // comes when they are used up.
        EXPECT_EQ(quillon.callCount("QLN_CaptureImage"), 1u + 25u);
        break;
      case Then::GraphGoes:
        DestructDirectShowFilterGraphic();
        time.advance(6000);
        EXPECT_TRUE(shell.soundsPlayed.empty());
        EXPECT_TRUE(shell.boxes.empty());
        // Without a graph no picture can come, so the wait ends with the tear-down: no more tries,
        // and no box, since the user did not wait in vain.
        EXPECT_EQ(quillon.callCount("QLN_CaptureImage"), 3u);
        break;
    }
    const std::size_t tries = quillon.callCount("QLN_CaptureImage");
    // One more second is five intervals, enough for a timer that was not ended to show itself by
    // another try.
    time.advance(1000);
    EXPECT_EQ(quillon.callCount("QLN_CaptureImage"), tries) << "the waiting still ended";
    std::filesystem::current_path(previous);
    quillon.fail("QLN_CaptureImage", false);
    DestructDirectShowFilterGraphic();
    // The stored programs are deleted and the files made anew, because storeChannels expects
    // exactly three channels in the next round.
    DeleteProgramFiles();
    InitialDigitalTVRelatedFilesAndDataStructure();
  }
}

// The video panel does not keep the last picture of a graph torn down.
TEST_F(PlaybackTest, TearingTheGraphDownClearsTheVideoPanel) {
  MainWindowMode = 1;
  storeChannels();
  playChannel(1);
  Form1->Panel_Video_Main_Panel->Width = 160;
  Form1->Panel_Video_Main_Panel->Height = 90;
  const HWND panel = Form1->Panel_Video_Main_Panel->Handle;
  RECT client{};
  ASSERT_TRUE(GetClientRect(panel, &client));
  ASSERT_GT(client.right, 0);
  HDC dc = GetDC(panel);
  HBRUSH white = CreateSolidBrush(RGB(250, 250, 250));
  FillRect(dc, &client, white);
  DeleteObject(white);
  ReleaseDC(panel, dc);
  // The panel is painted first so that the later black cannot be simply its initial state. The
  // mask removes the alpha byte; 250 is 0xFA in each colour.
  ASSERT_EQ(ui::clientImage(panel).pixel(client.right / 2, client.bottom / 2) & 0xFFFFFF, 0xFAFAFAu);
  DestructDirectShowFilterGraphic();
  const QImage after = ui::clientImage(panel);
  EXPECT_EQ(after.pixel(client.right / 2, client.bottom / 2) & 0xFFFFFF, 0u);
  // The corner is checked as well as the centre, so clearing just the part under the picture would
  // not pass.
  EXPECT_EQ(after.pixel(0, 0) & 0xFFFFFF, 0u);
}

// ---- control panels

class PanelTest : public PlaybackTest {
 protected:
  PanelTest() {
    // The panels ask whether the current device is still there, so it needs a name and a path. The
    // copied length is one more than the text, for its terminator.
    std::copy_n(kFriendly, std::char_traits<char16_t>::length(kFriendly) + 1, CurrentDeviceFriendlyName);
    std::copy_n(kPath, std::char_traits<char16_t>::length(kPath) + 1, CurrentDevicePath);
    VoiceSelection = 1;
    CaptionsOn = 0;
    PlayingOpenedFile = 0;
    EPGDayOffset = 0;
  }
  ~PanelTest() override {
    // The device names and the play speed are globals that outlive the fixture, so they are put
    // back for the tests that follow.
    CurrentDeviceFriendlyName[0] = 0;
    CurrentDevicePath[0] = 0;
    PlaySpeed = 1.0;
    PlaySpeedIndex = kNormalPlaySpeedIndex;
  }
  // One letter for each button: M for main and sub together, m for main, s for sub, and a dash for
  // a hidden one. Exactly one letter per window means that the buttons exclude each other.
  static std::string voices(TControl* mainAndSub, TControl* main, TControl* sub) {
    return std::string(mainAndSub->Visible ? "M" : "-") + (main->Visible ? "m" : "-") + (sub->Visible ? "s" : "-");
  }
  static std::string liveVoices() {
    // The main window comes first and then the full-screen window, so "M--M--" also says that the
    // two agree.
    return voices(Form1->Image_SelectVoiceButton_M_S_JAP_N, Form1->Image_SelectVoiceButton_Main_JAP_N,
                  Form1->Image_SelectVoiceButton_Sub_JAP_N) +
           voices(Form2->Image_FullScreen_SelectVoiceButton_M_S_JAP_N,
                  Form2->Image_FullScreen_SelectVoiceButton_Main_JAP_N,
                  Form2->Image_FullScreen_SelectVoiceButton_Sub_JAP_N);
  }
};

TEST_F(PanelTest, TheLiveSetFollowsTheChannelTheDeviceAndTheRecording) {
  storeChannels();
  playChannel(1);
  windows.clearLog();
  SetLiveTVControlPanel();
  // The list is compared in order and as a whole, so an extra window call or a changed sequence
  // fails here.
  EXPECT_EQ(windows.ops(), (Strings{"TForm11::DisableBMLTab", "TForm11::ShowEPGDate", "TForm11::CheckNetworkTypeButtons",
                                    "TForm1::ArrangeControlBarButtons", "TForm2::ArrangeFullScreenMenuButtons"}));
  EXPECT_FALSE(Form1->Image_Live_MTS_N->Visible) << "one audio stream";
  EXPECT_TRUE(Form1->Image_Live_Capture_N->Visible);
  EXPECT_TRUE(Form1->Image_Live_ChUp_N->Visible);
  EXPECT_TRUE(Form1->Image_Live_Record_N->Visible);
  EXPECT_FALSE(Form1->Image_Live_Record_PN->Visible);
  EXPECT_TRUE(Form1->Image_Live_Volume_N->Visible);
  EXPECT_FALSE(Form1->Image_Live_VolumeMute_N->Visible);
  EXPECT_TRUE(Form11->Label_Page2_EPG_Date->Visible);
  EXPECT_EQ(liveVoices(), "M--M--");

  // Two audio streams, the sub voice, recording, muted.
  dataStore().currentProgramInfo.AudioCount = 2;
  VoiceSelection = 2;
  StartRecord();
  dataStore().environment.Mute = 1;
  SetLiveTVControlPanel();
  EXPECT_TRUE(Form1->Image_Live_MTS_N->Visible);
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_MTS_N->Visible);
  EXPECT_EQ(liveVoices(), "--s--s");
  EXPECT_FALSE(Form1->Image_Live_Record_N->Visible);
  EXPECT_TRUE(Form1->Image_Live_Record_PN->Visible);
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_Record_PN->Visible);
  EXPECT_FALSE(Form14->Image_Minimum_Live_Record_N->Visible);
  EXPECT_TRUE(Form14->Image_Minimum_Live_Record_P_N->Visible);
  EXPECT_FALSE(Form1->Image_Live_Volume_N->Visible);
  EXPECT_TRUE(Form1->Image_Live_VolumeMute_N->Visible);
  dataStore().environment.Mute = 0;

  // Network type 11 keeps the EPG date controls as they are.
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 11);
  // The calls above had shown the label. It is hidden by hand so that its staying hidden proves
  // the call left it alone.
  Form11->Label_Page2_EPG_Date->Visible = false;
  SetLiveTVControlPanel();
  EXPECT_FALSE(Form11->Label_Page2_EPG_Date->Visible);

  // The device unplugged: the live set goes.
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 0);
  SetLiveTVControlPanel();
  // These images come from different groups of the live set, among them the pressed record button
  // and the mute image that the last state had put up.
  for (TControl* c : {static_cast<TControl*>(Form1->Image_Live_MTS_N), static_cast<TControl*>(Form1->Image_Live_ChUp_N),
                      static_cast<TControl*>(Form1->Image_Live_Record_PN),
                      static_cast<TControl*>(Form1->Image_Live_VolumeMute_N),
                      static_cast<TControl*>(Form1->Image_TV_SignalLevel3),
                      static_cast<TControl*>(Form2->Image_FullScreen_TV_SignalLevel0)})
    EXPECT_FALSE(c->Visible);
  EXPECT_EQ(liveVoices(), "------");
}

TEST_F(PanelTest, ANonISDBDeviceNeverShowsVoiceButtons) {
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 5);
  storeChannels();
  playChannel(1);
  // On ISDB the selections 1 and 2 bring up different buttons; here the network type overrides
  // each of them.
  for (DWORD selection : {0u, 1u, 2u}) {
    VoiceSelection = selection;
    SetLiveTVControlPanel();
    EXPECT_EQ(liveVoices(), "------");
  }
}

TEST_F(PanelTest, ThePlayFileSetFollowsRunStateSpeedAndHowTheFileWasOpened) {
  ASSERT_EQ(ConstructPlayFileDirectShowFilterGraph(u"C:\\a.dts", 2, 0x100, 15, 0x110, 0, nullptr, nullptr, nullptr,
                                                   nullptr),
            1u);
  // play, pause, stop, forward, capture, CM on Form1; play, pause, capture on Form2; play, pause on Form14.
  auto state = [] {
    auto v = [](TControl* c) { return c->Visible ? '1' : '0'; };
    return std::string{v(Form1->Image_PlayFile_Play_N),        v(Form1->Image_PlayFile_Pause_N),
                       v(Form1->Image_PlayFile_Stop_N),        v(Form1->Image_PlayFile_Forward_N),
                       v(Form1->Image_PlayFile_Capture_N),     v(Form1->Image_PlayFile_CM_N),
                       ' ',
                       v(Form2->Image_FullScreenPlayFileMenu_Play_N), v(Form2->Image_FullScreenPlayFileMenu_Pause_N),
                       v(Form2->Image_FullScreenLiveMenu_CAP_N),
                       ' ',
                       v(Form14->Image_Minimum_PlayFile_Play_N), v(Form14->Image_Minimum_PlayFile_Pause_N)};
  };
  // The strings follow the order given above `state`. Running at normal speed shows pause instead
  // of play; at 2.0 play comes back, and capture and CM go. At 0.5 only CM goes from the normal
  // set. A file opened directly loses capture in both states. Paused drops forward, and stopped
  // leaves nothing but play.
  struct Case {
    DWORD runState;
    double speed;
    DWORD opened;
    const char* expected;
  } cases[] = {
      {kRunning, 2.0, 0, "101100 100 10"},  {kRunning, 1.0, 0, "011111 011 01"},
      {kRunning, 1.0, 1, "011101 010 01"},  {kRunning, 0.5, 0, "011110 011 01"},
      {kPaused, 1.0, 0, "101011 101 10"},   {kPaused, 1.0, 1, "101001 100 10"},
      {kStopped, 1.0, 0, "100000 100 10"},
  };
  for (const Case& c : cases) {
    // The buttons are reset before each row, so nothing a previous row had shown can pass for a
    // result of this one.
    ResetControlPanels();
    QuillonStatus = c.runState;
    PlaySpeed = c.speed;
    PlayingOpenedFile = c.opened;
    SetPlayFileControlPanel();
    EXPECT_EQ(state(), c.expected) << c.runState << " " << c.speed << " " << c.opened;
    EXPECT_EQ(Form1->Image_TimeBar_M->Visible, c.runState != kStopped);
    EXPECT_FALSE(Form1->Image_TV_SignalLevel0->Visible);
  }
}

// Each mode's bars are that mode's alone, whatever mode came before: live television after a
// playback, a playback after Stop, no graph after either.
TEST_F(PanelTest, EachModesBarsAreTheSameWhicheverModeCameBefore) {
  storeChannels();
  playChannel(1);
  struct Mode {
    const char* name;
    void (*enter)();
  };
  // The lambdas capture nothing and so convert to plain function pointers. "live" and "stopped"
  // reset the controls first, while "playing", "paused" and "no graph" do not, so those three have
  // to hide what they don't want themselves. The order matters: the end of the test picks modes by
  // number.
  const Mode modes[] = {
      {"live", [] {
         CurrentQuillonSource = kSourceLive;
         QuillonStatus = kRunning;
         ResetControlPanels();
         SetLiveTVControlPanel();
       }},
      {"playing", [] {
         CurrentQuillonSource = kSourceFile;
         QuillonStatus = kRunning;
         SetPlayFileControlPanel();
       }},
      {"paused", [] {
         CurrentQuillonSource = kSourceFile;
         QuillonStatus = kPaused;
         SetPlayFileControlPanel();
       }},
      {"stopped", [] {
         CurrentQuillonSource = kSourceFile;
         QuillonStatus = kStopped;
         ResetControlPanels();
         SetPlayFileControlPanel();
       }},
      {"no graph", [] {
         CurrentQuillonSource = kSourceNone;
         QuillonStatus = kStopped;
         SetNoGraphControlPanel();
       }},
  };
  // Every control of the three windows with bars that shows.
  const auto shown = [] {
    std::string names;
    const auto note = [&](const char* name, auto* component) {
      // The component lists also hold members that are not controls and have no Visible. As the
      // lambda is generic, `if constexpr` drops the branch for them at compile time; an ordinary
      // `if` would not compile.
      if constexpr (std::is_convertible_v<decltype(component), TControl*>)
        if (component->Visible) names += std::string(name) + " ";
    };
// The component lists are macros that apply this one to each entry. It uses a variable called
// `form`, which is why each block below declares its own.
#define DTV_NOTE_SHOWN(Class, Name) note(#Name, form->Name);
    {
      auto* form = Form1;
      DTV_TFORM1_COMPONENTS(DTV_NOTE_SHOWN)
    }
    {
      auto* form = Form2;
      DTV_TFORM2_COMPONENTS(DTV_NOTE_SHOWN)
    }
    {
      auto* form = Form14;
      DTV_TFORM14_COMPONENTS(DTV_NOTE_SHOWN)
    }
#undef DTV_NOTE_SHOWN
    return names;
  };
  // The names one list has and the other has not.
  const auto differences = [](const std::string& expected, const std::string& actual) {
    // Turns the list into a set of names, so the message can show the missing controls with a
    // minus and the extra ones with a plus instead of two long lists.
    const auto words = [](const std::string& text) {
      std::set<std::string> out;
      std::istringstream in(text);
      for (std::string w; in >> w;) out.insert(w);
      return out;
    };
    const std::set<std::string> e = words(expected), a = words(actual);
    std::string text;
    for (const std::string& w : e)
      if (!a.count(w)) text += "-" + w + " ";
    for (const std::string& w : a)
      if (!e.count(w)) text += "+" + w + " ";
    return text;
  };
  for (const Mode& to : modes) {
    to.enter();
    // The mode is entered twice so that the reference is taken coming from the mode itself and not
    // from whatever the loop had left before it.
    to.enter();
    const std::string alone = shown();
    // With five modes this makes 25 pairs, a mode after itself among them.
    for (const Mode& from : modes) {
      from.enter();
      to.enter();
      const std::string after = shown();
      EXPECT_EQ(after, alone) << to.name << " after " << from.name << ": " << differences(alone, after);
    }
  }
  // After Stop the volume stays on the bar; after Stop then Play the stream badges are back.
  modes[3].enter();
  EXPECT_TRUE(Form1->Image_PlayFile_Volume_N->Visible && Form1->Image_PlayFile_VolumeBar_Pad_N->Visible);
  EXPECT_FALSE(Form1->Image_Live_ChDown_N->Visible);
  modes[1].enter();
  EXPECT_TRUE(Form1->Image_Info_Video->Visible && Form1->Image_Info_Audio->Visible && Form1->Image_Info_CC->Visible &&
              Form1->Image_Info_TTX->Visible);
}

TEST_F(PanelTest, WithoutAGraphTheUnpluggedDeviceLeavesFullScreen) {
  Form1->Image_Live_SubTitle_On_N->Visible = true;
  Form1->Image_Live_ChUp_N->Visible = true;
  // A visible Form2 is what counts as full screen here.
  Form2->Visible = true;
  SetNoGraphControlPanel();
  EXPECT_FALSE(Form1->Image_Live_ChUp_N->Visible);
  EXPECT_TRUE(windows.calls("TForm2::FormDblClick").empty()) << "the device is there";
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 0);
  SetNoGraphControlPanel();
  EXPECT_FALSE(Form1->Image_Live_SubTitle_On_N->Visible);
  // The calls of both rounds are in the log, so a size of one means that the double click came
  // with the missing device and just once. It is the same handler a user's double click would run.
  EXPECT_EQ(windows.calls("TForm2::FormDblClick").size(), 1u);
  Form2->Visible = false;

  // Reset leaves the live channel-down and volume-bar images alone.
  Form1->Image_Live_ChDown_N->Visible = true;
  Form1->Image_Live_VolumeBar->Visible = true;
  Form1->Image_PlayFile_Play_N->Visible = true;
  ResetControlPanels();
  EXPECT_TRUE(Form1->Image_Live_ChDown_N->Visible);
  EXPECT_TRUE(Form1->Image_Live_VolumeBar->Visible);
  EXPECT_FALSE(Form1->Image_PlayFile_Play_N->Visible);
}

// ---- stored settings

TEST_F(PanelTest, TheStoredVolumeGivesTheLevel) {
  struct Case {
    LONG stored;
    DWORD mute;
    // The stored volume runs from -3000 to 0, and the level is (stored + 3000) / 30: -1500 gives
    // 50. With mute set the level is 0 whatever is stored.
    const char* level;
  } cases[] = {{-1500, 0, "50"}, {-3000, 0, "0"}, {0, 0, "100"}, {-1500, 1, "0"}};
  ENVIRONMENT_SETTING& e = dataStore().environment;
  // With the flag at 0 the stored values are applied. At 1 the defaults would replace them, which
  // is the subject of the next test.
  e.InitialStartFlag = 0;
  for (const Case& c : cases) {
    e.Volume = c.stored;
    e.Mute = c.mute;
    windows.clearLog();
    ApplyStoredSettings();
    const auto pad = windows.calls("TForm1::PlaceVolumePad");
    ASSERT_EQ(pad.size(), 1u);
    EXPECT_EQ(win32::toUtf8(pad[0].args[0]), c.level) << c.stored;
  }
}

TEST_F(PanelTest, TheFirstRunStoresTheDefaults) {
  // The last of the four values is the default: the 50 here comes back as the brightness and the 0
  // of index 2 as the hue.
  quillon.procAmp[0] = std::array<FLOAT, 4>{0, 100, 1, 50};
  quillon.procAmp[2] = std::array<FLOAT, 4>{-180, 180, 1, 0};
  dataStore().environment.InitialStartFlag = 1;
  windows.clearLog();
  quillon.calls.clear();
  ApplyStoredSettings();
  EXPECT_EQ(GetEnvironmentSettingSystemInitialStartFlag(), 0u);
  std::ifstream in(dataFile("Environment.CCC"), std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), {});
  // The size is checked before the first byte is read, so a file that was not written stops the
  // test here.
  ASSERT_EQ(stored.size(), 80u);
  EXPECT_EQ(stored[0], 0) << "the first-run flag is cleared on disk";
  const auto bars = windows.calls("TForm1::UpdateVolumeBars");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].args[0], u"100");
  EXPECT_EQ(VoiceSelection, 1u);
  EXPECT_EQ(GetEnvironmentSettingCurrentAudioBalance(), 0);
  EXPECT_EQ(GetEnvironmentSettingCurrentDigitalBrightness(), 50.0f);
  EXPECT_EQ(GetEnvironmentSettingCurrentDigitalHue(), 0.0f);
}

// ---- schedules

SYSTEMTIME day(WORD d, WORD dayOfWeek, WORD hour = 20) {
  SYSTEMTIME t = localTime(2026, 3, d, hour, 0, 0);
  // The day of the week is set by hand and has to match the date, as the repeat modes go by it. 2
  // March 2026 is a Monday, so day(4, 3) is a Wednesday.
  t.wDayOfWeek = dayOfWeek;
  return t;
}

TEST_F(PanelTest, FinishingTheActiveScheduleMovesItByItsRepeatMode) {
  // The step depends on the start's day: mode 9 goes from Friday to Monday in 3 days but from
  // Wednesday in 1. Mode 10 leaves out Sunday, so Saturday moves by 2. Mode 11 goes from Sunday to
  // Saturday in 6. Mode 0 deletes the schedule, and mode 12 asks nothing of the window.
  struct Case {
    DWORD mode;
    SYSTEMTIME start;  // 2026-03-02 is a Monday
    Strings ops;
  } cases[] = {
      {0, day(4, 3), {"TForm11::ClearScheduleStateIcon 0", "TForm11::DeleteScheduleItem 0"}},
      {1, day(4, 3), {"TForm11::DrawScheduleStateIcon 0 0", "TForm11::ShiftScheduleItemDays 0 1"}},
      {4, day(3, 2), {"TForm11::DrawScheduleStateIcon 0 0", "TForm11::ShiftScheduleItemDays 0 7"}},
      {9, day(6, 5), {"TForm11::DrawScheduleStateIcon 0 0", "TForm11::ShiftScheduleItemDays 0 3"}},
      {9, day(4, 3), {"TForm11::DrawScheduleStateIcon 0 0", "TForm11::ShiftScheduleItemDays 0 1"}},
      {10, day(7, 6), {"TForm11::DrawScheduleStateIcon 0 0", "TForm11::ShiftScheduleItemDays 0 2"}},
      {11, day(8, 0), {"TForm11::DrawScheduleStateIcon 0 0", "TForm11::ShiftScheduleItemDays 0 6"}},
      {11, day(7, 6), {"TForm11::DrawScheduleStateIcon 0 0", "TForm11::ShiftScheduleItemDays 0 1"}},
      {12, day(4, 3), {}},
  };
  for (const Case& c : cases) {
    ClearScheduleList();
    SCHEDULE_LIST_INFO s{};
    s.RecordId = 1;
    s.Start = c.start;
    s.End = c.start;
    s.End.wHour = 21;
    s.RepeatMode = c.mode;
    AddScheduleListItem(&s);
    windows.clearLog();
    FinishActiveSchedule();
    // Without an active mark the call must not touch the schedule, although the list holds one.
    EXPECT_TRUE(windows.log.empty()) << "no schedule is active";
    ASSERT_EQ(MarkScheduleActive(0), 1u);
    FinishActiveSchedule();
    Strings ops;
    for (const auto& call : windows.log) {
      std::string op = call.op;
      for (const auto& a : call.args) op += " " + win32::toUtf8(a);
      if (op.starts_with("TForm11::")) ops.push_back(op);
    }
    EXPECT_EQ(ops, c.ops) << c.mode;
    // The mark is gone in each row, also for mode 12, where no window call was made. Otherwise no
    // other schedule could become active.
    EXPECT_EQ(GetActiveScheduleIndex(), -1);
  }
}

TEST(ScheduleRepeat, DayOffsetsAreCountedAndBounded) {
  const SYSTEMTIME reference = localTime(2026, 3, 12, 8, 0, 0);  // a Thursday
  struct Case {
    const char* what;
    SYSTEMTIME start, end;
    DWORD mode;
    // The days are added until the end lies after the reference. Daily from the 9th at 20:00: two
    // days give the 11th at 20:00, still before the 12th at 08:00, so it takes 3. The schedule of
    // Saturday 14 is not over but stands on a day that its mode leaves out, so it moves 2 days to
    // Monday. A date that does not exist gives 0.
    DWORD days;
  } cases[] = {
      {"weekly Tuesday, ended 2 days before", day(10, 2, 6), localTime(2026, 3, 10, 8, 0, 0), 4, 7},
      {"daily, ended 2.5 days before", day(9, 1, 18), localTime(2026, 3, 9, 20, 0, 0), 1, 3},
      {"not yet over", day(12, 4, 9), localTime(2026, 3, 12, 10, 0, 0), 1, 0},
      {"weekdays from a Saturday", day(14, 6), localTime(2026, 3, 14, 21, 0, 0), 9, 2},
      {"once", day(1, 0), localTime(2026, 3, 1, 21, 0, 0), 0, 0},
      {"no mode", day(1, 0), localTime(2026, 3, 1, 21, 0, 0), 12, 0},
      {"an invalid stored date", localTime(2026, 13, 40, 0, 0, 0), localTime(2026, 13, 40, 1, 0, 0), 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetScheduleRepeatDayOffset(&reference, &c.start, &c.end, c.mode), c.days) << c.what;

  // A reference centuries later ends at the bound.
  const SYSTEMTIME far = localTime(2500, 1, 1, 0, 0, 0);
  const SYSTEMTIME start = day(1, 0), end = localTime(2026, 3, 1, 21, 0, 0);
  // Reaching the year 2500 would take about 173,000 daily steps. The bound ends the count long
  // before, and its value is returned as the offset, so a result equal to it does not mean that a
  // suitable day was found.
  EXPECT_EQ(GetScheduleRepeatDayOffset(&far, &start, &end, 1), kMaxScheduleRepeatDays);
}

}  // namespace
