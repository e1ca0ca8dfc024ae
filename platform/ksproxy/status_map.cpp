// What a program sees of a driver's status: the platform turns an NTSTATUS into a system error
// code and that into an HRESULT. The table holds the statuses the host and the drivers return.
#include "platform/ksproxy/ksproxy.h"

namespace ksproxy {

namespace {

struct StatusMapping {
  NTSTATUS status;
  DWORD error;
};

// NTSTATUS -> system error code, one row per status.
constexpr StatusMapping kStatusToError[] = {
    {STATUS_BUFFER_OVERFLOW, 234},               // ERROR_MORE_DATA
    {STATUS_NO_MORE_ENTRIES, 259},               // ERROR_NO_MORE_ITEMS
    {STATUS_DEVICE_BUSY, 170},                   // ERROR_BUSY
    {STATUS_UNSUCCESSFUL, 31},                   // ERROR_GEN_FAILURE
    {STATUS_NOT_IMPLEMENTED, 1},                 // ERROR_INVALID_FUNCTION
    {STATUS_INVALID_HANDLE, 6},                  // ERROR_INVALID_HANDLE
    {STATUS_INVALID_PARAMETER, 87},              // ERROR_INVALID_PARAMETER
    {STATUS_NO_SUCH_DEVICE, 2},                  // ERROR_FILE_NOT_FOUND
    {STATUS_INVALID_DEVICE_REQUEST, 1},          // ERROR_INVALID_FUNCTION
    {STATUS_END_OF_FILE, 38},                    // ERROR_HANDLE_EOF
    {STATUS_NO_MEMORY, 8},                       // ERROR_NOT_ENOUGH_MEMORY
    {STATUS_ACCESS_DENIED, 5},                   // ERROR_ACCESS_DENIED
    {STATUS_BUFFER_TOO_SMALL, 122},              // ERROR_INSUFFICIENT_BUFFER
    {STATUS_OBJECT_NAME_NOT_FOUND, 2},           // ERROR_FILE_NOT_FOUND
    {STATUS_INSUFFICIENT_RESOURCES, 1450},       // ERROR_NO_SYSTEM_RESOURCES
    {STATUS_DEVICE_NOT_CONNECTED, 21},           // ERROR_NOT_READY
    {STATUS_DEVICE_NOT_READY, 21},               // ERROR_NOT_READY
    {STATUS_IO_TIMEOUT, 121},                    // ERROR_SEM_TIMEOUT
    {STATUS_NOT_SUPPORTED, 50},                  // ERROR_NOT_SUPPORTED
    {STATUS_CANCELLED, 995},                     // ERROR_OPERATION_ABORTED
    {STATUS_DEVICE_CONFIGURATION_ERROR, 87},     // ERROR_INVALID_PARAMETER
    {STATUS_INVALID_DEVICE_STATE, 22},           // ERROR_BAD_COMMAND
    {STATUS_NOT_FOUND, 1168},                    // ERROR_NOT_FOUND (E_PROP_ID_UNSUPPORTED)
    {STATUS_PROPSET_NOT_FOUND, 1170},            // ERROR_SET_NOT_FOUND (E_PROP_SET_UNSUPPORTED)
    {STATUS_NO_MATCH, 1169},                     // ERROR_NO_MATCH
    {STATUS_DEVICE_REMOVED, 55},                 // ERROR_DEV_NOT_EXIST
};

// What the platform answers for a status it has no system error code for.
constexpr DWORD kErrorMrMidNotFound = 317;

}  // namespace

DWORD ntStatusToWin32Error(NTSTATUS status) {
  if (status == STATUS_SUCCESS) return ERROR_SUCCESS;
  for (const StatusMapping& m : kStatusToError)
    if (m.status == status) return m.error;
  return kErrorMrMidNotFound;
}

HRESULT ntStatusToHresult(NTSTATUS status) {
  // Success statuses (STATUS_PENDING and the like included) complete the call.
  if (NT_SUCCESS(status)) return S_OK;
  return HRESULT_FROM_WIN32(ntStatusToWin32Error(status));
}

}  // namespace ksproxy
