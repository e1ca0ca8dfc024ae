// Devices and identifiers, start-up and shutdown over FakeQuillon, the registry stand-in, a
// temporary home and the fake window layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/win32/handle.h"
#include "platform/win32/sync.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_core/win_main_once.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/installation.h"
#include "tests/viewer_kit/fake_windows.h"
#include "viewer/core/app_main.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/devices.h"
#include "viewer/core/file_utilities.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"
#include "viewer/core/timers.h"

namespace {

using namespace viewer;
using Ops = std::vector<std::string>;

constexpr char16_t kIdKey[] = u"HKCU\\Software\\Solvane\\Application\\DeviceIdentifierInformation";
constexpr char16_t kSupported[] = u"Solvane ISDB-T IT9175 BDA Filter";
const std::u16string kPath1 = u"\\\\?\\usb#vid_048d&pid_9175#AF0102020700001#{71985f48}";
const std::u16string kPath2 = u"\\\\?\\usb#vid_048d&pid_9175#AF0102020700002#{71985f48}";

std::u16string instanceName(const std::u16string& path, std::size_t maximum) {
  WCHAR out[64];
  ExtractDeviceInstanceName(path.c_str(), out, maximum);
  return out;
}

TEST(DeviceInstanceName, TakesTheTextBetweenTheFirstTwoHashesAfterTheVendorPart) {
  struct Case {
    std::u16string path;
    std::size_t maximum;
    std::u16string name;
  };
  const Case cases[] = {
      {kPath1, 17, u"AF0102020700001"},
      // PCI: the bus part holds an 'i', so the vendor and device part is taken.
      {u"\\\\?\\pci#ven_1131&dev_7160#4&2d3f1a6&0&00e1#{71985f48}", 17, u"ven_1131&dev_7160"},
      {u"\\\\?\\pci#ven_1131&dev_7160#4&2d3f1a6&0&00e1#{71985f48}", 16, u"ven_1131&dev_716"},
      {u"\\\\?\\usb#vid_048d&pid_9175#ABCDEFGHIJKLMNOPQRST#{x}", 17, u"ABCDEFGHIJKLMNOPQ"},
      {u"\\\\?\\usb#vid_048d&pid_9175#ABCDEFGHIJKLMNOPQRST#{x}", 16, u"ABCDEFGHIJKLMNOP"},
      {u"no hash at all", 17, u""},
      {u"vid_048d#only one hash", 17, u""},
      {u"", 17, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(instanceName(c.path, c.maximum), c.name);
  }
  WCHAR out[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(ExtractDeviceInstanceName(nullptr, out, 3), 0u);
  EXPECT_EQ(out[0], 0);
}

TEST(SupportedDevices, WholeNamesAndBeginnings) {
  EXPECT_EQ(CheckSelectDeviceFirendlyName(u"HMTN3385W Multi Tuner ISDB-T BDA Filter #1"), 1u);  // row 16
  EXPECT_EQ(CheckSelectDeviceFirendlyName(u"ISDB-T Alps Nim receiver"), 1u);                    // row 1
  EXPECT_EQ(CheckSelectDeviceFirendlyName(u"ISDB-T Alps Nim receiver #1"), 0u);
  EXPECT_EQ(CheckSelectDeviceFirendlyName(u"HMTRX7363 ISDB-T BDA Filter"), 1u);  // row 44
  EXPECT_EQ(CheckSelectDeviceFirendlyName(u"XK206 BDA Tuner Filter"), 0u);
  EXPECT_EQ(CheckSelectDeviceFirendlyName(u""), 0u);
}

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    BindQuillonImports(quillon.table(), u"Quillon");
    std::filesystem::create_directories(temp.host("install"));
    std::filesystem::create_directories(temp.host("docs"));
    std::ofstream(temp.host("install/Menu_ENG.txt")) << "line 0\n";
    const std::u16string install = temp.platform("install") + u"\\";
    viewerkit::writeInstallation(quillon.registry(), {install});
    quillon.devices = {{kSupported, kPath1}, {kSupported, kPath2}};
  }
  ~AppTest() override {
    ShutdownApplication();
    FreeApplicationForms();
    CurrentDevice = {};
    ReleaseLanguageResources();
    UnbindQuillonImports();
  }
  // The identifier key as InitialSystem makes it.
  void makeIdentifierKey(DWORD next = 0) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    RegistryOperationRequest request{};
    request.Operation = kRegistryCreateKey;
    request.SubKey = u"Software\\Solvane\\Application\\DeviceIdentifierInformation";
    request.CreateOptions = REG_OPTION_VOLATILE;
    request.Key = HKEY_CURRENT_USER;
    request.KeyOut = &key;
    request.DispositionOut = &disposition;
    quillon.registry().operate(&request);
    RegistryOperationRequest close{};
    close.Operation = kRegistryCloseKey;
    close.Key = key;
    quillon.registry().operate(&close);
    quillon.registry().setDword(kIdKey, u"DeviceIdentifierIndex", next);
  }
  std::u16string identifier(const std::u16string& friendly, const std::u16string& path) {
    WCHAR out[kDeviceTextUnits];
    BuildDeviceIdentifier(friendly.c_str(), path.c_str(), out, kDeviceTextUnits);
    return out;
  }
  // Runs WinMain with the command line; the loop, when it runs, ends at its first round.
  int run(const char* commandLine, std::function<void()> inLoop = {}) {
    return viewertest::runWinMainOnce(commandLine, std::move(inLoop));
  }

