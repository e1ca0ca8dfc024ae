// Kernel synchronisation: the per-thread IRQL, spin locks, the dispatcher objects (events, kernel
// mutexes, semaphores; thread objects are in thread.h) with KeWaitForSingleObject and
// KeWaitForMultipleObjects, and the interlocked operations.
//
// Every wait runs on the replaceable clock (win32::currentClock()), so a time-out in a test passes
// in virtual time. Time-outs follow the kernel's convention: a null pointer waits for ever, a
// negative value is relative (100 ns units), a positive value is an absolute system time, and zero
// only tests the object.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/win32/sync.h"  // MAXIMUM_WAIT_OBJECTS, SYNCHRONIZE

// ---- IRQL: PASSIVE_LEVEL on every thread at start; raised by spin locks, the I/O timer routine and
// IRP completion routines.
KIRQL KeGetCurrentIrql();
VOID KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
VOID KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

// ---- spin locks (0 = free)
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

VOID KeInitializeSpinLock(PKSPIN_LOCK spinLock);
VOID KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK spinLock);
VOID KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock);

// ---- dispatcher objects
enum KOBJECTS : UCHAR {
  EventNotificationObject = 0,
  EventSynchronizationObject = 1,
  MutantObject = 2,
  SemaphoreObject = 5,
  ThreadObject = 6,
};

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };

struct DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Reserved[3];
  LONG SignalState;
};

struct KTHREAD;
using PKTHREAD = KTHREAD*;

struct KEVENT {
  DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;

// Owner-recursive: the owner may wait again and must release as many times.
struct KMUTEX {
  DISPATCHER_HEADER Header;  // SignalState 1 = free, 1 - n = owned n times
  PKTHREAD OwnerThread;
  ULONG Level;
};
using PKMUTEX = KMUTEX*;
using KMUTANT = KMUTEX;
using PRKMUTEX = KMUTEX*;

struct KSEMAPHORE {
  DISPATCHER_HEADER Header;  // SignalState = count
  LONG Limit;
};
using PKSEMAPHORE = KSEMAPHORE*;
using PRKSEMAPHORE = KSEMAPHORE*;
using PRKEVENT = KEVENT*;

struct KWAIT_BLOCK {
  PVOID Reserved[6];
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;
inline constexpr ULONG THREAD_WAIT_OBJECTS = 3;

using KPRIORITY_INCREMENT = LONG;
inline constexpr LONG IO_NO_INCREMENT = 0;
inline constexpr LONG EVENT_INCREMENT = 1;
inline constexpr LONG SEMAPHORE_INCREMENT = 1;

VOID KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT event, LONG increment, BOOLEAN wait);
LONG KeResetEvent(PKEVENT event);
VOID KeClearEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

VOID KeInitializeMutex(PKMUTEX mutex, ULONG level);
// Returns the previous signal state. Releasing a mutex the caller does not own is a fault.
LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PKMUTEX mutex);

VOID KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit);
// Returns the previous count. Raising the count above the limit is a fault.
LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY_INCREMENT increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PKSEMAPHORE semaphore);

// STATUS_SUCCESS (STATUS_WAIT_0) when the object was signalled (and taken), STATUS_TIMEOUT when the
// time-out passed first. Waiting with a non-zero time-out requires IRQL <= APC_LEVEL; a zero
// time-out may be used at DISPATCH_LEVEL.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
// WaitAny: STATUS_WAIT_0 + index of the first signalled object (which alone is taken). WaitAll:
// STATUS_SUCCESS once all are signalled at the same moment (all are taken).
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType, KWAIT_REASON waitReason,
                                  KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  PKWAIT_BLOCK waitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject

// Holds a kernel mutex for a scope: waits for it (Executive, KernelMode, not alertable, no
// time-out) on construction and releases it on destruction.
class KMutexHold {
 public:
  explicit KMutexHold(PKMUTEX mutex) : mutex_(mutex) {
    KeWaitForSingleObject(mutex_, Executive, KernelMode, FALSE, nullptr);
  }
  ~KMutexHold() { KeReleaseMutex(mutex_, FALSE); }
  KMutexHold(const KMutexHold&) = delete;
  KMutexHold& operator=(const KMutexHold&) = delete;

 private:
  PKMUTEX mutex_;
};

// ---- interlocked operations (sequentially consistent)
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedAdd(LONG volatile* p, LONG v) { return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedOr(LONG volatile* p, LONG v) { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedAnd(LONG volatile* p, LONG v) { return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONG64 InterlockedIncrement64(LONG64 volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedDecrement64(LONG64 volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedExchange64(LONG64 volatile* p, LONG64 v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* p, LONG64 v) {
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
// Pointer forms take a pointer to any pointer field (an IRP pointer, a context pointer).
template <typename T, typename V>
inline T* InterlockedExchangePointer(T* volatile* target, V value) {
  return __atomic_exchange_n(target, static_cast<T*>(value), __ATOMIC_SEQ_CST);
}
template <typename T, typename V, typename C>
inline T* InterlockedCompareExchangePointer(T* volatile* target, V exchange, C comparand) {
  T* expected = static_cast<T*>(comparand);
  __atomic_compare_exchange_n(target, &expected, static_cast<T*>(exchange), false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return expected;
}
