// The bridge's USB face: one configuration, one interface, three bulk endpoints in this order:
// 0x81 IN command response, 0x02 OUT command, 0x84 IN transport stream. Command packets that
// arrive on 0x02 go to the BridgeModel; its replies reach 0x81 in order (a late reply holds back
// the ones after it, as the bridge answers one command at a time). Reads on 0x84 take the TS feed
// of the model: one chunk per read, at once or paced at a stated rate on the platform clock.
//
// One timer thread releases late replies and produces every stream chunk, so the stream leaves in
// one order whatever thread submits the reads. Lock order: releaseMu_ -> mu_; the model and the
// base device are called without mu_.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/clock.h"
#include "sim/bridge/bridge_model.h"
#include "sim/usb/sim_usb_device.h"

namespace sim {

class BridgeUsbDevice final : public SimUsbDevice {
 public:
  static constexpr UCHAR kResponseEndpoint = 0x81;
  static constexpr UCHAR kCommandEndpoint = 0x02;
  static constexpr UCHAR kStreamEndpoint = 0x84;
  // A test vendor and product id.
  static constexpr USHORT kVendorId = 0x1209;
  static constexpr USHORT kProductId = 0x0001;

  struct Config {
    bool highSpeed = true;
    // Endpoints in interface order; empty: the bridge's three at the speed's packet size.
    std::vector<EndpointSpec> endpoints;
    // Overrides the configuration descriptor's wTotalLength (bad-descriptor tests); 0: correct.
    USHORT totalLengthOverride = 0;
    // Bytes of the TS feed per bulk read of 0x84 (a longer read completes short, a shorter one
    // leaves the rest for the next); 0: 816 packets at high speed, 21 at full speed.
    std::size_t streamChunkBytes = 0;
    // Bytes per second each streaming port adds to the pipe; a read completes when its chunk
    // would have arrived, reads queueing behind each other. 0: a read completes at once.
    std::uint64_t streamBytesPerSecond = 0;
    // With a rate: a port that plays a broadcast streams at its multiplex's own rate, as the
    // stream's PCR paces it, and streamBytesPerSecond is the rate of a synthetic stream (which has
    // no PCR); reads complete when the streaming ports' rates added up have filled their chunk.
    bool broadcastAtOwnRate = false;
    // With own rates: the bridge's packet-buffer time-out. A chunk that takes longer to fill goes
    // out short with what has arrived by then, so a slow multiplex still reaches the host this
    // often. 0: reads wait for their whole chunk.
    std::int64_t streamFlushTicks = 0;
    // The device descriptor's ids (a board model gives its product's).
    USHORT vendorId = kVendorId;
    USHORT productId = kProductId;
    // The bridge loses power when the host puts the device in D3 (the model goes back to ROM and
    // releases its GPIO lines); off: it keeps its state through a suspend.
    bool powerLossInD3 = false;
  };
  // While reads wait and nothing streams, the feed is asked again this often.
  static constexpr std::int64_t kStreamIdlePollMs = 50;

  // The clock in force when the device is made is the one its reply timer runs on.
  explicit BridgeUsbDevice(BridgeModel& model);
  BridgeUsbDevice(BridgeModel& model, Config config);
  ~BridgeUsbDevice() override;

  // Puts raw bytes in the response pipe ahead of everything (what a bridge left there before the
  // driver started).
  void queueRawResponse(std::vector<BYTE> bytes);
  // Replies produced and not yet read by the driver.
  std::size_t queuedReplies() const;

  void setStreamChunkBytes(std::size_t bytes);
  // The rate of each port, or of each synthetic stream when broadcasts stream at their own rate.
  void setStreamRate(std::uint64_t bytesPerSecondPerPort);
  std::size_t streamChunkBytes() const;
  // USB errors of the TS pipe: the next `count` reads end with `status` (XACT, babble, ...) and
  // no data; a stall lasts until the driver resets the pipe.
  void failStreamReads(int count, USBD_STATUS status);
  void stallStream();
  // On: the TS pipe's reads come back whole but hold a fixed pseudo-random pattern in place of the
  // ports' packets (garbage, with no packet start in it); off: the packets again.
  void garbleStream(bool on);
  int streamPipeResets() const;
  // On: the device answers as one on a real bus does, so its drivers take the vendor's firmware
  // from the user's files instead of their stand-ins (tests of those files).
  void setRealHardware(bool on) { realHardware_ = on; }
  bool realHardware() const override { return realHardware_; }

 protected:
  USBD_STATUS onBulkOut(UCHAR endpoint, std::span<const BYTE> data) override;
  void onInRequested(UCHAR endpoint) override;
  void onEndpointReset(UCHAR endpoint) override;
  void onPowerState(DEVICE_POWER_STATE state) override;

 private:
  struct LateReply {
    std::vector<BYTE> bytes;
    std::int64_t readyAt;  // clock time the reply reaches the endpoint
  };
  static DeviceSpec spec(const Config& config);
  void replyTimerLoop();
  // Records a change for the reply timer; call with the lock held.
  void noteChangeLocked();
  // Moves the replies whose time has come to the endpoint; call without the lock.
  void release();
  // Delivers the stream chunks whose time has come and schedules chunks for reads still without
  // one; timer thread only.
  void pumpStream();
  // Queues a chunk for the TS pipe's reads, garbled while garbleStream is on.
  void queueStream(std::vector<BYTE> bytes);

  BridgeModel& model_;
  win32::Clock& clock_;
  mutable std::mutex mu_;
  std::mutex releaseMu_;  // keeps replies in order between the timer and the command path
  std::condition_variable changed_;
  std::deque<LateReply> held_;  // replies not yet at the endpoint, in order
  struct DueChunk {
    std::int64_t at;     // clock time its bytes have arrived
    std::size_t bytes;   // its size
    std::int64_t ticks;  // the time it spans (ports at their own rates: its size at their rate then)
  };
  std::deque<DueChunk> streamDue_;  // the chunks scheduled, in order
  std::int64_t lastStreamDue_ = 0;
  std::int64_t streamIdlePollAt_ = win32::kNoDeadline;
  std::size_t streamChunk_ = 0;
  std::uint64_t streamRate_ = 0;
  bool ownRates_ = false;
  std::int64_t streamFlushTicks_ = 0;
  std::atomic<bool> garbleStream_{false};
  int streamPipeResets_ = 0;
  bool powerLossInD3_ = false;
  std::atomic<bool> realHardware_{false};
  bool stopping_ = false;
  std::uint64_t changes_ = 0;
  // Holds the clock from a change until the reply timer has taken it into account, so time cannot
  // jump past a reply's arrival while the timer is still waking up.
  bool clockHeld_ = false;
  std::thread timer_;
};

}  // namespace sim
