/*
 * Sends power IRPs for a caller and reports the outcome through a callback. PoRequestPowerIrp
 * allocates an IRP and a record of the request, then sends the IRP to the top of the device stack.
 * From that moment powerRequestDone owns both and frees them after the callback has run.
 */
#include "platform/kernel/power.h"

#include "platform/kernel/debug.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kPowerRequestTag = makePoolTag("PoRq");

struct PowerRequest {
  PDEVICE_OBJECT target;  // the device the request was made for
  UCHAR minorFunction;
  POWER_STATE state;
  PREQUEST_POWER_COMPLETE completion;
  PVOID context;
};

// Completion of a requested power IRP: the requester's function hears the result, then the IRP
// and the request go.
NTSTATUS powerRequestDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* request = static_cast<PowerRequest*>(context);
  if (request->completion)
    request->completion(request->target, request->minorFunction, request->state, request->context, &irp->IoStatus);
  IoFreeIrp(irp);
  ExFreePoolWithTag(request, kPowerRequestTag);
  // The IRP is already freed, so this status stops the I/O manager from touching it again.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completionFunction, PVOID context, IRP** irpOut) {
  ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
  if (minorFunction != IRP_MN_SET_POWER && minorFunction != IRP_MN_QUERY_POWER && minorFunction != IRP_MN_WAIT_WAKE)
    return STATUS_INVALID_PARAMETER;
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(deviceObject);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  auto* request =
      irp ? static_cast<PowerRequest*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PowerRequest), kPowerRequestTag))
          : nullptr;
  if (!request) {
    if (irp) IoFreeIrp(irp);
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *request = PowerRequest{deviceObject, minorFunction, powerState, completionFunction, context};
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_POWER;
  next->MinorFunction = minorFunction;
  next->Parameters.Power.Type = DevicePowerState;
  next->Parameters.Power.State = powerState;
  // The three TRUE flags cover success, error and cancellation, so the IRP and the record are
  // freed however the request ends.
  IoSetCompletionRoutine(irp, powerRequestDone, request, TRUE, TRUE, TRUE);
  // Stored before the send, because the completion routine may free the IRP before IoCallDriver
  // returns. The caller must not use it once its completion function has run.
  if (irpOut) *irpOut = irp;
  IoCallDriver(top, irp);
  ObDereferenceObject(top);
  return STATUS_PENDING;
}

NTSTATUS PoCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp) { return IoCallDriver(deviceObject, irp); }

VOID PoStartNextPowerIrp(IRP*) {}

POWER_STATE PoSetPowerState(DEVICE_OBJECT*, POWER_STATE_TYPE, POWER_STATE state) { return state; }
