// Damaged data-store files: every intact record still loads, nothing past a bad length or count is
// read, and no reader leaves its buffer.
#include <gtest/gtest.h>

#include <string>

#include "tests/viewer_core/data_store_fixture.h"
#include "viewer/core/data_store.h"

namespace {

using namespace viewer;
using viewertest::Build;
using viewertest::Bytes;
using viewertest::scheduleEntry;
using viewertest::siteEntry;
using viewertest::writeHostFile;

// Adds nothing to the shared fixture except a suite name of its own. The tests lean on the fixture
// for paths in a temporary folder and for closeAll(). Their common pattern is to write damaged
// bytes straight to disk, open them through the store's own functions, and then compare what each
// read returns and leaves in the record.
class CorruptStore : public viewertest::StoreTest {};

// Cuts an entry short to imitate a file that ends too early. n must not exceed the size of b,
// since the end iterator is computed without a check.
Bytes firstBytes(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); }

// ---- sound and picture settings

TEST_F(CorruptStore, AShortSettingsFileGivesTheDefaultsAndALongOneItsFirst80Bytes) {
  writeHostFile(file("Environment.CCC"), Bytes(10, 0xEE));
  ENVIRONMENT_SETTING e;
  // A ten-byte file still counts as success: the defaults are filled in and 1 is returned, so the
  // caller cannot tell a damaged file from a good one by the result.
  ASSERT_EQ(InitialEnvironmentSetting(&e), 1u);
  EXPECT_EQ(e.Volume, -1500);
  EXPECT_EQ(e.FormatVersion, kEnvironmentFormatVersion);
  EXPECT_EQ(viewertest::readHostFile(file("Environment.CCC")).size(), 80u);  // the defaults replace the stub
  closeAll();

  Build longer;
  // Four 4-byte values and 48 zeros make 64 bytes, so the version 7 sits at offset 64, and 12 more
  // zeros complete the 80 that are read. The 20 bytes of 0xEE lie beyond them and must be ignored.
  // 0xFFFFFF9C is -100 as a signed 32-bit volume.
  longer.u32(0).u32(0).u32(1).u32(0xFFFFFF9C).zeros(48).u32(7).zeros(12).fill(20, 0xEE);
  writeHostFile(file("Environment.CCC"), longer);
  ASSERT_EQ(InitialEnvironmentSetting(&e), 1u);
  EXPECT_EQ(e.InitialStartFlag, 0u);
  EXPECT_EQ(e.Mute, 1u);
  EXPECT_EQ(e.Volume, -100);
  EXPECT_EQ(e.FormatVersion, 7u);  // the caller resets the store for a foreign version
  // All 100 bytes are still there: unlike the short file, a longer one is not rewritten, neither
  // for its tail nor for its version.
  EXPECT_EQ(viewertest::readHostFile(file("Environment.CCC")), longer.bytes());
}

// ---- schedules

struct ScheduleCase {
  const char* what;
  Bytes file;
  // Record ids that must load, and ids that must be refused. The found ones are read first, so the
  // refused reads start from a record that is usually already filled.
  std::vector<WORD> found, missing;
};

