// The current program and the channel list over a data store on a temporary folder: getters,
// the hardware PID filter list, channel names, numbering scanned services, removing a transport
// and sorting by virtual channel number.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/viewer_core/data_store_fixture.h"
#include "tests/viewer_core/porting_recorder.h"
#include "viewer/core/data_store.h"
#include "viewer/core/lists.h"
#include "viewer/core/program_store.h"

namespace {

using namespace viewer;
using viewertest::portingCalls;

// A key of 0 makes a service that came without a virtual channel number, which is what the
// numbering test needs. The name pointers are left as the initialiser sets them.
MPEG2_PROGRAM_INFO scanned(WORD serviceId, WORD key = 0, WORD video = 0x100, WORD audio = 0x110) {
  MPEG2_PROGRAM_INFO p;
  InitialMPEG2ProgramInfo(&p);
  p.ProgramNumber = serviceId;
  p.VirtualChannelNumber = key;
  p.VideoPID = video;
  p.VideoStreamType = 2;
  p.AudioPID[0] = audio;
  p.AudioStreamType[0] = 15;
  p.AudioCount = 1;
  return p;
}

// The callback log and the numbers handed out to scanned services outlive a single test, so the
// constructor clears both; otherwise a service could continue an earlier test's numbering.
// SystemInitialised is left alone here, and a test that needs the gated getters sets it itself.
// The destructor puts it back to 0, because the first test relies on finding it unset.
class ProgramStoreTest : public viewertest::StoreTest {
 protected:
  ProgramStoreTest() {
    InitialInMemoryLists();
    portingCalls().clear();
    ForgetScannedVirtualNumbers();
    EXPECT_EQ(InitialDigitalTVRelatedFilesAndDataStructure(), 1u);
  }
  ~ProgramStoreTest() override {
    SystemInitialised = 0;
    UnInitialInMemoryLists();
  }

  // Stores a scanned program; returns the logical channel number it got.
  WORD store(WORD physical, DWORD frequency, DWORD tsid, MPEG2_PROGRAM_INFO p, DWORD kind = kNetworkKindFullSegment) {
    // Stays 0 when the program gets no channel, because the write leaves this value untouched in
    // that case.
    WORD logical = 0;
    WriteProgramInformationToRelativeFiles(physical, frequency, 6, kind, 0, tsid, &p, &logical);
    return logical;
  }

  // Besides collecting the ids, this checks that each record carries its own position, counted
  // from 1. Every test that calls it therefore also verifies that removing or sorting renumbered
  // the channels without gaps.
  std::vector<WORD> serviceIdsInFileOrder() {
    std::vector<WORD> ids;
    PROGRAM_LIST_HEAD head{};
    ReadProgramListHead(&head);
    for (WORD n = 1; n <= head.ChannelCount; ++n) {
      PROGRAM_LIST_INFO r;
      InitialProgramListInfo(&r);
      EXPECT_EQ(ReadProgramListInfo(n, &r), 1u);
      EXPECT_EQ(r.LogicalChannel, n);
      ids.push_back(r.ServiceId);
    }
    return ids;
  }

