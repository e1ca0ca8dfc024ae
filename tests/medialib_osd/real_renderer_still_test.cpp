// Still capture from the real video renderer: one 1920 x 1080 frame delivered to the renderer the
// library loaded, saved through QLN_CaptureImage, with the renderer's current image in the file;
// a missing folder or a write that fails leaves no file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "platform/com/com.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/vmr.h"
#include "platform/ui/application.h"
#include "platform/win32/file.h"
#include "tests/common/built_path.h"
#include "tests/dshow_kit/ts_source.h"
#include "tests/medialib_kit/file_probe.h"

namespace {

using medialibkit::readAll;

namespace fs = std::filesystem;
using medialib::Component;

constexpr LONG kWidth = 1920;
constexpr LONG kHeight = 1080;
// 1920 * 1080 * 4 = 8,294,400 bytes. The first factor is widened so that the whole product is
// computed as std::size_t.
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;

// Green follows the column and blue the row, so a shift by one pixel in either direction changes
// the value. For (960, 540) the parts are 0x94, 0xC0 and 0x1C, giving 0x94C01C; the top byte is 0.
DWORD framePixel(LONG x, LONG y) { return static_cast<DWORD>((x * 7 + y * 3) & 0xFF) << 16 | (x & 0xFF) << 8 | (y & 0xFF); }

// Turns each char into one UTF-16 unit, which is right for ASCII paths only, and changes the
// slashes to backslashes.
std::u16string platformPath(const fs::path& p) {
  std::u16string out;
  for (char c : p.string()) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return out;
}

// Reads a little-endian value at any offset. The top byte is widened first because shifting a byte
// of 0x80 or more by 24 as an int would reach the sign bit.
DWORD u32(const std::vector<BYTE>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (DWORD(b[at + 3]) << 24);
}

TEST(RealRendererStill, FullHdFrameIsSavedWithItsPixels) {
  ui::ensureApplication();
  // The renderer has to be registered before the library is asked to load it, and it is
  // unregistered only after the library has shut down.
  ASSERT_EQ(win32::registerServer(testkit::builtPath(VR_PLUGIN)), S_OK);
  const fs::path folder = fs::temp_directory_path() / ("real_still_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  medialib::MyFilterGraph& gm = *medialib::graphManager();
  ASSERT_EQ(gm.InitializeGraphBuilder(), S_OK);
  ASSERT_EQ(gm.LoadVideoRendererFilter(), S_OK);
  ASSERT_EQ(gm.RendererKind, medialib::RendererKindCode::Vmr9);

  // One top-down RGB32 frame, as a decoder gives it.
  CMediaType type;
  type.SetType(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_RGB32);
  type.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, DWORD(kFrameBytes), 0, 0, 0, 0};
  type.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  type.SetSampleSize(DWORD(kFrameBytes));
  std::vector<BYTE> frame(kFrameBytes);
  for (LONG y = 0; y < kHeight; ++y)
    for (LONG x = 0; x < kWidth; ++x) {
      const DWORD p = framePixel(x, y);
      std::memcpy(&frame[(std::size_t(y) * kWidth + x) * 4], &p, 4);
    }
  auto source = dshowkit::TsPushSource::create();
  source->offer(type);
  // The chunk is as large as the whole frame, so the source delivers it as one sample in its
  // single buffer.
  source->setData(frame, dshowkit::Chunking::fixed(kFrameBytes));
  source->setBuffers(1);
  auto* graph = gm.component<IFilterGraph>(Component::FilterGraph);
  ASSERT_EQ(graph->AddFilter(source.get(), u"Frame source"), S_OK);
  IBaseFilter* renderer = gm.component<IBaseFilter>(Component::VideoRenderer);
  IPin* input = nullptr;
  ASSERT_EQ(renderer->FindPin(kVmrInputPinName, &input), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->outputPin(), input, nullptr), S_OK);
  // FindPin returned a reference that belongs to the caller; it is given back once the pins are
  // connected.
  input->Release();
  // The renderer is paused before the source, so the receiving end is ready when the frame is
  // delivered.
  ASSERT_EQ(renderer->Pause(), S_OK);
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_EQ(source->deliverAll(), S_OK);
  // The graph was connected here and not by the library, so the flag that marks it as playable is
  // set by hand.
  gm.PlayableGraphBuilt = 1;

  const fs::path file = folder / "Img_20260307_090500.bmp";
  ASSERT_EQ(QLN_CaptureImage(platformPath(file).c_str()), TRUE);
  const auto bytes = readAll(file);
  // The file is a 14 byte file header, a 40 byte info header and the pixels, with no palette or
  // masks between them.
  ASSERT_EQ(bytes.size(), 54u + 8'294'400u);
  EXPECT_EQ(u32(bytes, 2), 54u + 8'294'400u);
  EXPECT_EQ(u32(bytes, 10), 54u);
  for (auto [x, y] : {std::pair{0L, 0L}, {1919L, 1079L}, {960L, 540L}, {5L, 1000L}}) {
    // The picture's top left pixel (0, 0) is in the last row of the file, at 54 + 1079 * 1920 * 4
    // = 8,286,774.
    const std::size_t at = 54 + (std::size_t(kHeight - 1 - y) * kWidth + x) * 4;  // bottom-up rows
    EXPECT_EQ(u32(bytes, at) & 0xFFFFFF, framePixel(x, y)) << x << "," << y;
  }

  EXPECT_EQ(QLN_CaptureImage(platformPath(folder / "missing" / "Img.bmp").c_str()), FALSE);
  EXPECT_FALSE(fs::exists(folder / "missing"));
  // 4096 bytes are enough for the headers and some pixels, so the write fails in the middle of the
  // picture and the part already written has to disappear.
  win32::failWritesAfter(4096);
  EXPECT_EQ(QLN_CaptureImage(platformPath(folder / "full.bmp").c_str()), FALSE);
  win32::clearWriteFailure();
  EXPECT_FALSE(fs::exists(folder / "full.bmp"));

  // Both filters are stopped before the library is shut down, so that no filter is still running
  // when its graph is released.
  renderer->Stop();
  source->Stop();
  QLN_UninitializeComponent();
  win32::unregisterServer(testkit::builtPath(VR_PLUGIN));
  fs::remove_all(folder);
}

}  // namespace
