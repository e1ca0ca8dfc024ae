// The library's inflater against zlib: streams zlib makes with every block kind, streams split over
// many buffers, truncations, hand-made bad streams and random damage, and the output limit.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/charcode/inflate.h"
#include "libs/charcode/platform_layer.h"

namespace charcode_test {
namespace {

using namespace charcode;
using Bytes = std::vector<BYTE>;

struct Result {
  LONG code;
  Bytes output;
};

// Inflates `stream` handed over in pieces of `piece` bytes (0: one buffer).
Result ours(const Bytes& stream, size_t piece = 0, DWORD limit = kInflateOutputLimit) {
  std::vector<InflateInputBuffer> buffers;
  if (piece == 0) piece = stream.size() == 0 ? 1 : stream.size();
  for (size_t at = 0; at < stream.size(); at += piece) {
    const size_t n = std::min(piece, stream.size() - at);
    buffers.push_back(InflateInputBuffer{stream.data() + at, static_cast<DWORD>(n), nullptr});
  }
  for (size_t i = 0; i + 1 < buffers.size(); ++i) buffers[i].Next = &buffers[i + 1];
  InflateOutput out{};
  Result r;
  r.code = InflateZlibStream(buffers.empty() ? nullptr : buffers.data(), &out, limit);
  EXPECT_LE(out.Used, out.Capacity);
  EXPECT_LE(out.Used, limit);
  if (out.Data != nullptr) r.output.assign(out.Data, out.Data + out.Used);
  void* data = out.Data;
  FreeMemory(&data);
  return r;
}

// zlib's verdict on the deflate data after the 2-byte header: the output when the final block is
// reached, or nothing.
std::optional<Bytes> zlibRaw(const Bytes& stream) {
  if (stream.size() < 2) return std::nullopt;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  Bytes in(stream.begin() + 2, stream.end());
  Bytes out;
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  int status = Z_OK;
  BYTE chunk[16384];
  do {
    z.next_out = chunk;
    z.avail_out = sizeof(chunk);
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof(chunk) - z.avail_out));
  } while (status == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

Bytes deflateWith(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY, int windowBits = 15,
                  int memLevel = 8) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<BYTE*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Rng {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

// Test data of several kinds: noise, text-like words, long runs, short-period patterns.
std::vector<Bytes> corpus() {
  Rng rng{42};
  std::vector<Bytes> out;
  out.push_back({});
  out.push_back({'x'});
  for (size_t size : {100u, 5000u, 70000u}) {
    Bytes noise(size);
    for (BYTE& b : noise) b = static_cast<BYTE>(rng.next());
    out.push_back(noise);
  }
  const char* words[] = {"caption ", "the ", "broadcast ", "data ", "group ", "\n", "0123 ", "字幕 "};
  Bytes text;
  while (text.size() < 200000) {
    const std::string w = words[rng.next() % 8];
    text.insert(text.end(), w.begin(), w.end());
  }
  out.push_back(text);
  out.push_back(Bytes(300000, 0));
  Bytes pattern(100000);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<BYTE>((i % 3) + (i / 5000));
  out.push_back(pattern);
  // Long matches at the largest distances.
  Bytes far(40000);
  for (size_t i = 0; i < 32768; ++i) far[i] = static_cast<BYTE>(rng.next());
  for (size_t i = 32768; i < far.size(); ++i) far[i] = far[i - 32768];
  out.push_back(far);
  return out;
}

TEST(Inflate, AgreesWithZlibOnEveryBlockKind) {
  struct Setting {
    int level;
    int strategy;
    int windowBits;
    int memLevel;
  };
  const Setting settings[] = {
      {0, Z_DEFAULT_STRATEGY, 15, 8},  // stored blocks
      {1, Z_DEFAULT_STRATEGY, 15, 8}, {6, Z_DEFAULT_STRATEGY, 15, 8}, {9, Z_DEFAULT_STRATEGY, 15, 9},
      {6, Z_FIXED, 15, 8},             // fixed codes only
      {6, Z_HUFFMAN_ONLY, 15, 8},      // literals only: no distance codes
      {6, Z_RLE, 15, 8},               // distance 1 only
      {6, Z_FILTERED, 15, 8},          {9, Z_DEFAULT_STRATEGY, 9, 1},
  };
  for (const Bytes& data : corpus()) {
    for (const Setting& s : settings) {
      const Bytes stream = deflateWith(data, s.level, s.strategy, s.windowBits, s.memLevel);
      const Result r = ours(stream);
      ASSERT_EQ(r.code, kInflateOk) << data.size() << " level " << s.level << " strategy " << s.strategy;
      ASSERT_TRUE(r.output == data) << data.size() << " level " << s.level << " strategy " << s.strategy;
    }
  }
}

TEST(Inflate, ReadsAcrossBufferEnds) {
  Bytes data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<BYTE>(i * 7 % 251));
  for (int level : {0, 1, 9}) {
    const Bytes stream = deflateWith(data, level);
    for (size_t piece : {1u, 2u, 3u, 7u, 64u, 1000u}) {
      const Result r = ours(stream, piece);
      ASSERT_EQ(r.code, kInflateOk) << level << " " << piece;
      EXPECT_TRUE(r.output == data) << level << " " << piece;
    }
  }
  // Empty buffers in the chain are passed over.
  const Bytes stream = deflateWith(data, 6);
  const InflateInputBuffer last{stream.data() + 10, static_cast<DWORD>(stream.size() - 10), nullptr};
  const InflateInputBuffer empty{nullptr, 0, &last};
  const InflateInputBuffer first{stream.data(), 10, &empty};
  InflateOutput out{};
  EXPECT_EQ(InflateZlibStream(&first, &out), kInflateOk);
  EXPECT_EQ(Bytes(out.Data, out.Data + out.Used), data);
  void* block = out.Data;
  FreeMemory(&block);
}

TEST(Inflate, TruncatedStreamsRunOutOfInput) {
  Rng rng{5};
  Bytes data(2000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i < 1000 ? rng.next() % 16 : data[i - 700]);
  for (int level : {0, 1, 9}) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
      const Bytes stream = deflateWith(data, level, strategy);
      // The Adler-32 trailer (4 bytes) is not read.
      for (size_t cut = 0; cut < stream.size(); ++cut) {
        const Result r = ours(Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut)), 3);
        EXPECT_EQ(r.code, cut + 4 >= stream.size() ? kInflateOk : kInflateInputExhausted)
            << "level " << level << " cut " << cut;
      }
    }
  }
  EXPECT_EQ(ours({}).code, kInflateInputExhausted);
}

