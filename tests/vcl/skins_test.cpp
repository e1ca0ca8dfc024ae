// The skin generator: tables read strictly, and the design held to what a user needs of it over
// the gallery table (one picture of each kind) and every window's own table: icons that read on
// their faces, the windows' captions that read on theirs in every state, states that differ at a
// glance, slices that compose without a seam, the key colour only in cut corners, the same bytes
// every run, and the pictures at 1x and 2x in the resources.
#include "platform/vcl/skins/skins.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "platform/vcl/graphics.h"
#include "tests/common/built_path.h"
#include "tests/ui_kit/screenshot.h"

namespace {

std::string sourcePath(const char* relative) {
  const char* src = std::getenv("DTV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/" + relative;
}

std::vector<skins::Row> tableRows(const std::string& path) {
  std::ifstream in(path);
  std::string error;
  const auto rows = skins::parseTable(std::string(std::istreambuf_iterator<char>(in), {}), &error);
  EXPECT_TRUE(rows) << path << ": " << error;
  return rows ? *rows : std::vector<skins::Row>{};
}

std::vector<skins::Row> galleryRows() { return tableRows(sourcePath("tests/vcl/gallery.skins")); }

// The gallery's rows and every window's own table: the slices and keys the windows compose and
// copy hold for each picture the viewer shows, not only for the gallery's samples.
const std::vector<skins::Row>& designRows() {
  static const std::vector<skins::Row> rows = [] {
    std::vector<skins::Row> all = galleryRows();
    QDir windows(QString::fromStdString(sourcePath("viewer/forms/skins")));
    const QStringList tables = windows.entryList(QStringList{"*.skins"}, QDir::Files, QDir::Name);
    EXPECT_GE(tables.size(), 10) << "the windows' tables are found";
    for (const QString& table : tables) {
      const auto rows = tableRows(windows.filePath(table).toStdString());
      all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
  }();
  return rows;
}

const skins::IconTheme& theme() {
  static const skins::IconTheme t(skins::defaultIconThemeRoot());
  return t;
}

std::vector<skins::Picture> paint(const skins::Row& row, int scale) {
  std::string error;
  auto pictures = skins::paintRow(row, scale, theme(), &error);
  EXPECT_FALSE(pictures.empty()) << row.image << ": " << error;
  return pictures;
}

std::uint32_t at(const skins::Picture& p, int x, int y) { return p.pixels[static_cast<std::size_t>(y) * p.width + x]; }

// WCAG 2.1 relative luminance and contrast.
double relativeLuminance(std::uint32_t rgb) {
  auto lin = [](int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin((rgb >> 16) & 0xFF) + 0.7152 * lin((rgb >> 8) & 0xFF) + 0.0722 * lin(rgb & 0xFF);
}
double contrast(std::uint32_t a, std::uint32_t b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// Mean luma, 0 to 255.
double meanLuma(const skins::Picture& p) {
  double sum = 0;
  for (std::uint32_t c : p.pixels)
    sum += 0.2126 * ((c >> 16) & 0xFF) + 0.7152 * ((c >> 8) & 0xFF) + 0.0722 * (c & 0xFF);
  return sum / p.pixels.size();
}

std::uint32_t keyPixel(std::uint32_t bgr) { return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF); }

TEST(Skins, TableRowsParseAndBadRowsSayWhere) {
  std::string error;
  const auto rows = skins::parseTable(
      "# comment\n\nTForm1 Image_Close 17x16 NMP 0xFEFEFE button window-close  # trailing\n"
      "TForm1 Image_Back 630x467 - - background close=291,11\n"
      "TForm1 Image_Cc 47x26 NMP - button media-view-subtitles on\n"
      "TForm1 Image_Level3 39x25 - - signal level=3\n"
      "TForm11 Image_Button_M_L 15x26 - - slice-left look=M\n"
      "T Image_Logo 279x84 - - logo tv text=Solvane_TV\n"
      "T Image_Box 63x24 NMP - box plain\n"
      "T Image_Up 8x10 NMP - arrow pan-up icon-size=8\n"
      "T Image_Switch 17x16 - - check ground=0xEBCEBA\n",
      &error);
  ASSERT_TRUE(rows) << error;
  ASSERT_EQ(rows->size(), 9u);
  const skins::Row& close = (*rows)[0];
  EXPECT_EQ(close.image, "Image_Close");
  EXPECT_EQ(close.width, 17);
  EXPECT_EQ(close.key, 0xFEFEFEu);
  EXPECT_EQ(close.kind, skins::Kind::Button);
  EXPECT_EQ(close.icon, "window-close");
  EXPECT_EQ(close.line, 3);
  EXPECT_EQ((*rows)[1].closeBox, std::make_pair(291, 11));
  EXPECT_FALSE((*rows)[1].key);
  EXPECT_TRUE((*rows)[2].on);
  EXPECT_EQ((*rows)[3].level, 3);
  EXPECT_EQ((*rows)[4].look, 'M');
  EXPECT_EQ((*rows)[4].kind, skins::Kind::SliceLeft);
  EXPECT_EQ((*rows)[5].text, "Solvane TV");
  EXPECT_TRUE((*rows)[6].plain);
  EXPECT_EQ((*rows)[7].iconSize, 8);
  EXPECT_EQ((*rows)[0].iconSize, 0) << "by the face's size";
  EXPECT_EQ((*rows)[8].ground, 0xEBCEBAu);
  EXPECT_FALSE((*rows)[0].ground);

  const struct {
    const char* text;
    const char* where;
  } bad[] = {
      {"F I 10x10 NMP -", "line 1"},
      {"F I 10x10 NMP - sparkle", "unknown kind"},
      {"\nF I 0x10 NMP - box", "line 2"},
      {"F I 10 NMP - box", "bad size"},
      {"F I 4097x10 NMP - box", "bad size"},
      {"F I 4096x4096 NMP - box", "bad size"},
      {"F I 10x10 NM - box", "states"},
      {"F I 10x10 NMP red box", "key colour"},
      {"F I 10x10 NMP 0x1000000 box", "key colour"},
      {"F I 10x10 NMP - button", "needs an icon"},
      {"F I 10x10 NMP - arrow", "needs an icon"},
      {"F I 10x10 NMP - button go-up go-down", "second icon"},
      {"F I 10x10 NMP - button go-up look=M", "single pictures"},
      {"F I 10x10 - - slice-left look=Q", "look must be"},
      {"F I 10x10 - - signal level=6", "level"},
      {"F I 10x10 - - background close=3", "close must be"},
      {"F I 10x10 - - background colour=red", "unknown option"},
      {"F I 10x10 NMP - button go-up icon-size=10", "icon-size must be"},
      {"F I 10x10 NMP - button go-up icon-size=", "icon-size must be"},
      {"F I 10x10 - - check ground=", "ground colour"},
      {"F I 10x10 - - check ground=0x1000000", "ground colour"},
  };
  for (const auto& b : bad) {
    error.clear();
    EXPECT_FALSE(skins::parseTable(b.text, &error)) << b.text;
    EXPECT_NE(error.find(b.where), std::string::npos) << b.text << " -> " << error;
  }
}

TEST(Skins, EveryIconReadsOnItsFaceAtTheContrastOfWcagAA) {
  // Pictures whose size leaves no room for an icon of more than four solid pixels at 1x: the
  // full-screen channel list's scroll arrows are 8 x 10, a 1-px rim around 6 x 8, so their
  // triangle is 6 x 3 pixels with edges on half pixels. Their contrast is still held.
  const std::set<std::string> tooSmallAt1x = {"Image_FullScreen_ChList_Scroll_Up",
                                              "Image_FullScreen_ChList_Scroll_Down"};
  int checked = 0;
  for (const skins::Row& row : designRows()) {
    // Logos and the no-signal picture carry no face; a disabled look is meant to recede. A word
    // on a button stands for an icon and is held to the same.
    const bool word = row.kind == skins::Kind::Button && !row.text.empty();
    if ((row.icon.empty() && !word) || row.kind == skins::Kind::Logo || row.kind == skins::Kind::NoSignal ||
        row.look == 'D')
      continue;
    skins::Row bare = row;
    bare.icon.clear();
    bare.text.clear();
    // A tab without an icon on a window turns light steel for the window's black caption; the
    // dark face of an icon tab is the one a captioned tab keeps over the video.
    if (row.kind == skins::Kind::Tab) bare.on = true;
    for (int scale : {1, 2}) {
      const auto with = paint(row, scale), without = paint(bare, scale);
      ASSERT_EQ(with.size(), without.size());
      for (std::size_t s = 0; s < with.size(); ++s) {
        const skins::Picture &a = with[s], &b = without[s];
        // The icon's own pixels: where it changes the face most (its edges are blends).
        int most = 0;
        std::vector<int> change(a.pixels.size());
        for (std::size_t i = 0; i < a.pixels.size(); ++i) {
          const std::uint32_t x = a.pixels[i], y = b.pixels[i];
          change[i] = std::abs(int((x >> 16) & 0xFF) - int((y >> 16) & 0xFF)) +
                      std::abs(int((x >> 8) & 0xFF) - int((y >> 8) & 0xFF)) + std::abs(int(x & 0xFF) - int(y & 0xFF));
          most = std::max(most, change[i]);
        }
        if (most == 0) {
          ADD_FAILURE() << a.name << " (" << row.form << ") shows no icon at " << scale << "x";
          continue;
        }
        double worst = 100;
        int inked = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i)
          if (change[i] >= most * 9 / 10) {
            worst = std::min(worst, contrast(a.pixels[i], b.pixels[i]));
            ++inked;
          }
        EXPECT_GE(worst, 4.5) << a.name << " (" << row.form << ") at " << scale << "x";
        if (scale > 1 || !tooSmallAt1x.count(row.image))
          EXPECT_GT(inked, 4 * scale * scale) << a.name << " (" << row.form << ") at " << scale << "x";
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 40);
}

// The windows write captions over faces without an icon: on the composed wide buttons (slices),
// on the label buttons and the scan page's Start and Stop (a face alone), and on the channel-list
// tabs and the scan modes (a tab without an icon; `on`: the overlay's, over the video). Their
// colours in each state are the windows' own (0x00BBGGRR), fixed by the designs the windows follow;
// the skin's faces are chosen to carry them.
struct CaptionColours {
  skins::Kind kind;
  bool overVideo;
  std::vector<std::uint32_t> byState[3];  // normal, mouse-over, pressed
};
const CaptionColours kCaptions[] = {
    // The composed wide buttons (the menu window's buttons, the selection window's).
    {skins::Kind::SliceLeft, false, {{0xF5F1EE}, {0xFFFFFF}, {0xAE917D}}},
    {skins::Kind::SliceMiddle, false, {{0xF5F1EE}, {0xFFFFFF}, {0xAE917D}}},
    {skins::Kind::SliceRight, false, {{0xF5F1EE}, {0xFFFFFF}, {0xAE917D}}},
    // Start and Stop; the label buttons' grey, white under the mouse.
    {skins::Kind::Button, false, {{0xF5F1EE, 0xAEAEAE}, {0xFFFFFF}, {0xAE917D, 0xAEAEAE}}},
    // The menu window's channel-list tabs and scan modes.
    {skins::Kind::Tab, false, {{0x000000}, {0x8A4A1D}, {0xF5F1EE}}},
    // The overlay's channel-list tabs.
    {skins::Kind::Tab, true, {{0xAEAEAE}, {0xFFFFFF}, {0xFFFFFF}}},
};

// The pictures of a captioned row with the state each shows (0 normal, 1 mouse-over, 2 pressed);
// none for a row that carries no window caption.
std::vector<std::pair<int, skins::Picture>> captionedPictures(const skins::Row& row, int scale) {
  std::vector<std::pair<int, skins::Picture>> out;
  if (row.kind == skins::Kind::SliceLeft || row.kind == skins::Kind::SliceMiddle ||
      row.kind == skins::Kind::SliceRight) {
    const auto state = std::string("NMP").find(row.look);
    if (state != std::string::npos) out.emplace_back(static_cast<int>(state), paint(row, scale).back());
    return out;
  }
  const bool faceAlone = row.kind == skins::Kind::Button ? row.icon.empty() && row.text.empty()
                         : row.kind == skins::Kind::Tab  ? row.icon.empty()
                                                         : false;
  if (!faceAlone || row.states != "NMP") return out;
  const auto pictures = paint(row, scale);
  for (int state = 0; state < 3; ++state) out.emplace_back(state, pictures[static_cast<std::size_t>(state)]);
  return out;
}

TEST(Skins, EveryCaptionReadsOnItsFaceAtFourAndAHalfToOneInEveryState) {
  std::set<std::pair<std::string, int>> covered;  // kind, state
  for (const skins::Row& row : designRows()) {
    const CaptionColours* colours = nullptr;
    for (const CaptionColours& c : kCaptions)
      if (c.kind == row.kind && (c.kind != skins::Kind::Tab || c.overVideo == row.on)) colours = &c;
    if (!colours) continue;
    for (int scale : {1, 2}) {
      for (const auto& [state, picture] : captionedPictures(row, scale)) {
        // Where a caption lies: inside the rim and the rounded corners (a slice's open sides run on).
        const int inset = static_cast<int>(std::ceil(skins::cornerRadius(row))) * scale;
        const bool openLeft = row.kind == skins::Kind::SliceMiddle || row.kind == skins::Kind::SliceRight;
        const bool openRight = row.kind == skins::Kind::SliceMiddle || row.kind == skins::Kind::SliceLeft;
        for (std::uint32_t caption : colours->byState[state]) {
          double worst = 100;
          for (int y = 2 * scale; y < picture.height - 2 * scale; ++y)
            for (int x = openLeft ? 0 : inset; x < picture.width - (openRight ? 0 : inset); ++x)
              worst = std::min(worst, contrast(keyPixel(caption), at(picture, x, y)));
          EXPECT_GE(worst, 4.5) << picture.name << " (" << row.form << ") at " << scale
                                << "x under the caption colour 0x" << std::hex << caption;
        }
        covered.emplace(std::string(skins::kindName(row.kind)) + (row.on ? " on" : ""), state);
      }
    }
  }
  // Every captioned face of the windows, in each of its three states.
  for (const char* kind : {"button", "slice-left", "slice-middle", "slice-right", "tab", "tab on"})
    for (int state = 0; state < 3; ++state) EXPECT_TRUE(covered.count({kind, state})) << kind << " state " << state;
}

TEST(Skins, MouseOverAndPressedDifferFromNormalByAtLeastEightPercentLuminance) {
  int checked = 0;
  for (const skins::Row& row : designRows()) {
    if (row.states == "-") continue;  // NMP, and NMS for tabs (selected)
    for (int scale : {1, 2}) {
      const auto p = paint(row, scale);
      ASSERT_EQ(p.size(), 3u);
      const double n = meanLuma(p[0]);
      EXPECT_GE(std::abs(meanLuma(p[1]) - n), 0.08 * 255) << p[1].name << " (" << row.form << ") at " << scale << "x";
      EXPECT_GE(std::abs(meanLuma(p[2]) - n), 0.08 * 255) << p[2].name << " (" << row.form << ") at " << scale << "x";
      ++checked;
    }
  }
  EXPECT_GE(checked, 20);
}

// A wide button as the menu window composes it for a text width: n units of 10 pixels, the left
// slice, middles from x 15 on, the right slice last at the right edge.
skins::Picture compose(const skins::Picture& l, const skins::Picture& m, const skins::Picture& r, int textWidth,
                       int scale) {
  const int n = textWidth % 10 ? textWidth / 10 + 3 : textWidth / 10 + 2;
  skins::Picture out{"", "composed", scale, n * 10 * scale, l.height, {}};
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0xFF00FF);
  auto copy = [&](const skins::Picture& from, int x0) {
    for (int y = 0; y < from.height; ++y)
      for (int x = 0; x < from.width; ++x)
        if (x0 + x < out.width) out.pixels[static_cast<std::size_t>(y) * out.width + x0 + x] = at(from, x, y);
  };
  for (int i = 0; i < n; ++i) {
    if (i == 0)
      copy(l, 0);
    else if (i < n - 1)
      copy(m, l.width + (i - 1) * m.width);
  }
  copy(r, out.width - r.width);
  return out;
}

TEST(Skins, WideButtonSlicesComposeWithoutASeam) {
  // The slices of each table, by look.
  std::map<std::pair<std::string, char>, std::map<skins::Kind, skins::Row>> looks;
  for (const skins::Row& row : designRows())
    if (row.kind == skins::Kind::SliceLeft || row.kind == skins::Kind::SliceMiddle ||
        row.kind == skins::Kind::SliceRight)
      looks[{row.form, row.look}][row.kind] = row;
  ASSERT_EQ(looks.size(), 9u) << "slices of N, M and P in the gallery and in TForm3's and TForm11's tables";
  for (auto& [formLook, rows] : looks) {
    const auto& [form, look] = formLook;
    SCOPED_TRACE(form);
    ASSERT_EQ(rows.size(), 3u) << look;
    for (int scale : {1, 2}) {
      const auto l = paint(rows[skins::Kind::SliceLeft], scale)[0];
      const auto m = paint(rows[skins::Kind::SliceMiddle], scale)[0];
      const auto r = paint(rows[skins::Kind::SliceRight], scale)[0];
      const int radius = static_cast<int>(std::ceil(skins::cornerRadius(rows[skins::Kind::SliceLeft]))) * scale;
      for (int textWidth : {40, 41, 115, 300}) {
        const auto c = compose(l, m, r, textWidth, scale);
        // Past the rounded ends every column is the same column: no seam where slices meet.
        for (int x = radius + scale; x < c.width - radius - scale; ++x)
          for (int y = 0; y < c.height; ++y)
            ASSERT_EQ(at(c, x, y), at(c, radius + scale, y))
                << look << " at " << scale << "x, text " << textWidth << ": column " << x << " row " << y;
      }
    }
  }
}

TEST(Skins, TheKeyColourAppearsOnlyWhereTheCornersAreCut) {
  int checked = 0;
  for (skins::Row row : designRows()) {
    if (!row.key) continue;
    // A left slice is cut on its left side only, a right slice on its right, a middle nowhere.
    const bool cutLeft = row.kind != skins::Kind::SliceMiddle && row.kind != skins::Kind::SliceRight;
    const bool cutRight = row.kind != skins::Kind::SliceMiddle && row.kind != skins::Kind::SliceLeft;
    for (int scale : {1, 2})
      for (const skins::Picture& p : paint(row, scale)) {
        const std::uint32_t key = keyPixel(*row.key);
        const int corner = static_cast<int>(std::ceil(skins::cornerRadius(row) * scale));
        if (cutLeft || cutRight) ASSERT_GT(corner, 0) << p.name;
        if (cutLeft) EXPECT_EQ(at(p, 0, 0), key) << p.name << " (" << row.form << "): the corner is cut";
        if (cutRight) EXPECT_EQ(at(p, p.width - 1, p.height - 1), key) << p.name << " (" << row.form << ")";
        for (int y = 0; y < p.height; ++y)
          for (int x = 0; x < p.width; ++x) {
            if (at(p, x, y) != key) continue;
            const bool side = (cutLeft && x < corner) || (cutRight && p.width - 1 - x < corner);
            const bool inCorner = side && std::min(y, p.height - 1 - y) < corner;
            ASSERT_TRUE(inCorner) << p.name << " (" << row.form << ") at " << scale << "x: key at " << x << "," << y;
          }
        ++checked;
      }
  }
  EXPECT_GE(checked, 40);

  // A face of the key's own colour is moved off it, so no pixel inside shows through.
  skins::Row black{"F", "Image_Black", 30, 20, "-", 0x241F1C};  // the colour under rounded corners
  black.kind = skins::Kind::Signal;
  const skins::Picture p = paint(black, 1)[0];
  int keyed = 0;
  for (std::uint32_t c : p.pixels) keyed += c == keyPixel(0x241F1C);
  EXPECT_GT(keyed, 0);
  EXPECT_LT(keyed, 4 * 6 * 6);
}

// A picture that lies on a light panel has that panel's colour under its rounded corners, not the
// dark surface: no dark specks around a switch on the scan page.
TEST(Skins, ARowsGroundLiesUnderItsRoundedCorners) {
  skins::Row row{"F", "Image_Switch", 17, 16, "-"};
  row.kind = skins::Kind::Check;
  for (std::optional<std::uint32_t> ground : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0xEBCEBA}}) {
    row.ground = ground;
    for (int scale : {1, 2}) {
      const skins::Picture p = paint(row, scale)[0];
      const QColor corner = QColor::fromRgb(at(p, 0, 0));
      const QColor want = ground ? QColor(0xBA, 0xCE, 0xEB) : QColor(0x1c, 0x1f, 0x24);
      EXPECT_EQ(corner.rgb() & 0xFFFFFF, want.rgb() & 0xFFFFFF) << scale << "x, ground " << (ground ? "given" : "none");
    }
  }
}

TEST(Skins, PicturesAreTheSameBytesTwiceAndTwiceTheSizeAt2x) {
  for (const skins::Row& row : galleryRows()) {
    const auto a = paint(row, 2), b = paint(row, 2), one = paint(row, 1);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(skins::encodePng(a[i]), skins::encodePng(b[i])) << a[i].name;
      EXPECT_EQ(a[i].width, 2 * row.width) << a[i].name;
      EXPECT_EQ(a[i].height, 2 * row.height) << a[i].name;
      EXPECT_EQ(one[i].width, row.width) << a[i].name;
    }
  }
}

QProcessEnvironment toolEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ASAN_OPTIONS", "detect_leaks=0");  // a build tool's exit leaks are Qt's font stack
  return env;
}

