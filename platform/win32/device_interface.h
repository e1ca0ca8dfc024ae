// User-mode device interfaces: a process-wide table of the interfaces that device providers
// (simulated devices now) register, each with its interface class, device path, hardware ids and a
// request handler; the open of an interface path (CreateFileW routes such paths here); and the
// device I/O calls on such a handle: DeviceIoControl, synchronous or overlapped, CancelIoEx and
// GetOverlappedResult. SetupAPI enumeration over the same table is in setupapi.h.
//
// A request carries bytes only: the handler gets the control code, a copy of the input and the
// output length, and answers with completeDeviceRequest, at once (inside its request call) or
// later from any thread. Completion copies the answer into the caller's output buffer (at most its
// length), and for an overlapped request writes the OVERLAPPED record and signals its event, as
// the platform's I/O manager does: the caller's buffer and OVERLAPPED must stay alive until the
// request has completed. Closing a handle, CancelIoEx and the removal of the interface complete
// pending requests at once (ERROR_OPERATION_ABORTED, or ERROR_DEVICE_NOT_CONNECTED on removal).
//
// OVERLAPPED.Internal holds STATUS_PENDING while a request is pending and its Win32 result (0 for
// success) once it has completed; InternalHigh holds the bytes delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/guid.h"
#include "platform/win32/handle.h"
#include "platform/win32/types.h"

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// CreateFileW flag: requests on the handle may complete later (overlapped I/O).
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// FALSE with the request's error when it failed. With an OVERLAPPED on a handle opened with
// FILE_FLAG_OVERLAPPED, a request the device keeps returns FALSE with ERROR_IO_PENDING (its event
// is reset when the request starts and set when it completes); without one the call waits for the
// completion. ERROR_INVALID_HANDLE for a handle that is not a device interface,
// ERROR_DEVICE_NOT_CONNECTED once the device is gone.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
// Completes the handle's pending requests (those of lpOverlapped only, when given) as aborted.
// FALSE with ERROR_NOT_FOUND when none was pending.
BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped);
// The result of an overlapped request. While it is pending: FALSE with ERROR_IO_INCOMPLETE, or
// with bWait the call waits until it has completed (whatever the state of its event).
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);

namespace win32 {

struct DeviceInterfaceEntry {
  GUID interfaceClass;
  std::u16string devicePath;  // "\\?\usb#vid_0511&pid_0250#...#{class}"
  std::vector<std::u16string> hardwareIds;
};

struct DeviceRequest {
  std::uint64_t id;      // answer with completeDeviceRequest(id, ...)
  std::uint64_t openId;  // the open handle it came through
  DWORD ioControlCode;
  std::vector<BYTE> input;
  DWORD outputLength;
};

// Why a kept request ended without the device's answer.
enum class DeviceRequestEnd { Cancelled, HandleClosed, DeviceRemoved };

class DeviceInterfaceHandler {
 public:
  virtual ~DeviceInterfaceHandler() = default;
  virtual void opened(std::uint64_t openId) {}
  // The handle is closed; its pending requests have been completed as aborted already.
  virtual void closed(std::uint64_t openId) {}
  // Called without any lock of the table held.
  virtual void request(const DeviceRequest& request) = 0;
  // A request the handler kept was completed by CancelIoEx, the close of its handle or the
  // removal: forget it.
  virtual void cancelled(std::uint64_t requestId, DeviceRequestEnd why) {}
};

// Makes the interface present; the returned id (never 0) removes it.
std::uint64_t registerDeviceInterface(DeviceInterfaceEntry entry, std::shared_ptr<DeviceInterfaceHandler> handler);
// The device is gone: the interface is no longer listed or opened, requests pending on its handles
// complete with ERROR_DEVICE_NOT_CONNECTED, and so do later requests on handles still open.
void removeDeviceInterface(std::uint64_t id);
// Present interfaces of the class, in registration order.
std::vector<DeviceInterfaceEntry> presentDeviceInterfaces(REFGUID interfaceClass);
// Completes a pending request with `error` (0 for success) and the output bytes. False when the
// request is no longer pending (cancelled, or completed before).
bool completeDeviceRequest(std::uint64_t requestId, DWORD error, std::span<const BYTE> output = {});

// Whether the path has the form of a device interface path ("\\?\" ... "#{" ...).
bool isDeviceInterfacePath(LPCWSTR path);
// CreateFileW for an interface path: INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when no
// present interface has it (paths compare without regard to ASCII case). Sharing is not checked.
HANDLE openDeviceInterface(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, DWORD flagsAndAttributes);

}  // namespace win32
