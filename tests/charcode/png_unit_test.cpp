// Caption bitmaps: PNG images of each colour type and bit depth, made here with zlib and a small
// chunk writer, reach OnBitmap as their scanlines; positions, clipping, flashing colours and the
// chunk walk's stop rules.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "libs/charcode/png_unit.h"
#include "sim/ts/isdb/caption.h"
#include "tests/charcode/decoder_fixture.h"

namespace charcode_test {
namespace {

namespace isdb = sim::ts::isdb;
using Bytes = std::vector<BYTE>;

// The record's pointers refer to memory of the caller of the callback, so the image bytes and
// flashing colours are copied. Tests read data and flc, not record.Data.
struct Shown {
  BitmapRecord record;
  Bytes data;
  Bytes flc;
};
// OnBitmap is a plain function without access to the fixture, so the results go to this one list.
// It outlives each test and each feed and must be cleared before a new check.
std::vector<Shown>& shown() {
  static std::vector<Shown> list;
  return list;
}
DWORD recordBitmap(DWORD, const BitmapRecord* r) {
  // RowLength includes the filter byte in front of each row. The cast makes the product size_t
  // instead of 32 bits.
  Shown s{*r, Bytes(r->Data, r->Data + static_cast<size_t>(r->RowLength) * r->Height),
          Bytes(r->FlcColours, r->FlcColours + r->FlcColourCount)};
  shown().push_back(s);
  return 0;
}

// PNG numbers are big-endian: 13 is written as 00 00 00 0D.
void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<BYTE>(v >> shift));
}

// The length counts the data only, while the CRC covers type and data but not the length, hence
// the saved start of the type.
void chunk(Bytes& png, const char* type, const Bytes& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  const size_t typeAt = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(png, static_cast<uint32_t>(crc32(0, png.data() + typeAt, static_cast<uInt>(png.size() - typeAt))));
}

const Bytes kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

Bytes ihdr(uint32_t width, uint32_t height, BYTE depth, BYTE colourType) {
  Bytes d;
  put32(d, width);
  put32(d, height);
  // The three zeros stand for deflate compression, the standard filter method and no interlacing,
  // which completes the 13 bytes of an IHDR.
  d.insert(d.end(), {depth, colourType, 0, 0, 0});
  return d;
}

Bytes compress(const Bytes& raw) {
  // compressBound gives the worst case; compress2 then replaces size with the real length, to
  // which the buffer is cut.
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), raw.size(), 9), Z_OK);
  out.resize(size);
  return out;
}

// A PNG whose compressed image data is split over `idatCount` chunks.
Bytes png(uint32_t width, uint32_t height, BYTE depth, BYTE colourType, const Bytes& scanlines, int idatCount = 1) {
  Bytes p = kSignature;
  chunk(p, "IHDR", ihdr(width, height, depth, colourType));
  // Indexed images need a palette before the image data: 2 to the power of depth entries of 3
  // bytes, so 48 bytes at depth 4.
  if (colourType == 3) chunk(p, "PLTE", Bytes(3 * (1u << std::min<int>(depth, 8)), 0x80));
  // A harmless text chunk ahead of the image data, which the decoder has to step over in every
  // image made here.
  chunk(p, "tEXt", Bytes{'a', 0, 'b'});
  const Bytes z = compress(scanlines);
  // Rounded up so that no byte is left over: 10 bytes in 3 chunks become 4, 4 and 2. A zlib stream
  // is never empty, so the piece is at least 1 and the loop ends.
  const size_t piece = (z.size() + idatCount - 1) / idatCount;
  for (size_t at = 0; at < z.size(); at += piece) {
    chunk(p, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + piece)));
  }
  chunk(p, "IEND", {});
  return p;
}

// Lays out a bitmap unit: x and y as big-endian 16-bit values, a one-byte count of flashing
// colours, the colours, then the PNG. Negative positions are passed in two's complement, and at
// most 255 colours fit the count.
Bytes unit(uint16_t x, uint16_t y, const Bytes& flc, const Bytes& image) {
  Bytes u = {static_cast<BYTE>(x >> 8), static_cast<BYTE>(x), static_cast<BYTE>(y >> 8), static_cast<BYTE>(y),
             static_cast<BYTE>(flc.size())};
  u.insert(u.end(), flc.begin(), flc.end());
  u.insert(u.end(), image.begin(), image.end());
  return u;
}

