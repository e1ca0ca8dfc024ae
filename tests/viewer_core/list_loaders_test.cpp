// Loading the recording, schedule and guide-site files into their lists and windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/file.h"
#include "platform/win32/handle.h"
#include "platform/win32/wstring.h"
#include "tests/viewer_core/data_store_fixture.h"
#include "tests/viewer_core/porting_recorder.h"
#include "tests/viewer_core/recorded_stream.h"
#include "viewer/core/data_store.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/registry_settings.h"

// The schedule list's copies, with one made to fail on request (the program links with the core's
// GetScheduleListItem wrapped, see CMakeLists.txt).
namespace {
int failScheduleCopyAt = -1;
}
extern "C" {
DWORD __real__ZN6viewer19GetScheduleListItemEjPNS_18SCHEDULE_LIST_INFOE(DWORD, viewer::SCHEDULE_LIST_INFO*);
DWORD __wrap__ZN6viewer19GetScheduleListItemEjPNS_18SCHEDULE_LIST_INFOE(DWORD position, viewer::SCHEDULE_LIST_INFO* out) {
  if (failScheduleCopyAt >= 0 && static_cast<DWORD>(failScheduleCopyAt) == position) {
    failScheduleCopyAt = -1;
    return 0;
  }
  return __real__ZN6viewer19GetScheduleListItemEjPNS_18SCHEDULE_LIST_INFOE(position, out);
}
}

namespace {

using namespace viewer;
using viewertest::makeTime;
using viewertest::portingCalls;

class ListLoadersTest : public viewertest::StoreTest {
 protected:
  ListLoadersTest() {
    InitialInMemoryLists();
    portingCalls().clear();
  }
  ~ListLoadersTest() override { UnInitialInMemoryLists(); }

  // Writes "<name>.OOO" describing a recording whose media file is `media` (a path below the
  // folder).
  void describeRecording(const std::string& name, const std::string& media, std::size_t zeros = 2) {
    std::u16string path = temp.platform(media);
    path.append(zeros, u'\0');
    RECORD_LIST_INFO r{};
    InitialRecordListInfo(&r);
    r.Start = makeTime(2026, 3, 5, 6, 20, 0, 0);
    r.End = makeTime(2026, 3, 5, 6, 21, 0, 0);
    r.Length = makeTime(0, 0, 0, 0, 1, 0, 0);
    r.pMediaPath = path.data();
    r.MediaPathLength = static_cast<DWORD>(path.size());
    const HANDLE h = OpenRecordInfoFile(temp.platform(name + ".OOO").c_str());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WriteRecordInfoFile(h, &r), 1u);
    CloseRecordInfoFile(h);
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

