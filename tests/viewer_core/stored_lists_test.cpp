// Schedule and guide-site files written by hand, as an older or damaged file would be, through the
// readers and loaders; and additions that cannot be stored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/file.h"
#include "platform/win32/wstring.h"
#include "platform/win32/trace.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/data_store_fixture.h"
#include "tests/viewer_core/porting_recorder.h"
#include "viewer/core/data_store.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"

namespace {

using namespace viewer;
using viewertest::Build;
using viewertest::Bytes;
using viewertest::portingCalls;
using viewertest::readHostFile;
using viewertest::scheduleEntry;
using viewertest::siteEntry;
using viewertest::writeHostFile;

// Keeps the in-memory lists alive from the constructor to the destructor, so the tests between can
// load, add and clear without setting them up. The recorder of porting calls is emptied after the
// set-up, which leaves only the calls a test causes itself. Checks then compare three things: the
// bytes in the file, the calls the loader made and the lines it traced.
class StoredLists : public viewertest::StoreTest {
 protected:
  StoredLists() {
    InitialInMemoryLists();
    portingCalls().clear();
  }
  ~StoredLists() override { UnInitialInMemoryLists(); }

  // What the loader listed: each call's id and name.
  std::vector<std::pair<WORD, std::string>> listedSchedules() const {
    // Pairs call number n with list item n, so it works only if the recorder was emptied together
    // with the list. The first half of a pair is the call's virtualChannel, which the expected
    // tables treat as the id. A call with another name fails the test here. If the item cannot be
    // fetched or has no buffer, the name stays empty and the comparison shows it.
    std::vector<std::pair<WORD, std::string>> out;
    for (const auto& call : portingCalls()) {
      EXPECT_EQ(call.name, "FillScheduleListViewer");
      SCHEDULE_LIST_INFO s;
      InitialScheduleListInfo(&s);
      const std::size_t index = out.size();
      std::string name;
      if (GetScheduleListItem(static_cast<DWORD>(index), &s) && s.pBuffer2)
        name.assign(reinterpret_cast<const char*>(s.pBuffer2), s.Buffer2Length);
      // GetScheduleListItem fills s with buffers that this side has to release, so it is done on
      // each pass, before s goes out of scope.
      freeScheduleBuffers(&s);
      out.emplace_back(call.virtualChannel, name);
    }
    return out;
  }

  // Keeps the lines that begin with the function name in brackets and cuts that prefix off. The 3
  // covers the two brackets and the one character after them: for "FindAllIEPGInfo", 15 letters,
  // the text is taken from position 18. A matching line needs at least that one character after
  // the bracket, or substr throws.
  std::vector<std::string> traced(const std::string& function) const {
    std::vector<std::string> out;
    for (const std::string& t : trace_)
      if (t.rfind("(" + function + ")", 0) == 0) out.push_back(t.substr(function.size() + 3));
    return out;
  }

