/*
 * Fills an array indexed by ordinal, from a loaded module or an export table, so tests can call
 * functions by number.
 */
#include "tests/medialib_kit/export_binder.h"

#include <algorithm>

namespace medialibkit {

ExportBinder::ExportBinder(HMODULE module) {
  if (module == nullptr) return;
  for (WORD ordinal = 1; ordinal <= kHighestOrdinal; ++ordinal) {
    // An ordinal the module lacks yields null, which boundCount leaves out.
    functions_[ordinal] = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  }
}

ExportBinder::ExportBinder(const win32::OrdinalExportTable& table) {
  for (std::size_t i = 0; i < table.count; ++i) {
    const WORD ordinal = table.rows[i].ordinal;
    // Ordinals outside the range are dropped, as they would index past the array.
    if (ordinal >= 1 && ordinal <= kHighestOrdinal) functions_[ordinal] = table.rows[i].resolve();
  }
}

std::size_t ExportBinder::boundCount() const {
  return static_cast<std::size_t>(std::count_if(functions_.begin(), functions_.end(), [](FARPROC f) { return f; }));
}

// binder_ reads module_, so module_ must be declared first.
LoadedLibrary::LoadedLibrary(const std::u16string& path) : module_(LoadLibraryW(path.c_str())), binder_(module_) {}

LoadedLibrary::~LoadedLibrary() {
  if (module_ != nullptr) FreeLibrary(module_);
}

const ExportBinder& linkedExports() {
  static const ExportBinder binder(GetModuleHandleW(nullptr));
  return binder;
}

}  // namespace medialibkit