BYTE paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // The order of the comparisons matters, since PNG settles ties in favour of left, then above,
  // then upper left. For a = 10, b = 20, c = 15 the estimate is 15 and c wins with distance 0.
  return static_cast<BYTE>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// PNG filtering of whole rows (`bpp` bytes per complete pixel, at least 1), and its inverse.
Bytes filterRows(const std::vector<Bytes>& rows, size_t bpp) {
  Bytes out;
  // The row above the first one counts as all zeros. At least one row is needed, because its
  // length is taken from here.
  Bytes prior(rows[0].size(), 0);
  for (size_t y = 0; y < rows.size(); ++y) {
    // The five filter types take turns, so an image of five or more rows uses each of them.
    const BYTE type = static_cast<BYTE>(y % 5);
    out.push_back(type);
    const Bytes& row = rows[y];
    for (size_t i = 0; i < row.size(); ++i) {
      // a is the byte one pixel to the left, b the one above and c the one above a; outside the
      // image they are 0.
      const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
      const int predicted = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, c);
      out.push_back(static_cast<BYTE>(row[i] - predicted));
    }
    prior = row;
  }
  return out;
}

// Here rowLength includes the filter byte, so each restored row is one byte shorter than its
// scanline.
std::vector<Bytes> unfilterRows(const Bytes& data, size_t rowLength, size_t height, size_t bpp) {
  std::vector<Bytes> rows;
  Bytes prior(rowLength - 1, 0);
  for (size_t y = 0; y < height; ++y) {
    const BYTE* line = data.data() + y * rowLength;
    Bytes row(rowLength - 1);
    for (size_t i = 0; i < row.size(); ++i) {
      // The left neighbour is taken from the row being restored, so the bytes must be handled from
      // left to right.
      const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
      const int predicted = line[0] == 0   ? 0
                            : line[0] == 1 ? a
                            : line[0] == 2 ? b
                            : line[0] == 3 ? (a + b) / 2
                                           : paeth(a, b, c);
      // The sum wraps modulo 256, which exactly undoes the subtraction in filterRows.
      row[i] = static_cast<BYTE>(line[1 + i] + predicted);
    }
    rows.push_back(row);
    prior = row;
  }
  return rows;
}

class BitmapTest : public DecoderFixture {
 protected:
  void SetUp() override {
    // The fixture's own SetUp has to run first, because the lines below write through info_.
    DecoderFixture::SetUp();
    info_->EntryParams.DataType = kDataCaption;
    info_->EntryParams.InputKind = kInputCaptionPayload;
    info_->OnBitmap = recordBitmap;
    shown().clear();
  }
  // Bitmap units in one caption statement of language 1.
  void feedUnits(const std::vector<Bytes>& units, uint8_t languageNumber = 1) {
    // Wraps the units in a caption statement, a data group whose id is the language number, and a
    // PES payload, then decodes it. The recorder is reset, so areas belong to this feed alone, but
    // shown() is not cleared and the decoder keeps its state between feeds. Damaged images must
    // also return 1.
    isdb::CaptionStatement s;
    for (const Bytes& u : units) s.units.push_back({isdb::data_unit::kBitmap, u});
    const Bytes payload = isdb::pesDataPacket({isdb::DataGroup{.id = languageNumber, .data = s.build()}.build()});
    rec_ = Recorder{};
    ASSERT_EQ(AribCharCodeAPI_Decoder(info_, payload.data(), static_cast<DWORD>(payload.size()), 0, 0), 1u);
  }
};

