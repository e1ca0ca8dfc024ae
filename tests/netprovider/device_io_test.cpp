// The platform calls the receiver rests on, against a scripted device interface: SetupAPI
// enumeration with its buffer sizes, the open of an interface path through CreateFileW, overlapped
// requests that complete later into the caller's buffer, their cancel and close, the device's
// removal, and IsWow64Process found by name in "kernel32".
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win32/device_interface.h"
#include "platform/win32/file.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_module.h"

namespace {

// A fake device is registered under this class and driven through the ordinary Win32 calls, so the
// tests cover enumeration, opening, requests and teardown with no hardware. Registered keeps the
// device listed for the length of a test, and ScriptedDevice plays the driver, either answering
// inside the call or holding the request id for the test to complete. A held request can end by
// completion, cancel, device removal or closing the handle, and each ending is checked through the
// OVERLAPPED, its event and the caller's buffer. The last test needs no device and covers module
// and function lookup.
constexpr GUID kClass = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Answers code 1 at once with its input reversed; keeps code 2 until the test completes it.
class ScriptedDevice final : public win32::DeviceInterfaceHandler {
 public:
  void request(const win32::DeviceRequest& r) override {
    if (r.ioControlCode == 1) {
      // Reversing the input makes a real answer distinguishable from a buffer that was merely
      // echoed: 1, 2, 3 comes back as 3, 2, 1.
      std::vector<BYTE> out(r.input.rbegin(), r.input.rend());
      // Completion happens inside the callback, before DeviceIoControl has returned, so the
      // request must already be completable when the handler is told of it.
      win32::completeDeviceRequest(r.id, ERROR_SUCCESS, out);
      return;
    }
    std::lock_guard g(mu);
    // Ids stay in this list after their request has ended, so back() is the newest request and not
    // necessarily a pending one.
    kept.push_back(r.id);
  }
  void cancelled(std::uint64_t id, win32::DeviceRequestEnd) override {
    std::lock_guard g(mu);
    cancelledIds.push_back(id);
  }
  std::mutex mu;
  std::vector<std::uint64_t> kept;
  std::vector<std::uint64_t> cancelledIds;
};

struct Registered {
  // The initializer of device runs before this body even though the member is declared below, so
  // the handler exists when it is registered.
  Registered() {
    registration = win32::registerDeviceInterface(
        {kClass, u"\\\\?\\usb#vid_1234&pid_5678#1#{12345678-1111-2222-0102-030405060708}", {u"USB\\VID_1234", u"X"}},
        device);
  }
  // Some tests remove the device themselves, so this can be a second removal of the same
  // registration and has to be harmless.
  ~Registered() { win32::removeDeviceInterface(registration); }
  std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
  std::uint64_t registration;
};

TEST(DeviceInterfaces, SetupApiListsThePresentInterfacesWithTheirIdsAndPaths) {
  Registered r;
  HDEVINFO set = SetupDiGetClassDevsW(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA iface{};
  // SetupAPI recognizes the structure by its size field, so it must be filled in before the call.
  iface.cbSize = sizeof iface;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &iface));
  // Index 1 must already be past the end: exactly one interface is present, which also requires
  // earlier tests to have removed theirs.
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 1, &iface));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
  DWORD type = 0, needed = 0;
  BYTE small[8];
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_HARDWAREID, &type, small, sizeof small, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // 12 characters and a null, one character and a null, then the null that ends the list: 16
  // characters, or 32 bytes.
  EXPECT_EQ(needed, (12u + 1 + 1 + 1 + 1) * 2);
  std::vector<char16_t> ids(needed / 2);
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_HARDWAREID, &type,
                                                reinterpret_cast<BYTE*>(ids.data()), needed, nullptr));
  EXPECT_EQ(type, REG_MULTI_SZ);
  // The explicit length of 16 is needed because the literal contains nulls, at which the plain
  // constructor would stop.
  EXPECT_EQ(std::u16string(ids.begin(), ids.end()), std::u16string(u"USB\\VID_1234\0X\0\0", 16));

  needed = 0;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &needed, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Eight-byte elements give the structure suitable alignment, and the + 1 covers the remainder of
  // the division.
  std::vector<std::uint64_t> storage(needed / 8 + 1);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
  // The size field must be that of the fixed structure, not of the whole buffer; one byte more is
  // refused.
  detail->cbSize = sizeof *detail + 1;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, needed, nullptr, nullptr));
  detail->cbSize = sizeof *detail;
  // Two bytes less is exactly one character short, so the path with its terminator no longer fits.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, needed - 2, nullptr, nullptr));
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, needed, nullptr, nullptr));
  EXPECT_EQ(std::u16string(detail->DevicePath),
            u"\\\\?\\usb#vid_1234&pid_5678#1#{12345678-1111-2222-0102-030405060708}");
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

  // A removed device is not listed and its path opens nothing.
  win32::removeDeviceInterface(r.registration);
  set = SetupDiGetClassDevsW(&kClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &iface));
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_EQ(CreateFileW(u"\\\\?\\usb#vid_1234&pid_5678#1#{12345678-1111-2222-0102-030405060708}", GENERIC_READ, 0,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(DeviceInterfaces, OverlappedRequestsCompleteIntoTheCallersBufferAndCancelOrCloseEndThem) {
  Registered r;
  // The path was registered in lower case; opening it in upper case shows that the lookup ignores
  // case.
  HANDLE h = CreateFileW(u"\\\\?\\USB#VID_1234&PID_5678#1#{12345678-1111-2222-0102-030405060708}",
                         GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  // At once, synchronously: the answer is cut to the output buffer.
  BYTE in[3] = {1, 2, 3}, out[2] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, 1, in, sizeof in, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(returned, 2u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 2);

  // Later: pending, the event reset when it starts and set when the answer is in the buffer.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  BYTE buffer[4] = {};
  EXPECT_FALSE(DeviceIoControl(h, 2, nullptr, 0, buffer, sizeof buffer, &returned, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &returned, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  // Six bytes for a buffer of four: the surplus is dropped, the request still succeeds and the
  // count says 4.
  const BYTE answer[6] = {9, 8, 7, 6, 5, 4};
  ASSERT_TRUE(win32::completeDeviceRequest(r.device->kept.back(), ERROR_SUCCESS, answer));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(h, &ov, &returned, TRUE));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 4), (std::vector<BYTE>{9, 8, 7, 6}));
  EXPECT_FALSE(win32::completeDeviceRequest(r.device->kept.back(), ERROR_SUCCESS, answer)) << "only once";

  // Cancelled: aborted, and the device is told; nothing left to cancel after.
  EXPECT_FALSE(DeviceIoControl(h, 2, nullptr, 0, buffer, sizeof buffer, &returned, &ov));
  ASSERT_TRUE(CancelIoEx(h, &ov));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &returned, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(r.device->cancelledIds.back(), r.device->kept.back());
  EXPECT_FALSE(CancelIoEx(h, &ov));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

  // Removal ends what is pending and refuses what comes after; closing still works.
  EXPECT_FALSE(DeviceIoControl(h, 2, nullptr, 0, buffer, sizeof buffer, &returned, &ov));
  win32::removeDeviceInterface(r.registration);
  // Waiting without limit is fine here, since the removal has already ended the request. The error
  // differs from the one after a cancel, so callers can tell the two apart.
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &returned, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  // Code 1 would normally be answered at once; now it fails before the device can reply.
  EXPECT_FALSE(DeviceIoControl(h, 1, in, sizeof in, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(CloseHandle(h));
  CloseHandle(event);
}

TEST(DeviceInterfaces, ClosingTheHandleAbortsItsPendingRequests) {
  Registered r;
  HANDLE h = CreateFileW(u"\\\\?\\usb#vid_1234&pid_5678#1#{12345678-1111-2222-0102-030405060708}",
                         GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // This event starts unsignalled, so finding it set after the close means that the close ended
  // the request.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  BYTE buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(h, 2, nullptr, 0, buffer, sizeof buffer, &returned, &ov));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // The handle is gone, so GetOverlappedResult cannot be asked; the status is read straight from
  // the OVERLAPPED, which must outlive the close.
  EXPECT_EQ(ov.Internal, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(buffer[0], 0xAA) << "an aborted request delivers nothing";
  EXPECT_EQ(r.device->cancelledIds.size(), 1u);
  CloseHandle(event);
}

TEST(SystemModule, Kernel32GivesIsWow64ProcessByNameAndItIsNeverWow64Here) {
  HMODULE kernel = GetModuleHandleW(u"KERNEL32.DLL");
  ASSERT_NE(kernel, nullptr);
  // Neither case nor a missing extension matters: both spellings give the same module.
  EXPECT_EQ(GetModuleHandleW(u"kernel32"), kernel);
  using IsWow64ProcessFunction = BOOL (*)(HANDLE, PBOOL);
  auto query = reinterpret_cast<IsWow64ProcessFunction>(GetProcAddress(kernel, "IsWow64Process"));
  ASSERT_NE(query, nullptr);
  // Starts as TRUE so that the FALSE below must have been written by the call.
  BOOL wow64 = TRUE;
  ASSERT_TRUE(query(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);
  EXPECT_EQ(GetProcAddress(kernel, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // An ordinal is a small number in place of the name pointer, so the lookup must recognize it and
  // not read it as a string.
  EXPECT_EQ(GetProcAddress(kernel, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_TRUE(FreeLibrary(kernel));
  EXPECT_EQ(GetModuleHandleW(u"kernel32"), kernel) << "never unloaded";
}

}  // namespace
