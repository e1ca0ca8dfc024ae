// The porting layer over the fake window layer and FakeQuillon: which window operations each
// callback calls and in what order, the texts of list rows, the scan progress and signal bars.
#include "viewer/core/porting_callbacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/fake_windows.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"

namespace {

using namespace viewer;
using viewerkit::FakeWindows;
using Ops = std::vector<std::string>;

// A program as the parser hands it over, with `name` as its raw service-name bytes.
struct Program {
  // The name comes in as a byte string, so names can hold control codes or be empty. The audio and
  // video entries are filled in to make this a program with picture and sound; tests that need
  // radio overwrite the video fields afterwards.
  explicit Program(WORD virtualChannel, const std::string& name = {}, WORD serviceId = 0x0401)
      : bytes(name.begin(), name.end()) {
    info = defaultProgramInfo();
    info.VirtualChannelNumber = virtualChannel;
    info.ProgramNumber = serviceId;
    info.VideoPID = 0x0111;
    info.VideoStreamType = STREAM_TYPE_MPEG2_VIDEO;
    info.AudioCount = 1;
    info.AudioPID[0] = 0x0112;
    info.AudioStreamType[0] = STREAM_TYPE_AAC_ADTS_AUDIO;
    setName(bytes);
  }
  // pServiceName points into this object's own `bytes`, so the Program must outlive the calls that
  // read `info`. A copied Program would still point into the source's bytes. An empty name is
  // passed as length 0 with a null pointer.
  void setName(const std::vector<BYTE>& name) {
    bytes = name;
    info.ServiceNameLength = static_cast<WORD>(bytes.size());
    info.pServiceName = bytes.empty() ? nullptr : bytes.data();
  }
  std::vector<BYTE> bytes;
  MPEG2_PROGRAM_INFO info;
};

// Sets up the viewer's global state for one test and takes it down again. The state under test
// lives in globals rather than in the fixture, so a test that changes a global not covered here
// has to put it back itself.
class PortingTest : public ::testing::Test {
 protected:
  // The two fakes are members, so they exist before this body runs. Clearing the program list is
  // itself logged as window operations, which is why the log is emptied last: a test that compares
  // the whole log starts from nothing.
  PortingTest() {
    BindQuillonImports(quillon.table(), u"Quillon");
    InitialInMemoryLists();
    delete LanguageMenuHolder;
    LanguageMenuHolder = new TStringList;
    // Line i of the language list reads "L" followed by i, so an expected text such as L753 shows
    // which line was looked up. The list has to stay longer than the highest line number the tests
    // expect.
    for (int i = 0; i < 800; ++i) LanguageMenuHolder->Add(u"L" + viewerkit::text(i));
    LanguageFontName = u"UiFace";
    setNetwork(4, 2);
    CurrentQuillonSource = kSourceLive;
    FirstSignalFlag = SecondSignalFlag = 0;
    ClearProgramListViewer();
    windows.clearLog();
  }
  // The members are destroyed after this body, so the lists are cleared and the library unbound
  // while both fakes still exist. The program list is cleared before the lists it works on are
  // taken down.
  ~PortingTest() override {
    ClearProgramListViewer();
    UnInitialInMemoryLists();
    CurrentQuillonSource = kSourceNone;
    ReleaseLanguageResources();
    UnbindQuillonImports();
  }

  // The device's network type and the "ISDBT Location" setting.
  void setNetwork(DWORD networkType, DWORD location) {
    quillon.setResult("QLN_CheckDigitalTVNetworkType", networkType);
    SelectLocationFont(location);
  }
  // Tab kinds as the menu window sets them up for a network.
  void setTabs(std::initializer_list<DWORD> kinds) {
    int t = 0;
    for (DWORD k : kinds) ChannelTabs[t++].Kind = k;
  }
  // Argument 1 of a channel row is its text; argument 0 is the video flag, 2 the network kind and
  // 3 the font. With no row logged the result is empty.
  std::u16string lastRowText() const {
    const auto rows = windows.calls("TForm11::AppendChannelRow");
    return rows.empty() ? u"" : rows.back().args[1];
  }

