// Monitors from windows, and the Direct3D adapter (and its vendor) behind each window's monitor.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/d3d9.h"
#include "platform/ui/monitor.h"
#include "platform/ui/window.h"

namespace {

// The tests swap the process-wide display list for two made-up screens and check how windows and
// points map to monitors, and monitors to Direct3D adapters. Each screen built here carries its
// adapter with it, the vendor number being repeated in decimal in the description, so 0x10DE reads
// "adapter 4318". The fixture installs the list before each of its tests and puts the real screens
// back afterwards. Object counts at the end of the Direct3D tests show that every reference was
// released.
ui::Display display(RECT rect, DWORD vendor, bool primary = false) {
  ui::Display d;
  d.rect = rect;
  d.primary = primary;
  d.adapter.description = "adapter " + std::to_string(vendor);
  d.adapter.vendorId = vendor;
  return d;
}

class DisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    // The primary screen is listed second: it still becomes display (and adapter) 0.
    ui::setDisplays({display(RECT{1920, 0, 3200, 1024}, 0x1002), display(RECT{0, 0, 1920, 1080}, 0x10DE, true)});
  }
  // Displays and Direct3D availability are global, so without this a later test would inherit the
  // fake screens or a switched-off Direct3D.
  void TearDown() override {
    ui::useScreenDisplays();
    ui::setDirect3DAvailable(true);
  }
};

// The vendor the graph manager reports for a window: the adapter driving the window's nearest
// monitor, 0 when there is none.
DWORD vendorOfWindow(HWND window) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return 0;
  DWORD vendor = 0;
  const HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  // Adapters are matched to the window by monitor handle, and the search ends at the first match.
  // If the identifier can't be read, the vendor stays 0.
  for (UINT i = 0; i < d3d->GetAdapterCount(); ++i) {
    if (d3d->GetAdapterMonitor(i) != monitor) continue;
    D3DADAPTER_IDENTIFIER9 id{};
    if (SUCCEEDED(d3d->GetAdapterIdentifier(i, 0, &id))) vendor = id.VendorId;
    break;
  }
  d3d->Release();
  return vendor;
}

TEST_F(DisplayTest, EachWindowReportsTheVendorOfItsOwnMonitorsAdapter) {
  struct Case {
    RECT rect;
    DWORD vendor;
  };
  // The screens meet at x = 1920. The third window spans 1700 to 2300, with 220 columns on the
  // first screen and 380 on the second, so the second wins. The last one lies left of x = 0,
  // nearest to the primary.
  const Case cases[] = {
      {{100, 100, 740, 580}, 0x10DE},
      {{2000, 100, 2640, 580}, 0x1002},
      {{1700, 0, 2300, 400}, 0x1002},   // more of it on the second screen
      {{5000, 5000, 5100, 5100}, 0x1002},  // off every screen: the nearest
      {{-900, 200, -100, 300}, 0x10DE},
  };
  for (const Case& c : cases) {
    HWND w = ui::createWindow(c.rect);
    EXPECT_EQ(vendorOfWindow(w), c.vendor) << c.rect.left << "," << c.rect.top;
    DestroyWindow(w);
  }
  EXPECT_EQ(ui::direct3DObjectCount(), 0);
}

