// Driver statuses as programs see them through the proxy.
#include <gtest/gtest.h>

#include "platform/ksproxy/ksproxy.h"

namespace {

struct StatusCase {
  NTSTATUS status;
  HRESULT expected;
};

constexpr StatusCase kCases[] = {
    {STATUS_SUCCESS, S_OK},
    {STATUS_PENDING, S_OK},                                   // success statuses complete the call
    {STATUS_BUFFER_OVERFLOW, hresult(0x800700EA)},            // ERROR_MORE_DATA: a size query
    {STATUS_UNSUCCESSFUL, hresult(0x8007001F)},               // ERROR_GEN_FAILURE
    {STATUS_INVALID_PARAMETER, E_INVALIDARG},                 // ERROR_INVALID_PARAMETER
    {STATUS_INVALID_DEVICE_REQUEST, hresult(0x80070001)},     // ERROR_INVALID_FUNCTION
    {STATUS_NOT_IMPLEMENTED, hresult(0x80070001)},
    {STATUS_BUFFER_TOO_SMALL, hresult(0x8007007A)},           // ERROR_INSUFFICIENT_BUFFER
    {STATUS_INSUFFICIENT_RESOURCES, hresult(0x800705AA)},     // ERROR_NO_SYSTEM_RESOURCES
    {STATUS_NOT_FOUND, E_PROP_ID_UNSUPPORTED},                // an item the driver lacks
    {STATUS_PROPSET_NOT_FOUND, E_PROP_SET_UNSUPPORTED},       // a set the driver lacks
    {STATUS_DEVICE_REMOVED, hresult(0x80070037)},             // ERROR_DEV_NOT_EXIST
    {STATUS_DEVICE_NOT_CONNECTED, hresult(0x80070015)},       // ERROR_NOT_READY
    {STATUS_CANCELLED, hresult(0x800703E3)},                  // ERROR_OPERATION_ABORTED
    {STATUS_INVALID_HANDLE, E_HANDLE},
    {STATUS_NOT_SUPPORTED, hresult(0x80070032)},              // ERROR_NOT_SUPPORTED
    {STATUS_INVALID_DEVICE_STATE, hresult(0x80070016)},       // ERROR_BAD_COMMAND
    {ntstatus(0xC0DE0001), hresult(0x8007013D)},              // no system error: ERROR_MR_MID_NOT_FOUND
};

TEST(StatusMapping, DriverStatusesBecomeThePlatformsResults) {
  for (const StatusCase& c : kCases)
    EXPECT_EQ(ksproxy::ntStatusToHresult(c.status), c.expected) << std::hex << "status 0x" << c.status;
}

}  // namespace
