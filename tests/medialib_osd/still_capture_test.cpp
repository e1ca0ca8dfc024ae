// Still capture through QLN_CaptureImage on the fake renderers: the bitmap file's header and
// pixels, folders that do not exist, writes that fail, and DIB headers the writer must size
// itself (image size 0, bit-field masks) or refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "medialib/graph_manager.h"
#include "medialib/bitmap_file.h"
#include "medialib/quillon.h"
#include "platform/win32/file.h"
#include "tests/medialib_kit/file_probe.h"
#include "tests/medialib_kit/vmr_fakes.h"

namespace {

using medialibkit::readAll;

namespace fs = std::filesystem;
using medialib::Component;

// The library takes Windows style paths, while std::filesystem gives forward slashes on other
// platforms.
std::u16string platformPath(const fs::path& p) {
  std::u16string out;
  for (char c : p.string()) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return out;
}

DWORD u32(const std::vector<BYTE>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (DWORD(b[at + 3]) << 24);
}

// Builds a packed DIB: the header followed by `tail` bytes that stand for masks, palette and
// pixels together. The fill value is not 0, so bytes that were not copied into the file would be
// noticed.
std::vector<BYTE> dib(BITMAPINFOHEADER h, std::size_t tail) {
  std::vector<BYTE> block(sizeof h + tail, 0x5A);
  std::memcpy(block.data(), &h, sizeof h);
  return block;
}

class StillCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("still_capture_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  }
  // The write limit is removed first, because a test that stops at a failed ASSERT can leave it in
  // force for the tests after it.
  void TearDown() override {
    win32::clearWriteFailure();
    QLN_UninitializeComponent();
    fs::remove_all(folder);
  }
  // Makes the fake the library's renderer and marks the graph as playable, with the kind matching
  // the generation. It can be called repeatedly in one test; each call replaces the renderer
  // before.
  void useRenderer(int generation, medialibkit::FakeVmrConfig config) {
    vmr = medialibkit::FakeVmr::create(generation, std::move(config));
    medialib::graphManager()->setComponent(Component::VideoRenderer, static_cast<IBaseFilter*>(vmr.get()));
    medialib::graphManager()->RendererKind =
        generation == 9 ? medialib::RendererKindCode::Vmr9 : medialib::RendererKindCode::Vmr7;
    medialib::graphManager()->PlayableGraphBuilt = 1;
  }
  BOOL capture(const fs::path& p) { return QLN_CaptureImage(platformPath(p).c_str()); }

  fs::path folder;
  dshowkit::Ref<medialibkit::FakeVmr> vmr;
};

TEST_F(StillCapture, FullHdPictureIsWrittenWithItsPixels) {
  for (int generation : {9, 7}) {
    for (bool sizeZero : {false, true}) {
      medialibkit::FakeVmrConfig config{1920, 1080};
      config.imageSizeZero = sizeZero;
      useRenderer(generation, config);
      const fs::path file = folder / "Img.bmp";
      // The file from the round before has to go, because a capture never replaces an existing
      // picture and would return FALSE.
      fs::remove(file);
      ASSERT_EQ(capture(file), TRUE) << generation << sizeZero;
      const auto bytes = readAll(file);
      ASSERT_EQ(bytes.size(), 54u + 8'294'400u) << "biSizeImage 0 is the rows' size";
      EXPECT_EQ(bytes[0], 'B');
      EXPECT_EQ(bytes[1], 'M');
      EXPECT_EQ(u32(bytes, 2), 54u + 8'294'400u);
      EXPECT_EQ(u32(bytes, 10), 54u);
      // Bottom-up rows: the file's first row is the picture's last line.
      for (auto [x, y] : {std::pair{0, 1079}, {1919, 0}, {960, 540}}) {
        const std::size_t at = 54 + (std::size_t(1079 - y) * 1920 + x) * 4;
        EXPECT_EQ(u32(bytes, at) & 0xFFFFFF, medialibkit::currentImagePixel(x, y)) << x << "," << y;
      }
    }
  }
}

// A picture already at the path (one taken in the same second) is kept as it is, not written over.
TEST_F(StillCapture, AnExistingPictureIsKept) {
  useRenderer(9, {320, 180});
  const fs::path file = folder / "Img.bmp";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the capture starts.
  std::ofstream(file) << "an older picture";
  EXPECT_EQ(capture(file), FALSE);
  const auto bytes = readAll(file);
  ASSERT_EQ(bytes.size(), 16u) << "the older picture was written over";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "an older picture");
}

TEST_F(StillCapture, NoFileWhenItCannotBeWrittenWhole) {
  useRenderer(9, {320, 180});
  EXPECT_EQ(capture(folder / "missing" / "Img.bmp"), FALSE);
  EXPECT_FALSE(fs::exists(folder / "missing"));
  // The limits stop the write at different points: before the first byte, inside the 14 byte file
  // header, right after both headers, and among the 230,400 bytes of pixels.
  for (unsigned long long allowed : {0ull, 10ull, 54ull, 1000ull}) {
    win32::failWritesAfter(allowed);
    EXPECT_EQ(capture(folder / "full.bmp"), FALSE) << allowed;
    EXPECT_FALSE(fs::exists(folder / "full.bmp")) << allowed;
    // Removed in every round, so the next limit starts afresh and the checks after the loop do not
    // fail because of it.
    win32::clearWriteFailure();
  }
  // Here the renderer gives no image at all, so there is nothing to write and no empty file may be
  // left either.
  vmr->calls().fail("GetCurrentImage", E_OUTOFMEMORY);
  EXPECT_EQ(capture(folder / "none.bmp"), FALSE);
  EXPECT_FALSE(fs::exists(folder / "none.bmp"));
  medialib::graphManager()->RendererKind = medialib::RendererKindCode::None;
  EXPECT_EQ(capture(folder / "none.bmp"), FALSE);
  medialib::graphManager()->PlayableGraphBuilt = 0;
  EXPECT_EQ(capture(folder / "none.bmp"), FALSE);
}

