/*
 * Publishes the constexpr array of exports as this module's ordinal table.
 */
#include "supportlib/export_table.h"

namespace supportlib {
namespace {
constexpr win32::OrdinalExportTable kModuleTable{kScheduleMonitorExports.data(), kScheduleMonitorExports.size()};
}  // namespace
}  // namespace supportlib

DTV_ORDINAL_EXPORT_TABLE(supportlib::kModuleTable)