  // Declared before sink_ because members are destroyed in reverse order: the sink goes first, so
  // its callback cannot append to a vector that is already gone.
  std::vector<std::string> trace_;
  win32::ScopedTraceSink sink_{[this](std::string_view text) { trace_.emplace_back(text); }};
};

// One hand-written file and what loading it should give. The order of listed matters, since it is
// compared with the calls in sequence: ascending id, not the order in the file.
struct ScheduleFileCase {
  const char* what;
  Bytes file;
  std::vector<std::pair<WORD, std::string>> listed;
  std::vector<std::string> skipped;  // the loader's trace
};

// The ids tried run from 1 up to the larger of the stored count and the highest id present. With a
// count of 5 and entries 1 and 4, the ids 2, 3 and 5 find nothing, and neighbours are joined in
// one trace line: "2 to 3", then "5". An entry with id 0 is neither listed nor traced.
TEST_F(StoredLists, EveryIntactScheduleIsFoundAndListedAndEachOneThatReadsNothingIsTraced) {
  // Where an id occurs twice, the first entry that reads properly wins: "two" hides "two again",
  // but a damaged "bad" gives way to the intact "one" behind it, and then nothing is traced for
  // that id. The cut-short entry announces 9 bytes of name and carries 3.
  const ScheduleFileCase cases[] = {
      {"ids out of order and repeated",
       Build()
           .u16(3)
           .raw(scheduleEntry(0, "zero"))
           .raw(scheduleEntry(2, "two"))
           .raw(scheduleEntry(1, "one"))
           .raw(scheduleEntry(2, "two again"))
           .raw(scheduleEntry(3, "three")),
       {{1, "one"}, {2, "two"}, {3, "three"}},
       {}},
      {"a damaged entry in the middle of three",
       Build().u16(3).raw(scheduleEntry(1, "one")).raw(scheduleEntry(2, "bad", 13)).raw(scheduleEntry(3, "three")),
       {{1, "one"}, {3, "three"}},
       {"schedule 2 reads nothing and is not listed"}},
      {"a damaged entry before an intact one of the same id",
       Build().u16(2).raw(scheduleEntry(1, "bad", 13)).raw(scheduleEntry(2, "two")).raw(scheduleEntry(1, "one")),
       {{1, "one"}, {2, "two"}},
       {}},
      {"a count larger than the entries",
       Build().u16(6).raw(scheduleEntry(1, "one")).raw(scheduleEntry(2, "two")),
       {{1, "one"}, {2, "two"}},
       {"schedules 3 to 6 read nothing and are not listed"}},
      {"a count smaller than the entries",
       Build().u16(1).raw(scheduleEntry(1, "one")).raw(scheduleEntry(3, "three")).raw(scheduleEntry(2, "two")),
       {{1, "one"}, {2, "two"}, {3, "three"}},
       {}},
      {"an entry cut short after two",
       Build().u16(3).raw(scheduleEntry(2, "two")).raw(scheduleEntry(1, "one")).raw(scheduleEntry(3, 9, "thr")),
       {{1, "one"}, {2, "two"}},
       {"schedule 3 reads nothing and is not listed"}},
      {"gaps in the ids",
       Build().u16(5).raw(scheduleEntry(1, "one")).raw(scheduleEntry(4, "four")),
       {{1, "one"}, {4, "four"}},
       {"schedules 2 to 3 read nothing and are not listed", "schedule 5 reads nothing and is not listed"}},
      {"the count alone", Build().u16(0), {}, {}},
  };
  for (const ScheduleFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is about to be replaced from outside, so the handle from the last case has to be
    // closed first. List, recorder and trace are emptied together; a leftover in one of them would
    // shift the index pairing in listedSchedules or add lines to the next case.
    closeAll();
    ClearScheduleList();
    portingCalls().clear();
    trace_.clear();
    writeHostFile(file("Schedule.SSS"), c.file);
    ASSERT_EQ(OpenScheduleFile(), 1u);

    FindAllScheduleRecord(0);
    EXPECT_EQ(listedSchedules(), c.listed);
    EXPECT_EQ(traced("FindAllScheduleRecord"), c.skipped);
    // The reader finds each listed entry by itself as well.
    SCHEDULE_LIST_INFO s{};
    // The record starts zeroed, is passed to one read after another and is released once after the
    // loop. For the case without entries the loop does not run, and the release gets the zeroed
    // record.
    for (const auto& [id, name] : c.listed) {
      ASSERT_EQ(ReadScheduleRecord(id, &s), 1u) << id;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.pBuffer2), s.Buffer2Length), name);
    }
    freeScheduleBuffers(&s);
    EXPECT_EQ(readHostFile(file("Schedule.SSS")), c.file);  // loading writes nothing
  }
}