TEST(Inflate, ChecksTheZlibHeader) {
  const Bytes stream = deflateWith(Bytes(100, 'a'), 6);
  ASSERT_EQ(stream[0], 0x78);
  ASSERT_EQ(stream[1], 0x9C);
  EXPECT_EQ(ours(stream).code, kInflateOk);
  struct Case {
    BYTE cmf;
    BYTE flg;
    LONG expected;
  };
  const Case cases[] = {
      {0x78, 0x9D, kInflateInvalidData},  // check bits wrong
      {0x77, 0x85, kInflateInvalidData},  // method 7
      {0x78, 0xBB, kInflateInvalidData},  // preset dictionary
      {0x78, 0x01, kInflateOk},
      {0x78, 0xDA, kInflateOk},
      {0x08, 0x1D, kInflateOk},           // smallest window
  };
  for (const Case& c : cases) {
    Bytes s = stream;
    s[0] = c.cmf;
    s[1] = c.flg;
    EXPECT_EQ(ours(s).code, c.expected) << std::hex << int{c.cmf} << " " << int{c.flg};
  }
}

// Writes deflate bit fields (least significant bit first) and Huffman codes (most significant
// bit first) after a zlib header.
class BitWriter {
 public:
  BitWriter() : out_{0x78, 0x01} {}
  BitWriter& bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) push((value >> i) & 1);
    return *this;
  }
  BitWriter& code(uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) push((value >> i) & 1);
    return *this;
  }
  // A symbol of the fixed literal/length code.
  BitWriter& fixedLiteral(unsigned s) {
    if (s < 144) return code(0x30 + s, 8);
    if (s < 256) return code(0x190 + s - 144, 9);
    if (s < 280) return code(s - 256, 7);
    return code(0xC0 + s - 280, 8);
  }
  Bytes take() {
    if (n_ != 0) out_.push_back(acc_);
    return out_;
  }

 private:
  void push(uint32_t bit) {
    acc_ = static_cast<BYTE>(acc_ | (bit << n_));
    if (++n_ == 8) {
      out_.push_back(acc_);
      acc_ = 0;
      n_ = 0;
    }
  }
  Bytes out_;
  BYTE acc_ = 0;
  unsigned n_ = 0;
};

