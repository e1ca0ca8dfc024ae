// Kernel-object handles of the user-mode platform layer: one process-wide table from HANDLE values
// to reference-counted objects with a kind tag, CloseHandle, DuplicateHandle, and the thread's
// last-error value.
//
// Objects that can be waited on (events, semaphores, mutexes, threads, and whatever other layers
// add, such as waitable timers) derive from Waitable. Their signalled state is guarded by one
// process-wide wait lock, so that WaitForMultipleObjects can look at, and take, several objects
// at once; every change of a signalled state calls notifyWaiters() with that lock held. Each
// waiting thread blocks on a condition of its own (WaitBlock), so that a signal wakes only the
// threads that wait on the object it signalled.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/win32/status.h"
#include "platform/win32/types.h"

namespace win32 {

enum class ObjectKind { Event, Semaphore, Mutex, Thread, File, Timer, Other };

class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  ObjectKind kind() const { return kind_; }
  // Called when a handle to the object is closed (a file cancels its pending I/O, say).
  virtual void handleClosed() {}

 private:
  ObjectKind kind_;
};

class Waitable;

// The lock that guards every Waitable's state.
std::mutex& waitLock();

// A thread's wait on `count` objects, listed (with waitLock() held) from startWait to endWait.
struct WaitBlock {
  const std::shared_ptr<Waitable>* objects;
  std::size_t count;
  std::condition_variable changed;
};
void startWait(WaitBlock& wait);
void endWait(WaitBlock& wait);
// With waitLock() held: wakes the waits on `object` to look again.
void notifyWaiters(const Waitable& object);

class Waitable : public KernelObject {
 public:
  using KernelObject::KernelObject;
  // With waitLock() held: would a wait by the calling thread be satisfied now?
  virtual bool signalledForCaller() const = 0;
  // The same for a wait by `thread` (the clock looks at a sleeping wait from another thread).
  virtual bool signalledFor(DWORD thread) const { return signalledForCaller(); }
  // With waitLock() held and signalledForCaller(): takes the object for the calling thread (resets
  // an auto-reset event, takes a semaphore count, owns a mutex). Returns true when the object was
  // an abandoned mutex.
  virtual bool acquireForCaller() = 0;
};

// Enters `object` into the table and returns its new handle (never NULL or INVALID_HANDLE_VALUE).
HANDLE insertHandle(std::shared_ptr<KernelObject> object);
// The object behind `handle`, or null for a handle that is not (or no longer) in the table.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);
// As lookupHandle, only when the object has the given kind.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle, ObjectKind kind);
// Number of open handles in the table (lets tests find leaks).
std::size_t openHandleCount();

}  // namespace win32

// Accepted for signature compatibility; descriptors and inheritance have no meaning here.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

BOOL CloseHandle(HANDLE hObject);

inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;
// Only within the calling process: both process handles must be GetCurrentProcess().
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
