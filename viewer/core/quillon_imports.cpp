/*
 * Fills one table of function pointers, indexed by ordinal, through which the viewer's library
 * calls go. The module and export-table overloads only wrap their source in a resolver; the
 * resolver overload does the binding and reports a missing ordinal. The table has no lock of its
 * own, so binding and unbinding must not overlap with calls through it.
 */
#include "viewer/core/quillon_imports.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/ui/shell.h"
#include "platform/win32/handle.h"
#include "platform/win32/path.h"
#include "platform/win32/wstring.h"
#include "viewer/core/file_utilities.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/trace.h"

namespace viewer {
namespace {

// Slot 206 needs 207 entries; ordinals that are not imported, such as 4, stay null.
std::array<FARPROC, kQuillonHighestOrdinal + 1> g_imports{};

void tellUser(const std::u16string& text) {
  MessageBoxW(nullptr, text.c_str(), ErrorCaption().c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

FARPROC quillonImport(WORD ordinal) { return ordinal <= kQuillonHighestOrdinal ? g_imports[ordinal] : nullptr; }

BOOL BindQuillonImports(const QuillonResolver& resolve, std::u16string_view libraryName) {
  // Filled aside, so the live table is replaced only once every ordinal has resolved.
  std::array<FARPROC, kQuillonHighestOrdinal + 1> bound{};
  for (const QuillonImport& import : kQuillonImports) {
    // An empty resolver counts as a missing import, reported for the first row, ordinal 3.
    FARPROC function = resolve ? resolve(import.ordinal) : nullptr;
    if (function == nullptr) {
      // Cleared before the box opens, because the box dispatches window messages and a handler
      // could otherwise call a function bound earlier.
      UnbindQuillonImports();
      DebugPrint("(BindQuillonImports) ordinal %u (%.*s) is missing", import.ordinal,
                 static_cast<int>(import.name.size()), import.name.data());
      tellUser(MessageText(1480, {win32::fromUtf8(std::to_string(import.ordinal)), win32::fromUtf8(import.name),
                                  win32::fromUtf8(win32::hostPath(libraryName))}));
      return FALSE;
    }
    bound[import.ordinal] = function;
  }
  g_imports = bound;
  return TRUE;
}

BOOL BindQuillonImports(HMODULE module, std::u16string_view libraryName) {
  return BindQuillonImports(
      [module](WORD ordinal) { return module ? GetProcAddress(module, MAKEINTRESOURCEA(ordinal)) : nullptr; },
      libraryName);
}

BOOL BindQuillonImports(const win32::OrdinalExportTable& table, std::u16string_view libraryName) {
  // Capturing by reference is enough, as the resolver is not kept after the call.
  return BindQuillonImports(
      [&table](WORD ordinal) -> FARPROC {
        for (std::size_t i = 0; i < table.count; ++i) {
          if (table.rows[i].ordinal == ordinal) return table.rows[i].resolve();
        }
        return nullptr;
      },
      libraryName);
}

HMODULE LoadQuillonImports(LPCWSTR library) {
  HMODULE module = LoadLibraryW(library);
  const std::u16string name = library ? std::u16string(library) : std::u16string(u"(none)");
  if (module == nullptr) {
    const DWORD error = GetLastError();
    tellUser(MessageText(1479, {win32::fromUtf8(win32::hostPath(name)), DescribeFileError(error)}));
    return nullptr;
  }
  if (!BindQuillonImports(module, name)) {
    // The failed bind has already emptied the table, so no pointer into the module outlives it.
    FreeLibrary(module);
    return nullptr;
  }
  return module;
}

void UnbindQuillonImports() { g_imports.fill(nullptr); }

std::size_t boundQuillonImportCount() {
  return static_cast<std::size_t>(std::count_if(g_imports.begin(), g_imports.end(), [](FARPROC f) { return f; }));
}

}  // namespace viewer