  static HANDLE holdOpen(const std::u16string& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

TEST_F(ListLoadersTest, RecordingsAreListedDeletedOrLeftByWhatBecameOfTheirMediaFile) {
  viewertest::writeHostFile(file("kept.ts"), {1, 2, 3});
  viewertest::writeHostFile(file("playing.ts"), {1, 2, 3});
  describeRecording("kept", "kept.ts");
  describeRecording("deleted", "deleted.ts");
  describeRecording("playing", "playing.ts");
  describeRecording("recording", "recording.ts");
  describeRecording("unreachable", "gone-folder/unreachable.ts");
  describeRecording("data-named", "made-by-probe.ts");
  viewertest::writeHostFile(file("empty.OOO"), {});
  viewertest::writeHostFile(file("damaged.OOO"), {1, 2, 3});

  // The playback graph holds its file; a recording in progress holds its description.
  const HANDLE playback = holdOpen(temp.platform("playing.ts"), GENERIC_READ);
  const HANDLE recording = holdOpen(temp.platform("recording.OOO"), GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(playback, INVALID_HANDLE_VALUE);
  ASSERT_NE(recording, INVALID_HANDLE_VALUE);
  std::filesystem::remove(file("made-by-probe.ts"));

  FindAllRecordInfoFile(temp.platform("playing.ts").c_str());
  CloseHandle(playback);
  CloseHandle(recording);

  std::vector<std::pair<std::u16string, DWORD>> listed;
  for (const auto& call : portingCalls()) listed.emplace_back(call.text, call.a);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::pair<std::u16string, DWORD>>{{temp.platform("kept.ts"), 0},
                                                                    {temp.platform("playing.ts"), 1}}));
  EXPECT_EQ(GetRecordListCount(), 2u);
  EXPECT_EQ(RecordViewFilled, 1u);

  struct Case {
    const char* file;
    bool exists;
  };
  const Case cases[] = {
      {"kept.OOO", true},        {"deleted.OOO", false},     {"playing.OOO", true},
      {"recording.OOO", true},   {"unreachable.OOO", true},  {"gone-folder", false},
      {"data-named.OOO", false}, {"made-by-probe.ts", false}, {"empty.OOO", false},
      {"damaged.OOO", true},     {"deleted.ts", false},
  };
  for (const Case& k : cases) EXPECT_EQ(exists(k.file), k.exists) << k.file;
}

TEST_F(ListLoadersTest, PlaybackOfAnotherFileListsABusyRecordingAsNotPlaying) {
  viewertest::writeHostFile(file("busy.ts"), {1});
  describeRecording("busy", "busy.ts");
  const HANDLE other = holdOpen(temp.platform("busy.ts"), GENERIC_READ);
  FindAllRecordInfoFile(nullptr);
  CloseHandle(other);
  ASSERT_EQ(portingCalls().size(), 1u);
  EXPECT_EQ(portingCalls()[0].a, 0u);
}

TEST_F(ListLoadersTest, ThePlayingPathIsMatchedOverTheStoredPathLength) {
  // A description whose stored length counts its path without the zeros: the playing path is
  // compared over those units alone.
  viewertest::writeHostFile(file("busy.ts"), {1});
  describeRecording("busy", "busy.ts", 0);
  const HANDLE playback = holdOpen(temp.platform("busy.ts"), GENERIC_READ);
  FindAllRecordInfoFile((temp.platform("busy.ts") + u".part").c_str());
  ASSERT_EQ(portingCalls().size(), 1u);
  EXPECT_EQ(portingCalls()[0].a, 1u);
  // Written as the viewer writes it, the zeros end the comparison.
  portingCalls().clear();
  UnInitialInMemoryLists();
  InitialInMemoryLists();
  describeRecording("busy", "busy.ts");
  FindAllRecordInfoFile((temp.platform("busy.ts") + u".part").c_str());
  CloseHandle(playback);
  ASSERT_EQ(portingCalls().size(), 1u);
  EXPECT_EQ(portingCalls()[0].a, 0u);
}

// A recording cut short by a crash: its description was written at the start (end = start, no
// length), or not at all (an empty file). Each is listed with the length its stream shows, and
// the list goes by the time the recordings began, not by their files' names.
TEST_F(ListLoadersTest, RecordingsCutShortAreListedWithTheirStreamsLengthInTheOrderTheyBegan) {
  auto describe = [&](const std::string& name, const std::string& media, SYSTEMTIME start, SYSTEMTIME end) {
    describeRecording(name, media);
    const HANDLE h = OpenRecordInfoFile(temp.platform(name + ".OOO").c_str());
    RECORD_LIST_INFO r{};
    InitialRecordListInfo(&r);
    ASSERT_EQ(ReadRecordInfoFile(h, &r), 1u);
    r.Start = start;
    r.End = end;
    r.Length = makeTime(0, 0, 0, 0, end.wHour - start.wHour, end.wMinute - start.wMinute, 0);
    ASSERT_EQ(WriteRecordInfoFile(h, &r), 1u);
    CloseRecordInfoFile(h);
    freeRecordInfoBuffers(&r);
  };
  const std::u16string savedRecordFolder(RecordFolder);
  win32::copyBounded(RecordFolder, kPathUnits, temp.platform() + u"\\");
  // Begun at 20:00, cut after 10 s, its clock wrapping 3 s in and its last packet cut short.
  viewertest::writeRecordedStream(file("cut.dts"), 10'000, viewertest::kPcrWrap27MHz - 3ull * 27'000'000, true);
  describe("557143000_20260306_200000", "cut.dts", makeTime(2026, 3, 5, 6, 20, 0, 0), makeTime(2026, 3, 5, 6, 20, 0, 0));
  // Begun at 19:10 and cut after 5 s, before its description was written.
  viewertest::writeRecordedStream(file("485143000_20260306_191000.dts"), 5'000);
  viewertest::writeHostFile(file("485143000_20260306_191000.OOO"), {});
  // Program streams: begun at 20:15 and cut after 7 s inside a pack, its clock wrapping 2 s in; begun
  // at 19:40 and cut after 4 s before its description was written.
  viewertest::writeRecordedProgramStream(file("cut.mpg"), 7'000, (std::uint64_t{1} << 33) - 2 * 90'000, true);
  describe("557143000_20260306_201500", "cut.mpg", makeTime(2026, 3, 5, 6, 20, 15, 0), makeTime(2026, 3, 5, 6, 20, 15, 0));
  viewertest::writeRecordedProgramStream(file("557143000_20260306_194000.mpg"), 4'000);
  viewertest::writeHostFile(file("557143000_20260306_194000.OOO"), {});
  // Finished, begun at 20:30, on the lowest frequency.
  viewertest::writeHostFile(file("done.ts"), {1});
  describe("473143000_20260306_203000", "done.ts", makeTime(2026, 3, 5, 6, 20, 30, 0), makeTime(2026, 3, 5, 6, 21, 30, 0));

  FindAllRecordInfoFile(nullptr);
  win32::copyBounded(RecordFolder, kPathUnits, savedRecordFolder);

  // Each listed recording: its media file, start, end and length.
  auto listed = [] {
    std::vector<std::string> out;
    for (DWORD i = 0; i < GetRecordListCount(); ++i) {
      RECORD_LIST_INFO r{};
      InitialRecordListInfo(&r);
      if (!GetRecordListItem(i, &r)) continue;
      const std::u16string media = r.pMediaPath ? std::u16string(r.pMediaPath) : u"";
      char times[64];
      std::snprintf(times, sizeof times, " %02d:%02d:%02d-%02d:%02d:%02d %02d:%02d:%02d", r.Start.wHour, r.Start.wMinute,
                    r.Start.wSecond, r.End.wHour, r.End.wMinute, r.End.wSecond, r.Length.wHour, r.Length.wMinute,
                    r.Length.wSecond);
      out.push_back(win32::toUtf8(media.substr(media.find_last_of(u'\\') + 1)) + times);
      freeRecordInfoBuffers(&r);
    }
    return out;
  };
  const std::vector<std::string> expected = {
      "485143000_20260306_191000.dts 19:10:00-19:10:05 00:00:05",
      "557143000_20260306_194000.mpg 19:40:00-19:40:04 00:00:04",
      "cut.dts 20:00:00-20:00:10 00:00:10",
      "cut.mpg 20:15:00-20:15:07 00:00:07",
      "done.ts 20:30:00-21:30:00 01:00:00",
  };
  EXPECT_EQ(listed(), expected);
  // The descriptions are whole on the disk now: the next look reads the same without the streams.
  viewertest::writeHostFile(file("cut.dts"), {1});
  viewertest::writeHostFile(file("485143000_20260306_191000.dts"), {1});
  viewertest::writeHostFile(file("cut.mpg"), {1});
  viewertest::writeHostFile(file("557143000_20260306_194000.mpg"), {1});
  ClearRecordList();
  FindAllRecordInfoFile(nullptr);
  EXPECT_EQ(listed(), expected);
  EXPECT_FALSE(exists("557143000_20260306_200000.OOO.new"));
}

TEST_F(ListLoadersTest, SchedulesAndSitesAreNumberedStoredAndLoadedIntoTheirLists) {
  ASSERT_EQ(OpenScheduleFile(), 1u);
  ASSERT_EQ(OpenIEPGFile(), 1u);
  for (WORD channel : {4, 5}) {
    SCHEDULE_LIST_INFO s;
    InitialScheduleListInfo(&s);
    s.LogicalChannel = channel;
    s.Start = makeTime(2026, 3, 5, 6, 20, 0, 0);
    s.End = makeTime(2026, 3, 5, 6, 21, 0, 0);
    s.Length = makeTime(0, 0, 0, 0, 1, 0, 0);
    AddSchedule(&s);
    EXPECT_EQ(s.RecordId, channel - 3);
  }
  EXPECT_EQ(GetScheduleListCount(), 2u);
  WriteScheduleCount(5);  // the count overstates the entries that follow
  ClearScheduleList();
  portingCalls().clear();
  FindAllScheduleRecord(7);
  EXPECT_EQ(ScheduleViewFilled, 1u);
  ASSERT_EQ(portingCalls().size(), 2u);
  EXPECT_EQ(portingCalls()[1].a, 7u);
  EXPECT_EQ(portingCalls()[1].virtualChannel, 2);  // the record id

  ClearSchedule();
  EXPECT_EQ(ScheduleViewFilled, 0u);
  EXPECT_EQ(GetScheduleListCount(), 0u);
  EXPECT_EQ(ReadScheduleCount(), 0);

  const WORD sites = ReadIEPGCount();
  std::u16string name = u"Local guide", address = u"http://guide.example/";
  IEPG_LIST_INFO site;
  InitialIEPGListInfo(&site);
  site.pName = name.data();
  site.NameLength = static_cast<DWORD>(name.size());
  site.pAddress = address.data();
  site.AddressLength = static_cast<DWORD>(address.size());
  AddIEPG(&site);
  EXPECT_EQ(site.SiteId, sites + 1);
  ClearIEPGList();
  portingCalls().clear();
  FindAllIEPGInfo();
  EXPECT_EQ(IEPGViewFilled, 1u);
  ASSERT_EQ(portingCalls().size(), sites + 1u);
  EXPECT_EQ(portingCalls().back().text, u"Local guide");
  EXPECT_EQ(GetIEPGListCount(), sites + 1u);
}

TEST_F(ListLoadersTest, ScheduleSSSIsWrittenAgainFromTheListOnlyOnceEveryScheduleIsCopied) {
  ASSERT_EQ(OpenScheduleFile(), 1u);
  for (WORD channel : {4, 5, 6}) {
    SCHEDULE_LIST_INFO s;
    InitialScheduleListInfo(&s);
    s.LogicalChannel = channel;
    s.Start = makeTime(2026, 3, 5, 6, 20, 0, 0);
    s.End = makeTime(2026, 3, 5, 6, 21, 0, 0);
    std::string name = "Channel " + std::to_string(channel);
    s.pBuffer2 = reinterpret_cast<BYTE*>(name.data());
    s.Buffer2Length = static_cast<DWORD>(name.size());
    ASSERT_EQ(AddSchedule(&s), 1u);
  }
  ASSERT_EQ(RemoveScheduleListItem(0), 1u);

  // A copy that fails: nothing is emptied, the file keeps all three.
  failScheduleCopyAt = 1;
  EXPECT_EQ(RewriteScheduleFile(), 0u);
  EXPECT_EQ(ReadScheduleCount(), 3);
  SCHEDULE_LIST_INFO read;
  InitialScheduleListInfo(&read);
  ASSERT_EQ(ReadScheduleRecord(1, &read), 1u);
  EXPECT_EQ(read.LogicalChannel, 4);

  // Then the list as it is, numbered from 1, with the names.
  EXPECT_EQ(RewriteScheduleFile(), 1u);
  EXPECT_EQ(ReadScheduleCount(), 2);
  for (WORD id : {1, 2}) {
    ASSERT_EQ(ReadScheduleRecord(id, &read), 1u);
    EXPECT_EQ(read.LogicalChannel, id + 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.pBuffer2), read.Buffer2Length),
              "Channel " + std::to_string(id + 4));
  }
  freeScheduleBuffers(&read);

  ClearScheduleList();
  EXPECT_EQ(RewriteScheduleFile(), 1u);
  EXPECT_EQ(ReadScheduleCount(), 0);
}

}  // namespace
