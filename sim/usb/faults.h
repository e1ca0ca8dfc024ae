// The fault switchboard of a simulated USB device: the switches a test throws to exercise a
// driver's recovery paths. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/usb/usb.h"

namespace sim {

class FaultSwitchboard {
 public:
  static constexpr int kAnyEndpoint = -1;  // endpoint 0 is the control pipe

  // The next `count` transfers (on `endpoint`, or any) end with `status` and move no data.
  void failNextTransfers(int count, USBD_STATUS status, int endpoint = kAnyEndpoint);
  // The endpoint answers every transfer with a STALL until the pipe is reset.
  void stall(UCHAR endpoint);
  void clearStall(UCHAR endpoint);
  bool stalled(UCHAR endpoint) const;
  // The next `count` replies the device queues for IN reads (on `endpoint`, or any) are lost, so
  // the reads that wait for them time out.
  void loseNextReplies(int count, int endpoint = kAnyEndpoint);
  void clear();
  // Transfers ended by failNextTransfers so far: how often a driver tried a failing pipe.
  long failedTransfers() const;

  // The device consults these.
  std::optional<USBD_STATUS> takeTransferError(UCHAR endpoint);
  bool takeLostReply(UCHAR endpoint);

 private:
  struct Armed {
    int endpoint;
    int count;
    USBD_STATUS status;
  };
  mutable std::mutex mu_;
  std::optional<Armed> error_;
  std::optional<Armed> lost_;
  std::set<UCHAR> stalled_;
  long failed_ = 0;
};

}  // namespace sim