  viewerkit::FakeQuillon quillon;
  FakeWindows windows;
};

TEST_F(PortingTest, ClearingTheProgramListEmptiesMenuOverlayEditorAndTables) {
  setTabs({0, 1});
  Program p(0x0401, "News");
  // The arguments before the program are the physical, logical and virtual channel, the two values
  // by which a transport is later removed, and the network kind.
  FillProgramListViewer(27, 1, 0x0401, 557143000, 0x7FE0, 0, &p.info);
  ASSERT_EQ(ChannelRowCount, 1);
  windows.clearLog();

  ClearProgramListViewer();
  EXPECT_EQ(windows.ops(),
            (Ops{"TForm11::ClearChannelList", "TForm2::ClearChannelList", "TForm7::ClearScheduleChannelTables"}));
  EXPECT_EQ(ChannelRowCount, 0);
  EXPECT_EQ(ChannelIndexTables.LogicalChannel[0], 0);
  EXPECT_EQ(GetProgramListCount(), 0u);
  EXPECT_EQ(ChannelTabs[0].ChannelCount, 0);
  EXPECT_EQ(ChannelTabs[0].Kind, 0u);  // the tabs keep their kinds
}

TEST_F(PortingTest, ProgramRowsFollowLocationKindAndNetwork) {
  struct Case {
    const char* what;
    DWORD networkType, location, kind;
    WORD virtualChannel;
    // Names that begin with 0x0E are written as two adjacent literals. A hex escape takes in every
    // hex digit after it, so "\x0EA1" would be read as one escape instead of the code followed by
    // A1.
    std::string name;
    std::u16string row;
  };
  const Case cases[] = {
      {"no location: the name alone", 4, 0, 0, 0x0401, "News 24", u"News 24"},
      {"BS numbers whole", 4, 2, 3, 0x0101, "Sat", u"CH 257 Sat"},
      {"CS numbers whole", 4, 2, 4, 0x0203, "Sat", u"CH 515 Sat"},
      {"major and minor", 4, 2, 0, 0x0401, "News 24", u"CH 4.1 News 24"},
      {"digits kept outside Japan", 13, 2, 0, 0x0401, "A1", u"CH 4.1 A1"},
      {"one-segment suffix", 4, 2, 1, 0x0402, "Mobile", u"CH 4.2 Mobile(1L753)"},
      {"unnamed program", 4, 2, 0, 0x0401, "", u"CH 4.1 L314"},
      {"unnamed one-segment program", 4, 0, 1, 0x0401, "", u"L314(1L753)"},
      // Japan on a terrestrial network: the ARIB text is converted by the media library and its
      // digits blanked; the name is written in the alphanumeric set (LS1).
      {"Japan, type 13", 13, 1, 1, 0x0401,
       "\x0E"
       "A1",
       u"CH 4.1 A (1L753)"},
      {"Japan, type 17", 17, 1, 0, 0x0401,
       "\x0E"
       "A1",
       u"CH 4.1 A "},
      {"Japan on BS: digits kept", 9, 1, 3, 0x0101,
       "\x0E"
       "A1",
       u"CH 257 A1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setNetwork(c.networkType, c.location);
    setTabs({0, 1, 3, 4});
    Program p(c.virtualChannel, c.name);
    FillProgramListViewer(27, 1, c.virtualChannel, 557143000, 0x7FE0, c.kind, &p.info);
    const auto rows = windows.calls("TForm11::AppendChannelRow");
    // Stops the test here when the count is wrong, because the next check reads rows[0]. The count
    // of one also depends on the log being emptied at the end of each pass.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].args, (std::vector<std::u16string>{u"1", c.row, viewerkit::text(c.kind), u"UiFace"}));
    // The overlay gets the same row.
    ASSERT_EQ(windows.calls("TForm2::AppendChannelRow").size(), 1u);
    EXPECT_EQ(windows.calls("TForm2::AppendChannelRow")[0].args, rows[0].args);
    ClearProgramListViewer();
    windows.clearLog();
  }
  // Japan converts through the media library and gives every buffer back.
  EXPECT_GT(quillon.callCount("QLN_ConvertStringJIS2Unicode"), 0u);
  EXPECT_EQ(quillon.liveConvertedBuffers(), 0u);
}

TEST_F(PortingTest, ProgramsEnterTabsEditorTablesAndKeyTables) {
  setTabs({0, 1, 3, 4});
  struct Entry {
    WORD logical;
    DWORD kind;
    int tab;            // tab expected to hold it, -1 none
    int scheduleTable;  // -1 none
  };
  // The tab is the position of the kind in setTabs, so kind 3 is tab 2. The schedule editor's
  // tables have their own order: kind 0 goes to table 1 and kind 1 to table 0. Kind 2 shares table
  // 1 although it has no tab, and kind 5 goes to neither a tab nor a table.
  const Entry entries[] = {{1, 0, 0, 1}, {2, 1, 1, 0}, {3, 2, -1, 1}, {4, 3, 2, 2}, {5, 4, 3, 3}, {6, 5, -1, -1}};
  for (const Entry& e : entries) {
    Program p(static_cast<WORD>(0x0400 + e.logical), "S");
    FillProgramListViewer(static_cast<WORD>(20 + e.logical), e.logical, p.info.VirtualChannelNumber, 557143000, 1,
                          e.kind, &p.info);
  }
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.logical);
    // A channel that is in no tab is reported with kind 6, the same value that marks a tab not in
    // use.
    EXPECT_EQ(Form11->GetChannelTabKind(e.logical), e.tab >= 0 ? ChannelTabs[e.tab].Kind : 6u);
    for (int t = 0; t < 4; ++t) {
      const auto& table = windows.scheduleChannels[t];
      EXPECT_EQ(std::find(table.begin(), table.end(), e.logical) != table.end(), t == e.scheduleTable);
    }
    // The three numbers are built from different bases, 20, 0 and 0x0400, so a lookup that mixes
    // up its outputs fails here. Channel 3 must give 23, 3 and 0x0403.
    WORD physical = 0, logical = 0, virtualChannel = 0;
    ASSERT_TRUE(GetChannelIndexEntry(e.logical, &physical, &logical, &virtualChannel));
    EXPECT_EQ(physical, 20 + e.logical);
    EXPECT_EQ(logical, e.logical);
    EXPECT_EQ(virtualChannel, 0x0400 + e.logical);
  }
  // Kinds 2 and 5 have no tab here.
  EXPECT_EQ(ChannelTabs[3].ChannelCount, 1);
  // The slot behind the last channel reads 0, so tab 3 holds the one channel of kind 4 and nothing
  // was appended after it.
  EXPECT_EQ(ChannelTabs[3].Channels[1], 0);
  EXPECT_EQ(GetProgramListCount(), 6u);
  // The key tables answer only for channels entered.
  EXPECT_FALSE(GetChannelIndexEntry(0, nullptr, nullptr, nullptr));
  EXPECT_FALSE(GetChannelIndexEntry(7, nullptr, nullptr, nullptr));
  EXPECT_FALSE(GetChannelIndexEntry(600, nullptr, nullptr, nullptr));
}

TEST_F(PortingTest, OtherNetworksListTheirChannelsInTheSingleListOfTabOne) {
  // A DVB device: the menu window sets up tab 1 alone, with kind 5.
  setNetwork(18, 2);
  // Kind 6 marks the three tabs that are not in use. In the earlier setup kind 5 had no tab; here
  // the first tab takes it.
  setTabs({5, 6, 6, 6});
  for (WORD logical : {1, 2}) {
    Program p(static_cast<WORD>(0x0400 + logical), "DVB");
    FillProgramListViewer(30, logical, p.info.VirtualChannelNumber, 546000000, 1, 5, &p.info);
  }
  EXPECT_EQ(ChannelTabs[0].ChannelCount, 2);
  EXPECT_EQ(ChannelTabs[0].Channels[0], 1);
  EXPECT_EQ(ChannelTabs[0].Channels[1], 2);
  EXPECT_EQ(Form11->GetChannelTabKind(2), 5u);
  for (int t = 1; t < 4; ++t) EXPECT_EQ(ChannelTabs[t].ChannelCount, 0) << t;
  EXPECT_EQ(windows.calls("TForm11::AppendChannelRow").size(), 2u);

  // A kind no channel can have (a damaged list) lands in no tab, not in one of those not in use.
  for (DWORD kind : {6u, 7u, 0xFFFFFFFFu}) {
    // Kind 6 equals the Kind of the second to fourth tabs, so a plain comparison of kinds would
    // put this channel there. Logical channel 9 is used nowhere else in the test, which lets the
    // count below find it in whichever tab it landed.
    Program p(0x0409, "Bad");
    FillProgramListViewer(30, 9, 0x0409, 546000000, 1, kind, &p.info);
  }
  for (const ChannelTabRecord& tab : ChannelTabs)
    EXPECT_EQ(std::count(std::begin(tab.Channels), std::end(tab.Channels), 9), 0) << tab.Kind;
  EXPECT_EQ(ChannelTabs[1].ChannelCount, 0);
}

