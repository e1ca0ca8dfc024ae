/*
 * Keeps the keys in one flat map, named by their whole folded path, and answers registry requests
 * from it. operate turns a request's handle into a path, adds the sub-key and then opens, creates,
 * deletes or reads through the map; the set-up and inspection methods reach the same map from a
 * textual path. Handles map to paths, not to keys, so a handle can outlive its key, and value
 * requests on it then fail. reboot drops the volatile keys and all handles.
 */
#include "tests/viewer_kit/fake_registry.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/wstring.h"

namespace viewerkit {
namespace {

// Names and sub-keys travel through a 512-unit buffer: a longer text is cut.
std::u16string cutName(LPCWSTR text) { return std::u16string(text, win32::u16len(text, kRegistryNameUnits)); }

std::u16string_view rootName(HKEY root) {
  if (root == HKEY_CURRENT_USER) return u"HKCU";
  if (root == HKEY_LOCAL_MACHINE) return u"HKLM";
  return {};
}

}  // namespace

// Only a to z are folded; accented and other letters must match exactly.
std::u16string FakeRegistry::fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// Splits at backslashes and skips empty components, so a leading, doubled or trailing backslash
// adds nothing. An empty sub-key leaves the path unchanged, and opening it gives a second handle
// to the same key.
void FakeRegistry::append(Path& path, std::u16string_view subKey) {
  std::size_t start = 0;
  while (start <= subKey.size()) {
    const auto end = std::min(subKey.find(u'\\', start), subKey.size());
    if (end > start) path.push_back(fold(subKey.substr(start, end - start)));
    start = end + 1;
  }
}

FakeRegistry::Path FakeRegistry::parse(std::u16string_view keyPath) {
  Path path;
  append(path, keyPath);
  return path;
}

std::u16string FakeRegistry::joined(const Path& path) {
  std::u16string out;
  for (const auto& p : path) out += p + u'\\';
  return out;
}

// A root needs no handle; any other value must come from addHandle and be neither closed nor
// dropped by reboot.
std::optional<FakeRegistry::Path> FakeRegistry::pathOf(HKEY key) const {
  if (const auto root = rootName(key); !root.empty()) return Path{std::u16string(root)};
  const auto it = handles_.find(key);
  if (it == handles_.end()) return std::nullopt;
  return it->second;
}

FakeRegistry::Key* FakeRegistry::find(const Path& path) {
  if (path.size() == 1) {
    static Key root;  // the roots always exist and hold no values here
    return &root;
  }
  const auto it = keys_.find(joined(path));
  return it == keys_.end() ? nullptr : &it->second;
}

const FakeRegistry::Key* FakeRegistry::find(const Path& path) const {
  return const_cast<FakeRegistry*>(this)->find(path);
}

// Creates the missing keys along the path and returns the last one. The path needs at least two
// components, because the loop starts after the root; both callers check this. Only keys added
// here take isVolatile, while an existing parent keeps its own setting.
FakeRegistry::Key& FakeRegistry::make(const Path& path, bool isVolatile) {
  Path walk{path[0]};
  Key* key = nullptr;
  for (std::size_t i = 1; i < path.size(); ++i) {
    walk.push_back(path[i]);
    auto [it, added] = keys_.try_emplace(joined(walk));
    if (added) it->second.isVolatile = isVolatile;
    key = &it->second;
  }
  return *key;
}

FakeRegistry::Value* FakeRegistry::value(Key& key, std::u16string_view name) {
  const std::u16string folded = fold(name);
  for (Value& v : key.values)
    if (fold(v.name) == folded) return &v;
  return nullptr;
}

// Handles run 0x10000, 0x10008 and so on and are not reused, even after reboot, so a stale handle
// does not come to mean another key.
HKEY FakeRegistry::addHandle(const Path& path) {
  auto h = reinterpret_cast<HKEY>(nextHandle_);
  nextHandle_ += 8;
  handles_[h] = path;
  return h;
}

BOOL FakeRegistry::operate(RegistryOperationRequest* r) {
  if (r == nullptr) return FALSE;
  // Asked before the request touches anything, so a forced failure leaves the store and the output
  // fields unchanged. Close requests can be failed this way too.
  if (failWhen && failWhen(*r)) return FALSE;
  auto keyPath = r->Key ? pathOf(r->Key) : std::nullopt;
  switch (r->Operation) {
    case kRegistryOpenKey: {
      if (!keyPath || r->SubKey == nullptr || r->KeyOut == nullptr) return FALSE;
      Path path = *keyPath;
      append(path, cutName(r->SubKey));
      if (!find(path)) return FALSE;
      *r->KeyOut = addHandle(path);
      return TRUE;
    }
    case kRegistryCloseKey:
      // Closing a null or unknown handle succeeds as well.
      if (r->Key) handles_.erase(r->Key);
      return TRUE;
    case kRegistryCreateKey: {
      if (!keyPath || r->SubKey == nullptr || r->KeyOut == nullptr) return FALSE;
      Path path = *keyPath;
      append(path, cutName(r->SubKey));
      // A root cannot be created: an empty sub-key under HKCU leaves one component and fails.
      if (path.size() < 2) return FALSE;
      const bool makeVolatile = (r->CreateOptions & REG_OPTION_VOLATILE) != 0;
      DWORD disposition = REG_OPENED_EXISTING_KEY;
      if (!find(path)) {
        // A key below a volatile key must be volatile too.
        Path parent(path.begin(), path.end() - 1);
        while (parent.size() > 1 && !find(parent)) parent.pop_back();
        // parent is now the nearest existing ancestor, or the root. With HKCU\A volatile, creating
        // A\B\C without the volatile option fails even though B does not exist yet.
        if (parent.size() > 1 && find(parent)->isVolatile && !makeVolatile) return FALSE;
        make(path, makeVolatile);
        disposition = REG_CREATED_NEW_KEY;
      }
      *r->KeyOut = addHandle(path);
      if (r->DispositionOut) *r->DispositionOut = disposition;
      return TRUE;
    }
    case kRegistryDeleteKey: {
      if (!keyPath || r->SubKey == nullptr) return FALSE;
      Path path = *keyPath;
      append(path, cutName(r->SubKey));
      if (path.size() < 2 || !find(path)) return FALSE;
      const std::u16string prefix = joined(path);
      // The flat map would keep the children of a deleted key, so a key with anything below it is
      // refused.
      for (const auto& [name, key] : keys_)
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) return FALSE;  // has sub-keys
      keys_.erase(prefix);
      return TRUE;
    }
    default:
      break;
  }
  // The value operations.
  if (!keyPath || r->Operation > kRegistryGetBinary) return FALSE;
  Key* key = find(*keyPath);
  if (key == nullptr) return FALSE;
  if (r->Operation == kRegistryDeleteValue) {
    // The name to delete arrives in StringData, not in ValueName, and is compared at full length
    // instead of being cut.
    if (r->StringData == nullptr) return FALSE;
    const std::u16string folded = fold(std::u16string_view(r->StringData, win32::u16len(r->StringData)));
    const auto it =
        std::find_if(key->values.begin(), key->values.end(), [&](const Value& v) { return fold(v.name) == folded; });
    if (it == key->values.end()) return FALSE;
    key->values.erase(it);
    return TRUE;
  }
  if (r->ValueName == nullptr) return FALSE;
  const std::u16string name = cutName(r->ValueName);
  auto store = [&](DWORD type, std::vector<BYTE> data) {
    // Replacing a value keeps its place and the spelling of its stored name; only type and data
    // change.
    if (Value* v = value(*key, name)) {
      v->type = type;
      v->data = std::move(data);
    } else {
      key->values.push_back(Value{name, type, std::move(data)});
    }
  };
  Value* v = value(*key, name);
  switch (r->Operation) {
    case kRegistrySetString: {
      if (r->StringData == nullptr) return FALSE;
      // Always the first 256 units of the zero-filled 512-unit buffer.
      std::vector<BYTE> data(kRegistryStringBytes, 0);
      // "AB" fills 4 bytes and the rest stays zero. A text that fills the whole space is stored
      // without a terminating zero.
      const std::size_t units = win32::u16len(r->StringData, kRegistryStringBytes / 2);
      std::memcpy(data.data(), r->StringData, units * 2);
      store(REG_SZ, std::move(data));
      return TRUE;
    }
    case kRegistryGetString: {
      if (r->StringData == nullptr || v == nullptr || v->type != REG_SZ) return FALSE;
      if (r->BinarySizeInOut != nullptr) {
        // A size that is too small fails the call without reporting the size needed.
        if (v->data.size() > *r->BinarySizeInOut) return FALSE;
        *r->BinarySizeInOut = static_cast<DWORD>(v->data.size());
      }
      if (!v->data.empty()) std::memcpy(r->StringData, v->data.data(), v->data.size());
      return TRUE;
    }
    case kRegistrySetDword: {
      std::vector<BYTE> data(4);
      std::memcpy(data.data(), &r->DwordValue, 4);
      store(REG_DWORD, std::move(data));
      return TRUE;
    }
    case kRegistryGetDword: {
      if (r->DwordOut == nullptr || v == nullptr || v->data.size() > 4) return FALSE;
      // The read lands in the caller's buffer whatever the type; only a DWORD is a success.
      if (!v->data.empty()) std::memcpy(r->DwordOut, v->data.data(), v->data.size());
      return v->type == REG_DWORD ? TRUE : FALSE;
    }
    case kRegistrySetBinary: {
      // A null pointer with size 0 is accepted and stores an empty value.
      if (r->BinaryData == nullptr && r->BinarySize != 0) return FALSE;
      const auto* p = static_cast<const BYTE*>(r->BinaryData);
      store(REG_BINARY, std::vector<BYTE>(p, p + r->BinarySize));
      return TRUE;
    }
    case kRegistryGetBinary: {
      if (r->BinaryData == nullptr || r->BinarySizeInOut == nullptr || v == nullptr) return FALSE;
      if (v->data.size() > *r->BinarySizeInOut) return FALSE;
      if (!v->data.empty()) std::memcpy(r->BinaryData, v->data.data(), v->data.size());
      *r->BinarySizeInOut = static_cast<DWORD>(v->data.size());
      // The bytes and their size have been handed over by now whatever the type; a type other than
      // REG_BINARY still answers FALSE.
      return v->type == REG_BINARY ? TRUE : FALSE;
    }
    default:
      return FALSE;
  }
}

