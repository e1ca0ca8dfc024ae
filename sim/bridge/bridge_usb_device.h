// The bridge's USB face: one configuration, one interface, three bulk endpoints in this order:
// 0x81 IN command response, 0x02 OUT command, 0x84 IN transport stream. Command packets that
// arrive on 0x02 go to the BridgeModel; its replies reach 0x81 in order (a late reply holds back
// the ones after it, as the bridge answers one command at a time).
#pragma once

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
  };

  // The clock in force when the device is made is the one its reply timer runs on.
  explicit BridgeUsbDevice(BridgeModel& model);
  BridgeUsbDevice(BridgeModel& model, Config config);
  ~BridgeUsbDevice() override;

  // Puts raw bytes in the response pipe ahead of everything (what a bridge left there before the
  // driver started).
  void queueRawResponse(std::vector<BYTE> bytes);
  // Replies produced and not yet read by the driver.
  std::size_t queuedReplies() const;

 protected:
  USBD_STATUS onBulkOut(UCHAR endpoint, std::span<const BYTE> data) override;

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

  BridgeModel& model_;
  win32::Clock& clock_;
  mutable std::mutex mu_;
  std::mutex releaseMu_;  // keeps replies in order between the timer and the command path
  std::condition_variable changed_;
  std::deque<LateReply> held_;  // replies not yet at the endpoint, in order
  bool stopping_ = false;
  std::uint64_t changes_ = 0;
  // Holds the clock from a change until the reply timer has taken it into account, so time cannot
  // jump past a reply's arrival while the timer is still waking up.
  bool clockHeld_ = false;
  std::thread timer_;
};

}  // namespace sim
