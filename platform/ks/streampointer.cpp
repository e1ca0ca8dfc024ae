// Pin queues, stream pointers and clones, pin processing, and the pin's reference clock.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/ks/internal.h"
#include "platform/win32/clock.h"

#ifdef DTV_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace ks::detail {

namespace {

// A kept frame block may not be touched until it is handed out again.
void poison([[maybe_unused]] BYTE* data, [[maybe_unused]] ULONG size) {
#ifdef DTV_ADDRESS_SANITIZER
  ASAN_POISON_MEMORY_REGION(data, size);
#endif
}

void unpoison([[maybe_unused]] BYTE* data, [[maybe_unused]] ULONG size) {
#ifdef DTV_ADDRESS_SANITIZER
  // This has to run before the block is cleared, handed out or returned to the pool, since
  // touching poisoned memory is reported as an error.
  ASAN_UNPOISON_MEMORY_REGION(data, size);
#endif
}

}  // namespace

FrameBuffers::~FrameBuffers() { freeKept(); }

void FrameBuffers::freeKept() {
  for (auto [data, size] : kept_) {
    unpoison(data, size);
    ExFreePool(data);
  }
  kept_.clear();
}

void FrameBuffers::setKeeping(bool keeping) {
  std::lock_guard g(mu_);
  keeping_ = keeping;
  // Kept blocks go at once. Blocks still attached to frames go to the pool later, when give finds
  // keeping off.
  if (!keeping) freeKept();
}

BYTE* FrameBuffers::take(ULONG size) {
  BYTE* data = nullptr;
  {
    std::lock_guard g(mu_);
    // Only an exact size match is reused. After a change of frame size, blocks of the old size
    // wait in the list until keeping is turned off.
    auto it = std::find_if(kept_.begin(), kept_.end(), [&](const auto& k) { return k.second == size; });
    if (it != kept_.end()) {
      // The last entry fills the gap, which avoids shifting the rest; the order of kept blocks
      // does not matter.
      data = it->first;
      *it = kept_.back();
      kept_.pop_back();
    }
  }
  if (data) {
    // The block has left the list and belongs to this call alone, so clearing it, which may be
    // slow for a large frame, needs no lock. It still holds an earlier frame's bytes and must be
    // zeroed to match a new block.
    unpoison(data, size);
    std::memset(data, 0, size);
  } else {
    data = static_cast<BYTE*>(ExAllocatePoolZero(NonPagedPool, size, kFrameTag));
  }
  return data;
}

void FrameBuffers::give(BYTE* data, ULONG size) {
  {
    std::lock_guard g(mu_);
    if (keeping_ && kept_.size() < kMaxKept) {
      // Poisoning happens under the lock and before the block is listed. Otherwise another thread
      // could take and unpoison it first, and then have it poisoned while in use.
      poison(data, size);
      kept_.emplace_back(data, size);
      return;
    }
  }
  ExFreePool(data);
}

Frame::~Frame() {
  if (!data) return;
  // The frame shares ownership of the buffer store, so a frame that outlives its pin can still
  // give its block back.
  if (buffers) buffers->give(data, size);
  else ExFreePool(data);
}

void StreamPointerImpl::describeFrame() {
  Pin = owner;
  OffsetIn = {};
  OffsetOut = {};
  if (!frame) {
    StreamHeader = nullptr;
    Offset = nullptr;
    return;
  }
  StreamHeader = &frame->header;
  // An output pin fills the frame, so the whole buffer counts as remaining; an input pin reads it,
  // so only DataUsed does. A 4096-byte frame with DataUsed 188 gives 4096 for output and 188 for
  // input. Calling this again on the same frame discards any offset progress.
  if (owner->DataFlow == KSPIN_DATAFLOW_OUT) {
    OffsetOut = {frame->data, frame->size, frame->size};
    Offset = &OffsetOut;
  } else {
    OffsetIn = {frame->data, frame->header.DataUsed, frame->header.DataUsed};
    Offset = &OffsetIn;
  }
}

