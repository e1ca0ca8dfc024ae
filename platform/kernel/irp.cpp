/*
 * Implements driver, device, IRP and work-item objects on pool memory. IoCallDriver moves an IRP
 * down one stack location and enters that device's driver; IoCompleteRequest walks back up,
 * running completion routines until one keeps the IRP or the stack is finished. Device links and
 * reference counts change under deviceMutex(), which lets a deleted device live until its last
 * reference goes. Work items run on worker threads, hold a reference on their device and are
 * counted from queueing until they finish.
 */
#include "platform/kernel/irp.h"

#include <atomic>
#include <cstring>
#include <system_error>

#include "platform/kernel/debug.h"
#include "platform/kernel/internal.h"
#include "platform/kernel/pool.h"

namespace {

constexpr CSHORT kIoTypeDriver = 4;
constexpr CSHORT kIoTypeDevice = 3;
constexpr CSHORT kIoTypeIrp = 6;
// Stamped by IoFreeIrp so that the Type assertions stop accepting the IRP.
constexpr CSHORT kIoTypeFreedIrp = 0x7F;
// Needed because a live device also sits at zero references; only with this flag does reaching
// zero free it.
constexpr ULONG kDeletePending = 0x80000000;  // in DEVICE_OBJECT::Flags, private to this layer
constexpr ULONG kIrpTag = makePoolTag("Irp ");
constexpr ULONG kWorkItemTag = makePoolTag("IoWk");
constexpr ULONG kDeviceTag = makePoolTag("Devi");
constexpr ULONG kDriverTag = makePoolTag("Drvr");

std::atomic<std::int64_t> g_irps{0};
std::atomic<std::int64_t> g_workItems{0};
std::mutex g_workMutex;
std::condition_variable g_workChanged;
// Counts from queueing rather than from the routine's start, so it includes items no thread has
// picked up yet. g_workItems instead counts items allocated and not yet freed.
int g_runningWorkItems = 0;

// Device object bookkeeping (references, stacks, the driver's device list).
std::mutex& deviceMutex() {
  static std::mutex mu;
  return mu;
}

KSPIN_LOCK g_cancelLock = 0;

// Fills the dispatch slots a driver leaves alone. It completes the IRP so that completion routines
// above still run, and returns the constant because the IRP may be gone by then.
NTSTATUS invalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

void freeDeviceObject(PDEVICE_OBJECT device);

// A cancelled IRP that lacks SL_INVOKE_ON_CANCEL is still judged by its status: if that is an
// error and SL_INVOKE_ON_ERROR is set, the routine runs.
bool shouldInvoke(UCHAR control, NTSTATUS status, BOOLEAN cancelled) {
  if (cancelled && (control & SL_INVOKE_ON_CANCEL)) return true;
  if (NT_SUCCESS(status)) return control & SL_INVOKE_ON_SUCCESS;
  return control & SL_INVOKE_ON_ERROR;
}

}  // namespace

namespace kernel::detail {

void referenceDevice(PDEVICE_OBJECT device) {
  std::lock_guard g(deviceMutex());
  ++device->ReferenceCount;
}

void dereferenceDevice(PDEVICE_OBJECT device) {
  bool free = false;
  {
    std::lock_guard g(deviceMutex());
    ASSERT(device->ReferenceCount > 0);
    // The count and the delete flag change under one lock, so whichever comes second, the last
    // dereference or IoDeleteDevice, sees both conditions and frees the device.
    free = --device->ReferenceCount == 0 && (device->Flags & kDeletePending);
  }
  if (free) freeDeviceObject(device);
}

}  // namespace kernel::detail

// ---- driver and device objects

namespace kernel {

PDRIVER_OBJECT createDriverObject(const WCHAR* name) {
  // The extension follows the driver object in the same block, so one free releases both.
  auto* driver = static_cast<PDRIVER_OBJECT>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(DRIVER_OBJECT) + sizeof(DRIVER_EXTENSION), kDriverTag));
  if (!driver) return nullptr;
  std::memset(driver, 0, sizeof(DRIVER_OBJECT) + sizeof(DRIVER_EXTENSION));
  driver->Type = kIoTypeDriver;
  driver->Size = sizeof(DRIVER_OBJECT);
  driver->DriverExtension = reinterpret_cast<PDRIVER_EXTENSION>(driver + 1);
  driver->DriverExtension->DriverObject = driver;
  if (name) {
    std::size_t n = 0;
    while (name[n]) ++n;
    // The name is not copied and must outlive the driver object.
    driver->DriverName.Buffer = const_cast<PWSTR>(name);
    driver->DriverName.Length = static_cast<USHORT>(n * sizeof(WCHAR));
    driver->DriverName.MaximumLength = driver->DriverName.Length;
  }
  for (auto& f : driver->MajorFunction) f = invalidDeviceRequest;
  return driver;
}

