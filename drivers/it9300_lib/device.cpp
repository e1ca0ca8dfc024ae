#include "drivers/it9300_lib/device.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/devproperty_bridge.h"
#include "drivers/it9300_lib/trace.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/ks/streampointer.h"

namespace {

constexpr ULONG kPendingEntryTag = makePoolTag("IRPn");
constexpr ULONG kTransferBufferTag = makePoolTag("FRAn");
constexpr ULONG kUrbTag = makePoolTag("URBn");
constexpr ULONG kReadContextTag = makePoolTag("CTXn");
constexpr ULONG kCompletionTag = makePoolTag("CpIQ");
constexpr ULONG kFrameEntryTag = makePoolTag("SGEn");
constexpr ULONG kReturnChannelTag = makePoolTag("ReCh");

constexpr KPRIORITY kStreamingPriority = 31;
// The bridge reports 16 at 0xDA99 once its packet buffer has filled after a start.
constexpr ULONG kDrainTries = 4;
// Transfers after each stream start that carry what the bridge held before it: never parsed.
constexpr ULONG kDiscardedTransfers = 4;
constexpr ULONG kSubmissionsBeforePause = 100;
constexpr ULONG kSubmissionPauseUs = 100;
// The longest the thread waits for a read to complete before it looks at its stop event again.
constexpr ULONG kReadProgressWaitMs = 20;
// Pause between polls of the packet-buffer status, and while no read can be submitted (device
// gone, powered down, the order ring full): the bridge is polled through USB, so the thread must
// not spin on it.
constexpr ULONG kIdlePollMs = 10;
// The packet-buffer poll of a failing command pipe, and the next read of a stream whose reads keep
// failing, wait twice as long after each failure in a row, up to a second.
constexpr ULONG kFailingPollDoublings = 7;
constexpr ULONG kFailingPollMaxMs = 1000;
constexpr ULONG kPipeResetPauseMs = 100;
constexpr ULONG kStopPollMs = 10;
constexpr int kStopPolls = 100;
constexpr ULONG kDrainPollMs = 40;
// How many waits the stop gives reads cancelled at the bus before it leaves them behind.
constexpr int kDrainPolls = 301;
// Bytes of a buffer the 160-byte alignment shortcut tests: tags at 348 and 536 (160 + 188 and
// 160 + 2 * 188).
constexpr ULONG kShortcutShift = 160;
constexpr ULONG kShortcutFirst = 348;
constexpr ULONG kShortcutSecond = 536;

// One pending bulk read in the pending-read list. The completion routine takes it out of the list;
// a cancel in progress keeps the IRP alive until the canceller lets go of it.
struct PendingEntry {
  LIST_ENTRY link;
  PIRP irp;
  BYTE cancelling;  // a canceller works on the IRP without the list lock
  BYTE cancelled;
  BYTE completed;  // completed while being cancelled: the canceller frees the IRP
  // Who has the read once it leaves the bus: its completion, or nobody (the stop gave up on it and
  // left it behind). Decided by one interlocked exchange each.
  LONG owner;
};
constexpr LONG kOwnerBus = 0;
constexpr LONG kOwnerCompletion = 1;
constexpr LONG kOwnerAbandoned = 2;

// The completion record of one read: filled by the completion routine, split in order.
struct CompletionRecord {
  NTSTATUS status;
  USBD_STATUS usbdStatus;
  ULONG length;
  PVOID buffer;
  DeviceContext* pdc;
  PIO_WORKITEM workItem;
  ULONG sequence;
};

// One outstanding bulk read; the completion record and work item are taken at submission, so a
// completed read always reaches the splitter's order and never leaves a gap in it.
struct IrpContext {
  PVOID buffer;
  PURB urb;
  PIRP irp;
  DeviceContext* pdc;
  PendingEntry* entry;
  CompletionRecord* record;
};

bool isTag(const DeviceContext* pdc, BYTE byte) { return GetFilterIndexBySyncByte(pdc, byte) != 0; }

ULONG transferBufferSize(const DeviceContext* pdc) { return pdc->transferSize + kTsPacketSize; }

FilterContext* contextOf(PKSFILTER filter) {
  return filter != nullptr ? static_cast<FilterContext*>(filter->Context) : nullptr;
}

// ---- the order ring

// Takes the next read number, or false when the ring has no room for another read.
bool reserveSequence(DeviceContext* pdc, ULONG* sequence) {
  ReadOrder& order = pdc->readOrder;
  KIRQL irql;
  KeAcquireSpinLock(&order.lock, &irql);
  const bool room = order.nextSubmit - order.nextSplit < kReadOrderSlots;
  if (room) {
    *sequence = order.nextSubmit++;
    order.state[*sequence % kReadOrderSlots] = ReadOrder::kInFlight;
  }
  KeReleaseSpinLock(&order.lock, irql);
  return room;
}

// A reserved number whose read was never submitted: it is handed on at once as an empty read.
void markReady(DeviceContext* pdc, ULONG sequence, CompletionRecord* record) {
  ReadOrder& order = pdc->readOrder;
  KIRQL irql;
  KeAcquireSpinLock(&order.lock, &irql);
  order.record[sequence % kReadOrderSlots] = record;
  order.state[sequence % kReadOrderSlots] = ReadOrder::kReady;
  KeReleaseSpinLock(&order.lock, irql);
}

// The next read in order once it has completed, else null.
CompletionRecord* takeNextInOrder(DeviceContext* pdc) {
  ReadOrder& order = pdc->readOrder;
  KIRQL irql;
  KeAcquireSpinLock(&order.lock, &irql);
  CompletionRecord* record = nullptr;
  const ULONG slot = order.nextSplit % kReadOrderSlots;
  if (order.nextSplit != order.nextSubmit && order.state[slot] == ReadOrder::kReady) {
    record = static_cast<CompletionRecord*>(order.record[slot]);
    order.record[slot] = nullptr;
    order.state[slot] = ReadOrder::kEmpty;
    ++order.nextSplit;
  }
  KeReleaseSpinLock(&order.lock, irql);
  return record;
}

// ---- pending-read list

void AddIrpToList(DeviceContext* pdc, PendingEntry* entry) {
  KIRQL irql;
  KeAcquireSpinLock(&pdc->pendingReadLock, &irql);
  InsertTailList(&pdc->pendingReadList, &entry->link);
  KeReleaseSpinLock(&pdc->pendingReadLock, irql);
}

// Unlinks the entry; true when its IRP may be freed now (no canceller holds it).
bool RemoveIrpFromList(DeviceContext* pdc, PendingEntry* entry) {
  KIRQL irql;
  KeAcquireSpinLock(&pdc->pendingReadLock, &irql);
  RemoveEntryList(&entry->link);
  InitializeListHead(&entry->link);
  const bool freeNow = !entry->cancelling;
  if (!freeNow) entry->completed = 1;
  KeReleaseSpinLock(&pdc->pendingReadLock, irql);
  return freeNow;
}

void freeRead(DeviceContext* pdc, PIRP irp, PendingEntry* entry) {
  IoFreeIrp(irp);
  ExFreeToNPagedLookasideList(&pdc->irpLookaside, entry);
}

// Leaves every read still at the bus behind: each is taken out of the pending list and will free
// what it holds itself when the bus completes it at last (the stream's lookaside entries are pool
// blocks, so they outlive the lists). A read whose completion already runs is left to finish.
void abandonPendingReads(DeviceContext* pdc) {
  LONG abandoned = 0;
  KIRQL irql;
  KeAcquireSpinLock(&pdc->pendingReadLock, &irql);
  for (PLIST_ENTRY e = pdc->pendingReadList.Flink; e != &pdc->pendingReadList;) {
    auto* entry = CONTAINING_RECORD(e, PendingEntry, link);
    e = e->Flink;
    if (InterlockedCompareExchange(&entry->owner, kOwnerAbandoned, kOwnerBus) == kOwnerBus) {
      RemoveEntryList(&entry->link);
      InitializeListHead(&entry->link);
      ++abandoned;
    }
  }
  KeReleaseSpinLock(&pdc->pendingReadLock, irql);
  InterlockedExchangeAdd(&pdc->outstandingReads, -abandoned);
  DBGPRINT("WaitIrpsQueuedEmpty: %d reads left behind\n", static_cast<int>(abandoned));
}

// The completion of a read left behind: frees the read and touches nothing of its device.
void freeAbandonedRead(PIRP irp, IrpContext* ctx) {
  IoFreeWorkItem(ctx->record->workItem);
  ExFreePool(ctx->record);
  ExFreePool(ctx->buffer);
  ExFreePool(ctx->urb);
  ExFreePool(ctx->entry);
  IoFreeIrp(irp);
  ExFreePool(ctx);
}

// Reads that completed behind one left at the bus never come to be split: freed at the stop.
void dropUnsplitReads(DeviceContext* pdc) {
  KeWaitForSingleObject(&pdc->splitMutex, Executive, KernelMode, FALSE, nullptr);
  ReadOrder& order = pdc->readOrder;
  KIRQL irql;
  KeAcquireSpinLock(&order.lock, &irql);
  CompletionRecord* ready[kReadOrderSlots];
  ULONG count = 0;
  for (ULONG n = order.nextSplit; n != order.nextSubmit; ++n) {
    const ULONG slot = n % kReadOrderSlots;
    if (order.state[slot] == ReadOrder::kReady) ready[count++] = static_cast<CompletionRecord*>(order.record[slot]);
    order.record[slot] = nullptr;
    order.state[slot] = ReadOrder::kEmpty;
  }
  order.nextSplit = order.nextSubmit;
  KeReleaseSpinLock(&order.lock, irql);
  for (ULONG i = 0; i < count; ++i) {
    if (ready[i]->buffer != nullptr) ExFreeToNPagedLookasideList(&pdc->frameLookaside, ready[i]->buffer);
    ExFreePool(ready[i]);
  }
  KeReleaseMutex(&pdc->splitMutex, FALSE);
}

// ---- the completed-read handling, in submission order

void handleCompletedRead(DeviceContext* pdc, CompletionRecord* record) {
  if (!pdc->bPinProcess || record->buffer == nullptr) {
    // The stream is ending, or the read was never submitted: nothing to split.
  } else if (!NT_SUCCESS(record->status)) {
    DBGPRINT("OnIrpComplet - EP Error %X (USBD status code %X)\n", static_cast<unsigned>(record->status),
             static_cast<unsigned>(record->usbdStatus));
    const bool pulled = record->status == STATUS_NO_SUCH_DEVICE || record->usbdStatus == USBD_STATUS_DEVICE_GONE;
    if (record->status == STATUS_NO_SUCH_DEVICE) {
      DBGPRINT("WorkItemCallback::STATUS_NO_SUCH_DEVICE\n");
      pdc->deviceGone = 1;
    }
    if (pulled)
      USBC_NoteStreamFault(pdc, "the device was pulled out while streaming; plug it in again to use it",
                     usb::FaultAdvice::kSaysWhatToDo);
    const USBD_STATUS u = record->usbdStatus;
    if (u != USBD_STATUS_CANCELED) InterlockedIncrement(&pdc->failedReadsInRow);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(u));
    const std::string read = std::string("a read of the stream failed mid-stream (USBD status ") + code;
    if (u == USBD_STATUS_XACT_ERROR || u == USBD_STATUS_BABBLE_DETECTED || u == USBD_STATUS_STALL_PID) {
      DBGPRINT("WorkItemCallback::USBD_STATUS_XACT_ERROR or USBD_STATUS_BABBLE_DETECTED or USBD_STATUS_STALL_PID\n");
      pdc->bResetTs = 1;
      USBC_NoteStreamFault(pdc, read + (u == USBD_STATUS_STALL_PID ? ", a stall" : ", a transaction error") +
                              "); the stream pipe is reset");
    } else if (u == USBD_STATUS_DEV_NOT_RESPONDING || u == USBD_STATUS_ENDPOINT_HALTED) {
      DBGPRINT("WorkItemCallback::USBD_STATUS_ENDPOINT_HALTED or USBD_STATUS_DEV_NOT_RESPONDING\n");
      USBC_GiveUp(pdc, read + ", the device does not respond); the device is given up: unplug it and plug it in "
                              "again",
                  usb::FaultAdvice::kSaysWhatToDo);
    } else if (u == USBD_STATUS_DEVICE_GONE) {
      DBGPRINT("WorkItemCallback::USBD_STATUS_DEVICE_GONE\n");
      pdc->deviceGone = 1;
    } else if (u == USBD_STATUS_BUFFER_OVERRUN) {
      DBGPRINT("WorkItemCallback::USBD_STATUS_BUFFER_OVERRUN\n");
      DBGPRINT("TransferLength = %d\n", static_cast<int>(record->length));
      USBC_NoteStreamFault(pdc, read + ", more data than the read could hold); its data is lost");
    } else if (u == USBD_STATUS_CANCELED) {
      DBGPRINT("WorkItemCallback::USBD_STATUS_CANCELED\n");
    } else {
      DBGPRINT("WorkItemCallback::USBD_STATUS_UNSUCCESS\n");
      if (!pulled) USBC_NoteStreamFault(pdc, read + "); its data is lost");
    }
  } else {
    InterlockedExchange(&pdc->failedReadsInRow, 0);
    if (pdc->deviceGone) pdc->bResetTs = 0;
    ++pdc->completedTransfers;
    // A debug capture keeps every transfer as it came off the bus, tags and all.
    VerozedCaptureTransfer(pdc, static_cast<const BYTE*>(record->buffer), record->length);
    if (pdc->completedTransfers <= kDiscardedTransfers) {
      DBGPRINT("xferLen = %d\n", static_cast<int>(record->length));
    } else if (record->length % kTsPacketSize == 0) {
      ParsingTSDataInURB(pdc, static_cast<BYTE*>(record->buffer), record->length, pdc->defaultFilterIdx,
                         DeliverUnitToPin, nullptr, TakeUnitFrame);
    }
  }
  if (record->buffer != nullptr) ExFreeToNPagedLookasideList(&pdc->frameLookaside, record->buffer);
  ExFreePool(record);
}