  WORD storedKey(DWORD frequency, DWORD tsid, WORD serviceId) {
    MPEG2_PROGRAM_INFO p;
    InitialMPEG2ProgramInfo(&p);
    ReadProgramInfoFromTransportFile(frequency, tsid, serviceId, &p);
    // This releases the buffers the read may have attached to the record; the number is a plain
    // field and can still be returned afterwards.
    freeProgramInfoBuffers(&p);
    return p.VirtualChannelNumber;
  }
};

// A channel is stored and loaded before the first pass, so the defaults come from the unset flag
// and not from missing data.
TEST_F(ProgramStoreTest, GettersAnswerTheirDefaultsUntilTheSystemIsInitialised) {
  store(27, 557'142'857, 0x7FE0, scanned(0x400));
  LoadCurrentProgram(1);
  struct Case {
    const char* getter;
    DWORD value;
    DWORD initialised;
  };
  // A lambda, so that the getters are called afresh for each pass; a plain table would keep the
  // values from before the flag was set.
  auto table = [] {
    return std::vector<Case>{
        {"video stream type", GetCurrentProgramVideoStreamType(), 2},
        {"network type", GetCurrentNetworkType(), 0},
        {"bandwidth", GetCurrentTuningBandwidth(), 6},
        {"TSID", GetCurrentTSID(), 0x7FE0},
        {"service id", GetCurrentProgramServiceID(), 0x400},
        {"audio stream type", GetCurrentProgramAudioStreamType(), 15},
        {"frequency", GetCurrentTuningFrequency(), 557'142'857},
        {"baseband", GetCurrentBasebandParameter(), 0},
        {"voice type", GetEnvironmentSettingCurrentVoiceType(), 1},
        {"channel count", GetDigitalTVTotalChannelNumber(), 1},
    };
  };
  // In the order of the table's rows. The voice type is 1 in both passes, so that row shows no
  // effect of the flag.
  const DWORD defaults[] = {21, 5, 10, 0xFFFFFFFF, 0xFFFF, 21, 0, 0xFFFFFFFF, 1, 0};
  const std::vector<Case> before = table();
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].value, defaults[i]) << before[i].getter;
  SystemInitialised = 1;
  for (const Case& k : table()) EXPECT_EQ(k.value, k.initialised) << k.getter;
}

// The expected map is a set of table PIDs chosen by network kind, followed by the program's own
// PIDs, which are the same for each kind. PCR and video share 0x0100 here, and it is expected
// once. The superimpose PID of 0xFFFF must not appear.
TEST_F(ProgramStoreTest, ThePidMapFollowsTheNetworkKindAndSkipsUnfilterablePids) {
  MPEG2_PROGRAM_INFO& p = dataStore().currentProgramInfo;
  p = scanned(0x400);
  p.PCRPID = 0x0100;
  p.PMTPID = 0x01F0;
  p.SuperimposePID = 0xFFFF;
  p.DSMCCPID[0] = 0x0140;
  p.DSMCCPID[1] = 0x0141;
  p.DSMCCCount = 2;
  const std::vector<WORD> tail = {0x01F0, 0x0100, 0x0110, 0x0140, 0x0141};
  struct Case {
    DWORD kind;
    std::vector<WORD> head;
  };
  const Case cases[] = {
      {kNetworkKindFullSegment, {0x0000, 0x0001, 0x0010, 0x0011, 0x0012, 0x0014}},
      {kNetworkKindOneSegment, {0x0010, 0x0011, 0x0027, 0x0014}},
      {kNetworkKindThreeSegment, {0x0000, 0x0001, 0x0010, 0x0011, 0x0027, 0x0014}},
      {kNetworkKindBS, {0x0000, 0x0001, 0x0010, 0x0011, 0x0012, 0x0014}},
  };
  for (const Case& k : cases) {
    dataStore().currentProgramListInfo.NetworkKind = k.kind;
    WORD* list = nullptr;
    WORD count = 0;
    // The function both returns the list and stores it through its first argument. The macro takes
    // its operands by reference, so the second one is read after the call has set it.
    ASSERT_EQ(BuildCurrentProgramPidMap(&list, &count), list);
    std::vector<WORD> expected = k.head;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(std::vector<WORD>(list, list + count), expected) << "kind " << k.kind;
    // It takes the address of the pointer so that it can also reset the caller's copy to null.
    FreeCurrentProgramPidMap(&list);
    EXPECT_EQ(list, nullptr);
  }
}