TEST_F(BitmapTest, EachColourTypeAndDepthArrivesAsItsScanlines) {
  struct Format {
    BYTE colourType;
    BYTE depth;
    unsigned samples;
  };
  const Format formats[] = {
      {0, 1, 1}, {0, 2, 1}, {0, 4, 1}, {0, 8, 1}, {0, 16, 1}, {2, 8, 3}, {2, 16, 3}, {3, 1, 1},
      {3, 2, 1}, {3, 4, 1}, {3, 8, 1}, {4, 8, 2}, {4, 16, 2}, {6, 8, 4}, {6, 16, 4},
  };
  // 13 is not a multiple of 8, so at low depths the last byte of a row is only partly used: 13
  // pixels of 1 bit take 2 bytes, and of 4 bits 52 bits in 7 bytes. Seven rows cover all five
  // filters.
  const uint32_t width = 13;
  const uint32_t height = 7;
  uint32_t seed = 3;
  for (const Format& f : formats) {
    const size_t bitsPerPixel = f.depth * f.samples;
    const size_t bytesPerRow = (width * bitsPerPixel + 7) / 8;
    // Filters work on whole bytes, so depths below 8 bits use a distance of 1, while four samples
    // of 16 bits use 8.
    const size_t bpp = std::max<size_t>(1, bitsPerPixel / 8);
    std::vector<Bytes> pixels(height, Bytes(bytesPerRow));
    for (Bytes& row : pixels) {
      // A fixed seed gives the same noise on each run, so a failure can be repeated.
      for (BYTE& b : row) b = static_cast<BYTE>((seed = seed * 1103515245 + 12345) >> 16);
    }
    for (int idats : {1, 3}) {
      shown().clear();
      feedUnits({unit(100, 200, {}, png(width, height, f.depth, f.colourType, filterRows(pixels, bpp), idats))});
      const std::string name = "type " + std::to_string(f.colourType) + " depth " + std::to_string(f.depth) +
                               " idat " + std::to_string(idats);
      ASSERT_EQ(shown().size(), 1u) << name;
      const BitmapRecord& r = shown()[0].record;
      EXPECT_EQ(r.RowLength, 1 + bytesPerRow) << name;
      EXPECT_EQ(r.Height, height) << name;
      EXPECT_EQ(r.X, 100u);
      EXPECT_EQ(r.Y, 200u);
      EXPECT_EQ(r.VisibleWidth, width);
      EXPECT_EQ(r.VisibleHeight, height);
      // The scanlines arrive decompressed but still filtered, so the filter is undone here before
      // comparing with the pixels.
      EXPECT_EQ(unfilterRows(shown()[0].data, r.RowLength, height, bpp), pixels) << name;
    }
  }
}

TEST_F(BitmapTest, NegativePositionsAreClipped) {
  // IHDR 10 x 10 with 110 bytes of image data: rows of 11.
  const Bytes image = png(10, 10, 8, 0, Bytes(110, 0));
  struct Case {
    uint16_t x, y;
    DWORD px, py, clipX, clipY, visibleW, visibleH;
  };
  // Positions are signed: 0xFFFB is -5, so the image is placed at x 0, its first 5 columns are
  // clipped and 5 of 10 stay visible. In the last case 16 columns and 32768 rows are clipped from
  // a 10 x 10 image, and the visible size must stop at 0 instead of wrapping around.
  const Case cases[] = {
      {0xFFFB, 3, 0, 3, 5, 0, 5, 10},
      {7, 0xFFFF, 7, 0, 0, 1, 10, 9},
      {0xFFF0, 0x8000, 0, 0, 16, 0x8000, 0, 0},  // clipped by more than the image
  };
  for (const Case& c : cases) {
    shown().clear();
    feedUnits({unit(c.x, c.y, {0x11, 0x22}, image)});
    ASSERT_EQ(shown().size(), 1u);
    const BitmapRecord& r = shown()[0].record;
    EXPECT_EQ(r.RowLength, 11u);
    EXPECT_EQ(r.Height, 10u);
    EXPECT_EQ(r.X, c.px);
    EXPECT_EQ(r.Y, c.py);
    EXPECT_EQ(r.ClipX, c.clipX);
    EXPECT_EQ(r.ClipY, c.clipY);
    EXPECT_EQ(r.VisibleWidth, c.visibleW);
    EXPECT_EQ(r.VisibleHeight, c.visibleH);
    EXPECT_EQ(shown()[0].flc, (Bytes{0x11, 0x22}));
  }
}

TEST_F(BitmapTest, TheFirstBitmapOfAPlaneAnnouncesTheArea) {
  const Bytes image = png(4, 2, 8, 0, Bytes(10, 0));
  feedUnits({unit(0, 0, {}, image), unit(10, 0, {}, image)});
  EXPECT_EQ(shown().size(), 2u);
  EXPECT_EQ(rec_.areas.size(), 1u);
  // The recorder was reset but the decoder was not, so the area already announced must not be sent
  // a second time.
  feedUnits({unit(0, 0, {}, image)});
  EXPECT_TRUE(rec_.areas.empty());
}

TEST_F(BitmapTest, BitmapsOfALanguageNotFollowedAreNotShown) {
  // Language 1 is followed while the unit arrives as language 2; the feed still succeeds, but no
  // bitmap may come out.
  info_->EntryParams.CurrentSetLanguageID = 1;
  feedUnits({unit(0, 0, {}, png(4, 2, 8, 0, Bytes(10, 0)))}, 2);
  EXPECT_TRUE(shown().empty());
}

