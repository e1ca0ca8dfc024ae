// Synchronisation objects of the user-mode platform: critical sections (recursive), events,
// semaphores, mutexes (named ones visible to the other processes of the user) and the waits.
//
// Every wait with a time-out runs on the replaceable clock (clock.h), so a test with a virtual
// clock never waits in real time. Critical sections have no time-out and are plain recursive
// locks.
#pragma once

#include <atomic>

#include "platform/win32/handle.h"
#include "platform/win32/types.h"

// ---- critical sections

// Recursive: the owning thread may enter again and must leave as often as it entered.
struct CRITICAL_SECTION {
  void* LockImpl = nullptr;  // the lock, made by InitializeCriticalSection
  std::atomic<DWORD> OwningThread{0};
  LONG RecursionCount = 0;  // touched only by the owner
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

namespace win32 {
// True when the calling thread holds `cs` (for the lock checks of the filter base classes).
bool criticalSectionOwnedByCaller(const CRITICAL_SECTION* cs);
// Marks every mutex the calling thread owns abandoned and frees it for the next waiter. Threads
// do this by themselves as they end; the thread starter calls it before signalling the thread.
void abandonMutexesOfCallingThread();
}  // namespace win32

// ---- access rights (accepted, not enforced: every object here belongs to the user)

inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;

// ---- events

// A named event is shared by name within the process (not between processes).
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES a, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateEventW(a, manualReset, initialState, name);
}
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// ---- semaphores

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName);
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES a, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  return CreateSemaphoreW(a, initialCount, maximumCount, name);
}
// Fails with ERROR_TOO_MANY_POSTS (count unchanged) when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

// ---- mutexes

// A named mutex is one object for every process of the user that holds a handle to it: a second
// CreateMutexW of the name opens it and sets ERROR_ALREADY_EXISTS, OpenMutexW finds it, and it
// lives while any process holds a handle (a process that dies lets go of its handles). What is
// shared between processes is the object's existence; ownership (waits, ReleaseMutex) is kept
// within each process.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES a, BOOL initialOwner, LPCWSTR name) {
  return CreateMutexW(a, initialOwner, name);
}
// NULL with ERROR_FILE_NOT_FOUND when no process holds a mutex of that name.
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
inline HANDLE OpenMutex(DWORD access, BOOL inherit, LPCWSTR name) { return OpenMutexW(access, inherit, name); }
// Fails with ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE hMutex);

// ---- waits

inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// WAIT_OBJECT_0, WAIT_ABANDONED_0 (a mutex whose owner thread ended while owning it), WAIT_TIMEOUT,
// or WAIT_FAILED with the reason in GetLastError().
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Wait for any: the LOWEST signalled index wins and only that object is taken (one auto-reset
// event reset, one semaphore count, one mutex). Wait for all: returns when every object can be
// taken, and takes them all at once.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