void PinImpl::retireLocked() {
  bool any = false;
  while (!queue.empty()) {
    const std::shared_ptr<Frame>& f = queue.front();
    // Frames leave strictly from the front, so one clone holds back everything behind it. With A,
    // B, C queued, the leading edge at C and a clone on A, nothing retires; once the clone goes, A
    // and B leave together and the index drops from 2 to 0. Needs queueMu.
    if (!f->passed || f->cloneRefs > 0) break;
    // A frame whose read was already ended keeps the status it was given then.
    if (!f->done) {
      f->done = true;
      f->status = f->flushed ? STATUS_CANCELLED : STATUS_SUCCESS;
    }
    queue.pop_front();
    // The index counts from the front of the queue, so each removal moves it back by one to stay
    // on the same frame.
    if (leadingIndex > 0) --leadingIndex;
    any = true;
  }
  if (any) readsChanged.notify_all();
}

void PinImpl::flushLocked() {
  // Frames before the leading edge are already passed and still finish with success. A flushed
  // frame that a clone holds stays queued and becomes STATUS_CANCELLED only when the clone lets
  // go.
  for (std::size_t i = leadingIndex; i < queue.size(); ++i) {
    queue[i]->passed = true;
    queue[i]->flushed = true;
  }
  leadingIndex = queue.size();
  leading.frame.reset();
  leading.locked = false;
  leading.describeFrame();
  ++progress;
  retireLocked();
}

std::vector<std::pair<PFNKSSTREAMPOINTER, StreamPointerImpl*>> PinImpl::cancelReadsLocked(NTSTATUS status) {
  std::vector<std::pair<PFNKSSTREAMPOINTER, StreamPointerImpl*>> callbacks;
  for (auto& f : reads) {
    // Finished frames keep their result. Pending ones are only marked here and stay in the queue,
    // so stream pointers to them remain valid.
    if (f->done) continue;
    f->done = true;
    f->status = status;
  }
  // The callbacks are collected, not run, because queueMu is held. A callback that deletes its
  // clone takes the same non-recursive lock, so the caller must release it first.
  for (StreamPointerImpl* c : clones)
    if (c->cancelCallback && c->frame && c->frame->status == status) callbacks.emplace_back(c->cancelCallback, c);
  readsChanged.notify_all();
  return callbacks;
}

bool PinImpl::canProcess() {
  if (!Descriptor || !Descriptor->Dispatch || !Descriptor->Dispatch->Process) return false;
  const bool runOnly = (Descriptor->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY) != 0;
  // State changes write the state under the queue lock.
  std::lock_guard g(queueMu);
  // The states are ordered STOP, ACQUIRE, PAUSE, RUN. A run-only pin needs RUN exactly; other pins
  // process in PAUSE as well.
  if (runOnly ? DeviceState != KSSTATE_RUN : DeviceState < KSSTATE_PAUSE) return false;
  if (Descriptor->Flags & KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING) return true;
  // Frames the leading edge has passed may still sit in the queue for clones, so the index is
  // compared with the size instead of testing for an empty queue.
  return leadingIndex < queue.size();
}

