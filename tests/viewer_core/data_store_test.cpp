// The data store on a temporary folder: a scripted session writes every kind of file, each file
// equals a fixture laid out by hand from the format, reads back equal and survives a restart;
// then the channel write rules, the transport list and table, and the sharing of each file.
#include "viewer/core/data_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/win32/file.h"
#include "tests/viewer_core/data_store_fixture.h"

namespace {

using namespace viewer;
using viewertest::Build;
using viewertest::Bytes;
using viewertest::makeTime;
using viewertest::readHostFile;
using viewertest::writeHostFile;

// The frequency and the transport stream id together are the key of a transport. The file name
// built from them puts the first in decimal and the second in lowercase hex, so this pair gives
// 479143000_7fe8.fre.
constexpr DWORD kFreq = 479143000;  // Hz
constexpr DWORD kTsid = 0x7FE8;

// Sets what the tests vary and leaves the other fields to InitialProgramListInfo. LogicalChannel
// is not set here because WriteChannelInfoToProgramListFile assigns it and writes it back into the
// record.
PROGRAM_LIST_INFO channel(WORD sid, WORD video, WORD audio, DWORD kind = kNetworkKindFullSegment,
                          DWORD frequency = kFreq, DWORD tsid = kTsid) {
  PROGRAM_LIST_INFO p;
  InitialProgramListInfo(&p);
  p.PhysicalChannel = 14;
  p.Frequency = frequency;
  p.ServiceId = sid;
  p.VideoPID = video;
  p.VideoStreamType = STREAM_TYPE_MPEG2_VIDEO;
  p.AudioPID = audio;
  p.AudioStreamType = STREAM_TYPE_AAC_ADTS_AUDIO;
  p.NetworkKind = kind;
  p.TransportStreamId = tsid;
  return p;
}

// A ProgramList.AAA record as the format lays it out.
Bytes channelBytes(WORD lcn, WORD sid, WORD video, WORD audio, DWORD kind = 0, DWORD frequency = kFreq,
                   DWORD tsid = kTsid) {
  // The record is 48 bytes, so record n starts at 4 + 48 * (n - 1), behind the four-byte head. The
  // literals 1, 0, 6 and 0xFFFFFFFF belong to fields that channel() leaves to the initialiser. A
  // change of those defaults therefore shows up here as a byte mismatch.
  return Build()
      .u32(1)
      .u32(0)
      .u16(14)
      .u16(lcn)
      .u32(frequency)
      .u32(6)
      .u16(sid)
      .u16(video)
      .u32(1)
      .u16(audio)
      .u16(0)
      .u32(8)
      .u32(kind)
      .u32(0xFFFFFFFF)
      .u32(tsid);
}

// Eighty bytes: six 32-bit fields, four floats that are all zero by default, then ten more 32-bit
// fields. The session test patches this image by offset, so inserting a field here moves the
// offsets used there.
Bytes defaultEnvironmentBytes() {
  return Build()
      .u32(1)
      .u32(0)
      .u32(0)
      .u32(0xFFFFFA24)  // -1500
      .u32(0)
      .u32(1)
      .zeros(16)
      .u32(0)
      .u32(3)
      .u32(0)
      .u32(1)
      .u32(1)
      .u32(1)
      .u32(0x000334BE)
      .u32(0)
      .u32(0)
      .u32(2);
}

// GoogleTest builds a new fixture object for each test, so each one starts in its own empty
// folder. The object behind dataStore() outlives a test, which is why the fixture's destructor
// closes the files and resets the records.
class DataStoreSession : public viewertest::StoreTest {};

// One long script on purpose: the later steps read what the earlier ones wrote, and the end
// reopens the same folder. Steps cannot be reordered freely, since the channel numbers, the
// transport file and the restart checks depend on what came before.
TEST_F(DataStoreSession, EveryFileEqualsItsFixtureAndReadsBackEqual) {
  DataStore& s = dataStore();
  // Environment: a new file gets exactly the defaults; a change is written over them.
  ASSERT_EQ(InitialEnvironmentSetting(&s.environment), 1u);
  // The file is read through a separate host stream while the store still has it open, so the
  // written bytes must already be visible outside the store's own handle.
  EXPECT_EQ(readHostFile(file("Environment.CCC")), defaultEnvironmentBytes());
  s.environment.Volume = -500;
  s.environment.Brightness = 1.5f;
  ASSERT_EQ(WriteEnvironmentFile(), 1u);
  Bytes environment = defaultEnvironmentBytes();
  // The two's complement of 500 is 0xFFFFFE0C, and 1.5f is 0x3FC00000 as an IEEE single.
  const Bytes volume = Build().u32(0xFFFFFE0C), brightness = Build().u32(0x3FC00000);
  // Volume is the fourth 32-bit field, at offset 3 * 4 = 12. Brightness is the first float behind
  // six such fields, at 6 * 4 = 24. The other bytes must stay as the defaults left them.
  std::copy(volume.begin(), volume.end(), environment.begin() + 12);
  std::copy(brightness.begin(), brightness.end(), environment.begin() + 24);
  EXPECT_EQ(readHostFile(file("Environment.CCC")), environment);

  // Channels: two services of one transport, the first one again (replaced in place), a copy
  // of the second's streams (refused), and a BS service with the same streams (kept).
  ASSERT_EQ(InitialDigitalTVRelatedFilesAndDataStructure(), 1u);
  // A new list is just its head: current channel 0 and count 0, two bytes each.
  EXPECT_EQ(readHostFile(file("ProgramList.AAA")), Bytes(4, 0));
  PROGRAM_LIST_INFO a = channel(0x400, 0x100, 0x110), b = channel(0x401, 0x200, 0x210);
  EXPECT_EQ(WriteChannelInfoToProgramListFile(&a), 1u);
  EXPECT_EQ(WriteChannelInfoToProgramListFile(&b), 1u);
  PROGRAM_LIST_INFO again = channel(0x400, 0x101, 0x111);
  // The return value is 1 for an added record and 0 otherwise, so 0 covers both a replacement and
  // a refusal. Here the service id 0x400 is already listed, and the logical channel 1 written back
  // tells that the existing record was reused.
  EXPECT_EQ(WriteChannelInfoToProgramListFile(&again), 0u);
  EXPECT_EQ(again.LogicalChannel, 1);
  // The service id is new, but both PIDs equal those of service 0x401 on the same transport and
  // network kind, so nothing is added.
  PROGRAM_LIST_INFO copy = channel(0x402, 0x200, 0x210);
  EXPECT_EQ(WriteChannelInfoToProgramListFile(&copy), 0u);
  // The same PIDs under another network kind count as a different channel. It gets number 3, not
  // 4, because the refused copy used up no number.
  PROGRAM_LIST_INFO bs = channel(0x403, 0x200, 0x210, kNetworkKindBS);
  EXPECT_EQ(WriteChannelInfoToProgramListFile(&bs), 1u);
  EXPECT_EQ(bs.LogicalChannel, 3);
  // The head holds the current channel first and the count second. Record 1 carries the new PIDs
  // 0x101 and 0x111 in its old place, and the last record's kind 3 is the stored value of
  // kNetworkKindBS.
  EXPECT_EQ(readHostFile(file("ProgramList.AAA")), Build()
                                                       .u16(1)
                                                       .u16(3)
                                                       .raw(channelBytes(1, 0x400, 0x101, 0x111))
                                                       .raw(channelBytes(2, 0x401, 0x200, 0x210))
                                                       .raw(channelBytes(3, 0x403, 0x200, 0x210, 3))
                                                       .bytes());

  // One program of the transport, with a provider and a service name.
  MPEG2_PROGRAM_INFO program;
  InitialMPEG2ProgramInfo(&program);
  program.ProgramNumber = 0x400;
  program.VideoPID = 0x101;
  // These arrays have no terminating zero. The lengths alone say how much is stored, and the
  // terminator seen after reading back is added in memory.
  BYTE provider[] = {'P', 'R'}, service[] = {'S', 'V', 'C'};
  program.pServiceProviderName = provider;
  program.ServiceProviderNameLength = 2;
  program.pServiceName = service;
  program.ServiceNameLength = 3;
  program.TransportStreamNameLength = 9;  // no buffer: stored as 0
  // One call creates the transport's own file, appends the program and enters the key in
  // TransportList.BBB, which is checked further down.
  ASSERT_EQ(AppendProgramInfoToTransportFile(kFreq, kTsid, &program), 1u);
  const Bytes fre = readHostFile(file("479143000_7fe8.fre"));
  // The fixed part takes 828 bytes. The two names follow it with no terminator or padding: 2 + 3 =
  // 5 bytes.
  ASSERT_EQ(fre.size(), 828u + 5);
  // A 16-bit length at 0x002 and a four-byte pointer slot at 0x004. The announced length of 9 must
  // not reach the file, or a reader would look for nine bytes of text that were never stored.
  EXPECT_EQ(Bytes(fre.begin() + 0x002, fre.begin() + 0x008), Bytes(6, 0));  // length 0, pointer slot 0
  EXPECT_EQ(Bytes(fre.begin() + 0x00C, fre.begin() + 0x010), Build().u16(0x400).u16(0x101).bytes());
  // Two groups of eight bytes, for the provider at 0x310 and the service at 0x318. Each is a
  // 16-bit length, two bytes of padding and a pointer slot that is stored as 0 although the
  // pointer in memory is not null.
  EXPECT_EQ(Bytes(fre.begin() + 0x310, fre.begin() + 0x320), Build().u16(2).u16(0).u32(0).u16(3).u16(0).u32(0).bytes());
  EXPECT_EQ(Bytes(fre.end() - 5, fre.end()), Build().text("PRSVC").bytes());
  EXPECT_EQ(readHostFile(file("TransportList.BBB")), Build().u32(kFreq).u32(kTsid).bytes());

  // A schedule with the service name in its second buffer.
  ASSERT_EQ(OpenScheduleFile(), 1u);
  SCHEDULE_LIST_INFO schedule;
  InitialScheduleListInfo(&schedule);
  schedule.RecordId = 1;
  schedule.PhysicalChannel = 14;
  schedule.LogicalChannel = 1;
  schedule.VirtualChannel = 0x0410;
  schedule.NetworkKind = 0;
  schedule.Start = makeTime(2026, 12, 0, 13, 20, 0, 0);
  schedule.End = makeTime(2026, 12, 0, 13, 21, 30, 0);
  schedule.Length = makeTime(0, 0, 0, 0, 1, 30, 0);
  schedule.RepeatMode = 2;
  BYTE name[] = {'N', 'E', 'W', 'S'};
  schedule.pBuffer2 = name;
  schedule.Buffer2Length = 4;
  // The count and the record are written by separate calls. The append does not add to the count:
  // the file still says 1 after both.
  ASSERT_EQ(WriteScheduleCount(1), 1u);
  ASSERT_EQ(AppendScheduleRecord(&schedule), 1u);
  // A two-byte count, a fixed part of 104 bytes and the four bytes of the name, 110 in total. The
  // lengths and pointer slots of the three unused buffers are all zero.
  EXPECT_EQ(readHostFile(file("Schedule.SSS")), Build()
                                                    .u16(1)
                                                    .u16(1)
                                                    .u16(14)
                                                    .u16(1)
                                                    .u16(0x0410)
                                                    .u32(0)
                                                    .time(2026, 12, 0, 13, 20, 0, 0)
                                                    .time(2026, 12, 0, 13, 21, 30, 0)
                                                    .time(0, 0, 0, 0, 1, 30, 0)
                                                    .u32(2)
                                                    .u32(0)
                                                    .u32(0)
                                                    .u32(4)
                                                    .u32(0)
                                                    .zeros(16)
                                                    .zeros(8)
                                                    .text("NEWS")
                                                    .bytes());

  // The built-in guide sites.
  ASSERT_EQ(OpenIEPGFile(), 1u);
  ASSERT_EQ(WriteDefaultIEPGList(), 1u);
  Build sites;
  sites.u16(7);
  WORD id = 0;
  for (const DefaultIEPGSite& site : kDefaultIEPGSites) {
    // Ids run from 1, and the lengths count UTF-16 units, not bytes: an address of 29 units takes
    // 58 bytes in the file. No terminators are stored.
    sites.u16(++id).u16(0).u32(site.name.size()).u32(0).u32(site.address.size()).u32(0);
    sites.utf16(std::u16string(site.name)).utf16(std::u16string(site.address));
  }
  EXPECT_EQ(readHostFile(file("IEPG.iii")), sites.bytes());
  // The expected bytes come from the same table that the store writes, so they would follow any
  // edit of it. These two checks tie the table itself to fixed values.
  EXPECT_EQ(kDefaultIEPGSites[0].name, u"TV Kindom");
  EXPECT_EQ(kDefaultIEPGSites[6].address.size(), 29u);

  // A recording's information file.
  const std::u16string oooPath = temp.platform("479143000_20261213_200000.OOO");
  HANDLE ooo = OpenRecordInfoFile(oooPath.c_str());
  ASSERT_NE(ooo, INVALID_HANDLE_VALUE);
  // Zeroed before the initialiser runs because InitialRecordListInfo leaves the stream types and
  // PIDs untouched. Without the braces they would hold whatever was on the stack until they are
  // set.
  RECORD_LIST_INFO record{};
  InitialRecordListInfo(&record);
  record.LogicalChannel = 1;
  record.VirtualChannel = 0x0410;
  record.Start = makeTime(2026, 12, 0, 13, 20, 0, 0);
  record.End = makeTime(2026, 12, 0, 13, 21, 0, 5);
  record.Length = makeTime(0, 0, 0, 0, 1, 0, 5);
  record.NetworkKind = 0;
  record.StartYear = 2026, record.StartMonth = 12, record.StartDay = 13, record.StartDayOfWeek = 0;
  record.StartHour = 20;
  BYTE event[] = {'E', 'V'};
  record.pServiceName = service;
  record.ServiceNameLength = 3;
  record.pEventName = event;
  record.EventNameLength = 2;
  // Eight characters, the written zero and the literal's own terminator make the ten units
  // announced below.
  char16_t mediaPath[] = u"C:\\a.dts\0";  // two zero units counted
  record.pMediaPath = mediaPath;
  record.MediaPathLength = 10;
  record.VideoStreamType = 1;
  record.VideoPID = 0x101;
  record.AudioStreamType = 8;
  record.AudioPID = 0x111;
  ASSERT_EQ(WriteRecordInfoFile(ooo, &record), 1u);
  // The fixed part is 132 bytes. The five bytes of SVCEV follow, so the UTF-16 path begins at the
  // odd offset 137: the format does not align its texts.
  const Bytes oooBytes = Build()
                             .u16(1)
                             .u16(0x0410)
                             .time(2026, 12, 0, 13, 20, 0, 0)
                             .time(2026, 12, 0, 13, 21, 0, 5)
                             .time(0, 0, 0, 0, 1, 0, 5)
                             .u32(0)
                             .u16(2026)
                             .u16(12)
                             .u16(13)
                             .u16(0)
                             .u16(20)
                             .u16(0)
                             .u16(0)
                             .zeros(6)
                             .u32(0)
                             .u32(0)
                             .u32(3)
                             .u32(0)
                             .u32(2)
                             .u32(0)
                             .u32(0)
                             .u32(0)
                             .u32(10)
                             .u32(0)
                             .u32(1)
                             .u16(0x101)
                             .u16(0)
                             .u32(8)
                             .u16(0x111)
                             .u16(0)
                             .text("SVCEV")
                             .utf16(std::u16string(u"C:\\a.dts\0\0", 10))
                             .bytes();
  EXPECT_EQ(readHostFile(temp.host("479143000_20261213_200000.OOO")), oooBytes);

  // Everything reads back equal.
  PROGRAM_LIST_HEAD head;
  // The reads below go through the handles that are still open, so they test reading back within a
  // session. The restart at the end tests the same files after they were closed.
  ASSERT_EQ(ReadProgramListHead(&head), 1u);
  EXPECT_EQ(head.CurrentChannel, 1);
  EXPECT_EQ(head.ChannelCount, 3);
  PROGRAM_LIST_INFO back;
  ASSERT_EQ(ReadProgramListInfo(2, &back), 1u);
  // Both sides are compared in their stored form, which leaves out structure padding. They can
  // agree only because the write put the assigned logical channel 2 into b as well.
  EXPECT_EQ(storeProgramListInfo(back), storeProgramListInfo(b));
  // Channels are numbered from 1 and three are listed, so 4 lies just past the end.
  EXPECT_EQ(ReadProgramListInfo(4, &back), 0u);

  MPEG2_PROGRAM_INFO programBack{};
  ASSERT_EQ(ReadProgramInfoFromTransportFile(kFreq, kTsid, 0x400, &programBack), 1u);
  EXPECT_EQ(programBack.VideoPID, 0x101);
  EXPECT_EQ(programBack.TransportStreamNameLength, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(programBack.pServiceName)), "SVC");  // terminated in memory
  EXPECT_EQ(std::string(reinterpret_cast<char*>(programBack.pServiceProviderName)), "PR");
  // The read gave the structure its own text buffers. They are released here, before the same
  // structure is used for the next read.
  freeProgramInfoBuffers(&programBack);
  EXPECT_EQ(ReadProgramInfoFromTransportFile(kFreq, kTsid, 0x401, &programBack), 0u);
  // A search that finds nothing does not leave the previous program in the structure: the number
  // becomes 0xFFFF.
  EXPECT_EQ(programBack.ProgramNumber, 0xFFFF);

