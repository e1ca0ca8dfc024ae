#include "sim/bridge/bridge_usb_device.h"

namespace sim {

DeviceSpec BridgeUsbDevice::spec(const Config& config) {
  DeviceSpec s;
  s.vendorId = kVendorId;
  s.productId = kProductId;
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

BridgeUsbDevice::BridgeUsbDevice(BridgeModel& model, Config config)
    : SimUsbDevice(spec(config)), model_(model), clock_(win32::currentClock()) {
  if (config.totalLengthOverride != 0) {
    std::vector<BYTE> configuration = buildConfigurationDescriptor(spec(config));
    configuration[2] = static_cast<BYTE>(config.totalLengthOverride);
    configuration[3] = static_cast<BYTE>(config.totalLengthOverride >> 8);
    setDescriptors(buildDeviceDescriptor(spec(config)), std::move(configuration));
  }
  clock_.threadStarted();  // counted from here, so the clock never sees the timer as missing
  timer_ = std::thread([this] {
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
  while (!stopping_) {
    // Wake when the oldest held reply reaches the endpoint, or when something changes.
    const std::int64_t deadline = held_.empty() ? win32::kNoDeadline : held_.front().readyAt;
    const std::uint64_t seen = changes_;
    if (clockHeld_) {
      clockHeld_ = false;
      clock_.endHold();
    }
    clock_.waitUntil(lock, changed_, deadline, [&] { return stopping_ || changes_ != seen; });
    if (stopping_) break;
    lock.unlock();
    release();
    lock.lock();
  }
}

}  // namespace sim
