/*
 * Implements IRQL, spin locks and waitable objects on ordinary threads. IRQL is a per-thread
 * number that the assertions check, while exclusion between threads comes from the locks. Events,
 * mutexes and semaphores share a header whose SignalState is changed under the single dispatcher
 * mutex. A blocking wait lists itself in dispatcherWaits and sleeps on its own condition; a call
 * that signals an object changes its state and calls wakeWaitersOf under that mutex. Objects must
 * be initialised before use, since isSignalled and take choose their rule by Type.
 */
#include "platform/kernel/sync.h"

#include <sched.h>

#include <algorithm>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/internal.h"
#include "platform/kernel/thread.h"
#include "platform/win32/clock.h"

namespace kernel::detail {

std::mutex& dispatcherMutex() {
  static std::mutex mu;
  return mu;
}

namespace {

// A thread blocked in a kernel wait, on its own condition, listed under the dispatcher lock.
struct DispatcherWait {
  const PVOID* objects;
  ULONG count;
  std::condition_variable changed;
};

std::vector<DispatcherWait*>& dispatcherWaits() {
  static std::vector<DispatcherWait*> waits;
  return waits;
}

}  // namespace

// Call with the dispatcher mutex held, after changing SignalState. It grants nothing: a woken
// thread tests its objects again, so when one synchronization event wakes three threads, the first
// to take it resets it and the others find it clear.
void wakeWaitersOf(const DISPATCHER_HEADER* object) {
  for (DispatcherWait* wait : dispatcherWaits()) {
    if (std::find(wait->objects, wait->objects + wait->count, object) != wait->objects + wait->count)
      wait->changed.notify_all();
  }
}

// Turns a kernel time-out into a point on the monotonic clock. With now = 5000, a time-out of -300
// gives 5300; an absolute time 300 units ahead of the system clock also gives 5300, and one
// already past gives 5000.
std::int64_t deadlineFor(const LARGE_INTEGER* timeout) {
  if (!timeout) return win32::kNoDeadline;
  const std::int64_t t = timeout->QuadPart;
  const std::int64_t now = win32::monotonicNow();
  if (t <= 0) {
    if (t < -(win32::kNoDeadline / 4)) return win32::kNoDeadline;
    return now - t;
  }
  const std::int64_t remaining = t - win32::systemTimeNow();
  return remaining <= 0 ? now : now + remaining;
}

}  // namespace kernel::detail

namespace {

using kernel::detail::dispatcherMutex;
using kernel::detail::wakeWaitersOf;

thread_local KIRQL t_irql = PASSIVE_LEVEL;

// A mutex also counts as signalled for the thread that owns it, which lets the owner wait again
// without blocking on itself.
bool isSignalled(const DISPATCHER_HEADER* h, PKTHREAD self) {
  switch (h->Type) {
    case MutantObject: {
      auto* m = reinterpret_cast<const KMUTEX*>(h);
      return h->SignalState > 0 || m->OwnerThread == self;
    }
    default:
      return h->SignalState > 0;
  }
}

void take(DISPATCHER_HEADER* h, PKTHREAD self) {
  switch (h->Type) {
    case EventSynchronizationObject:
      h->SignalState = 0;
      break;
    case MutantObject: {
      auto* m = reinterpret_cast<KMUTEX*>(h);
      m->OwnerThread = self;
      h->SignalState -= 1;
      break;
    }
    case SemaphoreObject:
      h->SignalState -= 1;
      break;
    default:  // notification events and threads stay signalled
      break;
  }
}

NTSTATUS waitFor(ULONG count, PVOID* objects, WAIT_TYPE waitType, PLARGE_INTEGER timeout) {
  const bool poll = timeout && timeout->QuadPart == 0;
  // A wait that can block needs a thread that may block; a mere test of the state is allowed at
  // DISPATCH_LEVEL.
  ASSERT(poll ? KeGetCurrentIrql() <= DISPATCH_LEVEL : KeGetCurrentIrql() <= APC_LEVEL);
  ASSERT(count >= 1 && count <= MAXIMUM_WAIT_OBJECTS);
  PKTHREAD self = KeGetCurrentThread();
  NTSTATUS result = STATUS_TIMEOUT;
  // Tests and takes in one step, so it must run with the dispatcher mutex held; otherwise two
  // threads could both see a semaphore at 1 and both take it. It leaves its answer in `result` and
  // changes nothing when it returns false.
  auto ready = [&]() -> bool {
    if (waitType == WaitAny) {
      for (ULONG i = 0; i < count; ++i) {
        auto* h = static_cast<DISPATCHER_HEADER*>(objects[i]);
        if (isSignalled(h, self)) {
          take(h, self);
          result = STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
          return true;
        }
      }
      return false;
    }
    // The first pass only looks. Taking along the way would leave earlier objects consumed when a
    // later one is not signalled.
    for (ULONG i = 0; i < count; ++i) {
      if (!isSignalled(static_cast<DISPATCHER_HEADER*>(objects[i]), self)) return false;
    }
    for (ULONG i = 0; i < count; ++i) take(static_cast<DISPATCHER_HEADER*>(objects[i]), self);
    result = STATUS_SUCCESS;
    return true;
  };
  // What ready would answer, taking nothing.
  auto signalled = [&]() -> bool {
    for (ULONG i = 0; i < count; ++i) {
      const bool on = isSignalled(static_cast<DISPATCHER_HEADER*>(objects[i]), self);
      if (waitType == WaitAny && on) return true;
      if (waitType != WaitAny && !on) return false;
    }
    return waitType != WaitAny;
  };
  const std::int64_t deadline = kernel::detail::deadlineFor(timeout);
  std::unique_lock lock(dispatcherMutex());
  if (poll) return ready() ? result : STATUS_TIMEOUT;
  // Lives on this stack, so its pointer must leave the list before the function returns, or
  // wakeWaitersOf would follow a dead one.
  kernel::detail::DispatcherWait wait{objects, count, {}};
  auto& waits = kernel::detail::dispatcherWaits();
  waits.push_back(&wait);
  const bool ok = win32::currentClock().waitUntilPeeking(lock, wait.changed, deadline, ready, signalled);
  std::erase(waits, &wait);
  return ok ? result : STATUS_TIMEOUT;
}

void spinAcquire(PKSPIN_LOCK lock) {
  // The exchange wins the lock only if it was 0. While another thread holds it, the loop just
  // reads and yields the processor, then competes again. Acquire pairs with the release in
  // spinRelease, so the new holder sees the previous holder's writes. The holder must not acquire
  // again, as it would spin for ever.
  for (;;) {
    if (__atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE) == 0) return;
    while (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0) sched_yield();
  }
}

