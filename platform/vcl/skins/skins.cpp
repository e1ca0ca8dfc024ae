#include "platform/vcl/skins/skins.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "platform/vcl/skins/bitmap_font.h"

namespace skins {
namespace {

// Base colours the pictures are tinted from, picked by the image's name.
constexpr std::uint32_t kPalette[] = {0x3C6E9E, 0x4F8A4A, 0x9E5A3C, 0x6A4F9E, 0x3C8E8E, 0x8E7A3C,
                                      0x9E3C6A, 0x4A5A6E, 0x5E8E3C, 0x7A3C3C, 0x3C4F8E, 0x6E6E6E};

std::uint32_t fnv1a(const std::string& s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

std::uint32_t mix(std::uint32_t c, std::uint32_t with, int percent) {
  auto channel = [&](int shift) {
    const int a = (c >> shift) & 0xFF, b = (with >> shift) & 0xFF;
    return static_cast<std::uint32_t>((a * (100 - percent) + b * percent) / 100) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

int textWidth(const std::string& s) { return s.empty() ? 0 : static_cast<int>(s.size()) * kGlyphAdvance - 1; }

void drawText(Picture& p, const std::string& s, int x0, int y0, std::uint32_t ink) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const Glyph& g = glyphOf(s[i]);
    for (int gy = 0; gy < kGlyphHeight; ++gy)
      for (int gx = 0; gx < kGlyphWidth; ++gx) {
        if (!(g.rows[gy] & (0x10 >> gx))) continue;
        const int x = x0 + static_cast<int>(i) * kGlyphAdvance + gx, y = y0 + gy;
        if (x >= 0 && y >= 0 && x < p.width && y < p.height) p.pixels[static_cast<std::size_t>(y) * p.width + x] = ink;
      }
  }
}

void putU32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  putU32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  putU32(out, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::optional<std::vector<Row>> parseTable(const std::string& text, std::string* error) {
  std::vector<Row> rows;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    Row r;
    std::string size, key;
    if (!(fields >> r.form)) continue;  // blank or comment
    auto fail = [&](const std::string& why) {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    std::string option, extra;
    if (!(fields >> r.image >> size >> r.states >> key) || ((fields >> option) && option != "plain") ||
        (fields >> extra))
      return fail("expected 5 fields and an optional \"plain\": form image WIDTHxHEIGHT states key [plain]");
    r.plain = option == "plain";
    if (std::sscanf(size.c_str(), "%dx%d", &r.width, &r.height) != 2 || r.width <= 0 || r.height <= 0 ||
        r.width > 16384 || r.height > 32768)
      return fail("bad size \"" + size + "\" (WIDTHxHEIGHT, at most 16384x32768)");
    if (r.states != "NMP" && r.states != "-") return fail("states must be NMP or -");
    if (key != "-") {
      char* end = nullptr;
      const unsigned long v = std::strtoul(key.c_str(), &end, 16);
      if (*end || v > 0xFFFFFF) return fail("bad key colour \"" + key + "\" (0x00BBGGRR or -)");
      r.key = static_cast<std::uint32_t>(v);
    }
    rows.push_back(r);
  }
  return rows;
}

std::vector<Picture> paintRow(const Row& row) {
  const std::uint32_t base = kPalette[fnv1a(row.form + "/" + row.image) % std::size(kPalette)];
  struct State {
    const char* suffix;
    std::uint32_t fill;
  };
  std::vector<State> states;
  if (row.states == "NMP")
    states = {{"_N", base}, {"_M", mix(base, 0xFFFFFF, 40)}, {"_P", mix(base, 0x000000, 40)}};
  else
    states = {{"", base}};
  // The key colour as a pixel (0x00BBGGRR -> 0x00RRGGBB).
  std::optional<std::uint32_t> keyPixel;
  if (row.key) keyPixel = ((*row.key & 0xFF) << 16) | (*row.key & 0xFF00) | ((*row.key >> 16) & 0xFF);

  std::vector<Picture> out;
  for (const State& s : states) {
    Picture p{row.form, row.image + s.suffix, row.width, row.height, {}};
    p.pixels.assign(static_cast<std::size_t>(p.width) * p.height, s.fill);
    const std::uint32_t edge = mix(s.fill, 0x000000, 45);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        if (x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1)
          p.pixels[static_cast<std::size_t>(y) * p.width + x] = edge;
        if (keyPixel) {
          const int dx = std::min(x, p.width - 1 - x), dy = std::min(y, p.height - 1 - y);
          if (dx + dy < 2) p.pixels[static_cast<std::size_t>(y) * p.width + x] = *keyPixel;
        }
      }
    // The longest label that fits: the whole name, the name without "Image_", the state letter.
    std::vector<std::string> labels;
    if (!row.plain) {
      labels.push_back(p.name);
      if (p.name.rfind("Image_", 0) == 0) labels.push_back(p.name.substr(6));
      if (*s.suffix) labels.push_back(std::string(1, s.suffix[1]));
    }
    const int luminance = ((s.fill >> 16) * 3 + ((s.fill >> 8) & 0xFF) * 6 + (s.fill & 0xFF)) / 10;
    const std::uint32_t ink = luminance > 140 ? 0x000000 : 0xFFFFFF;
    for (const std::string& label : labels) {
      if (textWidth(label) > p.width - 2 || kGlyphHeight > p.height - 2) continue;
      drawText(p, label, (p.width - textWidth(label)) / 2, (p.height - kGlyphHeight) / 2, ink);
      break;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::string encodePng(const Picture& p) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  putU32(ihdr, static_cast<std::uint32_t>(p.width));
  putU32(ihdr, static_cast<std::uint32_t>(p.height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  chunk(png, "IHDR", ihdr);
  std::string raw;
  raw.reserve(static_cast<std::size_t>(p.height) * (1 + p.width * 3));
  for (int y = 0; y < p.height; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t c = p.pixels[static_cast<std::size_t>(y) * p.width + x];
      raw.push_back(static_cast<char>((c >> 16) & 0xFF));
      raw.push_back(static_cast<char>((c >> 8) & 0xFF));
      raw.push_back(static_cast<char>(c & 0xFF));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  z.resize(size);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

std::string resourcePath(const std::string& form, const std::string& name) {
  return "skins/" + form + "/" + name + ".png";
}

}  // namespace skins
