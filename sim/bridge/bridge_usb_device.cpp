#include "sim/bridge/bridge_usb_device.h"

#include <pthread.h>
#include <algorithm>

namespace sim {

DeviceSpec BridgeUsbDevice::spec(const Config& config) {
  DeviceSpec s;
  s.vendorId = config.vendorId;
  s.productId = config.productId;
  s.bcdUSB = config.highSpeed ? 0x0200 : 0x0110;
  s.endpoints = config.endpoints;
  if (s.endpoints.empty()) {
    const USHORT size = config.highSpeed ? 512 : 64;
    s.endpoints = {{kResponseEndpoint, USB_ENDPOINT_TYPE_BULK, size},
                   {kCommandEndpoint, USB_ENDPOINT_TYPE_BULK, size},
                   {kStreamEndpoint, USB_ENDPOINT_TYPE_BULK, size}};
  }
  return s;
}

BridgeUsbDevice::BridgeUsbDevice(BridgeModel& model) : BridgeUsbDevice(model, Config{}) {}

namespace {

constexpr std::size_t kHighSpeedReadPackets = 816;
constexpr std::size_t kFullSpeedReadPackets = 21;

}  // namespace

BridgeUsbDevice::BridgeUsbDevice(BridgeModel& model, Config config)
    : SimUsbDevice(spec(config)), model_(model), clock_(win32::currentClock()) {
  streamChunk_ = config.streamChunkBytes != 0
                     ? config.streamChunkBytes
                     : (config.highSpeed ? kHighSpeedReadPackets : kFullSpeedReadPackets) * kTsPacketSize;
  streamRate_ = config.streamBytesPerSecond;
  ownRates_ = config.broadcastAtOwnRate && streamRate_ != 0;
  streamFlushTicks_ = config.streamFlushTicks;
  if (ownRates_) model_.setStreamOwnRates(streamRate_);
  powerLossInD3_ = config.powerLossInD3;
  if (config.totalLengthOverride != 0) {
    std::vector<BYTE> configuration = buildConfigurationDescriptor(spec(config));
    configuration[2] = static_cast<BYTE>(config.totalLengthOverride);
    configuration[3] = static_cast<BYTE>(config.totalLengthOverride >> 8);
    setDescriptors(buildDeviceDescriptor(spec(config)), std::move(configuration));
  }
  // The timer thread registers itself (registration is per thread); until its loop first waits,
  // the hold keeps time from moving past anything it is to see.
  clockHeld_ = true;
  clock_.beginHold();
  timer_ = std::thread([this] {
    // Named so that a program can tell the simulated device's thread from its own.
    pthread_setname_np(pthread_self(), "sim usb timer");
    clock_.threadStarted();
    replyTimerLoop();
    clock_.threadEnded();
  });
}

BridgeUsbDevice::~BridgeUsbDevice() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    noteChangeLocked();
  }
  changed_.notify_all();
  timer_.join();
  if (clockHeld_) clock_.endHold();
}

USBD_STATUS BridgeUsbDevice::onBulkOut(UCHAR endpoint, std::span<const BYTE> data) {
  if (endpoint != kCommandEndpoint) return USBD_STATUS_SUCCESS;  // nothing listens elsewhere
  const std::optional<BridgeReply> reply = model_.handlePacket(data);
  if (!reply) return USBD_STATUS_SUCCESS;
  {
    std::lock_guard lock(mu_);
    std::int64_t readyAt = clock_.monotonic() + std::int64_t{reply->delayMs} * win32::kTicksPerMs;
    if (!held_.empty()) readyAt = std::max(readyAt, held_.back().readyAt);
    held_.push_back({reply->bytes, readyAt});
    noteChangeLocked();
  }
  changed_.notify_all();
  release();
  return USBD_STATUS_SUCCESS;
}

void BridgeUsbDevice::queueRawResponse(std::vector<BYTE> bytes) { queueIn(kResponseEndpoint, std::move(bytes)); }

