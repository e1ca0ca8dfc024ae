// The renderer's composition at the window's size against the composition made one step after the
// other at the video's size (processing, placing, blending, scaling): the same pixels for every
// mix of output rectangle, source rectangle, window size, processing and mixer bitmap, with one
// compositor reused across all of them. A mixer bitmap the window shows smaller than its pixels
// is averaged, and one with an alpha of its own shows by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "outside/video_renderer/compose.h"

namespace {

using videorenderer::Compositor;
using videorenderer::MixerBitmap;
using videorenderer::Picture;
using videorenderer::ProcAmp;
using videorenderer::Scene;

// A picture of varied pixels (a fixed pseudo-random sequence), so a wrong pick shows.
Picture noise(LONG width, LONG height, std::uint32_t seed) {
  Picture p = Picture::make(width, height);
  for (DWORD& px : p.pixels) {
    seed = seed * 1664525u + 1013904223u;
    px = seed >> 8 & 0xFFFFFF;
  }
  return p;
}

// The composition as the separate steps make it: a bitmap that has a layer at the window's size
// is blended over the scaled picture, any other over the composition before it is scaled.
Picture reference(const Scene& scene, LONG width, LONG height) {
  Picture video = *scene.video;
  videorenderer::applyProcAmp(video, scene.amp);
  Picture canvas = videorenderer::placeVideo(video, scene.output, scene.background);
  videorenderer::BitmapLayer layer;
  if (scene.bitmap)
    layer = videorenderer::bitmapLayer(*scene.bitmap, canvas.width, canvas.height, scene.source, width, height);
  if (scene.bitmap && layer.empty()) videorenderer::blendBitmap(canvas, *scene.bitmap);
  Picture out = videorenderer::scaleRegion(canvas, scene.source, width, height);
  videorenderer::blendLayer(out, layer);
  return out;
}

struct Case {
  const char* name;
  LONG videoWidth, videoHeight;
  NORMALIZEDRECT output;
  RECT source;  // right/bottom 0: the whole video
  LONG width, height;
  ProcAmp amp;
  bool bitmap;
  NORMALIZEDRECT destination;
  float alpha;
  bool keyed;
};

constexpr NORMALIZEDRECT kWhole{0, 0, 1, 1};
constexpr ProcAmp kIdentity{};
constexpr ProcAmp kProcessed{12.0f, 1.3f, 25.0f, 0.7f};

const Case kCases[] = {
    {"hd_to_window", 1920, 1080, kWhole, {}, 636, 357, kIdentity, false, kWhole, 1, false},
    {"hd_to_window_osd", 1920, 1080, kWhole, {}, 636, 357, kIdentity, true, kWhole, 0.75f, true},
    {"hd_to_window_osd_corner", 1920, 1080, kWhole, {}, 636, 357, kIdentity, true, {0.6f, 0.05f, 0.95f, 0.3f}, 0.5f, true},
    {"processed", 320, 240, kWhole, {}, 211, 163, kProcessed, true, {0.1f, 0.1f, 0.9f, 0.9f}, 0.3f, false},
    {"zoomed", 320, 240, {-2, -2, 3, 3}, {}, 640, 480, kIdentity, false, kWhole, 1, false},
    {"shrunk_over_background", 320, 240, {0.4f, 0.4f, 0.6f, 0.6f}, {}, 101, 77, kProcessed, false, kWhole, 1, false},
    {"zoom_level_rectangle", 720, 480, {-0.125f, -0.125f, 1.125f, 1.125f}, {}, 636, 357, kIdentity, true,
     {0, 0.8f, 1, 1}, 1, true},
    {"source_quarter_enlarged", 320, 240, kWhole, {0, 0, 160, 120}, 640, 480, kIdentity, true, kWhole, 0.5f, false},
    {"source_beyond_the_video", 320, 240, kWhole, {100, 50, 900, 700}, 300, 300, kIdentity, true, kWhole, 0.5f, true},
    {"bitmap_partly_outside", 320, 240, kWhole, {}, 320, 240, kIdentity, true, {-0.3f, 0.5f, 0.4f, 1.6f}, 0.8f,
     false},
    {"bitmap_entirely_outside", 320, 240, kWhole, {}, 200, 150, kIdentity, true, {1.2f, 1.2f, 2, 2}, 1, false},
    {"native_size", 321, 243, {0.1f, 0, 0.9f, 1}, {}, 321, 243, kProcessed, true, {0.25f, 0.25f, 0.75f, 0.75f},
     0.6f, true},
    {"one_pixel_window", 64, 48, kWhole, {}, 1, 1, kIdentity, true, kWhole, 0.5f, false},
    // Pixel for pixel (a picture converted at the window's size): the whole row, a part of the
    // picture, and the picture moved aside with the background beside it on the left or right.
    {"pixel_for_pixel", 320, 240, kWhole, {}, 320, 240, kIdentity, false, kWhole, 1, false},
    {"pixel_for_pixel_part", 320, 240, kWhole, {40, 30, 240, 180}, 200, 150, kIdentity, true, {0, 0.5f, 1, 1}, 0.5f,
     true},
    {"pixel_for_pixel_moved_right", 320, 240, {0.25f, 0, 1.25f, 1}, {}, 320, 240, kIdentity, false, kWhole, 1, false},
    {"pixel_for_pixel_moved_left", 320, 240, {-0.25f, 0.1f, 0.75f, 1.1f}, {}, 320, 240, kIdentity, false, kWhole, 1,
     false},
};

TEST(VideoRendererCompose, TheWindowSizedCompositionIsThePictureTheStepsMake) {
  Compositor compositor;  // one for all cases: its kept memory must not leak from one into the next
  Picture out;
  std::uint32_t seed = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Picture video = noise(c.videoWidth, c.videoHeight, seed++);
    MixerBitmap bitmap;
    bitmap.pixels = noise(97, 31, seed++);
    // Key-coloured runs in the bitmap, so the key is tested where it occurs.
    for (std::size_t i = 0; i < bitmap.pixels.pixels.size(); i += 3) bitmap.pixels.pixels[i] = 0xFF00FF;
    bitmap.destination = c.destination;
    bitmap.alpha = c.alpha;
    bitmap.keyed = c.keyed;
    bitmap.key = RGB(0xFF, 0x00, 0xFF);
    Scene scene;
    scene.video = &video;
    scene.amp = c.amp;
    scene.output = c.output;
    scene.background = RGB(10, 20, 200);
    scene.bitmap = c.bitmap ? &bitmap : nullptr;
    scene.source = c.source.right > 0 ? c.source : RECT{0, 0, c.videoWidth, c.videoHeight};
    const Picture expected = reference(scene, c.width, c.height);
    ASSERT_TRUE(compositor.compose(scene, c.width, c.height, out));
    ASSERT_EQ(out.width, expected.width);
    ASSERT_EQ(out.height, expected.height);
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
      if (out.pixels[i] != expected.pixels[i] && differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << "first at " << first % c.width << "," << first / c.width;
  }
}

// A bitmap the window shows smaller than its pixels (the on-screen display of a 1920 x 1080 video
// in a small window) keeps the share of its thin strokes: each window pixel averages the bitmap
// pixels inside it. A nearest pick showed a stroke whole or not at all, a scatter of pixels.
TEST(VideoRendererCompose, AShrunkBitmapIsAveragedNotPicked) {
  const Picture video = Picture::make(400, 200, 0x000000);
  MixerBitmap bitmap;
  // One white column in four over the key colour: a quarter of each 4 x 4 block.
  bitmap.pixels = Picture::make(400, 200, 0xFF00FF);
  for (LONG y = 0; y < 200; ++y)
    for (LONG x = 1; x < 400; x += 4) bitmap.pixels.at(x, y) = 0xFFFFFF;
  bitmap.keyed = true;
  bitmap.key = RGB(0xFF, 0x00, 0xFF);
  Scene scene;
  scene.video = &video;
  scene.bitmap = &bitmap;
  scene.source = RECT{0, 0, 400, 200};
  Compositor compositor;
  Picture out;
  // Four and eight bitmap pixels to a window pixel: each takes a quarter of white (64).
  for (const LONG width : {100L, 50L}) {
    ASSERT_TRUE(compositor.compose(scene, width, 50, out));
    int other = 0;
    for (DWORD px : out.pixels) other += std::abs(static_cast<int>(px & 0xFF) - 64) > 1;
    EXPECT_EQ(other, 0) << width << " pixels wide";
  }
  // About three to a window pixel: each takes what it covers of the strokes, a quarter on average,
  // and none shows a stroke whole.
  ASSERT_TRUE(compositor.compose(scene, 133, 50, out));
  long sum = 0;
  int whole = 0;
  for (DWORD px : out.pixels) {
    sum += px & 0xFF;
    whole += (px & 0xFF) == 0xFF;
  }
  EXPECT_NEAR(static_cast<double>(sum) / static_cast<double>(out.pixels.size()), 64.0, 2.0);
  EXPECT_EQ(whole, 0);
}

// A bitmap that carries its own alpha (premultiplied) shows by it: a caption's black edge stays
// though black is the key colour, a half-transparent pixel blends by half; pixels of alpha 0 are
// what was drawn otherwise: hidden when of the key colour, opaque when not.
TEST(VideoRendererCompose, ABitmapWithItsOwnAlphaShowsByIt) {
  const Picture video = Picture::make(4, 1, 0xC8C8C8);
  MixerBitmap bitmap;
  bitmap.pixels = Picture::make(4, 1);
  bitmap.pixels.at(0, 0) = 0xFF000000;  // opaque black: the edge
  bitmap.pixels.at(1, 0) = 0x80808080;  // white at half, premultiplied
  bitmap.pixels.at(2, 0) = 0x00000000;  // the key, drawn as such
  bitmap.pixels.at(3, 0) = 0x0000FF00;  // green drawn without alpha
  bitmap.ownAlpha = true;
  bitmap.keyed = true;
  bitmap.key = RGB(0, 0, 0);
  Scene scene;
  scene.video = &video;
  scene.bitmap = &bitmap;
  scene.source = RECT{0, 0, 4, 1};
  Compositor compositor;
  Picture out;
  ASSERT_TRUE(compositor.compose(scene, 4, 1, out));
  EXPECT_EQ(out.at(0, 0), 0x000000u) << "the black edge over a black key";
  EXPECT_EQ(out.at(1, 0), 0xE4E4E4u) << "128 + 200 * 127 / 255";
  EXPECT_EQ(out.at(2, 0), 0xC8C8C8u) << "the key hides";
  EXPECT_EQ(out.at(3, 0), 0x00FF00u) << "drawn without alpha: opaque";
  // At half the constant alpha the edge darkens the picture by half.
  bitmap.alpha = 0.5f;
  ASSERT_TRUE(compositor.compose(scene, 4, 1, out));
  EXPECT_EQ(out.at(0, 0), 0x646464u);
}

TEST(VideoRendererCompose, NothingIsComposedWhereTheStepsWouldGiveNoPicture) {
  Compositor compositor;
  const Picture video = noise(64, 48, 7);
  Scene scene;
  scene.video = &video;
  std::vector<DWORD> out(100 * 100, 0xABCDEF);
  const struct {
    const char* name;
    RECT source;
    LONG width, height;
  } refused[] = {{"source outside", {64, 0, 128, 48}, 10, 10},
                 {"source without an inside", {10, 10, 10, 20}, 10, 10},
                 {"no width", {0, 0, 64, 48}, 0, 10},
                 {"beyond the largest side", {0, 0, 64, 48}, videorenderer::kMaxSide + 1, 1}};
  for (const auto& r : refused) {
    scene.source = r.source;
    EXPECT_FALSE(compositor.compose(scene, r.width, r.height, out.data(), 100)) << r.name;
  }
  scene.source = RECT{0, 0, 64, 48};
  EXPECT_FALSE(compositor.compose(scene, 100, 10, out.data(), 50)) << "rows narrower than the picture";
  Scene none;
  none.source = scene.source;
  EXPECT_FALSE(compositor.compose(none, 10, 10, out.data(), 100)) << "no frame";
  EXPECT_EQ(out[0], 0xABCDEFu);
  // Rows farther apart than the picture is wide: the pixels between them stay as they were.
  ASSERT_TRUE(compositor.compose(scene, 64, 48, out.data(), 100));
  EXPECT_EQ(out[63], video.at(63, 0));
  EXPECT_EQ(out[64], 0xABCDEFu);
  EXPECT_EQ(out[100 + 5], video.at(5, 1));
}

}  // namespace