void PinImpl::runProcessing() {
  {
    std::lock_guard g(procMu);
    if (closing) return;
    if (processing) {
      // Another thread is processing: it goes round once more.
      processAgain = true;
      return;
    }
    processing = true;
  }
  for (;;) {
    {
      std::lock_guard g(procMu);
      // The flag is cleared before the work starts, so a request that arrives during Process sets
      // it again and causes another round.
      processAgain = false;
    }
    bool progressed = false;
    {
      // The processing mutex keeps Process apart from state changes, which hold it too. A state
      // change in progress may be waiting for the very thread asking (a driver work item), so
      // processing is not waited for: the state change asks for processing once it is done. That
      // request may arrive while this thread still counts as processing (it then only sets
      // processAgain), so a request seen here sends this thread round again instead of being lost.
      std::unique_lock p(processingMutex, std::try_to_lock);
      if (!p.owns_lock()) {
        std::lock_guard g(procMu);
        if (!processAgain) {
          processing = false;
          procIdle.notify_all();
          return;
        }
      } else if (canProcess()) {
        std::uint64_t before;
        {
          std::lock_guard g(queueMu);
          // The counter is sampled before the call so that any move of the leading edge during
          // Process shows up, even when the queue ends with the same length and index.
          before = progress;
        }
        // Neither queueMu nor procMu is held here, because Process calls the stream pointer
        // functions and may ask for processing again, and both take these locks. Only the
        // recursive processing mutex is held.
        const NTSTATUS status = Descriptor->Dispatch->Process(this);
        std::lock_guard g(queueMu);
        // Success with the leading edge moved: more frames may be waiting. Pending, an error, or
        // no movement: wait for the next trigger.
        progressed = status == STATUS_SUCCESS && progress != before;
      }
    }
    std::lock_guard g(procMu);
    // With three frames queued and one consumed per call, three rounds make progress and the
    // fourth finds nothing to process and ends. The test and the clearing of processing share one
    // hold of procMu, so a new request is either seen here or starts its own run.
    if (!processAgain && !progressed) {
      processing = false;
      procIdle.notify_all();
      return;
    }
  }
}

namespace {
struct ProcessWork {
  // The shared reference keeps the pin alive until the work item has run, even if everyone else
  // has dropped it.
  std::shared_ptr<PinImpl> pin;
  PIO_WORKITEM item;
};

VOID processWorkItem(PDEVICE_OBJECT, PVOID context) {
  auto* work = static_cast<ProcessWork*>(context);
  work->pin->runProcessing();
  IoFreeWorkItem(work->item);
  {
    // The count drops only after processing has ended, which is what waitIdle relies on. The work
    // record still holds the pin here; deleting it below may release the last reference, so it
    // comes after the lock is gone.
    std::lock_guard g(work->pin->procMu);
    --work->pin->queuedWork;
    work->pin->procIdle.notify_all();
  }
  delete work;
}
}  // namespace

void PinImpl::requestProcessing(bool asynchronous) {
  // A synchronous request runs on the calling thread only at PASSIVE_LEVEL. Above that level it is
  // handed to a work item like an asynchronous one.
  if (!asynchronous && KeGetCurrentIrql() == PASSIVE_LEVEL) {
    runProcessing();
    return;
  }
  PIO_WORKITEM item = IoAllocateWorkItem(filter->device->FunctionalDeviceObject);
  if (!item) return;
  {
    std::lock_guard g(procMu);
    // Testing closing and raising queuedWork in one hold of the lock means waitIdle either counts
    // this item or prevents it from being queued.
    if (closing) {
      IoFreeWorkItem(item);
      return;
    }
    ++queuedWork;
  }
  // Taking a shared reference requires that the pin is already owned by a shared_ptr.
  IoQueueWorkItem(item, processWorkItem, DelayedWorkQueue, new ProcessWork{shared_from_this(), item});
}

void PinImpl::waitIdle() {
  std::unique_lock lock(procMu);
  // From here on new runs and new work items are turned away, so the wait cannot be prolonged by
  // fresh requests. There is no deadline: calling this from the pin's own Process routine or work
  // item would wait for itself for ever.
  closing = true;
  win32::currentClock().waitUntil(lock, procIdle, win32::kNoDeadline,
                                  [&] { return !processing && queuedWork == 0; });
}

}  // namespace ks::detail

using namespace ks::detail;

