// Window handles: placement and client rectangle, window DCs onto the client area and the
// presentation surface, child windows.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/monitor.h"
#include "platform/ui/window.h"

namespace {

// Keeps each callback in the order it came, so a test can check afterwards what the window told
// its surface.
class RecordingSurface final : public ui::WindowSurface {
 public:
  void present(HWND window, const QImage& client, const QRect& dirty) override {
    // The deep copy freezes the picture: drawing into the client area later cannot alter what was
    // recorded.
    presented.push_back({window, client.copy(), dirty});
  }
  void geometryChanged(HWND window) override { geometry.push_back(window); }
  void windowDestroyed(HWND window) override { destroyed.push_back(window); }
  struct Present {
    HWND window;
    QImage client;
    QRect dirty;
  };
  std::vector<Present> presented;
  std::vector<HWND> geometry;
  std::vector<HWND> destroyed;
};

// Replaces the displays with one primary 1920 by 1080 display whose work area is 40 pixels
// shorter, so the maximised sizes below do not depend on the machine. TearDown goes back to the
// screen's own displays.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Display first;
    first.rect = RECT{0, 0, 1920, 1080};
    first.work = RECT{0, 0, 1920, 1040};
    first.primary = true;
    ui::setDisplays({first});
  }
  void TearDown() override { ui::useScreenDisplays(); }

  static WINDOWPLACEMENT placement(HWND w) {
    WINDOWPLACEMENT p{};
    p.length = sizeof(p);
    EXPECT_TRUE(GetWindowPlacement(w, &p));
    return p;
  }
  static RECT client(HWND w) {
    // Filled with -1 so that a call that succeeds without writing cannot pass for the empty
    // rectangle a minimised window must give.
    RECT r{-1, -1, -1, -1};
    EXPECT_TRUE(GetClientRect(w, &r));
    return r;
  }
};

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(WindowTest, PlacementAndClientRectangleRoundTripThroughEveryShowState) {
  const std::size_t before = ui::windowCount();
  HWND w = ui::createWindow(RECT{100, 50, 736, 494});
  ASSERT_NE(w, nullptr);
  // The client area is the whole window, with no frame taken off: 736 - 100 = 636 wide and 494 -
  // 50 = 444 high.
  EXPECT_TRUE(same(client(w), RECT{0, 0, 636, 444}));
  WINDOWPLACEMENT p = placement(w);
  EXPECT_EQ(p.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
  EXPECT_TRUE(same(p.rcNormalPosition, RECT{100, 50, 736, 494}));

  struct Step {
    UINT showCmd;
    RECT client;
    BOOL zoomed;
    BOOL iconic;
  };
  const Step steps[] = {
      {SW_SHOWMAXIMIZED, {0, 0, 1920, 1040}, TRUE, FALSE},  // the display's work area
      {SW_SHOWMINIMIZED, {0, 0, 0, 0}, FALSE, TRUE},
      {SW_SHOWNORMAL, {0, 0, 636, 444}, FALSE, FALSE},
      {SW_MAXIMIZE, {0, 0, 1920, 1040}, TRUE, FALSE},
      {SW_RESTORE, {0, 0, 636, 444}, FALSE, FALSE},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.showCmd);
    // Starting from the current placement hands the normal rectangle back unchanged, so only the
    // show state differs from step to step.
    p = placement(w);
    p.showCmd = s.showCmd;
    ASSERT_TRUE(SetWindowPlacement(w, &p));
    EXPECT_TRUE(same(client(w), s.client));
    EXPECT_EQ(IsZoomed(w), s.zoomed);
    EXPECT_EQ(IsIconic(w), s.iconic);
    const WINDOWPLACEMENT back = placement(w);
    // What is reported follows from the state, not from the command given: SW_RESTORE comes back
    // as SW_SHOWNORMAL.
    EXPECT_EQ(back.showCmd, s.zoomed ? UINT(SW_SHOWMAXIMIZED) : s.iconic ? UINT(SW_SHOWMINIMIZED) : UINT(SW_SHOWNORMAL));
    EXPECT_TRUE(same(back.rcNormalPosition, RECT{100, 50, 736, 494})) << "the normal rectangle is kept";
  }

  // A new normal rectangle takes effect with the placement.
  p = placement(w);
  // The last step left the window restored, so the new rectangle shows at once: 330 - 10 = 320 by
  // 260 - 20 = 240.
  p.rcNormalPosition = RECT{10, 20, 330, 260};
  ASSERT_TRUE(SetWindowPlacement(w, &p));
  EXPECT_TRUE(same(client(w), RECT{0, 0, 320, 240}));
  RECT screen{};
  EXPECT_TRUE(GetWindowRect(w, &screen));
  EXPECT_TRUE(same(screen, RECT{10, 20, 330, 260}));

  // Hidden keeps the geometry and reports SW_HIDE.
  ShowWindow(w, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(placement(w).showCmd, static_cast<UINT>(SW_HIDE));
  EXPECT_TRUE(same(client(w), RECT{0, 0, 320, 240}));

  // A placement record whose length is not set is refused, as is a window that is gone.
  WINDOWPLACEMENT bad = placement(w);
  bad.length = 0;
  EXPECT_FALSE(GetWindowPlacement(w, &bad));
  EXPECT_FALSE(SetWindowPlacement(w, &bad));
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
  WINDOWPLACEMENT gone{};
  gone.length = sizeof(gone);
  EXPECT_FALSE(GetWindowPlacement(w, &gone));
  EXPECT_FALSE(GetClientRect(w, &screen));
  EXPECT_EQ(ui::windowCount(), before);
}

TEST_F(WindowTest, WindowDcDrawsIntoTheClientAreaAndReleaseHandsItToTheSurface) {
  // Taken before the first DC, brush or bitmap of this test exists, so the equal count at the end
  // shows that none was left behind.
  const auto gdiBefore = ui::gdiObjectCounts().total();
  HWND w = ui::createWindow(RECT{0, 0, 8, 6});
  RecordingSurface surface;
  // The window calls this surface until it is destroyed, so the surface must live past
  // DestroyWindow.
  ui::attachSurface(w, &surface);
  EXPECT_EQ(ui::surfaceOf(w), &surface);

  HDC dc = GetDC(w);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetObjectType(dc), OBJ_DC);
  HBRUSH brush = CreateSolidBrush(RGB(9, 8, 7));
  // Right and bottom are exclusive: the fill covers x 2 to 3 and y 1 to 2, so (3, 2) is painted
  // and (4, 1) is not.
  const RECT r{2, 1, 4, 3};
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  HBITMAP other = CreateCompatibleBitmap(nullptr, 2, 2);
  EXPECT_EQ(SelectObject(dc, other), nullptr) << "a window DC keeps its window";
  EXPECT_TRUE(DeleteObject(other));
  HWND stranger = ui::createWindow(RECT{0, 0, 1, 1});
  EXPECT_EQ(ReleaseDC(stranger, dc), 0) << "not that window's DC";
  DestroyWindow(stranger);
  EXPECT_EQ(ReleaseDC(w, dc), 1);
  EXPECT_EQ(ReleaseDC(w, dc), 0);

  // Three releases were tried, but only the one that succeeded presents.
  ASSERT_EQ(surface.presented.size(), 1u);
  EXPECT_EQ(surface.presented[0].window, w);
  // The dirty area is the whole client area, though the fill touched only four pixels.
  EXPECT_EQ(surface.presented[0].dirty, QRect(0, 0, 8, 6));
  // RGB() puts red in the lowest byte, 0x00070809 here, while the image keeps red above green and
  // blue, so the bytes appear swapped.
  EXPECT_EQ(surface.presented[0].client.pixel(2, 1), 0x00090807u);
  EXPECT_EQ(surface.presented[0].client.pixel(4, 1), 0u);
  EXPECT_EQ(ui::clientImage(w).pixel(3, 2), 0x00090807u);

  // A resize keeps the pixels that still fit and tells the surface.
  EXPECT_TRUE(MoveWindow(w, 0, 0, 3, 3, TRUE));
  EXPECT_FALSE(surface.geometry.empty());
  EXPECT_EQ(ui::clientImage(w).size(), QSize(3, 3));
  EXPECT_EQ(ui::clientImage(w).pixel(2, 2), 0x00090807u);
  DestroyWindow(w);
  ASSERT_EQ(surface.destroyed.size(), 1u);
  EXPECT_EQ(surface.destroyed[0], w);
  EXPECT_EQ(ui::gdiObjectCounts().total(), gdiBefore);
}