// A tab slot goes by logical channel, while a row is added for each program. Both programs here
// are on logical channel 1, so there are two rows and one slot. Either sign of missing video is
// enough for flag 0: no video PID, or no video stream type.
TEST_F(PortingTest, ChannelEnteredTwiceTakesOneSlotAndRadioHasNoVideoFlag) {
  setTabs({0});
  Program radio(0x0401, "Radio");
  radio.info.VideoPID = kNoPID;
  FillProgramListViewer(27, 1, 0x0401, 557143000, 1, 0, &radio.info);
  Program tv(0x0402, "TV");
  tv.info.VideoStreamType = STREAM_TYPE_NONE;
  FillProgramListViewer(27, 1, 0x0402, 557143000, 1, 0, &tv.info);
  EXPECT_EQ(ChannelTabs[0].ChannelCount, 1);
  const auto rows = windows.calls("TForm11::AppendChannelRow");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].args[0], u"0");
  EXPECT_EQ(rows[1].args[0], u"0");
}

TEST_F(PortingTest, LongBroadcastNamesFillRowsWithoutOverrun) {
  setTabs({0, 1});
  for (DWORD networkType : {4u, 13u}) {
    // A row holds at most 511 units. The prefix "CH 4.1 " takes 7 of them and leaves 504 for the
    // name, so even the shortest name here is cut. 512 is the first length that no longer fits 511
    // units by itself.
    for (std::size_t length : {511u, 512u, 600u, 2000u}) {
      SCOPED_TRACE(length);
      setNetwork(networkType, networkType == 13 ? 1 : 2);
      std::string name(length, 'x');
      if (networkType == 13) name[0] = 0x0E;  // alphanumeric set for the ARIB conversion
      Program p(0x0401, name);
      FillProgramListViewer(27, 1, 0x0401, 557143000, 1, 0, &p.info);
      const std::u16string row = lastRowText();
      EXPECT_EQ(row.size(), 511u);
      EXPECT_EQ(row.substr(0, 9), u"CH 4.1 xx");
      ClearProgramListViewer();
      windows.clearLog();
    }
  }
}

// ---- recordings

class RecordRowsTest : public PortingTest {
 protected:
  // A recording of `media` (a path below the folder, or none).
  void fill(const std::string& media, DWORD kind = 0, WORD virtualChannel = 0x0401, const std::string& service = "TV",
            const std::string& event = "Show") {
    // The byte vectors and pathUnits are members because the record holds bare pointers into them.
    // The next fill() overwrites them, so a pointer taken from an earlier record must not be used
    // after that.
    std::u16string path = media.empty() ? u"" : temp.platform(media);
    serviceBytes.assign(service.begin(), service.end());
    eventBytes.assign(event.begin(), event.end());
    RECORD_LIST_INFO r{};
    InitialRecordListInfo(&r);
    r.VirtualChannel = virtualChannel;
    r.NetworkKind = kind;
    // The third value of SYSTEMTIME is the day of the week and the fourth the day of the month, so
    // this is 5 March 2026, a Thursday (4), at 06:07:07.
    r.Start = SYSTEMTIME{2026, 3, 4, 5, 6, 7, 0, 0};
    r.End = SYSTEMTIME{2026, 3, 4, 5, 8, 9, 0, 0};
    r.ServiceNameLength = static_cast<DWORD>(serviceBytes.size());
    r.pServiceName = serviceBytes.empty() ? nullptr : serviceBytes.data();
    r.EventNameLength = static_cast<DWORD>(eventBytes.size());
    r.pEventName = eventBytes.empty() ? nullptr : eventBytes.data();
    if (!media.empty()) {
      // The path is handed over with two terminating zeros, and MediaPathLength counts UTF-16
      // units with both of them included. A path of 10 units is passed as 12.
      pathUnits = path + std::u16string(2, u'\0');
      r.MediaPathLength = static_cast<DWORD>(pathUnits.size());
      r.pMediaPath = pathUnits.data();
    }
    FillRecordListViewer(&r, 0);
  }
  void makeFile(const std::string& name, std::uintmax_t size) {
    // The temporary stream creates the file, or empties an existing one, and closes it before the
    // next line. resize_file then sets the length without writing contents, so the sizes above 100
    // GB take little space where the file system supports sparse files.
    std::ofstream(temp.host(name)).flush();
    std::filesystem::resize_file(temp.host(name), size);
  }
  std::vector<std::u16string> lastRow() const {
    const auto rows = windows.calls("TForm11::AppendRecordFileRow");
    return rows.empty() ? std::vector<std::u16string>{} : rows.back().args;
  }

  viewertest::TempFolder temp;
  std::vector<BYTE> serviceBytes, eventBytes;
  std::u16string pathUnits;
};

