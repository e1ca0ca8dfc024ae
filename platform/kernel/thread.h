// System threads and the object manager calls the drivers use on them: a thread object is a
// dispatcher object that becomes signalled when the thread ends, so a driver can wait for it.
//
// Threads the kernel layer starts register with the current clock for their lifetime.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/kernel/sync.h"

struct KTHREAD {
  DISPATCHER_HEADER Header;  // signalled once the thread has ended
  KPRIORITY Priority;
  PVOID Impl;  // the kernel layer's record of the thread
};
using ETHREAD = KTHREAD;
using PETHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;

using KSTART_ROUTINE = VOID(PVOID startContext);
using PKSTART_ROUTINE = KSTART_ROUTINE*;

struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;
extern POBJECT_TYPE* PsThreadType;
struct OBJECT_HANDLE_INFORMATION {
  ULONG HandleAttributes;
  ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

inline constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x001FFFFF;
inline constexpr KPRIORITY LOW_PRIORITY = 0;
inline constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
inline constexpr KPRIORITY HIGH_PRIORITY = 31;
inline constexpr KPRIORITY MAXIMUM_PRIORITY = 32;

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);
// Ends the calling system thread (only from a thread PsCreateSystemThread started).
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);

// Thread handles (and file handles, file.h) resolve to their objects; the reference is dropped with
// ObDereferenceObject.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION handleInformation);
VOID ObReferenceObject(PVOID object);
LONG_PTR ObDereferenceObject(PVOID object);
NTSTATUS ZwClose(HANDLE handle);

PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);

namespace kernel {

// Threads the kernel layer has started (system threads, work-item runners, the I/O timer) that have
// not finished yet.
int liveKernelThreads();
// Blocks (in real time) until every thread the kernel layer started has finished. A test calls it
// before its clock goes away; system threads must have been told to end first.
void waitForKernelThreads();
// The name of a worker thread that waits for its next work item (it ends after a moment).
inline constexpr char kIdleWorkerName[] = "idle worker";

}  // namespace kernel
