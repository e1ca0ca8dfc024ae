/*
 * Carries device control calls from callers to registered handlers and brings the answers back,
 * over one process-wide table of interfaces and pending requests under a single mutex. Opening a
 * path gives a handle object with its own open id; DeviceIoControl files a pending record under a
 * fresh id before it calls the handler, then either waits or returns while the request is still
 * pending. Answers and aborts alike end in finishLocked, which fills the caller's memory and drops
 * the record under the lock, so a request can finish only once.
 */
#include "platform/win32/device_interface.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/win32/status.h"
#include "platform/win32/sync.h"

namespace win32 {
namespace {

struct Interface {
  std::uint64_t id = 0;
  DeviceInterfaceEntry entry;
  std::shared_ptr<DeviceInterfaceHandler> handler;
  // Cleared under the table's lock on removal. Open handles keep the record alive through their
  // shared_ptr, so this flag is how DeviceIoControl learns that the device is gone.
  bool present = true;
};

// One request between DeviceIoControl and its completion.
struct Pending {
  // Ties the request to one open handle, so that a close or CancelIoEx aborts only what came
  // through that handle.
  std::uint64_t openId = 0;
  std::shared_ptr<Interface> iface;
  BYTE* output = nullptr;
  DWORD outputLength = 0;
  OVERLAPPED* overlapped = nullptr;  // null for a request the caller waits for
  HANDLE event = nullptr;
  // The outcome fields are read by the waiting caller after the record has left the table; its own
  // shared_ptr keeps them alive.
  bool done = false;
  DWORD error = ERROR_SUCCESS;
  DWORD bytes = 0;
};

// Lock order: the table's lock, then the wait lock (SetEvent). Handlers are never called with the
// table's lock held.
struct InterfaceTable {
  std::mutex mu;
  // Shared by all waiters: a completion wakes every one of them, and each checks its own request
  // again.
  std::condition_variable completed;
  std::vector<std::shared_ptr<Interface>> interfaces;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending;
  // One counter for interface, open and request ids. It starts at 1, so 0 is never a valid id.
  std::uint64_t nextId = 1;
};

InterfaceTable& interfaceTable() {
  static auto* t = new InterfaceTable;  // lives to the very end: handles may be closed at exit
  return *t;
}

class DeviceHandle final : public KernelObject {
 public:
  DeviceHandle(std::shared_ptr<Interface> iface, std::uint64_t openId, bool overlapped)
      : KernelObject(ObjectKind::File), iface_(std::move(iface)), openId_(openId), overlapped_(overlapped) {}
  void handleClosed() override;

  const std::shared_ptr<Interface>& iface() const { return iface_; }
  std::uint64_t openId() const { return openId_; }
  bool overlapped() const { return overlapped_; }