TEST_F(RecordRowsTest, SizeTexts) {
  struct Case {
    std::uintmax_t bytes;
    std::u16string text;
  };
  // Anything below 1 MB is shown in whole kilobytes, cut off rather than rounded, with 1K as the
  // least: 1023K and 1023 bytes still read 1023K. From 1 MB on there are four significant digits,
  // so the decimals shrink as the number grows: 1.500, 25.50, 250.5. The same pattern starts again
  // at 1 GB.
  const Case cases[] = {
      {0, u"(1K)"},
      {1023, u"(1K)"},
      {1024, u"(1K)"},
      {1024 * 1023 + 1023, u"(1023K)"},
      {1ull << 20, u"(1.000M)"},
      {(1ull << 20) * 3 / 2, u"(1.500M)"},
      {(1ull << 20) * 25 + (1ull << 19), u"(25.50M)"},
      {(1ull << 20) * 250 + (1ull << 19), u"(250.5M)"},
      {(1ull << 30) * 3 / 2, u"(1.500G)"},
      {(1ull << 30) * 12 + (1ull << 28), u"(12.25G)"},
      {(1ull << 30) * 120 + (1ull << 29), u"(120.5G)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    makeFile("rec.dts", c.bytes);
    fill("rec.dts");
    ASSERT_FALSE(lastRow().empty());
    EXPECT_EQ(lastRow()[1], c.text);
  }
}

TEST_F(RecordRowsTest, MissingFileShowsNoSizeAndNoPathShowsZero) {
  fill("gone.dts");
  EXPECT_EQ(lastRow()[1], u"");  // not "(4194303.9G)" from the error value
  // With an empty name fill() leaves the path fields as InitialRecordListInfo set them. That case
  // has its own text, 0K without brackets, and so differs from a path whose file is not there.
  fill("");
  EXPECT_EQ(lastRow()[1], u"0K");
}

TEST_F(RecordRowsTest, RowTexts) {
  makeFile("rec.dts", 4096);
  fill("rec.dts", 1, 0x0401, "Mobile", "Show");
  // The start date is printed without padding its month and day and the end date with padding,
  // hence 2026/3/5 but 03/05. The year appears once and the seconds are dropped. Here kind 1 gives
  // first argument 0, while kind 3 below gives 1.
  EXPECT_EQ(lastRow(), (std::vector<std::u16string>{u"0", u"(4K)", u"2026/3/5 06:07-03/05 08:09",
                                                    u"CH 4.1 Mobile(1L753)", u"Show", BroadcastTextFontName}));
  fill("rec.dts", 3, 0x0101, "Sat", "");
  EXPECT_EQ(lastRow()[0], u"1");
  EXPECT_EQ(lastRow()[3], u"CH 257 Sat");
  EXPECT_EQ(lastRow()[4], u"L314");
  EXPECT_EQ(lastRow()[5], u"UiFace");  // no event name was converted
  // Virtual channel 0 is not printed whole even for kind 3, which otherwise shows plain numbers:
  // it falls back to the two-byte form and reads 0.0.
  fill("rec.dts", 3, 0, "Sat");
  EXPECT_EQ(lastRow()[3], u"CH 0.0 Sat");
}

TEST_F(RecordRowsTest, RowsAreRefusedAt256ButTheListKeepsTheRecording) {
  makeFile("rec.dts", 10);
  // Setting the counter stands in for 255 rows already shown, so the next recording takes the last
  // place and the one after it gets no row. The list itself is still empty here, which is why it
  // ends with 2 entries and not 257.
  RecordFileListState.RowCount = 255;
  fill("rec.dts");
  EXPECT_EQ(windows.calls("TForm11::AppendRecordFileRow").size(), 1u);
  EXPECT_EQ(RecordFileListState.RowCount, 256);
  fill("rec.dts");
  EXPECT_EQ(windows.calls("TForm11::AppendRecordFileRow").size(), 1u);
  EXPECT_EQ(GetRecordListCount(), 2u);
}

TEST_F(RecordRowsTest, PlayingRecordingIsMarked) {
  makeFile("rec.dts", 10);
  fill("rec.dts");
  RECORD_LIST_INFO r{};
  InitialRecordListInfo(&r);
  // fill() passes 0 as the second argument and this call passes 1, which is what sets the playing
  // index read next.
  FillRecordListViewer(&r, 1);
  EXPECT_EQ(GetPlayingRecordIndex(), 1);
}

// ---- schedules

TEST_F(PortingTest, ScheduleRows) {
  setTabs({0, 1});
  Program p(0x0402, "S");
  FillProgramListViewer(27, 2, 0x0402, 557143000, 1, 1, &p.info);  // channel 2 in the one-segment tab
  std::string service = "News";
  SCHEDULE_LIST_INFO s{};
  InitialScheduleListInfo(&s);
  s.LogicalChannel = 2;
  s.VirtualChannel = 0x0402;
  s.NetworkKind = 1;
  // The weekday is left at 0 and has no effect on the row, which is built from the date and the
  // time alone.
  s.Start = SYSTEMTIME{2026, 12, 0, 24, 21, 5, 0, 0};
  s.End = SYSTEMTIME{2026, 12, 0, 24, 22, 0, 0, 0};
  s.Buffer2Length = static_cast<DWORD>(service.size());
  // The service name travels in the second buffer. The pointer goes into the local string, so
  // `service` must stay unchanged until the calls that use it are done.
  s.pBuffer2 = reinterpret_cast<BYTE*>(service.data());
  windows.clearLog();

  FillScheduleListViewer(&s, 0);
  EXPECT_EQ(GetScheduleListCount(), 1u);
  FillScheduleListViewer(&s, 1);  // the page only
  EXPECT_EQ(GetScheduleListCount(), 1u);
  s.pBuffer2 = nullptr;
  s.Buffer2Length = 0;
  s.VirtualChannel = 0;
  FillScheduleListViewer(&s, 1);
  const auto rows = windows.calls("TForm11::AppendScheduleRow");
  // Three calls draw three rows although the list holds one schedule, because a second argument of
  // 1 leaves the list alone.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].args, (std::vector<std::u16string>{u"CH 4.2 News(1L753)", u"2026/12/24 21:05 - 12/24 22:00",
                                                       BroadcastTextFontName}));
  // No name: no language line, the logical channel when there is no virtual number.
  EXPECT_EQ(rows[2].args[0], u"CH 2 (1L753)");
  // The broadcast font is used when a broadcast name was converted for the row. With the name
  // gone, the interface font is left.
  EXPECT_EQ(rows[2].args[2], u"UiFace");

  ClearScheduleListViewer();
  EXPECT_EQ(GetScheduleListCount(), 0u);
  EXPECT_EQ(windows.ops().back(), "TForm11::ClearScheduleList");
}

