/*
 * Turns table text into checked rows, finds icon files by name, and encodes finished pixels as PNG
 * bytes. parseTable matches each line against kKinds and the option rules and gives up at the
 * first bad one, so a caller gets a whole table or none. IconTheme walks its folder once, when
 * constructed, and find answers from that index. The generator paints the rows, passes the
 * pictures to encodePng and stores them under the path from resourcePath.
 */
#include "platform/vcl/skins/skins.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>

namespace skins {
namespace {

// Most significant byte first, as PNG requires: 288 (0x120) goes out as 00 00 01 20.
void putU32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// The length counts the data alone, but the CRC covers type and data, so the two are joined in
// body first. Exactly four characters of type are read.
void chunk(std::string& out, const char* type, const std::string& data) {
  putU32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  putU32(out, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

namespace {

struct KindName {
  Kind kind;
  const char* name;
  bool needsIcon;
};
// Table parsing, kindName and the list in the error message all read this array. A kind left out
// of it cannot be written in a table, and kindName gives "?" for it.
constexpr KindName kKinds[] = {
    {Kind::Box, "box", false},
    {Kind::Background, "background", false},
    {Kind::Title, "title", false},
    {Kind::Button, "button", true},
    {Kind::SliceLeft, "slice-left", false},
    {Kind::SliceMiddle, "slice-middle", false},
    {Kind::SliceRight, "slice-right", false},
    {Kind::Tab, "tab", false},
    {Kind::ListBar, "list-bar", false},
    {Kind::Track, "track", false},
    {Kind::Fill, "fill", false},
    {Kind::Pad, "pad", false},
    {Kind::Arrow, "arrow", true},
    {Kind::Signal, "signal", false},
    {Kind::Icon, "icon", true},
    {Kind::Logo, "logo", false},
    {Kind::NoSignal, "no-signal", false},
    {Kind::Panel, "panel", false},
    {Kind::Check, "check", false},
    {Kind::Badge, "badge", false},
    {Kind::List, "list", false},
};

std::string kindList() {
  std::string s;
  for (const KindName& k : kKinds) s += std::string(s.empty() ? "" : ", ") + k.name;
  return s;
}

// strtol clamps a number too big for long, and the clamped value falls outside the range here, so
// overflow is refused too. On failure *out is left alone.
bool parseInt(const std::string& s, int* out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || v < -100000 || v > 100000) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

const char* kindName(Kind kind) {
  for (const KindName& k : kKinds)
    if (k.kind == kind) return k.name;
  return "?";
}

// For example "main ok 40x20 NMP - button go-next level=2" gives form main, image ok, 40 by 20, no
// key, a button with icon go-next and level 2. Text without rows gives an empty vector, which is
// not a failure; error may be null.
std::optional<std::vector<Row>> parseTable(const std::string& text, std::string* error) {
  std::vector<Row> rows;
  std::istringstream in(text);
  std::string line;
  // Blank and comment lines are counted too, so the number matches what an editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    // The cut is made at the first # anywhere, so no field or text= value can contain one.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    Row r;
    r.line = number;
    std::string size, key, kind;
    if (!(fields >> r.form)) continue;  // blank or comment
    auto fail = [&](const std::string& why) {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    if (!(fields >> r.image >> size >> r.states >> key >> kind))
      return fail("expected at least 6 fields: form image WIDTHxHEIGHT states key kind [icon] [options]");
    // Bounded so that the 2x picture stays a sensible allocation: a list of 255 rows of 27 fits.
    if (std::sscanf(size.c_str(), "%dx%d", &r.width, &r.height) != 2 || r.width <= 0 || r.height <= 0 ||
        r.width > 4096 || r.height > 8192 || static_cast<long long>(r.width) * r.height > 4 * 1024 * 1024)
      return fail("bad size \"" + size + "\" (WIDTHxHEIGHT, at most 4096x8192 and 4M pixels)");
    if (r.states != "NMP" && r.states != "NMS" && r.states != "-") return fail("states must be NMP, NMS or -");
    if (key != "-") {
      char* end = nullptr;
      const unsigned long v = std::strtoul(key.c_str(), &end, 16);
      if (*end || v > 0xFFFFFF) return fail("bad key colour \"" + key + "\" (0x00BBGGRR or -)");
      r.key = static_cast<std::uint32_t>(v);
    }
    const KindName* k = nullptr;
    for (const KindName& each : kKinds)
      if (kind == each.name) k = &each;
    if (!k) return fail("unknown kind \"" + kind + "\" (one of " + kindList() + ")");
    r.kind = k->kind;
    bool iconGiven = false, lookGiven = false;
    for (std::string token; fields >> token;) {
      const auto eq = token.find('=');
      // Only the first = splits, so text=a=b has the value a=b. Without one, name is the whole
      // token.
      const std::string name = token.substr(0, eq), value = eq == std::string::npos ? "" : token.substr(eq + 1);
      // The bare words are tested before the icon branch, so an icon called "plain" or "on" cannot
      // be given in a row.
      if (token == "plain") {
        r.plain = true;
      } else if (token == "on") {
        r.on = true;
      } else if (eq == std::string::npos) {
        if (iconGiven) return fail("a second icon \"" + token + "\" (one icon per row; options are name=value)");
        // Set for "-" as well, which is how a row meets needsIcon without naming an icon.
        iconGiven = true;
        if (token != "-") r.icon = token;
      } else if (name == "look") {
        if (value.size() != 1 || std::string("NMPSD").find(value[0]) == std::string::npos)
          return fail("look must be N, M, P, S or D");
        r.look = value[0];
        lookGiven = true;
      } else if (name == "level") {
        if (!parseInt(value, &r.level) || r.level < 0 || r.level > 5) return fail("level must be 0 to 5");
      } else if (name == "text") {
        // Fields end at white space, so a table writes text=No_signal to get "No signal"; a
        // literal underscore cannot be had.
        r.text = value;
        std::replace(r.text.begin(), r.text.end(), '_', ' ');
      } else if (name == "close") {
        // Split at the first comma: "1,2,3" fails because parseInt rejects "2,3". Negative
        // coordinates pass.
        const auto comma = value.find(',');
        int x = 0, y = 0;
        if (comma == std::string::npos || !parseInt(value.substr(0, comma), &x) ||
            !parseInt(value.substr(comma + 1), &y))
          return fail("close must be X,Y");
        r.closeBox = std::make_pair(x, y);
      } else if (name == "row") {
        if (!parseInt(value, &r.rowHeight) || r.rowHeight < 2) return fail("row must be a height of 2 or more");
      } else if (name == "column") {
        if (!parseInt(value, &r.column) || r.column < 0) return fail("column must be an x of 0 or more");
      } else if (name == "ground") {
        char* end = nullptr;
        const unsigned long v = std::strtoul(value.c_str(), &end, 16);
        if (value.empty() || *end || v > 0xFFFFFF) return fail("bad ground colour \"" + value + "\" (0x00BBGGRR)");
        r.ground = static_cast<std::uint32_t>(v);
      } else if (name == "icon-size") {
        // The spaces on both sides force a whole match; otherwise "2" would be found inside "12".
        const bool listed = std::string(" 8 12 16 24 32 ").find(" " + value + " ") != std::string::npos;
        if (!listed || !parseInt(value, &r.iconSize))
          return fail("icon-size must be 8, 12, 16, 24 or 32");
      } else {
        return fail("unknown option \"" + name + "\" (look, level, text, close, row, column, icon-size, ground)");
      }
    }
    // Checked after the loop because the icon may stand before, between or after the options.
    if (k->needsIcon && !iconGiven)
      return fail(std::string("a ") + k->name + " needs an icon name from the icon theme (\"-\" for none)");
    // Tests that look= was written, not its value, so even look=N is refused with NMP or NMS.
    if (r.states != "-" && lookGiven) return fail("look= is for single pictures (states -)");
    rows.push_back(r);
  }
  return rows;
}

// ---- Icon theme

std::string defaultIconThemeRoot() {
  const char* env = std::getenv("DTV_ICON_THEME");
  return env && *env ? env : "/usr/share/icons/Adwaita";
}

IconTheme::IconTheme(const std::string& root) : root_(root) {
  namespace fs = std::filesystem;
  // With the error code a missing folder does not throw: the loop is skipped and the index stays
  // empty, which the generator tests for before painting.
  std::error_code ec;
  std::vector<fs::path> svgs;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end;
       !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".svg") svgs.push_back(it->path());
  // Sorted, so that a name found twice always gives the same file.
  std::sort(svgs.begin(), svgs.end());
  // stem drops just the last extension, so go-next-symbolic.svg is filed under "go-next-symbolic".
  for (const fs::path& p : svgs) files_.emplace(p.stem().string(), p.string());
}

// The symbolic drawing wins: "go-next" tries "go-next-symbolic" first, then "go-next". An empty
// string means neither exists.
std::string IconTheme::find(const std::string& name) const {
  for (const std::string& stem : {name + "-symbolic", name})
    if (const auto it = files_.find(stem); it != files_.end()) return it->second;
  return {};
}

// Needs width times height pixels, stored row by row from the top as 0xRRGGBB; the top eight bits
// are dropped, so there is no transparency in the file.
std::string encodePng(const Picture& p) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  putU32(ihdr, static_cast<std::uint32_t>(p.width));
  putU32(ihdr, static_cast<std::uint32_t>(p.height));
  // The explicit length is needed because the bytes include zeros, at which a plain C string would
  // end.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  chunk(png, "IHDR", ihdr);
  std::string raw;
  // Each row takes one filter byte plus three per pixel: 10 by 4 pixels need 4 * 31 = 124 bytes.
  raw.reserve(static_cast<std::size_t>(p.height) * (1 + p.width * 3));
  for (int y = 0; y < p.height; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t c = p.pixels[static_cast<std::size_t>(y) * p.width + x];
      // Red goes first, so 0x112233 is written as 11 22 33. This is the reverse of the 0x00BBGGRR
      // order of colours in the tables.
      raw.push_back(static_cast<char>((c >> 16) & 0xFF));
      raw.push_back(static_cast<char>((c >> 8) & 0xFF));
      raw.push_back(static_cast<char>(c & 0xFF));
    }
  }
  // compressBound gives the worst case for the buffer; compress2 then puts the real length in
  // size, and the resize cuts off the unused tail that would otherwise land in the chunk.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  z.resize(size);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

std::string resourcePath(const std::string& form, const std::string& name, int scale) {
  return "skins/" + form + "/" + name + (scale == 2 ? "@2x" : "") + ".png";
}

}  // namespace skins
