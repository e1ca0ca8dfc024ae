// Window classes, procedures and TMessage handlers, the posted queue, painting with rcPaint,
// captions, and moves and resizes started from WM_NCHITTEST.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <vector>

#include "platform/ui/message.h"
#include "platform/ui/monitor.h"
#include "platform/ui/system.h"
#include "platform/ui/window.h"
#include "tests/ui_kit/virtual_time.h"

namespace {

struct Seen {
  UINT msg;
  WPARAM w;
  LPARAM l;
};
std::vector<Seen> g_seen;
std::vector<RECT> g_painted;
LRESULT g_hit = HTCLIENT;
MINMAXINFO g_limits{};

LRESULT testProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_NCHITTEST:
      g_seen.push_back({msg, w, l});
      return g_hit;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      g_painted.push_back(ps.rcPaint);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = g_limits.ptMinTrackSize;
      return 0;
    case WM_CREATE:
    case WM_DESTROY:
    case WM_USER:
    case WM_USER + 1:
    case WM_SIZE:
    case WM_MOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
      g_seen.push_back({msg, w, l});
      return msg == WM_USER ? 42 : 0;
    default:
      return DefWindowProcW(h, msg, w, l);
  }
}

class MessageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = testProc;
    wc.lpszClassName = u"MessageTestWindow";
    ASSERT_NE(RegisterClassW(&wc), 0);
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  }
  static void TearDownTestSuite() { UnregisterClassW(u"MessageTestWindow", nullptr); }
  void SetUp() override {
    g_seen.clear();
    g_painted.clear();
    g_hit = HTCLIENT;
    g_limits.ptMinTrackSize = POINT{1, 1};
  }
  void TearDown() override { ui::useScreenDisplays(); }
  HWND make(int x, int y, int w, int h, DWORD style = WS_POPUP | WS_VISIBLE, HWND parent = nullptr,
            const char16_t* caption = u"Main") {
    return CreateWindowExW(0, u"MessageTestWindow", caption, style, x, y, w, h, parent, nullptr, nullptr, nullptr);
  }
  std::vector<UINT> messages() const {
    std::vector<UINT> m;
    for (const Seen& s : g_seen) m.push_back(s.msg);
    return m;
  }

  uikit::VirtualTime time_;
};

TEST_F(MessageTest, ProceduresHandlersAndTheDefaultHandlingSeeEachMessageOnce) {
  EXPECT_EQ(make(0, 0, 10, 10, WS_POPUP, nullptr, u"x") == nullptr, false);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  EXPECT_EQ(make(0, 0, 1, 1, WS_CHILD, nullptr), nullptr);

  HWND w = make(10, 20, 300, 200, WS_POPUP);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindowVisible(w));  // no WS_VISIBLE
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back().msg, WM_CREATE);
  EXPECT_EQ(SendMessageW(w, WM_USER, 1, 2), 42);

  // A form's handler stands before the class procedure and hands on what it does not handle.
  std::vector<UINT> handled;
  ui::setMessageHandler(w, [&](TMessage& m) {
    handled.push_back(m.Msg);
    if (m.Msg == WM_USER + 1) {
      m.Result = 7;
      return;
    }
    ui::defaultHandling(w, m);
  });
  EXPECT_EQ(SendMessageW(w, WM_USER + 1, 0, 0), 7);
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 42);
  EXPECT_EQ(handled, (std::vector<UINT>{WM_USER + 1, WM_USER}));
  EXPECT_EQ(std::count_if(g_seen.begin(), g_seen.end(), [](const Seen& s) { return s.msg == WM_USER + 1; }), 0);

  g_seen.clear();
  DestroyWindow(w);
  EXPECT_EQ(messages(), (std::vector<UINT>{WM_DESTROY}));
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 0);
}