// ---- EPG

TEST_F(PortingTest, EPGRowsAreRedrawnOnlyWhenTheEventChanged) {
  std::string name = "News";
  EPG_PROGRAM_INFO e = defaultEPGProgramInfo();
  e.StartHour = 21;
  e.StartMinute = 5;
  e.EventNameLength = static_cast<WORD>(name.size());
  e.pEventName = reinterpret_cast<BYTE*>(name.data());
  AddEPGListViewerItem(&e);
  // Adding an event makes the window load the day's events again and does not draw a row directly.
  // Changing one that is listed draws just its row, as the update below shows.
  EXPECT_EQ(windows.ops(), (Ops{"TForm11::LoadEPGEventsForDay"}));
  AddEPGListViewerItem(&e);  // not later than the listed one: refused, no row
  EXPECT_EQ(windows.ops().size(), 1u);

  // Event positions count from 1. The content equals what is listed, so the update must not touch
  // the window.
  UpdateEPGListViewerItem(1, &e);
  EXPECT_TRUE(windows.calls("TForm11::DrawEPGRowText").empty());
  UpdateEPGListViewerItem(2, &e);  // nothing listed there
  EXPECT_TRUE(windows.calls("TForm11::DrawEPGRowText").empty());

  std::string other = "Sport";
  e.EventNameLength = static_cast<WORD>(other.size());
  e.pEventName = reinterpret_cast<BYTE*>(other.data());
  UpdateEPGListViewerItem(1, &e);
  const auto draws = windows.calls("TForm11::DrawEPGRowText");
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].args, (std::vector<std::u16string>{u"1", u"21:05:00", BroadcastTextFontName, u"Sport"}));

  // Reads the event back to show that the update replaced the stored event as well as the drawn
  // text.
  EPG_PROGRAM_INFO present;
  InitialEPGProgramInfo(&present);
  DWORD found = 0;
  ASSERT_EQ(GetPresentEPGEvent(&present, &found), 1u);
  EXPECT_EQ(found, 1u);
  // The name is taken by its length, since nothing here relies on a terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(present.pEventName), present.EventNameLength), "Sport");
  // The name and text buffers filled in by GetPresentEPGEvent belong to the caller and are
  // released with delete[].
  delete[] present.pEventName;
  delete[] present.pEventText;
  EXPECT_EQ(GetFollowingEPGEvent(&present), 0u);

  windows.clearLog();
  ClearEPGListViewer();
  EXPECT_EQ(windows.ops(), (Ops{"TForm11::ClearEPGList", "TForm11::UnhighlightChannelRow"}));
  ASSERT_EQ(GetPresentEPGEvent(&present, &found), 1u);
  // The call returns 1 for an empty list too, so a caller has to look at `found` to learn whether
  // there is an event.
  EXPECT_EQ(found, 0u);
}

// ---- program changes

class ProgramChangeTest : public PortingTest {
 protected:
  // The base fixture has already reset the lists and the two programs are initialised before this
  // body. They become rows 0 and 1 of the first tab, and the log is emptied so that tests see just
  // the operations of the change.
  ProgramChangeTest() {
    setTabs({0, 1});
    FillProgramListViewer(27, 1, 0x0401, 557143000, 1, 0, &first.info);
    FillProgramListViewer(27, 2, 0x0402, 557143000, 1, 0, &second.info);
    windows.clearLog();
  }
  Program first{0x0401, "One", 0x0401};
  Program second{0x0402, "Two", 0x0402};
};

TEST_F(ProgramChangeTest, ISDBProgramChangeRedrawsTheSelectedRow) {
  setNetwork(13, 2);
  // On this network an update is compared with the selected row alone, so both the tab kind and
  // the row have to be chosen first. Rows count from 0, which makes row 1 the program 0x0402.
  SelectedChannelTabKind = 0;
  Form11->SelectChannelRow(1);  // the second program's row
  windows.clearLog();

  Program renamed(0x0402, "Two+", 0x0402);
  // Starts at a value the function does not return, so that a result left unwritten would be
  // noticed.
  DWORD streams = 9;
  // The result is 0 when a listed program was changed and 1 when nothing was done. A new name does
  // not concern the streams, so `streams` comes back as 0.
  EXPECT_EQ(UpdateProgramListViewerItem(&renamed.info, &streams), 0u);
  EXPECT_EQ(streams, 0u);
  const auto draws = windows.calls("TForm11::DrawChannelRowText");
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].args[0], u"1");
  EXPECT_EQ(draws[0].args[1], u"CH 4.2 Two+");
  // The list holds the new program.
  MPEG2_PROGRAM_INFO listed;
  InitialMPEG2ProgramInfo(&listed);
  DWORD f, t, k;
  ASSERT_TRUE(GetProgramListItem(1, &f, &t, &k, &listed));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(listed.pServiceName), listed.ServiceNameLength), "Two+");
  // GetProgramListItem hands out buffers that the caller has to free.
  freeProgramInfoBuffers(&listed);

  // Unchanged now; the row of a program that is not selected stays as it is.
  EXPECT_EQ(UpdateProgramListViewerItem(&renamed.info, &streams), 1u);
  Program firstRenamed(0x0401, "One+", 0x0401);
  EXPECT_EQ(UpdateProgramListViewerItem(&firstRenamed.info, &streams), 1u);
  EXPECT_EQ(windows.calls("TForm11::DrawChannelRowText").size(), 1u);
}

