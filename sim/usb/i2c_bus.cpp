#include "sim/usb/i2c_bus.h"

#include "platform/win32/clock.h"

namespace sim {

void I2cBus::attach(UCHAR bus, UCHAR address, I2cDevice* device) {
  std::lock_guard g(mu_);
  devices_[{bus, static_cast<UCHAR>(address & 0xFE)}] = device;
}

void I2cBus::detach(UCHAR bus, UCHAR address) {
  std::lock_guard g(mu_);
  devices_.erase({bus, static_cast<UCHAR>(address & 0xFE)});
}

bool I2cBus::matches(const Fault& f, UCHAR bus, UCHAR address) {
  return (f.bus == kAny || f.bus == bus) && (f.address == kAny || (f.address & 0xFE) == address);
}

bool I2cBus::takeFault(std::optional<Fault>& f, UCHAR bus, UCHAR address, std::size_t* bytes) {
  if (!f || !matches(*f, bus, address)) return false;
  if (bytes) *bytes = f->bytes;
  if (f->count > 0 && --f->count == 0) f.reset();
  return true;
}

void I2cBus::tick() {
  if (clock_ && ticksPerTransfer_ > 0) clock_->advance(ticksPerTransfer_);
}

I2cResult I2cBus::write(UCHAR bus, UCHAR address, std::span<const BYTE> data) {
  address &= 0xFE;
  I2cDevice* device = nullptr;
  bool nak;
  {
    std::lock_guard g(mu_);
    auto it = devices_.find({bus, address});
    device = it == devices_.end() ? nullptr : it->second;
    nak = takeFault(nak_, bus, address, nullptr) || !device;
  }
  // The chip runs outside the bus lock so that it may itself reach the bus (a gate to a tuner).
  if (!nak && !device->i2cWrite(data)) nak = true;
  const I2cResult result = nak ? I2cResult::Nak : I2cResult::Ok;
  {
    std::lock_guard g(mu_);
    log_.push_back({bus, address, false, std::vector<BYTE>(data.begin(), data.end()), result});
  }
  tick();
  return result;
}

I2cResult I2cBus::read(UCHAR bus, UCHAR address, std::span<BYTE> data, std::size_t* got) {
  address &= 0xFE;
  I2cDevice* device = nullptr;
  bool nak;
  std::size_t cut = data.size();
  bool shortened;
  {
    std::lock_guard g(mu_);
    auto it = devices_.find({bus, address});
    device = it == devices_.end() ? nullptr : it->second;
    nak = takeFault(nak_, bus, address, nullptr) || !device;
    shortened = !nak && takeFault(shortRead_, bus, address, &cut);
  }
  if (!nak && !device->i2cRead(data)) nak = true;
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

void I2cBus::setTimePerTransfer(win32::VirtualClock* clock, std::int64_t ticks) {
  std::lock_guard g(mu_);
  clock_ = clock;
  ticksPerTransfer_ = ticks;
}

std::vector<I2cTransfer> I2cBus::log() const {
  std::lock_guard g(mu_);
  return log_;
}

void I2cBus::clearLog() {
  std::lock_guard g(mu_);
  log_.clear();
}

}  // namespace sim