TEST_F(MessageTest, PostedMessagesWaitForTheLoopAndPeekFindsOrTakesThem) {
  HWND a = make(0, 0, 10, 10);
  HWND b = make(0, 0, 10, 10);
  g_seen.clear();
  ASSERT_TRUE(PostMessageW(a, WM_USER, 1, 0));
  ASSERT_TRUE(PostMessageW(b, WM_USER, 2, 0));
  ASSERT_TRUE(PostMessageW(a, WM_USER + 1, 3, 0));
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x77), WM_USER, 0, 0));
  EXPECT_TRUE(g_seen.empty());

  MSG msg{};
  EXPECT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_FALSE(PeekMessageW(&msg, b, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));
  EXPECT_TRUE(PeekMessageW(&msg, a, WM_USER + 1, WM_USER + 1, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);

  time_.pump();
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].w, 1u);
  EXPECT_EQ(g_seen[1].w, 2u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(MessageTest, InvalidatedAreasGatherIntoOnePaintWhoseRcPaintCoversThemClippedToTheClient) {
  HWND w = make(0, 0, 100, 50);
  const RECT r1{10, 10, 20, 20}, r2{90, 40, 130, 70};
  InvalidateRect(w, &r1, FALSE);
  InvalidateRect(w, &r2, TRUE);
  MSG msg{};
  EXPECT_TRUE(PeekMessageW(&msg, w, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  RECT update{};
  EXPECT_TRUE(GetUpdateRect(w, &update, FALSE));
  time_.pump();
  ASSERT_EQ(g_painted.size(), 1u);
  EXPECT_EQ(g_painted[0].left, 10);
  EXPECT_EQ(g_painted[0].top, 10);
  EXPECT_EQ(g_painted[0].right, 100);
  EXPECT_EQ(g_painted[0].bottom, 50);
  EXPECT_FALSE(PeekMessageW(&msg, w, WM_PAINT, WM_PAINT, PM_NOREMOVE));

  // Validated before the loop comes round: no paint.
  InvalidateRect(w, nullptr, FALSE);
  ValidateRect(w, nullptr);
  time_.pump();
  EXPECT_EQ(g_painted.size(), 1u);
  // UpdateWindow paints at once.
  InvalidateRect(w, &r1, FALSE);
  UpdateWindow(w);
  EXPECT_EQ(g_painted.size(), 2u);
  DestroyWindow(w);
}

TEST_F(MessageTest, CaptionsGoThroughTheProcedureAndAreCutToTheBuffer) {
  HWND w = make(0, 0, 10, 10, WS_POPUP, nullptr, u"SolvaneTV");
  WCHAR buffer[5];
  EXPECT_EQ(GetWindowTextLengthW(w), 9);
  EXPECT_EQ(GetWindowTextW(w, buffer, 5), 4);
  EXPECT_EQ(std::u16string(buffer), u"Solv");
  EXPECT_TRUE(SetWindowTextW(w, u"DeviceA"));
  EXPECT_EQ(FindWindowW(u"MessageTestWindow", u"DeviceA"), w);
  EXPECT_EQ(FindWindowW(u"MessageTestWindow", u"SolvaneTV"), nullptr);
  EXPECT_EQ(FindWindowW(nullptr, u"DeviceA"), w);
  DestroyWindow(w);
  EXPECT_EQ(FindWindowW(u"MessageTestWindow", u"DeviceA"), nullptr);
}

// A monitor left of the primary: screen points there are negative and must come through the
// 16-bit halves of WM_NCHITTEST signed.
TEST_F(MessageTest, HitTestCornersStartMovesAndResizesFollowedByHandWithSignedPoints) {
  ui::Display left, primary;
  left.rect = RECT{-1920, 0, 0, 1080};
  primary.rect = RECT{0, 0, 1920, 1080};
  primary.primary = true;
  ui::setDisplays({primary, left});

  HWND w = make(-800, 100, 636, 444);
  g_hit = HTBOTTOMRIGHT;
  ui::mouseInput(w, ui::MouseAction::Press, ui::MouseButton::Left, POINT{-170, 540});
  ASSERT_FALSE(g_seen.empty());
  const Seen hit = g_seen.back();
  EXPECT_EQ(hit.msg, WM_NCHITTEST);
  EXPECT_EQ(GET_X_LPARAM(hit.l), -170);
  EXPECT_EQ(GET_Y_LPARAM(hit.l), 540);
  EXPECT_TRUE(ui::dragInProgress(w));

  // Grow by 40 x 20, then try to shrink below the window's minimum of 636 x 255.
  g_limits.ptMinTrackSize = POINT{636, 255};
  ui::mouseInput(w, ui::MouseAction::Move, ui::MouseButton::Left, POINT{-130, 560});
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 676);
  EXPECT_EQ(r.bottom - r.top, 464);
  ui::mouseInput(w, ui::MouseAction::Release, ui::MouseButton::Left, POINT{-500, 100});
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, -800);
  EXPECT_EQ(r.right - r.left, 636);
  EXPECT_EQ(r.bottom - r.top, 255);
  EXPECT_FALSE(ui::dragInProgress(w));
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back().msg, WM_SIZE);

  // The caption moves the window across to the primary display.
  g_hit = HTCAPTION;
  ui::mouseInput(w, ui::MouseAction::Press, ui::MouseButton::Left, POINT{-700, 110});
  ui::mouseInput(w, ui::MouseAction::Release, ui::MouseButton::Left, POINT{300, 10});
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 0);
  POINT cursor{};
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, 300);

  // The client area gets the ordinary mouse messages, in client coordinates.
  g_hit = HTCLIENT;
  g_seen.clear();
  ui::mouseInput(w, ui::MouseAction::Press, ui::MouseButton::Left, POINT{210, 5});
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].msg, WM_LBUTTONDOWN);
  EXPECT_EQ(GET_X_LPARAM(g_seen[1].l), 10);
  EXPECT_EQ(GET_Y_LPARAM(g_seen[1].l), 5);
  DestroyWindow(w);
}