 private:
  std::shared_ptr<Interface> iface_;
  std::uint64_t openId_;
  bool overlapped_;
};

std::shared_ptr<DeviceHandle> deviceOf(HANDLE handle) {
  // Ordinary files have the kind File too; the cast tells them apart and gives null for a handle
  // that is not a device.
  return std::dynamic_pointer_cast<DeviceHandle>(lookupHandle(handle, ObjectKind::File));
}

// With the table's lock held: completes one request, writing the caller's buffer and OVERLAPPED.
void finishLocked(InterfaceTable& t, std::uint64_t id, Pending& p, DWORD error, std::span<const BYTE> output) {
  // A longer answer is cut without an error: 64 bytes for a request with room for 16 copy 16, and
  // 16 is the count reported.
  const std::size_t n = std::min<std::size_t>(output.size(), p.outputLength);
  if (error == ERROR_SUCCESS && n != 0 && p.output) std::memcpy(p.output, output.data(), n);
  p.done = true;
  p.error = error;
  p.bytes = error == ERROR_SUCCESS ? static_cast<DWORD>(n) : 0;
  if (p.overlapped) {
    p.overlapped->InternalHigh = p.bytes;
    p.overlapped->Internal = error;
    // Signalled after both fields are written, so a thread woken by the event finds the result in
    // place.
    if (p.event) SetEvent(p.event);
  }
  // Once the id is gone, a second completion finds nothing. The callers hold a shared_ptr to the
  // record, so p outlives this erase.
  t.pending.erase(id);
  t.completed.notify_all();
}

// Completes every pending request that `match` selects with `error`; tells the handlers after.
template <typename Match>
void abortWhere(Match match, DWORD error, DeviceRequestEnd why, bool* any = nullptr) {
  auto& t = interfaceTable();
  // Collected under the lock but called after it is released: a handler may call back into the
  // table, and the mutex is not recursive.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<DeviceInterfaceHandler>>> told;
  {
    std::lock_guard g(t.mu);
    for (auto it = t.pending.begin(); it != t.pending.end();) {
      // Steps on before finishLocked erases the current entry, which would leave the iterator
      // invalid.
      auto current = it++;
      if (!match(*current->second)) continue;
      auto keep = current->second;
      told.emplace_back(current->first, keep->iface->handler);
      finishLocked(t, current->first, *keep, error, {});
    }
  }
  if (any) *any = !told.empty();
  for (auto& [id, handler] : told) handler->cancelled(id, why);
}

void DeviceHandle::handleClosed() {
  const std::uint64_t open = openId_;
  abortWhere([open](const Pending& p) { return p.openId == open; }, ERROR_OPERATION_ABORTED,
             DeviceRequestEnd::HandleClosed);
  // Comes after the aborts, so the handler has been told of each cancelled request before it hears
  // of the close. The handler is reached even when the interface was removed earlier, as iface_
  // still holds it.
  iface_->handler->closed(open);
}

char16_t foldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool samePath(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return foldAscii(x) == foldAscii(y);
         });
}

}  // namespace

std::uint64_t registerDeviceInterface(DeviceInterfaceEntry entry, std::shared_ptr<DeviceInterfaceHandler> handler) {
  auto& t = interfaceTable();
  auto iface = std::make_shared<Interface>();
  iface->entry = std::move(entry);
  iface->handler = std::move(handler);
  std::lock_guard g(t.mu);
  iface->id = t.nextId++;
  t.interfaces.push_back(iface);
  return iface->id;
}

void removeDeviceInterface(std::uint64_t id) {
  auto& t = interfaceTable();
  {
    std::lock_guard g(t.mu);
    auto it = std::find_if(t.interfaces.begin(), t.interfaces.end(), [id](const auto& i) { return i->id == id; });
    // An unknown id, or one removed before, changes nothing.
    if (it == t.interfaces.end()) return;
    (*it)->present = false;
    t.interfaces.erase(it);
  }
  // The order matters: DeviceIoControl tests the present flag and files its request under the same
  // lock, so once the flag is cleared no new request can slip in behind this sweep.
  abortWhere([id](const Pending& p) { return p.iface->id == id; }, ERROR_DEVICE_NOT_CONNECTED,
             DeviceRequestEnd::DeviceRemoved);
}

std::vector<DeviceInterfaceEntry> presentDeviceInterfaces(REFGUID interfaceClass) {
  auto& t = interfaceTable();
  std::lock_guard g(t.mu);
  std::vector<DeviceInterfaceEntry> out;
  for (const auto& i : t.interfaces)
    if (i->present && i->entry.interfaceClass == interfaceClass) out.push_back(i->entry);
  return out;
}

bool completeDeviceRequest(std::uint64_t requestId, DWORD error, std::span<const BYTE> output) {
  auto& t = interfaceTable();
  std::lock_guard g(t.mu);
  auto it = t.pending.find(requestId);
  // A late or repeated answer ends here without touching the caller's buffer, which may no longer
  // exist.
  if (it == t.pending.end()) return false;
  auto keep = it->second;
  finishLocked(t, requestId, *keep, error, output);
  return true;
}

bool isDeviceInterfacePath(LPCWSTR path) {
  if (path == nullptr) return false;
  const std::u16string_view p(path);
  // Both parts are needed: "\\?\C:\a.txt" has the prefix but no "#{", and so stays a file path.
  return p.starts_with(u"\\\\?\\") && p.find(u"#{") != std::u16string_view::npos;
}