TEST_F(DisplayTest, MonitorQueriesFollowTheRulesForWindowsOffEveryScreen) {
  HWND off = ui::createWindow(RECT{5000, 5000, 5100, 5100});
  EXPECT_EQ(MonitorFromWindow(off, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromWindow(off, MONITOR_DEFAULTTOPRIMARY), ui::monitorOfDisplay(0));
  EXPECT_EQ(MonitorFromWindow(off, MONITOR_DEFAULTTONEAREST), ui::monitorOfDisplay(1));
  // Without a window even the nearest rule gives no monitor.
  EXPECT_EQ(MonitorFromWindow(nullptr, MONITOR_DEFAULTTONEAREST), nullptr);
  // A right edge is exclusive: x = 1920 is already the second screen's first column.
  EXPECT_EQ(MonitorFromPoint(POINT{1920, 0}, MONITOR_DEFAULTTONULL), ui::monitorOfDisplay(1));
  DestroyWindow(off);

  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetMonitorInfoW(ui::monitorOfDisplay(1), &info));
  EXPECT_EQ(info.rcMonitor.left, 1920);
  EXPECT_EQ(info.rcWork.right, 3200) << "an empty work area is the whole display";
  EXPECT_EQ(info.dwFlags, 0u);
  // Device names count from 1, so display 1 is DISPLAY2.
  EXPECT_EQ(std::u16string(info.szDevice), u"\\\\.\\DISPLAY2");
  MONITORINFO plain{};
  plain.cbSize = sizeof(plain);
  ASSERT_TRUE(GetMonitorInfoW(ui::monitorOfDisplay(0), &plain));
  EXPECT_EQ(plain.dwFlags, MONITORINFOF_PRIMARY);
  // The size field tells the call which structure it was given; 12 fits neither form and is
  // refused.
  plain.cbSize = 12;
  EXPECT_FALSE(GetMonitorInfoW(ui::monitorOfDisplay(0), &plain));
  // Restored, so that the next refusal is due to the monitor past the end and not to the size.
  plain.cbSize = sizeof(plain);
  EXPECT_FALSE(GetMonitorInfoW(ui::monitorOfDisplay(2), &plain));
}

TEST_F(DisplayTest, Direct3DReportsAdaptersPrimaryFirstAndRefusesWhatItCannotDo) {
  // 31 differs from D3D_SDK_VERSION, so no object is made even though Direct3D is available.
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
  ui::setDirect3DAvailable(false);
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
  ui::setDirect3DAvailable(true);

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  ASSERT_EQ(d3d->GetAdapterCount(), 2u);
  D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &id), D3D_OK);
  EXPECT_EQ(id.VendorId, 0x10DEu);
  EXPECT_EQ(std::string(id.Description), "adapter 4318");
  // A non-zero start value makes the clearing visible.
  id.VendorId = 0xFFFF;
  EXPECT_EQ(d3d->GetAdapterIdentifier(2, 0, &id), D3DERR_INVALIDCALL);
  EXPECT_EQ(id.VendorId, 0u) << "an adapter past the end zeroes the record";
  EXPECT_EQ(d3d->GetAdapterMonitor(2), nullptr);
  // The adapters are those of the moment the object was made.
  ui::setDisplays({display(RECT{0, 0, 800, 600}, 0x8086, true)});
  EXPECT_EQ(d3d->GetAdapterCount(), 2u);
  // A marker that is never dereferenced; it only shows that the failing CreateDevice sets the
  // pointer to null.
  IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(1);
  EXPECT_EQ(d3d->CreateDevice(0, 1, nullptr, 0, nullptr, &device), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(device, nullptr);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(d3d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // Gives back the reference QueryInterface added, so the final Release can reach 0.
  unknown->Release();
  EXPECT_EQ(d3d->Release(), 0u);
  EXPECT_EQ(ui::direct3DObjectCount(), 0);
}

// Runs without the fixture, so it selects the real screens itself. The window has exactly the
// first screen's rectangle, and MONITOR_DEFAULTTONULL accepts only a real overlap, not a nearest
// guess.
TEST(ScreenDisplays, TheQtScreensAreTheDefaultDisplays) {
  ui::useScreenDisplays();
  const auto list = ui::displays();
  ASSERT_FALSE(list.empty());
  EXPECT_TRUE(list[0].primary);
  EXPECT_GT(list[0].rect.right - list[0].rect.left, 0);
  HWND w = ui::createWindow(list[0].rect);
  EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), ui::monitorOfDisplay(0));
  DestroyWindow(w);
}

}  // namespace
