/*
 * Queues frames and receive requests for each open handle of a simulated infrared receiver and
 * answers a request as soon as both are present. Tests come in through IrReceiverModel, which
 * forwards to Device; the host reaches the same Device through the handler callbacks of the device
 * interface layer. Both sides work on one map of open handles under one mutex, and changes to that
 * map wake waiting tests. The NEC builders only produce duration lists to pass to send().
 */
#include "sim/irreceiver/ir_receiver_model.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/win32/device_interface.h"
#include "platform/win32/status.h"

namespace sim {
// Named, not anonymous: a class of this file outside this namespace holds these.
namespace ir_receiver_parts {

constexpr GUID kInfraredReceiverClass = kIrReceiverClass;
constexpr std::size_t kDurations = 128;
constexpr std::size_t kDurationBytes = 4 * kDurations;

// NEC timings in microseconds.
constexpr std::int32_t kGap = 30000;
constexpr std::int32_t kLeaderMark = -9000;
constexpr std::int32_t kLeaderSpace = 4500;
// Half the leader space of a full frame, which is how a repeat shows itself from its third
// duration on.
constexpr std::int32_t kRepeatSpace = 2250;
constexpr std::int32_t kBitMark = -560;
constexpr std::int32_t kZeroSpace = 560;
constexpr std::int32_t kOneSpace = 1690;
constexpr std::int32_t kTrailingGap = 40000;

struct Frame {
  std::vector<std::int32_t> durations;
  std::optional<std::uint64_t> byteCount;
};

struct Receive {
  std::uint64_t id;
  std::size_t fieldBytes;
};

}  // namespace ir_receiver_parts
using namespace ir_receiver_parts;

std::vector<std::int32_t> necFrame(std::uint8_t first, std::uint8_t second, std::uint8_t third, std::uint8_t fourth) {
  const std::uint8_t bytes[4] = {first, second, third, fourth};
  std::vector<std::int32_t> s = {kGap, kLeaderMark, kLeaderSpace};
  for (int i = 0; i < 32; ++i) {
    s.push_back(kBitMark);
    // i / 8 picks the byte and i % 8 the bit, lowest first: a byte 0x05 gives the spaces 1690,
    // 560, 1690 and then five of 560.
    s.push_back((bytes[i / 8] >> (i % 8)) & 1 ? kOneSpace : kZeroSpace);
  }
  s.push_back(kBitMark);
  s.push_back(kTrailingGap);
  return s;
}

std::vector<std::int32_t> necKey(std::uint8_t first, std::uint8_t second, std::uint8_t command) {
  // The complement is computed as an int, so the cast keeps its low byte: command 0x12 is followed
  // by 0xED.
  return necFrame(first, second, command, static_cast<std::uint8_t>(~command));
}

std::vector<std::int32_t> necRepeat() { return {kGap, kLeaderMark, kRepeatSpace, kBitMark, kTrailingGap, kBitMark}; }

class IrReceiverModel::Device final : public win32::DeviceInterfaceHandler {
 public:
  void opened(std::uint64_t openId) override {
    std::lock_guard g(mu_);
    // Creates the handle's empty queues; frames sent before the open are not seen through it.
    opens_[openId];
    changed_.notify_all();
  }
  void closed(std::uint64_t openId) override {
    std::lock_guard g(mu_);
    opens_.erase(openId);
    changed_.notify_all();
  }
  // A receive is counted only while it is still listed, so for a close this call must come before
  // closed(), which drops the list. Any other reason takes the receive out without counting it.
  void cancelled(std::uint64_t requestId, win32::DeviceRequestEnd why) override {
    std::lock_guard g(mu_);
    for (auto& [id, open] : opens_) {
      auto it = std::find_if(open.receives.begin(), open.receives.end(),
                             [&](const Receive& r) { return r.id == requestId; });
      if (it == open.receives.end()) continue;
      open.receives.erase(it);
      if (why == win32::DeviceRequestEnd::Cancelled) ++cancelled_;
      if (why == win32::DeviceRequestEnd::HandleClosed) ++endedByClose_;
    }
    changed_.notify_all();
  }
  void request(const win32::DeviceRequest& r) override {
    std::lock_guard g(mu_);
    switch (r.ioControlCode) {
      case kIrHandshakeControl: {
        ++handshakes_;
        if (refuseHandshake_) {
          win32::completeDeviceRequest(r.id, ERROR_GEN_FAILURE);
        } else if (r.input.size() != 4 || r.outputLength < 4) {
          win32::completeDeviceRequest(r.id, ERROR_INVALID_PARAMETER);
        } else {
          const std::uint8_t ready[4] = {1, 0, 0, 0};
          win32::completeDeviceRequest(r.id, ERROR_SUCCESS, ready);
        }
        return;
      }
      case kIrReceiveControl: {
        const std::size_t field = r.input.size() == 2 * 8 + kDurationBytes   ? 8
                                  : r.input.size() == 2 * 4 + kDurationBytes ? 4
                                                                              : 0;
        if (field == 0 || r.outputLength != r.input.size()) {
          win32::completeDeviceRequest(r.id, ERROR_INVALID_PARAMETER);
          return;
        }
        // Checked after the sizes, so a malformed request still reports ERROR_INVALID_PARAMETER in
        // this state.
        if (failReceives_) {
          win32::completeDeviceRequest(r.id, ERROR_GEN_FAILURE);
          return;
        }
        auto it = opens_.find(r.openId);
        if (it == opens_.end()) {
          win32::completeDeviceRequest(r.id, ERROR_INVALID_HANDLE);
          return;
        }
        // Queued before delivery so that a frame already waiting can complete the request at once.
        it->second.receives.push_back({r.id, field});
        deliverLocked(it->second);
        changed_.notify_all();
        return;
      }
      default: win32::completeDeviceRequest(r.id, ERROR_INVALID_FUNCTION); return;
    }
  }