HANDLE openDeviceInterface(LPCWSTR path, DWORD /*desiredAccess*/, DWORD /*shareMode*/, DWORD flagsAndAttributes) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto& t = interfaceTable();
  std::shared_ptr<Interface> found;
  std::uint64_t openId = 0;
  {
    std::lock_guard g(t.mu);
    for (const auto& i : t.interfaces) {
      if (i->present && samePath(i->entry.devicePath, path)) {
        found = i;
        break;
      }
    }
    if (found) openId = t.nextId++;
  }
  if (!found) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The handler learns the open id before the handle exists, so before a request can carry it. If
  // the interface is removed meanwhile, the open still succeeds and later requests fail as not
  // connected.
  found->handler->opened(openId);
  SetLastError(ERROR_SUCCESS);
  return insertHandle(std::make_shared<DeviceHandle>(found, openId, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0));
}

}  // namespace win32

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  auto device = win32::deviceOf(hDevice);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A null buffer is accepted only with length 0.
  if ((nInBufferSize && !lpInBuffer) || (nOutBufferSize && !lpOutBuffer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // An OVERLAPPED on a handle opened without FILE_FLAG_OVERLAPPED is left untouched, and the call
  // waits.
  const bool overlapped = lpOverlapped != nullptr && device->overlapped();
  auto& t = win32::interfaceTable();
  auto p = std::make_shared<win32::Pending>();
  p->openId = device->openId();
  p->iface = device->iface();
  p->output = static_cast<BYTE*>(lpOutBuffer);
  p->outputLength = nOutBufferSize;
  win32::DeviceRequest request{0, device->openId(), dwIoControlCode, {}, nOutBufferSize};
  if (nInBufferSize) {
    const auto* in = static_cast<const BYTE*>(lpInBuffer);
    request.input.assign(in, in + nInBufferSize);
  }
  if (overlapped) {
    p->overlapped = lpOverlapped;
    p->event = lpOverlapped->hEvent;
    // Must come before the handler runs: it may complete the request inside its call, and a later
    // reset would wipe out that signal.
    if (p->event) ResetEvent(p->event);
  }
  {
    std::lock_guard g(t.mu);
    if (!device->iface()->present) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    request.id = t.nextId++;
    if (overlapped) {
      lpOverlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
      lpOverlapped->InternalHigh = 0;
    }
    // Filed before the handler is called, since an answer given inside request() must find the
    // record.
    t.pending.emplace(request.id, p);
  }
  device->iface()->handler->request(request);

  std::unique_lock hold(t.mu);
  // Already done means the handler answered inside its call; an overlapped request then returns
  // its result directly instead of ERROR_IO_PENDING.
  if (!p->done) {
    if (overlapped) {
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    // There is no time limit: the wait ends with the answer, or with an abort from another thread.
    t.completed.wait(hold, [&] { return p->done; });
  }
  if (lpBytesReturned) *lpBytesReturned = p->bytes;
  if (p->error != ERROR_SUCCESS) {
    SetLastError(p->error);
    return FALSE;
  }
  return TRUE;
}

BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
  auto device = win32::deviceOf(hFile);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::uint64_t open = device->openId();
  bool any = false;
  win32::abortWhere(
      [open, lpOverlapped](const win32::Pending& p) {
        // A null lpOverlapped selects everything on this handle, requests that other threads wait
        // for included. A given one is compared by address, and so never matches those waiting
        // requests.
        return p.openId == open && (lpOverlapped == nullptr || p.overlapped == lpOverlapped);
      },
      ERROR_OPERATION_ABORTED, win32::DeviceRequestEnd::Cancelled, &any);
  if (!any) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
  if (!win32::deviceOf(hFile) || lpOverlapped == nullptr) {
    SetLastError(lpOverlapped ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& t = win32::interfaceTable();
  std::unique_lock hold(t.mu);
  // The state is read from the caller's record, because the table forgets a request as soon as it
  // completes.
  const auto pending = [&] { return lpOverlapped->Internal == static_cast<ULONG_PTR>(STATUS_PENDING); };
  if (pending()) {
    if (!bWait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    // Waits on the table's condition variable and not on the event, so a record with a null hEvent
    // works too.
    t.completed.wait(hold, [&] { return !pending(); });
  }
  if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
  if (lpOverlapped->Internal != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(lpOverlapped->Internal));
    return FALSE;
  }
  return TRUE;
}