// The wait before the next try of something that has failed `failuresBefore` times in a row before
// the last: twice as long after each, from the idle poll's up to kFailingPollMaxMs.
ULONG failingPollWaitMs(ULONG failuresBefore) {
  const ULONG shift = failuresBefore < kFailingPollDoublings ? failuresBefore : kFailingPollDoublings;
  const ULONG wait = kIdlePollMs << shift;
  return wait < kFailingPollMaxMs ? wait : kFailingPollMaxMs;
}

// One pass of the drain step before the first read of a stream: true once it has finished.
bool drainBridgeBuffer(DeviceContext* pdc, PVOID* drainBuffer, ULONG* tries, ULONG* failedPolls) {
  BYTE full = 0;
  if (DL_GetPsbOverflow(pdc, 0, &full) != Error_NO_ERROR) {
    // A command pipe that keeps failing (a stall each time, a device that is gone) is polled ever
    // less often, down to once a second, instead of a hundred times a second for as long as the
    // stream is left running.
    DelayMs(failingPollWaitMs((*failedPolls)++));
    return false;
  }
  *failedPolls = 0;
  if (!full) {
    DelayMs(kIdlePollMs);
    return false;
  }
  DBGPRINT("bPsbOverflow = true\n");
  if (pdc->temp2) {
    DBGPRINT("PDC->temp2== 1\n");
    return true;
  }
  if (*drainBuffer == nullptr) {
    DBGPRINT("!ulTsCnt\n");
    *drainBuffer = ExAllocatePoolWithTag(NonPagedPool, pdc->transferSize, kDrainBufferTag);
    if (*drainBuffer == nullptr) {
      DBGPRINT("PinProcess: ExAllocatePool tsBuf Fail!!\n");
      pdc->temp2 = 1;
      return true;
    }
  }
  ULONG got = 0;
  USBC_GetTS(pdc, *drainBuffer, pdc->transferSize, &got);
  DBGPRINT("USBC_GetTS\n");
  ++*tries;
  // A full transfer means the bridge's buffer had all it could hold: that read counts as the last.
  if (got == pdc->transferSize && *tries < kDrainTries) *tries = kDrainTries;
  DBGPRINT("ulTsCnt = %d \n", static_cast<int>(*tries));
  if (*tries < kDrainTries) return false;
  // The drained transfers stand for the ones each start discards.
  pdc->completedTransfers = *tries;
  pdc->temp2 = 1;
  ExFreePool(*drainBuffer);
  *drainBuffer = nullptr;
  DBGPRINT("bProcessTS = true\n");
  return true;
}

