/*
 * Keeps the faults a test has armed until the device takes them. Arming stores a count with an
 * endpoint filter; the take methods match a transfer against it and use up one count, while stalls
 * stay until cleared. One mutex guards all of it.
 */
#include "sim/usb/faults.h"

namespace sim {

void FaultSwitchboard::failNextTransfers(int count, USBD_STATUS status, int endpoint) {
  std::lock_guard g(mu_);
  // Arming replaces what was armed before, it doesn't add to it. Since a count of zero or less
  // disarms, a stored count is at least 1.
  if (count <= 0) error_.reset();
  else error_ = Armed{endpoint, count, status};
}

void FaultSwitchboard::stall(UCHAR endpoint) {
  std::lock_guard g(mu_);
  stalled_.insert(endpoint);
}

void FaultSwitchboard::clearStall(UCHAR endpoint) {
  std::lock_guard g(mu_);
  stalled_.erase(endpoint);
}

bool FaultSwitchboard::stalled(UCHAR endpoint) const {
  std::lock_guard g(mu_);
  return stalled_.count(endpoint) != 0;
}

void FaultSwitchboard::loseNextReplies(int count, int endpoint) {
  std::lock_guard g(mu_);
  if (count <= 0) lost_.reset();
  else lost_ = Armed{endpoint, count, USBD_STATUS_SUCCESS};
}

// Leaves failed_ alone, so failedTransfers() keeps counting across a clear.
void FaultSwitchboard::clear() {
  std::lock_guard g(mu_);
  error_.reset();
  lost_.reset();
  stalled_.clear();
}

std::optional<USBD_STATUS> FaultSwitchboard::takeTransferError(UCHAR endpoint) {
  std::lock_guard g(mu_);
  // A transfer on another endpoint leaves the armed count untouched.
  if (!error_ || (error_->endpoint != kAnyEndpoint && error_->endpoint != endpoint)) return std::nullopt;
  USBD_STATUS s = error_->status;
  ++failed_;
  if (--error_->count == 0) error_.reset();
  return s;
}

long FaultSwitchboard::failedTransfers() const {
  std::lock_guard g(mu_);
  return failed_;
}

bool FaultSwitchboard::takeLostReply(UCHAR endpoint) {
  std::lock_guard g(mu_);
  if (!lost_ || (lost_->endpoint != kAnyEndpoint && lost_->endpoint != endpoint)) return false;
  if (--lost_->count == 0) lost_.reset();
  return true;
}

}  // namespace sim