TEST_F(BitmapTest, TheChunkWalkStopsOnBadStructure) {
  // Two rows of 5 bytes, all 7. That is not a valid PNG filter type, yet the bytes must arrive
  // unchanged, which shows that the decoder does not interpret them.
  const Bytes good = png(4, 2, 8, 0, Bytes(10, 7));
  const Bytes idat = [] {
    Bytes c;
    chunk(c, "IDAT", compress(Bytes(10, 7)));
    return c;
  }();
  // Writes the chunks in the given order with correct lengths and CRCs. IEND is added only if
  // listed, so most of these images end without one.
  auto build = [&](std::vector<std::pair<const char*, Bytes>> chunks) {
    Bytes p = kSignature;
    for (auto& [type, data] : chunks) chunk(p, type, data);
    return p;
  };
  const Bytes z = compress(Bytes(10, 7));
  struct Case {
    const char* name;
    Bytes image;
    bool shown;
  };
  Bytes badSignature = good;
  badSignature[1] = 'Q';
  Bytes badZlib = z;
  // The first two bytes of a zlib stream form a number divisible by 31; flipping one bit breaks
  // this, and decompression fails at the header.
  badZlib[1] ^= 1;
  // Order decides the outcome: an unknown chunk before the image data rejects the image, while the
  // same chunk after it does no harm. Known ones such as gAMA or tIME are passed over in both
  // places. The short header has 7 of the 13 bytes needed.
  const Case cases[] = {
      {"good", good, true},
      {"bad signature", badSignature, false},
      {"height 0", build({{"IHDR", ihdr(4, 0, 8, 0)}, {"IDAT", z}}), false},
      {"image data before the header", build({{"IDAT", z}, {"IHDR", ihdr(4, 2, 8, 0)}, {"IDAT", z}}), false},
      {"palette before the header", build({{"PLTE", Bytes(3, 0)}, {"IHDR", ihdr(4, 2, 8, 0)}, {"IDAT", z}}), false},
      {"second header", build({{"IHDR", ihdr(4, 2, 8, 0)}, {"IHDR", ihdr(4, 2, 8, 0)}, {"IDAT", z}}), false},
      {"unknown chunk before the image data", build({{"IHDR", ihdr(4, 2, 8, 0)}, {"prVt", {}}, {"IDAT", z}}), false},
      {"unknown chunk after it", build({{"IHDR", ihdr(4, 2, 8, 0)}, {"IDAT", z}, {"prVt", {}}}), true},
      {"known chunks are passed over", build({{"IHDR", ihdr(4, 2, 8, 0)}, {"gAMA", Bytes(4, 0)}, {"pHYs", Bytes(9, 0)},
                                             {"IDAT", z}, {"tIME", Bytes(7, 0)}}), true},
      {"short header", build({{"IHDR", Bytes(7, 0)}, {"IDAT", z}}), false},
      {"bad image data", build({{"IHDR", ihdr(4, 2, 8, 0)}, {"IDAT", badZlib}}), false},
      {"no image data", build({{"IHDR", ihdr(4, 2, 8, 0)}, {"IEND", {}}}), false},
  };
  for (const Case& c : cases) {
    shown().clear();
    feedUnits({unit(0, 0, {}, c.image)});
    EXPECT_EQ(shown().size(), c.shown ? 1u : 0u) << c.name;
    // The size check above does not stop the test, so an empty list must be ruled out before
    // taking its first entry.
    if (c.shown && !shown().empty()) {
      EXPECT_EQ(shown()[0].data, (Bytes(10, 7))) << c.name;
    }
  }
  // A chunk whose length passes the unit, and the unit cut at every length.
  Bytes tooLong = good;
  // The signature takes 8 bytes and the IHDR chunk 4 + 4 + 13 + 4 = 25, so this is the top byte of
  // the next length, which becomes 0xFF000000.
  tooLong[8 + 25] = 0xFF;  // the length of the chunk after IHDR
  shown().clear();
  feedUnits({unit(0, 0, {}, tooLong)});
  EXPECT_TRUE(shown().empty());
  const Bytes whole = unit(0, 0, {1, 2, 3}, good);
  // Cuts fall within the position, the colours, the chunk headers and the data. What is shown is
  // not checked; feedUnits only requires that the decoder returns 1 each time.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    shown().clear();
    feedUnits({Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut))});
  }
}

}  // namespace
}  // namespace charcode_test