TEST_F(StillCapture, HeadersAreSizedOrRefused) {
  const fs::path file = folder / "dib.bmp";
  const std::u16string path = platformPath(file);
  auto header = [](LONG w, LONG h, WORD bpp, DWORD compression, DWORD sizeImage, DWORD clrUsed) {
    return BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, h, 1, bpp, compression, sizeImage, 0, 0, clrUsed, 0};
  };
  // One header with the number of bytes behind it, and either the file expected from it or a
  // refusal.
  struct Case {
    const char* what;
    BITMAPINFOHEADER h;
    std::size_t tail;           // bytes after the header in the block
    long long fileSize;         // -1: refused
    DWORD pixelOffset;
  };
  // Rows are rounded up to 4 bytes: 3 pixels of 24 bits are 9 bytes, stored as 12, so two rows
  // take 24. Three masks take 12 bytes and move the pixels to 66; a palette takes 4 bytes a
  // colour, 256 of them when the count is 0. Among the refused ones, 31 bytes are one short of 4 *
  // 2 * 4, a depth of 4 has only 16 colours, and the huge picture would need nearly 2^64 bytes,
  // which overflows a 32-bit or signed 64-bit size.
  const Case cases[] = {
      {"32 bpp, size 0", header(4, 2, 32, BI_RGB, 0, 0), 32, 54 + 32, 54},
      {"bit-field masks after the header", header(4, 2, 32, 3, 32, 0), 12 + 32, 54 + 12 + 32, 66},
      {"8 bpp with a full palette", header(3, -2, 8, BI_RGB, 0, 0), 1024 + 8, 54 + 1024 + 8, 54 + 1024},
      {"8 bpp with 16 colours used", header(4, 1, 8, BI_RGB, 4, 16), 64 + 4, 54 + 64 + 4, 54 + 64},
      {"24 bpp rows padded to 4 bytes", header(3, 2, 24, BI_RGB, 0, 0), 24, 54 + 24, 54},
      {"pixels beyond the block", header(4, 2, 32, BI_RGB, 32, 0), 31, -1, 0},
      {"more colours than the depth has", header(2, 2, 4, BI_RGB, 0, 17), 4096, -1, 0},
      {"huge picture", header(0x7FFFFFFF, 0x7FFFFFFF, 32, BI_RGB, 0, 0), 64, -1, 0},
      {"no width", header(0, 2, 32, BI_RGB, 0, 0), 64, -1, 0},
      {"odd depth", header(4, 2, 7, BI_RGB, 0, 0), 64, -1, 0},
      {"compressed", header(4, 2, 8, 1, 10, 0), 2048, -1, 0},
  };
  for (const Case& c : cases) {
    const auto block = dib(c.h, c.tail);
    const HRESULT hr = medialib::WritePackedDibToBitmapFile(path.c_str(), block.data(), block.size());
    if (c.fileSize < 0) {
      // A refusal has to be this exact error and must not leave a file behind.
      EXPECT_EQ(hr, E_INVALIDARG) << c.what;
      EXPECT_FALSE(fs::exists(file)) << c.what;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << c.what;
    const auto bytes = readAll(file);
    EXPECT_EQ(bytes.size(), std::size_t(c.fileSize)) << c.what;
    EXPECT_EQ(u32(bytes, 2), DWORD(c.fileSize)) << c.what;
    EXPECT_EQ(u32(bytes, 10), c.pixelOffset) << c.what;
    // After the 14 byte file header the file is the block byte for byte. The info header is copied
    // unchanged too, so an image size of 0 stays 0 in the file.
    EXPECT_EQ(0, std::memcmp(bytes.data() + 14, block.data(), bytes.size() - 14)) << c.what;
    // The next case needs a free path: a refused one checks that no file exists there.
    fs::remove(file);
  }
  // A header shorter than its own size field says, or a block shorter than a header.
  BITMAPINFOHEADER big = header(1, 1, 32, BI_RGB, 0, 0);
  big.biSize = 200;
  // The block is 40 + 300 = 340 bytes, long enough for a header of 200, so it is the size field
  // itself that is refused and not a short block.
  auto block = dib(big, 300);
  EXPECT_EQ(medialib::WritePackedDibToBitmapFile(path.c_str(), block.data(), block.size()), E_INVALIDARG);
  // 39 is one byte less than the 40 byte header, so not even its fields can be read in full.
  EXPECT_EQ(medialib::WritePackedDibToBitmapFile(path.c_str(), block.data(), 39), E_INVALIDARG);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
