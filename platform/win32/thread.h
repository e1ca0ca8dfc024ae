// Threads, Sleep and the tick count of the user-mode platform.
//
// Every thread started here registers with the clock in force when it starts (and deregisters
// from the same clock when it ends), so a virtual clock knows when all the system's threads are
// waiting. A thread handle is signalled when the thread has ended.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win32/handle.h"
#include "platform/win32/types.h"

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);

// CREATE_SUSPENDED is not supported (fails with ERROR_NOT_SUPPORTED): nothing here resumes threads.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);

// The C runtime's thread starts. _beginthread's handle closes itself when the thread ends (so it
// must not be waited on); it returns (uintptr_t)-1 on failure. _beginthreadex's handle belongs
// to the caller (CloseHandle), and it returns 0 on failure.
std::uintptr_t _beginthread(void (*start_address)(void*), unsigned stack_size, void* arglist);
std::uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned (*start_address)(void*), void* arglist,
                              unsigned initflag, unsigned* thrdaddr);

DWORD GetCurrentThreadId();
// STILL_ACTIVE while the thread runs, then what its start routine returned.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// Sleep(0) gives up the rest of the time slice (on the real clock: on a virtual one it returns at
// once, time moving only when every thread waits); other delays run on the clock.
void Sleep(DWORD dwMilliseconds);
// Milliseconds of the clock's monotonic time; GetTickCount wraps after 49.7 days, as it does there.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

namespace win32 {

// A call that may wait long on the calling thread (a driver that starts to stream tunes and waits
// for its demodulator to settle). By default it simply runs; the windows' layer installs a runner
// that keeps the user-interface thread painting meanwhile (ui::callKeepingWindowsPainted). Either
// way it has returned when runLongCall returns.
using LongCallRunner = void (*)(const std::function<void()>& call);
void runLongCall(const std::function<void()>& call);
void setLongCallRunner(LongCallRunner runner);

}  // namespace win32