// The stored count does not decide how far reading goes: 0xFFFF with two entries present yields
// those two. A length of 0xFFFFFFF0 would wrap to 0 if 16 were added in 32 bits, so it has to be
// refused before such a sum is relied on. An entry with an impossible date is passed over by
// itself, and the entry after it still loads.
TEST_F(CorruptStore, SchedulesLoadEveryIntactEntry) {
  const ScheduleCase cases[] = {
      {"count overstates the file",
       Build().u16(0xFFFF).raw(scheduleEntry(1, 2, "AB")).raw(scheduleEntry(2, 0, "")),
       {1, 2},
       {3, 0xFFFF}},
      {"cut in the middle of an entry",
       Build().u16(2).raw(scheduleEntry(1, 2, "AB")).raw(firstBytes(scheduleEntry(2, 0, ""), 50)),
       {1},
       {2}},
      {"buffer length near 2^32",
       Build().u16(2).raw(scheduleEntry(1, 1, "A")).raw(scheduleEntry(2, 0xFFFFFFF0, "B")),
       {1},
       {2}},
      {"buffer length beyond the file",
       Build().u16(2).raw(scheduleEntry(1, 0, "")).raw(scheduleEntry(2, 5, "AB")),
       {1},
       {2}},
      {"impossible date", Build().u16(2).raw(scheduleEntry(1, 1, "A", 13)).raw(scheduleEntry(2, 1, "B")), {2}, {1}},
      {"no entries", Build().u16(3), {}, {1}},
      {"empty file", Build(), {}, {1}},
  };
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case reuses the same file name, so the store is closed before the file is replaced.
    closeAll();
    writeHostFile(file("Schedule.SSS"), c.file);
    // Opening succeeds even for an empty file; damage shows only when a record is read.
    ASSERT_EQ(OpenScheduleFile(), 1u);
    // Shared by all reads of a case, so the checks on missing ids also prove that a failed read
    // clears what an earlier one left.
    SCHEDULE_LIST_INFO s{};
    for (WORD id : c.found) {
      ASSERT_EQ(ReadScheduleRecord(id, &s), 1u) << id;
      EXPECT_EQ(s.RecordId, id);
      EXPECT_EQ(s.pBuffer1, nullptr);
    }
    for (WORD id : c.missing) {
      EXPECT_EQ(ReadScheduleRecord(id, &s), 0u) << id;
      EXPECT_EQ(s.pBuffer2, nullptr);
      EXPECT_EQ(s.NetworkKind, kNetworkKindNotISDB);  // reset
    }
    freeScheduleBuffers(&s);
  }
}

// ---- guide sites

