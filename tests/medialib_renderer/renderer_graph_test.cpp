// The digital TV graph built through the exports around the system's demultiplexer and parser,
// with the kit's pattern decoder on the video channel and the real video renderer behind it: a
// file-fed tuner plays a generated broadcast, and the renderer's current image is the decoder's
// pattern after the library's zoom and picture adjustment, with a mixer bitmap blended over it.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filters/demux/orrel_demux.h"
#include "medialib/channel_records.h"
#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/quillon.h"
#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/control.h"
#include "platform/dshow/vmr.h"
#include "platform/ks/ks.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/lineup.h"
#include "tests/common/built_path.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/audio_renderer_fake.h"
#include "tests/medialib_kit/file_fed_tuner.h"
#include "tests/medialib_kit/graph_fakes.h"
#include "tests/medialib_kit/outside_contract_fakes.h"
#include "tests/medialib_kit/pattern_decoder.h"
#include "tests/medialib_kit/graph_access.h"

namespace {

using dshow::ComPtr;
using medialib::Component;
using medialib::MyFilterGraph;
using medialibkit::kPatternHeight;
using medialibkit::kPatternWidth;
using medialibkit::patternPixel;

constexpr char16_t kTunerName[] = u"Kit BDA Tuner";
constexpr char16_t kTunerPath[] = u"\\\\?\\kit#tuner#0";

using medialibkit::gm;

BOOL video(VideoWindowControl r) {
  MiscellaneousSettingRequest m{kSettingVideoWindow, &r};
  return QLN_MiscellaneousSetting(&m);
}

BOOL video(DWORD subOperation, HWND window) {
  VideoWindowControl r{};
  r.SubOperation = subOperation;
  r.Window = window;
  return video(r);
}

// The PID of the first video PES packet start in a transport-stream file (0: none).
DWORD firstVideoPid(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 188> p{};
  while (in.read(reinterpret_cast<char*>(p.data()), p.size())) {
    if (p[0] != 0x47 || !(p[1] & 0x40)) continue;
    const std::size_t payload = (p[3] & 0x20) ? 5u + p[4] : 4u;
    if (!(p[3] & 0x10) || payload + 4 > p.size()) continue;
    if (p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1 && (p[payload + 3] & 0xF0) == 0xE0)
      return static_cast<DWORD>((p[1] & 0x1F) << 8 | p[2]);
  }
  return 0;
}

// The graph's renderer's current image (top-down 0x00RRGGBB), once it has one; empty when none
// came within a minute.
std::vector<DWORD> currentImage(LONG* width, LONG* height) {
  auto control = dshow::queryInterface<IVMRWindowlessControl9>(
      gm().Components[medialib::indexOf(Component::VideoRenderer)], IID_IVMRWindowlessControl9);
  if (!control) return {};
  BYTE* dib = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (control->GetCurrentImage(&dib) != S_OK && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  if (dib == nullptr) return {};
  BITMAPINFOHEADER bih;
  std::memcpy(&bih, dib, sizeof bih);
  *width = bih.biWidth;
  *height = bih.biHeight;
  std::vector<DWORD> out(static_cast<std::size_t>(bih.biWidth) * bih.biHeight);
  for (LONG y = 0; y < bih.biHeight; ++y)
    std::memcpy(&out[static_cast<std::size_t>(y) * bih.biWidth],
                dib + sizeof bih + static_cast<std::size_t>(bih.biHeight - 1 - y) * bih.biWidth * 4,
                static_cast<std::size_t>(bih.biWidth) * 4);
  CoTaskMemFree(dib);
  for (DWORD& px : out) px &= 0xFFFFFF;
  return out;
}

// What `window` shows of the graph's picture (the mixer bitmap blended over it) at the video's
// size: the window pixel over each video pixel, once the renderer has a picture (empty when none
// came within a minute). The current image itself is the picture alone, as a still holds it.
std::vector<DWORD> shownImage(HWND window, LONG* width, LONG* height) {
  if (currentImage(width, height).empty()) return {};
  auto control = dshow::queryInterface<IVMRWindowlessControl9>(
      gm().Components[medialib::indexOf(Component::VideoRenderer)], IID_IVMRWindowlessControl9);
  HDC dc = GetDC(window);
  control->RepaintVideo(window, dc);
  ReleaseDC(window, dc);
  const QImage client = ui::clientImage(window);
  std::vector<DWORD> out(static_cast<std::size_t>(*width) * *height);
  for (LONG y = 0; y < *height; ++y)
    for (LONG x = 0; x < *width; ++x)
      out[static_cast<std::size_t>(y) * *width + x] =
          client.pixel(x * client.width() / *width, y * client.height() / *height) & 0xFFFFFF;
  return out;
}

DWORD plus(DWORD px, BYTE v) {
  return ((px & 0xFF0000) + (DWORD{v} << 16)) | ((px & 0xFF00) + (DWORD{v} << 8)) | ((px & 0xFF) + v);
}

DWORD halfway(DWORD a, DWORD b) {
  DWORD out = 0;
  for (int shift : {16, 8, 0}) out |= (((a >> shift & 0xFF) + (b >> shift & 0xFF) + 1) / 2) << shift;
  return out;
}

class RendererGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* plugin : {DEMUX_PLUGIN, SIPARSER_PLUGIN, BML_PLUGIN, NULLTERMINAL_PLUGIN, VIDEO_RENDERER_PLUGIN})
      ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
    outside.emplace();
    patterns.emplace();  // after the fakes: the pattern decoder takes the video decoder's class
    medialibkit::FakeAudioRenderer::registerClass();
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  }
  void TearDown() override {
    QLN_UninitializeComponent();
    medialibkit::FakeAudioRenderer::unregisterClass();
    patterns.reset();
    outside.reset();
    if (window) DestroyWindow(window);
  }

  loadingkit::IsolatedRegistry registry;
  medialibkit::GraphFakes fakes;
  std::optional<medialibkit::OutsideFakes> outside;
  std::optional<medialibkit::PatternDecoders> patterns;
  HWND window = nullptr;
};

