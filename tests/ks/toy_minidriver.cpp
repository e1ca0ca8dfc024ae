// A toy AVStream/BDA minidriver, built as a driver deliverable: one BDA filter (antenna in,
// capture out, tuner node -> demodulator node) with a property set, node properties, a method set
// and the BDA methods; the capture pin fills frames with the chunks a toy USB device streams.
#include <algorithm>
#include <cstring>

#include "platform/kernel/wdm.h"
#include "platform/ks/bda.h"
#include "platform/ks/streampointer.h"
#include "platform/usb/usbdlib.h"
#include "tests/ks/toy_protocol.h"

namespace {

// Implements a small BDA tuner driver: DriverEntry hands KS a device descriptor, deviceStart
// configures the USB device and registers the filter factory, and the const tables route requests
// to the handlers. For streaming, captureProcess clones the leading edge and signals workEvent;
// streamThread fills the first clone with a bulk read, deletes it to release the frame and asks
// for more processing. The thread is started on PAUSE to RUN and joined on RUN to PAUSE. Tuning
// values and test switches sit in one DeviceContext per device, stream state in one FilterContext
// per open filter.
constexpr ULONG kTag = makePoolTag("Toy ");
constexpr int kLogSize = 32;

// Zeroed in deviceAdd and owned by the device's object bag. All filters opened on the device share
// it, so a gain or frequency set through one is seen through the others.
struct DeviceContext {
  PKSDEVICE device;
  USBD_PIPE_HANDLE streamPipe;
  ULONG powerLog[kLogSize];
  // Counts every logged event, so it can pass kLogSize; returnLog clamps it.
  LONG powerLogCount;
  ULONG gain;
  // While nonzero, captureSetDeviceState fails the step from PAUSE to RUN.
  ULONG refuseRun;
  ULONG removalSeen;
  ULONG frequency;
  ULONG bandwidth;
  ULONG multiplier;
  ULONG modulation;
  BYTE configuration[256];
};

// Zeroed in filterCreate and owned by the filter's object bag. It has room for one capture pin and
// one thread, which fits the single capture instance that kPins allows.
struct FilterContext {
  DeviceContext* device;
  PKSPIN capture;
  ULONG stateLog[kLogSize];
  LONG stateLogCount;
  // Held from STOP to ACQUIRE until ACQUIRE to STOP; null when the pin has no reference clock.
  PIKSREFERENCECLOCK clock;
  KEVENT stopEvent;
  KEVENT workEvent;
  PKTHREAD thread;
};

// The interlocked increment gives each caller its own slot, so two events cannot share one. Events
// past the last slot are counted but not stored. The old state goes in the upper bits: PAUSE (2)
// to RUN (3) is logged as 0x23.
void logEntry(ULONG* log, LONG* count, ULONG from, ULONG to) {
  const LONG n = InterlockedIncrement(count) - 1;
  if (n < kLogSize) log[n] = from << 4 | to;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, so it
// stays with the sender, which reads its status and frees it after the event is set.
NTSTATUS urbDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The caller owns the returned IRP and frees it with IoFreeIrp. The IRP only points at the URB and
// the event, so both must outlive it. Returns null when no IRP can be allocated.
PIRP buildUrbIrp(PDEVICE_OBJECT next, PURB urb, PKEVENT done) {
  PIRP irp = IoAllocateIrp(next->StackSize, FALSE);
  if (!irp) return nullptr;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  stack->Parameters.Others.Argument1 = urb;
  // The three TRUE flags run urbDone on success, error and cancel alike; without one of them a
  // waiter could sleep forever.
  IoSetCompletionRoutine(irp, urbDone, done, TRUE, TRUE, TRUE);
  return irp;
}

// Sends a URB and waits for it without a time limit. The event can live on this stack because the
// function does not return before the IRP has completed.
NTSTATUS sendUrb(PDEVICE_OBJECT next, PURB urb) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIRP irp = buildUrbIrp(next, urb, &done);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  if (IoCallDriver(next, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  const NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  return status;
}

// ---- the stream

// Waits for a frame to fill, reads one chunk into it, completes it; ends on the stop event or
// when the device stops answering.
VOID streamThread(PVOID context) {
  auto* fc = static_cast<FilterContext*>(context);
  PDEVICE_OBJECT next = fc->device->device->NextDeviceObject;
  // The stop event comes first in both wait arrays, so STATUS_WAIT_0 means stop in either wait.
  PVOID waitObjects[2] = {&fc->stopEvent, &fc->workEvent};
  for (;;) {
    PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(fc->capture);
    if (!clone) {
      if (KeWaitForMultipleObjects(2, waitObjects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr) ==
          STATUS_WAIT_0)
        break;
      // Look again instead of assuming a clone: workEvent may still be set from a clone that an
      // earlier pass already took without waiting.
      continue;
    }
    URB urb{};
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // One read per frame: a frame smaller than a chunk limits the read, and a larger one gets one
    // chunk at most.
    const ULONG length = std::min(clone->OffsetOut.Remaining, toy::kChunkSize);
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), fc->device->streamPipe,
                                           clone->OffsetOut.Data, nullptr, length,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    PIRP irp = buildUrbIrp(next, &urb, &done);
    if (!irp) break;
    if (IoCallDriver(next, irp) == STATUS_PENDING) {
      PVOID objects[2] = {&fc->stopEvent, &done};
      if (KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr) ==
          STATUS_WAIT_0) {
        // The cancel only asks. The lower driver may use urb, done and the frame buffer until
        // completion, so the thread must wait for done before it frees the IRP and leaves the
        // stack frame. urbDone keeps the IRP allocated even if it completed just before the
        // cancel.
        IoCancelIrp(irp);
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        IoFreeIrp(irp);
        break;
      }
    }
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    // Leaving the loop here keeps the current clone on the pin; deleteClones later completes its
    // frame with no data.
    if (!NT_SUCCESS(status)) break;  // the device is gone or the pipe failed
    PKSSTREAM_HEADER header = clone->StreamHeader;
    // The USB stack writes the number of bytes received back into TransferBufferLength, so a short
    // read reports its true size. The header must be filled before the clone is deleted, since
    // that may complete the frame.
    header->DataUsed = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    if (fc->clock) {
      header->PresentationTime.Time = fc->clock->GetTime();
      // A ratio of 1/1 leaves the clock's time unscaled. Without a clock the TIMEVALID flag is not
      // set, so the reader knows there is no time stamp.
      header->PresentationTime.Numerator = header->PresentationTime.Denominator = 1;
      header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    }
    KsStreamPointerDelete(clone);
    // Asks for captureProcess again, so that frames queued in the meantime get clones; TRUE
    // requests this asynchronously.
    KsPinAttemptProcessing(fc->capture, TRUE);
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// Completes frames the driver still holds, marked as empty. Each deletion makes the next clone the
// first, so the loop ends when none is left. The stream thread must have ended, because it works
// on the same clones.
void deleteClones(PKSPIN pin) {
  while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(pin)) {
    clone->StreamHeader->DataUsed = 0;
    KsStreamPointerDelete(clone);
  }
}

NTSTATUS startStream(FilterContext* fc) {
  // stopEvent stays set after stopStream, so without this reset a restarted thread would end at
  // its first wait.
  KeResetEvent(&fc->stopEvent);
  HANDLE handle = nullptr;
  NTSTATUS s = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, streamThread, fc);
  if (!NT_SUCCESS(s)) return s;
  PVOID object = nullptr;
  s = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &object, nullptr);
  // The object reference, not the handle, keeps the thread waitable for stopStream, which drops
  // that reference.
  ZwClose(handle);
  fc->thread = static_cast<PKTHREAD>(object);
  return s;
}

