// skin_gen [--icons <theme folder>] <output folder> <resource name> <table>...
//   writes every picture of the tables under the output folder, at 1x and 2x ("@2x"), and
//   <resource name>.qrc listing them for rcc. Files are written only when their bytes change, so a
//   rebuild does not touch what is the same.
// skin_gen [--icons <theme folder>] [--scale 2] --gallery <file.png> <table>...
//   draws every picture of the tables on one labelled sheet, for review (--scale 2: the 2x ones).
// The icon theme is $DTV_ICON_THEME, else /usr/share/icons/Adwaita. A bad row, or an icon the
// theme lacks, stops with the table's name and the row's line.
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "platform/vcl/skins/skins.h"

namespace {

bool writeIfChanged(const std::filesystem::path& path, const std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (in && std::string(std::istreambuf_iterator<char>(in), {}) == bytes) return true;
  in.close();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

struct Table {
  std::string file;
  std::vector<skins::Row> rows;
};

bool readTable(const char* file, Table* table) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "skin_gen: cannot read the table %s (check the path in the build)\n", file);
    return false;
  }
  std::string error;
  const auto rows = skins::parseTable(std::string(std::istreambuf_iterator<char>(in), {}), &error);
  if (!rows) {
    std::fprintf(stderr, "skin_gen: %s: %s\n", file, error.c_str());
    return false;
  }
  *table = {file, *rows};
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: skin_gen [--icons <theme folder>] <output folder> <resource name> <table>...\n"
               "       skin_gen [--icons <theme folder>] [--scale 2] --gallery <file.png> <table>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A build tool: no screen needed, and none wanted; a runtime folder of its own where the build
  // gives none, so Qt has nothing to warn about.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  char runtime[] = "/tmp/skin_gen-XXXXXX";
  const bool ownRuntime = !std::getenv("XDG_RUNTIME_DIR") && mkdtemp(runtime);
  if (ownRuntime) setenv("XDG_RUNTIME_DIR", runtime, 1);
  struct RemoveRuntime {
    const char* path;
    ~RemoveRuntime() {
      std::error_code ignored;
      if (path) std::filesystem::remove_all(path, ignored);
    }
  } removeRuntime{ownRuntime ? runtime : nullptr};
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);

  std::vector<std::string> args(argv + 1, argv + argc);
  std::string iconRoot = skins::defaultIconThemeRoot(), gallery;
  int scale = 1;
  while (!args.empty() && args[0].rfind("--", 0) == 0) {
    if (args.size() < 2) return usage();
    if (args[0] == "--icons")
      iconRoot = args[1];
    else if (args[0] == "--gallery")
      gallery = args[1];
    else if (args[0] == "--scale" && (args[1] == "1" || args[1] == "2"))
      scale = args[1][0] - '0';
    else
      return usage();
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < (gallery.empty() ? 3u : 1u)) return usage();
  const skins::IconTheme icons(iconRoot);
  if (icons.empty()) {
    std::fprintf(stderr, "skin_gen: no icons under %s (install adwaita-icon-theme: scripts/setup)\n", iconRoot.c_str());
    return 1;
  }
  std::vector<Table> tables;
  for (std::size_t i = gallery.empty() ? 2 : 0; i < args.size(); ++i) {
    Table t;
    if (!readTable(args[i].c_str(), &t)) return 1;
    tables.push_back(std::move(t));
  }

  if (!gallery.empty()) {
    std::vector<skins::Row> rows;
    for (const Table& t : tables) rows.insert(rows.end(), t.rows.begin(), t.rows.end());
    std::string error;
    const auto sheet = skins::paintGallery(rows, icons, scale, &error);
    if (!sheet) {
      std::fprintf(stderr, "skin_gen: %s\n", error.c_str());
      return 1;
    }
    if (!sheet->save(QString::fromStdString(gallery), "PNG")) {
      std::fprintf(stderr, "skin_gen: cannot write the gallery %s\n", gallery.c_str());
      return 1;
    }
    return 0;
  }

  const std::filesystem::path outDir = args[0];
  std::ostringstream qrc;
  qrc << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
  std::set<std::string> seen;
  for (const Table& t : tables)
    for (const skins::Row& row : t.rows)
      for (int scale : {1, 2}) {
        std::string error;
        const auto pictures = skins::paintRow(row, scale, icons, &error);
        if (pictures.empty()) {
          std::fprintf(stderr, "skin_gen: %s: line %d: %s\n", t.file.c_str(), row.line, error.c_str());
          return 1;
        }
        for (const skins::Picture& p : pictures) {
          const std::string path = skins::resourcePath(p.form, p.name, scale);
          if (!seen.insert(path).second) {
            std::fprintf(stderr, "skin_gen: %s: line %d: %s is listed twice\n", t.file.c_str(), row.line, path.c_str());
            return 1;
          }
          if (!writeIfChanged(outDir / path, skins::encodePng(p))) {
            std::fprintf(stderr, "skin_gen: cannot write %s (is the build folder writable?)\n",
                         (outDir / path).c_str());
            return 1;
          }
          qrc << "  <file>" << path << "</file>\n";
        }
      }
  qrc << "</qresource>\n</RCC>\n";
  if (!writeIfChanged(outDir / (args[1] + ".qrc"), qrc.str())) return 1;
  return 0;
}
