// The platform's own module, "kernel32": the functions callers find by name at run time instead of
// linking to them (IsWow64Process). GetModuleHandleW gives it for "kernel32" or "kernel32.dll" in
// any case; GetProcAddress on it finds the functions of its table by name; it is never loaded or
// freed.
#pragma once

#include "platform/win32/module.h"
#include "platform/win32/types.h"

using PBOOL = BOOL*;

// Whether the process runs as 32-bit code on a 64-bit system: never here, so *Wow64Process is
// FALSE. FALSE with ERROR_INVALID_HANDLE for a handle other than GetCurrentProcess().
BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);

namespace win32 {

// The module for a name of it, or null for any other name.
HMODULE systemModuleNamed(LPCWSTR name);
bool isSystemModule(HMODULE module);
// A function of the module by name, or null with ERROR_PROC_NOT_FOUND (ordinals find nothing).
FARPROC systemModuleProc(LPCSTR name);

}  // namespace win32
