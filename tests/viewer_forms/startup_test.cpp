// The start: the device window shows, saying it is looking for devices, before anything lists the
// devices; while the driver host starts the boards the window works (the message loop runs) and
// lists each device as it comes up, and it asks for a choice once none is starting.
#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/screen_surface.h"
#include "platform/vcl/input.h"
#include "platform/win32/cfgmgr.h"
#include "platform/win32/module.h"
#include "platform/win32/status.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "tests/viewer_kit/installation.h"
#include "viewer/core/app_main.h"
#include "viewer/core/devices.h"
#include "viewer/core/lists.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit3.h"

namespace viewerforms {
namespace {

// What the device window was when the library was first asked about the devices.
struct FirstQuery {
  bool asked = false;
  bool windowShown = false;
  UnicodeString saying;
};
FirstQuery firstQuery;

void noteFirstQuery() {
  if (firstQuery.asked) return;
  firstQuery.asked = true;
  firstQuery.windowShown = Form3 && Form3->Showing() && ui::widgetOf(Form3->GetHandle()) &&
                           ui::widgetOf(Form3->GetHandle())->isVisible();
  if (Form3) firstQuery.saying = Form3->Label_SelectDevice->Caption;
}

FARPROC fakeExport(WORD ordinal) {
  const win32::OrdinalExportTable& table = viewerkit::FakeQuillon::active()->table();
  for (std::size_t i = 0; i < table.count; ++i)
    if (table.rows[i].ordinal == ordinal) return table.rows[i].resolve();
  return nullptr;
}

BOOL checkDedicated(DWORD category, LPCWSTR friendlyName, LPCWSTR path) {
  noteFirstQuery();
  return reinterpret_cast<BOOL (*)(DWORD, LPCWSTR, LPCWSTR)>(fakeExport(12))(category, friendlyName, path);
}
void countDevices(WORD* count) {
  noteFirstQuery();
  reinterpret_cast<void (*)(WORD*)>(fakeExport(3))(count);
}
FARPROC resolveCheckDedicated() { return reinterpret_cast<FARPROC>(&checkDedicated); }
FARPROC resolveCountDevices() { return reinterpret_cast<FARPROC>(&countDevices); }

class StartUp : public WindowsTest {};

TEST_F(StartUp, TheDeviceWindowShowsLookingForDevicesBeforeTheFirstDeviceQuery) {
  setLanguageLines(1500, [](int n) {
    return n == 1424   ? std::u16string(u"Looking for TV devices...")
           : n == 1426 ? u"Choose a TV device"
           : n == 1439 ? u"Menu"
                       : u"";
  });
  forms::DestroyViewerForms();
  // The same library, each device query noting the device window first.
  const win32::OrdinalExportTable& fake = quillon.table();
  std::vector<win32::OrdinalExport> rows(fake.rows, fake.rows + fake.count);
  for (win32::OrdinalExport& row : rows) {
    if (row.ordinal == 12) row.resolve = &resolveCheckDedicated;
    if (row.ordinal == 3) row.resolve = &resolveCountDevices;
  }
  viewer::UnbindQuillonImports();
  ASSERT_TRUE(viewer::BindQuillonImports(win32::OrdinalExportTable{rows.data(), rows.size()}, u"Quillon"));
  firstQuery = {};

  viewer::CreateApplicationForms(true);
  ASSERT_TRUE(firstQuery.asked) << "making the windows lists the devices";
  EXPECT_TRUE(firstQuery.windowShown) << "the device window was on the screen";
  EXPECT_EQ(firstQuery.saying, u"Looking for TV devices...");
  // The windows the start makes are named on the screen as the viewer names them, in the language.
  EXPECT_EQ(ui::widgetOf(Form11->GetHandle())->windowTitle(), QString::fromUtf16(u"SolvaneTV \u2013 Menu"));
  ASSERT_NE(ui::widgetOf(Form13->GetHandle())->windowHandle(), nullptr);
  EXPECT_EQ(ui::widgetOf(Form13->GetHandle())->windowHandle()->transientParent(),
            ui::widgetOf(Form12->GetHandle())->windowHandle());

  // Shown again by the start once the windows are made, after its timer put it on top: it stays.
  Form3->FormStyle = fsStayOnTop;
  Form3->Show();
  EXPECT_TRUE(ui::widgetOf(Form3->GetHandle())->isVisible());

  // Once listed, it asks for a choice.
  Form3->ShowLookingForDevices(false);
  EXPECT_EQ(Form3->Label_SelectDevice->Caption, u"Choose a TV device");
}

// A second viewer's windows open a title bar's height below and right of the first's: the device
// window, and the main window with the menu window beside it (which pushes the main window off the
// screen's left edge) once it shows.
TEST_F(StartUp, ASecondViewersWindowsOpenOffsetFromTheFirsts) {
  struct Places {
    TPoint device, main, menu;
  };
  auto start = [] {
    forms::DestroyViewerForms();
    viewer::CreateApplicationForms(true);
    Places places;
    places.device = {Form3->GetLeft(), Form3->GetTop()};
    Form11->Show();
    Form1->Show();
    Form11->PlaceBesideMainWindow();
    places.main = {Form1->GetLeft(), Form1->GetTop()};
    places.menu = {Form11->GetLeft(), Form11->GetTop()};
    return places;
  };
  const Places alone = start();
  ASSERT_EQ(alone.menu.X + Form11->GetWidth(), alone.main.X) << "the menu window stands left of the main window";
  Places second;
  {
    TForm other(u"TForm1");  // the main window of a viewer already running
    second = start();
  }
  constexpr int kOffset = viewer::kSecondViewerOffset;
  for (auto [name, first, then] : {std::tuple{"device", alone.device, second.device},
                                    std::tuple{"main", alone.main, second.main},
                                    std::tuple{"menu", alone.menu, second.menu}}) {
    EXPECT_EQ(then.X, first.X + kOffset) << name << " window: right of the first's";
    EXPECT_EQ(then.Y, first.Y + kOffset) << name << " window: below the first's";
  }
}

// ---- the devices coming up one by one

// The driver host as a program sees it while the second of two devices is still starting: the
// first is listed, the second's start is held until the test releases it. A listing that waits
// for the starts returns only once the held start has ended (here: ends it), as the host's does.
constexpr char16_t kLookingForDevices[] = u"Looking for TV devices...";
constexpr char16_t kChooseDevice[] = u"Choose a TV device";
const viewerkit::FakeQuillon::Device kFirstDevice{u"ISDB-T Alps Nim receiver",
                                                  u"\\\\?\\usb#vid_048d&pid_9135#5&1a2b#{71985f48}"};
const viewerkit::FakeQuillon::Device kSecondDevice{u"ISDB-T Toshiba Nim receiver",
                                                   u"\\\\?\\usb#vid_048d&pid_9135#5&3c4d#{71985f48}"};

struct HeldStart {
  bool starting = false;
  bool listingWaited = false;  // a listing waited for the held start
  void release() {
    if (!starting) return;
    starting = false;
    viewerkit::FakeQuillon::active()->devices.push_back(kSecondDevice);
  }
};
HeldStart held;

DWORD pendingStarts(DWORD timeoutMs) {
  if (timeoutMs != 0) held.release();
  return held.starting ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}
void countArrivedDevices(WORD* count) {
  if (held.starting && win32::deviceListingsWaitForStarts()) {
    held.listingWaited = true;
    held.release();
  }
  reinterpret_cast<void (*)(WORD*)>(fakeExport(3))(count);
}
FARPROC resolveCountArrivedDevices() { return reinterpret_cast<FARPROC>(&countArrivedDevices); }

class DevicesComingUp : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    forms::DestroyViewerForms();
    std::filesystem::create_directories(temp.host("install"));
    // The language lines the start reads, the looking-for-devices line among them.
    std::ofstream lines(temp.host("install/Menu_ENG.txt"));
    for (int n = 0; n < 1500; ++n)
      lines << (n == 1424   ? "Looking for TV devices..."
                : n == 1426 ? "Choose a TV device"
                            : "L" + std::to_string(n))
            << "\n";
    lines.close();
    viewerkit::writeInstallation(quillon.registry(), {temp.platform("install") + u"\\"});
    const win32::OrdinalExportTable& fake = quillon.table();
    rows_.assign(fake.rows, fake.rows + fake.count);
    for (win32::OrdinalExport& row : rows_)
      if (row.ordinal == 3) row.resolve = &resolveCountArrivedDevices;
    viewer::UnbindQuillonImports();
    ASSERT_TRUE(viewer::BindQuillonImports(win32::OrdinalExportTable{rows_.data(), rows_.size()}, u"Quillon"));
    quillon.devices = {kFirstDevice};
    held = {};
    held.starting = true;
    win32::setPendingStartsWait(&pendingStarts);
  }
  void TearDown() override {
    win32::setPendingStartsWait(nullptr);
    viewer::CurrentDevice = {};
    WindowsTest::TearDown();
  }
  // WinMain for a user's start; `inLoop` runs at the message loop's first round, which then ends.
  int start(const std::function<void()>& inLoop) {
    bool ran = false;
    Application->onEachRound = [&] {
      // The rounds the making of the windows runs come first; the loop's follow the timers.
      if (ran || viewer::ApplicationTimers[3] == 0) return;
      ran = true;
      inLoop();
      // What the shutdown does with the windows still there (FakeCore stands in for it).
      for (UINT_PTR& timer : viewer::ApplicationTimers) {
        KillTimer(nullptr, timer);
        timer = 0;
      }
      CloseHandle(std::exchange(viewer::WakeTimer, nullptr));
      viewer::UnInitialSystem();
      Application->Terminate();
    };
    const int code = viewer::WinMain(nullptr, nullptr, "", 1);
    EXPECT_TRUE(ran) << "the message loop ran";
    return code;
  }
  static std::vector<std::u16string> rows() {
    std::vector<std::u16string> r;
    for (int i = 0; i < Form3->ListView_SelectDevice->Items->Count(); ++i)
      r.push_back(Form3->ListView_SelectDevice->Items->Item(i)->GetCaption());
    return r;
  }
  static void selectRow(int i) {
    TListItem* item = Form3->ListView_SelectDevice->Items->Item(i);
    item->Selected = true;
    Form3->ListView_SelectDeviceSelectItem(Form3->ListView_SelectDevice, item, true);
  }
  static bool windowOnScreen() {
    return Form3->Showing() && ui::widgetOf(Form3->GetHandle()) && ui::widgetOf(Form3->GetHandle())->isVisible();
  }

