/*
 * Keeps the tuner's register file and works out from each write which band is live and what
 * frequency it is set to. A write stores its bytes first, then checks which registers it covered,
 * and passes a changed frequency to the demodulator model once the lock is released. Reads and
 * writes share one pointer that advances with each byte. The power watcher's callback resets the
 * same state under the same mutex.
 */
#include "sim/chips/helene/helene_model.h"

#include <optional>

namespace sim {

namespace {

constexpr std::uint8_t kRegIdentity = 0x7F;
constexpr std::uint8_t kRegInitStatus = 0x1A;
constexpr std::uint8_t kRegCalibration = 0x19;
constexpr std::uint8_t kCalibrationAtPowerOn = 0x5A;
// Terrestrial frequency: kHz in 0x70 (low), 0x71, low nibble of 0x72.
constexpr std::uint8_t kRegTerrestrialFrequency = 0x70;
// Satellite frequency: 4 kHz steps in 0x10 (low), 0x11, low nibble of 0x12.
constexpr std::uint8_t kRegSatelliteFrequency = 0x10;
constexpr std::uint8_t kRegTerrestrialPower = 0x5E;
constexpr std::uint8_t kTerrestrialOff = 0x15;
constexpr std::uint8_t kRegSatellitePower = 0x0C;
constexpr std::uint8_t kSatelliteOff = 0x14;

// With first 0x70 and count 3, 0x72 is covered because it is below 0x73. A count of 0 covers
// nothing, and registers reached by wrapping past 0xFF do not count.
bool covers(std::size_t first, std::size_t count, std::size_t reg) { return reg >= first && reg < first + count; }

}  // namespace

HeleneModel::HeleneModel(I2cBus& bus, std::uint8_t busNumber, SonyDemodModel& demod, std::uint8_t address)
    : bus_(bus), busNumber_(busNumber), address_(address), demod_(demod) {
  powerOnLocked();
  // Attached last, so the first transfer already finds the power-on values.
  bus_.attachGated(busNumber_, address_, this, &demod_.tunerGate());
}

HeleneModel::~HeleneModel() {
  bus_.detachGated(busNumber_, address_, this);
  // Done by hand because power_ is declared before mu_ and registers_ and would otherwise be
  // destroyed after them, while its callback uses both.
  power_.reset();
}

void HeleneModel::watchPower(BridgeModel& bridge, PowerLines lines) {
  // The old watcher goes first; the assignment alone would build the new one while the old one
  // still lived.
  power_.reset();
  power_ = std::make_unique<ChipPower>(bridge, lines, [this] {
    std::lock_guard g(mu_);
    powerOnLocked();
  });
}

// The write log, the transfer count and the two knob values are kept across a power cycle.
void HeleneModel::powerOnLocked() {
  std::fill(registers_.begin(), registers_.end(), std::uint8_t{0});
  registers_[kRegCalibration] = kCalibrationAtPowerOn;
  pointer_ = 0;
  band_ = Band::kNone;
  tunedKHz_ = 0;
}

bool HeleneModel::i2cWrite(std::span<const BYTE> data) {
  std::optional<std::uint32_t> tell;
  {
    std::lock_guard g(mu_);
    // Refused before anything is counted or logged, so a transfer to an unpowered chip leaves no
    // trace.
    if (power_ && !power_->powered()) return false;
    ++transfers_;
    if (data.empty()) return true;
    const std::uint8_t first = data[0];
    const std::size_t count = data.size() - 1;
    writes_.push_back({first, std::vector<std::uint8_t>(data.begin() + 1, data.end())});
    pointer_ = first;
    // The 8-bit pointer wraps from 0xFF to 0x00, which keeps the index inside the 256 registers.
    for (std::size_t i = 1; i < data.size(); ++i) registers_[pointer_++] = data[i];

    const auto sleeps = [&](std::uint8_t reg, std::uint8_t off) {
      return covers(first, count, reg) && registers_[reg] == off;
    };
    const std::uint32_t before = tunedKHz_;
    // The top byte completes the frequency: bytes 0x57, 0x80, 0x08 give 0x88057, or 557,143 kHz. A
    // write that ends at 0x71 changes registers but does not retune.
    if (covers(first, count, kRegTerrestrialFrequency + 2)) {
      band_ = Band::kTerrestrial;
      tunedKHz_ = registers_[kRegTerrestrialFrequency] | registers_[kRegTerrestrialFrequency + 1] << 8 |
                  (registers_[kRegTerrestrialFrequency + 2] & 0x0F) << 16;
    } else if (covers(first, count, kRegSatelliteFrequency + 2)) {
      band_ = Band::kSatellite;
      const std::uint32_t steps = registers_[kRegSatelliteFrequency] | registers_[kRegSatelliteFrequency + 1] << 8 |
                                  (registers_[kRegSatelliteFrequency + 2] & 0x0F) << 16;
      // Bytes 0xE2, 0x00, 0x04 give 0x400E2, or 262,370 steps, hence 1,049,480 kHz.
      tunedKHz_ = steps * 4;
    } else if ((band_ == Band::kTerrestrial && sleeps(kRegTerrestrialPower, kTerrestrialOff)) ||
               (band_ == Band::kSatellite && sleeps(kRegSatellitePower, kSatelliteOff))) {
      band_ = Band::kNone;
      tunedKHz_ = 0;
    }
    if (tunedKHz_ != before) tell = tunedKHz_;
  }
  // Outside the lock: the demodulator takes its own.
  if (tell) demod_.setTunerFrequency(*tell);
  return true;
}

bool HeleneModel::i2cRead(std::span<BYTE> data) {
  std::lock_guard g(mu_);
  if (power_ && !power_->powered()) return false;
  ++transfers_;
  for (BYTE& b : data) {
    const std::uint8_t reg = pointer_++;
    // Identity and start-up status come from their own fields, so bus writes to these two
    // registers do not change what a read returns.
    b = reg == kRegIdentity ? identity_ : reg == kRegInitStatus ? initStatus_ : registers_[reg];
  }
  return true;
}

void HeleneModel::setIdentity(std::uint8_t value) {
  std::lock_guard g(mu_);
  identity_ = value;
}

void HeleneModel::setInitStatus(std::uint8_t value) {
  std::lock_guard g(mu_);
  initStatus_ = value;
}

// Gives the stored byte, which for 0x7F and 0x1A is what was last written and not what a bus read
// returns.
std::uint8_t HeleneModel::reg(std::uint8_t reg) const {
  std::lock_guard g(mu_);
  return registers_[reg];
}

std::vector<HeleneModel::Write> HeleneModel::writes() const {
  std::lock_guard g(mu_);
  return writes_;
}

void HeleneModel::clearWrites() {
  std::lock_guard g(mu_);
  writes_.clear();
  transfers_ = 0;
}

int HeleneModel::transfers() const {
  std::lock_guard g(mu_);
  return transfers_;
}

HeleneModel::Band HeleneModel::band() const {
  std::lock_guard g(mu_);
  return band_;
}

std::uint32_t HeleneModel::tunedKHz() const {
  std::lock_guard g(mu_);
  return tunedKHz_;
}

}  // namespace sim
