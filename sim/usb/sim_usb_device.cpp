// Lock order: completionMu_ (recursive, held while a read is completed) -> mu_ (the queues). mu_
// is never held while the bus or a model hook runs.
#include "sim/usb/sim_usb_device.h"

#include <algorithm>

namespace sim {

SimUsbDevice::SimUsbDevice(DeviceSpec spec)
    : deviceDescriptor_(buildDeviceDescriptor(spec)), configurationDescriptor_(buildConfigurationDescriptor(spec)) {}

SimUsbDevice::~SimUsbDevice() = default;

// The getters return copies, so a descriptor the bus has already fetched stays as it was and only
// later fetches see the new bytes.
void SimUsbDevice::setDescriptors(std::vector<BYTE> device, std::vector<BYTE> configuration) {
  std::lock_guard g(mu_);
  deviceDescriptor_ = std::move(device);
  configurationDescriptor_ = std::move(configuration);
}

void SimUsbDevice::queueIn(UCHAR endpoint, std::vector<BYTE> data) {
  // A chunk the switchboard loses is dropped whole, before the queue is touched, so a read waiting
  // for it stays pending.
  if (faults_.takeLostReply(endpoint)) return;
  {
    std::lock_guard g(mu_);
    if (unplugged_) return;
    endpoints_[endpoint].data.push_back(std::move(data));
  }
  // serve() takes mu_ itself and mu_ is not recursive, so the block above must have released it by
  // now.
  serve(endpoint);
}

std::size_t SimUsbDevice::queuedInChunks(UCHAR endpoint) const {
  std::lock_guard g(mu_);
  auto it = endpoints_.find(endpoint);
  return it == endpoints_.end() ? 0 : it->second.data.size();
}

int SimUsbDevice::pendingReads(UCHAR endpoint) const {
  std::lock_guard g(mu_);
  auto it = endpoints_.find(endpoint);
  return it == endpoints_.end() ? 0 : static_cast<int>(it->second.reads.size());
}

void SimUsbDevice::unplug() {
  {
    std::lock_guard g(mu_);
    // A repeated call stops here, so the bus is told of the removal once.
    if (unplugged_) return;
    unplugged_ = true;
    // Waiting reads are only forgotten here, not completed; ending them is left to the bus through
    // unplugFromHost(). The flag is already set, so a transfer submitted from now on fails at
    // once.
    endpoints_.clear();
  }
  unplugFromHost();
}

void SimUsbDevice::connected() {
  std::lock_guard g(mu_);
  endpoints_.clear();
}

bool SimUsbDevice::unplugged() const {
  std::lock_guard g(mu_);
  return unplugged_;
}

DEVICE_POWER_STATE SimUsbDevice::powerState() const {
  std::lock_guard g(mu_);
  return power_;
}

std::vector<BYTE> SimUsbDevice::deviceDescriptor() {
  std::lock_guard g(mu_);
  return deviceDescriptor_;
}

std::vector<BYTE> SimUsbDevice::configurationDescriptor(UCHAR index) {
  std::lock_guard g(mu_);
  return index == 0 ? configurationDescriptor_ : std::vector<BYTE>{};
}

usb::ControlResult SimUsbDevice::controlTransfer(const usb::ControlSetup& setup, std::span<BYTE> data) {
  if (unplugged()) return {USBD_STATUS_DEVICE_GONE, 0};
  // Faults for control requests are looked up under endpoint 0. The unplugged test comes first, so
  // a removed device uses up no planned error.
  if (auto error = faults_.takeTransferError(0)) return {*error, 0};
  return onControl(setup, data);
}

void SimUsbDevice::submitTransfer(std::shared_ptr<usb::UsbTransfer> transfer) {
  const UCHAR ep = transfer->endpoint();
  if (unplugged()) {
    transfer->fail(USBD_STATUS_DEVICE_GONE);
    return;
  }
  // A stalled endpoint fails before takeTransferError() is asked, so an error planned for it is
  // still there once the stall is cleared.
  if (faults_.stalled(ep)) {
    transfer->fail(USBD_STATUS_STALL_PID);
    return;
  }
  if (auto error = faults_.takeTransferError(ep)) {
    transfer->fail(*error);
    return;
  }
  // OUT transfers never wait: the hook runs on the submitting thread and the transfer completes
  // with its full length, or with 0 bytes when the hook reports an error.
  if (!transfer->in()) {
    const USBD_STATUS s = onBulkOut(ep, transfer->outData());
    transfer->completeOut(s, USBD_SUCCESS(s) ? transfer->length() : 0);
    return;
  }
  {
    std::lock_guard g(mu_);
    // The read is queued before the hook runs, so data a model queues inside onInRequested() finds
    // it and completes it there.
    endpoints_[ep].reads.push_back(std::move(transfer));
  }
  onInRequested(ep);
  // Serves data that was queued before this read came. If the hook has already satisfied the read,
  // this finds nothing to do.
  serve(ep);
}

// Pairs the oldest read with the oldest chunk until either queue is empty. For a 700-byte chunk
// and reads of 512, the first read gets 512 bytes, the second gets the remaining 188, and the
// chunk is gone.
void SimUsbDevice::serve(UCHAR endpoint) {
  std::lock_guard order(completionMu_);
  for (;;) {
    std::shared_ptr<usb::UsbTransfer> read;
    std::vector<BYTE> chunk;
    bool wholeChunk = false;
    {
      std::lock_guard g(mu_);
      Endpoint& e = endpoints_[endpoint];
      // Reads the bus has already ended (cancelled) are dropped on the way.
      while (!e.reads.empty() && e.reads.front()->ended()) e.reads.pop_front();
      if (e.reads.empty() || e.data.empty()) return;
      read = std::move(e.reads.front());
      e.reads.pop_front();
      std::vector<BYTE>& front = e.data.front();
      const std::size_t n = std::min<std::size_t>(front.size(), read->length());
      // An empty chunk also counts as whole (0 == 0): it completes a read with no bytes instead of
      // staying at the head forever.
      wholeChunk = n == front.size();
      if (wholeChunk) {
        chunk = std::move(front);
        e.data.pop_front();
      } else {
        chunk.assign(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
      }
    }
    // mu_ is free here because a completion routine may submit the next read, which locks mu_
    // again on this thread.
    if (read->completeIn(USBD_STATUS_SUCCESS, chunk)) {
      keepSpare(std::move(chunk));
      continue;
    }
    // The read was cancelled after it was taken: its bytes go back to the head of the queue, as
    // they were, for the next read. Only this (serialised) loop takes data from the queue.
    std::lock_guard g(mu_);
    // unplug() has emptied the endpoints in the meantime, and putting bytes back would fill them
    // again.
    if (unplugged_) return;
    auto& data = endpoints_[endpoint].data;
    // A whole chunk returns as its own entry, which keeps its boundary. A partial one is joined to
    // its remainder, unless connected() has cleared the queue since and there is no front to join.
    if (wholeChunk || data.empty())
      data.push_front(std::move(chunk));
    else
      data.front().insert(data.front().begin(), chunk.begin(), chunk.end());
  }
}

void SimUsbDevice::keepSpare(std::vector<BYTE> chunk) {
  constexpr std::size_t kMaxSpares = 4;
  std::lock_guard g(mu_);
  // At most four buffers are kept; further ones are simply freed.
  if (spareChunks_.size() < kMaxSpares) spareChunks_.push_back(std::move(chunk));
}

std::vector<BYTE> SimUsbDevice::spareChunk() {
  std::lock_guard g(mu_);
  if (spareChunks_.empty()) return {};
  std::vector<BYTE> chunk = std::move(spareChunks_.back());
  spareChunks_.pop_back();
  // clear() drops the bytes but keeps the capacity, which is the point of reusing the chunk.
  chunk.clear();
  return chunk;
}

// Matches by pointer identity. A read that serve() has already taken is no longer listed, and
// serve() learns of the cancellation when completeIn() returns false.
void SimUsbDevice::cancelTransfer(const std::shared_ptr<usb::UsbTransfer>& transfer) {
  std::lock_guard g(mu_);
  auto it = endpoints_.find(transfer->endpoint());
  if (it == endpoints_.end()) return;
  std::erase(it->second.reads, transfer);
}

// Only the waiting reads go; queued data stays for reads submitted later.
void SimUsbDevice::abortEndpoint(UCHAR endpoint) {
  std::lock_guard g(mu_);
  auto it = endpoints_.find(endpoint);
  if (it != endpoints_.end()) it->second.reads.clear();
}

USBD_STATUS SimUsbDevice::resetEndpoint(UCHAR endpoint) {
  if (unplugged()) return USBD_STATUS_DEVICE_GONE;
  // The stall is lifted before the hook, so a model reacting to the reset sees a working endpoint.
  faults_.clearStall(endpoint);
  onEndpointReset(endpoint);
  return USBD_STATUS_SUCCESS;
}

void SimUsbDevice::powerStateChanged(DEVICE_POWER_STATE state) {
  {
    std::lock_guard g(mu_);
    // Stored before the hook runs, so powerState() called from the hook gives the new state.
    power_ = state;
  }
  onPowerState(state);
}

usb::ControlResult SimUsbDevice::onControl(const usb::ControlSetup&, std::span<BYTE>) {
  return {USBD_STATUS_STALL_PID, 0};
}
USBD_STATUS SimUsbDevice::onBulkOut(UCHAR, std::span<const BYTE>) { return USBD_STATUS_SUCCESS; }
void SimUsbDevice::onInRequested(UCHAR) {}
void SimUsbDevice::onEndpointReset(UCHAR) {}
void SimUsbDevice::onPowerState(DEVICE_POWER_STATE) {}

}  // namespace sim
