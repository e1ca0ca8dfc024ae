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

// The dispatcher lock: every dispatcher object's state changes under it.
std::mutex& dispatcherMutex();
// Wakes the kernel waits on `object` (a dispatcher header), with the dispatcher lock held: each
// wait blocks on a condition of its own, so a signal wakes only the threads that wait on what it
// signalled.
void wakeWaitersOf(const DISPATCHER_HEADER* object);

// Starts a thread of the kernel layer. The clock is held from the call until the new thread has
// registered with it, so virtual time cannot jump while the thread is on its way. `body` runs
// registered. `signalOnEnd`, when given, becomes signalled in the same step, under the dispatcher
// lock, as the thread leaves the clock: a virtual clock cannot time out a waiter on the thread in
// between, and the waiter cannot go on (and perhaps tear the clock down) before the thread is done
// with the clock. `afterClock` runs after that (it may signal waiters of its own).
// A system thread gets an OS thread of its own. A work item runs on a worker thread, as on the
// platform: a worker whose item has returned waits a moment for the next one before it ends.
enum class ThreadKind { System, Worker };
void spawnThread(std::function<void()> body, std::function<void()> afterClock, KTHREAD* signalOnEnd = nullptr,
                 ThreadKind kind = ThreadKind::System);

// Monotonic deadline for a kernel time-out (null = none, negative = relative, positive = absolute
// system time, zero = now).
std::int64_t deadlineFor(const LARGE_INTEGER* timeout);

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
