// The preconfigured analog graph running on a simulated card with the real AVI decompressor,
// deinterlacer and video renderer: the renderer's current image is the card's picture of the
// station tuned, and it moves; the capture proc-amp works in this graph.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "medialib/quillon.h"
#include "platform/com/memory.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/vmr.h"
#include "platform/win32/clock.h"
#include "tests/medialib_analog/analog_kit.h"

namespace {

using analogkit::AnalogGraphTest;

// A packed 32-bit DIB read back from the renderer.
struct Image {
  LONG width = 0;
  LONG height = 0;
  std::vector<DWORD> pixels;  // top-down, 0x00RRGGBB
  DWORD at(LONG x, LONG y) const { return pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF; }
};

bool near(DWORD a, DWORD b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  }
  return true;
}

class AnalogPicture : public AnalogGraphTest {
 protected:
  bool realVideoRenderer() const override { return true; }

  // The renderer's composed picture; empty before its first frame.
  Image currentImage() {
    Image image;
    auto control = dshow::queryInterface<IVMRWindowlessControl9>(
        gm().Components[medialib::indexOf(medialib::Component::VideoRenderer)], IID_IVMRWindowlessControl9);
    BYTE* dib = nullptr;
    if (!control || FAILED(control->GetCurrentImage(&dib)) || dib == nullptr) return image;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    if (h.biBitCount == 32 && h.biWidth > 0 && h.biHeight != 0) {
      image.width = h.biWidth;
      image.height = std::abs(h.biHeight);
      image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
      const BYTE* bits = dib + h.biSize;
      for (LONG y = 0; y < image.height; ++y) {
        const LONG row = h.biHeight > 0 ? image.height - 1 - y : y;
        std::memcpy(&image.pixels[static_cast<std::size_t>(y) * image.width],
                    bits + static_cast<std::size_t>(row) * image.width * 4, static_cast<std::size_t>(image.width) * 4);
      }
    }
    CoTaskMemFree(dib);
    return image;
  }

  // Moves the card on by one frame and waits (in real time, a minute at most) until the picture
  // of that frame has gone through the chain.
  void nextFrame() {
    const auto before = board().picturesDelivered();
    clock.advance(simanalog::kFramePeriod);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (board().picturesDelivered() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_GT(board().picturesDelivered(), before);
  }

  // The left edge of the moving box on its middle line, or -1.
  static LONG boxEdge(const Image& image) {
    const LONG y = simanalog::kBoxTop + simanalog::kBoxSize / 2;
    for (LONG x = 0; x < image.width; ++x) {
      if (near(image.at(x, y), 0xEBEBEB, 24) && near(image.at(x + 8, y), 0xEBEBEB, 24)) return x;
    }
    return -1;
  }

  win32::VirtualClock clock;
  win32::ScopedClock useClock{clock};
};

TEST_F(AnalogPicture, ThePreconfiguredGraphShowsTheTunedStationsMovingPictureAndTheProcAmpWorks) {
  buildMain();
  AnalogDeviceConfig c{0, 4, 1, 1, 0};
  ASSERT_EQ(QLN_ATVDevicePreconfig(&c), TRUE);
  ASSERT_EQ(QLN_ATVTuneChannelNumber(7), TRUE);  // 175.25 MHz: the card's third station
  const int station = 2;
  ASSERT_EQ(board().picture(), station);
  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);

  // The deinterlacer holds a picture back to look at the next one: a few frames fill the chain.
  Image image;
  for (int frame = 0; frame < 8 && image.width == 0; ++frame) {
    nextFrame();
    image = currentImage();
  }
  ASSERT_EQ(image.width, simanalog::kPictureWidth);
  ASSERT_EQ(image.height, 480);
  for (int bar = 0; bar < simanalog::kPictureBars; ++bar) {
    const LONG x = simanalog::kPictureWidth / simanalog::kPictureBars * bar + 45;
    EXPECT_PRED3(near, image.at(x, 40), simanalog::barColour(station, bar), 10) << "bar " << bar;
  }
  const LONG edge = boxEdge(image);
  ASSERT_GE(edge, 0);
  for (int frame = 0; frame < 3; ++frame) nextFrame();
  const LONG moved = boxEdge(currentImage());
  EXPECT_GE(moved, 0);
  EXPECT_NE(moved, edge);

  // The capture device's proc-amp: its ranges (a step of 0 reads 1) and its values.
  LONG range[4] = {};
  ASSERT_EQ(QLN_GetCaptureTypeDeviceVideoProcAmpRange(0, range), TRUE);
  EXPECT_EQ(std::vector<LONG>(range, range + 4), (std::vector<LONG>{0, 255, 1, 128}));
  ASSERT_EQ(QLN_GetCaptureTypeDeviceVideoProcAmpRange(4, range), TRUE);
  EXPECT_EQ(range[2], 1);
  VideoWindowControl control{};
  control.SubOperation = 13;  // brightness
  control.CaptureProcAmpValue = 200;
  MiscellaneousSettingRequest request{kSettingVideoWindow, &control};
  EXPECT_EQ(QLN_MiscellaneousSetting(&request), TRUE);
  EXPECT_EQ(board().calls().back(), "Set(0,200,2)");
  control.CaptureProcAmpValue = 300;
  EXPECT_EQ(QLN_MiscellaneousSetting(&request), FALSE);

  EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
}

}  // namespace
