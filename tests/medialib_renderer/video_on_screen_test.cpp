// The video renderer's picture on a real screen, at each scale factor the program runs at: fed a
// frame of four coloured quarters, the renderer draws into the kinds of video window the viewer
// has (a black panel on a form, as in the main and windowed-video windows; the form itself, whose
// own paint repaints the video, as the full-screen window), and the X server shows the quarters
// where the window lies, at the screen's scale, before and after the form paints itself again.
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <QObject>
#include <QWidget>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/vmr.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/window.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "tests/common/built_path.h"
#include "tests/dshow_kit/graph.h"
#include "tests/dshow_kit/ts_source.h"
#include "tests/medialib/loading_kit.h"
#include "tests/ui_kit/real_screen.h"
#include "tests/ui_kit/virtual_time.h"

namespace {

using dshow::ComPtr;
using dshowkit::Ref;

constexpr LONG kFrameWidth = 64, kFrameHeight = 48;
// The quarters, top left, top right, bottom left, bottom right (0xRRGGBB).
constexpr QRgb kQuarters[4] = {0xE02020, 0x20C040, 0x2040E0, 0xF0D020};
constexpr TColor kFormColour = static_cast<TColor>(0x505050);

CMediaType rgb32Type() {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB32);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = kFrameWidth;
  vih.bmiHeader.biHeight = -kFrameHeight;  // top-down
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 32;
  vih.bmiHeader.biCompression = BI_RGB;
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
  return mt;
}

std::vector<BYTE> quartersFrame() {
  std::vector<BYTE> out(static_cast<std::size_t>(kFrameWidth) * kFrameHeight * 4);
  for (LONG y = 0; y < kFrameHeight; ++y)
    for (LONG x = 0; x < kFrameWidth; ++x) {
      const QRgb c = kQuarters[(y >= kFrameHeight / 2 ? 2 : 0) + (x >= kFrameWidth / 2 ? 1 : 0)];
      BYTE* p = &out[(static_cast<std::size_t>(y) * kFrameWidth + x) * 4];
      p[0] = qBlue(c);
      p[1] = qGreen(c);
      p[2] = qRed(c);
      p[3] = 0;
    }
  return out;
}

// Counts the paints a widget is sent.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 12 && std::abs(qGreen(a) - qGreen(b)) <= 12 &&
         std::abs(qBlue(a) - qBlue(b)) <= 12;
}

std::string hex(QRgb c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", c & 0xFFFFFFu);
  return text;
}