// The counts are set past the arrays, and the map must hold 6 + 3 + 32 + 32 = 73 entries: 0xFFFF
// private PIDs and 33 carousel PIDs are both cut to 32. An audio count of 200 is answered as 8.
// The selections 150 and 8 lie outside their arrays and fall back to slot 0, which gives audio PID
// 0x110 and caption PID 0x130.
TEST_F(ProgramStoreTest, CountsAndSelectionsBeyondTheArraysAreBounded) {
  SystemInitialised = 1;
  MPEG2_PROGRAM_INFO& p = dataStore().currentProgramInfo;
  p = scanned(0x400);
  p.AudioCount = 200;
  p.SelectedAudioIndex = 150;
  p.CaptionCount = 9;
  p.SelectedCaptionIndex = 8;
  p.CaptionPID[0] = 0x130;
  p.PrivateDataCount = 0xFFFF;
  p.DSMCCCount = 33;
  WORD* list = nullptr;
  WORD count = 0;
  BuildCurrentProgramPidMap(&list, &count);
  EXPECT_EQ(count, 6 + 3 + 32 + 32);  // tables; video, audio, caption; private; carousel
  FreeCurrentProgramPidMap(&list);
  EXPECT_EQ(GetCurrentProgramAudioCount(), 8);
  EXPECT_EQ(GetCurrentProgramAudioIndex(), 0);
  EXPECT_EQ(GetCurrentProgramAudioPID(), 0x110);
  EXPECT_EQ(GetCurrentProgramSubtitlePID(), 0x130);
  WORD carousel[kDSMCCPidSlots];
  EXPECT_EQ(GetCurrentProgramDSMCCPids(carousel), 32);
  // With the flag unset the count is 0, and the last slot must read 0xFFFF, so a caller that
  // ignores the count finds no usable PID there.
  SystemInitialised = 0;
  EXPECT_EQ(GetCurrentProgramDSMCCPids(carousel), 0);
  EXPECT_EQ(carousel[31], 0xFFFF);
}

// Two bytes of the buffer are kept back: size 10 leaves 8 for "Provider", size 12 holds all 10
// characters, and sizes 1 and 2 leave an empty string. In the service name case the reported
// length is still 4 although the text stops after "SV", so length and visible text can differ.
TEST_F(ProgramStoreTest, NamesAreCutToTheBufferLessTwoBytes) {
  MPEG2_PROGRAM_INFO p = scanned(0x400);
  BYTE provider[] = {'P', 'r', 'o', 'v', 'i', 'd', 'e', 'r', '1', '0'};
  BYTE service[] = {'S', 'V', 0, 'X'};  // a zero ends the copy
  p.pServiceProviderName = provider;
  p.ServiceProviderNameLength = 10;
  p.pServiceName = service;
  p.ServiceNameLength = 4;
  ASSERT_EQ(store(27, 557'142'857, 0x7FE0, p), 1);
  struct Case {
    bool provider;
    DWORD size;
    DWORD length;
    const char* text;
  };
  const Case cases[] = {
      {true, 10, 8, "Provider"}, {true, 12, 10, "Provider10"}, {true, 1, 0, ""},
      {true, 2, 0, ""},          {false, 16, 4, "SV"},
  };
  for (const Case& k : cases) {
    // Four guard bytes follow the size the getter is told; the first of them must keep its fill
    // value.
    std::vector<BYTE> buffer(k.size + 4, 0xEE);
    // Starts at a value no case expects, so a getter that never sets the length is noticed.
    DWORD length = 99;
    (k.provider ? GetLogicalChannelProviderName : GetLogicalChannelServiceName)(1, k.size, buffer.data(), &length);
    EXPECT_EQ(length, k.length) << k.size;
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), k.text);
    EXPECT_EQ(buffer[k.size], 0xEE) << "written past the buffer";
  }
  DWORD length = 99;
  GetLogicalChannelProviderName(1, 10, nullptr, &length);
  EXPECT_EQ(length, 0u);
  // The temporary vector lives until the end of this statement, so its pointer stays valid during
  // the call.
  GetLogicalChannelProviderName(7, 10, std::vector<BYTE>(10).data(), &length);  // no such channel
  EXPECT_EQ(length, 0u);
}