void spinRelease(PKSPIN_LOCK lock) {
  ASSERT(__atomic_load_n(lock, __ATOMIC_RELAXED) != 0);
  __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

}  // namespace

// ---- IRQL

KIRQL KeGetCurrentIrql() { return t_irql; }

VOID KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  ASSERT(newIrql >= t_irql);
  *oldIrql = t_irql;
  t_irql = newIrql;
}

VOID KeLowerIrql(KIRQL newIrql) {
  ASSERT(newIrql <= t_irql);
  t_irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

// ---- spin locks

VOID KeInitializeSpinLock(PKSPIN_LOCK spinLock) { __atomic_store_n(spinLock, 0, __ATOMIC_RELEASE); }

VOID KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql) {
  ASSERT(t_irql <= DISPATCH_LEVEL);
  // Raise first, then spin, so the lock is never held below DISPATCH_LEVEL. KeReleaseSpinLock
  // undoes this in the reverse order.
  KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
  spinAcquire(spinLock);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK spinLock) {
  KIRQL old;
  KeAcquireSpinLock(spinLock, &old);
  return old;
}

VOID KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql) {
  spinRelease(spinLock);
  KeLowerIrql(newIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock) {
  ASSERT(t_irql >= DISPATCH_LEVEL);
  spinAcquire(spinLock);
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock) {
  ASSERT(t_irql >= DISPATCH_LEVEL);
  spinRelease(spinLock);
}

// ---- events

VOID KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  std::lock_guard g(dispatcherMutex());
  event->Header.Type = type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject;
  event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, LONG, BOOLEAN) {
  LONG previous;
  {
    std::lock_guard g(dispatcherMutex());
    previous = event->Header.SignalState;
    // Set to 1, not counted: two calls before any wait runs still let a synchronization event
    // satisfy only one wait.
    event->Header.SignalState = 1;
    wakeWaitersOf(&event->Header);
  }
  return previous;
}

LONG KeResetEvent(PKEVENT event) {
  std::lock_guard g(dispatcherMutex());
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 0;
  return previous;
}

VOID KeClearEvent(PKEVENT event) { KeResetEvent(event); }

LONG KeReadStateEvent(PKEVENT event) {
  std::lock_guard g(dispatcherMutex());
  return event->Header.SignalState;
}

// ---- mutexes

VOID KeInitializeMutex(PKMUTEX mutex, ULONG level) {
  std::lock_guard g(dispatcherMutex());
  mutex->Header.Type = MutantObject;
  mutex->Header.SignalState = 1;
  mutex->OwnerThread = nullptr;
  mutex->Level = level;
}

LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN) {
  LONG previous;
  {
    std::lock_guard g(dispatcherMutex());
    ASSERT(mutex->Header.Type == MutantObject);
    ASSERT(mutex->Header.SignalState <= 0 && mutex->OwnerThread == KeGetCurrentThread());
    previous = mutex->Header.SignalState;
    mutex->Header.SignalState += 1;
    // Only the last release gives up ownership: after two takes SignalState is -1, the first
    // release makes it 0 and the second 1.
    if (mutex->Header.SignalState == 1) mutex->OwnerThread = nullptr;
    wakeWaitersOf(&mutex->Header);
  }
  return previous;
}

LONG KeReadStateMutex(PKMUTEX mutex) {
  std::lock_guard g(dispatcherMutex());
  return mutex->Header.SignalState;
}

// ---- semaphores

VOID KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit) {
  std::lock_guard g(dispatcherMutex());
  semaphore->Header.Type = SemaphoreObject;
  semaphore->Header.SignalState = count;
  semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY_INCREMENT, LONG adjustment, BOOLEAN) {
  LONG previous;
  {
    std::lock_guard g(dispatcherMutex());
    previous = semaphore->Header.SignalState;
    // Subtracting from the limit avoids the overflow that `previous + adjustment` could cause.
    // With a limit of 10 and an adjustment of 3, a count of 7 passes and 8 fails.
    ASSERT(adjustment > 0 && previous <= semaphore->Limit - adjustment);
    semaphore->Header.SignalState = previous + adjustment;
    wakeWaitersOf(&semaphore->Header);
  }
  return previous;
}

LONG KeReadStateSemaphore(PKSEMAPHORE semaphore) {
  std::lock_guard g(dispatcherMutex());
  return semaphore->Header.SignalState;
}

// ---- waits

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
  PVOID objects[1] = {object};
  return waitFor(1, objects, WaitAny, timeout);
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER timeout, PKWAIT_BLOCK waitBlockArray) {
  // Without a wait-block array the kernel allows only a few objects.
  ASSERT(waitBlockArray || count <= THREAD_WAIT_OBJECTS);
  return waitFor(count, object, waitType, timeout);
}