  viewertest::TempFolder temp;
  std::vector<win32::OrdinalExport> rows_;
};

TEST_F(DevicesComingUp, TheWindowListsEachDeviceAsItComesUpAndAsksForAChoiceOnceNoneIsStarting) {
  std::vector<std::u16string> rowsWhileStarting, rowsOnArrival, rowsAtTheEnd;
  UnicodeString sayingWhileStarting, sayingOnArrival, sayingAtTheEnd;
  bool shownWhileStarting = false, firstStillSelected = false;
  int leftBefore = 0, leftAfterDrag = 0;
  EXPECT_EQ(start([&] {
              // The loop runs while the second device starts: the window is up and takes input.
              shownWhileStarting = windowOnScreen();
              rowsWhileStarting = rows();
              sayingWhileStarting = Form3->Label_SelectDevice->Caption;
              leftBefore = Form3->GetLeft();
              vcl::Input(Form3).drag(200, 15, 240, 35);
              leftAfterDrag = Form3->GetLeft();
              selectRow(0);
              time.advance(1000);
              EXPECT_EQ(rows(), rowsWhileStarting) << "nothing new came up";

              // The second comes up; another board is still starting.
              viewerkit::FakeQuillon::active()->devices.push_back(kSecondDevice);
              time.advance(1000);
              rowsOnArrival = rows();
              sayingOnArrival = Form3->Label_SelectDevice->Caption;
              TListItem* selected = Form3->ListView_SelectDevice->Selected();
              firstStillSelected = selected != nullptr && selected->Index() == 0;

              // Every start has ended.
              held.starting = false;
              time.advance(1000);
              rowsAtTheEnd = rows();
              sayingAtTheEnd = Form3->Label_SelectDevice->Caption;
            }),
            0);
  EXPECT_TRUE(shownWhileStarting);
  EXPECT_EQ(rowsWhileStarting, (std::vector<std::u16string>{u"1"}));
  EXPECT_EQ(sayingWhileStarting, kLookingForDevices);
  EXPECT_EQ(leftAfterDrag, leftBefore + 40) << "the window is dragged while the devices start";
  EXPECT_EQ(rowsOnArrival, (std::vector<std::u16string>{u"1", u"2"}));
  EXPECT_EQ(sayingOnArrival, kLookingForDevices);
  EXPECT_TRUE(firstStillSelected) << "the user's selection stays as rows are added";
  EXPECT_EQ(rowsAtTheEnd, (std::vector<std::u16string>{u"1", u"2"}));
  EXPECT_EQ(sayingAtTheEnd, kChooseDevice);
  EXPECT_FALSE(held.listingWaited) << "no listing of the user's start waited for the devices";
  EXPECT_TRUE(win32::deviceListingsWaitForStarts()) << "put back as it was";
}