void deleteDriverObject(PDRIVER_OBJECT driverObject) {
  if (!driverObject) return;
  ASSERT(driverObject->DeviceObject == nullptr);  // devices are deleted first
  ExFreePoolWithTag(driverObject, kDriverTag);
}

std::int64_t outstandingIrps() { return g_irps.load(); }
std::int64_t outstandingWorkItems() { return g_workItems.load(); }

int runningWorkItems() {
  std::lock_guard g(g_workMutex);
  return g_runningWorkItems;
}

// Must not be called from a work routine: its own item stays counted until the routine has
// returned, so the wait would not end.
void waitForWorkItems() {
  std::unique_lock lock(g_workMutex);
  g_workChanged.wait(lock, [] { return g_runningWorkItems == 0; });
}

}  // namespace kernel

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING, DEVICE_TYPE deviceType,
                        ULONG deviceCharacteristics, BOOLEAN, PDEVICE_OBJECT* deviceObject) {
  ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
  // Rounds the header up to a multiple of 16, so the extension starts on a 16-byte step from the
  // block's start; a size of 200 would become 208.
  constexpr SIZE_T kHeader = (sizeof(DEVICE_OBJECT) + 15) / 16 * 16;
  auto* device =
      static_cast<PDEVICE_OBJECT>(ExAllocatePoolWithTag(NonPagedPool, kHeader + deviceExtensionSize, kDeviceTag));
  if (!device) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(device, 0, kHeader + deviceExtensionSize);
  device->Type = kIoTypeDevice;
  device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT));
  device->DriverObject = driverObject;
  device->DeviceExtension = deviceExtensionSize ? reinterpret_cast<BYTE*>(device) + kHeader : nullptr;
  device->DeviceType = deviceType;
  device->Characteristics = deviceCharacteristics;
  device->StackSize = 1;
  device->Flags = DO_DEVICE_INITIALIZING;
  {
    std::lock_guard g(deviceMutex());
    // New devices go to the head, so the driver's DeviceObject is the one created last.
    device->NextDevice = driverObject->DeviceObject;
    driverObject->DeviceObject = device;
  }
  *deviceObject = device;
  return STATUS_SUCCESS;
}

void releaseDeviceTimer(PDEVICE_OBJECT device);  // timer.cpp

namespace {

void freeDeviceObject(PDEVICE_OBJECT device) { ExFreePoolWithTag(device, kDeviceTag); }

}  // namespace

VOID IoDeleteDevice(PDEVICE_OBJECT deviceObject) {
  // Done first, while the device still exists; after the block below it may be freed.
  releaseDeviceTimer(deviceObject);
  bool free;
  {
    std::lock_guard g(deviceMutex());
    // link addresses the pointer that leads to the device, so the head and a later entry are
    // unlinked in the same way.
    PDEVICE_OBJECT* link = &deviceObject->DriverObject->DeviceObject;
    while (*link && *link != deviceObject) link = &(*link)->NextDevice;
    if (*link) *link = deviceObject->NextDevice;
    deviceObject->Flags |= kDeletePending;
    free = deviceObject->ReferenceCount == 0;
  }
  // A device still referenced (a queued work item) goes when its last reference does.
  if (free) freeDeviceObject(deviceObject);
}

// Attaches above the current top of the stack, not directly above target. If B already sits on A,
// attaching C to A links it to B and returns B; with A's StackSize at 1 and B's at 2, C gets 3.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  std::lock_guard g(deviceMutex());
  PDEVICE_OBJECT top = target;
  while (top->AttachedDevice) top = top->AttachedDevice;
  top->AttachedDevice = source;
  source->AttachedTo = top;
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  return top;
}

