// Time services on the replaceable clock: system time, tick count, delays, and the per-device
// one-second I/O timer.
#pragma once

#include "platform/kernel/irp.h"
#include "platform/kernel/ntdef.h"

// Wall time, 100-ns units since 1601-01-01 UTC.
VOID KeQuerySystemTime(PLARGE_INTEGER currentTime);
// Ticks since start; one tick is KeQueryTimeIncrement() 100-ns units (1 ms here).
VOID KeQueryTickCount(PLARGE_INTEGER tickCount);
ULONG KeQueryTimeIncrement();
ULONGLONG KeQueryInterruptTime();

// A negative interval is relative (100-ns units), a positive one an absolute system time.
// Requires IRQL <= APC_LEVEL. Returns STATUS_SUCCESS.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);

// The I/O timer of a device object: once started, its routine runs once every second (of the
// clock) at DISPATCH_LEVEL, until stopped. All started timers tick together.
using IO_TIMER_ROUTINE = VOID(PDEVICE_OBJECT deviceObject, PVOID context);
using PIO_TIMER_ROUTINE = IO_TIMER_ROUTINE*;
NTSTATUS IoInitializeTimer(PDEVICE_OBJECT deviceObject, PIO_TIMER_ROUTINE timerRoutine, PVOID context);
VOID IoStartTimer(PDEVICE_OBJECT deviceObject);
VOID IoStopTimer(PDEVICE_OBJECT deviceObject);