// The caption drag of a form: ReleaseCapture, then WM_NCLBUTTONDOWN with HTCAPTION sent by hand.
// A window maximised or restored to another size is told its new client size (a form lays out its
// children by it); a show state that keeps the size, and minimising, say nothing. Maximised, a
// window with a title bar covers the monitor's work area, one without (a skinned window, the
// full-screen picture's) the whole monitor.
TEST_F(MessageTest, MaximisingAndRestoringSendTheNewSize) {
  ui::Display primary;
  primary.rect = RECT{0, 0, 1024, 768};
  primary.work = RECT{0, 0, 1024, 740};
  primary.primary = true;
  ui::setDisplays({primary});
  const auto sizes = [] {
    std::vector<Seen> out;
    for (const Seen& s : g_seen)
      if (s.msg == WM_SIZE) out.push_back(s);
    g_seen.clear();
    return out;
  };
  const struct Kind {
    const char* what;
    DWORD style;
    int maximisedHeight;
    bool coversMonitor;
  } kinds[] = {
      {"title bar", WS_POPUP | WS_CAPTION | WS_VISIBLE, 740, false},
      {"no title bar", WS_POPUP | WS_VISIBLE, 768, true},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    HWND w = make(100, 100, 626, 434, kind.style);
    sizes();
    struct Step {
      int showCmd;
      bool sent;
      WPARAM kind;
      int width, height;
    };
    const Step steps[] = {
        {SW_SHOWMAXIMIZED, true, SIZE_MAXIMIZED, 1024, kind.maximisedHeight},
        {SW_SHOWMAXIMIZED, false, 0, 0, 0},
        {SW_SHOWMINIMIZED, false, 0, 0, 0},
        {SW_RESTORE, true, SIZE_RESTORED, 626, 434},
        {SW_SHOW, false, 0, 0, 0},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.showCmd);
      ShowWindow(w, step.showCmd);
      const std::vector<Seen> sent = sizes();
      ASSERT_EQ(sent.size(), step.sent ? 1u : 0u);
      if (!step.sent) continue;
      EXPECT_EQ(sent[0].w, step.kind);
      EXPECT_EQ(LOWORD(sent[0].l), step.width);
      EXPECT_EQ(HIWORD(sent[0].l), step.height);
    }
    EXPECT_FALSE(ui::coversMonitor(w)) << "restored";
    // As a placement maximises it (a video window taken full screen).
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ASSERT_TRUE(GetWindowPlacement(w, &placement));
    placement.showCmd = SW_SHOWMAXIMIZED;
    ASSERT_TRUE(SetWindowPlacement(w, &placement));
    const std::vector<Seen> sent = sizes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].w, SIZE_MAXIMIZED);
    EXPECT_EQ(LOWORD(sent[0].l), 1024);
    EXPECT_EQ(HIWORD(sent[0].l), kind.maximisedHeight);
    EXPECT_EQ(ui::coversMonitor(w), kind.coversMonitor);
    DestroyWindow(w);
  }
}

TEST_F(MessageTest, ASentCaptionPressMovesTheWindowWithTheMouse) {
  HWND w = make(100, 100, 200, 100);
  ReleaseCapture();
  SendMessageW(w, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM_POINT(150, 150));
  ui::mouseInput(w, ui::MouseAction::Move, ui::MouseButton::Left, POINT{140, 170});
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 90);
  EXPECT_EQ(r.top, 120);
  ui::mouseInput(w, ui::MouseAction::Release, ui::MouseButton::Left, POINT{140, 170});
  DestroyWindow(w);
}