class VideoOnScreen : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(win32::registerServer(testkit::builtPath(VIDEO_RENDERER_PLUGIN)), S_OK);
    Application->reset();
  }
  void TearDown() override {
    if (set) set->stop();
    set.reset();
    if (source && input) dshowkit::disconnectPins(source->outputPin(), input.get());
    windowless.reset();
    input.reset();
    renderer.reset();
    source.reset();
    form.reset();
    Application->reset();
    CoUninitialize();
  }

  // A renderer fed by a push source, drawing into `window` over all of it.
  void startRenderer(HWND window) {
    ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(renderer.put())),
              S_OK);
    ASSERT_EQ(renderer->FindPin(u"VMR Input0", input.put()), S_OK);
    source = dshowkit::TsPushSource::create();
    source->offer(rgb32Type());
    source->setBuffers(2, 1 << 20);
    ASSERT_EQ(dshowkit::connectPins(source->outputPin(), input.get()), S_OK);
    set.emplace(std::vector<IBaseFilter*>{source.get(), renderer.get()});
    ASSERT_EQ(set->run(), S_OK);
    windowless = dshow::queryInterface<IVMRWindowlessControl9>(renderer.get(), IID_IVMRWindowlessControl9);
    ASSERT_TRUE(windowless);
    ASSERT_EQ(windowless->SetVideoClippingWindow(window), S_OK);
    RECT client{};
    ASSERT_TRUE(GetClientRect(window, &client));
    ASSERT_EQ(windowless->SetVideoPosition(nullptr, &client), S_OK);
  }

  void deliverFrame() {
    const std::size_t bytes = static_cast<std::size_t>(kFrameWidth) * kFrameHeight * 4;
    source->setData(quartersFrame(), dshowkit::Chunking::fixed(bytes));
    ASSERT_EQ(source->deliverAll(), S_OK);
  }

  // Runs the loop until `widget` was painted again (and its window's pixels sent to the server).
  void waitForPaint(QWidget* widget, const std::function<void()>& change) {
    PaintCounter counter;
    widget->installEventFilter(&counter);
    change();
    const bool painted = uikit::runLoopUntil([&] {
      uikit::pumpLoop();
      return counter.paints > 0;
    });
    widget->removeEventFilter(&counter);
    uikit::pumpLoop();
    ASSERT_TRUE(painted) << "the window was never painted";
  }

  // The screen's pixels at `form` show the quarters over `video` (form coordinates) and the form's
  // colour at `bare`, when given.
  void expectPicture(const char* step, const QRect& video, std::optional<QPoint> bare) {
    QWidget* widget = ui::widgetOf(form->GetHandle());
    const QImage shot = uikit::grabFromScreen(widget);
    const double scale = uikit::screenScale();
    ASSERT_FALSE(shot.isNull());
    EXPECT_NEAR(shot.width(), form->GetWidth() * scale, 1.0) << "the window is drawn at the screen's scale";
    auto at = [&](double x, double y) {
      return shot.pixel(std::min(shot.width() - 1, static_cast<int>(std::lround(x * scale))),
                        std::min(shot.height() - 1, static_cast<int>(std::lround(y * scale)))) &
             0xFFFFFFu;
    };
    for (int q = 0; q < 4; ++q) {
      const double x = video.x() + video.width() * (q % 2 == 0 ? 0.25 : 0.75);
      const double y = video.y() + video.height() * (q < 2 ? 0.25 : 0.75);
      const QRgb seen = at(x, y);
      EXPECT_TRUE(near(seen, kQuarters[q])) << step << ": quarter " << q << " at (" << x << ", " << y
                                            << ") shows " << hex(seen) << ", not " << hex(kQuarters[q])
                                            << " (scale " << scale << ")";
    }
    if (bare) {
      const QRgb seen = at(bare->x(), bare->y());
      EXPECT_TRUE(near(seen, 0x505050)) << step << ": the form beside the video shows " << hex(seen);
    }
  }

  loadingkit::IsolatedRegistry registry;
  std::unique_ptr<TForm> form;
  ComPtr<IBaseFilter> renderer;
  ComPtr<IPin> input;
  Ref<dshowkit::TsPushSource> source;
  std::optional<dshowkit::FilterSet> set;
  ComPtr<IVMRWindowlessControl9> windowless;
};

TEST_F(VideoOnScreen, APanelOnAFormShowsTheFramesAtTheScreensScale) {
  form = std::make_unique<TForm>(u"TVideoHost");
  form->SetBounds(40, 40, 320, 240);
  form->SetColor(kFormColour);
  auto* panel = new TPanel(form.get());
  panel->SetBounds(20, 30, 240, 180);
  panel->SetColor(clBlack);
  form->Show();
  ASSERT_TRUE(uikit::waitUntilExposed(ui::widgetOf(form->GetHandle())));
  uikit::pumpLoop();
  startRenderer(panel->GetHandle());
  QWidget* video = ui::widgetOf(panel->GetHandle());
  ASSERT_NE(video, nullptr);
  waitForPaint(video, [&] { deliverFrame(); });
  expectPicture("a frame", QRect(20, 30, 240, 180), QPoint(10, 10));
  // The form paints itself again around the panel: the picture stays.
  waitForPaint(ui::widgetOf(form->GetHandle()), [&] { form->Invalidate(); });
  expectPicture("the form's paint", QRect(20, 30, 240, 180), QPoint(10, 10));
}

TEST_F(VideoOnScreen, AFormWhosePaintRepaintsTheVideoShowsTheFramesAtTheScreensScale) {
  form = std::make_unique<TForm>(u"TVideoHost");
  form->SetBounds(40, 40, 320, 240);
  form->SetColor(clBlack);
  // As the full-screen window's paint: the video drawn again into a DC of the window.
  form->OnPaint = [this](TObject*) {
    if (!windowless) return;
    HDC dc = GetDC(form->GetHandle());
    windowless->RepaintVideo(form->GetHandle(), dc);
    ReleaseDC(form->GetHandle(), dc);
  };
  form->Show();
  QWidget* widget = ui::widgetOf(form->GetHandle());
  ASSERT_TRUE(uikit::waitUntilExposed(widget));
  uikit::pumpLoop();
  startRenderer(form->GetHandle());
  waitForPaint(widget, [&] { deliverFrame(); });
  expectPicture("a frame", QRect(0, 0, 320, 240), std::nullopt);
  waitForPaint(widget, [&] { form->Invalidate(); });
  expectPicture("the form's paint", QRect(0, 0, 320, 240), std::nullopt);
}

}  // namespace