// A dynamic block header with the code-length code's lengths in transmission order (16, 17, 18,
// 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15), as many as given.
BitWriter dynamicHeader(unsigned literalCount, unsigned distanceCount, std::vector<unsigned> codeLengthLengths) {
  BitWriter w;
  w.bits(1, 1).bits(2, 2).bits(literalCount - 257, 5).bits(distanceCount - 1, 5).bits(
      static_cast<uint32_t>(codeLengthLengths.size() - 4), 4);
  for (unsigned len : codeLengthLengths) w.bits(len, 3);
  return w;
}

TEST(Inflate, BadStreamsAreInvalidData) {
  struct Case {
    const char* name;
    Bytes stream;
  };
  std::vector<Case> cases;
  cases.push_back({"literal/length code 286", BitWriter().bits(1, 1).bits(1, 2).fixedLiteral('a').fixedLiteral(286).take()});
  cases.push_back({"literal/length code 287", BitWriter().bits(1, 1).bits(1, 2).fixedLiteral(287).take()});
  cases.push_back({"distance code 30",
                   BitWriter().bits(1, 1).bits(1, 2).fixedLiteral('a').fixedLiteral(257).code(30, 5).fixedLiteral(256).take()});
  cases.push_back({"distance code 31",
                   BitWriter().bits(1, 1).bits(1, 2).fixedLiteral('a').fixedLiteral(257).code(31, 5).fixedLiteral(256).take()});
  cases.push_back({"distance before the output",
                   BitWriter().bits(1, 1).bits(1, 2).fixedLiteral('a').fixedLiteral(257).code(1, 5).fixedLiteral(256).take()});
  cases.push_back({"match first", BitWriter().bits(1, 1).bits(1, 2).fixedLiteral(257).code(0, 5).fixedLiteral(256).take()});
  cases.push_back({"block type 3", BitWriter().bits(1, 1).bits(3, 2).bits(0, 16).take()});
  cases.push_back({"stored length check", BitWriter().bits(1, 1).bits(0, 2).bits(0, 5).bits(5, 16).bits(5, 16).bits(0, 32).bits(0, 8).take()});
  // Code-length code: symbols 0 and 16 with one bit each (transmission order 16, 17, 18, 0).
  cases.push_back({"287 literal/length codes", dynamicHeader(287, 1, {1, 0, 0, 1}).bits(0, 32).take()});
  cases.push_back({"31 distance codes", dynamicHeader(257, 31, {1, 0, 0, 1}).bits(0, 32).take()});
  cases.push_back({"over-full code-length code", dynamicHeader(257, 1, {1, 1, 1, 1}).bits(0, 32).take()});
  cases.push_back({"incomplete code-length code", dynamicHeader(257, 1, {2, 0, 0, 1}).bits(0, 32).take()});
  cases.push_back({"repeat with nothing before", dynamicHeader(257, 1, {1, 0, 0, 1}).code(1, 1).bits(0, 2).bits(0, 32).take()});
  {
    // Every length 0: no end-of-block code.
    BitWriter w = dynamicHeader(257, 1, {1, 0, 0, 1});
    for (int i = 0; i < 258; ++i) w.code(0, 1);
    cases.push_back({"no end of block", w.bits(0, 32).take()});
  }
  {
    // Repeats that run past the code lengths: zeros (18) of 138 twice for 258 entries.
    BitWriter w = dynamicHeader(257, 1, {0, 0, 1, 1});
    w.code(1, 1).bits(127, 7).code(1, 1).bits(127, 7);
    cases.push_back({"repeat past the end", w.bits(0, 32).take()});
  }
  {
    // 'a' and end of block with two bits each: an incomplete literal/length code. Code-length
    // code: symbols 0 and 2 with one bit each (order ... 13, 2: sixteen entries).
    std::vector<unsigned> cl(16, 0);
    cl[3] = 1;   // symbol 0
    cl[15] = 1;  // symbol 2
    BitWriter w = dynamicHeader(257, 1, cl);
    for (unsigned s = 0; s < 258; ++s) w.code(s == 'a' || s == 256 ? 1 : 0, 1);
    cases.push_back({"incomplete literal/length code", w.bits(0, 32).take()});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(ours(c.stream).code, kInflateInvalidData) << c.name;
    EXPECT_FALSE(zlibRaw(c.stream).has_value()) << c.name;
  }
}