TEST_F(RendererGraph, TheCurrentImageIsThePatternAfterZoomAndProcAmpTheWindowShowsTheBitmapBlended) {
  const auto catalogue = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
  ASSERT_TRUE(catalogue) << "the simulated broadcast is generated by the build";
  const sim::broadcast::CatalogueEntry* entry = nullptr;
  for (const auto& e : catalogue->entries())
    if (e.network == sim::broadcast::Network::DvbT2 && entry == nullptr) entry = &e;
  ASSERT_NE(entry, nullptr);
  const DWORD videoPid = firstVideoPid(catalogue->path(*entry));
  ASSERT_NE(videoPid, 0u);
  auto tuner = medialibkit::FileFedBdaTuner::create(catalogue->path(*entry));
  medialibkit::PublishedTuner published(tuner.get(), kTunerName, kTunerPath);

  fakes.setNetworkType(DTV_NETWORK_COFDM);
  QLN_SetMediaDeviceDedicated(kTunerName, kTunerPath);
  ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);
  ASSERT_EQ(gm().RendererKind, medialib::RendererKindCode::Vmr9);
  ASSERT_EQ(QLN_PresetVideoAvailableStreamSource(1), TRUE);
  window = ui::createWindow(RECT{0, 0, 640, 480});
  ASSERT_EQ(video(0, window), TRUE);
  DWORD pid = videoPid;
  BYTE id = 0xAB;
  DemuxChannelDescriptor channel{1, 1, &pid, &id, u"Video", nullptr};
  ASSERT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(&channel, 1), TRUE);
  ASSERT_EQ(patterns->made().size(), 1u);
  ASSERT_EQ(video(2, window), TRUE);

  auto demux = dshow::queryInterface<IOrrelTSDecryptDemux>(gm().Components[medialib::indexOf(Component::Demultiplexer)],
                                                           IID_IOrrelTSDecryptDemux);
  ASSERT_TRUE(demux);
  ASSERT_EQ(demux->SetElementaryStreamSyncPCRPID(sim::broadcast::kPcrPid), S_OK);
  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);

  LONG w = 0, h = 0;
  auto image = currentImage(&w, &h);
  ASSERT_FALSE(image.empty()) << "a decoded frame reaches the renderer";
  ASSERT_EQ(w, kPatternWidth);
  ASSERT_EQ(h, kPatternHeight);
  DWORD nw = 0, nh = 0;
  ASSERT_EQ(QLN_GetClippingWindowNativeVideoSize(&nw, &nh), TRUE);
  EXPECT_EQ(nw, static_cast<DWORD>(kPatternWidth));
  EXPECT_EQ(image[static_cast<std::size_t>(200) * w + 300], patternPixel(300, 200));

  // Zoomed in to 180 (the middle fifth fills the picture) and 20 brighter.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(video(4, window), TRUE);
  VideoWindowControl bright{};
  bright.SubOperation = 9;
  bright.RendererAdjustValue = 20.0f;
  ASSERT_EQ(video(bright), TRUE);
  // A bitmap over the top-left quarter: its left half the key colour, its right half white.
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bmi{};
  bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), 64, -48, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  for (LONG i = 0; i < 64 * 48; ++i) static_cast<DWORD*>(bits)[i] = (i % 64) < 32 ? 0x00FF00FFu : 0x00FFFFFFu;
  HGDIOBJ old = SelectObject(dc, bitmap);
  auto mixer = dshow::queryInterface<IVMRMixerBitmap9>(gm().Components[medialib::indexOf(Component::VideoRenderer)],
                                                       IID_IVMRMixerBitmap9);
  VMR9AlphaBitmap p{};
  p.dwFlags = VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_SrcColorKey;
  p.hdc = dc;
  p.rDest = {0, 0, 0.5f, 0.5f};
  p.fAlpha = 0.5f;
  p.clrSrcKey = RGB(0xFF, 0, 0xFF);
  ASSERT_EQ(mixer->SetAlphaBitmap(&p), S_OK);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);

  image = shownImage(window, &w, &h);
  ASSERT_EQ(image.size(), static_cast<std::size_t>(kPatternWidth) * kPatternHeight);
  auto at = [&](LONG x, LONG y) { return image[static_cast<std::size_t>(y) * w + x]; };
  auto zoomed = [](LONG x, LONG y) { return plus(patternPixel(128 + x / 5, 96 + y / 5), 20); };
  EXPECT_EQ(at(40, 30), zoomed(40, 30)) << "under the key colour";
  EXPECT_EQ(at(120, 30), halfway(0xFFFFFF, zoomed(120, 30))) << "under the white half";
  for (auto [x, y] : std::vector<std::pair<LONG, LONG>>{{280, 30}, {40, 210}, {280, 210}, {200, 130}})
    EXPECT_EQ(at(x, y), zoomed(x, y)) << x << "," << y;
  image = currentImage(&w, &h);
  EXPECT_EQ(image[static_cast<std::size_t>(30) * w + 120], zoomed(120, 30)) << "a still holds no bitmap";

  // A display change replaces the renderer while running; frames come back.
  const IUnknown* before = gm().Components[medialib::indexOf(Component::VideoRenderer)];
  ASSERT_EQ(video(26, window), TRUE);
  EXPECT_NE(gm().Components[medialib::indexOf(Component::VideoRenderer)], before);
  EXPECT_EQ(gm().RunState, static_cast<DWORD>(medialib::RunStateCode::Running));
  image = currentImage(&w, &h);
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image[static_cast<std::size_t>(30) * w + 40], patternPixel(40, 30));

  EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
  QLN_TearFilterGraph(1);
}