// A window system that takes every move and resize it is handed (as X with a window manager does):
// from then on the pointer is its own until the button comes up, and a release it missed (a quick
// click's came before it took the pointer) leaves the window following the pointer until a next
// click, which it uses up.
class TakingWindowSystem : public ui::WindowSurface, public ui::SystemDragSurface {
 public:
  void present(HWND, const QImage&, const QRect&) override {}
  bool startSystemMove(HWND) override {
    handed.push_back(HTCAPTION);
    return true;
  }
  bool startSystemResize(HWND, LRESULT hit) override {
    handed.push_back(hit);
    return true;
  }
  std::vector<LRESULT> handed;
};

// A press on a caption or a resize corner asks for nothing from the window system until the
// pointer has gone the drag distance with the button down: a click or tap in place, or one that
// jitters a little, leaves the window where it is and the next click reaches the window.
TEST_F(MessageTest, ACaptionOrCornerPressHandsAMoveOnlyPastTheDragDistance) {
  const int distance = QGuiApplication::styleHints()->startDragDistance();
  ASSERT_GT(distance, 1);
  struct Case {
    LRESULT hit;
    POINT jitter;     // a move while the button is down
    bool handed;      // the window system got the move or resize
  } cases[] = {
      {HTCAPTION, {0, 0}, false},
      {HTCAPTION, {distance - 1, 0}, false},
      {HTCAPTION, {1, -(distance - 2)}, false},
      {HTBOTTOMRIGHT, {0, distance - 1}, false},
      {HTCAPTION, {distance, 0}, true},
      {HTCAPTION, {-3, distance}, true},
      {HTBOTTOMRIGHT, {distance, distance}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hit << " " << c.jitter.x << "," << c.jitter.y);
    HWND w = make(100, 100, 200, 100);
    TakingWindowSystem system;
    ui::attachSurface(w, &system);
    g_hit = c.hit;
    const POINT at = c.hit == HTCAPTION ? POINT{150, 110} : POINT{298, 198};
    const POINT to{at.x + c.jitter.x, at.y + c.jitter.y};
    ui::mouseInput(w, ui::MouseAction::Press, ui::MouseButton::Left, at);
    ui::mouseInput(w, ui::MouseAction::Move, ui::MouseButton::None, to);
    ui::mouseInput(w, ui::MouseAction::Release, ui::MouseButton::Left, to);
    EXPECT_EQ(system.handed, c.handed ? std::vector<LRESULT>{c.hit} : std::vector<LRESULT>{});
    EXPECT_FALSE(ui::dragInProgress(w));
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 100);
    EXPECT_EQ(r.right - r.left, 200);

    // The next click lands on the window: nothing of the last one is in progress.
    g_hit = HTCLIENT;
    g_seen.clear();
    ui::mouseInput(w, ui::MouseAction::Press, ui::MouseButton::Left, POINT{160, 150});
    ui::mouseInput(w, ui::MouseAction::Release, ui::MouseButton::Left, POINT{160, 150});
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_NCHITTEST, WM_LBUTTONDOWN, WM_NCHITTEST, WM_LBUTTONUP}));
    ui::attachSurface(w, nullptr);
    DestroyWindow(w);
  }
}

// A release that never came (the button went up outside anything that reported it) leaves no
// move waiting: the next press acts as a press.
TEST_F(MessageTest, APressAfterALostReleaseIsAPressOfItsOwn) {
  HWND w = make(100, 100, 200, 100);
  g_hit = HTCAPTION;
  ui::mouseInput(w, ui::MouseAction::Press, ui::MouseButton::Left, POINT{150, 110});
  EXPECT_TRUE(ui::dragInProgress(w));
  g_hit = HTCLIENT;
  g_seen.clear();
  ui::mouseInput(w, ui::MouseAction::Press, ui::MouseButton::Left, POINT{160, 150});
  EXPECT_EQ(messages(), (std::vector<UINT>{WM_NCHITTEST, WM_LBUTTONDOWN}));
  EXPECT_FALSE(ui::dragInProgress(w));
  ui::mouseInput(w, ui::MouseAction::Move, ui::MouseButton::Left, POINT{260, 250});
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 100);
  DestroyWindow(w);
}

TEST(SystemTest, CursorCountMetricsAndWorkAreaFollowTheDisplays) {
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(FALSE), -2);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  ui::Display d;
  d.rect = RECT{0, 0, 1366, 768};
  d.work = RECT{0, 0, 1366, 728};
  ui::setDisplays({d});
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1366);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.bottom, 728);
  ui::useScreenDisplays();
}

}  // namespace