TEST(Inflate, ASingleDistanceCodeOfOneBitIsAllowed) {
  // Literal/length code: 'a' 1 bit, end of block and length 3 two bits each; one distance code of
  // one bit. Code-length code: symbols 0, 1, 2 and 18 with two bits each (order 16, 17, 18, 0, 8,
  // 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1).
  std::vector<unsigned> cl(18, 0);
  cl[2] = 2;   // 18
  cl[3] = 2;   // 0
  cl[15] = 2;  // 2
  cl[17] = 2;  // 1
  BitWriter w = dynamicHeader(258, 1, cl);
  // Codes: 0 -> 00, 1 -> 01, 2 -> 10, 18 -> 11.
  w.code(3, 2).bits(97 - 11, 7);           // 97 zeros
  w.code(1, 2);                            // 'a': 1
  w.code(3, 2).bits(127, 7).code(3, 2).bits(9, 7);  // 158 zeros up to 255
  w.code(2, 2).code(2, 2);                 // 256 and 257: 2
  w.code(1, 2);                            // distance 0: 1
  // 'a' (0), length 3 (11), distance 1 (0), end of block (10).
  w.code(0, 1).code(3, 2).code(0, 1).code(2, 2);
  const Bytes stream = w.take();
  const Result r = ours(stream);
  EXPECT_EQ(r.code, kInflateOk);
  EXPECT_EQ(r.output, Bytes(4, 'a'));
  EXPECT_EQ(zlibRaw(stream), Bytes(4, 'a'));
}

TEST(Inflate, DamagedStreamsFailCleanlyWhereZlibDoes) {
  Rng rng{99};
  const std::vector<Bytes> data = corpus();
  int agreedFailures = 0;
  for (int round = 0; round < 3000; ++round) {
    const Bytes& source = data[3 + rng.next() % (data.size() - 3)];
    Bytes sample(source.begin(), source.begin() + std::min<size_t>(source.size(), 1 + rng.next() % 4000));
    Bytes stream = deflateWith(sample, static_cast<int>(rng.next() % 10),
                               rng.next() % 3 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY);
    const int flips = 1 + static_cast<int>(rng.next() % 3);
    for (int f = 0; f < flips; ++f) {
      const size_t at = 2 + rng.next() % (stream.size() - 2);
      stream[at] ^= static_cast<BYTE>(1u << (rng.next() % 8));
    }
    const Result r = ours(stream, 1 + rng.next() % 300);
    const std::optional<Bytes> z = zlibRaw(stream);
    ASSERT_EQ(r.code == kInflateOk, z.has_value()) << "round " << round << " result " << r.code;
    if (z.has_value()) {
      ASSERT_TRUE(r.output == *z) << "round " << round;
    } else {
      ASSERT_TRUE(r.code == kInflateInvalidData || r.code == kInflateInputExhausted) << round;
      ++agreedFailures;
    }
  }
  EXPECT_GT(agreedFailures, 500);  // the rest are damaged literals that still decode
}

TEST(Inflate, OutputStopsAtTheLimit) {
  const Bytes zeros(1 << 20, 0);
  const Bytes stream = deflateWith(zeros, 9);
  ASSERT_LT(stream.size(), 2000u);  // the output grows from a capacity of the input's size
  EXPECT_EQ(ours(stream).output.size(), zeros.size());
  const Result limited = ours(stream, 0, 100000);
  EXPECT_EQ(limited.code, kInflateOutOfMemory);
  EXPECT_LE(limited.output.size(), 100000u);
  // The default limit: 16 MiB and one byte more.
  const Bytes big = deflateWith(Bytes(kInflateOutputLimit + 1, 'z'), 9);
  EXPECT_EQ(ours(big).code, kInflateOutOfMemory);
  const Bytes exact = deflateWith(Bytes(kInflateOutputLimit, 'z'), 9);
  const Result atLimit = ours(exact);
  EXPECT_EQ(atLimit.code, kInflateOk);
  EXPECT_EQ(atLimit.output.size(), kInflateOutputLimit);
  // A stored block larger than the limit.
  EXPECT_EQ(ours(deflateWith(Bytes(5000, 1), 0), 0, 4000).code, kInflateOutOfMemory);
}

}  // namespace
}  // namespace charcode_test