  SCHEDULE_LIST_INFO scheduleBack{};
  EXPECT_EQ(ReadScheduleCount(), 1);
  ASSERT_EQ(ReadScheduleRecord(1, &scheduleBack), 1u);
  // The two second buffers lie at different addresses, but pointer slots are stored as 0, so the
  // comparison sees just the fields and the buffer lengths.
  EXPECT_EQ(storeSchedule(scheduleBack), storeSchedule(schedule));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(scheduleBack.pBuffer2)), "NEWS");
  // Record numbers start at 1 and the count is 1, so both 2 and 0 are refused. The failed read
  // also clears pBuffer2, so the name of the record read before does not linger.
  EXPECT_EQ(ReadScheduleRecord(2, &scheduleBack), 0u);
  EXPECT_EQ(scheduleBack.pBuffer2, nullptr);
  EXPECT_EQ(ReadScheduleRecord(0, &scheduleBack), 0u);

  IEPG_LIST_INFO site{};
  EXPECT_EQ(ReadIEPGCount(), 7);
  for (WORD i = 1; i <= 7; ++i) {
    ASSERT_EQ(ReadIEPGRecord(i, &site), 1u);
    EXPECT_EQ(site.SiteId, i);
    // These strings are built up to the first zero, so the reader must terminate both texts in
    // memory although the file holds no terminator.
    EXPECT_EQ(std::u16string(site.pName), kDefaultIEPGSites[i - 1].name);
    EXPECT_EQ(std::u16string(site.pAddress), kDefaultIEPGSites[i - 1].address);
  }
  EXPECT_EQ(ReadIEPGRecord(8, &site), 0u);
  freeIEPGBuffers(&site);

  RECORD_LIST_INFO recordBack{};
  ASSERT_EQ(ReadRecordInfoFile(ooo, &recordBack), 1u);
  EXPECT_EQ(storeRecordInfo(recordBack), storeRecordInfo(record));
  // The stored length of ten includes two zero units. Taking eight compares the path without them.
  EXPECT_EQ(std::u16string(recordBack.pMediaPath, 8), u"C:\\a.dts");
  freeRecordInfoBuffers(&recordBack);
  CloseRecordInfoFile(ooo);

  // After a restart the stored current channel is current again, with its program.
  closeAll();
  ASSERT_EQ(InitialDigitalTVRelatedFilesAndDataStructure(), 1u);
  EXPECT_EQ(s.programListHead.ChannelCount, 3);
  // The stored head says that channel 1 is current, and record 1 is service 0x400. Its frequency
  // and transport id lead to the .fre file, which supplies the program and its three-byte service
  // name.
  EXPECT_EQ(s.currentProgramListInfo.ServiceId, 0x400);
  EXPECT_EQ(s.currentProgramInfo.ProgramNumber, 0x400);
  EXPECT_EQ(s.currentProgramInfo.ServiceNameLength, 3);
  // The start-up opened the transport file again and entered it in the handle table; the test
  // itself has not opened it since the restart.
  EXPECT_NE(FindTransportFileHandle(kFreq, kTsid), INVALID_HANDLE_VALUE);
  ENVIRONMENT_SETTING env;
  ASSERT_EQ(InitialEnvironmentSetting(&env), 1u);
  EXPECT_EQ(env.Volume, -500);
  EXPECT_EQ(env.Brightness, 1.5f);
}