// The live graph as the viewer runs it on an ISDB-T service with captions on: the demultiplexer's
// caption pin mapped to the service's caption PID, the real caption renderer behind it, and its
// pictures composed with the on-screen display into the mixer bitmap. A caption of the broadcast
// (white text at the top of the picture) shows in the window, over the picture.
TEST_F(RendererGraph, ACaptionOfTheBroadcastIsDrawnOverTheLivePicture) {
  ASSERT_EQ(win32::registerServer(testkit::builtPath(TSR_PLUGIN)), S_OK);
  win32::unregisterBuiltinClass(CLSID_TextStreamRenderer);  // the real renderer, not the kit's
  const auto catalogue = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
  ASSERT_TRUE(catalogue) << "the simulated broadcast is generated by the build";
  // UHF 26's main service: video 0x0100, captions 0x0130, a statement a second; ten passes of it.
  const std::string path =
      medialibkit::endlessCopy(catalogue->folder() + "/isdbt_ch26.ts", sim::broadcast::Network::IsdbT, 10, "renderer-graph-captions");
  ASSERT_FALSE(path.empty());
  auto tuner = medialibkit::FileFedBdaTuner::create(path);
  medialibkit::PublishedTuner published(tuner.get(), kTunerName, kTunerPath);

  fakes.setNetworkType(DTV_NETWORK_ISDB_T);
  QLN_SetMediaDeviceDedicated(kTunerName, kTunerPath);
  ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);
  ASSERT_EQ(QLN_PresetVideoAvailableStreamSource(1), TRUE);
  window = ui::createWindow(RECT{0, 0, 640, 480});
  ASSERT_EQ(video(0, window), TRUE);
  DWORD pid = 0x0100;
  BYTE id = 0xAB;
  DemuxChannelDescriptor channel{1, 1, &pid, &id, u"Video", nullptr};
  ASSERT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(&channel, 1), TRUE);
  ASSERT_EQ(video(2, window), TRUE);
  auto demux = dshow::queryInterface<IOrrelTSDecryptDemux>(gm().Components[medialib::indexOf(Component::Demultiplexer)],
                                                           IID_IOrrelTSDecryptDemux);
  ASSERT_TRUE(demux);
  ASSERT_EQ(demux->SetElementaryStreamSyncPCRPID(sim::broadcast::kPcrPid), S_OK);
  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
  LONG w = 0, h = 0;
  ASSERT_FALSE(currentImage(&w, &h).empty()) << "a decoded frame reaches the renderer";

  // What the viewer does once the picture plays: the display's layout at 80 % opacity, then
  // captions on and the caption pin mapped to the service's caption PID.
  OsdTextControl layout{};
  layout.OsdLayout[3] = 80;
  MiscellaneousSettingRequest osd{kSettingOsdText, &layout};
  ASSERT_EQ(QLN_MiscellaneousSetting(&osd), TRUE);
  ASSERT_EQ(QLN_SetTextStreamDecoderMode(1), TRUE);
  ASSERT_EQ(QLN_SetCloseCaptionForISDBDeviceReceiver(1, 1, 0), TRUE);
  WORD captionPid = 0x0130;
  DemuxChannelControl map{};
  map.SubOperation = 6;
  map.PidArray = &captionPid;
  map.PidCount = 1;
  MiscellaneousSettingRequest mapping{kSettingDemuxChannel, &map};
  ASSERT_EQ(QLN_MiscellaneousSetting(&mapping), TRUE);
  ASSERT_EQ(QLN_SetTextStreamDisplayMode(0), TRUE);

  // White at 80 % over the pattern: light pixels the pattern does not have, in the caption's row
  // (the top fifth of the picture: the first row, inside the title-safe area) and along it (a line
  // of some fifteen characters, not one cell), and the picture untouched below it.
  std::vector<DWORD> image;
  int captionPixels = 0;
  LONG left = w, right = 0;
  // Looks at the current image until `done` holds or a minute has gone.
  auto watch = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      image = shownImage(window, &w, &h);
      if (w != kPatternWidth || h != kPatternHeight) continue;
      captionPixels = 0;
      left = w;
      right = 0;
      for (LONG y = 0; y < h / 5; ++y)
        for (LONG x = 0; x < w; ++x) {
          const DWORD px = image[static_cast<std::size_t>(y) * w + x];
          if ((px >> 16 & 0xFF) < 200 || (px >> 8 & 0xFF) < 200 || (px & 0xFF) < 200 || px == patternPixel(x, y))
            continue;
          ++captionPixels;
          left = std::min(left, x);
          right = std::max(right, x);
        }
    } while (!(w == kPatternWidth && h == kPatternHeight && done()) && std::chrono::steady_clock::now() < deadline);
  };
  auto captionShown = [&] { return captionPixels >= 50 && right - left >= kPatternWidth / 3; };
  watch(captionShown);
  EXPECT_GE(captionPixels, 50) << "the caption's text over the picture";
  EXPECT_GE(right - left, kPatternWidth / 3) << "the caption's characters side by side";
  ASSERT_EQ(image.size(), static_cast<std::size_t>(kPatternWidth) * kPatternHeight);
  for (auto [x, y] : std::vector<std::pair<LONG, LONG>>{{40, 130}, {280, 200}, {160, 230}})
    EXPECT_EQ(image[static_cast<std::size_t>(y) * w + x], patternPixel(x, y)) << x << "," << y;

  // The caption button off (display mode 2) takes the caption away while statements keep coming;
  // on again (mode 0), the caption is back.
  ASSERT_EQ(QLN_SetTextStreamDisplayMode(2), TRUE);
  watch([&] { return captionPixels == 0; });
  EXPECT_EQ(captionPixels, 0) << "no caption over the picture while hidden";
  ASSERT_EQ(QLN_SetTextStreamDisplayMode(0), TRUE);
  watch(captionShown);
  EXPECT_TRUE(captionShown()) << "the caption over the picture again";

  EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
  QLN_TearFilterGraph(1);
  std::filesystem::remove(path);
}