int runTool(const QStringList& args, QString* errors = nullptr) {
  QProcess tool;
  tool.setProcessEnvironment(toolEnvironment());
  tool.start(QString::fromStdString(testkit::builtPath(DTV_SKIN_GEN)), args);
  if (!tool.waitForFinished(120000)) return -1;
  if (errors) *errors = QString::fromUtf8(tool.readAllStandardError());
  return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

TEST(Skins, TheToolWritesTheSameFilesTwiceAndStopsAtAnIconTheThemeLacks) {
  QTemporaryDir a, b;
  ASSERT_TRUE(a.isValid() && b.isValid());
  // The gallery brings words (Latin and Japanese) and every kind; the sample is what forms load.
  const QStringList tables = {QString(DTV_SAMPLE_SKINS), QString::fromStdString(sourcePath("tests/vcl/gallery.skins"))};
  for (const QTemporaryDir* dir : {&a, &b}) ASSERT_EQ(runTool(QStringList{dir->path(), "skins"} + tables), 0);
  std::size_t pictures = 13;
  for (const skins::Row& row : galleryRows()) pictures += row.states == "-" ? 1 : 3;
  int files = 0;
  for (QDirIterator it(a.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext(); ++files) {
    const QString path = it.next();
    QFile fa(path), fb(b.path() + path.mid(a.path().size()));
    ASSERT_TRUE(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_EQ(fa.readAll(), fb.readAll()) << path.toStdString();
  }
  EXPECT_EQ(files, static_cast<int>(2 * pictures + 1)) << "the pictures at 1x and at 2x, and the resource list";
  EXPECT_TRUE(QFile::exists(a.path() + "/skins/TSample/Image_Play_N@2x.png"));

  // An icon the theme lacks stops the build with the table and the row's line.
  const QString bad = a.path() + "/bad.skins";
  {
    std::ofstream out(bad.toStdString());
    out << "# form image size states key kind icon\nT Image_A 20x20 NMP - button go-up\n"
           "T Image_B 20x20 NMP - button no-such-icon-anywhere\n";
  }
  QString errors;
  EXPECT_NE(runTool({a.path() + "/out", "skins", bad}, &errors), 0);
  EXPECT_TRUE(errors.contains("bad.skins: line 3") && errors.contains("no-such-icon-anywhere")) << errors.toStdString();
  // So does a table that is not there.
  EXPECT_NE(runTool({a.path(), "skins", a.path() + "/missing.skins"}), 0);
}

TEST(Skins, TheGalleryShowsOnePictureOfEachKindAsItsGolden) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString sheet = dir.path() + "/gallery.png";
  QString errors;
  ASSERT_EQ(runTool({"--gallery", sheet, QString::fromStdString(sourcePath("tests/vcl/gallery.skins"))}, &errors), 0)
      << errors.toStdString();
  const QImage image(sheet);
  ASSERT_FALSE(image.isNull());
  EXPECT_TRUE(uikit::matchesGolden(image, sourcePath("tests/vcl/goldens/skin_gallery.png")));
}

TEST(Skins, BuiltPicturesLoadFromTheResourcesWithTheir2xPictures) {
  TBitmap b;
  b.LoadFromFile(u":/skins/TSample/Image_Close_P.png");
  EXPECT_EQ(b.Width, 17);
  EXPECT_EQ(b.Height, 16);
  EXPECT_EQ(b.TransparentColor, 0xFEFEFE) << "the bottom-left corner carries the key";
  EXPECT_EQ(b.hiResImage().size(), QSize(34, 32));
  // Setting the key keeps the 2x picture; drawing on the bitmap drops it, as it no longer matches.
  b.TransparentColor = 0xFEFEFE;
  EXPECT_FALSE(b.hiResImage().isNull());
  TBitmap copy;
  copy.Assign(&b);
  EXPECT_EQ(copy.hiResImage().size(), QSize(34, 32));
  b.Canvas->setPixel(5, 5, 0x0000FF);
  EXPECT_TRUE(b.hiResImage().isNull());
  // A picture without a 2x one has none.
  TBitmap plain;
  QTemporaryDir dir;
  const QString file = dir.path() + "/one.png";
  QImage(4, 4, QImage::Format_RGB32).save(file);
  plain.LoadFromFile(file.toStdU16String());
  EXPECT_TRUE(plain.hiResImage().isNull());
}

}  // namespace