std::size_t BridgeUsbDevice::queuedReplies() const {
  std::size_t held = 0;
  {
    std::lock_guard lock(mu_);
    held = held_.size();
  }
  return held + queuedInChunks(kResponseEndpoint);
}

void BridgeUsbDevice::setStreamChunkBytes(std::size_t bytes) {
  std::lock_guard lock(mu_);
  streamChunk_ = bytes == 0 ? kTsPacketSize : bytes;
}

void BridgeUsbDevice::setStreamRate(std::uint64_t bytesPerSecondPerPort) {
  bool ownRates = false;
  {
    std::lock_guard lock(mu_);
    streamRate_ = bytesPerSecondPerPort;
    if (streamRate_ == 0) ownRates_ = false;
    ownRates = ownRates_;
  }
  if (ownRates) model_.setStreamOwnRates(bytesPerSecondPerPort);
}

std::size_t BridgeUsbDevice::streamChunkBytes() const {
  std::lock_guard lock(mu_);
  return streamChunk_;
}

void BridgeUsbDevice::failStreamReads(int count, USBD_STATUS status) {
  faults().failNextTransfers(count, status, kStreamEndpoint);
}

void BridgeUsbDevice::stallStream() { faults().stall(kStreamEndpoint); }

void BridgeUsbDevice::garbleStream(bool on) { garbleStream_ = on; }

void BridgeUsbDevice::queueStream(std::vector<BYTE> bytes) {
  if (garbleStream_) {
    // A linear congruential pattern, kept off the bytes a packet starts with (the sync byte and
    // the bridge's port tags all end in 7).
    std::uint32_t x = 0x2545F491u;
    for (BYTE& b : bytes) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<BYTE>(x >> 24);
      if ((b & 0x0F) == 0x07) b ^= 0x01;
    }
  }
  queueIn(kStreamEndpoint, std::move(bytes));
}

int BridgeUsbDevice::streamPipeResets() const {
  std::lock_guard lock(mu_);
  return streamPipeResets_;
}

void BridgeUsbDevice::onInRequested(UCHAR endpoint) {
  if (endpoint != kStreamEndpoint) return;
  // The timer thread makes the chunk; the clock stays held until it has looked.
  {
    std::lock_guard lock(mu_);
    noteChangeLocked();
  }
  changed_.notify_all();
}

void BridgeUsbDevice::onEndpointReset(UCHAR endpoint) {
  if (endpoint != kStreamEndpoint) return;
  std::lock_guard lock(mu_);
  ++streamPipeResets_;
}

void BridgeUsbDevice::onPowerState(DEVICE_POWER_STATE state) {
  if (powerLossInD3_ && state == PowerDeviceD3) model_.losePower();
}

