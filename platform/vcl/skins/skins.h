// The viewer's skins: pictures made at build time from tables, in the design that README.md in
// this folder writes down. Each row names a form, an image, its size, its states, its key colour,
// its kind and, for the kinds that carry one, an icon of the freedesktop icon theme:
//
//   # form   image              size     states  key       kind        icon / options
//   TForm1   Image_Close        17x16    NMP     0xFEFEFE  button      window-close
//   TForm1   Image_Live_Record  25x25    NMP     -         button      media-record
//   TForm1   Image_MainBackGround 630x467 -      -         background
//   TForm1   Image_TV_SignalLevel3 39x25 -       -         signal      level=3
//   TForm11  Image_Button_M_L   15x26    -       -         slice-left  look=M
//
// States "NMP" give three pictures, <image>_N (normal), <image>_M (the mouse is over it) and
// <image>_P (pressed); "NMS" gives <image>_N, _M and _S (selected: a tab's page is shown); "-"
// gives one picture named <image>, in the look of `look=` (N when absent; D is disabled). The key
// colour (0x00BBGGRR, as the windows give colours) fills the corners that the corner radius cuts
// off, which a transparent image lets show through; "-" means none.
//
// After the kind come, in any order: the icon name (required for button, arrow and icon, "-" for
// none), flags (`on`: the lit state of a two-state button or a ticked check; `plain`: a box
// without its name) and options (`look=N|M|P|S|D`, `level=0..5`, `text=Words_with_underscores`,
// `close=X,Y` for a close box drawn into a background, `row=H` and `column=X` for list stripes,
// `icon-size=8|12|16|24|32` for a compact glyph on a face too small for its icon by the size table,
// `ground=0xBBGGRR` for what the picture lies on where it is not the usual dark surface).
// The kind `box` is the plain name-box look that tests use.
//
// Every picture is made at 1x and at 2x ("<name>@2x.png", Qt's convention); the bytes depend only
// on the table, the icon theme and the fonts, so they are the same run to run.
#pragma once

#include <QImage>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace skins {

enum class Kind {
  Box,          // the name-box look: a flat tinted box with the picture's name written in
  Background,   // a window's or panel's background: a soft vertical gradient
  Title,        // a title bar: a lighter gradient over an accent hairline
  Button,       // a rounded face with an icon, three states
  SliceLeft,    // the left end of a composed wide button
  SliceMiddle,  // its middle, repeated: every column the same
  SliceRight,   // its right end
  Tab,          // a tab: rounded top corners; pressed or selected is the accent
  ListBar,      // the selection bar of a list
  Track,        // the groove of a time, volume or scroll bar
  Fill,         // the lit part of a time or volume bar
  Pad,          // the knob of a volume bar, a time bar or a scroll bar
  Arrow,        // a small arrow button (scroll, date)
  Signal,       // a signal level, 0 to 5 lit bars
  Icon,         // a status icon without a face
  Logo,         // a product logo: badge and word mark
  NoSignal,     // the picture shown when there is no signal
  Panel,        // an inset area inside a window: a darker rounded well
  Check,        // a switch of 17 x 16 or so: a box, ticked in the accent when on
  Badge,        // a small stream flag with a word in it ("HD", "CC")
  List,         // the row background of a list: stripes of one row's height, a column line
};

struct Row {
  std::string form;
  std::string image;
  int width = 0;
  int height = 0;
  std::string states;                // "NMP", "NMS" or "-"
  std::optional<std::uint32_t> key;  // 0x00BBGGRR
  std::optional<std::uint32_t> ground;  // 0x00BBGGRR: what the picture lies on, under its rounded corners
  Kind kind = Kind::Box;
  std::string icon;                             // the theme's icon name; empty: none
  bool plain = false;                           // box: no name written in
  bool on = false;                              // lit (button, icon, check); list, tab: over the video
  char look = 'N';                              // the look of a single picture ("-" states): N M P S D
  int level = 0;                                // signal: lit bars
  std::string text;                             // logo, no-signal and badge: the words
  std::optional<std::pair<int, int>> closeBox;  // background: where a close box is drawn in
  int rowHeight = 27;                           // list: the stripes' height
  int column = -1;                              // list: x of the line left of the text column; -1 none
  int iconSize = 0;                             // button and arrow: the icon's size; 0: by the face's size
  int line = 0;                                 // the row's line in its table
};

struct Picture {
  std::string form;
  std::string name;  // <image>_<state> or <image>, without the "@2x"
  int scale = 1;     // 1 or 2
  int width = 0;     // in pixels (twice the row's size at scale 2)
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows top-down
};

// The icons of one freedesktop icon theme (a folder such as /usr/share/icons/Adwaita), found by
// name: "<name>-symbolic.svg", else "<name>.svg", anywhere under the folder.
class IconTheme {
 public:
  explicit IconTheme(const std::string& root);
  const std::string& root() const { return root_; }
  bool empty() const { return files_.empty(); }
  // The SVG file of the icon; empty when the theme lacks it.
  std::string find(const std::string& name) const;

 private:
  std::string root_;
  std::map<std::string, std::string> files_;  // file name without ".svg" -> path
};
// $DTV_ICON_THEME, else /usr/share/icons/Adwaita (Debian's adwaita-icon-theme).
std::string defaultIconThemeRoot();

// Rows of a table text; on a malformed row, nullopt and `error` says which line and why.
std::optional<std::vector<Row>> parseTable(const std::string& text, std::string* error);
// The pictures of one row at a scale (1 or 2), in state order. Needs a QGuiApplication for the
// text of logos and no-signal pictures. An icon the theme lacks: empty, and `error` says which.
std::vector<Picture> paintRow(const Row& row, int scale, const IconTheme& icons, std::string* error = nullptr);
// The radius the row's corners are rounded with, in 1x pixels (0: square corners).
double cornerRadius(const Row& row);
// Every picture of the rows on one labelled sheet, for review: keyed corners shown transparent,
// the wide-button slices also composed. At scale 2 the sheet is twice the size, of 2x pictures.
std::optional<QImage> paintGallery(const std::vector<Row>& rows, const IconTheme& icons, int scale, std::string* error);

// An 8-bit RGB PNG of the picture.
std::string encodePng(const Picture& picture);
// The resource path of a picture: "skins/<form>/<name>.png", "<name>@2x.png" at scale 2.
std::string resourcePath(const std::string& form, const std::string& name, int scale = 1);
// The kind's name in tables ("slice-left", ...).
const char* kindName(Kind kind);

}  // namespace skins
