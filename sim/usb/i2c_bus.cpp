/*
 * Routes simulated I2C transfers to the attached chips and records the outcome. A transfer first
 * takes an injected NAK or collects the chips it reaches under the lock, then runs them unlocked,
 * and finally logs the result and advances the clock. Addresses are stored and looked up with bit
 * 0 cleared, so 0xC0 and 0xC1 name the same chip.
 */
#include "sim/usb/i2c_bus.h"

#include <algorithm>

#include "platform/win32/clock.h"

namespace sim {

void I2cBus::attach(UCHAR bus, UCHAR address, I2cDevice* device) {
  std::lock_guard g(mu_);
  // A second ungated chip at the same address replaces the first; gated chips go into a multimap
  // and add up.
  devices_[{bus, static_cast<UCHAR>(address & 0xFE)}] = device;
}

void I2cBus::detach(UCHAR bus, UCHAR address) {
  std::lock_guard g(mu_);
  devices_.erase({bus, static_cast<UCHAR>(address & 0xFE)});
}

void I2cBus::attachGated(UCHAR bus, UCHAR address, I2cDevice* device, const I2cGate* gate) {
  std::lock_guard g(mu_);
  gated_.insert({{bus, static_cast<UCHAR>(address & 0xFE)}, {device, gate}});
}

void I2cBus::detachGated(UCHAR bus, UCHAR address, I2cDevice* device) {
  std::lock_guard g(mu_);
  const auto [first, last] = gated_.equal_range({bus, static_cast<UCHAR>(address & 0xFE)});
  for (auto it = first; it != last; ++it) {
    if (it->second.device != device) continue;
    gated_.erase(it);
    // Removes one attachment per call. The loop must end here, because erase invalidates the
    // iterator it would advance.
    return;
  }
}

// Expects `address` with bit 0 already clear; the fault's own address is masked here, so a test
// may give either form.
bool I2cBus::matches(const Fault& f, UCHAR bus, UCHAR address) {
  return (f.bus == kAny || f.bus == bus) && (f.address == kAny || (f.address & 0xFE) == address);
}

bool I2cBus::takeFault(std::optional<Fault>& f, UCHAR bus, UCHAR address, std::size_t* bytes) {
  if (!f || !matches(*f, bus, address)) return false;
  if (bytes) *bytes = f->bytes;
  // A negative count is never decremented, so the fault lasts until cleared or replaced. `bytes`
  // is copied out before this line because the reset destroys the fault.
  if (f->count > 0 && --f->count == 0) f.reset();
  return true;
}

void I2cBus::tick() {
  if (clock_ && ticksPerTransfer_ > 0) clock_->advance(ticksPerTransfer_);
}

// The caller holds mu_ and passes a masked address. `gates` grows in step with `reached`, with an
// empty name for the ungated chip, so a collision names its parties in order.
std::vector<I2cDevice*> I2cBus::reachedLocked(UCHAR bus, UCHAR address, bool read) {
  std::vector<I2cDevice*> reached;
  std::vector<std::string> gates;
  if (auto it = devices_.find({bus, address}); it != devices_.end()) {
    reached.push_back(it->second);
    gates.emplace_back();
  }
  const auto [first, last] = gated_.equal_range({bus, address});
  for (auto it = first; it != last; ++it) {
    if (!it->second.gate->open()) continue;
    reached.push_back(it->second.device);
    gates.push_back(it->second.gate->name());
  }
  if (reached.size() > 1) collisions_.push_back({bus, address, read, std::move(gates)});
  return reached;
}

I2cResult I2cBus::write(UCHAR bus, UCHAR address, std::span<const BYTE> data) {
  address &= 0xFE;
  std::vector<I2cDevice*> reached;
  bool nak;
  {
    std::lock_guard g(mu_);
    // An injected NAK keeps the transfer from the chips altogether: none sees the bytes and no
    // collision is recorded.
    nak = takeFault(nak_, bus, address, nullptr);
    if (!nak) reached = reachedLocked(bus, address, false);
  }
  // The chips run outside the bus lock so that they may flip gates (or reach the bus) themselves.
  // Every chip reached takes the bytes; the address is acknowledged when any of them does.
  bool acknowledged = false;
  // The call stands left of the || so that it isn't short-circuited: later chips still get the
  // bytes after one has acknowledged.
  for (I2cDevice* device : reached) acknowledged = device->i2cWrite(data) || acknowledged;
  const I2cResult result = nak || !acknowledged ? I2cResult::Nak : I2cResult::Ok;
  {
    std::lock_guard g(mu_);
    // NAKed writes are logged too, with the data offered. Entries are added on completion, so a
    // transfer a chip starts from within this one comes first in the log.
    log_.push_back({bus, address, false, std::vector<BYTE>(data.begin(), data.end()), result});
  }
  tick();
  return result;
}

I2cResult I2cBus::read(UCHAR bus, UCHAR address, std::span<BYTE> data, std::size_t* got) {
  address &= 0xFE;
  std::vector<I2cDevice*> reached;
  bool nak;
  std::size_t cut = data.size();
  bool shortened = false;
  {
    std::lock_guard g(mu_);
    nak = takeFault(nak_, bus, address, nullptr);
    if (!nak) reached = reachedLocked(bus, address, true);
    // The order of the tests matters: a short-read fault is used up only when the read wasn't
    // NAKed by injection and reached a chip.
    shortened = !nak && !reached.empty() && takeFault(shortRead_, bus, address, &cut);
  }
  bool acknowledged = false;
  if (reached.size() == 1) {
    acknowledged = reached[0]->i2cRead(data);
  } else if (reached.size() > 1) {
    // Open drain: a bit reads 1 only where every chip that answers leaves it released.
    std::vector<BYTE> wired(data.size(), 0xFF);
    std::vector<BYTE> own(data.size());
    for (I2cDevice* device : reached) {
      // Refilled for each chip so that bytes it leaves unwritten count as released and don't carry
      // over from the chip before. Answers of 0xF0 and 0x3C combine to 0x30.
      std::fill(own.begin(), own.end(), BYTE{0xFF});
      if (!device->i2cRead(own)) continue;
      acknowledged = true;
      for (std::size_t i = 0; i < own.size(); ++i) wired[i] &= own[i];
    }
    std::copy(wired.begin(), wired.end(), data.begin());
  }
  nak = nak || !acknowledged;
  // The chip has filled the whole buffer; a short read limits just the reported count and the
  // logged bytes. A cut to 2 of 4 bytes gives 2 and ShortRead, a cut to 8 of 4 gives 4 and Ok.
  std::size_t delivered = nak ? 0 : shortened ? std::min(cut, data.size()) : data.size();
  const I2cResult result = nak ? I2cResult::Nak : shortened && delivered < data.size() ? I2cResult::ShortRead
                                                                                         : I2cResult::Ok;
  if (got) *got = delivered;
  {
    std::lock_guard g(mu_);
    log_.push_back({bus, address, true, std::vector<BYTE>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(delivered)),
                    result});
  }
  tick();
  return result;
}

