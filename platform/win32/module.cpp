/*
 * Implements the platform's module calls over the dynamic linker, with the dlopen handle itself
 * serving as the HMODULE. Loading and looking up by name share one resolver, so both search the
 * same places in the same order. Real loads then go through a serialised step that pins newly
 * arrived dependencies, while lookups only ask for what is already loaded. Function lookup and
 * release first test for system modules, whose handles are answered separately and are not passed
 * to dlsym or dlclose here.
 */
#include "platform/win32/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/win32/handle.h"
#include "platform/win32/system_module.h"
#include "platform/win32/trace.h"
#include "platform/win32/wstring.h"

namespace {

void* asDl(HMODULE module) { return static_cast<void*>(module); }
HMODULE asModule(void* handle) { return static_cast<HMODULE>(handle); }

std::string executableFolder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink writes no terminator, so the string is built from the returned length. An empty
  // result makes openModule skip the executable's folder.
  if (n <= 0) return {};
  std::string folder(path, static_cast<std::size_t>(n));
  const auto slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

bool isBareName(const std::string& name) { return name.find('/') == std::string::npos; }

// A bare module name without an extension gets the platform's one.
std::string withExtension(const std::string& name) {
  // Any dot counts as an extension: "Quillon" becomes "Quillon.so", but "codec.v2" stays as it is.
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name + ".so" : name;
}

std::set<std::string> loadedObjectNames() {
  std::set<std::string> names;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        // The main program is listed with an empty name, which identifies no library file.
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
          static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

void* openModule(const std::string& name, int extraFlags) {
  // A lookup with RTLD_NOLOAD brings nothing in, so it bypasses openSharedObject with its lock and
  // pinning.
  const auto open = [extraFlags](const std::string& path) {
    return (extraFlags & RTLD_NOLOAD) != 0 ? ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extraFlags)
                                           : win32::openSharedObject(path, extraFlags);
  };
  if (!isBareName(name)) return open(name);
  const std::string file = withExtension(name);
  if (const std::string folder = executableFolder(); !folder.empty()) {
    const std::string beside = folder + "/" + file;
    // A file beside the executable settles the matter: if it exists but fails to load, the
    // linker's own search path is not tried.
    if (::access(beside.c_str(), F_OK) == 0) return open(beside);
  }
  return open(file);
}

}  // namespace

namespace win32 {

void* openSharedObject(const std::string& path, int extraFlags) {
  // One load at a time, so that what appeared during this one is what this module brought in.
  static std::mutex loading;
  std::lock_guard lock(loading);
  const std::set<std::string> before = loadedObjectNames();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extraFlags);
  if (handle == nullptr) return nullptr;
  link_map* self = nullptr;
  ::dlinfo(handle, RTLD_DI_LINKMAP, &self);
  for (const std::string& name : loadedObjectNames()) {
    // Skips what was loaded earlier and the module itself, which must stay unloadable. The link
    // map supplies the name the linker lists the module under, since that can differ from path.
    if (before.count(name) != 0 || (self != nullptr && self->l_name != nullptr && name == self->l_name)) continue;
    // A reference that is never given back, on an object that is never unloaded.
    ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE | RTLD_LOCAL);
  }
  ::dlerror();
  // A failed pin does not fail the load, and its error text has just been discarded.
  return handle;
}

}  // namespace win32

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (lpLibFileName == nullptr || lpLibFileName[0] == u'\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string name = win32::toUtf8(lpLibFileName);
  ::dlerror();
  void* handle = openModule(name, 0);
  if (handle == nullptr) {
    // The error state was cleared before loading, so this text belongs to this attempt. Reading it
    // also resets it, hence the single call kept in a variable.
    const char* why = ::dlerror();
    OutputDebugStringA(("(LoadLibraryW) cannot load " + name + ": " + (why ? why : "not found")).c_str());
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return asModule(handle);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (lpModuleName == nullptr) return asModule(::dlopen(nullptr, RTLD_NOW));
  if (HMODULE system = win32::systemModuleNamed(lpModuleName)) return system;
  void* handle = openModule(win32::toUtf8(lpModuleName), RTLD_NOLOAD);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The handle stays valid while the module is loaded; this call adds no reference of its own.
  ::dlclose(handle);
  return asModule(handle);
}

namespace win32 {

const OrdinalExportTable* ordinalExportsOf(HMODULE module) {
  // Returns before dlsym for system modules. For others the symbol is a function that returns the
  // table, so it has to be called, not read as data.
  if (module == nullptr || isSystemModule(module)) return nullptr;
  using Accessor = const OrdinalExportTable* (*)();
  auto accessor = reinterpret_cast<Accessor>(::dlsym(asDl(module), kOrdinalExportTableSymbol));
  return accessor ? accessor() : nullptr;
}

}  // namespace win32

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (hModule == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (win32::isSystemModule(hModule)) return win32::systemModuleProc(lpProcName);
  const win32::OrdinalExportTable* table = win32::ordinalExportsOf(hModule);
  // Ordinals must be split off before the name is used as a string: MAKEINTRESOURCEA(5) is the
  // pointer value 5, not readable text.
  if (IS_INTRESOURCE(lpProcName)) {
    const auto ordinal = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(lpProcName));
    if (table != nullptr) {
      for (std::size_t i = 0; i < table->count; ++i) {
        // resolve() hands back the exported function's address; it does not run that function.
        if (table->rows[i].ordinal == ordinal) return table->rows[i].resolve();
      }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (void* symbol = ::dlsym(asDl(hModule), lpProcName)) return reinterpret_cast<FARPROC>(symbol);
  if (table != nullptr) {
    for (std::size_t i = 0; i < table->count; ++i) {
      // Names must match exactly, including case and any decoration.
      if (std::strcmp(table->rows[i].name, lpProcName) == 0) return table->rows[i].resolve();
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (hLibModule == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // System modules report success without any reference being dropped.
  if (win32::isSystemModule(hLibModule)) return TRUE;
  return ::dlclose(asDl(hLibModule)) == 0 ? TRUE : FALSE;
}