// Runs until the stop event, a surprise removal or a failed pipe reset. Whatever ends it, every
// outstanding read is cancelled and drained before the thread leaves; a read the bus does not give
// back within the drain's 301 waits is left behind to free itself, so it never touches the
// stream's lists after they are gone.
VOID PinProcess(DeviceContext* pdc) {
  DBGPRINT("enter PinProcess\n");
  KeSetPriorityThread(KeGetCurrentThread(), kStreamingPriority);
  NTSTATUS status = USBC_ResetPipe(pdc, pdc->UsbPipeHandles[kPipeTransportStream]);
  PVOID drainBuffer = nullptr;
  ULONG tries = 0;
  ULONG failedPolls = 0;
  bool drained = false;
  while (NT_SUCCESS(status)) {
    if (pdc->surpriseRemoved) break;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (KeWaitForSingleObject(&pdc->stopEvent, Executive, KernelMode, FALSE, &zero) == STATUS_SUCCESS) break;
    if (!drained) {
      drained = drainBridgeBuffer(pdc, &drainBuffer, &tries, &failedPolls);
      if (!drained) continue;
    }
    KeepTsReadsInFlight(pdc);
    if (pdc->bResetTs) {
      DBGPRINT("PIRPC->bResetTs\n");
      DelayMs(kPipeResetPauseMs);
      status = USBC_ResetPipe(pdc, pdc->UsbPipeHandles[kPipeTransportStream]);
      DelayMs(kPipeResetPauseMs);
      pdc->bResetTs = 0;
    }
  }
  WaitIrpsQueuedEmpty(pdc);
  if (drainBuffer != nullptr) ExFreePool(drainBuffer);
  DBGPRINT("quit PinProcess()\n");
}

}  // namespace

// ---- stream start and stop

NTSTATUS StartTs(DeviceContext* pdc) {
  DBGPRINT("enter StartTs\n");
  ExInitializeNPagedLookasideList(&pdc->irpLookaside, nullptr, nullptr, 0, sizeof(PendingEntry), kPendingEntryTag, 0);
  ExInitializeNPagedLookasideList(&pdc->frameLookaside, nullptr, nullptr, 0, transferBufferSize(pdc),
                                  kTransferBufferTag, 0);
  ExInitializeNPagedLookasideList(&pdc->urbLookaside, nullptr, nullptr, 0, sizeof(URB), kUrbTag, 0);
  ExInitializeNPagedLookasideList(&pdc->contextLookaside, nullptr, nullptr, 0, sizeof(IrpContext), kReadContextTag,
                                  0);
  KIRQL irql;
  KeAcquireSpinLock(&pdc->pendingReadLock, &irql);
  InitializeListHead(&pdc->pendingReadList);
  KeReleaseSpinLock(&pdc->pendingReadLock, irql);
  KeAcquireSpinLock(&pdc->readOrder.lock, &irql);
  ReadOrder& order = pdc->readOrder;
  order.nextSubmit = order.nextSplit = 0;
  std::memset(order.state, 0, sizeof order.state);
  std::memset(static_cast<void*>(order.record), 0, sizeof order.record);
  KeReleaseSpinLock(&pdc->readOrder.lock, irql);
  KeInitializeEvent(&pdc->readProgressEvent, SynchronizationEvent, FALSE);
  InterlockedExchange(&pdc->outstandingReads, 0);
  InterlockedExchange(&pdc->failedReadsInRow, 0);
  pdc->completedTransfers = 0;
  pdc->numFramesSkipped = 0;
  pdc->submissionCounter = 0;
  return STATUS_SUCCESS;
}

