/*
 * Answers device-enumeration calls from a snapshot of the interfaces present when the set was
 * opened. SetupDiGetClassDevsW takes the snapshot and puts it behind a handle. The enumeration
 * calls then stamp a member's index + 1 into the caller's structure, and the property and detail
 * calls read that number back to find the same member. The set stays behind its handle until
 * SetupDiDestroyDeviceInfoList closes it.
 */
#include "platform/win32/setupapi.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/win32/device_interface.h"
#include "platform/win32/handle.h"
#include "platform/win32/registry.h"
#include "platform/win32/status.h"

namespace win32 {
namespace {

// The interfaces present when the set was made.
class DeviceInfoSet final : public KernelObject {
 public:
  explicit DeviceInfoSet(std::vector<DeviceInterfaceEntry> entries)
      : KernelObject(ObjectKind::Other), entries(std::move(entries)) {}
  // Callers hold positions in this vector, so its order and size must not change after
  // construction.
  std::vector<DeviceInterfaceEntry> entries;
};

// ObjectKind::Other does not by itself identify a device set, so the cast turns an object of
// another type into null. The returned shared_ptr keeps the set alive for the whole call, even if
// the handle is closed meanwhile.
std::shared_ptr<DeviceInfoSet> setOf(HDEVINFO handle) {
  return std::dynamic_pointer_cast<DeviceInfoSet>(lookupHandle(handle, ObjectKind::Other));
}

// Members carry their index + 1 in Reserved (devices also in DevInst).
const DeviceInterfaceEntry* memberOf(const DeviceInfoSet& set, ULONG_PTR reserved) {
  // With three entries, 1 to 3 are valid. Zero is refused, so a zero-filled structure names no
  // member. The pointer reaches into the set and must not outlive the caller's shared_ptr.
  return reserved >= 1 && reserved <= set.entries.size() ? &set.entries[reserved - 1] : nullptr;
}

BOOL setupFail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace
}  // namespace win32

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR /*Enumerator*/, HWND /*hwndParent*/, DWORD Flags) {
  // Only a query for one interface class is served. Failure is INVALID_HANDLE_VALUE, not null.
  if (!(Flags & DIGCF_DEVICEINTERFACE) || (Flags & DIGCF_ALLCLASSES) || ClassGuid == nullptr) {
    SetLastError(ERROR_INVALID_FLAGS);
    return INVALID_HANDLE_VALUE;
  }
  return win32::insertHandle(std::make_shared<win32::DeviceInfoSet>(win32::presentDeviceInterfaces(*ClassGuid)));
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA /*DeviceInfoData*/,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  auto set = win32::setOf(DeviceInfoSet);
  if (!set) return win32::setupFail(ERROR_INVALID_HANDLE);
  if (!InterfaceClassGuid || !DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return win32::setupFail(ERROR_INVALID_PARAMETER);
  // Walk the class's members up to the index asked for.
  DWORD seen = 0;
  for (std::size_t i = 0; i < set->entries.size(); ++i) {
    if (!(set->entries[i].interfaceClass == *InterfaceClassGuid)) continue;
    // seen advances only on entries of the requested class. For classes A, B, A and MemberIndex 1
    // of A, the entry at i = 2 matches and Reserved becomes 3, its position in the whole set plus
    // one.
    if (seen++ != MemberIndex) continue;
    DeviceInterfaceData->InterfaceClassGuid = set->entries[i].interfaceClass;
    DeviceInterfaceData->Flags = SPINT_ACTIVE;
    DeviceInterfaceData->Reserved = i + 1;
    return TRUE;
  }
  return win32::setupFail(ERROR_NO_MORE_ITEMS);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
  auto set = win32::setOf(DeviceInfoSet);
  if (!set) return win32::setupFail(ERROR_INVALID_HANDLE);
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return win32::setupFail(ERROR_INVALID_PARAMETER);
  // Each entry counts as one device, so the index applies directly, with no class filter.
  if (MemberIndex >= set->entries.size()) return win32::setupFail(ERROR_NO_MORE_ITEMS);
  DeviceInfoData->ClassGuid = set->entries[MemberIndex].interfaceClass;
  DeviceInfoData->DevInst = MemberIndex + 1;
  DeviceInfoData->Reserved = MemberIndex + 1;
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
  auto set = win32::setOf(DeviceInfoSet);
  if (!set) return win32::setupFail(ERROR_INVALID_HANDLE);
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA) || (PropertyBufferSize && !PropertyBuffer))
    return win32::setupFail(ERROR_INVALID_PARAMETER);
  const win32::DeviceInterfaceEntry* member = win32::memberOf(*set, DeviceInfoData->Reserved);
  if (!member) return win32::setupFail(ERROR_NO_MORE_ITEMS);
  if (Property != SPDRP_HARDWAREID) return win32::setupFail(ERROR_INVALID_DATA);
  // Every id gets its own terminator and one more ends the list: "AB" and "C" take 6 characters,
  // 12 bytes. No ids still gives 2 bytes.
  std::u16string multi;
  for (const auto& id : member->hardwareIds) {
    multi += id;
    multi.push_back(u'\0');
  }
  multi.push_back(u'\0');
  const DWORD needed = static_cast<DWORD>(multi.size() * sizeof(char16_t));
  // Size and type are set before the buffer check, so a caller can pass size 0 to learn how much
  // to allocate.
  if (RequiredSize) *RequiredSize = needed;
  if (PropertyRegDataType) *PropertyRegDataType = REG_MULTI_SZ;
  if (PropertyBufferSize < needed) return win32::setupFail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(PropertyBuffer, multi.data(), needed);
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
  auto set = win32::setOf(DeviceInfoSet);
  if (!set) return win32::setupFail(ERROR_INVALID_HANDLE);
  if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      (DeviceInterfaceDetailDataSize && !DeviceInterfaceDetailData) ||
      (!DeviceInterfaceDetailDataSize && DeviceInterfaceDetailData))
    return win32::setupFail(ERROR_INVALID_PARAMETER);
  const win32::DeviceInterfaceEntry* member = win32::memberOf(*set, DeviceInterfaceData->Reserved);
  if (!member) return win32::setupFail(ERROR_NO_MORE_ITEMS);
  constexpr std::size_t kPathAt = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  // cbSize is the fixed structure size, whereas this is the real buffer size: a 10-character path
  // needs kPathAt + 22 bytes, terminator included.
  const DWORD needed = static_cast<DWORD>(kPathAt + (member->devicePath.size() + 1) * sizeof(char16_t));
  if (RequiredSize) *RequiredSize = needed;
  if (DeviceInterfaceDetailData && DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
    return win32::setupFail(ERROR_INVALID_PARAMETER);
  // A size query with a null buffer ends here, before the copy, and leaves DeviceInfoData
  // untouched.
  if (DeviceInterfaceDetailDataSize < needed) return win32::setupFail(ERROR_INSUFFICIENT_BUFFER);
  auto* path = reinterpret_cast<BYTE*>(DeviceInterfaceDetailData) + kPathAt;
  std::memcpy(path, member->devicePath.c_str(), (member->devicePath.size() + 1) * sizeof(char16_t));
  if (DeviceInfoData) {
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return win32::setupFail(ERROR_INVALID_PARAMETER);
    DeviceInfoData->ClassGuid = member->interfaceClass;
    // Same numbering as SetupDiEnumDeviceInfo, so the result can go straight to
    // SetupDiGetDeviceRegistryPropertyW.
    DeviceInfoData->DevInst = static_cast<DWORD>(DeviceInterfaceData->Reserved);
    DeviceInfoData->Reserved = DeviceInterfaceData->Reserved;
  }
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  // Checking the type first keeps this call from closing a handle to some other kind of object.
  if (!win32::setOf(DeviceInfoSet)) return win32::setupFail(ERROR_INVALID_HANDLE);
  return CloseHandle(DeviceInfoSet);
}
