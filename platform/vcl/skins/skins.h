// Placeholder skins: pictures made at build time from a table, since the windows' artwork is not
// ours to ship. Each row names a form, an image, its size, its states and its key colour:
//
//   # form   image           size    states  key
//   TForm1   Image_Close     17x16   NMP     0xFEFEFE
//   TForm1   Image_Back      630x467 -       -
//
// States "NMP" give three pictures, <image>_N, <image>_M (lighter: the mouse is over it) and
// <image>_P (darker: pressed); "-" gives one picture named <image>. The key colour (0x00BBGGRR,
// as the windows give colours) fills the rounded-off corners, which a transparent image lets
// show through; "-" means none. An optional sixth field "plain" leaves the name out (for a
// picture that a caption label covers). Every picture carries its name in a built-in bitmap font, so the
// bytes are the same on every machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skins {

struct Row {
  std::string form;
  std::string image;
  int width = 0;
  int height = 0;
  std::string states;                // "NMP" or "-"
  std::optional<std::uint32_t> key;  // 0x00BBGGRR
  bool plain = false;                // no name written in
};

struct Picture {
  std::string form;
  std::string name;  // <image>_<state> or <image>
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows top-down
};

// Rows of a table text; on a malformed row, nullopt and `error` says which line and why.
std::optional<std::vector<Row>> parseTable(const std::string& text, std::string* error);
// The pictures of one row, in state order.
std::vector<Picture> paintRow(const Row& row);
// An 8-bit RGB PNG of the picture.
std::string encodePng(const Picture& picture);
// The resource path of a picture: "skins/<form>/<name>.png" (under ":/" in Qt).
std::string resourcePath(const std::string& form, const std::string& name);

}  // namespace skins