NTSTATUS StopTs(DeviceContext* pdc) {
  DBGPRINT("!!! enter StopTs\n");
  ExDeleteNPagedLookasideList(&pdc->irpLookaside);
  ExDeleteNPagedLookasideList(&pdc->frameLookaside);
  ExDeleteNPagedLookasideList(&pdc->urbLookaside);
  ExDeleteNPagedLookasideList(&pdc->contextLookaside);
  return STATUS_SUCCESS;
}

VOID PinProcessThread(PVOID context) {
  auto* pdc = static_cast<DeviceContext*>(context);
  DBGPRINT(" enter PinProcessThread\n");
  if (pdc->bPinProcess) DBGPRINT("!!! bPinProcess is TRUE\n");
  pdc->bPinProcess = 1;
  PinProcess(pdc);
  pdc->bPinProcess = 0;
  PsTerminateSystemThread(STATUS_SUCCESS);
}

VOID StopWorkerThread(DeviceContext* pdc) {
  DBGPRINT("!!! enter StopWorkerThread\n");
  for (int i = 0; i < kStopPolls; ++i) {
    if (pdc->bPinProcess && InterlockedCompareExchange(&pdc->queuedCompletions, 0, 0) == 0) break;
    DelayMs(kStopPollMs);
  }
  if (!pdc->bPinProcess) DBGPRINT("!!! bPinProcess is FALSE\n");
  KeSetEvent(&pdc->stopEvent, 0, FALSE);
  if (pdc->streamingThread != nullptr) {
    KeWaitForSingleObject(pdc->streamingThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(pdc->streamingThread);
    pdc->streamingThread = nullptr;
  }
}

// ---- bulk reads

namespace {

// Sleeps until a read completes or is split, or a short while has passed.
void waitForReadProgress(DeviceContext* pdc) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -static_cast<LONGLONG>(kReadProgressWaitMs) * 10'000;
  KeWaitForSingleObject(&pdc->readProgressEvent, Executive, KernelMode, FALSE, &timeout);
}

}  // namespace

// At the limit the thread does not spin: it sleeps until a read comes back.
VOID KeepTsReadsInFlight(DeviceContext* pdc) {
  if (static_cast<ULONG>(InterlockedCompareExchange(&pdc->outstandingReads, 0, 0)) > pdc->readLimit) {
    waitForReadProgress(pdc);
    pdc->submissionCounter = 0;
    return;
  }
  if (pdc->submissionCounter++ > kSubmissionsBeforePause) {
    DelayUs(kSubmissionPauseUs);
    pdc->submissionCounter = 0;
  }
  if (pdc->surpriseRemoved || pdc->poweredDown || pdc->deviceGone) {
    DelayMs(kIdlePollMs);
    return;
  }
  // Reads that fail at once, again and again, would have the thread resubmit them as fast as the
  // bus fails them: after each failure in a row the next read waits twice as long, up to a second.
  if (const LONG failed = InterlockedCompareExchange(&pdc->failedReadsInRow, 0, 0); failed > 0) {
    DelayMs(failingPollWaitMs(static_cast<ULONG>(failed) - 1));
  }
  if (!NT_SUCCESS(SynthesizeTS(pdc))) waitForReadProgress(pdc);
}

NTSTATUS SynthesizeTS(DeviceContext* pdc) {
  if (pdc->surpriseRemoved || pdc->poweredDown || pdc->deviceGone) return STATUS_UNSUCCESSFUL;
  auto* buffer = ExAllocateFromNPagedLookasideList(&pdc->frameLookaside);
  auto* ctx = static_cast<IrpContext*>(ExAllocateFromNPagedLookasideList(&pdc->contextLookaside));
  auto* urb = static_cast<PURB>(ExAllocateFromNPagedLookasideList(&pdc->urbLookaside));
  auto* entry = static_cast<PendingEntry*>(ExAllocateFromNPagedLookasideList(&pdc->irpLookaside));
  auto* record = static_cast<CompletionRecord*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(CompletionRecord),
                                                                      kCompletionTag));
  PIO_WORKITEM workItem = IoAllocateWorkItem(pdc->FunctionalDeviceObject);
  PIRP irp = IoAllocateIrp(pdc->NextDeviceObject->StackSize, FALSE);
  ULONG sequence = 0;
  const bool complete = buffer && ctx && urb && entry && record && workItem && irp;
  if (!complete || !reserveSequence(pdc, &sequence)) {
    if (!buffer) DBGPRINT("SynthesizeTS - Fail to ExAllocatePool:Buffer!\n");
    if (!ctx) DBGPRINT("SynthesizeTS - Fail to ExAllocateFromNPagedLookasideList:ctx!\n");
    if (!urb) DBGPRINT("SynthesizeTS - Fail to ExAllocateFromNPagedLookasideList:urb!\n");
    if (!irp) DBGPRINT("SynthesizeTS - Fail to IoAllocateIrp!\n");
    if (buffer) ExFreeToNPagedLookasideList(&pdc->frameLookaside, buffer);
    if (ctx) ExFreeToNPagedLookasideList(&pdc->contextLookaside, ctx);
    if (urb) ExFreeToNPagedLookasideList(&pdc->urbLookaside, urb);
    if (entry) ExFreeToNPagedLookasideList(&pdc->irpLookaside, entry);
    if (record) ExFreePool(record);
    if (workItem) IoFreeWorkItem(workItem);
    if (irp) IoFreeIrp(irp);
    return STATUS_UNSUCCESSFUL;
  }
  std::memset(ctx, 0, sizeof *ctx);
  std::memset(urb, 0, sizeof *urb);
  std::memset(entry, 0, sizeof *entry);
  std::memset(record, 0, sizeof *record);
  UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                         pdc->UsbPipeHandles[kPipeTransportStream], buffer, nullptr,
                                         pdc->transferSize, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                                         nullptr);
  record->pdc = pdc;
  record->workItem = workItem;
  record->sequence = sequence;
  ctx->buffer = buffer;
  ctx->urb = urb;
  ctx->irp = irp;
  ctx->pdc = pdc;
  ctx->entry = entry;
  ctx->record = record;
  entry->irp = irp;

  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
  IoSetCompletionRoutine(irp, OnIrpComplete, ctx, TRUE, TRUE, TRUE);

  // Counted and listed before the bus driver sees it: the completion may run before the call returns.
  AddIrpToList(pdc, entry);
  InterlockedIncrement(&pdc->outstandingReads);
  const NTSTATUS status = IoCallDriver(pdc->NextDeviceObject, irp);
  if (status != STATUS_PENDING) {
    DBGPRINT("SynthesizeTS::IoCallDriver 0x%X\n", static_cast<unsigned>(status));
    if (status == STATUS_NO_SUCH_DEVICE) {
      DBGPRINT("SynthesizeTS::STATUS_NO_SUCH_DEVICE\n");
      pdc->deviceGone = 1;
    }
  }
  return status;
}