TEST_F(ProgramChangeTest, OtherNetworksUpdateEveryRowAndReportStreamChanges) {
  struct Case {
    const char* what;
    void (*change)(MPEG2_PROGRAM_INFO&);
    DWORD result, streams;
  };
  // Two answers are separate. The result tells whether the list entry changed; `streams` tells
  // whether the change touches what is being played. Video, audio and PCR changes set both. The
  // PMT PID, captions and SI flags update the entry but leave `streams` at 0.
  const Case cases[] = {
      {"same", [](MPEG2_PROGRAM_INFO&) {}, 1, 0},
      {"video PID", [](MPEG2_PROGRAM_INFO& p) { p.VideoPID = 0x0121; }, 0, 1},
      {"PCR PID", [](MPEG2_PROGRAM_INFO& p) { p.PCRPID = 0x01FF; }, 0, 1},
      {"audio type", [](MPEG2_PROGRAM_INFO& p) { p.AudioStreamType[0] = STREAM_TYPE_AC3_AUDIO; }, 0, 1},
      {"audio count", [](MPEG2_PROGRAM_INFO& p) { p.AudioCount = 2; }, 0, 1},
      {"PMT PID", [](MPEG2_PROGRAM_INFO& p) { p.PMTPID = 0x1F00; }, 0, 0},
      {"caption PID",
       [](MPEG2_PROGRAM_INFO& p) {
         p.CaptionCount = 1;
         p.CaptionPID[0] = 0x0130;
       },
       0, 0},
      {"an SI flag", [](MPEG2_PROGRAM_INFO& p) { p.FreeCAMode = 1; }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program changed(0x0401, "One", 0x0401);
    c.change(changed.info);
    DWORD streams = 9;
    EXPECT_EQ(UpdateProgramListViewerItem(&changed.info, &streams), c.result);
    EXPECT_EQ(streams, c.streams);
    // Back to the original for the next case.
    UpdateProgramListViewerItem(&first.info, &streams);
  }
  // A program that is not listed gives the same result as an unchanged one, 1, and is not added.
  // `streams` is still written.
  Program unknown(0x0409, "X", 0x0409);
  DWORD streams = 9;
  EXPECT_EQ(UpdateProgramListViewerItem(&unknown.info, &streams), 1u);
  EXPECT_EQ(streams, 0u);
}

// ---- scan progress

TEST_F(PortingTest, ScanProgressSpreadsStepsOverPercents) {
  // Entry i of the returned list is the position after i + 1 steps. The log is emptied at the
  // start of each run, so its first bar position is the one set by InitialScanProgress.
  auto run = [&](WORD steps) {
    windows.clearLog();
    InitialScanProgress(steps);
    std::vector<DWORD> positions;
    for (int i = 0; i < steps; ++i) {
      StepScanProgress();
      positions.push_back(GetScanProgressPosition());
    }
    return positions;
  };
  // With more than 100 steps some percents take two. 150 steps leave 50 over, so the first 50
  // percents use 100 steps and the remaining 50 steps give one percent each, which lands exactly
  // on 100.
  const auto of150 = run(150);
  EXPECT_EQ(of150[1], 1u);  // the first 50 percents take two steps each
  EXPECT_EQ(of150[99], 50u);
  EXPECT_EQ(of150[100], 51u);  // then one step each
  EXPECT_EQ(of150[148], 99u);
  EXPECT_EQ(of150[149], 100u);
  EXPECT_EQ(windows.calls("TForm11::SetScanProgress").front().args[0], u"0");

  // With fewer than 100 steps each one advances several percents. 100 / 40 is 2 with 20 left over,
  // so the first 20 steps advance by one more: 20 * 3 + 20 * 2 = 100.
  const auto of40 = run(40);
  EXPECT_EQ(of40[0], 3u);  // the first 20 steps advance 3
  EXPECT_EQ(of40[19], 60u);
  EXPECT_EQ(of40[20], 62u);  // the others 2
  EXPECT_EQ(of40[39], 100u);

  // A single step must cover the whole bar.
  const auto ofOne = run(1);
  EXPECT_EQ(ofOne[0], 100u);

  windows.clearLog();
  SetScanProgressNearlyDone();
  SetScanProgressDone();
  const auto bar = windows.calls("TForm11::SetScanProgress");
  ASSERT_EQ(bar.size(), 2u);
  EXPECT_EQ(bar[0].args[0], u"90");
  EXPECT_EQ(bar[1].args[0], u"100");
}

TEST_F(PortingTest, FoundChannelCountCountsUp) {
  // The label's caption is itself the counter: it is read as a number, raised by one and written
  // back. An empty caption counts as 0.
  Form11->Label_Available_channel_Count->Caption = u"9";
  IncreaseScanFoundChannelCount();
  EXPECT_EQ(UnicodeString(Form11->Label_Available_channel_Count->Caption), u"10");
  Form11->Label_Available_channel_Count->Caption = u"";
  IncreaseScanFoundChannelCount();
  EXPECT_EQ(UnicodeString(Form11->Label_Available_channel_Count->Caption), u"1");
}

// ---- signal bars

TEST_F(PortingTest, SignalBarsShowOneLevel) {
  // Returns the number of the one lit bar, or 0 when none is lit. It also checks that no second
  // bar is lit, that the main window and the full-screen window agree, and that the level 0 image
  // stays visible in both.
  auto shown = [] {
    TImage* bars[] = {Form1->Image_TV_SignalLevel1, Form1->Image_TV_SignalLevel2, Form1->Image_TV_SignalLevel3,
                      Form1->Image_TV_SignalLevel4, Form1->Image_TV_SignalLevel5};
    TImage* full[] = {Form2->Image_FullScreen_TV_SignalLevel1, Form2->Image_FullScreen_TV_SignalLevel2,
                      Form2->Image_FullScreen_TV_SignalLevel3, Form2->Image_FullScreen_TV_SignalLevel4,
                      Form2->Image_FullScreen_TV_SignalLevel5};
    int level = 0;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(bars[i]->Visible(), full[i]->Visible());
      if (bars[i]->Visible()) {
        EXPECT_EQ(level, 0);
        level = i + 1;
      }
    }
    EXPECT_TRUE(Form1->Image_TV_SignalLevel0->Visible());
    EXPECT_TRUE(Form2->Image_FullScreen_TV_SignalLevel0->Visible());
    return level;
  };
  FirstSignalFlag = SecondSignalFlag = 1;
  // The values sit on the steps of the scale: 27 is still level 4 and 28 is level 5. 16 comes last
  // on purpose, since the level 2 it leaves behind is what the ignored strength value must not
  // change.
  const std::pair<BYTE, int> quality[] = {{0, 0}, {1, 1}, {27, 4}, {28, 5}, {200, 5}, {16, 2}};
  for (auto [value, level] : quality) {
    SCOPED_TRACE(value);
    ShowSignalQualityBars(value);
    EXPECT_EQ(shown(), level);
  }
  ShowSignalStrengthBars(0);  // this device's bars follow the quality value only
  EXPECT_EQ(shown(), 2);

  // Clearing this flag alone, with SecondSignalFlag still 1, turns the roles round: the strength
  // value now sets the bars and the quality value is ignored.
  FirstSignalFlag = 0;
  // A level begins just above a round value, so 90 is still level 4 and 91 is level 5; 50 is level
  // 1 and 51 level 2. Ending on 0 leaves the bars dark for the two ignored calls that follow.
  const std::pair<BYTE, int> strength[] = {{91, 5}, {90, 4}, {81, 4}, {71, 3}, {51, 2}, {50, 1}, {0, 0}};
  for (auto [value, level] : strength) {
    SCOPED_TRACE(value);
    ShowSignalStrengthBars(value);
    EXPECT_EQ(shown(), level);
  }
  ShowSignalQualityBars(30);
  EXPECT_EQ(shown(), 0);

  CurrentQuillonSource = kSourceFile;  // nothing during file playback
  ShowSignalStrengthBars(95);
  EXPECT_EQ(shown(), 0);
}