// A file is made of a zeroed head, whole records and then zero bytes. The last two members are the
// head expected afterwards, given as count and then current, the reverse of their order in the
// file.
struct HeadRepairCase {
  const char* what;
  std::size_t records;
  std::size_t extra;  // bytes after the records
  WORD count, current;
};

TEST_F(DataStoreSession, AHeadWithoutChannelsIsRepairedOnlyForAWholeNumberOfRecords) {
  // The repair goes by the size behind the head. Three records are 3 * 48 = 144 bytes, which gives
  // count 3 and current channel 1. A size of 100 is 2 * 48 + 4, and 2 * 48 + 20 = 116 leaves a
  // remainder as well, so those heads stay zero.
  const HeadRepairCase cases[] = {
      {"three records", 3, 0, 3, 1},
      {"100 bytes after the head", 0, 100, 0, 0},
      {"the head alone: an empty list has no channel to make current", 0, 0, 0, 0},
      {"two records and a partial one", 2, 20, 0, 0},
  };
  for (const HeadRepairCase& c : cases) {
    SCOPED_TRACE(c.what);
    Build f;
    f.u16(0).u16(0);
    for (std::size_t i = 0; i < c.records; ++i) f.raw(channelBytes(WORD(i + 1), WORD(0x400 + i), 0x100, 0x110));
    f.zeros(c.extra);
    writeHostFile(file("ProgramList.AAA"), f);
    ASSERT_EQ(InitialDigitalTVRelatedFilesAndDataStructure(), 1u);
    EXPECT_EQ(dataStore().programListHead.ChannelCount, c.count);
    EXPECT_EQ(dataStore().programListHead.CurrentChannel, c.current);
    // The repaired head must also be on disk, not just in memory, or the next start would have to
    // repair it again.
    const Bytes stored = readHostFile(file("ProgramList.AAA"));
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 4), Build().u16(c.current).u16(c.count).bytes());
    // Each case rewrites the file and starts the store anew, so the handle and the head of the
    // case before must be gone first.
    closeAll();
  }
  // A file shorter than its head reads as an empty list.
  writeHostFile(file("ProgramList.AAA"), Bytes{7, 0});
  ASSERT_EQ(InitialDigitalTVRelatedFilesAndDataStructure(), 1u);
  EXPECT_EQ(dataStore().programListHead.ChannelCount, 0);
}