NTSTATUS OnIrpComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* ctx = static_cast<IrpContext*>(context);
  if (InterlockedExchange(&ctx->entry->owner, kOwnerCompletion) == kOwnerAbandoned) {
    // The stop gave up on this read: its device may stream again by now, or be gone.
    freeAbandonedRead(irp, ctx);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  DeviceContext* pdc = ctx->pdc;
  CompletionRecord* record = ctx->record;
  record->status = irp->IoStatus.Status;
  record->usbdStatus = ctx->urb->UrbHeader.Status;
  record->length = ctx->urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
  record->buffer = ctx->buffer;
  const bool freeIrp = RemoveIrpFromList(pdc, ctx->entry);
  PendingEntry* entry = ctx->entry;
  PIO_WORKITEM workItem = record->workItem;
  InterlockedIncrement(&pdc->queuedCompletions);
  IoQueueWorkItem(workItem, WorkItemCallback, DelayedWorkQueue, record);
  if (freeIrp) freeRead(pdc, irp, entry);
  ExFreeToNPagedLookasideList(&pdc->urbLookaside, ctx->urb);
  ExFreeToNPagedLookasideList(&pdc->contextLookaside, ctx);
  InterlockedDecrement(&pdc->outstandingReads);
  KeSetEvent(&pdc->readProgressEvent, 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Hands the read to the order ring, then splits every read that is next in order. The record
// belongs to the ring from then on; the work item's own bookkeeping ends the routine.
VOID WorkItemCallback(PDEVICE_OBJECT, PVOID context) {
  auto* record = static_cast<CompletionRecord*>(context);
  DeviceContext* pdc = record->pdc;
  PIO_WORKITEM workItem = record->workItem;
  markReady(pdc, record->sequence, record);
  KeWaitForSingleObject(&pdc->splitMutex, Executive, KernelMode, FALSE, nullptr);
  while (CompletionRecord* next = takeNextInOrder(pdc)) handleCompletedRead(pdc, next);
  KeReleaseMutex(&pdc->splitMutex, FALSE);
  KeSetEvent(&pdc->readProgressEvent, 0, FALSE);
  IoFreeWorkItem(workItem);
  InterlockedDecrement(&pdc->queuedCompletions);
}

// Cancels every pending read. The entry stays in the list while it is cancelled, so the completion
// routine, which unlinks it, leaves the IRP to the canceller when they meet.
VOID CancelIrps(DeviceContext* pdc) {
  for (;;) {
    KIRQL irql;
    KeAcquireSpinLock(&pdc->pendingReadLock, &irql);
    PendingEntry* target = nullptr;
    for (PLIST_ENTRY e = pdc->pendingReadList.Flink; e != &pdc->pendingReadList; e = e->Flink) {
      auto* entry = CONTAINING_RECORD(e, PendingEntry, link);
      if (!entry->cancelled && !entry->cancelling) {
        target = entry;
        break;
      }
    }
    if (target != nullptr) target->cancelling = 1;
    KeReleaseSpinLock(&pdc->pendingReadLock, irql);
    if (target == nullptr) return;
    DBGPRINT("CancelIrps::enter IoCancelIrp\n");
    IoCancelIrp(target->irp);
    KeAcquireSpinLock(&pdc->pendingReadLock, &irql);
    target->cancelling = 0;
    target->cancelled = 1;
    const bool completed = target->completed;
    KeReleaseSpinLock(&pdc->pendingReadLock, irql);
    if (completed) freeRead(pdc, target->irp, target);
  }
}

VOID WaitIrpsQueuedEmpty(DeviceContext* pdc) {
  DBGPRINT("enter WaitIrpsQueuedEmpty\n");
  CancelIrps(pdc);
  const auto busy = [pdc] {
    return InterlockedCompareExchange(&pdc->outstandingReads, 0, 0) > 0 ||
           InterlockedCompareExchange(&pdc->queuedCompletions, 0, 0) > 0;
  };
  int waits = 0;
  while (busy() && waits < kDrainPolls) {
    DelayMs(kDrainPollMs);
    if (++waits % 25 == 0) CancelIrps(pdc);
  }
  if (busy()) {
    // A bus that does not give the cancelled reads back: they are left behind, each freeing itself
    // whenever it completes. What remains to wait for are completions already under way and their
    // work items, none of which waits on the bus.
    DBGPRINT("WaitIrpsQueuedEmpty TIMEOUT!!!!\n");
    abandonPendingReads(pdc);
    while (busy()) DelayMs(kStopPollMs);
  }
  dropUnsplitReads(pdc);
  DBGPRINT("numFramesSkipped =  %d, waitcnt = %d\n", static_cast<int>(pdc->numFramesSkipped), waits);
}

// ---- the splitter

ULONG GetFilterIndexBySyncByte(const DeviceContext* pdc, BYTE byte) {
  const ULONG count = pdc->filterCount < kMaxFilterSlots ? pdc->filterCount : kMaxFilterSlots;
  for (ULONG i = 0; i < count; ++i)
    if (pdc->fc[i].syncByte == byte) return i + 1;
  return 0;
}

// The alignment: three tags 188 bytes apart mark a packet start; near the end of the buffer a tag
// at a multiple of 188 will do. The bridge's usual shift of 160 is recognised from two tags.
ULONG FindTsFrameStart(const DeviceContext* pdc, const BYTE* buffer, ULONG length) {
  if (length > kShortcutSecond && isTag(pdc, buffer[kShortcutFirst]) && isTag(pdc, buffer[kShortcutSecond])) {
    DBGPRINT("aaa -------find 160 shift 0x%x position of frame == %d-------\n", buffer[kShortcutShift],
             static_cast<int>(kShortcutShift));
    return kShortcutShift;
  }
  for (ULONG i = 0; i < length; ++i) {
    if (!isTag(pdc, buffer[i])) continue;
    if (i + 2 * kTsPacketSize < length) {
      if (isTag(pdc, buffer[i + kTsPacketSize]) && isTag(pdc, buffer[i + 2 * kTsPacketSize])) {
        DBGPRINT("aaa -------find first 0x%x position of frame == %d-------\n", buffer[i], static_cast<int>(i));
        return i;
      }
    } else if (i % kTsPacketSize == 0) {
      return i;
    }
  }
  return 0;
}

namespace {

// A full unit no filter took starts again (its packets are lost); returns where the next packet goes.
// Where the slot's next packet goes: a new unit is written into an output frame straight when
// `frame` gives one (a frame taken stays the unit's until the sink has it), else gathered in the
// unit buffer.
BYTE* nextInUnit(DeviceContext* pdc, FilterSlot& fs, BYTE slot, UnitFrame frame, PVOID sinkContext) {
  if (fs.unittsBufferCount >= kPacketsPerUnit) {
    DBGPRINT("unittsBufferCount = %d, %d (%d)\n", static_cast<int>(fs.unittsBufferCount), slot, 0);
    fs.unittsBufferCount = 0;
  }
  if (fs.unittsBufferCount == 0 && fs.unitFrame == nullptr && frame != nullptr)
    fs.unitFrame = frame(pdc, slot, sinkContext);
  return (fs.unitFrame != nullptr ? fs.unitFrame : fs.unitBuffer) + fs.unittsBufferCount * kTsPacketSize;
}

void flushIfFull(DeviceContext* pdc, BYTE slot, UnitSink sink, PVOID sinkContext) {
  FilterSlot& fs = pdc->fc[slot];
  if (fs.unittsBufferCount < kPacketsPerUnit) return;
  if (fs.streamingFilter == nullptr) {
    DBGPRINT("filter == NULL (%d)\n", slot);
    return;
  }
  fs.unittsBufferCount = 0;
  const BYTE* unit = fs.unitFrame != nullptr ? fs.unitFrame : fs.unitBuffer;
  fs.unitFrame = nullptr;
  sink(pdc, slot, unit, kUnitBufferSize, sinkContext);
}

// Where a buffer's packets go, worked out once per buffer from the slots' tags, pin states, stop
// flags and return-channel settings: for every first byte, the slot its packet goes to (kDrop for
// none). A tagged packet goes to its tag's slot (the first slot with that tag) when that slot's
// pins run, else to the first later running slot on the same TS port; outside the tag mode every
// packet goes to the default slot. A slot that is stopped takes nothing. Read per packet, these
// states cost more than the packet's copy (they lie a unit buffer apart, and each read of a shared
// field holds the compiler to memory); a change takes effect with the next buffer.
struct Routes {
  static constexpr BYTE kDrop = 0xFF;
  BYTE target[256];
  BYTE tagSlot[256];  // the tag's slot + 1, 0 for none (the tag mode only)
  bool start[256];    // some slot's tag, in either mode: a byte that starts a packet (isTag)
  bool returnChannel[kMaxFilterSlots];  // the slot's filter copies return-channel packets

  Routes(const DeviceContext* pdc, BYTE defaultFilterIdx) {
    std::memset(tagSlot, 0, sizeof tagSlot);
    std::memset(start, 0, sizeof start);
    std::memset(returnChannel, 0, sizeof returnChannel);
    const int count = pdc->filterCount < kMaxFilterSlots ? static_cast<int>(pdc->filterCount) : kMaxFilterSlots;
    BYTE routeOf[kMaxFilterSlots];
    for (int i = 0; i < count; ++i) {
      const FilterSlot& fs = pdc->fc[i];
      start[fs.syncByte] = true;
      routeOf[i] = kDrop;
      for (int j = i; j < count; ++j) {
        if (pdc->fc[j].pinState == KSSTATE_RUN && (j == i || pdc->fc[j].tsPort == fs.tsPort)) {
          if (!pdc->fc[j].stopped) routeOf[i] = static_cast<BYTE>(j);
          break;
        }
      }
      const FilterContext* pfc = contextOf(fs.streamingFilter);
      returnChannel[i] = pfc != nullptr && pfc->returnChannelCopyOn;
    }
    if (pdc->PacketMode != PacketMode_SYNCBYTE) {
      BYTE to = kDrop;
      if (defaultFilterIdx < kMaxFilterSlots && !pdc->fc[defaultFilterIdx].stopped) to = defaultFilterIdx;
      std::memset(target, to, sizeof target);
      if (defaultFilterIdx < kMaxFilterSlots && defaultFilterIdx >= count) {
        const FilterContext* pfc = contextOf(pdc->fc[defaultFilterIdx].streamingFilter);
        returnChannel[defaultFilterIdx] = pfc != nullptr && pfc->returnChannelCopyOn;
      }
      return;
    }
    std::memset(target, kDrop, sizeof target);
    for (int i = count; i-- > 0;) {  // the first slot with a tag wins
      tagSlot[pdc->fc[i].syncByte] = static_cast<BYTE>(i + 1);
      target[pdc->fc[i].syncByte] = routeOf[i];
    }
  }
};
static_assert(kMaxFilterSlots < Routes::kDrop);

// A packet whose tag names no slot is dropped; the log names its tag and the first four slots'.
void logUntagged(const DeviceContext* pdc, const Routes& routes, const BYTE* packet) {
  if (pdc->PacketMode != PacketMode_SYNCBYTE || routes.tagSlot[packet[0]] != 0) return;
  DbgPrint("tempIdx == 0 (%d, %d, 0x%x)\n", 0, 0, packet[0]);
  DbgPrint("sysc byte (0x%x, 0x%x, 0x%x, 0x%x)\n", pdc->fc[0].syncByte, pdc->fc[1].syncByte, pdc->fc[2].syncByte,
           pdc->fc[3].syncByte);
}

// The return channel's packets of a slot whose filter asks for them are queued on their way.
void copyReturnChannel(DeviceContext* pdc, BYTE slot, BYTE* packet) {
  const USHORT pid = static_cast<USHORT>(((packet[1] & 0x1F) << 8) | packet[2]);
  if (pid == kReturnChannelPid || pid == kReturnChannelBroadcastPid) {
    packet[0] = kTsSyncByte;
    QueueReturnChannelPacket(pdc, slot, packet, pid);
  }
}

}  // namespace

VOID ParsingTSDataInURB(DeviceContext* pdc, BYTE* buffer, ULONG length, BYTE defaultFilterIdx, UnitSink sink,
                        PVOID sinkContext, UnitFrame frame) {
  const ULONG n = length / kTsPacketSize;
  if (n == 0) return;
  ULONG s = pdc->ShiftByte;
  if (s >= kTsPacketSize) s = 0;
  if (!isTag(pdc, buffer[s])) {
    s = FindTsFrameStart(pdc, buffer, length);
    DBGPRINT("*** pdc->ShiftByte:::%d, %d, (0x%02X)\n", static_cast<int>(s), static_cast<int>(length),
             s < length ? buffer[s] : 0);
    if (s == 0 && !isTag(pdc, buffer[0]))
      USBC_NoteStreamFault(pdc, "a transfer of the stream held no packet start anywhere in its " + std::to_string(length) +
                              " bytes (garbage)");
    if (s >= kTsPacketSize) {
      pdc->ShiftByte = 0;
      return;
    }
    pdc->ShiftByte = s;
  }

  if (s > 0) {
    // The packet the previous buffer cut: its first 188 - s bytes wait in the carry buffer, the
    // rest opens this buffer.
    BYTE target = pdc->lastFilterIdx;
    if (pdc->carryFlag) {
      target = pdc->carryFilterIdx;
      pdc->carryFlag = 0;
    }
    if (target < kMaxFilterSlots && pdc->fc[target].pinState == KSSTATE_RUN) {
      FilterSlot& fs = pdc->fc[target];
      if (!fs.stopped) {
        std::memcpy(pdc->carryBuffer + (kTsPacketSize - s), buffer, s);
        std::memcpy(nextInUnit(pdc, fs, target, frame, sinkContext), pdc->carryBuffer, kTsPacketSize);
        ++fs.unittsBufferCount;
        flushIfFull(pdc, target, sink, sinkContext);
      }
      std::memset(pdc->carryBuffer, 0, sizeof pdc->carryBuffer);
    }
  }

  const Routes routes(pdc, defaultFilterIdx);
  // A cut last packet goes to the carry buffer instead of a unit.
  const ULONG whole = s > 0 ? n - 1 : n;
  // The last packet with a known tag names the slot of a cut packet nobody took (see the carry
  // above); found before the loop, which puts 0x47 into some of the buffer's packets.
  for (ULONG k = n; k-- > 0;) {
    const BYTE slot = routes.tagSlot[buffer[s + kTsPacketSize * k]];
    if (slot != 0) {
      pdc->lastFilterIdx = static_cast<BYTE>(slot - 1);
      break;
    }
  }
  BYTE* packet = buffer + s;
  // The packets that start with a sync byte or a port's tag, as they came (a return-channel copy
  // puts the sync byte into its packet).
  ULONG starts = 0;
  for (ULONG k = 0; k < whole; ++k, packet += kTsPacketSize) {
    starts += routes.start[packet[0]] ? 1 : 0;
    const BYTE slot = routes.target[packet[0]];
    if (slot == Routes::kDrop) {
      if (g_bDebugMsg) logUntagged(pdc, routes, packet);
      continue;
    }
    FilterSlot& fs = pdc->fc[slot];
    BYTE* to = nextInUnit(pdc, fs, slot, frame, sinkContext);
    // The packets after it that go to the same slot and still fit its unit are copied with it, in
    // one go (a single source's stream is one run).
    ULONG run = 1;
    if (!routes.returnChannel[slot]) {
      const ULONG room = kPacketsPerUnit - fs.unittsBufferCount;
      while (run < room && k + run < whole && routes.target[packet[run * kTsPacketSize]] == slot) {
        starts += routes.start[packet[run * kTsPacketSize]] ? 1 : 0;
        ++run;
      }
    }
    std::memcpy(to, packet, run * kTsPacketSize);
    // The bridge's tag gives way to the sync byte in the copy: written into the bulk buffer just
    // before the copy read it, the byte held the copy up until the store had gone through.
    for (ULONG i = 0; i < run; ++i) to[i * kTsPacketSize] = kTsSyncByte;
    if (routes.returnChannel[slot]) copyReturnChannel(pdc, slot, packet);
    fs.unittsBufferCount += run;
    k += run - 1;
    packet += (run - 1) * kTsPacketSize;
    if (fs.unittsBufferCount == kPacketsPerUnit) flushIfFull(pdc, slot, sink, sinkContext);
  }
  // The stream still brings packets: most of the buffer's whole packets start with a sync byte or
  // a port's tag. Bytes without them (garbage) are no stream, for the statistics timer's watch and
  // for the command path's judgement of a device that has stopped answering alike.
  if (whole > 0 && 2 * starts > whole) InterlockedIncrement(&pdc->streamPacketReads);
  if (whole < n) {
    const BYTE slot = routes.target[packet[0]];
    if (slot != Routes::kDrop) {
      packet[0] = kTsSyncByte;
      pdc->lastFilterIdx = pdc->carryFilterIdx = slot;
      pdc->carryFlag = 1;
      std::memcpy(pdc->carryBuffer, packet, kTsPacketSize - s);
    } else if (g_bDebugMsg) {
      logUntagged(pdc, routes, packet);
    }
  }
}

VOID DeliverUnitToPin(DeviceContext* pdc, BYTE slot, const BYTE* unit, ULONG length, PVOID) {
  PKSPIN pin = pdc->fc[slot].transportPin;
  if (pin == nullptr) return;
  if (unit != pdc->fc[slot].unitBuffer || NT_SUCCESS(FillTsBuffers(pin, unit, length, slot))) {
    CompleteTsFrame(pin, pdc, slot, length);
  } else {
    DBGPRINT("aaa FillTsBuffers fail\n");
  }
}

VOID QueueReturnChannelPacket(DeviceContext* pdc, BYTE filterIdx, const BYTE* packet, USHORT pid) {
  FilterContext* pfc = contextOf(pdc->fc[filterIdx].streamingFilter);
  if (pfc == nullptr) return;
  auto* entry =
      static_cast<ReturnChannelEntry*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ReturnChannelEntry), kReturnChannelTag));
  if (entry == nullptr) return;
  std::memcpy(entry->packet, packet, kTsPacketSize);
  if (pid == kReturnChannelPid) {
    entry->packet[5] = static_cast<BYTE>(pfc->RxDeviceID_ReturnChannel >> 8);
    entry->packet[6] = static_cast<BYTE>(pfc->RxDeviceID_ReturnChannel);
  }
  PLIST_ENTRY dropped = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&pfc->returnChannelLock, &irql);
  // Nobody reading: the oldest packet makes room, so the list never grows without end.
  if (pfc->returnChannelCount >= kMaxReturnChannelPackets) {
    dropped = RemoveHeadList(&pfc->returnChannelList);
    --pfc->returnChannelCount;
  }
  InsertTailList(&pfc->returnChannelList, &entry->link);
  ++pfc->returnChannelCount;
  KeReleaseSpinLock(&pfc->returnChannelLock, irql);
  if (dropped != nullptr) ExFreePool(CONTAINING_RECORD(dropped, ReturnChannelEntry, link));
}