// ---- display and hooks

TEST_F(PortingTest, VideoWindowFollowsTheSingleDisplayMode) {
  struct Case {
    DWORD main, full, windowed;
    HWND expected;
    DWORD windowedDisplay;
  };
  // A null handle marks the cases that expect the application's own window. When modes are mixed,
  // the main mode decides first and gives 1 even along with full screen; full screen comes before
  // the windowed mode and gives 0. With no mode set the answer is 0 as well.
  const Case cases[] = {
      {1, 0, 0, Form1->Panel_Video_Main_Panel->Handle, 1},
      {0, 1, 0, Form2->Handle, 0},
      {0, 0, 1, Form12->Panel_Video_Main_Panel->Handle, 1},
      {1, 1, 0, nullptr, 1},
      {0, 1, 1, nullptr, 0},
      {0, 0, 0, nullptr, 0},
  };
  // Without one single mode: the application's own window, hidden, the same each time (a graph
  // built then still has a video window).
  HWND application = nullptr;
  for (const Case& c : cases) {
    MainWindowMode = c.main;
    FullScreenMode = c.full;
    WindowedVideoMode = c.windowed;
    // Starts as a handle that belongs to none of the expected windows, so an output left unwritten
    // shows up in the single-mode cases.
    HWND window = reinterpret_cast<HWND>(1);
    GetVideoWindowHandle(&window);
    if (c.expected != nullptr) {
      EXPECT_EQ(window, c.expected);
    } else {
      ASSERT_NE(window, nullptr);
      EXPECT_FALSE(IsWindowVisible(window));
      // The first such window is remembered, so the later cases can show that it is reused and not
      // created again.
      if (application == nullptr) application = window;
      EXPECT_EQ(window, application);
    }
    EXPECT_EQ(IsWindowedDisplayMode(), c.windowedDisplay);
  }
  DestroyApplicationWindow();
  EXPECT_FALSE(IsWindow(application));
  EXPECT_EQ(GetBMLPanelHandle(), Form11->Panel_BML->Handle);
  EXPECT_NE(GetBMLPanelHandle(), nullptr);
}

TEST_F(PortingTest, SmallDisplays) {
  // The arguments are the number of streams and the current one counted from 0, while the label
  // counts from 1: stream 1 of 3 reads 2/3.
  ShowAudioStreamIndex(3, 1);
  EXPECT_EQ(UnicodeString(Form1->Label_AudioCountNumber->Caption), u"2/3");
  DWORD maximum = 0;
  BYTE step = 0;
  GetVolumeRange(&maximum, &step);
  EXPECT_EQ(maximum, 100u);
  EXPECT_EQ(step, 10);
  SetVolumeBarPosition(-1500);
  ApplyStoredVolumeBar(-300);
  ShowBMLScrollPad();
  EXPECT_TRUE(Form11->Image_BML_Scroll_Pad->Visible());
  HideBMLScrollPad();
  EXPECT_FALSE(Form11->Image_BML_Scroll_Pad->Visible());
  RefreshChannelDisplayOnProgramChange();
  RefreshChannelDisplayOnEPGChange();
  // The log also shows that setting the volume redraws the bars while applying a stored volume
  // places the pad. The scroll pad calls between them change visibility without a logged
  // operation.
  EXPECT_EQ(windows.ops(), (Ops{"TForm1::UpdateVolumeBars", "TForm1::PlaceVolumePad", "TForm1::ShowChannelInformation",
                                "TForm1::ShowChannelInformation"}));
  EXPECT_EQ(windows.log[0].args[0], u"-1500");
}

TEST_F(PortingTest, AntennaFaultIsShownOnceUntilCleared) {
  ShowLNBPowerError(1);
  ShowLNBPowerError(1);
  EXPECT_EQ(windows.ops(), (Ops{"TForm8::ShowAntennaPowerFault"}));
  EXPECT_EQ(windows.log[0].args[0], u"57865");  // 0xE209
  EXPECT_TRUE(Form8->Visible());
  ShowLNBPowerError(0);
  EXPECT_FALSE(Form8->Visible());
  ShowLNBPowerError(1);
  ASSERT_EQ(ResetErrorMessageState(), 1u);  // a newly selected device may show it again
  ShowLNBPowerError(1);
  // One display from the first pair of calls, one after the fault was cleared with 0, and one
  // after the reset. Both the clearing and the reset allow the next fault to be shown again.
  EXPECT_EQ(windows.calls("TForm8::ShowAntennaPowerFault").size(), 3u);
}