TEST_F(DataStoreSession, AChannelAppendedAfterAPartialRecordTakesItsPlace) {
  // The file has 4 + 48 + 20 = 72 bytes. The new record goes where the count of 1 puts it, at
  // offset 52, not at the end of the file. It ends at 100 and so covers the 20 leftover bytes
  // completely.
  writeHostFile(file("ProgramList.AAA"),
                Build().u16(1).u16(1).raw(channelBytes(1, 0x400, 0x100, 0x110)).zeros(20).bytes());
  ASSERT_EQ(InitialDigitalTVRelatedFilesAndDataStructure(), 1u);
  PROGRAM_LIST_INFO next = channel(0x401, 0x200, 0x210);
  EXPECT_EQ(WriteChannelInfoToProgramListFile(&next), 1u);
  EXPECT_EQ(next.LogicalChannel, 2);
  EXPECT_EQ(readHostFile(file("ProgramList.AAA")), Build()
                                                       .u16(1)
                                                       .u16(2)
                                                       .raw(channelBytes(1, 0x400, 0x100, 0x110))
                                                       .raw(channelBytes(2, 0x401, 0x200, 0x210))
                                                       .bytes());
}

TEST_F(DataStoreSession, TransportListReusesDeletedSlotsAndNeverListsAKeyTwice) {
  ASSERT_EQ(OpenTransportListFile(), 1u);
  EXPECT_EQ(AddTransportListEntry(100, 1), 1u);
  EXPECT_EQ(AddTransportListEntry(200, 2), 1u);
  EXPECT_EQ(AddTransportListEntry(300, 3), 1u);
  // Deleting fills the eight-byte slot with 0xFF and moves nothing, so the entries behind it keep
  // their indexes.
  EXPECT_EQ(DeleteTransportListEntry(200, 2), 1u);
  EXPECT_EQ(readHostFile(file("TransportList.BBB")), Build().u32(100).u32(1).fill(8, 0xFF).u32(300).u32(3).bytes());
  // A key already listed behind the deleted slot does not take the slot.
  EXPECT_EQ(AddTransportListEntry(300, 3), 1u);
  // The count is the number of slots and includes the deleted one.
  EXPECT_EQ(GetTransportListCount(), 3u);
  EXPECT_EQ(readHostFile(file("TransportList.BBB")), Build().u32(100).u32(1).fill(8, 0xFF).u32(300).u32(3).bytes());
  // The first new key fills the free slot 1. The second finds none and is appended as slot 3.
  EXPECT_EQ(AddTransportListEntry(400, 4), 1u);
  EXPECT_EQ(AddTransportListEntry(500, 5), 1u);
  EXPECT_EQ(readHostFile(file("TransportList.BBB")),
            Build().u32(100).u32(1).u32(400).u32(4).u32(300).u32(3).u32(500).u32(5).bytes());
  TRANSPORT_LIST_ENTRY e;
  // Unlike channels and schedule records, these entries are numbered from 0, so with four slots 3
  // is the last and 4 fails.
  EXPECT_EQ(ReadTransportListEntry(3, &e), 1u);
  EXPECT_EQ(e.Frequency, 500u);
  EXPECT_EQ(ReadTransportListEntry(4, &e), 0u);
  EXPECT_EQ(DeleteTransportListEntry(999, 9), 0u);
}

