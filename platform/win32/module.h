// Loading shared objects and finding their functions: LoadLibraryW, GetModuleHandleW,
// GetProcAddress (by name and by ordinal) and FreeLibrary, over dlopen.
//
// Ordinals: a shared object that exports functions under fixed ordinals carries one export table
// (ordinal, name, function) and makes it reachable through the C symbol
// `dtv_ordinal_exports` (DTV_ORDINAL_EXPORT_TABLE below). GetProcAddress with an ordinal walks
// that table; GetProcAddress with a name asks the dynamic linker first and then the table, which
// also serves names that an ELF symbol cannot carry (decorated names with '@').
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32/types.h"

using FARPROC = void (*)();

// An ordinal travels in the name argument as a pointer value below 0x10000.
inline bool IS_INTRESOURCE(const void* name) { return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0; }
inline LPCSTR MAKEINTRESOURCEA(WORD ordinal) { return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)); }

// `lpLibFileName` is a path, or a bare module name ("Quillon"): a bare name gets ".so" when it
// has no extension and is looked for in the executable's folder first, then where the dynamic
// linker looks. NULL with ERROR_MOD_NOT_FOUND when it cannot be loaded (the reason is traced),
// ERROR_INVALID_PARAMETER for a null or empty name. Each successful load is balanced by a
// FreeLibrary.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// NULL gives the executable itself; otherwise a module already loaded under that name (no
// reference is added), or NULL with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// NULL with ERROR_PROC_NOT_FOUND when the module has no such function (or no export table for an
// ordinal), ERROR_INVALID_HANDLE for a null module.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

namespace win32 {

// dlopen(path, RTLD_NOW | RTLD_LOCAL | extraFlags) for a module the system loads and unloads (a
// plug-in, a driver, a library the viewer loads by name). The libraries it brings in with it (FFmpeg
// and the hundred-odd it links, Qt's) then stay loaded for the rest of the process, as a system's
// own libraries do: the module itself still goes at its last close, and a later load does not load
// them again. Some of them keep what their start-up allocated until the process ends, so unloading
// them loses it. Null with dlerror() set when it cannot be loaded.
void* openSharedObject(const std::string& path, int extraFlags = 0);

// One row of a module's ordinal export table. The function is reached through `resolve` so that
// the table itself stays a constant expression.
struct OrdinalExport {
  WORD ordinal;
  const char* name;
  FARPROC (*resolve)();
};

struct OrdinalExportTable {
  const OrdinalExport* rows;
  std::size_t count;
};

inline constexpr char kOrdinalExportTableSymbol[] = "dtv_ordinal_exports";

// The table of `module`, or null when it has none.
const OrdinalExportTable* ordinalExportsOf(HMODULE module);

// The function of a function pointer type as a table entry.
template <auto Function>
FARPROC exportedFunction() {
  return reinterpret_cast<FARPROC>(Function);
}

}  // namespace win32

// Defines the accessor a module's ordinal table is found through; use once per module.
#define DTV_ORDINAL_EXPORT_TABLE(table)                                                                        \
  extern "C" __attribute__((visibility("default"))) const ::win32::OrdinalExportTable* dtv_ordinal_exports() { \
    return &(table);                                                                                           \
  }