bool PopReturnChannelPacket(FilterContext* pfc, BYTE* packet) {
  KIRQL irql;
  KeAcquireSpinLock(&pfc->returnChannelLock, &irql);
  PLIST_ENTRY e = nullptr;
  if (pfc->framesReady && !IsListEmpty(&pfc->returnChannelList)) {
    e = RemoveHeadList(&pfc->returnChannelList);
    --pfc->returnChannelCount;
  }
  KeReleaseSpinLock(&pfc->returnChannelLock, irql);
  if (e == nullptr) return false;
  auto* entry = CONTAINING_RECORD(e, ReturnChannelEntry, link);
  std::memcpy(packet, entry->packet, kTsPacketSize);
  ExFreePool(entry);
  return true;
}

// ---- output frames

NTSTATUS OutputProcess(PKSPIN pin) {
  auto* pfc = static_cast<FilterContext*>(pin->Context);
  if (pfc == nullptr || pfc->pinState != KSSTATE_RUN) return STATUS_UNSUCCESSFUL;
  PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
  if (leading == nullptr) {
    DBGPRINT("null KsStreamPointer\n");
    return STATUS_UNSUCCESSFUL;
  }
  PKSSTREAM_POINTER clone = nullptr;
  if (!NT_SUCCESS(KsStreamPointerClone(leading, nullptr, 0, &clone))) {
    DBGPRINT("KsStreamPointerClone fail\n");
    KsStreamPointerUnlock(leading, FALSE);
    return STATUS_UNSUCCESSFUL;
  }
  // Units go into frames of exactly one unit plus one packet; a frame of another size would
  // leave the frame list and the clone list out of step.
  if (clone->OffsetOut.Remaining != kOutputFrameSize || !ProgramTsMappings(pin, clone->OffsetOut.Data)) {
    DBGPRINT("ProgramTsMappings fail\n");
    KsStreamPointerDelete(clone);
    KsStreamPointerUnlock(leading, FALSE);
    return STATUS_UNSUCCESSFUL;
  }
  const NTSTATUS status = KsStreamPointerAdvance(leading);
  if (!NT_SUCCESS(status) && status != STATUS_DEVICE_NOT_READY)
    DBGPRINT("Error: Video capture Streampointer advacement failed\n");
  return status;
}