TEST_F(DataStoreSession, TheTransportTableKeepsOneHandlePerKeyAndClosesTheOnesItRefuses) {
  ASSERT_EQ(OpenTransportListFile(), 1u);
  const HANDLE first = OpenTransportProgramFile(kFreq, kTsid);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // Opening a listed key again gives back the handle already in the table, so callers share one
  // handle per transport and must not each close it.
  EXPECT_EQ(OpenTransportProgramFile(kFreq, kTsid), first);  // the second handle is closed
  DeleteTransportProgramFile(kFreq, kTsid);
  EXPECT_FALSE(std::filesystem::exists(file("479143000_7fe8.fre")));  // no handle left to keep it
  EXPECT_EQ(FindTransportFileHandle(kFreq, kTsid), INVALID_HANDLE_VALUE);

  // Fills the table completely. This works only if the deletion above freed its place; otherwise
  // the last open in the loop would be refused.
  for (DWORD i = 1; i <= kTransportFileTableSize; ++i) ASSERT_NE(OpenTransportProgramFile(i, 0), INVALID_HANDLE_VALUE);
  // The table is full, so the open fails although the file itself was created, as the deletion on
  // the next line shows.
  EXPECT_EQ(OpenTransportProgramFile(9999, 0), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileW(temp.platform("9999_0.fre").c_str()));    // refused, so closed
  // The list on disk is not bound by the size of the handle table: it holds one slot more than the
  // table can.
  EXPECT_EQ(GetTransportListCount(), kTransportFileTableSize + 1);  // the ones from the first part
  RemoveTransportFileHandle(5, 0);
  EXPECT_EQ(FindTransportFileHandle(5, 0), INVALID_HANDLE_VALUE);
}

