// Binds the media graph library's exports by ordinal, as the viewer does: every ordinal from 1 to
// the highest through GetProcAddress on a module (the loaded Quillon shared object, or a test
// program that links the library itself), and typed calls through the library's declarations.
#pragma once

#include <array>
#include <string>

#include "medialib/quillon.h"
#include "platform/win32/module.h"

namespace medialibkit {

inline constexpr WORD kHighestOrdinal = 206;

class ExportBinder {
 public:
  // Binds `module` (not owned); ordinals without a function stay null.
  explicit ExportBinder(HMODULE module);
  // Binds an in-process table (a stand-in library's) the same way.
  explicit ExportBinder(const win32::OrdinalExportTable& table);

  FARPROC at(WORD ordinal) const { return ordinal <= kHighestOrdinal ? functions_[ordinal] : nullptr; }
  // The function at `ordinal` as the declared export's type: as<decltype(&QLN_Name)>(ordinal).
  template <typename Function>
  Function as(WORD ordinal) const {
    return reinterpret_cast<Function>(at(ordinal));
  }
  std::size_t boundCount() const;

 private:
  std::array<FARPROC, kHighestOrdinal + 1> functions_{};
};

// Loads the shared object at `path` and binds it; unloads it when it goes.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::u16string& path);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  HMODULE module() const { return module_; }
  const ExportBinder& exports() const { return binder_; }

 private:
  HMODULE module_;
  ExportBinder binder_;
};

// The binder over the test program itself, for tests that link the library's code.
const ExportBinder& linkedExports();

}  // namespace medialibkit
