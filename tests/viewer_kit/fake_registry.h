// The registry behind FakeQuillon's QLN_RegistryOperation: an in-memory store of keys and typed
// values under HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, with volatile keys that reboot() drops,
// as a restart of the computer does. Several viewer "instances" in one test share one store.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "medialib/quillon.h"
#include "platform/win32/registry.h"

namespace viewerkit {

class FakeRegistry {
 public:
  // Runs one request with the library's rules for each operation.
  BOOL operate(RegistryOperationRequest* request);

  // A restart: volatile keys (and everything below them) vanish; open handles are forgotten.
  void reboot();

  // Test set-up and inspection. `keyPath` is "HKCU\\Software\\..." or "HKLM\\..."; names compare
  // without regard to case.
  void setString(std::u16string_view keyPath, std::u16string_view name, std::u16string_view text);
  void setDword(std::u16string_view keyPath, std::u16string_view name, DWORD value);
  void setValue(std::u16string_view keyPath, std::u16string_view name, DWORD type, std::vector<BYTE> data);
  // The stored text up to its first zero unit (or all of it).
  std::optional<std::u16string> string(std::u16string_view keyPath, std::u16string_view name) const;
  std::optional<DWORD> dword(std::u16string_view keyPath, std::u16string_view name) const;
  std::optional<std::vector<BYTE>> bytes(std::u16string_view keyPath, std::u16string_view name) const;
  bool keyExists(std::u16string_view keyPath) const;
  bool keyIsVolatile(std::u16string_view keyPath) const;
  std::size_t openKeyCount() const { return handles_.size(); }

  // When set and answering true for a request, that request fails (0) and changes nothing.
  std::function<bool(const RegistryOperationRequest& request)> failWhen;

 private:
  struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
  };
  struct Key {
    bool isVolatile = false;
    std::vector<Value> values;
  };
  using Path = std::vector<std::u16string>;  // folded components, root first ("HKCU", ...)

  static std::u16string fold(std::u16string_view s);
  static Path parse(std::u16string_view keyPath);
  static void append(Path& path, std::u16string_view subKey);
  static std::u16string joined(const Path& path);
  std::optional<Path> pathOf(HKEY key) const;
  Key* find(const Path& path);
  const Key* find(const Path& path) const;
  Key& make(const Path& path, bool isVolatile);
  Value* value(Key& key, std::u16string_view name);
  HKEY addHandle(const Path& path);

  std::map<std::u16string, Key> keys_;  // by joined folded path
  std::map<HKEY, Path> handles_;
  std::uintptr_t nextHandle_ = 0x10000;
};

}  // namespace viewerkit