// Does nothing when no thread is recorded. Otherwise it returns only once the thread has ended, so
// no read is in flight and no clone is in use. A thread that stopped by itself after a failed read
// satisfies the wait at once.
void stopStream(FilterContext* fc) {
  if (!fc->thread) return;
  KeSetEvent(&fc->stopEvent, IO_NO_INCREMENT, FALSE);
  KeWaitForSingleObject(fc->thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(fc->thread);
  fc->thread = nullptr;
}

// ---- pins

// The capture pin takes private copies of its descriptor and framing and sizes its frames.
NTSTATUS captureCreate(PKSPIN pin, PIRP) {
  // The pin callbacks find the FilterContext in pin->Context, which this driver fills only on the
  // filter, in filterCreate.
  static_cast<FilterContext*>(pin->Context)->capture = pin;
  // The order matters: the framing pointer is a field of the descriptor, so the descriptor must be
  // a private copy before the second KsEdit replaces that pointer. The tables in kPins are const
  // and shared by all filters.
  if (NT_SUCCESS(KsEdit(pin, &pin->Descriptor, kTag)) &&
      NT_SUCCESS(KsEdit(pin, &pin->Descriptor->AllocatorFraming, kTag))) {
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(pin->Descriptor->AllocatorFraming);
    framing->FramingItem[0].Frames = toy::kEditedFrames;
  }
  // An edit that fails does not stop the pin from opening; it then keeps kDescriptorFrames from
  // kCaptureFraming.
  return STATUS_SUCCESS;
}

NTSTATUS captureClose(PKSPIN pin, PIRP) {
  static_cast<FilterContext*>(pin->Context)->capture = nullptr;
  return STATUS_SUCCESS;
}

// Moves one frame from the leading edge to a clone per call. The advance status becomes the
// result, so the caller learns when no further frame is waiting.
NTSTATUS captureProcess(PKSPIN pin) {
  auto* fc = static_cast<FilterContext*>(pin->Context);
  PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
  if (!leading) return STATUS_UNSUCCESSFUL;
  PKSSTREAM_POINTER clone = nullptr;
  NTSTATUS s = KsStreamPointerClone(leading, nullptr, 0, &clone);
  if (!NT_SUCCESS(s)) {
    // FALSE leaves the frame at the edge, so a later call can try it again.
    KsStreamPointerUnlock(leading, FALSE);
    return s;
  }
  // Signalled only after the clone exists, so a thread woken by it can find the clone.
  KeSetEvent(&fc->workEvent, IO_NO_INCREMENT, FALSE);
  return KsStreamPointerAdvance(leading);
}

// Steps come in pairs that undo each other: the clock is taken on STOP to ACQUIRE and released on
// ACQUIRE to STOP, the thread started on PAUSE to RUN and stopped on RUN to PAUSE. Other steps are
// only logged.
NTSTATUS captureSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
  auto* fc = static_cast<FilterContext*>(pin->Context);
  // Checked before logging, so a refused run leaves no entry in the state log.
  if (from == KSSTATE_PAUSE && to == KSSTATE_RUN && fc->device->refuseRun) return STATUS_UNSUCCESSFUL;
  logEntry(fc->stateLog, &fc->stateLogCount, from, to);
  if (from == KSSTATE_STOP && to == KSSTATE_ACQUIRE) {
    // A missing clock is no error; frames then go out without a time stamp.
    if (!NT_SUCCESS(KsPinGetReferenceClockInterface(pin, &fc->clock))) fc->clock = nullptr;
  } else if (from == KSSTATE_PAUSE && to == KSSTATE_RUN) {
    return startStream(fc);
  } else if (from == KSSTATE_RUN && to == KSSTATE_PAUSE) {
    // The thread must be gone before the clones are deleted, or it could still be reading into one
    // of them.
    stopStream(fc);
    deleteClones(pin);
  } else if (from == KSSTATE_ACQUIRE && to == KSSTATE_STOP) {
    if (fc->clock) fc->clock->Release();
    fc->clock = nullptr;
  }
  return STATUS_SUCCESS;
}