void BridgeUsbDevice::pumpStream() {
  {
    std::lock_guard lock(mu_);
    streamIdlePollAt_ = win32::kNoDeadline;
  }
  // Chunks whose bytes have arrived.
  for (;;) {
    std::size_t chunk = 0;
    std::int64_t ticks = 0;
    std::size_t largest = 0;
    {
      std::lock_guard lock(mu_);
      if (streamDue_.empty() || streamDue_.front().at > clock_.monotonic()) break;
      chunk = streamDue_.front().bytes;
      if (ownRates_) ticks = streamDue_.front().ticks;
      largest = streamChunk_;
      streamDue_.pop_front();
    }
    // At their own rates the ports' stream is what their multiplexes brought over the chunk's
    // span, at the rates they have now: a retune to a multiplex of another rate takes effect with
    // the next chunk, not after the chunks already scheduled at the old rate.
    if (ticks > 0) {
      if (const std::uint64_t perSecond = model_.streamBytesPerSecond(); perSecond > 0)
        chunk = std::min<std::size_t>(
            largest, static_cast<std::size_t>(perSecond * static_cast<std::uint64_t>(ticks) /
                                              static_cast<std::uint64_t>(win32::kTicksPerSecond)));
    }
    std::vector<BYTE> bytes = model_.readStream(chunk, spareChunk());
    if (!bytes.empty()) queueStream(std::move(bytes));
  }
  // Reads that no chunk waits for or is on its way to.
  for (;;) {
    const int reads = pendingReads(kStreamEndpoint);
    const std::size_t queued = queuedInChunks(kStreamEndpoint);
    std::size_t chunk = 0;
    std::uint64_t rate = 0;
    bool ownRates = false;
    {
      std::lock_guard lock(mu_);
      if (static_cast<std::size_t>(reads) <= queued + streamDue_.size()) return;
      chunk = streamChunk_;
      rate = streamRate_;
      ownRates = ownRates_;
    }
    if (rate == 0) {
      std::vector<BYTE> bytes = model_.readStream(chunk, spareChunk());
      if (!bytes.empty()) {
        queueStream(std::move(bytes));
        continue;
      }
    } else if (const std::uint64_t perSecond =
                   ownRates ? model_.streamBytesPerSecond() : rate * static_cast<std::uint64_t>(model_.streamingPorts());
               perSecond > 0) {
      auto ticks = static_cast<std::int64_t>((chunk * static_cast<std::uint64_t>(win32::kTicksPerSecond) +
                                              perSecond - 1) / perSecond);
      std::lock_guard lock(mu_);
      if (ownRates && streamFlushTicks_ > 0 && ticks > streamFlushTicks_) {
        ticks = streamFlushTicks_;
        chunk = static_cast<std::size_t>(perSecond * static_cast<std::uint64_t>(ticks) /
                                         static_cast<std::uint64_t>(win32::kTicksPerSecond));
      }
      lastStreamDue_ = std::max(lastStreamDue_, clock_.monotonic()) + ticks;
      streamDue_.push_back({lastStreamDue_, chunk, ticks});
      continue;
    }
    std::lock_guard lock(mu_);
    streamIdlePollAt_ = clock_.monotonic() + kStreamIdlePollMs * win32::kTicksPerMs;
    return;
  }
}

void BridgeUsbDevice::release() {
  std::lock_guard order(releaseMu_);
  for (;;) {
    std::vector<BYTE> bytes;
    {
      std::lock_guard lock(mu_);
      if (held_.empty() || held_.front().readyAt > clock_.monotonic()) return;
      bytes = std::move(held_.front().bytes);
      held_.pop_front();
    }
    queueIn(kResponseEndpoint, std::move(bytes));
  }
}

void BridgeUsbDevice::noteChangeLocked() {
  ++changes_;
  if (!clockHeld_) {
    clockHeld_ = true;
    clock_.beginHold();
  }
}

void BridgeUsbDevice::replyTimerLoop() {
  std::unique_lock lock(mu_);
  // From zero, not from changes_: changes made before this thread first runs are still to be seen.
  std::uint64_t seen = 0;
  while (!stopping_) {
    // Wakes when the oldest held reply reaches the endpoint, a stream chunk is due, the idle
    // stream is to be asked again, or something changes; ends when the device goes.
    std::int64_t deadline = held_.empty() ? win32::kNoDeadline : held_.front().readyAt;
    if (!streamDue_.empty()) deadline = std::min(deadline, streamDue_.front().at);
    deadline = std::min(deadline, streamIdlePollAt_);
    // The clock stays held while a change is still to be looked at.
    if (clockHeld_ && changes_ == seen) {
      clockHeld_ = false;
      clock_.endHold();
    }
    clock_.waitUntil(lock, changed_, deadline, [&] { return stopping_ || changes_ != seen; });
    if (stopping_) break;
    // Taken before the work, so a change made while it runs wakes the next pass.
    seen = changes_;
    lock.unlock();
    release();
    pumpStream();
    lock.lock();
  }
}

}  // namespace sim