namespace {

StreamPointerImpl* impl(PKSSTREAM_POINTER sp) { return static_cast<StreamPointerImpl*>(sp); }

// Moves the leading edge to the next frame (queueMu held).
NTSTATUS advanceLeading(PinImpl* pin) {
  StreamPointerImpl& le = pin->leading;
  if (pin->leadingIndex < pin->queue.size()) {
    // The frame is marked first, then retireLocked decides whether it can leave yet.
    pin->queue[pin->leadingIndex]->passed = true;
    ++pin->leadingIndex;
  }
  ++pin->progress;
  le.frame.reset();
  // Retiring comes before the next frame is looked up because it shifts leadingIndex. With A and B
  // queued, the index goes to 1, A leaves, the index returns to 0 and B is next. If a clone holds
  // A, the index stays 1 and also means B.
  pin->retireLocked();
  if (pin->leadingIndex < pin->queue.size()) {
    le.frame = pin->queue[pin->leadingIndex];
    le.describeFrame();
    return STATUS_SUCCESS;
  }
  le.locked = false;
  le.describeFrame();
  // The move itself has taken place; this status only says that no frame follows, and the leading
  // edge is left unlocked without a frame.
  return STATUS_DEVICE_NOT_READY;
}

// Moves a clone to the frame after its own (queueMu held).
NTSTATUS advanceClone(PinImpl* pin, StreamPointerImpl* sp) {
  std::shared_ptr<Frame> next;
  if (sp->frame) {
    // The successor is found while the old frame is still queued, since retiring could remove it
    // and lose the position.
    auto it = std::find(pin->queue.begin(), pin->queue.end(), sp->frame);
    if (it != pin->queue.end() && ++it != pin->queue.end()) next = *it;
    --sp->frame->cloneRefs;
  }
  sp->frame = next;
  // The new hold is taken before retireLocked runs, so the next frame cannot retire from under the
  // clone.
  if (next) ++next->cloneRefs;
  sp->describeFrame();
  pin->retireLocked();
  if (!next) sp->locked = false;
  return next ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY;
}

}  // namespace

PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pin, KSSTREAM_POINTER_STATE state) {
  if (!pin) return nullptr;
  PinImpl* p = PinImpl::of(pin);
  std::lock_guard g(p->queueMu);
  if (p->leadingIndex >= p->queue.size()) return nullptr;
  StreamPointerImpl& le = p->leading;
  le.owner = p;
  // The offsets are refilled only when the leading edge is on a new frame. Asking again for the
  // same frame returns the same pointer with its partial progress intact.
  if (le.frame != p->queue[p->leadingIndex]) {
    le.frame = p->queue[p->leadingIndex];
    le.describeFrame();
  }
  if (state == KSSTREAM_POINTER_STATE_LOCKED) le.locked = true;
  return &le;
}

PKSSTREAM_POINTER KsPinGetTrailingEdgeStreamPointer(PKSPIN, KSSTREAM_POINTER_STATE) {
  // Pins of this host keep no distinct trailing edge.
  return nullptr;
}

NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER streamPointer, PFNKSSTREAMPOINTER cancelCallback, ULONG contextSize,
                              PKSSTREAM_POINTER* cloneStreamPointer) {
  if (cloneStreamPointer) *cloneStreamPointer = nullptr;
  if (!streamPointer || !cloneStreamPointer) return STATUS_INVALID_PARAMETER;
  StreamPointerImpl* source = impl(streamPointer);
  PinImpl* pin = source->owner;
  // The clone and its context live in one pool block, charged to the streaming layer.
  constexpr std::size_t kHead = (sizeof(StreamPointerImpl) + 15) & ~std::size_t{15};
  // The header size is rounded up to a multiple of 16 so that the context behind it is aligned:
  // 200 bytes would become 208, while 208 would stay 208.
  void* block = ExAllocatePoolWithTag(NonPagedPool, kHead + contextSize, kStreamPointerTag);
  if (!block) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(static_cast<BYTE*>(block) + kHead, 0, contextSize);
  auto* clone = new (block) StreamPointerImpl();
  std::lock_guard g(pin->queueMu);
  // The source's frame can be trusted only under queueMu, which is taken after the allocation.
  // Because the object was built by placement new, backing out needs an explicit destructor call
  // before the block is freed.
  if (!source->frame) {
    clone->~StreamPointerImpl();
    ExFreePool(block);
    return STATUS_DEVICE_NOT_READY;
  }
  clone->owner = pin;
  clone->clone = true;
  clone->cancelCallback = cancelCallback;
  clone->frame = source->frame;
  // This count keeps the frame in the queue, and its read incomplete, after the leading edge has
  // moved on.
  ++clone->frame->cloneRefs;
  clone->locked = source->locked;
  clone->Context = contextSize ? static_cast<BYTE*>(block) + kHead : nullptr;
  clone->Pin = pin;
  clone->StreamHeader = source->StreamHeader;
  clone->OffsetIn = source->OffsetIn;
  clone->OffsetOut = source->OffsetOut;
  // Offset must point at the clone's own copy; pointing at the source's would make advancing one
  // move the other.
  clone->Offset = source->Offset == &source->OffsetIn ? &clone->OffsetIn
                  : source->Offset ? &clone->OffsetOut
                                   : nullptr;
  pin->clones.push_back(clone);
  *cloneStreamPointer = clone;
  return STATUS_SUCCESS;
}

NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER streamPointer) {
  if (!streamPointer) return STATUS_INVALID_PARAMETER;
  StreamPointerImpl* sp = impl(streamPointer);
  PinImpl* pin = sp->owner;
  std::lock_guard g(pin->queueMu);
  return sp->clone ? advanceClone(pin, sp) : advanceLeading(pin);
}

NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER streamPointer, ULONG inUsed, ULONG outUsed, BOOLEAN eject) {
  if (!streamPointer) return STATUS_INVALID_PARAMETER;
  StreamPointerImpl* sp = impl(streamPointer);
  auto move = [](KSSTREAM_POINTER_OFFSET& o, ULONG used) {
    // The step is clamped so the unsigned Remaining cannot wrap: asking for 188 with 100 left
    // moves 100 and leaves 0.
    used = std::min(used, o.Remaining);
    if (o.Data) o.Data += used;
    o.Remaining -= used;
  };
  move(sp->OffsetIn, inUsed);
  move(sp->OffsetOut, outUsed);
  // Ejecting happens only once the active direction is used up. The result then comes from the
  // advance, so STATUS_DEVICE_NOT_READY here means that no next frame is available.
  if (eject && sp->Offset && sp->Offset->Remaining == 0) return KsStreamPointerAdvance(streamPointer);
  return STATUS_SUCCESS;
}

NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER streamPointer) {
  if (!streamPointer) return STATUS_INVALID_PARAMETER;
  StreamPointerImpl* sp = impl(streamPointer);
  std::lock_guard g(sp->owner->queueMu);
  if (!sp->frame) return STATUS_DEVICE_NOT_READY;
  sp->locked = true;
  return STATUS_SUCCESS;
}

void KsStreamPointerUnlock(PKSSTREAM_POINTER streamPointer, BOOLEAN eject) {
  if (!streamPointer) return;
  StreamPointerImpl* sp = impl(streamPointer);
  PinImpl* pin = sp->owner;
  std::lock_guard g(pin->queueMu);
  sp->locked = false;
  if (!eject) return;
  if (!sp->clone) {
    // Ejecting the leading edge passes its frame, exactly as an advance does; whether another
    // frame follows is not reported.
    advanceLeading(pin);
    pin->leading.locked = false;
  } else if (sp->frame) {
    --sp->frame->cloneRefs;
    // The clone gives up its frame but stays in the pin's clone list. It can no longer be locked,
    // and its memory is held until KsStreamPointerDelete.
    sp->frame.reset();
    sp->describeFrame();
    pin->retireLocked();
  }
}