// Copies the caller's range as the format, after a size probe.
NTSTATUS transportIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE callerRange, PKSDATARANGE, ULONG bufferSize,
                            PVOID data, PULONG dataSize) {
  *dataSize = sizeof(KS_DATARANGE_BDA_TRANSPORT);
  // The size is already stored by now, so a probe with a buffer size of 0 fails here but still
  // learns how much to allocate.
  if (bufferSize < sizeof(KS_DATARANGE_BDA_TRANSPORT)) return STATUS_BUFFER_OVERFLOW;
  // A shorter range is not a transport range, and the copy below would read past its end.
  if (callerRange->FormatSize < sizeof(KS_DATARANGE_BDA_TRANSPORT)) return STATUS_NO_MATCH;
  std::memcpy(data, callerRange, sizeof(KS_DATARANGE_BDA_TRANSPORT));
  return STATUS_SUCCESS;
}

// ---- filter properties and methods

DeviceContext* deviceOf(PIRP irp) { return static_cast<DeviceContext*>(KsFilterGetDevice(KsGetFilterFromIrp(irp))->Context); }
// Reaches the state of the one filter the request was sent to, where deviceOf reaches state shared
// by all of them.
FilterContext* filterOf(PIRP irp) { return static_cast<FilterContext*>(KsGetFilterFromIrp(irp)->Context); }