TEST_F(DataStoreSession, DeleteProgramFilesRemovesTheListsAndEveryTransportFile) {
  ASSERT_EQ(InitialDigitalTVRelatedFilesAndDataStructure(), 1u);
  MPEG2_PROGRAM_INFO program;
  InitialMPEG2ProgramInfo(&program);
  program.ProgramNumber = 1;
  ASSERT_EQ(AppendProgramInfoToTransportFile(100, 1, &program), 1u);
  ASSERT_EQ(AppendProgramInfoToTransportFile(200, 2, &program), 1u);
  // The folder was empty at the start and this test opens neither the environment nor the schedule
  // nor the guide sites. An empty folder therefore means that both lists and the two .fre files
  // are gone, which on Windows requires their handles to be closed first.
  DeleteProgramFiles();
  EXPECT_TRUE(std::filesystem::is_empty(temp.host()));
}

// Holds the opener as a plain function pointer, so one loop can run the same two probes against
// each kind of file.
struct SharingCase {
  const char* name;
  DWORD (*open)();
  bool othersMayWrite;
};

TEST_F(DataStoreSession, EachFileSharesAsItsKindAllows) {
  const SharingCase cases[] = {
      {"Environment.CCC", OpenEnvironmentFile, true},
      {"ProgramList.AAA", OpenProgramListFile, true},
      {"TransportList.BBB", OpenTransportListFile, true},
      {"Schedule.SSS", OpenScheduleFile, false},
      {"IEPG.iii", OpenIEPGFile, true},
  };
  for (const SharingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The store's handle stays open during both probes. What they are allowed to do depends on the
    // sharing that this open granted.
    ASSERT_EQ(c.open(), 1u);
    const std::u16string path = temp.platform(c.name);
    // A second open must share the access that the first handle already has. The probe therefore
    // offers write sharing even though it only reads; without it the open would fail for any file
    // that the store holds for writing.
    HANDLE reader =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    // Asks for write access, which succeeds only where the store's own handle shares writing. The
    // schedule is the one file here that refuses it.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer != INVALID_HANDLE_VALUE, c.othersMayWrite);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  }
  // Delete does nothing for a file that is not open.
  CloseScheduleFile();
  // The deletion works on the file the store has open. Once that is closed the call leaves the
  // disk alone, and after reopening the same call removes the file.
  DeleteScheduleFile();
  EXPECT_TRUE(std::filesystem::exists(file("Schedule.SSS")));
  ASSERT_EQ(OpenScheduleFile(), 1u);
  DeleteScheduleFile();
  EXPECT_FALSE(std::filesystem::exists(file("Schedule.SSS")));
  EXPECT_EQ(WriteScheduleCount(1), 0u);  // no file, no write
}

TEST_F(DataStoreSession, ARecordInfoWrittenOverALongerOneLeavesNoOldTail) {
  const std::u16string path = temp.platform("x.OOO");
  HANDLE h = OpenRecordInfoFile(path.c_str());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  RECORD_LIST_INFO r{};
  InitialRecordListInfo(&r);
  r.Start = r.End = makeTime(2026, 1, 4, 1, 0, 0, 0);
  // Longer than the 2048 bytes that are read back, and placed before the media path in the file,
  // so a wrong skip over the text would spoil the path.
  BYTE text[3000] = {};
  r.pEventText = text;
  r.EventTextLength = sizeof text;
  char16_t mediaPath[] = u"/v/a.dts\0";
  r.pMediaPath = mediaPath;
  r.MediaPathLength = 10;
  ASSERT_EQ(WriteRecordInfoFile(h, &r), 1u);
  // A long event text is cut to 2048 bytes and the path behind it is still found.
  RECORD_LIST_INFO back{};
  ASSERT_EQ(ReadRecordInfoFile(h, &back), 1u);
  EXPECT_EQ(back.EventTextLength, 2048u);
  EXPECT_EQ(std::u16string(back.pMediaPath), u"/v/a.dts");
  EXPECT_EQ(back.MediaPathLength, 10u);
  // Writing again through the same handle now gives a much shorter file: 132 fixed bytes and ten
  // UTF-16 units of path, 152 in total. Without cutting the file, bytes of the old event text
  // would remain behind the path.
  r.pEventText = nullptr;
  r.EventTextLength = 0;
  ASSERT_EQ(WriteRecordInfoFile(h, &r), 1u);
  EXPECT_EQ(readHostFile(temp.host("x.OOO")).size(), 132u + 20);
  freeRecordInfoBuffers(&back);
  CloseRecordInfoFile(h);
}

TEST_F(DataStoreSession, TheFirstOfTwoProgramsWithOneNumberIsRead) {
  MPEG2_PROGRAM_INFO p;
  InitialMPEG2ProgramInfo(&p);
  p.ProgramNumber = 7;
  p.VideoPID = 0x111;
  ASSERT_EQ(AppendProgramInfoToTransportFile(100, 1, &p), 1u);
  p.VideoPID = 0x222;
  // An append does not look for an existing program with the same number, unlike the channel list,
  // which replaces a service in place. Both records are in the file and the search stops at the
  // first, so the later PID 0x222 is not seen.
  ASSERT_EQ(AppendProgramInfoToTransportFile(100, 1, &p), 1u);
  MPEG2_PROGRAM_INFO back{};
  ASSERT_EQ(ReadProgramInfoFromTransportFile(100, 1, 7, &back), 1u);
  EXPECT_EQ(back.VideoPID, 0x111);
  EXPECT_EQ(ReadProgramInfoFromTransportFile(100, 2, 7, &back), 0u);  // no such transport
}

TEST(DataStoreRecords, InitialisersAndDeepCopy) {
  RECORD_LIST_INFO r;
  // A recognisable pattern shows which fields the initialiser sets and which it skips. The
  // pointers are nulled right after, because the pattern would leave them as invalid addresses.
  std::memset(&r, 0x5A, sizeof r);
  r.pProviderName = r.pServiceName = r.pEventName = r.pEventText = nullptr;
  r.pMediaPath = nullptr;
  InitialRecordListInfo(&r);
  EXPECT_EQ(r.NetworkKind, kNetworkKindNotISDB);
  EXPECT_EQ(r.LogicalChannel, 0);
  EXPECT_EQ(r.EventTextLength, 0u);
  EXPECT_EQ(r.VideoPID, 0x5A5A);  // stream types and PIDs are left alone
  EXPECT_EQ(r.AudioStreamType, 0x5A5A5A5Au);

  EPG_PROGRAM_INFO e;
  InitialEPGProgramInfo(&e);
  EXPECT_EQ(e.StartYear, 0);
  EXPECT_EQ(e.Reserved, 12u);
  EXPECT_EQ(e.ServiceID, 0xFFFF);

  MPEG2_PROGRAM_INFO source, target;
  InitialMPEG2ProgramInfo(&source);
  InitialMPEG2ProgramInfo(&target);
  BYTE name[] = {'A', 'B'};
  source.pServiceName = name;
  source.ServiceNameLength = 2;
  source.ProgramNumber = 9;
  // Gives the target a buffer of its own from the store's allocator, so the copy has an old text
  // to replace. The source points at a stack array instead, so freeProgramInfoBuffers is called
  // for the target and must not be called for the source.
  target.pTransportStreamName = newByteBuffer(name, 2);
  target.TransportStreamNameLength = 2;
  CopyMPEG2ProgramInfo(&target, &source);
  EXPECT_EQ(target.ProgramNumber, 9);
  // A different address proves that the text itself was copied. The comparison after it also needs
  // a terminator, which the two-byte source array lacks.
  EXPECT_NE(target.pServiceName, name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(target.pServiceName)), "AB");
  EXPECT_EQ(target.pTransportStreamName, nullptr);  // the source has none
  EXPECT_EQ(target.TransportStreamNameLength, 0);
  freeProgramInfoBuffers(&target);
}