void FakeRegistry::reboot() {
  std::vector<std::u16string> gone;
  for (const auto& [name, key] : keys_)
    if (key.isVolatile) gone.push_back(name);
  // Erasing by prefix also takes keys that are not volatile themselves, such as one setValue added
  // below a volatile key. The names are gathered first because keys_ shrinks in this loop.
  for (const auto& prefix : gone) {
    for (auto it = keys_.begin(); it != keys_.end();) {
      it = it->first.compare(0, prefix.size(), prefix) == 0 ? keys_.erase(it) : std::next(it);
    }
  }
  handles_.clear();
}

void FakeRegistry::setValue(std::u16string_view keyPath, std::u16string_view name, DWORD type, std::vector<BYTE> data) {
  const Path path = parse(keyPath);
  if (path.size() < 2) return;
  Key& key = make(path, false);
  if (Value* v = value(key, name)) {
    v->type = type;
    v->data = std::move(data);
  } else {
    key.values.push_back(Value{std::u16string(name), type, std::move(data)});
  }
}

void FakeRegistry::setString(std::u16string_view keyPath, std::u16string_view name, std::u16string_view text) {
  // One zero unit is added, so "ABC" takes 8 bytes, without the padding that kRegistrySetString
  // applies.
  std::vector<BYTE> data((text.size() + 1) * 2, 0);
  std::memcpy(data.data(), text.data(), text.size() * 2);
  setValue(keyPath, name, REG_SZ, std::move(data));
}