NTSTATUS getGain(PIRP irp, PKSIDENTIFIER, PVOID data) {
  *static_cast<PULONG>(data) = deviceOf(irp)->gain;
  // Information is the number of bytes returned to the caller, so each getter sets it; setters
  // return no data and leave it alone.
  irp->IoStatus.Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

NTSTATUS setGain(PIRP irp, PKSIDENTIFIER, PVOID data) {
  deviceOf(irp)->gain = *static_cast<PULONG>(data);
  return STATUS_SUCCESS;
}

// Copies out a whole log or nothing. The count is clamped because logEntry counts past the end: 40
// events give 32 entries. Room is in whole entries, so a 10-byte buffer holds 2.
NTSTATUS returnLog(PIRP irp, const ULONG* log, LONG count, PVOID data) {
  const ULONG n = static_cast<ULONG>(std::min<LONG>(count, kLogSize));
  const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength / sizeof(ULONG);
  if (room < n) {
    // Reports the bytes needed, so the caller can retry with a large enough buffer: 5 entries need
    // 20 bytes.
    irp->IoStatus.Information = n * sizeof(ULONG);
    return STATUS_BUFFER_OVERFLOW;
  }
  std::memcpy(data, log, n * sizeof(ULONG));
  irp->IoStatus.Information = n * sizeof(ULONG);
  return STATUS_SUCCESS;
}

NTSTATUS getStateLog(PIRP irp, PKSIDENTIFIER, PVOID data) {
  FilterContext* fc = filterOf(irp);
  return returnLog(irp, fc->stateLog, fc->stateLogCount, data);
}

NTSTATUS getPowerLog(PIRP irp, PKSIDENTIFIER, PVOID data) {
  DeviceContext* dc = deviceOf(irp);
  return returnLog(irp, dc->powerLog, dc->powerLogCount, data);
}

NTSTATUS setRefuseRun(PIRP irp, PKSIDENTIFIER, PVOID data) {
  deviceOf(irp)->refuseRun = *static_cast<PULONG>(data);
  return STATUS_SUCCESS;
}

NTSTATUS getRemovalSeen(PIRP irp, PKSIDENTIFIER, PVOID data) {
  *static_cast<PULONG>(data) = deviceOf(irp)->removalSeen;
  irp->IoStatus.Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

// Asks the device (kAskRequest) and waits for its answer however long it takes.
NTSTATUS getAskDevice(PIRP irp, PKSIDENTIFIER, PVOID data) {
  DeviceContext* dc = deviceOf(irp);
  // The device answers with one byte, written here while sendUrb waits, and widened to a ULONG for
  // the caller.
  UCHAR answer = 0;
  URB urb{};
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, toy::kAskRequest, 0, 0, &answer,
                        nullptr, 1, nullptr);
  const NTSTATUS status = sendUrb(dc->device->NextDeviceObject, &urb);
  if (!NT_SUCCESS(status)) return status;
  *static_cast<PULONG>(data) = answer;
  irp->IoStatus.Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

// The cast relies on kNodeProperties asking for at least sizeof(KSP_NODE) of input. Node 0 answers
// 100 and node 1 answers 101, which shows that the request reached the right node.
NTSTATUS getNodeLevel(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  *static_cast<PULONG>(data) = 100 + reinterpret_cast<PKSP_NODE>(request)->NodeId;
  irp->IoStatus.Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

// ---- standard BDA node properties

ULONG* tuningField(DeviceContext* dc, const GUID& set, ULONG id) {
  // One lookup serves both getTuning and putTuning, so reading and writing cannot disagree on the
  // field. The set is compared as well as the id, since ids are only unique within a set.
  if (set == KSPROPSETID_BdaFrequencyFilter) {
    if (id == KSPROPERTY_BDA_RF_TUNER_FREQUENCY) return &dc->frequency;
    if (id == KSPROPERTY_BDA_RF_TUNER_BANDWIDTH) return &dc->bandwidth;
    if (id == KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER) return &dc->multiplier;
  }
  if (set == KSPROPSETID_BdaDigitalDemodulator && id == KSPROPERTY_BDA_MODULATION_TYPE) return &dc->modulation;
  return nullptr;
}

NTSTATUS getTuning(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  ULONG* field = tuningField(deviceOf(irp), request->Set, request->Id);
  if (!field) return STATUS_INVALID_PARAMETER;
  *static_cast<PULONG>(data) = *field;
  irp->IoStatus.Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

// The value is stored at once; it does not wait for commitChanges.
NTSTATUS putTuning(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  ULONG* field = tuningField(deviceOf(irp), request->Set, request->Id);
  if (!field) return STATUS_INVALID_PARAMETER;
  *field = *static_cast<PULONG>(data);
  return STATUS_SUCCESS;
}

// Any nonzero frequency counts as a lock, whichever node is asked. Before tuning, and again after
// frequency is set to 0, each statistic reads 0.
NTSTATUS getStatistic(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  const bool locked = deviceOf(irp)->frequency != 0;
  ULONG value = 0;
  switch (request->Id) {
    case KSPROPERTY_BDA_SIGNAL_STRENGTH: value = locked ? toy::kLockedStrength : 0; break;
    case KSPROPERTY_BDA_SIGNAL_QUALITY: value = locked ? toy::kLockedQuality : 0; break;
    case KSPROPERTY_BDA_SIGNAL_PRESENT:
    case KSPROPERTY_BDA_SIGNAL_LOCKED: value = locked ? 1 : 0; break;
    default: return STATUS_INVALID_PARAMETER;
  }
  *static_cast<PULONG>(data) = value;
  irp->IoStatus.Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

// Works in place over the whole output buffer, so bytes 1 2 3 4 come back as 4 3 2 1. The method
// is of the MODIFY type, which makes the same buffer input and output.
NTSTATUS reverseData(PIRP irp, PKSIDENTIFIER, PVOID data) {
  const ULONG n = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  std::reverse(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + n);
  irp->IoStatus.Information = n;
  return STATUS_SUCCESS;
}

// These wrappers only adapt the BDA calls, which take just the IRP, to the handler signature the
// method tables need.
NTSTATUS startChanges(PIRP irp, PKSIDENTIFIER, PVOID) { return BdaStartChanges(irp); }
NTSTATUS checkChanges(PIRP irp, PKSIDENTIFIER, PVOID) { return BdaCheckChanges(irp); }
NTSTATUS commitChanges(PIRP irp, PKSIDENTIFIER, PVOID) { return BdaCommitChanges(irp); }
NTSTATUS getChangeState(PIRP irp, PKSIDENTIFIER, PVOID data) {
  NTSTATUS s = BdaGetChangeState(irp, static_cast<PBDA_CHANGE_STATE>(data));
  if (NT_SUCCESS(s)) irp->IoStatus.Information = sizeof(BDA_CHANGE_STATE);
  return s;
}
NTSTATUS createTopology(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  return BdaMethodCreateTopology(irp, request, data);
}

// Smallest request accepted for filter properties; KS turns shorter ones away before a handler
// runs, so the handlers do not check sizes themselves.
constexpr ULONG kP = sizeof(KSPROPERTY);
// A null handler makes a property one-way: the logs can only be read and kRefuseRun only set.
const KSPROPERTY_ITEM kFilterProperties[] = {
    {toy::kGain, getGain, kP, sizeof(ULONG), setGain, nullptr, 0, nullptr, nullptr, 0},
    {toy::kStateLog, getStateLog, kP, sizeof(ULONG), nullptr, nullptr, 0, nullptr, nullptr, 0},
    {toy::kPowerLog, getPowerLog, kP, sizeof(ULONG), nullptr, nullptr, 0, nullptr, nullptr, 0},
    {toy::kRefuseRun, nullptr, kP, sizeof(ULONG), setRefuseRun, nullptr, 0, nullptr, nullptr, 0},
    {toy::kRemovalSeen, getRemovalSeen, kP, sizeof(ULONG), nullptr, nullptr, 0, nullptr, nullptr, 0},
    {toy::kAskDevice, getAskDevice, kP, sizeof(ULONG), nullptr, nullptr, 0, nullptr, nullptr, 0},
};
const KSPROPERTY_SET kFilterPropertySets[] = {DEFINE_KSPROPERTY_SET(toy::KSPROPSETID_ToyControl, kFilterProperties)};

const KSMETHOD_ITEM kToyMethods[] = {
    {toy::kReverse, reverseData, sizeof(KSMETHOD), sizeof(ULONG), nullptr, KSMETHOD_TYPE_MODIFY},
};
// The larger minimum covers the pin pair that follows the method header in a create-topology
// request.
const KSMETHOD_ITEM kConfigurationMethods[] = {
    {KSMETHOD_BDA_CREATE_TOPOLOGY, createTopology, sizeof(KSM_BDA_PIN_PAIR), 0, nullptr, KSMETHOD_TYPE_NONE},
};
const KSMETHOD_ITEM kChangeSyncMethods[] = {
    {KSMETHOD_BDA_START_CHANGES, startChanges, sizeof(KSMETHOD), 0, nullptr, KSMETHOD_TYPE_NONE},
    {KSMETHOD_BDA_CHECK_CHANGES, checkChanges, sizeof(KSMETHOD), 0, nullptr, KSMETHOD_TYPE_NONE},
    {KSMETHOD_BDA_COMMIT_CHANGES, commitChanges, sizeof(KSMETHOD), 0, nullptr, KSMETHOD_TYPE_NONE},
    {KSMETHOD_BDA_GET_CHANGE_STATE, getChangeState, sizeof(KSMETHOD), sizeof(BDA_CHANGE_STATE), nullptr,
     KSMETHOD_TYPE_READ},
};
const KSMETHOD_SET kFilterMethodSets[] = {
    DEFINE_KSMETHOD_SET(toy::KSMETHODSETID_ToyMethods, kToyMethods),
    DEFINE_KSMETHOD_SET(KSMETHODSETID_BdaDeviceConfiguration, kConfigurationMethods),
    DEFINE_KSMETHOD_SET(KSMETHODSETID_BdaChangeSync, kChangeSyncMethods),
};
const KSAUTOMATION_TABLE kFilterAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kFilterPropertySets),
                                              DEFINE_KSAUTOMATION_METHODS(kFilterMethodSets),
                                              DEFINE_KSAUTOMATION_EVENTS_NULL};

// Node requests carry a node id after the property header, so their minimum is larger than kP.
constexpr ULONG kN = sizeof(KSP_NODE);
// Both nodes use this table; getNodeLevel tells them apart by the node id in the request.
const KSPROPERTY_ITEM kNodeProperties[] = {
    {toy::kNodeLevel, getNodeLevel, kN, sizeof(ULONG), nullptr, nullptr, 0, nullptr, nullptr, 0},
};
const KSPROPERTY_ITEM kFrequencyProperties[] = {
    {KSPROPERTY_BDA_RF_TUNER_FREQUENCY, getTuning, kN, sizeof(ULONG), putTuning, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, getTuning, kN, sizeof(ULONG), putTuning, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, getTuning, kN, sizeof(ULONG), putTuning, nullptr, 0, nullptr,
     nullptr, 0},
};
const KSPROPERTY_ITEM kStatisticsProperties[] = {
    {KSPROPERTY_BDA_SIGNAL_STRENGTH, getStatistic, kN, sizeof(ULONG), nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_BDA_SIGNAL_QUALITY, getStatistic, kN, sizeof(ULONG), nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_BDA_SIGNAL_PRESENT, getStatistic, kN, sizeof(ULONG), nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_BDA_SIGNAL_LOCKED, getStatistic, kN, sizeof(ULONG), nullptr, nullptr, 0, nullptr, nullptr, 0},
};
const KSPROPERTY_ITEM kDemodulatorProperties[] = {
    {KSPROPERTY_BDA_MODULATION_TYPE, getTuning, kN, sizeof(ULONG), putTuning, nullptr, 0, nullptr, nullptr, 0},
};
// Only the tuner node takes frequency settings and only the demodulator node takes modulation,
// while both report the same statistics.
const KSPROPERTY_SET kTunerNodePropertySets[] = {
    DEFINE_KSPROPERTY_SET(toy::KSPROPSETID_ToyControl, kNodeProperties),
    DEFINE_KSPROPERTY_SET(KSPROPSETID_BdaFrequencyFilter, kFrequencyProperties),
    DEFINE_KSPROPERTY_SET(KSPROPSETID_BdaSignalStats, kStatisticsProperties),
};
const KSPROPERTY_SET kDemodulatorNodePropertySets[] = {
    DEFINE_KSPROPERTY_SET(toy::KSPROPSETID_ToyControl, kNodeProperties),
    DEFINE_KSPROPERTY_SET(KSPROPSETID_BdaDigitalDemodulator, kDemodulatorProperties),
    DEFINE_KSPROPERTY_SET(KSPROPSETID_BdaSignalStats, kStatisticsProperties),
};
const KSAUTOMATION_TABLE kTunerNodeAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kTunerNodePropertySets),
                                                 DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};
const KSAUTOMATION_TABLE kDemodulatorNodeAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kDemodulatorNodePropertySets),
                                                       DEFINE_KSAUTOMATION_METHODS_NULL,
                                                       DEFINE_KSAUTOMATION_EVENTS_NULL};