// Every field of every record kind carries its own value, so a field written to the wrong place,
// in the wrong width or not at all shows in the bytes; reading the bytes back and storing again
// (with the buffers hung back on) gives the same bytes.
SYSTEMTIME countingTime(WORD first) {
  return SYSTEMTIME{first,
                    static_cast<WORD>(first + 1),
                    static_cast<WORD>(first + 2),
                    static_cast<WORD>(first + 3),
                    static_cast<WORD>(first + 4),
                    static_cast<WORD>(first + 5),
                    static_cast<WORD>(first + 6),
                    static_cast<WORD>(first + 7)};
}

// Returns the builder it was given so that calls can be nested. The innermost call runs first,
// which makes the innermost range the first in the file.
Build& countingWords(Build& b, unsigned first, unsigned n) {
  for (unsigned i = 0; i < n; ++i) b.u16(first + i);
  return b;
}

// N comes from the store function's return type, so the size check compares the hand-made bytes
// with the size that the code declares. The store functions write a length as 0 when its buffer is
// null, and a loaded record has no buffers yet. hangBuffers puts the original pointers back;
// without it the second store would lose the lengths.
template <typename Record, std::size_t N>
void expectStoredForm(StoredBytes<N> (*store)(const Record&), Record (*load)(StoredIn<N>), const Record& record,
                      const Bytes& expected, void (*hangBuffers)(Record&, const Record&) = nullptr) {
  ASSERT_EQ(expected.size(), N);
  const StoredBytes<N> stored = store(record);
  EXPECT_EQ(Bytes(stored.begin(), stored.end()), expected);
  Record back = load(StoredIn<N>(expected.data(), N));
  if (hangBuffers) hangBuffers(back, record);
  const StoredBytes<N> again = store(back);
  EXPECT_EQ(Bytes(again.begin(), again.end()), expected);
}

