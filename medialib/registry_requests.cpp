// The registry request record: eleven operations over the platform registry for the viewer. It
// takes no lock and needs no graph manager, so it works before the library is initialised.
//
// Names and sub-keys are copied into zero-filled buffers of 512 units with room for a terminator.
// Stored values are outside input: a value of another type, an odd or oversized string, or a
// value larger than the caller's buffer is refused before anything reaches the caller's buffer.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "medialib/export_frame.h"
#include "medialib/quillon.h"
#include "platform/win32/registry.h"
#include "platform/win32/wstring.h"

namespace {

// A name or sub-key cut at 512 units and always terminated.
class RegistryName {
 public:
  explicit RegistryName(LPCWSTR text) {
    if (text == nullptr) return;
    present_ = true;
    const std::size_t units = win32::u16len(text, kRegistryNameUnits);
    std::copy_n(text, units, units_.begin());
  }
  bool present() const { return present_; }
  LPCWSTR get() const { return units_.data(); }

 private:
  bool present_ = false;
  std::array<WCHAR, kRegistryNameUnits + 1> units_{};
};

constexpr DWORD kStringUnits = kRegistryStringBytes / sizeof(WCHAR);

bool ok(LSTATUS status) { return status == ERROR_SUCCESS; }

// The type and size of a value, without reading it.
bool probeValue(HKEY key, LPCWSTR name, DWORD* type, DWORD* bytes) {
  *type = REG_NONE;
  *bytes = 0;
  return ok(RegQueryValueExW(key, name, nullptr, type, nullptr, bytes));
}

// Reads a value of `type` whose size was probed; false when it changed type or size meanwhile.
bool readValue(HKEY key, LPCWSTR name, DWORD type, std::vector<BYTE>* data) {
  DWORD readType = REG_NONE;
  DWORD bytes = static_cast<DWORD>(data->size());
  if (!ok(RegQueryValueExW(key, name, nullptr, &readType, data->empty() ? nullptr : data->data(), &bytes)))
    return false;
  if (readType != type || bytes != data->size()) return false;
  return true;
}

BOOL setString(const RegistryOperationRequest& r) {
  const RegistryName name(r.ValueName);
  if (!name.present() || r.StringData == nullptr) return FALSE;
  // Always the full 512 bytes: at most 255 units of text, zero-filled behind it, so what is read
  // back is always terminated.
  std::array<WCHAR, kStringUnits> value{};
  std::copy_n(r.StringData, win32::u16len(r.StringData, kStringUnits - 1), value.begin());
  return ok(RegSetValueExW(r.Key, name.get(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                           kRegistryStringBytes));
}

// Copies a REG_SZ value into StringData. The buffer is *BinarySizeInOut bytes when that is given
// (the value and a terminator must fit, else nothing is written), else 512 bytes (the text is cut
// there and terminated). *BinarySizeInOut receives the bytes stored in the buffer.
BOOL getString(const RegistryOperationRequest& r) {
  const RegistryName name(r.ValueName);
  if (!name.present() || r.StringData == nullptr) return FALSE;
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  if (!probeValue(r.Key, name.get(), &type, &bytes) || type != REG_SZ || bytes % sizeof(WCHAR) != 0) return FALSE;
  std::vector<BYTE> data(bytes);
  if (!readValue(r.Key, name.get(), REG_SZ, &data)) return FALSE;
  std::vector<WCHAR> text(bytes / sizeof(WCHAR));
  if (!data.empty()) std::memcpy(text.data(), data.data(), data.size());
  // The text ends at its first terminator, or with the stored value.
  const std::size_t units = win32::u16len(text.data(), text.size());
  const DWORD bufferUnits =
      r.BinarySizeInOut != nullptr ? *r.BinarySizeInOut / static_cast<DWORD>(sizeof(WCHAR)) : kStringUnits;
  if (bufferUnits == 0) return FALSE;
  if (r.BinarySizeInOut != nullptr && units + 1 > bufferUnits) return FALSE;
  const std::size_t copied = std::min<std::size_t>(units, bufferUnits - 1);
  std::copy_n(text.begin(), copied, r.StringData);
  r.StringData[copied] = u'\0';
  if (r.BinarySizeInOut != nullptr) *r.BinarySizeInOut = static_cast<DWORD>((copied + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL getDword(const RegistryOperationRequest& r) {
  const RegistryName name(r.ValueName);
  if (!name.present() || r.DwordOut == nullptr) return FALSE;
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  if (!probeValue(r.Key, name.get(), &type, &bytes) || type != REG_DWORD || bytes != sizeof(DWORD)) return FALSE;
  std::vector<BYTE> data(sizeof(DWORD));
  if (!readValue(r.Key, name.get(), REG_DWORD, &data)) return FALSE;
  std::memcpy(r.DwordOut, data.data(), sizeof(DWORD));
  return TRUE;
}

BOOL setBinary(const RegistryOperationRequest& r) {
  const RegistryName name(r.ValueName);
  if (!name.present() || (r.BinaryData == nullptr && r.BinarySize != 0)) return FALSE;
  return ok(RegSetValueExW(r.Key, name.get(), 0, REG_BINARY, static_cast<const BYTE*>(r.BinaryData), r.BinarySize));
}

// A value larger than the buffer is refused; *BinarySizeInOut then receives the size it needs.
BOOL getBinary(const RegistryOperationRequest& r) {
  const RegistryName name(r.ValueName);
  if (!name.present() || r.BinarySizeInOut == nullptr) return FALSE;
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  if (!probeValue(r.Key, name.get(), &type, &bytes) || type != REG_BINARY) return FALSE;
  if (bytes > *r.BinarySizeInOut) {
    *r.BinarySizeInOut = bytes;
    return FALSE;
  }
  if (r.BinaryData == nullptr && bytes != 0) return FALSE;
  std::vector<BYTE> data(bytes);
  if (!readValue(r.Key, name.get(), REG_BINARY, &data)) return FALSE;
  if (bytes != 0) std::memcpy(r.BinaryData, data.data(), bytes);
  *r.BinarySizeInOut = bytes;
  return TRUE;
}

BOOL registryOperation(RegistryOperationRequest* request) {
  if (request == nullptr) return FALSE;
  const RegistryOperationRequest& r = *request;
  if (r.Operation == kRegistryCloseKey) {
    if (r.Key != nullptr) RegCloseKey(r.Key);
    return TRUE;
  }
  if (r.Key == nullptr) return FALSE;
  switch (r.Operation) {
    case kRegistryOpenKey: {
      const RegistryName subKey(r.SubKey);
      if (!subKey.present() || r.KeyOut == nullptr) return FALSE;
      return ok(RegOpenKeyExW(r.Key, subKey.get(), 0, KEY_ALL_ACCESS, r.KeyOut)) ? TRUE : FALSE;
    }
    case kRegistryCreateKey: {
      const RegistryName subKey(r.SubKey);
      if (!subKey.present() || r.KeyOut == nullptr) return FALSE;
      WCHAR keyClass[] = u"REG_SZ";
      return ok(RegCreateKeyExW(r.Key, subKey.get(), 0, keyClass, r.CreateOptions, KEY_ALL_ACCESS, nullptr, r.KeyOut,
                                r.DispositionOut))
                 ? TRUE
                 : FALSE;
    }
    case kRegistryDeleteKey: {
      const RegistryName subKey(r.SubKey);
      if (!subKey.present()) return FALSE;
      return ok(RegDeleteKeyW(r.Key, subKey.get())) ? TRUE : FALSE;
    }
    case kRegistryDeleteValue:
      // The value's name comes in StringData.
      if (r.StringData == nullptr) return FALSE;
      return ok(RegDeleteValueW(r.Key, r.StringData)) ? TRUE : FALSE;
    case kRegistrySetString:
      return setString(r);
    case kRegistryGetString:
      return getString(r);
    case kRegistrySetDword: {
      const RegistryName name(r.ValueName);
      if (!name.present()) return FALSE;
      return ok(RegSetValueExW(r.Key, name.get(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&r.DwordValue),
                               sizeof(DWORD)))
                 ? TRUE
                 : FALSE;
    }
    case kRegistryGetDword:
      return getDword(r);
    case kRegistrySetBinary:
      return setBinary(r);
    case kRegistryGetBinary:
      return getBinary(r);
    default:
      return FALSE;
  }
}

}  // namespace

BOOL QLN_RegistryOperation(RegistryOperationRequest* request) {
  return medialib::guarded<BOOL>("QLN_RegistryOperation", FALSE, [&] { return registryOperation(request); });
}