// ---- descriptors

KS_DATARANGE_BDA_ANTENNA kAntennaRange = {{sizeof(KS_DATARANGE_BDA_ANTENNA), 0, 0, 0, KSDATAFORMAT_TYPE_BDA_ANTENNA,
                                           KSDATAFORMAT_SUBTYPE_NONE, KSDATAFORMAT_SPECIFIER_NONE}};
// The size covers the whole transport structure, not just the leading data range, and matches what
// transportIntersect demands and copies.
KS_DATARANGE_BDA_TRANSPORT kTransportRange = {
    {sizeof(KS_DATARANGE_BDA_TRANSPORT), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
     KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT},
    {}};
const PKSDATARANGE kAntennaRanges[] = {&kAntennaRange.DataRange};
const PKSDATARANGE kTransportRanges[] = {&kTransportRange.DataRange};

// The frame size range runs from 4096 to 4096, so no other size is offered. The frame count here
// is the value captureCreate replaces in the pin's own copy.
const KSALLOCATOR_FRAMING_EX kCaptureFraming = {
    1, 0, {1, 1, 0}, 0,
    {{KSMEMORY_TYPE_KERNEL_NONPAGED, GUID_NULL_BUS, KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY, 0, 0, toy::kDescriptorFrames, {0}, 0,
      {0, 0xFFFFFFFF, 1}, {{4096, 4096, 1}, 0, 0}}}};