namespace {

// The processing amplifier against its arithmetic written out per pixel (luma about black, chroma
// turned and scaled, rounded half away from zero and clamped): at most one step apart on any
// channel (the renderer sums the channels' parts in another order), over noise and the extremes.
TEST(ProcessingAmplifier, FollowsTheLumaAndChromaArithmetic) {
  const ProcAmp amps[] = {{12.0f, 1.3f, 25.0f, 0.7f}, {-100.0f, 10.0f, -180.0f, 10.0f}, {100.0f, 0.0f, 90.0f, 0.0f},
                          {20.0f, 1.0f, 0.0f, 1.0f}};
  Picture picture = noise(64, 64, 7);
  picture.pixels[0] = 0x000000;
  picture.pixels[1] = 0xFFFFFF;
  picture.pixels[2] = 0x646464;
  for (const ProcAmp& amp : amps) {
    Picture out = picture;
    videorenderer::applyProcAmp(out, amp);
    const double radians = amp.hue * 3.14159265358979323846 / 180.0;
    const double c = std::cos(radians) * amp.saturation, s = std::sin(radians) * amp.saturation;
    int worst = 0;
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
      const DWORD px = picture.pixels[i];
      const double r = px >> 16 & 0xFF, g = px >> 8 & 0xFF, b = px & 0xFF;
      const double y = 0.299 * r + 0.587 * g + 0.114 * b, cb = b - y, cr = r - y;
      const double y2 = (y - 16.0) * amp.contrast + 16.0 + amp.brightness;
      const double r2 = y2 + cb * s + cr * c, b2 = y2 + cb * c - cr * s;
      const double g2 = (y2 - 0.299 * r2 - 0.114 * b2) / 0.587;
      const double want[3] = {r2, g2, b2};
      for (int ch = 0; ch < 3; ++ch) {
        const long expected = std::clamp(std::lround(want[ch]), 0L, 255L);
        const long got = out.pixels[i] >> (16 - 8 * ch) & 0xFF;
        worst = std::max(worst, static_cast<int>(std::labs(expected - got)));
      }
    }
    EXPECT_LE(worst, 1) << amp.brightness << " " << amp.contrast << " " << amp.hue << " " << amp.saturation;
  }
  // Brightness alone moves a grey by as much, exactly.
  Picture grey = Picture::make(1, 1, 0x646464);
  videorenderer::applyProcAmp(grey, ProcAmp{20.0f, 1.0f, 0.0f, 1.0f});
  EXPECT_EQ(grey.pixels[0], 0x787878u);
}

}  // namespace