TEST_F(PortingTest, ChannelListPageAfterBuild) {
  ResetRequest = 1;
  ShowChannelListPageAfterBuild();
  // The live set follows, then the reset.
  EXPECT_EQ(windows.ops(), (Ops{"TForm11::Image_ChList_MClick", "TForm11::Image_Info_Main_ScanButton_MClick",
                                "TForm11::CheckNetworkTypeButtons", "TForm1::ArrangeControlBarButtons",
                                "TForm2::ArrangeFullScreenMenuButtons", "TForm11::Image_Info_Main_ResetButton_MClick"}));
  EXPECT_TRUE(Form11->Visible());
  EXPECT_FALSE(Form1->Image_Live_Guid_Off_N->Visible());
  EXPECT_FALSE(Form1->Image_Play_Guid_On_N->Visible());
  EXPECT_TRUE(Form1->Image_Live_Guid_On_N->Visible());
  EXPECT_TRUE(Form1->Image_Play_Guid_Off_N->Visible());
  // The request is used up by the call, so the second pass below does not run the reset again.
  EXPECT_EQ(ResetRequest, 0u);

  windows.clearLog();
  ScanPanelVisible = 1;  // the scan page is already open: nothing to open, no second reset
  ShowChannelListPageAfterBuild();
  EXPECT_EQ(windows.ops(), (Ops{"TForm11::CheckNetworkTypeButtons", "TForm1::ArrangeControlBarButtons",
                                "TForm2::ArrangeFullScreenMenuButtons"}));
}

TEST_F(PortingTest, PlayingFileDisplayIsClearedOnlyWithAPlayingRow) {
  Form1->Label_EPG->Caption = u"x";
  // No recording row is selected yet, so the captions must stay as they are and no window
  // operation may follow.
  ClearPlayingFileDisplay();
  EXPECT_TRUE(windows.ops().empty());
  EXPECT_EQ(UnicodeString(Form1->Label_EPG->Caption), u"x");

  RecordFileListState.SelectedRow = 3;
  Form2->Label_FullScreen_EPG->Caption = u"y";
  ClearPlayingFileDisplay();
  EXPECT_EQ(UnicodeString(Form1->Label_EPG->Caption), u"");
  EXPECT_EQ(UnicodeString(Form2->Label_FullScreen_EPG->Caption), u"");
  EXPECT_FALSE(Form11->Image_RecFileListView_Select->Visible());
  EXPECT_EQ(RecordFileListState.SelectedRow, kNoRow);
  ASSERT_EQ(windows.calls("TForm11::HighlightRecordFileRow").size(), 1u);
  // The row number has to be taken before SelectedRow becomes kNoRow, otherwise the highlight of
  // row 3 could not be removed.
  EXPECT_EQ(windows.calls("TForm11::HighlightRecordFileRow")[0].args, (std::vector<std::u16string>{u"3", u"0"}));
}

TEST_F(PortingTest, TabOfThePlayedFileIsUnselected) {
  setTabs({0, 1});
  DisplayedChannelTabKind = 1;
  SelectedChannelTabKind = 1;
  ChannelTabs[1].SelectedRow = 4;
  RestoreChannelListTabAfterPlayFile();
  EXPECT_EQ(windows.ops(), (Ops{"TForm11::UnhighlightChannelRow", "TForm11::HighlightChannelRow"}));
  // The arguments carry tab 1 and its row 4, which must be read before the tab's SelectedRow is
  // set to kNoRow. With setTabs({0, 1}) the index and the kind of a tab are the same number.
  EXPECT_EQ(windows.log[1].args, (std::vector<std::u16string>{u"1", u"4", u"0"}));
  EXPECT_EQ(ChannelTabs[1].SelectedRow, kNoRow);

  windows.clearLog();
  DisplayedChannelTabKind = kChannelKindNone;
  RestoreChannelListTabAfterPlayFile();
  EXPECT_TRUE(windows.ops().empty());
}

TEST_F(PortingTest, OpenFileFailureWaitsForTheBox) {
  windows.boxRounds = 3;
  ShowOpenFileFailedAndWait();
  // The flag is back at 0 and the close is logged after the display, so the call returned only
  // once the box was done.
  EXPECT_EQ(QuestionBoxShowing, 0u);
  EXPECT_EQ(windows.ops(), (Ops{"TForm10::ShowOpenFileFailed", "TForm10::FormClose"}));
}

TEST_F(PortingTest, LibraryHooks) {
  AntennaPowerOn = 1;
  PortingLayer_SetLNBPower();
  AntennaPowerOn = 0;
  PortingLayer_SetLNBPower();
  EXPECT_EQ(quillon.detailsOf("QLN_DigitalTelevisionDeviceSetLNBPower"), (std::vector<std::string>{"1", "0"}));
  CaptionsOn = 1;
  SetTextStreamDisplayMode();
  CaptionsOn = 0;
  SetTextStreamDisplayMode();
  // The mode is not the value of the switch: captions on sends 0 and captions off sends 2.
  EXPECT_EQ(quillon.detailsOf("QLN_SetTextStreamDisplayMode"), (std::vector<std::string>{"0", "2"}));

  ReceivingDataStallCounter = 4;
  VideoDecoderNoReceiveDataCounter = 7;
  ResetPlaybackWatchdogCounters();
  EXPECT_EQ(ReceivingDataStallCounter, 0u);
  EXPECT_EQ(VideoDecoderNoReceiveDataCounter, 0u);

  SetStartedByScheduleMonitor(1);
  DWORD started = 0;
  GetStartedByScheduleMonitor(&started);
  EXPECT_EQ(started, 1u);
  // The flag is global and the fixture does not reset it, so it is put back for the tests that
  // follow.
  SetStartedByScheduleMonitor(0);
}

TEST_F(PortingTest, ProgramLookups) {
  setTabs({0});
  Program p(0x0405, "S", 0x0405);
  FillProgramListViewer(27, 1, 0x0405, 557143000, 1, 0, &p.info);
  EXPECT_EQ(FindLogicalChannelOfProgram(0x0405), 1);
  // 0 means that no channel carries the program, so logical channels have to start at 1.
  EXPECT_EQ(FindLogicalChannelOfProgram(0x0406), 0);
  EXPECT_EQ(CheckProgramListDuplicate(0, &p.info), 1u);
  // The two values are the ones given to FillProgramListViewer as fourth and fifth argument.
  // Together they name the transport whose programs are removed.
  RemoveTransportFromProgramListViewer(557143000, 1);
  EXPECT_EQ(GetProgramListCount(), 0u);
}

}  // namespace