const KSPIN_DISPATCH kCaptureDispatch = {captureCreate, captureClose, captureProcess, nullptr, nullptr,
                                         captureSetDeviceState, nullptr, nullptr, nullptr, nullptr};

// The array index is the pin id used in kConnections and kPinPairings: 0 is the antenna input, 1
// the capture output. The antenna pin needs no dispatch because no frames pass through it. Capture
// is processed in the RUN state only, when the stream thread exists to fill the clones.
const KSPIN_DESCRIPTOR_EX kPins[] = {
    {nullptr, nullptr,
     {0, nullptr, 0, nullptr, 1, kAntennaRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH, &toy::PINNAME_ToyAntenna,
      &toy::PINNAME_ToyAntenna, 0, nullptr},
     KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING |
         KSPIN_FLAG_FIXED_FORMAT,
     1, 0, nullptr, nullptr},
    {&kCaptureDispatch, nullptr,
     {0, nullptr, 0, nullptr, 1, kTransportRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH,
      &PINNAME_BDA_TRANSPORT, &PINNAME_BDA_TRANSPORT, 0, nullptr},
     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY, 1, 1, &kCaptureFraming, transportIntersect},
};

// The array index is the node id that kConnections uses and that requests carry: 0 is the tuner, 1
// the demodulator.
const KSNODE_DESCRIPTOR kNodes[] = {
    {&kTunerNodeAutomation, &KSNODE_BDA_RF_TUNER, &toy::KSNODENAME_ToyTuner},
    {&kDemodulatorNodeAutomation, &KSNODE_BDA_ISDB_T_DEMODULATOR, &toy::KSNODENAME_ToyDemodulator},
};
// Each row gives source node and pin, then target node and pin. Filter pin 0 feeds node 0, node 0
// feeds node 1, and node 1 feeds filter pin 1.
const KSTOPOLOGY_CONNECTION kConnections[] = {
    {KSFILTER_NODE, 0, 0, 1},
    {0, 0, 1, 1},
    {1, 0, KSFILTER_NODE, 1},
};
const GUID kCategories[] = {KSCATEGORY_BDA_RECEIVER_COMPONENT, KSCATEGORY_BDA_NETWORK_TUNER};

