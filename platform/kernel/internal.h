// Shared state of the kernel layer's implementation files (not for drivers).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"

struct DEVICE_OBJECT;

namespace kernel::detail {

// The dispatcher lock: every dispatcher object's state changes under it, and every kernel wait
// blocks on the one condition it notifies.
std::mutex& dispatcherMutex();
std::condition_variable& dispatcherChanged();

// Starts a thread of the kernel layer. The clock is held from the call until the new thread has
// registered with it, so virtual time cannot jump while the thread is on its way. `body` runs
// registered; `afterClock` runs once the thread has left the clock (it may signal waiters that
// then tear the clock down).
void spawnThread(std::function<void()> body, std::function<void()> afterClock);

// Monotonic deadline for a kernel time-out (null = none, negative = relative, positive = absolute
// system time, zero = now).
std::int64_t deadlineFor(const LARGE_INTEGER* timeout);

// The thread object of a system thread becomes signalled when it ends.
void signalThreadEnded(KTHREAD* thread);

struct KernelFile;
// Kernel handles: threads and files.
struct HandleEntry {
  KTHREAD* thread = nullptr;
  std::shared_ptr<KernelFile> file;
};
HANDLE insertHandle(HandleEntry entry);
bool findHandle(HANDLE handle, HandleEntry* entry);
bool removeHandle(HANDLE handle, HandleEntry* entry);
void releaseThreadReference(KTHREAD* thread);

// Device-object references (work items, IoGetAttachedDeviceReference).
void referenceDevice(::DEVICE_OBJECT* device);
void dereferenceDevice(::DEVICE_OBJECT* device);

}  // namespace kernel::detail
