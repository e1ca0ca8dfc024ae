#include "platform/win32/handle.h"

#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace win32 {
namespace {

// Handle values count up in steps of 4 (as the platform's do) and are never reused while the
// process runs, so a handle used after its close finds nothing instead of a stranger's object.
constexpr std::uintptr_t kFirstHandle = 0x1000;
constexpr std::uintptr_t kHandleStep = 4;

struct HandleTable {
  std::mutex mu;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  std::uintptr_t next = kFirstHandle;
};

HandleTable& table() {
  static auto* t = new HandleTable;  // lives to the very end: threads may close handles at exit
  return *t;
}

thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace

std::mutex& waitLock() {
  static auto* mu = new std::mutex;
  return *mu;
}

namespace {

// The waits in progress, under waitLock().
std::vector<WaitBlock*>& waits() {
  static auto* list = new std::vector<WaitBlock*>;
  return *list;
}

}  // namespace

void startWait(WaitBlock& wait) { waits().push_back(&wait); }

void endWait(WaitBlock& wait) { std::erase(waits(), &wait); }

void notifyWaiters(const Waitable& object) {
  for (WaitBlock* wait : waits()) {
    const auto* end = wait->objects + wait->count;
    if (std::find_if(wait->objects, end, [&](const auto& o) { return o.get() == &object; }) != end)
      wait->changed.notify_all();
  }
}

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
  auto& t = table();
  std::lock_guard g(t.mu);
  const std::uintptr_t value = t.next;
  t.next += kHandleStep;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
  auto& t = table();
  std::lock_guard g(t.mu);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle, ObjectKind kind) {
  auto object = lookupHandle(handle);
  return object && object->kind() == kind ? object : nullptr;
}

std::size_t openHandleCount() {
  auto& t = table();
  std::lock_guard g(t.mu);
  return t.objects.size();
}

}  // namespace win32

namespace {
// The pseudo handle of the calling process.
HANDLE currentProcessPseudoHandle() { return INVALID_HANDLE_VALUE; }
}  // namespace

BOOL CloseHandle(HANDLE hObject) {
  std::shared_ptr<win32::KernelObject> object;
  {
    auto& t = win32::table();
    std::lock_guard g(t.mu);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(hObject));
    if (it != t.objects.end()) {
      object = std::move(it->second);
      t.objects.erase(it);
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->handleClosed();
  return TRUE;  // the object itself goes when its last reference does
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD /*dwDesiredAccess*/, BOOL /*bInheritHandle*/, DWORD dwOptions) {
  if (hSourceProcessHandle != currentProcessPseudoHandle() || hTargetProcessHandle != currentProcessPseudoHandle() ||
      lpTargetHandle == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto object = win32::lookupHandle(hSourceHandle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpTargetHandle = win32::insertHandle(object);
  if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
  return TRUE;
}

HANDLE GetCurrentProcess() { return currentProcessPseudoHandle(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetLastError() { return win32::t_lastError; }
void SetLastError(DWORD dwErrCode) { win32::t_lastError = dwErrCode; }