// Declared early because of a circle: the dispatch table needs filterCreate, which needs
// kTemplate, which leads back through the descriptor to the dispatch table.
NTSTATUS filterCreate(PKSFILTER filter, PIRP);
NTSTATUS filterClose(PKSFILTER filter, PIRP);
const KSFILTER_DISPATCH kFilterDispatch = {filterCreate, filterClose, nullptr, nullptr};

// The counts are written by hand and must match the arrays: 2 pins, 2 categories, 2 nodes, 3
// connections. An entry added without raising its count would be ignored.
const KSFILTER_DESCRIPTOR kFilterDescriptor = {
    &kFilterDispatch, &kFilterAutomation, KSFILTER_DESCRIPTOR_VERSION, 0, &toy::KSREF_ToyTuner,
    2, sizeof(KSPIN_DESCRIPTOR_EX), kPins,
    2, kCategories,
    2, sizeof(KSNODE_DESCRIPTOR), kNodes,
    3, kConnections, nullptr};

// Index into kConnections: row 1, the link between tuner and demodulator, is where the input side
// meets the output side.
const ULONG kJoints[] = {1};
// Pairs input pin 0 with output pin 1, one to one in both directions, with one joint.
const BDA_PIN_PAIRING kPinPairings[] = {{0, 1, 1, 1, 1, 1, 1, kJoints}};
const BDA_FILTER_TEMPLATE kTemplate = {&kFilterDescriptor, 1, kPinPairings};

NTSTATUS filterCreate(PKSFILTER filter, PIRP) {
  auto* fc = static_cast<FilterContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FilterContext), kTag));
  if (!fc) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS s = KsAddItemToObjectBag(filter->Bag, fc, nullptr);
  // Until the bag accepts the block it must be freed here. Afterwards the bag frees it, with
  // ExFreePool because no free routine was given, so filterClose does not.
  if (!NT_SUCCESS(s)) {
    ExFreePool(fc);
    return s;
  }
  // Pool memory arrives uncleared, and stopStream, streamThread and logEntry rely on a null
  // thread, a null clock and a zero count.
  std::memset(fc, 0, sizeof *fc);
  fc->device = static_cast<DeviceContext*>(KsFilterGetDevice(filter)->Context);
  // The stop event stays set until startStream resets it; the work event is used up by the one
  // wait it satisfies.
  KeInitializeEvent(&fc->stopEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&fc->workEvent, SynchronizationEvent, FALSE);
  filter->Context = fc;
  return BdaInitFilter(filter, &kTemplate);
}