// A number handed out has the physical channel in its high byte and a running number in its low
// byte. Channel 27 is 0x1B, so after the listed 0x1B01 and 0x1B02 the next service gets 0x1B03.
// Channel 13 is 0x0D and starts at 0x0D01.
TEST_F(ProgramStoreTest, KeylessServicesAreNumberedInTheirPhysicalChannelsGroup) {
  // The in-memory list already holds two services of channel 27.
  const MPEG2_PROGRAM_INFO listed1 = scanned(0x500, 0x1B01), listed2 = scanned(0x501, 0x1B02);
  AddProgramListItem(1, 1, 0, &listed1);
  AddProgramListItem(1, 1, 0, &listed2);
  store(27, 557'142'857, 0x7FE0, scanned(0x400));
  EXPECT_EQ(storedKey(557'142'857, 0x7FE0, 0x400), 0x1B03);

  // With nothing listed, the services of one scan follow each other; storing one again keeps its
  // number, and a key the broadcast gives stays.
  store(13, 473'142'857, 0x7FD0, scanned(0x410));
  store(13, 473'142'857, 0x7FD0, scanned(0x411, 0x0000, 0x101, 0x111));
  store(13, 473'142'857, 0x7FD0, scanned(0x410));
  store(13, 473'142'857, 0x7FD0, scanned(0x412, 0x0C05, 0x102, 0x112));
  EXPECT_EQ(storedKey(473'142'857, 0x7FD0, 0x410), 0x0D01);
  EXPECT_EQ(storedKey(473'142'857, 0x7FD0, 0x411), 0x0D02);
  EXPECT_EQ(storedKey(473'142'857, 0x7FD0, 0x412), 0x0C05);

  // Satellites take the service id for a missing key.
  store(0, 1'318'000'000, 0x4010, scanned(0x0101), kNetworkKindBS);
  EXPECT_EQ(storedKey(1'318'000'000, 0x4010, 0x0101), 0x0101);

  // A program with neither video nor audio reaches only the transport file.
  MPEG2_PROGRAM_INFO data = scanned(0x420, 0, 0xFFFF);
  data.AudioCount = 0;
  // An arbitrary start value, to show that the output is left alone when no channel is made.
  WORD logical = 77;
  EXPECT_EQ(WriteProgramInformationToRelativeFiles(13, 473'142'857, 6, 0, 0, 0x7FD0, &data, &logical), 0u);
  EXPECT_EQ(logical, 77);
  EXPECT_EQ(storedKey(473'142'857, 0x7FD0, 0x420), 0);
  // The list keeps the order of storing. Service 0x410 was stored twice but stands once, and 0x420
  // is absent.
  EXPECT_EQ(serviceIdsInFileOrder(), (std::vector<WORD>{0x400, 0x410, 0x411, 0x412, 0x0101}));
}

// Services 2 and 3 share the removed transport, so 4 and 5 move up from channels 4 and 5 to 2 and
// 3. Channel 4 was current before, which shows that the current channel is reset to 1 and does not
// follow its service.
TEST_F(ProgramStoreTest, RemovingATransportRenumbersTheRestAndMakesChannelOneCurrent) {
  store(13, 473'000'000, 0x10, scanned(1, 0x0D01, 0x101, 0x111));
  store(14, 479'000'000, 0x20, scanned(2, 0x0E01, 0x102, 0x112));
  store(14, 479'000'000, 0x20, scanned(3, 0x0E02, 0x103, 0x113));
  store(15, 485'000'000, 0x30, scanned(4, 0x0F01, 0x104, 0x114));
  store(16, 491'000'000, 0x40, scanned(5, 0x1001, 0x105, 0x115));
  LoadCurrentProgram(4);
  // The frequency matches but the transport id does not; both are needed for a removal.
  RemoveTransportFromProgramList(479'000'000, 0x21);  // no such transport: unchanged
  EXPECT_EQ(serviceIdsInFileOrder(), (std::vector<WORD>{1, 2, 3, 4, 5}));
  RemoveTransportFromProgramList(479'000'000, 0x20);
  EXPECT_EQ(serviceIdsInFileOrder(), (std::vector<WORD>{1, 4, 5}));
  PROGRAM_LIST_HEAD head{};
  ReadProgramListHead(&head);
  EXPECT_EQ(head.CurrentChannel, 1);
  EXPECT_EQ(head.ChannelCount, 3);
}

TEST_F(ProgramStoreTest, AChannelThatCannotBeReadLeavesTheListAsItIs) {
  store(13, 473'000'000, 0x10, scanned(1, 0x0D01, 0x101, 0x111));
  store(14, 479'000'000, 0x20, scanned(2, 0x0E01, 0x102, 0x112));
  dataStore().programListHead.ChannelCount = 3;  // announces a channel the file does not hold
  WriteProgramListHead();
  const viewertest::Bytes before = viewertest::readHostFile(file("ProgramList.AAA"));
  // Confirms the setup: the head announces three channels while the file holds two records, so
  // reading the third must fail.
  ASSERT_EQ(before.size(), kStoredProgramListHeadSize + 2 * kStoredProgramListInfoSize);
  RemoveTransportFromProgramList(473'000'000, 0x10);
  SortProgramListByVirtualChannelNumber();
  // Both operations have to give up before writing, since a partly rewritten file would differ in
  // its bytes.
  EXPECT_EQ(viewertest::readHostFile(file("ProgramList.AAA")), before);
}

// The channels are stored as 1, 2, 3, the orphan and 4. By number they become 0x0401, 0x0D01,
// 0x0D02 and 0x1B01, which are services 4, 3, 2 and 1. The orphan has no program to take a number
// from, so four of the five channels remain.
TEST_F(ProgramStoreTest, SortingOrdersByVirtualNumberDropsKeylessChannelsAndRefillsTheLists) {
  store(27, 557'000'000, 0x10, scanned(1, 0x1B01, 0x101, 0x111));
  store(13, 473'000'000, 0x20, scanned(2, 0x0D02, 0x102, 0x112));
  store(13, 473'000'000, 0x20, scanned(3, 0x0D01, 0x103, 0x113));
  PROGRAM_LIST_INFO orphan;  // a channel whose program is missing from its transport file
  InitialProgramListInfo(&orphan);
  orphan.Selectable = 1;
  orphan.Frequency = 999;
  orphan.ServiceId = 9;
  WriteChannelInfoToProgramListFile(&orphan);
  store(4, 533'000'000, 0x30, scanned(4, 0x0401, 0x104, 0x114));
  const MPEG2_PROGRAM_INFO stale = scanned(99, 0x6301);
  // Not in the channel file, so it must vanish when the in-memory list is rebuilt.
  AddProgramListItem(1, 1, 0, &stale);

  SortProgramListByVirtualChannelNumber();
  EXPECT_EQ(serviceIdsInFileOrder(), (std::vector<WORD>{4, 3, 2, 1}));
  ASSERT_EQ(GetProgramListCount(), 4u);
  EXPECT_EQ(FindProgramListIndexByKey(0x6301), -1);
  // List indexes start at 0 while channels start at 1, so channel 2 is found at index 1.
  EXPECT_EQ(FindProgramListIndexByKey(0x0D01), 1);
  // One clearing call and then four fills; storing the channels above must have logged none. The
  // last entry is therefore channel 4 with the highest number.
  ASSERT_EQ(portingCalls().size(), 5u);
  EXPECT_EQ(portingCalls()[0].name, "ClearProgramListViewer");
  EXPECT_EQ(portingCalls()[4].a, 4u);
  EXPECT_EQ(portingCalls()[4].virtualChannel, 0x1B01);
}

TEST_F(ProgramStoreTest, LoadingAChannelMakesItCurrentInTheHeadAndTheRecords) {
  store(13, 473'000'000, 0x10, scanned(1, 0x0D01, 0x101, 0x111));
  store(14, 479'000'000, 0x20, scanned(2, 0x0E01, 0x102, 0x112));
  // Channels count from 1, so 0 selects nothing and the current record keeps its zero frequency.
  LoadCurrentProgram(0);
  EXPECT_EQ(dataStore().currentProgramListInfo.Frequency, 0u);
  LoadCurrentProgram(2);
  EXPECT_EQ(dataStore().currentProgramListInfo.Frequency, 479'000'000u);
  EXPECT_EQ(dataStore().currentProgramInfo.VirtualChannelNumber, 0x0E01);
  PROGRAM_LIST_HEAD head{};
  ReadProgramListHead(&head);
  EXPECT_EQ(head.CurrentChannel, 2);
}

}  // namespace