void I2cBus::nakNext(int count, int bus, int address) {
  std::lock_guard g(mu_);
  // Only zero disarms; a negative count is stored and means no limit.
  if (count == 0) nak_.reset();
  else nak_ = Fault{count, bus, address, 0};
}

void I2cBus::shortReadNext(int count, std::size_t bytes, int bus, int address) {
  std::lock_guard g(mu_);
  if (count == 0) shortRead_.reset();
  else shortRead_ = Fault{count, bus, address, bytes};
}

void I2cBus::clearFaults() {
  std::lock_guard g(mu_);
  nak_.reset();
  shortRead_.reset();
}

// A null clock, or ticks of zero or less, makes transfers take no time.
void I2cBus::setTimePerTransfer(win32::VirtualClock* clock, std::int64_t ticks) {
  std::lock_guard g(mu_);
  clock_ = clock;
  ticksPerTransfer_ = ticks;
}

// Returns a copy made under the lock, so the caller can walk it while transfers go on.
std::vector<I2cTransfer> I2cBus::log() const {
  std::lock_guard g(mu_);
  return log_;
}

void I2cBus::clearLog() {
  std::lock_guard g(mu_);
  log_.clear();
}

std::vector<I2cCollision> I2cBus::collisions() const {
  std::lock_guard g(mu_);
  return collisions_;
}

void I2cBus::clearCollisions() {
  std::lock_guard g(mu_);
  collisions_.clear();
}

}  // namespace sim