  void send(Frame frame) {
    std::lock_guard g(mu_);
    for (auto& [id, open] : opens_) {
      open.frames.push_back(frame);
      deliverLocked(open);
    }
    changed_.notify_all();
  }
  void refuseHandshake(bool on) {
    std::lock_guard g(mu_);
    refuseHandshake_ = on;
  }
  // Stays in force for the model's lifetime. Frames already queued stay queued, and as long as a
  // handle is open allTaken() can no longer become true, so waitUntilTaken() runs to its time-out.
  void failReceives() {
    std::lock_guard g(mu_);
    failReceives_ = true;
    for (auto& [id, open] : opens_) {
      for (const Receive& r : open.receives) win32::completeDeviceRequest(r.id, ERROR_GEN_FAILURE);
      open.receives.clear();
    }
    changed_.notify_all();
  }
  // The predicate runs with mu_ held. It may read state through allTaken() and opens(), which take
  // no lock, but not through openHandles() or the counter methods, which would lock the mutex a
  // second time.
  template <typename Predicate>
  bool waitFor(std::chrono::milliseconds limit, Predicate done) {
    std::unique_lock hold(mu_);
    return changed_.wait_for(hold, limit, [&] { return done(); });
  }
  // True when nothing is open, since all_of accepts an empty map; waitForReceivers() therefore
  // also compares the number of handles.
  bool allTaken() const {
    return std::all_of(opens_.begin(), opens_.end(),
                       [](const auto& o) { return o.second.frames.empty() && !o.second.receives.empty(); });
  }
  std::size_t opens() const { return opens_.size(); }
  std::size_t openHandles() {
    std::lock_guard g(mu_);
    return opens_.size();
  }
  std::size_t handshakes() {
    std::lock_guard g(mu_);
    return handshakes_;
  }
  std::size_t cancelledReceives() {
    std::lock_guard g(mu_);
    return cancelled_;
  }
  std::size_t receivesEndedByClose() {
    std::lock_guard g(mu_);
    return endedByClose_;
  }

 private:
  struct Open {
    std::deque<Frame> frames;
    std::deque<Receive> receives;
  };