  uikit::VirtualTime time;
  uikit::ScriptedShell shell;
  viewerkit::FakeQuillon quillon;
  viewerkit::FakeWindows windows{false};
  viewertest::TempFolder temp;
};

TEST_F(AppTest, IdentifiersAreNumberedPerInstanceNameUntilARestart) {
  makeIdentifierKey(3);
  EXPECT_EQ(identifier(kSupported, kPath1), std::u16string(kSupported) + u"(Dev.3)");
  EXPECT_EQ(identifier(kSupported, kPath2), std::u16string(kSupported) + u"(Dev.4)");
  EXPECT_EQ(identifier(kSupported, kPath1), std::u16string(kSupported) + u"(Dev.3)");
  EXPECT_EQ(quillon.registry().dword(kIdKey, u"DeviceIdentifierIndex"), 5u);
  quillon.registry().reboot();
  // Without the key: the friendly name and the whole instance name.
  EXPECT_EQ(identifier(kSupported, u"\\\\?\\usb#vid_1#ABCDEFGHIJKLMNOPQRST#"),
            std::u16string(kSupported) + u"(ABCDEFGHIJKLMNOPQRST)");
  EXPECT_EQ(identifier(kSupported, u"\\\\?\\usb#vid_1#ABCDEFGHIJKLMNOPQRST-2#"),
            std::u16string(kSupported) + u"(ABCDEFGHIJKLMNOPQRST-2)");
  EXPECT_EQ(identifier(kSupported, u"no hash"), std::u16string(kSupported) + u"()");
  makeIdentifierKey(0);
  EXPECT_EQ(identifier(kSupported, kPath2), std::u16string(kSupported) + u"(Dev.0)");
  EXPECT_EQ(quillon.registry().openKeyCount(), 0u);
}

class DeviceWindowTest : public AppTest {
 protected:
  DeviceWindowTest() {
    makeIdentifierKey(0);
    InitialInMemoryLists();
    CreateApplicationForms();
    windows.clearLog();
  }
  ~DeviceWindowTest() override {
    UnInitialSystem();
    UnInitialInMemoryLists();
  }
  std::vector<std::u16string> listed() const {
    std::vector<std::u16string> rows;
    auto* items = Form3->ListView_SelectDevice->Items;
    for (int i = 0; i < items->Count(); ++i)
      rows.push_back(items->Item(i)->Caption() + u" " + items->Item(i)->SubItems->Strings(0));
    return rows;
  }
};