TEST_F(CorruptStore, GuideSitesWithLengthsThatWrapOrOverrunAreNotRead) {
  // 0x80000001 units doubled is 0x100000002, which keeps only 2 in 32 bits, exactly the bytes that
  // "C" occupies. An unchecked product would therefore look right. Site 3 is intact but lies
  // behind that length, so its start cannot be trusted and it is not found either.
  struct Case {
    const char* what;
    Bytes file;
    std::vector<WORD> found, missing;
  } cases[] = {
      {"name units whose doubling wraps 32 bits",
       Build()
           .u16(3)
           .raw(siteEntry(1, 1, u"A", 1, u"B"))
           .raw(siteEntry(2, 0x80000001, u"C", 0, u""))
           .raw(siteEntry(3, 1, u"D", 1, u"E")),
       {1},
       {2, 3}},
      {"address beyond the file",
       Build().u16(2).raw(siteEntry(1, 1, u"A", 1, u"B")).raw(siteEntry(2, 1, u"C", 9, u"D")),
       {1},
       {2}},
      {"odd byte at the end", Build().u16(1).raw(siteEntry(1, 1, u"A", 1, u"B")).u8(0x41), {1}, {2}},
      {"count overstates", Build().u16(500).raw(siteEntry(4, 2, u"AB", 0, u"")), {4}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    closeAll();
    writeHostFile(file("IEPG.iii"), c.file);
    ASSERT_EQ(OpenIEPGFile(), 1u);
    IEPG_LIST_INFO s{};
    for (WORD id : c.found) {
      ASSERT_EQ(ReadIEPGRecord(id, &s), 1u) << id;
      // ASSERT stops the test here, because the next line reads through the pointer.
      ASSERT_NE(s.pName, nullptr);
      EXPECT_EQ(s.pName[s.NameLength], 0);  // terminated in memory
    }
    for (WORD id : c.missing) {
      EXPECT_EQ(ReadIEPGRecord(id, &s), 0u) << id;
      EXPECT_EQ(s.pName, nullptr);
      EXPECT_EQ(s.NameLength, 0u);
    }
    freeIEPGBuffers(&s);
  }
}

// ---- recording information

Bytes recordInfo(DWORD provider, DWORD service, DWORD path, const Bytes& tail, WORD month = 12) {
  // The three lengths are written as given and the tail is appended as it is, so a case can claim
  // more than it supplies. Only the first time takes the month argument, so 13 spoils a single
  // field.
  return Build()
      .u16(1)
      .u16(2)
      .time(2026, month, 0, 13, 20, 0, 0)
      .time(2026, 12, 0, 13, 21, 0, 0)
      .time(0, 0, 0, 0, 1, 0, 0)
      .u32(0)
      .zeros(20)
      .u32(provider)
      .u32(0xFFFFFFFF)
      .u32(service)
      .u32(0xFFFFFFFF)
      .zeros(16)
      .u32(path)
      .u32(0xFFFFFFFF)
      .zeros(16)
      .raw(tail);
}

// A length that runs past the file fails the whole read, while one that is merely too large for
// the record is cut: 5000 path units are backed by 10000 bytes and become 1024. A path of 100
// units with only three supplied gives 0 and zero lengths.
TEST_F(CorruptStore, RecordInfoFilesWithBadLengthsOrDatesFailWhole) {
  struct Case {
    const char* what;
    Bytes file;
    DWORD result;
    // The service length counts bytes and the path length counts 16-bit units, both after any cut.
    DWORD serviceLength, pathLength;
  } cases[] = {
      {"intact", recordInfo(1, 2, 2, Build().text("PSV").utf16(std::u16string(u"a\0", 2))), 1, 2, 2},
      {"provider length near 2^32", recordInfo(0xFFFFFFFF, 0, 0, Build().text("P")), 0, 0, 0},
      {"path beyond the file", recordInfo(0, 0, 100, Build().utf16(u"abc")), 0, 0, 0},
      {"path of 5000 units cut to 1024", recordInfo(0, 0, 5000, Build().zeros(10000)), 1, 0, 1024},
      {"service name of 600 bytes cut to 512", recordInfo(0, 600, 0, Build().zeros(600)), 1, 512, 0},
      {"month 13", recordInfo(0, 0, 0, Build(), 13), 0, 0, 0},
      {"cut in the fixed part", firstBytes(recordInfo(0, 0, 0, Build()), 100), 0, 0, 0},
      {"empty", Build(), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeHostFile(file("r.OOO"), c.file);
    const std::u16string path = temp.platform("r.OOO");
    HANDLE h = OpenRecordInfoFile(path.c_str());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    RECORD_LIST_INFO r{};
    // EXPECT keeps going after a mismatch, so the buffers are still freed and the handle still
    // closed.
    EXPECT_EQ(ReadRecordInfoFile(h, &r), c.result);
    EXPECT_EQ(r.ServiceNameLength, c.serviceLength);
    EXPECT_EQ(r.MediaPathLength, c.pathLength);
    if (r.pMediaPath) {
      // The terminator lies one past the counted units, so a path cut to 1024 needs room for 1025.
      EXPECT_EQ(r.pMediaPath[r.MediaPathLength], 0);
    }
    freeRecordInfoBuffers(&r);
    CloseRecordInfoFile(h);
  }
}

// ---- program files of a transport

Bytes programEntry(WORD number, WORD tsName, WORD provider, WORD service, std::size_t nameBytes) {
  MPEG2_PROGRAM_INFO p;
  // Must come before the assignments below, or it would overwrite them.
  InitialMPEG2ProgramInfo(&p);
  p.ProgramNumber = number;
  p.TransportStreamNameLength = tsName;
  p.ServiceProviderNameLength = provider;
  p.ServiceNameLength = service;
  p.AudioCount = 2;
  p.SelectedAudioIndex = 7;  // outside the list
  const StoredProgramInfo head = storeProgramInfo(p);
  // nameBytes is independent of the three declared lengths; a smaller value makes the entry
  // overrun its file.
  return Build().raw(Bytes(head.begin(), head.end())).fill(nameBytes, 'n');
}

// Names have variable length, so reaching entry 2 means stepping over the names of entry 1. With
// lengths 1, 2 and 3 and six bytes present, the step lands on entry 2; with 300 declared and ten
// present, the search ends with nothing found.
TEST_F(CorruptStore, ProgramFilesStopAtTheFirstEntryThatOverrunsTheFile) {
  struct Case {
    const char* what;
    Bytes file;
    WORD number;
    DWORD found;
  } cases[] = {
      {"earlier entry before a trailing partial one", Build().raw(programEntry(1, 0, 0, 2, 2)).zeros(100), 1, 1},
      {"entry behind a name that runs past the end", Build().raw(programEntry(1, 0, 0, 300, 10)), 2, 0},
      {"the entry itself is cut", Build().raw(programEntry(2, 0, 3, 3, 4)), 2, 0},
      {"name length 0xFFFF in a skipped entry",
       Build().raw(programEntry(1, 0xFFFF, 0, 0, 0)).raw(programEntry(2, 0, 0, 0, 0)), 2, 0},
      {"found after an entry with names", Build().raw(programEntry(1, 1, 2, 3, 6)).raw(programEntry(2, 0, 0, 1, 1)), 2,
       1},
      {"empty", Build(), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    closeAll();
    writeHostFile(file("100_1.fre"), c.file);
    // The pair 100 and 1 matches the file name 100_1.fre and the arguments of the read below. The
    // list must be opened before the table is loaded from it.
    writeHostFile(file("TransportList.BBB"), Build().u32(100).u32(1));
    ASSERT_EQ(OpenTransportListFile(), 1u);
    LoadTransportFileTable();
    MPEG2_PROGRAM_INFO p{};
    EXPECT_EQ(ReadProgramInfoFromTransportFile(100, 1, c.number, &p), c.found);
    if (c.found) {
      EXPECT_EQ(p.ProgramNumber, c.number);
      // The stored index 7 lies outside the two audio entries, so the reader falls back to the
      // first.
      EXPECT_EQ(p.SelectedAudioIndex, 0);
    } else {
      // The record started as zeros, so 0xFFFF shows that the failed read reset it.
      EXPECT_EQ(p.ProgramNumber, 0xFFFF);
    }
    freeProgramInfoBuffers(&p);
  }
}

// ---- transport and channel lists

TEST_F(CorruptStore, TransportListSkipsDeletedSlotsAndEndsAtFrequencyZero) {
  writeHostFile(file("TransportList.BBB"),
                Build().u32(100).u32(1).fill(8, 0xFF).u32(200).u32(2).u32(0).u32(3).u32(300).u32(3).u8(1).u8(2).u8(3));
  ASSERT_EQ(OpenTransportListFile(), 1u);
  // Five 8-byte slots and three stray bytes make 43 bytes, which gives 5 whole slots. The deleted
  // and zero-frequency slots are counted too.
  EXPECT_EQ(GetTransportListCount(), 5u);
  LoadTransportFileTable();
  EXPECT_NE(FindTransportFileHandle(100, 1), INVALID_HANDLE_VALUE);
  EXPECT_NE(FindTransportFileHandle(200, 2), INVALID_HANDLE_VALUE);
  // This slot follows the one with frequency 0, so it is not loaded although its own values are
  // sound.
  EXPECT_EQ(FindTransportFileHandle(300, 3), INVALID_HANDLE_VALUE);
  // The filler of a deleted slot must not be found as if it were a transport.
  EXPECT_EQ(FindTransportFileHandle(0xFFFFFFFF, 0xFFFFFFFF), INVALID_HANDLE_VALUE);
}

TEST_F(CorruptStore, AChannelListWithACurrentChannelBeyondItLoadsNothingCurrent) {
  Build f;
  // Points at channel 9 in a list of one, whose 48 bytes are all 0xFF.
  f.u16(9).u16(1);
  for (int i = 0; i < 48; ++i) f.u8(0xFF);
  writeHostFile(file("ProgramList.AAA"), f);
  writeHostFile(file("TransportList.BBB"), Build().fill(8, 0xFF));
  ASSERT_EQ(InitialDigitalTVRelatedFilesAndDataStructure(), 1u);
  // Zero rather than 0xFFFF shows that the one existing entry was not taken in place of the
  // missing channel.
  EXPECT_EQ(dataStore().currentProgramListInfo.ServiceId, 0);
  EXPECT_EQ(dataStore().currentProgramInfo.ProgramNumber, 0xFFFF);
  PROGRAM_LIST_INFO p{};
  EXPECT_EQ(ReadProgramListInfo(1, &p), 1u);
  EXPECT_EQ(p.Frequency, 0xFFFFFFFFu);
  // Channels are numbered from 1, so 0 is refused just like a number past the end.
  EXPECT_EQ(ReadProgramListInfo(0, &p), 0u);
  EXPECT_EQ(ReadProgramListInfo(0xFFFF, &p), 0u);
}

}  // namespace
