/*
 * Provides the one built-in module that callers query at run time. Its handle is the address of a
 * private byte: systemModuleNamed hands it out, isSystemModule recognises it, and systemModuleProc
 * looks names up in a fixed table.
 */
#include "platform/win32/system_module.h"

#include <cstring>
#include <string_view>

#include "platform/win32/handle.h"
#include "platform/win32/status.h"

BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
  // When both arguments are bad, the null pointer decides the error code.
  if (hProcess != GetCurrentProcess() || Wow64Process == nullptr) {
    SetLastError(Wow64Process ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *Wow64Process = FALSE;
  return TRUE;
}

namespace win32 {
namespace {

struct SystemFunction {
  const char* name;
  FARPROC function;
};

// A function becomes findable by name only through an entry here; the lookup is case-sensitive,
// unlike that of the module name.
const SystemFunction kSystemFunctions[] = {
    {"IsWow64Process", reinterpret_cast<FARPROC>(&IsWow64Process)},
};

// Its handle: the address of a byte of ours, which no loaded module can have.
const char kSystemModuleTag = 0;

bool sameAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

HMODULE systemModuleNamed(LPCWSTR name) {
  if (name == nullptr) return nullptr;
  const std::u16string_view n(name);
  if (!sameAscii(n, u"kernel32") && !sameAscii(n, u"kernel32.dll")) return nullptr;
  return reinterpret_cast<HMODULE>(const_cast<char*>(&kSystemModuleTag));
}

bool isSystemModule(HMODULE module) {
  return module == reinterpret_cast<HMODULE>(const_cast<char*>(&kSystemModuleTag));
}

FARPROC systemModuleProc(LPCSTR name) {
  // An ordinal is a small integer carried in the pointer, so strcmp must not dereference it.
  if (!IS_INTRESOURCE(name)) {
    for (const SystemFunction& f : kSystemFunctions)
      if (std::strcmp(f.name, name) == 0) return f.function;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

}  // namespace win32