  // Pairs given frames with pending receives, oldest first.
  void deliverLocked(Open& open) {
    while (!open.frames.empty() && !open.receives.empty()) {
      const Receive r = open.receives.front();
      open.receives.pop_front();
      const Frame& f = open.frames.front();
      // Starts zeroed, which leaves the first header field 0 and fills the space after the last
      // duration.
      std::vector<std::uint8_t> record(2 * r.fieldBytes + kDurationBytes, 0);
      const std::size_t n = std::min(f.durations.size(), kDurations);
      // The default follows the capped number: 69 durations give 276, 200 give 512. A forced count
      // changes this field alone, not the number of durations copied.
      const std::uint64_t byteCount = f.byteCount.value_or(4 * n);
      // Writes the count low byte first: 276 (0x114) in a 4-byte field puts 0x14, 0x01, 0, 0 at
      // offsets 4 to 7.
      for (std::size_t i = 0; i < r.fieldBytes; ++i)
        record[r.fieldBytes + i] = static_cast<std::uint8_t>(byteCount >> (8 * i));
      std::memcpy(record.data() + 2 * r.fieldBytes, f.durations.data(), 4 * n);
      // A receive cancelled meanwhile takes nothing: the frame waits for the next one.
      if (win32::completeDeviceRequest(r.id, ERROR_SUCCESS, record)) open.frames.pop_front();
    }
  }

  // Guards the map, the flags and the counters. It is held during completeDeviceRequest(), so that
  // call must not come back into this handler on the same thread.
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Open> opens_;
  bool refuseHandshake_ = false;
  bool failReceives_ = false;
  std::size_t handshakes_ = 0;
  std::size_t cancelled_ = 0;
  std::size_t endedByClose_ = 0;
};

IrReceiverModel::IrReceiverModel(std::u16string hardwareId, std::u16string instance)
    : device_(std::make_shared<Device>()) {
  win32::DeviceInterfaceEntry entry;
  entry.interfaceClass = kInfraredReceiverClass;
  // The GUID at the end is kIrReceiverClass in text form, so the two must change together.
  entry.devicePath = u"\\\\?\\usb#vid_0511&pid_0250#" + instance + u"#{91b0cc87-9905-4d65-a0d1-5861c6f22cbf}";
  // The most specific id first, as the bus reports them.
  entry.hardwareIds = {hardwareId + u"&REV_0100", hardwareId};
  path_ = entry.devicePath;
  registration_ = win32::registerDeviceInterface(std::move(entry), device_);
}

IrReceiverModel::~IrReceiverModel() { remove(); }

std::u16string IrReceiverModel::devicePath() const { return path_; }

void IrReceiverModel::send(const std::vector<std::int32_t>& durations, std::optional<std::uint64_t> byteCount) {
  device_->send(Frame{durations, byteCount});
}

void IrReceiverModel::refuseHandshake(bool on) { device_->refuseHandshake(on); }
void IrReceiverModel::failReceives() { device_->failReceives(); }

void IrReceiverModel::remove() {
  // A second call does nothing, so the destructor may follow an explicit remove().
  if (registration_ == 0) return;
  win32::removeDeviceInterface(registration_);
  registration_ = 0;
}

bool IrReceiverModel::waitUntilTaken(std::chrono::milliseconds limit) {
  return device_->waitFor(limit, [this] { return device_->allTaken(); });
}

bool IrReceiverModel::waitForReceivers(std::size_t handles, std::chrono::milliseconds limit) {
  return device_->waitFor(limit, [this, handles] { return device_->opens() == handles && device_->allTaken(); });
}

bool IrReceiverModel::waitUntilClosed(std::chrono::milliseconds limit) {
  return device_->waitFor(limit, [this] { return device_->opens() == 0; });
}

std::size_t IrReceiverModel::openHandles() const { return device_->openHandles(); }
std::size_t IrReceiverModel::handshakes() const { return device_->handshakes(); }
std::size_t IrReceiverModel::cancelledReceives() const { return device_->cancelledReceives(); }
std::size_t IrReceiverModel::receivesEndedByClose() const { return device_->receivesEndedByClose(); }

}  // namespace sim