TEST_F(DevicesComingUp, TheCloseBoxWorksWhileTheDevicesStart) {
  long closes = 0;
  bool hidden = false;
  EXPECT_EQ(start([&] {
              vcl::Input window(Form3);
              window.move(530, 18);
              window.click(530, 18);
              closes = std::count(core.log.begin(), core.log.end(), "ShutdownApplication");
              hidden = !Form3->GetVisible();
            }),
            0);
  EXPECT_EQ(closes, 1) << "the close box shuts the viewer down";
  EXPECT_TRUE(hidden);
  EXPECT_FALSE(held.listingWaited);
}

TEST_F(DevicesComingUp, ADeviceUpIsChosenWhileAnotherStarts) {
  bool chosen = false;
  EXPECT_EQ(start([&] {
              selectRow(0);
              Form3->ListView_SelectDeviceDblClick(Form3->ListView_SelectDevice);
              chosen = viewer::CurrentDevice.InUse && std::u16string(viewer::CurrentDevicePath) == kFirstDevice.path;
              // The other ends its start after the choice: the listing has stopped with it.
              held.release();
              time.advance(1000);
            }),
            0);
  EXPECT_TRUE(chosen) << "the device up is chosen while the other starts";
  EXPECT_FALSE(held.listingWaited);
}

}  // namespace
}  // namespace viewerforms