// Expects the lower device of the pair, the one IoAttachDeviceToDeviceStack returned.
VOID IoDetachDevice(PDEVICE_OBJECT targetDevice) {
  std::lock_guard g(deviceMutex());
  if (PDEVICE_OBJECT above = targetDevice->AttachedDevice) above->AttachedTo = nullptr;
  targetDevice->AttachedDevice = nullptr;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject) {
  std::lock_guard g(deviceMutex());
  PDEVICE_OBJECT top = deviceObject;
  while (top->AttachedDevice) top = top->AttachedDevice;
  // Taken under the same lock as the search, so the top device cannot be freed in between. The
  // caller owes a matching dereference.
  ++top->ReferenceCount;
  return top;
}

// ---- IRPs

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
  ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
  if (stackSize < 1) return nullptr;
  const SIZE_T bytes = sizeof(IRP) + static_cast<SIZE_T>(stackSize) * sizeof(IO_STACK_LOCATION);
  auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, bytes, kIrpTag));
  if (!irp) return nullptr;
  std::memset(irp, 0, bytes);
  irp->Type = kIoTypeIrp;
  irp->Size = static_cast<USHORT>(bytes);
  irp->StackCount = stackSize;
  // Reads Type and StackCount, so both must be set before this call.
  IoReuseIrp(irp, STATUS_SUCCESS);
  ++g_irps;
  return irp;
}

VOID IoReuseIrp(PIRP irp, NTSTATUS status) {
  ASSERT(irp->Type == kIoTypeIrp);
  auto* stack = reinterpret_cast<IO_STACK_LOCATION*>(irp + 1);
  std::memset(stack, 0, static_cast<SIZE_T>(irp->StackCount) * sizeof(IO_STACK_LOCATION));
  // Locations count down from StackCount to 1, and StackCount + 1 means no driver has the IRP.
  // With three locations it starts at 4, with the pointer one past the last; the first
  // IoCallDriver moves to 3. The stack was cleared above, so parameters and completion routines
  // must be set again after a reuse.
  irp->CurrentLocation = static_cast<CHAR>(irp->StackCount + 1);
  irp->Tail.Overlay.CurrentStackLocation = stack + irp->StackCount;
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  irp->Cancel = FALSE;
  irp->CancelRoutine = nullptr;
  irp->PendingReturned = FALSE;
  InitializeListHead(&irp->ThreadListEntry);
}

VOID IoFreeIrp(PIRP irp) {
  ASSERT(irp != nullptr && irp->Type == kIoTypeIrp);  // freed twice, or not an IRP
  irp->Type = kIoTypeFreedIrp;
  --g_irps;
  ExFreePoolWithTag(irp, kIrpTag);
}

VOID IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  // Stops before CompletionRoutine, and Control is reset as well; otherwise the lower location
  // would inherit this driver's completion routine and flags, and the routine would run twice.
  std::memcpy(next, current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  next->Control = 0;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
}

// Writes to the next location, so the routine runs when the driver below completes. Call it after
// IoCopyCurrentIrpStackLocationToNext, which clears these fields.
VOID IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (invokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (invokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
  if (invokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
  ASSERT(irp->Type == kIoTypeIrp);
  ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
  // The step down comes first, so that DeviceObject is recorded in the called driver's location,
  // where completion and cancellation later look it up.
  IoSetNextIrpStackLocation(irp);
  ASSERT(irp->CurrentLocation > 0);  // no stack location left for this device
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  stack->DeviceObject = deviceObject;
  PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
  // The IRP may be completed and freed before dispatch returns, so it is not touched afterwards.
  return (dispatch ? dispatch : invalidDeviceRequest)(deviceObject, irp);
}

VOID IoCompleteRequest(PIRP irp, CCHAR) {
  ASSERT(irp->Type == kIoTypeIrp);
  ASSERT(irp->CurrentLocation <= irp->StackCount);  // the IRP is not in a driver
  ASSERT(irp->IoStatus.Status != STATUS_PENDING);
  ASSERT(__atomic_load_n(&irp->CancelRoutine, __ATOMIC_SEQ_CST) == nullptr);  // a queued IRP is completed only after taking its cancel routine
  KIRQL old;
  // Completion routines run at DISPATCH_LEVEL, or at the current level when that is already
  // higher, since raising must not lower it.
  KeRaiseIrql(DISPATCH_LEVEL < KeGetCurrentIrql() ? KeGetCurrentIrql() : DISPATCH_LEVEL, &old);
  // With two locations and the lower one current, the walk handles 1, then 2, and ends when
  // CurrentLocation reaches 3.
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION done = IoGetCurrentIrpStackLocation(irp);
    // Copied out before the routine runs, because it may free or reuse the IRP. Clearing the
    // location keeps the routine from running again.
    const UCHAR control = done->Control;
    PIO_COMPLETION_ROUTINE routine = done->CompletionRoutine;
    PVOID context = done->Context;
    done->CompletionRoutine = nullptr;
    done->Control = 0;
    // Moves up before the call, so the routine sees the location of the driver that set it. A
    // routine set by the IRP's allocator has no location above, and its device is null.
    IoSkipCurrentIrpStackLocation(irp);
    irp->PendingReturned = (control & SL_PENDING_RETURNED) ? TRUE : FALSE;
    const bool inDriver = irp->CurrentLocation <= irp->StackCount;
    if (routine && shouldInvoke(control, irp->IoStatus.Status, __atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST))) {
      PDEVICE_OBJECT device = inDriver ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
      // On this result the IRP may already be freed or in use elsewhere, so only the IRQL is
      // restored. A later IoCompleteRequest resumes from the location reached here.
      if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) {
        KeLowerIrql(old);
        return;  // the routine has taken the IRP back
      }
    } else if (irp->PendingReturned && inDriver) {
      // With no routine run at this level, the pending mark is passed up here; a routine that does
      // run must pass it on itself.
      IoMarkIrpPending(irp);
    }
  }
  // The IRP is back with the one who allocated it, who frees or reuses it.
  KeLowerIrql(old);
}