TEST_F(DeviceWindowTest, OnlyDevicesNoOtherInstanceShowsAreListed) {
  const std::u16string first = identifier(kSupported, kPath1);
  const std::u16string second = identifier(kSupported, kPath2);
  TForm other(u"TForm1");  // another instance's main window
  other.Caption = second;
  EnumerateDigitalTVDevices();
  EXPECT_EQ(listed(), (std::vector<std::u16string>{u"1 " + first}));
  EXPECT_TRUE(Form3->Image_SelectDevice_Select_N->Visible());

  TForm third(u"TForm1");
  third.Caption = first;
  EnumerateDigitalTVDevices();
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(Form3->Image_SelectDevice_Select_N->Visible());

  // The other instance ends: its device is listed again at the next enumeration.
  other.Caption = u"";
  EnumerateDigitalTVDevices();
  EXPECT_EQ(listed(), (std::vector<std::u16string>{u"2 " + second}));
}

// The host names a second device of one serial "<serial>-2" (in lower case in its paths); a serial
// of 16 characters or more agrees with it over the first 16.
TEST_F(DeviceWindowTest, DevicesTheHostListsApartAreListedChosenAndPlayedApart) {
  InitialSystem();
  for (const std::u16string serial : {u"abcdefghijklmnop", u"a1b2c3d4e5f6a7b8c9d0"}) {
    SCOPED_TRACE(std::string(serial.begin(), serial.end()));
    const std::u16string paths[] = {u"\\\\?\\usb#vid_048d&pid_9175#" + serial + u"#{71985f48}",
                                    u"\\\\?\\usb#vid_048d&pid_9175#" + serial + u"-2#{71985f48}"};
    quillon.devices = {{kSupported, paths[0]}, {kSupported, paths[1]}};
    const std::u16string ids[] = {identifier(kSupported, paths[0]), identifier(kSupported, paths[1])};
    ASSERT_NE(ids[0], ids[1]);
    EnumerateDigitalTVDevices();
    EXPECT_EQ(listed(), (std::vector<std::u16string>{u"1 " + ids[0], u"2 " + ids[1]}));
    // Another instance plays the first: the second stays free.
    {
      TForm other(u"TForm1");
      other.Caption = ids[0];
      EnumerateDigitalTVDevices();
      EXPECT_EQ(listed(), (std::vector<std::u16string>{u"2 " + ids[1]}));
      other.Caption = u"";
      EnumerateDigitalTVDevices();
    }
    // Each row, chosen in the device window, plays its own device (a start of its own each).
    for (int row : {1, 0}) {
      SCOPED_TRACE(row);
      ClearDeviceList();
      EnumerateDigitalTVDevices();
      // What the window's choice passes on: the row's identifier.
      const UnicodeString chosen = Form3->ListView_SelectDevice->Items->Item(row)->SubItems->Strings(0);
      ASSERT_EQ(SelectDeviceByIdentifier(chosen.c_str()), 1u);
      EXPECT_EQ(std::u16string(CurrentDevicePath), paths[row]);
      ASSERT_EQ(ConstructAndPlaySelectedDevice(), 1u);
      EXPECT_EQ(UnicodeString(Form1->Caption), ids[row]);
      DestructDirectShowFilterGraphic();
      Form1->Caption = u"";
      UnInitialSystem();
      ForgetChosenDevice();
      InitialSystem();
    }
  }
}

TEST_F(DeviceWindowTest, IdentifiersStoredBeforeStillFindTheirDevices) {
  InitialSystem();
  // Numbers the viewer handed out before, under the first 16 characters of the instance name:
  // kept for every name of 16 characters at most.
  makeIdentifierKey(8);
  const std::u16string fits = u"\\\\?\\usb#vid_048d&pid_9175#abcdefghijklmnop#{71985f48}";
  const std::u16string longer = u"\\\\?\\usb#vid_048d&pid_9175#abcdefghijklmnop-2#{71985f48}";
  quillon.registry().setDword(std::u16string(kIdKey) + u"\\AF0102020700001", u"DeviceIdentifier", 3);
  quillon.registry().setDword(std::u16string(kIdKey) + u"\\abcdefghijklmnop", u"DeviceIdentifier", 5);
  quillon.devices = {{kSupported, kPath1}, {kSupported, fits}, {kSupported, longer}};
  EXPECT_EQ(identifier(kSupported, kPath1), std::u16string(kSupported) + u"(Dev.3)");
  EXPECT_EQ(identifier(kSupported, fits), std::u16string(kSupported) + u"(Dev.5)");
  EXPECT_EQ(identifier(kSupported, longer), std::u16string(kSupported) + u"(Dev.8)");
  EnumerateDigitalTVDevices();
  const std::u16string stored = std::u16string(kSupported) + u"(Dev.5)";
  ASSERT_EQ(SelectDeviceByIdentifier(stored.c_str()), 1u);
  EXPECT_EQ(std::u16string(CurrentDevicePath), fits);
}

