// The export table as the loader sees it: GetProcAddress finds every export by ordinal, and the
// two decorated names by name, through this table.
#include "medialib/export_table.h"

namespace medialib {
namespace {

constexpr auto moduleRows() {
  std::array<win32::OrdinalExport, kQuillonExports.size()> rows{};
  for (std::size_t i = 0; i < kQuillonExports.size(); ++i) rows[i] = kQuillonExports[i].entry;
  return rows;
}

constexpr auto kModuleRows = moduleRows();
constexpr win32::OrdinalExportTable kModuleTable{kModuleRows.data(), kModuleRows.size()};

}  // namespace
}  // namespace medialib

DTV_ORDINAL_EXPORT_TABLE(medialib::kModuleTable)