NTSTATUS filterClose(PKSFILTER filter, PIRP) {
  BdaUninitFilter(filter);
  return STATUS_SUCCESS;
}

// ---- device

NTSTATUS deviceAdd(PKSDEVICE device) {
  auto* dc = static_cast<DeviceContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(DeviceContext), kTag));
  if (!dc) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS s = KsAddItemToObjectBag(device->Bag, dc, nullptr);
  // Same ownership rule as in filterCreate: freed here only if the bag did not take it.
  if (!NT_SUCCESS(s)) {
    ExFreePool(dc);
    return s;
  }
  std::memset(dc, 0, sizeof *dc);
  dc->device = device;
  device->Context = dc;
  return STATUS_SUCCESS;
}

// The filter factory is created last, so no filter can be opened before the stream pipe is known.
// Any earlier failure is returned and the start fails.
NTSTATUS deviceStart(PKSDEVICE device, PIRP, PVOID, PVOID) {
  auto* dc = static_cast<DeviceContext*>(device->Context);
  URB urb{};
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                               dc->configuration, nullptr, sizeof dc->configuration, nullptr);
  NTSTATUS s = sendUrb(device->NextDeviceObject, &urb);
  if (!NT_SUCCESS(s)) return s;
  auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(dc->configuration);
  // The total length may exceed what was read: a 300-byte descriptor would be cut at 256 bytes,
  // and parsing it would run past the buffer.
  if (cd->wTotalLength > sizeof dc->configuration) return STATUS_DEVICE_CONFIGURATION_ERROR;
  // Each -1 matches anything, so this takes the first interface in the configuration.
  PUSB_INTERFACE_DESCRIPTOR id = USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, -1, -1, -1);
  if (!id) return STATUS_DEVICE_CONFIGURATION_ERROR;
  // The null entry ends the list. The call below fills in list[0].Interface, which points into the
  // URB it allocates.
  USBD_INTERFACE_LIST_ENTRY list[2] = {{id, nullptr}, {nullptr, nullptr}};
  PURB select = USBD_CreateConfigurationRequestEx(cd, list);
  if (!select) return STATUS_INSUFFICIENT_RESOURCES;
  s = sendUrb(device->NextDeviceObject, select);
  if (NT_SUCCESS(s)) {
    PUSBD_INTERFACE_INFORMATION info = list[0].Interface;
    for (ULONG i = 0; i < info->NumberOfPipes; ++i)
      if ((info->Pipes + i)->EndpointAddress == toy::kStreamEndpoint) dc->streamPipe = (info->Pipes + i)->PipeHandle;
  }
  // Freed only after the pipe handle has been copied out, because info points into this block.
  ExFreePool(select);
  if (!NT_SUCCESS(s)) return s;
  // deviceAdd left the pipe null, so it is still null when no endpoint matched.
  if (!dc->streamPipe) return STATUS_DEVICE_CONFIGURATION_ERROR;
  return BdaCreateFilterFactoryEx(device, &kFilterDescriptor, &kTemplate, nullptr);
}

void deviceSurpriseRemoval(PKSDEVICE device, PIRP) { static_cast<DeviceContext*>(device->Context)->removalSeen = 1; }

// Logs the change and nothing else; D0 (1) to D3 (4) is stored as 0x14.
void deviceSetPower(PKSDEVICE device, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
  auto* dc = static_cast<DeviceContext*>(device->Context);
  logEntry(dc->powerLog, &dc->powerLogCount, from, to);
}

// Handlers are matched by position, so a new one must go in its exact slot. There is no remove
// handler, since the object bag frees the DeviceContext.
const KSDEVICE_DISPATCH kDeviceDispatch = {deviceAdd, deviceStart, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, deviceSurpriseRemoval, nullptr, deviceSetPower,
                                           nullptr};
const KSDEVICE_DESCRIPTOR kDeviceDescriptor = {&kDeviceDispatch, 0, nullptr, KSDEVICE_DESCRIPTOR_VERSION, 0};

}  // namespace

// C linkage and default visibility keep the plain name exported, so that a loader can look it up
// in the built driver.
extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject,
                                                                     PUNICODE_STRING registryPath) {
  return KsInitializeDriver(driverObject, registryPath, &kDeviceDescriptor);
}