// Data folders are named by the first 17 characters of the instance name, which devices of one
// long serial share: a longer name's folder is its whole name, but for the one device that keeps
// the folder its data has been in (the first set up, unless the device named by exactly those 17
// characters takes its own folder back).
TEST_F(DeviceWindowTest, DevicesOfOneLongSerialKeepDataFoldersOfTheirOwn) {
  const std::u16string fits = u"abcdefghijklmnopq";  // 17 characters
  const std::u16string longer = fits + u"rst";
  const std::u16string friendly = kSupported;
  const auto folderOf = [&](const std::u16string& instance) {
    InitialSystem();
    const std::u16string path = u"\\\\?\\usb#vid_048d&pid_9175#" + instance + u"#{71985f48}";
    EXPECT_EQ(InitialSystemForSelectedDevice(kSupported, path.c_str()), 1u);
    const std::u16string root = DataRootFolder;
    std::u16string folder = DeviceDataFolder;
    UnInitialSystem();
    EXPECT_EQ(folder.substr(0, root.size()), root);
    folder.erase(0, root.size());
    return folder;
  };
  const auto in = [&](const std::u16string& instance) { return instance + u"\\" + friendly + u"\\"; };
  // What an earlier version kept for a device of the long serial.
  InitialSystem();
  const std::u16string before = std::u16string(DataRootFolder) + in(fits);
  UnInitialSystem();
  ASSERT_EQ(CreateDirectoryPath(before.c_str()), 1u);

  EXPECT_EQ(folderOf(longer), in(fits)) << "the first device set up keeps the folder";
  EXPECT_EQ(folderOf(longer + u"-2"), in(longer + u"-2"));
  EXPECT_EQ(folderOf(fits + u"-2"), in(fits + u"-2"));
  EXPECT_EQ(folderOf(longer), in(fits));
  // The device named by exactly those 17 characters: its own folder, from then on its alone.
  EXPECT_EQ(folderOf(fits), in(fits));
  EXPECT_EQ(folderOf(longer), in(longer));
  EXPECT_EQ(folderOf(fits), in(fits));
  // Names that fit are as they were.
  EXPECT_EQ(folderOf(u"AF0102020700001"), in(u"AF0102020700001"));
}

TEST_F(DeviceWindowTest, DevicesTheViewerCannotChooseAreNotListed) {
  quillon.devices = {{u"XK206 BDA Tuner Filter", kPath1}, {kSupported, kPath2}};
  EnumerateDigitalTVDevices();
  EXPECT_EQ(listed(), (std::vector<std::u16string>{u"2 " + identifier(kSupported, kPath2)}));
  EXPECT_TRUE(Form3->Image_SelectDevice_Select_N->Visible());
  quillon.devices = {{u"XK206 BDA Tuner Filter", kPath1}};
  EnumerateDigitalTVDevices();
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(Form3->Image_SelectDevice_Select_N->Visible());
}

TEST_F(DeviceWindowTest, SelectionSetsTheDeviceUpOnce) {
  InitialSystem();
  EnumerateDigitalTVDevices();
  const std::u16string second = identifier(kSupported, kPath2);
  EXPECT_EQ(SelectDeviceByIdentifier(u"nothing like it"), 0u);
  ASSERT_EQ(SelectDeviceByIdentifier(second.c_str()), 1u);
  EXPECT_EQ(CurrentDevice.InUse, 1);
  EXPECT_EQ(std::u16string(CurrentDevicePath), kPath2);
  EXPECT_EQ(ControlLocksReady(), 1u);
  DEVICE_LIST_INFO entry{};
  ASSERT_TRUE(GetDeviceListItem(1, &entry));
  EXPECT_EQ(entry.InUse, 1);
  // A second choice would set the system up over the first: refused.
  EXPECT_EQ(SelectDeviceByIdentifier(identifier(kSupported, kPath1).c_str()), 0u);
  EXPECT_EQ(std::u16string(CurrentDevicePath), kPath2);
}