TEST_F(WindowTest, ChildWindowsSitInTheirParentsClientArea) {
  HWND parent = ui::createWindow(RECT{100, 100, 740, 580});
  // The rectangle is relative to the parent's client area: 569 - 66 = 503 by 329 - 46 = 283. On
  // the screen it starts at 100 + 66 = 166 and 100 + 46 = 146.
  HWND child = ui::createWindow(RECT{66, 46, 569, 329}, parent);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_TRUE(same(client(child), RECT{0, 0, 503, 283}));
  RECT screen{};
  GetWindowRect(child, &screen);
  EXPECT_TRUE(same(screen, RECT{166, 146, 669, 429}));
  POINT origin{0, 0};
  ClientToScreen(child, &origin);
  EXPECT_EQ(origin.x, 166);
  EXPECT_EQ(origin.y, 146);
  // A maximised child fills its parent's client area, not the display.
  ShowWindow(child, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(same(client(child), RECT{0, 0, 640, 480}));
  ShowWindow(child, SW_RESTORE);
  EXPECT_TRUE(same(client(child), RECT{0, 0, 503, 283}));
  EXPECT_EQ(ui::createWindow(RECT{0, 0, 1, 1}, reinterpret_cast<HWND>(0x1234)), nullptr);
  DestroyWindow(parent);
  EXPECT_FALSE(IsWindow(child)) << "children go with their parent";
}

}  // namespace
