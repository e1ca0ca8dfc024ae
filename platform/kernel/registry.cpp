/*
 * Answers registry queries from an in-memory override table placed in front of the win32 registry.
 * RtlQueryRegistryValues checks the path, resolves each entry through kernel::readMachineValue,
 * falls back to the entry's default, and delivers the result to a ULONG or a callback. Paths and
 * names are folded before each table lookup or store, so writers and readers agree on spelling.
 * One mutex guards the table and is released before the win32 registry or a query routine is
 * called.
 */
#include "platform/kernel/registry.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"

namespace {

struct StoredValue {
  ULONG type;
  std::vector<BYTE> data;
};

// Makes the canonical table key: ASCII A to Z become lower case, other characters stay, and
// trailing backslashes go. `\REGISTRY\Machine\Foo\` becomes `\registry\machine\foo`.
std::u16string folded(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char16_t c : s) out += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  while (!out.empty() && out.back() == u'\\') out.pop_back();
  return out;
}

struct MachineTable {
  std::mutex mu;
  // key path (folded) -> value name (folded) -> value
  std::map<std::u16string, std::map<std::u16string, StoredValue>> keys;
};

MachineTable& table() {
  static MachineTable t;
  return t;
}

std::u16string_view viewOf(PCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

}  // namespace

namespace kernel {

void setMachineValue(std::u16string_view keyPath, std::u16string_view valueName, ULONG type, std::vector<BYTE> data) {
  std::lock_guard g(table().mu);
  table().keys[folded(keyPath)][folded(valueName)] = StoredValue{type, std::move(data)};
}

void setMachineDword(std::u16string_view keyPath, std::u16string_view valueName, DWORD value) {
  std::vector<BYTE> bytes(4);
  // Least significant byte first: 0x12345678 is stored as 78 56 34 12, which storeDirect copies
  // back into a ULONG on a little-endian machine.
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<BYTE>(value >> (8 * i));
  setMachineValue(keyPath, valueName, REG_DWORD, std::move(bytes));
}

// Erases only the value. The key stays in the table even when empty, and so keeps hiding the same
// key in the win32 registry until clearMachineValues drops it.
void deleteMachineValue(std::u16string_view keyPath, std::u16string_view valueName) {
  std::lock_guard g(table().mu);
  auto it = table().keys.find(folded(keyPath));
  if (it != table().keys.end()) it->second.erase(folded(valueName));
}

void clearMachineValues() {
  std::lock_guard g(table().mu);
  table().keys.clear();
}

bool readMachineValue(std::u16string_view keyPath, std::u16string_view valueName, ULONG* type,
                      std::vector<BYTE>* data) {
  {
    std::lock_guard g(table().mu);
    auto key = table().keys.find(folded(keyPath));
    if (key != table().keys.end()) {
      auto value = key->second.find(folded(valueName));
      if (value == key->second.end()) return false;
      *type = value->second.type;
      *data = value->second.data;
      return true;
    }
  }
  DWORD storedType = REG_NONE;
  if (win32::registryQueryAbsolute(keyPath, valueName, &storedType, data) != ERROR_SUCCESS) return false;
  *type = storedType;
  return true;
}

}  // namespace kernel

namespace {

constexpr std::u16string_view kMachinePrefix = u"\\registry\\machine\\";

bool machineKeyExists(std::u16string_view keyPath) {
  {
    std::lock_guard g(table().mu);
    if (table().keys.count(folded(keyPath)) != 0) return true;
  }
  const std::u16string f = folded(keyPath);
  // The prefix ends in a backslash that folding strips from a bare root, so a path without a
  // subkey is not found here.
  if (f.rfind(kMachinePrefix, 0) != 0) return false;
  // Folding moves no character, so the 18-character prefix matched in `f` can be cut from the
  // original path: `\Registry\Machine\System\Foo` gives `System\Foo` with its case kept.
  const std::u16string subKey(keyPath.substr(kMachinePrefix.size()));
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Stores a value for a direct query: a REG_DWORD goes into the ULONG the entry points at.
NTSTATUS storeDirect(const RTL_QUERY_REGISTRY_TABLE& entry, ULONG type, const BYTE* data, std::size_t length) {
  if (type != REG_DWORD || length != sizeof(ULONG) || !entry.EntryContext) return STATUS_OBJECT_TYPE_MISMATCH;
  std::memcpy(entry.EntryContext, data, sizeof(ULONG));
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE queryTable, PVOID context,
                                PVOID) {
  ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
  if ((relativeTo & ~RTL_REGISTRY_OPTIONAL) != RTL_REGISTRY_ABSOLUTE || !path || !queryTable)
    return STATUS_INVALID_PARAMETER;
  const std::u16string_view keyPath = viewOf(path);
  if (folded(keyPath).rfind(u"\\registry\\machine", 0) != 0 || !machineKeyExists(keyPath))
    return STATUS_OBJECT_NAME_NOT_FOUND;
  for (PRTL_QUERY_REGISTRY_TABLE entry = queryTable; entry->QueryRoutine || entry->Name; ++entry) {
    if (!entry->Name) return STATUS_INVALID_PARAMETER;  // whole-key enumeration is not served
    ULONG type = REG_NONE;
    // Owns the bytes for this entry only. `bytes` points into it or into the entry's default, so a
    // query routine must copy what it wants to keep.
    std::vector<BYTE> data;
    const BYTE* bytes = nullptr;
    std::size_t length = 0;
    if (kernel::readMachineValue(keyPath, viewOf(entry->Name), &type, &data)) {
      bytes = data.data();
      length = data.size();
    } else if (entry->DefaultType != REG_NONE && entry->DefaultData && !(entry->Flags & RTL_QUERY_REGISTRY_REQUIRED)) {
      // Reached only without RTL_QUERY_REGISTRY_REQUIRED; that flag makes an absent value an error
      // even when a default is given.
      type = entry->DefaultType;
      bytes = static_cast<const BYTE*>(entry->DefaultData);
      length = entry->DefaultLength;
    } else {
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    NTSTATUS status;
    if (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) {
      status = storeDirect(*entry, type, bytes, length);
    } else if (entry->QueryRoutine) {
      status = entry->QueryRoutine(entry->Name, type, const_cast<BYTE*>(bytes), static_cast<ULONG>(length), context,
                                   entry->EntryContext);
    } else {
      status = STATUS_INVALID_PARAMETER;
    }
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}