TEST_F(DeviceWindowTest, AFailedSetUpLeavesTheDeviceUnchosen) {
  InitialSystem();
  EnumerateDigitalTVDevices();
  // Neither the device folder nor the install folder's fallback can be made: files stand there.
  std::ofstream(temp.host("install/AF0102020700001")).flush();
  std::ofstream(temp.host("install/Solvane ISDB-T IT9175 BDA Filter")).flush();
  EXPECT_EQ(SelectDeviceByIdentifier(identifier(kSupported, kPath1).c_str()), 0u);
  EXPECT_EQ(CurrentDevice.InUse, 0);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].text, u"System Initialization Failed.");
  DEVICE_LIST_INFO entry{};
  ASSERT_TRUE(GetDeviceListItem(0, &entry));
  EXPECT_EQ(entry.InUse, 0);
  EXPECT_EQ(quillon.callCount("QLN_UninitializeComponent"), 1u);

  // The cause mended, the same choice starts the media library again and sets the device up.
  std::filesystem::remove(temp.host("install/AF0102020700001"));
  std::filesystem::remove(temp.host("install/Solvane ISDB-T IT9175 BDA Filter"));
  ASSERT_EQ(SelectDeviceByIdentifier(identifier(kSupported, kPath1).c_str()), 1u);
  EXPECT_EQ(quillon.callCount("QLN_InitializeComponent"), 2u);
  EXPECT_EQ(ControlLocksReady(), 1u);
  // Shutdown releases the library once more, as often as it was started.
  UnInitialSystem();
  EXPECT_EQ(quillon.callCount("QLN_UninitializeComponent"), 2u);
}

TEST_F(DeviceWindowTest, BuildFailuresAreToldOnceInTheErrorWindowAndTheTitleFitsItsLabels) {
  InitialSystem();
  // A long identifier: the labels' fonts shrink until they fit.
  const std::u16string longName = u"HMTN3385W Multi Tuner ISDB-T BDA Filter with a long tuner suffix #1";
  quillon.devices = {{longName, kPath1}};
  EnumerateDigitalTVDevices();
  ASSERT_EQ(SelectDeviceByIdentifier(u""), 1u);
  Form3->Show();
  quillon.fail("QLN_AutoConstructFrontFilterGraphForDigitalTV");
  EXPECT_EQ(ConstructAndPlaySelectedDevice(), 0u);
  EXPECT_EQ(ConstructAndPlaySelectedDevice(), 0u);
  // Told once, over the device window the user still looks at, and no box waits for an answer.
  EXPECT_TRUE(shell.boxes.empty());
  ASSERT_EQ(windows.calls("TForm8::ShowPictureLost").size(), 1u);
  EXPECT_EQ(windows.calls("TForm8::ShowPictureLost")[0].args, (std::vector<std::u16string>{u"TForm3"}));
  EXPECT_TRUE(Form8->Visible());
  EXPECT_FALSE(Form1->Image_Live_SubTitle_On_N->Visible());
  EXPECT_EQ(GetCurrentQuillonSource(), kSourceNone);

  quillon.fail("QLN_AutoConstructFrontFilterGraphForDigitalTV", false);
  Form1->Label_Main_Title_Bar->Font->Size = 12;
  Form11->Label_Menu_Title_Bar->Font->Size = 12;
  ASSERT_EQ(ConstructAndPlaySelectedDevice(), 1u);
  const std::u16string id = identifier(longName, kPath1);
  EXPECT_EQ(UnicodeString(Form1->Caption), id);
  EXPECT_EQ(UnicodeString(Form13->Label_MiniPanel_Title_Bar->Caption), id);
  EXPECT_EQ(FindWindowW(u"TForm1", id.c_str()), Form1->Handle);  // other instances see the device busy
  // The width model: n characters at size s are n * s * 2 / 3 pixels wide.
  const int n = static_cast<int>(id.size());
  TLabel* main = Form1->Label_Main_Title_Bar;
  TLabel* menu = Form11->Label_Menu_Title_Bar;
  EXPECT_LT(main->Width(), 429);
  EXPECT_GE(n * (main->Font->Size() + 1) * 2 / 3, 429);
  EXPECT_LT(menu->Width(), 251);
  EXPECT_GE(n * (menu->Font->Size() + 1) * 2 / 3, 251);
  EXPECT_EQ(main->Top(), (23 - main->Height()) / 2 + 10);
  EXPECT_EQ(menu->Top(), (23 - menu->Height()) / 2 + 2);
  EXPECT_FALSE(Form3->Visible());
  EXPECT_TRUE(Form1->Visible());
  EXPECT_TRUE(shell.boxes.empty());
  // With a graph built nothing more is done.
  EXPECT_EQ(ConstructAndPlaySelectedDevice(), 0u);
}