namespace {

struct FrameEntry {
  LIST_ENTRY link;
  PVOID data;
};

}  // namespace

BYTE ProgramTsMappings(PKSPIN pin, PVOID data) {
  auto* pfc = static_cast<FilterContext*>(pin->Context);
  KIRQL irql;
  KeAcquireSpinLock(&pfc->frameListLock, &irql);
  BYTE queued = 0;
  if (pfc->framesReady) {
    auto* entry = static_cast<FrameEntry*>(ExAllocateFromNPagedLookasideList(&pfc->frameLookaside));
    if (entry == nullptr) {
      DBGPRINT("Fail to ExAllocateFromNPagedLookasideList!\n");
    } else {
      entry->data = data;
      InsertTailList(&pfc->frameList, &entry->link);
      ++pfc->frameCount;
      queued = 1;
    }
  }
  KeReleaseSpinLock(&pfc->frameListLock, irql);
  return queued;
}

namespace {

// The data of the oldest queued output frame, taken off the list, or nullptr when none is queued.
// The frame stays held by its clone until CompleteTsFrame (or the stream's cleanup, which the split
// mutex keeps apart from the split), so it is filled without a lock.
PVOID takeQueuedFrame(FilterContext* pfc) {
  FrameEntry* entry = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&pfc->frameListLock, &irql);
  if (pfc->framesReady && pfc->frameCount > 0) {
    entry = CONTAINING_RECORD(RemoveHeadList(&pfc->frameList), FrameEntry, link);
    --pfc->frameCount;
  }
  PVOID data = nullptr;
  if (entry != nullptr) {
    data = entry->data;
    ExFreeToNPagedLookasideList(&pfc->frameLookaside, entry);
  }
  KeReleaseSpinLock(&pfc->frameListLock, irql);
  return data;
}

}  // namespace

