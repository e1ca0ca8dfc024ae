// skin_gen <output folder> <resource name> <table>...: writes every picture of the tables under
// the output folder and <resource name>.qrc listing them for rcc. Files are written only when
// their bytes change, so a rebuild does not touch what is the same.
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: skin_gen <output folder> <resource name> <table>...\n");
    return 2;
  }
  const std::filesystem::path outDir = argv[1];
  std::ostringstream qrc;
  qrc << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
  std::set<std::string> seen;
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "skin_gen: cannot read the table %s\n", argv[i]);
      return 1;
    }
    std::string error;
    const auto rows = skins::parseTable(std::string(std::istreambuf_iterator<char>(in), {}), &error);
    if (!rows) {
      std::fprintf(stderr, "skin_gen: %s: %s\n", argv[i], error.c_str());
      return 1;
    }
    for (const skins::Row& row : *rows)
      for (const skins::Picture& p : skins::paintRow(row)) {
        const std::string path = skins::resourcePath(p.form, p.name);
        if (!seen.insert(path).second) {
          std::fprintf(stderr, "skin_gen: %s: %s is listed twice\n", argv[i], path.c_str());
          return 1;
        }
        if (!writeIfChanged(outDir / path, skins::encodePng(p))) {
          std::fprintf(stderr, "skin_gen: cannot write %s\n", (outDir / path).c_str());
          return 1;
        }
        qrc << "  <file>" << path << "</file>\n";
      }
  }
  qrc << "</qresource>\n</RCC>\n";
  if (!writeIfChanged(outDir / (std::string(argv[2]) + ".qrc"), qrc.str())) return 1;
  return 0;
}