// ---- WinMain

TEST_F(AppTest, ScheduledStartsByIdentifier) {
  makeIdentifierKey(0);
  const std::string first = "Solvane ISDB-T IT9175 BDA Filter(Dev.0)";
  struct Case {
    std::string commandLine;
    int exitCode;
    bool loopRan;
    const char16_t* chosenPath;  // null: no device chosen
  };
  const Case cases[] = {
      {"Schedule Monitor" + first, 0, true, kPath1.c_str()},
      {"Schedule MonitorSolvane ISDB-T IT9175 BDA Filter(Dev.1", 0, true, kPath2.c_str()},
      {"Schedule Monitor", 0, true, kPath1.c_str()},
      {"Schedule Monitor " + first, 1, false, nullptr},
      {"schedule monitor" + first, 0, true, nullptr},  // a user start
      {"", 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    windows.clearLog();
    bool looped = false;
    std::u16string chosen;
    DWORD started = 9;
    bool deviceWindowShown = false;
    const int code = run(c.commandLine.c_str(), [&] {
      looped = true;
      if (CurrentDevice.InUse) chosen = CurrentDevicePath;
      started = StartedByScheduleMonitor;
      deviceWindowShown = Form3->Visible;
    });
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(looped, c.loopRan);
    EXPECT_EQ(chosen, c.chosenPath ? std::u16string(c.chosenPath) : u"");
    if (c.loopRan) {
      EXPECT_EQ(started, c.chosenPath ? 1u : 0u);
      EXPECT_EQ(deviceWindowShown, c.chosenPath == nullptr);
    } else {
      EXPECT_TRUE(windows.ops().empty());  // no window was made
    }
    // The start-up mutex is free again for the next start.
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kStartupMutexName);
    EXPECT_EQ(mutex, nullptr);
    if (mutex) CloseHandle(mutex);
    CurrentDevice = {};
  }
}

TEST_F(AppTest, ScheduledStartsWithoutAUsableDeviceEndAtOnce) {
  makeIdentifierKey(0);
  // The only match is the last device and it is not supported.
  quillon.devices = {{u"XK206 BDA Tuner Filter", kPath1}};
  EXPECT_EQ(run("Schedule Monitor"), 1);
  // An unsupported first device does not stop the search.
  quillon.devices = {{u"XK206 BDA Tuner Filter", kPath1}, {kSupported, kPath2}};
  EXPECT_EQ(run("Schedule Monitor"), 0);
  quillon.devices.clear();
  EXPECT_EQ(run("Schedule Monitor"), 1);
  EXPECT_EQ(quillon.callCount("QLN_InitializeComponent"), quillon.callCount("QLN_UninitializeComponent"));
  EXPECT_TRUE(shell.boxes.empty());
}

TEST_F(AppTest, AnotherInstanceHoldingTheMutexEndsTheStart) {
  HANDLE held = CreateMutexW(nullptr, FALSE, kStartupMutexName);
  EXPECT_EQ(run(""), 1);
  EXPECT_TRUE(windows.ops().empty());
  CloseHandle(held);
  EXPECT_EQ(run(""), 0);
}