// The front graph with the real audio renderer: volume and balance reach it through the setting
// request's audio rows (the decoded pictures of the real video decoder through this renderer are
// the outside components' own graph test).
TEST_F(RendererGraph, TheSoundControlsReachTheRealAudioRenderer) {
  ASSERT_EQ(win32::registerServer(testkit::builtPath(AUDIO_RENDERER_PLUGIN)), S_OK);
  medialibkit::FakeAudioRenderer::unregisterClass();
  const auto catalogue = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
  ASSERT_TRUE(catalogue);
  ASSERT_FALSE(catalogue->entries().empty());
  auto tuner = medialibkit::FileFedBdaTuner::create(catalogue->path(catalogue->entries().front()));
  medialibkit::PublishedTuner published(tuner.get(), kTunerName, kTunerPath);
  QLN_SetMediaDeviceDedicated(kTunerName, kTunerPath);
  ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);
  ASSERT_EQ(gm().AudioRendererPresent, 1u);

  AudioControl sound{1, -2000};
  MiscellaneousSettingRequest request{kSettingAudio, &sound};
  EXPECT_EQ(QLN_MiscellaneousSetting(&request), TRUE);
  sound = {0, 3000};
  EXPECT_EQ(QLN_MiscellaneousSetting(&request), TRUE);
  sound = {1, 500};
  EXPECT_EQ(QLN_MiscellaneousSetting(&request), FALSE) << "above 0 dB";
  auto basic =
      dshow::queryInterface<IBasicAudio>(gm().Components[medialib::indexOf(Component::AudioRenderer)], IID_IBasicAudio);
  ASSERT_TRUE(basic);
  LONG volume = 0, balance = 0;
  basic->get_Volume(&volume);
  basic->get_Balance(&balance);
  EXPECT_EQ(volume, -2000);
  EXPECT_EQ(balance, 3000);
  QLN_TearFilterGraph(1);
}

}  // namespace