TEST(DataStoreRecords, EveryFieldHasItsOwnStoredPlace) {
  // These arrays supply addresses that are not null and nothing else. The lengths given with them
  // are larger than one element, which is harmless because the fixed part of a record holds no
  // buffer contents.
  BYTE b1[1], b3[1], b4[1];
  WCHAR w[1];

  {
    SCOPED_TRACE("environment");
    // Negative integers and floats with different bit patterns show a wrong sign or a float
    // converted to an integer: -2 is stored as 0xFFFFFFFE, -2.0f as 0xC0000000.
    const ENVIRONMENT_SETTING e{0x100, 0x101, 0x102, -2, -3, 0x105, 1.5f, -2.0f, 0.25f, 3.0f,
                                0x10A, 0x10B, 0x10C, 0x10D, 0x10E, 0x10F, 0x110, 0x111, 0x112, 0x113};
    Build b;
    b.u32(0x100).u32(0x101).u32(0x102).u32(0xFFFFFFFE).u32(0xFFFFFFFD).u32(0x105);
    b.u32(0x3FC00000).u32(0xC0000000).u32(0x3E800000).u32(0x40400000);
    for (unsigned v = 0x10A; v <= 0x113; ++v) b.u32(v);
    expectStoredForm(storeEnvironment, loadEnvironment, e, b.bytes());
  }
  {
    SCOPED_TRACE("program list head");
    expectStoredForm(storeProgramListHead, loadProgramListHead, PROGRAM_LIST_HEAD{0x1234, 0x5678},
                     Build().u16(0x1234).u16(0x5678).bytes());
  }
  {
    SCOPED_TRACE("program list entry");
    // The 32-bit fields have their top bits set and the 16-bit ones do not. A field cut to 16 bits
    // would store 0x11 in place of 0xA0000011.
    const PROGRAM_LIST_INFO p{0xA0000011, 0xA0000022, 0x33,       0x44,       0xA0000055, 0xA0000066,
                              0x77,       0x88,       0xA0000099, 0xAA,       0xBB,       0xA00000CC,
                              0xA00000DD, 0xA00000EE, 0xA00000FF};
    expectStoredForm(storeProgramListInfo, loadProgramListInfo, p,
                     Build()
                         .u32(0xA0000011)
                         .u32(0xA0000022)
                         .u16(0x33)
                         .u16(0x44)
                         .u32(0xA0000055)
                         .u32(0xA0000066)
                         .u16(0x77)
                         .u16(0x88)
                         .u32(0xA0000099)
                         .u16(0xAA)
                         .u16(0xBB)
                         .u32(0xA00000CC)
                         .u32(0xA00000DD)
                         .u32(0xA00000EE)
                         .u32(0xA00000FF)
                         .bytes());
  }
  {
    SCOPED_TRACE("transport list entry");
    expectStoredForm(storeTransportEntry, loadTransportEntry, TRANSPORT_LIST_ENTRY{0xA1A2A3A4, 0xB1B2},
                     Build().u32(0xA1A2A3A4).u32(0xB1B2).bytes());
  }
  {
    SCOPED_TRACE("schedule");
    // The second buffer is missing: its length is stored as 0.
    const SCHEDULE_LIST_INFO s{0x11, 0x12, 0x13, 0x14, 0xA0000015, countingTime(0x20), countingTime(0x30),
                               countingTime(0x40), 0xA0000019, 10, b1, 11, nullptr, 12, b3, 13, b4,
                               {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8}};
    Build b;
    b.u16(0x11).u16(0x12).u16(0x13).u16(0x14).u32(0xA0000015);
    countingWords(countingWords(countingWords(b, 0x20, 8), 0x30, 8), 0x40, 8);
    // Four pairs of length and pointer slot. The second length was 11 in memory and becomes 0
    // because its buffer is null, while 10, 12 and 13 are kept.
    b.u32(0xA0000019).u32(10).u32(0).u32(0).u32(0).u32(12).u32(0).u32(13).u32(0);
    for (unsigned v = 0xF1; v <= 0xF8; ++v) b.u8(v);
    // The plus sign turns the lambda into a function pointer. The template deduces Record from
    // this argument too, and deduction does not convert a lambda by itself. pBuffer2 is left out
    // because it is null in the original.
    expectStoredForm(storeSchedule, loadSchedule, s, b.bytes(), +[](SCHEDULE_LIST_INFO& back, const SCHEDULE_LIST_INFO& from) {
      back.pBuffer1 = from.pBuffer1, back.pBuffer3 = from.pBuffer3, back.pBuffer4 = from.pBuffer4;
    });
  }
  {
    SCOPED_TRACE("guide site");
    // The address is the missing buffer here, so its length of 6 is stored as 0 while the name
    // keeps its 5.
    const IEPG_LIST_INFO s{0x31, 0x32, 5, w, 6, nullptr};
    expectStoredForm(storeIEPG, loadIEPG, s, Build().u16(0x31).u16(0x32).u32(5).u32(0).u32(0).u32(0).bytes(),
                     +[](IEPG_LIST_INFO& back, const IEPG_LIST_INFO& from) { back.pName = from.pName; });
  }
  {
    SCOPED_TRACE("recording information");
    // The event text is missing: its length is stored as 0.
    const RECORD_LIST_INFO r{0x11,       0x12,       countingTime(0x20), countingTime(0x30), countingTime(0x40),
                             0xA0000015, 0x51,       0x52,               0x53,               0x54,
                             0x55,       0x56,       0x57,               {0x61, 0x62, 0x63}, 20,
                             b1,         21,         b3,                 22,                 b4,
                             23,         nullptr,    24,                 w,                  0xA0000071,
                             0x72,       0x73,       0xA0000074,         0x75,               0x76};
    Build b;
    b.u16(0x11).u16(0x12);
    countingWords(countingWords(countingWords(b, 0x20, 8), 0x30, 8), 0x40, 8);
    b.u32(0xA0000015);
    countingWords(b, 0x51, 7);
    countingWords(b, 0x61, 3);
    // Five pairs of length and pointer slot. The fourth, for the event text, is all zero although
    // the record announces 23 bytes; the media path behind it keeps its 24.
    b.u32(20).u32(0).u32(21).u32(0).u32(22).u32(0).u32(0).u32(0).u32(24).u32(0);
    b.u32(0xA0000071).u16(0x72).u16(0x73).u32(0xA0000074).u16(0x75).u16(0x76);
    expectStoredForm(storeRecordInfo, loadRecordInfo, r, b.bytes(), +[](RECORD_LIST_INFO& back, const RECORD_LIST_INFO& from) {
      back.pProviderName = from.pProviderName, back.pServiceName = from.pServiceName;
      back.pEventName = from.pEventName, back.pMediaPath = from.pMediaPath;
    });
  }
}

}  // namespace