BYTE* TakeUnitFrame(DeviceContext* pdc, BYTE slot, PVOID) {
  PKSPIN pin = pdc->fc[slot].transportPin;
  if (pin == nullptr || pin->Context == nullptr) return nullptr;
  return static_cast<BYTE*>(takeQueuedFrame(static_cast<FilterContext*>(pin->Context)));
}

NTSTATUS FillTsBuffers(PKSPIN pin, const BYTE* unit, ULONG length, BYTE) {
  auto* pfc = static_cast<FilterContext*>(pin->Context);
  PVOID data = takeQueuedFrame(pfc);
  if (data == nullptr) {
    DBGPRINT("Frame Skipped\n");
    if (pfc->device != nullptr) ++static_cast<DeviceContext*>(pfc->device->Context)->numFramesSkipped;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memcpy(data, unit, length);
  return STATUS_SUCCESS;
}

VOID CompleteTsFrame(PKSPIN pin, DeviceContext*, BYTE, ULONG length) {
  auto* pfc = static_cast<FilterContext*>(pin->Context);
  KIRQL irql;
  KeAcquireSpinLock(&pfc->cloneLock, &irql);
  PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(pin);
  if (clone != nullptr) {
    KSSTREAM_HEADER* header = clone->StreamHeader;
    if (pfc->hasClock && pfc->clock != nullptr) {
      header->PresentationTime.Time = pfc->clock->GetTime();
      header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    } else {
      header->PresentationTime.Time = 0;
    }
    header->DataUsed = length;
    KsStreamPointerDelete(clone);
  }
  KeReleaseSpinLock(&pfc->cloneLock, irql);
  KsPinAttemptProcessing(pin, FALSE);
}

NTSTATUS CleanupReferences(PKSPIN pin) {
  DBGPRINT("!!! enter CleanupReferences\n");
  auto* pfc = static_cast<FilterContext*>(pin->Context);
  KIRQL irql;
  KeAcquireSpinLock(&pfc->cloneLock, &irql);
  while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(pin)) {
    clone->StreamHeader->DataUsed = 0;
    KsStreamPointerDelete(clone);
  }
  KeReleaseSpinLock(&pfc->cloneLock, irql);
  return STATUS_SUCCESS;
}

VOID InitializeFrameLists(FilterContext* pfc) {
  if (pfc->framesReady) return;
  // The spin locks live as long as the filter (set up at its creation): a tunnel request or a late
  // Process may hold one while a stream starts.
  ExInitializeNPagedLookasideList(&pfc->frameLookaside, nullptr, nullptr, 0, sizeof(FrameEntry), kFrameEntryTag, 0);
  InitializeListHead(&pfc->frameList);
  InitializeListHead(&pfc->returnChannelList);
  pfc->frameCount = 0;
  pfc->returnChannelCount = 0;
  pfc->framesReady = 1;
}

VOID FreeIrpList(PKSPIN pin) {
  auto* pfc = static_cast<FilterContext*>(pin->Context);
  if (pfc == nullptr || !pfc->framesReady) return;
  KIRQL irql;
  KeAcquireSpinLock(&pfc->frameListLock, &irql);
  // Closed first, under the lock the frame path takes: no entry is queued after this.
  pfc->framesReady = 0;
  while (!IsListEmpty(&pfc->frameList))
    ExFreeToNPagedLookasideList(&pfc->frameLookaside, CONTAINING_RECORD(RemoveHeadList(&pfc->frameList), FrameEntry, link));
  pfc->frameCount = 0;
  KeReleaseSpinLock(&pfc->frameListLock, irql);
  LIST_ENTRY kept;
  InitializeListHead(&kept);
  KeAcquireSpinLock(&pfc->returnChannelLock, &irql);
  while (!IsListEmpty(&pfc->returnChannelList)) InsertTailList(&kept, RemoveHeadList(&pfc->returnChannelList));
  pfc->returnChannelCount = 0;
  KeReleaseSpinLock(&pfc->returnChannelLock, irql);
  while (!IsListEmpty(&kept)) ExFreePool(CONTAINING_RECORD(RemoveHeadList(&kept), ReturnChannelEntry, link));
  ExDeleteNPagedLookasideList(&pfc->frameLookaside);
}