TEST_F(AppTest, AFailedInitialisationShowsItsBoxAndMakesNoWindow) {
  quillon.registry().setValue(viewerkit::kApplicationKey, u"Language", REG_SZ, {});
  EXPECT_EQ(run(""), 0);
  ASSERT_EQ(shell.boxes.size(), 2u);
  EXPECT_EQ(shell.boxes[0].text, u"Get Important Information Failed(1).");
  EXPECT_EQ(shell.boxes[1].text, u"System Initialization Failed.");
  EXPECT_TRUE(windows.ops().empty());
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kStartupMutexName);
  EXPECT_EQ(mutex, nullptr);
}

TEST_F(AppTest, FormsTimersAndShutdown) {
  std::size_t timersInLoop = 0;
  bool wakeTimer = false;
  EXPECT_EQ(run("",
                [&] {
                  timersInLoop = std::count_if(std::begin(ApplicationTimers), std::end(ApplicationTimers),
                                               [](UINT_PTR t) { return t != 0; });
                  wakeTimer = WakeTimer != nullptr;
                  QuillonStatus = kPaused;  // a paused file: shutdown stops it first
                }),
            0);
  EXPECT_EQ(windows.ops("new "),
            (Ops{"new TForm3", "new TForm1", "new TForm2", "new TForm4", "new TForm5", "new TForm6", "new TForm7",
                 "new TForm8", "new TForm10", "new TForm11", "new TForm12", "new TForm13", "new TForm14"}));
  EXPECT_EQ(timersInLoop, 4u);
  EXPECT_TRUE(wakeTimer);
  EXPECT_EQ(WakeTimer, nullptr);
  EXPECT_EQ(quillon.callCount("QLN_StopFilterGraph"), 1u);
  EXPECT_EQ(QuillonStatus, kStopped);
  EXPECT_EQ(Form1, nullptr);  // freed after the loop

  // Already stopped: shutdown does not stop again; a second shutdown does nothing.
  EXPECT_EQ(run("", [] { ShutdownApplication(); }), 0);
  EXPECT_EQ(quillon.callCount("QLN_StopFilterGraph"), 1u);
  EXPECT_EQ(quillon.callCount("QLN_UninitializeComponent"), 2u);
}

TEST_F(AppTest, ASecondStartInOneProcessChoosesBuildsAndPlaysAsTheFirstAndLeavesNoHandle) {
  makeIdentifierKey(0);
  const std::size_t handlesBefore = win32::openHandleCount();
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    bool chosen = false;
    DWORD source = kSourceNone;
    HWND videoWindow = nullptr;
    WORD indexed = 0;
    const int code = run("Schedule Monitor", [&] {
      chosen = CurrentDevice.InUse != 0;
      Timer1Procedure(nullptr, 0, 0, 0);  // the first tick builds the graph
      source = GetCurrentQuillonSource();
      videoWindow = GraphVideoWindow;
      // A channel listed in this start.
      MPEG2_PROGRAM_INFO program;
      InitialMPEG2ProgramInfo(&program);
      program.VirtualChannelNumber = 0x0101;
      FillProgramListViewer(27, 1, 0x0101, 557143000, 0x7FE8, kNetworkKindFullSegment, &program);
      indexed = ChannelRowCount;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(chosen);
    EXPECT_EQ(source, kSourceLive);
    EXPECT_NE(videoWindow, nullptr);
    EXPECT_EQ(indexed, 1) << "the channel index holds this start's channels alone";
    // Nothing of this start stays behind for the next.
    EXPECT_EQ(CurrentDevice.InUse, 0);
    EXPECT_EQ(GetCurrentQuillonSource(), kSourceNone);
    EXPECT_EQ(GraphVideoWindow, nullptr);
    EXPECT_EQ(win32::openHandleCount(), handlesBefore);
  }
  EXPECT_EQ(quillon.callCount("QLN_AutoConstructFrontFilterGraphForDigitalTV"), 2u);
}

TEST_F(AppTest, ALongCommandLineIsCutNotDropped) {
  makeIdentifierKey(0);
  // 16 + 200 characters: the identifier keeps its first 111 characters, which do not match.
  const std::string line = "Schedule Monitor" + std::string(200, 'S');
  EXPECT_EQ(run(line.c_str()), 1);  // a scheduled start (not a user start) that finds no device
  EXPECT_TRUE(windows.ops().empty());
}

}  // namespace