void KsStreamPointerDelete(PKSSTREAM_POINTER streamPointer) {
  if (!streamPointer) return;
  StreamPointerImpl* sp = impl(streamPointer);
  ASSERT(sp->clone);  // the leading edge belongs to the pin
  if (!sp->clone) return;
  PinImpl* pin = sp->owner;
  std::shared_ptr<Frame> frame;
  {
    std::lock_guard g(pin->queueMu);
    pin->clones.remove(sp);
    // Moving the reference to a local declared outside the locked block means that, if it is the
    // last one, this frame's buffer is given back after queueMu is released.
    frame = std::move(sp->frame);
    if (frame) --frame->cloneRefs;
    pin->retireLocked();
  }
  // The clone was built in a raw pool block, so it is destroyed by hand and the block freed. Its
  // context lives in the same block and goes with it.
  sp->~StreamPointerImpl();
  ExFreePool(sp);
}

PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pin) {
  if (!pin) return nullptr;
  PinImpl* p = PinImpl::of(pin);
  std::lock_guard g(p->queueMu);
  return p->clones.empty() ? nullptr : p->clones.front();
}

PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER streamPointer) {
  if (!streamPointer) return nullptr;
  StreamPointerImpl* sp = impl(streamPointer);
  PinImpl* p = sp->owner;
  std::lock_guard g(p->queueMu);
  auto it = std::find(p->clones.begin(), p->clones.end(), sp);
  // The end of the list and a pointer not in it both give null. A loop that deletes clones must
  // fetch the next one before deleting the current one.
  if (it == p->clones.end() || ++it == p->clones.end()) return nullptr;
  return *it;
}

void KsPinAttemptProcessing(PKSPIN pin, BOOLEAN asynchronous) {
  if (pin) PinImpl::of(pin)->requestProcessing(asynchronous != FALSE);
}

// ---- reference clock

namespace {

// The host's master clock: the platform clock in 100-ns units, running while the host lives.
class HostReferenceClock final : public IKsReferenceClock {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IKsReferenceClock) {
      *ppv = static_cast<IKsReferenceClock*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The clock is a static object that is not reference counted, so the fixed return values only
  // satisfy the interface and Release destroys nothing.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  LONGLONG GetTime() override { return win32::monotonicNow(); }
  LONGLONG GetPhysicalTime() override { return win32::monotonicNow(); }
  LONGLONG GetCorrelatedTime(PLONGLONG systemTime) override {
    // One reading serves both results, so the clock time and the system time are equal with no gap
    // between two calls.
    const LONGLONG now = win32::monotonicNow();
    if (systemTime) *systemTime = now;
    return now;
  }
  LONGLONG GetCorrelatedPhysicalTime(PLONGLONG systemTime) override { return GetCorrelatedTime(systemTime); }
  NTSTATUS GetResolution(PKSRESOLUTION resolution) override {
    if (!resolution) return STATUS_INVALID_PARAMETER;
    resolution->Granularity = 1;
    resolution->Error = 0;
    return STATUS_SUCCESS;
  }
  NTSTATUS GetState(PKSSTATE state) override {
    if (!state) return STATUS_INVALID_PARAMETER;
    *state = KSSTATE_RUN;
    return STATUS_SUCCESS;
  }
};

HostReferenceClock g_hostClock;

}  // namespace

NTSTATUS KsPinGetReferenceClockInterface(PKSPIN pin, PIKSREFERENCECLOCK* referenceClock) {
  if (referenceClock) *referenceClock = nullptr;
  if (!pin || !referenceClock) return STATUS_INVALID_PARAMETER;
  // The pin has a clock only after it was given one through the master clock property. Until then
  // the caller gets this status and a null pointer.
  if (!PinImpl::of(pin)->hasMasterClock) return STATUS_DEVICE_NOT_READY;
  g_hostClock.AddRef();
  *referenceClock = &g_hostClock;
  return STATUS_SUCCESS;
}