VOID IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&g_cancelLock, irql); }
VOID IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }

BOOLEAN IoCancelIrp(PIRP irp) {
  ASSERT(irp->Type == kIoTypeIrp);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Set before the cancel routine is taken: a driver that installs its routine and then tests
  // Cancel cannot miss the request. If no routine is found, the flag is the only trace and the
  // result is FALSE.
  __atomic_store_n(&irp->Cancel, TRUE, __ATOMIC_SEQ_CST);
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (routine) {
    // The routine owns the IRP now; it releases the cancel spin lock and completes it.
    irp->CancelIrql = irql;
    routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
    return TRUE;
  }
  IoReleaseCancelSpinLock(irql);
  return FALSE;
}

// ---- work items

struct IO_WORKITEM {
  // A plain pointer without a reference; IoQueueWorkItem takes one for the time the item is queued
  // or running.
  PDEVICE_OBJECT DeviceObject;
};

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject) {
  auto* item = static_cast<PIO_WORKITEM>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_WORKITEM), kWorkItemTag));
  if (!item) return nullptr;
  item->DeviceObject = deviceObject;
  ++g_workItems;
  return item;
}

VOID IoFreeWorkItem(PIO_WORKITEM ioWorkItem) {
  --g_workItems;
  ExFreePoolWithTag(ioWorkItem, kWorkItemTag);
}

VOID IoQueueWorkItem(PIO_WORKITEM ioWorkItem, PIO_WORKITEM_ROUTINE workerRoutine, WORK_QUEUE_TYPE, PVOID context) {
  ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
  // The item's device stays in existence until the routine has returned; the routine may free the
  // item itself, so nothing here touches it afterwards.
  PDEVICE_OBJECT device = ioWorkItem->DeviceObject;
  kernel::detail::referenceDevice(device);
  {
    // Counted before the thread is started, so a waitForWorkItems right after queueing cannot
    // return early and the decrement cannot come first.
    std::lock_guard g(g_workMutex);
    ++g_runningWorkItems;
  }
  // Drops the device reference before the count, so once waitForWorkItems returns, the finished
  // items no longer hold their devices.
  auto finished = [device] {
    kernel::detail::dereferenceDevice(device);
    std::lock_guard g(g_workMutex);
    --g_runningWorkItems;
    g_workChanged.notify_all();
  };
  try {
    // finished is passed as the step after the clock, so a waiter goes on only when the worker has
    // left the clock.
    kernel::detail::spawnThread([device, workerRoutine, context] { workerRoutine(device, context); }, finished,
                                nullptr, kernel::detail::ThreadKind::Worker);
  } catch (const std::system_error&) {
    // The system is out of threads: a queued item cannot be dropped silently.
    finished();
    // A negated string literal is false, so this fails with the text in its message. The reference
    // and count were already undone, so waiters are not stuck if the handler returns.
    ASSERT(!"no thread for a work item");
  }
}