void FakeRegistry::setDword(std::u16string_view keyPath, std::u16string_view name, DWORD value) {
  std::vector<BYTE> data(4);
  std::memcpy(data.data(), &value, 4);
  setValue(keyPath, name, REG_DWORD, std::move(data));
}

// No result means that the key or the value is missing; a value without data gives an empty
// vector.
std::optional<std::vector<BYTE>> FakeRegistry::bytes(std::u16string_view keyPath, std::u16string_view name) const {
  const Key* key = find(parse(keyPath));
  if (key == nullptr) return std::nullopt;
  for (const Value& v : key->values)
    if (fold(v.name) == fold(name)) return v.data;
  return std::nullopt;
}

std::optional<std::u16string> FakeRegistry::string(std::u16string_view keyPath, std::u16string_view name) const {
  auto data = bytes(keyPath, name);
  if (!data) return std::nullopt;
  // The division drops an odd last byte. The value's type is not looked at.
  std::u16string text(data->size() / 2, u'\0');
  std::memcpy(text.data(), data->data(), text.size() * 2);
  return text.substr(0, text.find(u'\0'));
}

std::optional<DWORD> FakeRegistry::dword(std::u16string_view keyPath, std::u16string_view name) const {
  auto data = bytes(keyPath, name);
  // Judged by length alone: four bytes of any type count as a DWORD.
  if (!data || data->size() != 4) return std::nullopt;
  DWORD v;
  std::memcpy(&v, data->data(), 4);
  return v;
}

bool FakeRegistry::keyExists(std::u16string_view keyPath) const { return find(parse(keyPath)) != nullptr; }

bool FakeRegistry::keyIsVolatile(std::u16string_view keyPath) const {
  const Key* key = find(parse(keyPath));
  return key != nullptr && key->isVolatile;
}

}  // namespace viewerkit