// Guide sites follow the same rules as schedules: the first of two equal ids wins, id 0 is left
// out, and the search goes beyond a count that is too small. In the second case the count is 1 but
// an entry has id 3, so id 2 is searched for and traced.
TEST_F(StoredLists, EveryIntactGuideSiteIsFoundAndListed) {
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::pair<DWORD, std::u16string>> listed;
    std::vector<std::string> skipped;
  } cases[] = {
      {"a repeated id before the last",
       Build().u16(2).raw(siteEntry(1, u"A", u"a")).raw(siteEntry(1, u"B", u"b")).raw(siteEntry(2, u"C", u"c")),
       {{1, u"A"}, {2, u"C"}},
       {}},
      {"ids out of order, count smaller than the entries",
       Build().u16(1).raw(siteEntry(3, u"C", u"c")).raw(siteEntry(0, u"Z", u"z")).raw(siteEntry(1, u"A", u"a")),
       {{1, u"A"}, {3, u"C"}},
       {"guide site 2 reads nothing and is not listed"}},
      {"a count larger than the entries, the last one's address cut short",
       Build().u16(4).raw(siteEntry(1, u"A", u"a")).raw(siteEntry(2, u"B", u"b")).raw(siteEntry(3, 1, u"C", 8, u"c")),
       {{1, u"A"}, {2, u"B"}},
       {"guide sites 3 to 4 read nothing and are not listed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    closeAll();
    ClearIEPGList();
    portingCalls().clear();
    trace_.clear();
    writeHostFile(file("IEPG.iii"), c.file);
    ASSERT_EQ(OpenIEPGFile(), 1u);
    FindAllIEPGInfo();
    std::vector<std::pair<DWORD, std::u16string>> listed;
    // For guide sites the recorder holds the id in a and the name in text, so the names come
    // straight from the calls and not from the list. The list is checked by its length alone.
    for (const auto& call : portingCalls()) listed.emplace_back(call.a, call.text);
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(GetIEPGListCount(), c.listed.size());
    EXPECT_EQ(traced("FindAllIEPGInfo"), c.skipped);
  }
}

// The new id is one more than the larger of the count and the highest id present. Count 1 with
// entries 1 and 2 gives 3; count 3 with a cut-short third entry gives 4, so the broken entry's id
// is not used again; an empty file gives 1. The count written afterwards equals the new id, even
// where id 3 has no entry.
TEST_F(StoredLists, AnAdditionTakesTheIdAfterEveryEntryPresentAndCanBeReadBack) {
  const Bytes cutShort = scheduleEntry(3, 9, "thr");
  const struct Case {
    const char* what;
    Bytes file;
    WORD id;
    std::vector<std::pair<WORD, std::string>> listed;
    Bytes after;  // the file after the addition, less the new entry
  } cases[] = {
      {"an entry beyond the count (an addition cut short before its count)",
       Build().u16(1).raw(scheduleEntry(1, "one")).raw(scheduleEntry(2, "two")), 3,
       {{1, "one"}, {2, "two"}, {3, "new"}},
       Build().u16(3).raw(scheduleEntry(1, "one")).raw(scheduleEntry(2, "two"))},
      {"an entry cut short at the end, which the new one replaces",
       Build().u16(3).raw(scheduleEntry(1, "one")).raw(scheduleEntry(2, "two")).raw(cutShort), 4,
       {{1, "one"}, {2, "two"}, {4, "new"}},
       Build().u16(4).raw(scheduleEntry(1, "one")).raw(scheduleEntry(2, "two"))},
      {"an empty file", Build(), 1, {{1, "new"}}, Build().u16(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    closeAll();
    ClearScheduleList();
    writeHostFile(file("Schedule.SSS"), c.file);
    ASSERT_EQ(OpenScheduleFile(), 1u);
    uikit::ScriptedShell shell;
    // The entry expected on disk. Because the whole file is compared byte for byte, the channel,
    // time and name fields set below have to match what scheduleEntry writes.
    const Bytes added = scheduleEntry(c.id, "new");
    SCHEDULE_LIST_INFO s = {};
    InitialScheduleListInfo(&s);
    s.RecordId = 77;  // replaced
    s.PhysicalChannel = 14;
    s.LogicalChannel = c.id;
    s.VirtualChannel = 0x410;
    s.NetworkKind = 0;
    // 13 December 2026, 20:00 to 21:00; the length below holds the same hour as a time of its own,
    // with only the hour field set.
    s.Start = viewertest::makeTime(2026, 12, 0, 13, 20, 0, 0);
    s.End = viewertest::makeTime(2026, 12, 0, 13, 21, 0, 0);
    s.Length = viewertest::makeTime(0, 0, 0, 0, 1, 0, 0);
    std::string name = "new";
    // The record borrows the characters of a local string, which must outlive the call. For that
    // reason s is not passed to freeScheduleBuffers here, unlike the records that a reader has
    // filled. The length is 3, without the terminating zero.
    s.pBuffer2 = reinterpret_cast<BYTE*>(name.data());
    s.Buffer2Length = 3;
    EXPECT_EQ(AddSchedule(&s), 1u);
    EXPECT_EQ(s.RecordId, c.id);
    EXPECT_TRUE(shell.boxes.empty());
    // The hand-made entry differs from the stored one in its pointer slot only.
    Bytes expected = Build().raw(c.after).raw(added);
    // The new entry begins where c.after ends, and its pointer slot takes bytes 76 to 79 of the
    // entry. An address from memory means nothing in a file, so the stored slot is 0.
    for (std::size_t i = 0; i < 4; ++i) expected[c.after.size() + 76 + i] = 0;
    EXPECT_EQ(readHostFile(file("Schedule.SSS")), expected);
    // The addition has already put the entry in the list. Emptying the list and loading again
    // makes sure the names come from the file.
    ClearScheduleList();
    portingCalls().clear();
    FindAllScheduleRecord(0);
    EXPECT_EQ(listedSchedules(), c.listed);
  }
}

// ---- additions that cannot be stored

enum class Refusal { ReadOnlyFolder, DiskFull, ListFull };

// One refused addition. The member writable counts only for DiskFull, and box is the expected
// message with its "@" still in place.
struct RefusedCase {
  const char* what;
  bool site;
  Refusal refusal;
  unsigned long long writable;  // bytes the disk takes before it is full
  const char16_t* box;
};

// "@" stands for the file's path as the file manager shows it.
constexpr char16_t kScheduleReadOnly[] =
    u"The schedule was not saved: @ could not be written (writing there is not allowed: no permission, or the disk "
    u"is read-only). Make sure the folder can be written and the disk has space, then add the schedule again.";
constexpr char16_t kScheduleDiskFull[] =
    u"The schedule was not saved: @ could not be written (the disk is full). Make sure the folder can be written "
    u"and the disk has space, then add the schedule again.";
// Has no "@", because the list and not the file is the obstacle; the replacement step in the test
// then leaves the text as it is.
constexpr char16_t kScheduleListFull[] =
    u"The schedule was not saved: the list already holds the most schedules it can keep (65535). Delete some, "
    u"then add the schedule again.";
constexpr char16_t kSiteReadOnly[] =
    u"The TV guide site was not saved: @ could not be written (writing there is not allowed: no permission, or the "
    u"disk is read-only). Make sure the folder can be written and the disk has space, then add the site again.";

// A refused addition has to leave no mark: result 0, one message box, no porting call, an empty
// list and a file with its old bytes, even if part of the entry had been written before the disk
// filled up.
TEST_F(StoredLists, AnEntryThatCannotBeStoredIsNotListedAndTheBoxSaysWhy) {
  // The entry for "ABCD" takes 104 bytes plus 4 for the name, 108 in all. A limit of 0 stops the
  // first write, 60 stops inside the entry, and 108 lets the entry through but not the count that
  // follows.
  const RefusedCase cases[] = {
      {"schedule, read-only folder", false, Refusal::ReadOnlyFolder, 0, kScheduleReadOnly},
      {"schedule, disk full at once", false, Refusal::DiskFull, 0, kScheduleDiskFull},
      {"schedule, disk full inside the entry", false, Refusal::DiskFull, 60, kScheduleDiskFull},
      {"schedule, disk full at the count", false, Refusal::DiskFull, 104 + 4, kScheduleDiskFull},
      {"schedule, every id taken", false, Refusal::ListFull, 0, kScheduleListFull},
      {"guide site, read-only folder", true, Refusal::ReadOnlyFolder, 0, kSiteReadOnly},
  };
  const std::string folder = "device";
  const Bytes schedules = Build().u16(2).raw(scheduleEntry(1, "one")).raw(scheduleEntry(2, "two"));
  const Bytes sites = Build().u16(1).raw(siteEntry(1, u"A", u"a"));
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    closeAll();
    ClearScheduleList();
    ClearIEPGList();
    portingCalls().clear();
    std::filesystem::create_directory(temp.host(folder));
    ::chmod(temp.host(folder).c_str(), 0755);
    SetDeviceDataFolder(temp.platform(folder));
    const std::string path = temp.host(folder + (c.site ? "/IEPG.iii" : "/Schedule.SSS"));
    Bytes before = c.site ? sites : schedules;
    // Sets both bytes of the count, giving 65535, while the file still holds just two entries. The
    // count alone is enough for the addition to be refused.
    if (c.refusal == Refusal::ListFull) before[0] = before[1] = 0xFF;
    writeHostFile(path, before);

    uikit::ScriptedShell shell;
    SCHEDULE_LIST_INFO s;
    InitialScheduleListInfo(&s);
    s.Start = viewertest::makeTime(2026, 12, 0, 14, 20, 0, 0);
    s.End = viewertest::makeTime(2026, 12, 0, 14, 21, 0, 0);
    s.Length = viewertest::makeTime(0, 0, 0, 0, 1, 0, 0);
    std::string serviceName = "ABCD";
    s.pBuffer2 = reinterpret_cast<BYTE*>(serviceName.data());
    s.Buffer2Length = 4;
    std::u16string name = u"Guide", address = u"http://guide.example/";
    IEPG_LIST_INFO site;
    InitialIEPGListInfo(&site);
    site.pName = name.data();
    site.NameLength = static_cast<DWORD>(name.size());
    site.pAddress = address.data();
    site.AddressLength = static_cast<DWORD>(address.size());
    // Wrapped in a lambda because the disk-full cases run the same addition twice with the same
    // record. The strings above are declared outside it, as the records only point to them.
    const auto add = [&] { return c.site ? AddIEPG(&site) : AddSchedule(&s); };

    // Neither 0 nor 1, so an addition that never ran cannot pass for a refusal.
    DWORD result = 2;
    if (c.refusal == Refusal::ReadOnlyFolder) {
      // The folder and its file became read-only after the viewer started; the addition opens the
      // file again and is refused.
      ::chmod(path.c_str(), 0444);
      ::chmod(temp.host(folder).c_str(), 0555);
      // Permission bits do not hold back the superuser, so the addition has to run without those
      // rights for the refusal to happen.
      viewertest::runUnprivileged([&] { result = add(); });
    } else {
      // Opened before the write limit is set, so the limit applies to the writes of the addition
      // and not to anything the opening may write.
      ASSERT_EQ(c.site ? OpenIEPGFile() : OpenScheduleFile(), 1u);
      if (c.refusal == Refusal::DiskFull) win32::failWritesAfter(c.writable);
      result = add();
      // Lifted before the checks, since the second addition below needs working writes and the
      // limit would otherwise reach into later cases.
      win32::clearWriteFailure();
    }
    EXPECT_EQ(result, 0u);
    // A failed EXPECT lets the case go on to the clean-up at its end, where the folder gets its
    // permissions back. The box is looked at only if there is one.
    EXPECT_EQ(shell.boxes.size(), 1u);
    if (!shell.boxes.empty()) {
      std::u16string box = c.box;
      if (const std::size_t at = box.find(u'@'); at != std::u16string::npos)
        box.replace(at, 1, win32::fromUtf8(path));
      EXPECT_EQ(shell.boxes[0].text, box);
      EXPECT_EQ(shell.boxes[0].caption, u"Error");
    }
    EXPECT_TRUE(portingCalls().empty());
    // Zero and not two: the entries in the file were never loaded in this case, so the list would
    // hold only what the addition put there.
    EXPECT_EQ(GetScheduleListCount(), 0u);
    EXPECT_EQ(GetIEPGListCount(), 0u);
    EXPECT_EQ(readHostFile(path), before);

    // Once the disk has room again, the same addition is stored and listed.
    if (c.refusal == Refusal::DiskFull) {
      EXPECT_EQ(add(), 1u);
      // The file's count is still 2 after the refusal, so the retry gets id 3. A count or entry
      // left behind by the failed attempt would move it.
      EXPECT_EQ(s.RecordId, 3);
      EXPECT_EQ(GetScheduleListCount(), 1u);
      SCHEDULE_LIST_INFO back{};
      EXPECT_EQ(ReadScheduleRecord(3, &back), 1u);
      const std::string service = back.pBuffer2 ? std::string(reinterpret_cast<const char*>(back.pBuffer2),
                                                              back.Buffer2Length)
                                                  : std::string();
      EXPECT_EQ(service, "ABCD");
      freeScheduleBuffers(&back);
      EXPECT_EQ(ReadScheduleCount(), 3);
    }
    // Closed first, then the folder is made writable again, because entries cannot be removed from
    // a read-only folder without special rights.
    closeAll();
    ::chmod(temp.host(folder).c_str(), 0755);
    std::filesystem::remove_all(temp.host(folder));
  }
}

// The count needs two bytes, and these files have none or one. The single 0x7F must not survive as
// the low byte of a count: the result has to be the same as for the empty file, count 1 and an
// entry with id 1. The lengths in the entry are in UTF-16 units, so "N" is stored with length 1
// although it takes two bytes.
TEST_F(StoredLists, AFileTooShortForItsCountGetsOneWithTheFirstEntry) {
  for (const Bytes& stub : {Bytes{}, Bytes{0x7F}}) {
    closeAll();
    writeHostFile(file("IEPG.iii"), stub);
    ASSERT_EQ(OpenIEPGFile(), 1u);
    std::u16string name = u"N", address = u"a";
    IEPG_LIST_INFO site;
    InitialIEPGListInfo(&site);
    site.pName = name.data();
    site.NameLength = 1;
    site.pAddress = address.data();
    site.AddressLength = 1;
    uikit::ScriptedShell shell;
    ASSERT_EQ(AddIEPG(&site), 1u);
    // The count, then the entry with its pointer slots written as 0.
    EXPECT_EQ(readHostFile(file("IEPG.iii")),
              Build().u16(1).u16(1).u16(0).u32(1).u32(0).u32(1).u32(0).utf16(u"N").utf16(u"a").bytes());
  }
}

}  // namespace
