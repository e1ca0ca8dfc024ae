/*
 * Answers bus transfers for four demodulator halves and derives their lock state on demand. A
 * transfer enters through a Face into write or read: a leading gateway prefix goes on to the
 * tuner, other writes go byte by byte through storeLocked, which also starts and stops
 * acquisition. Reads and port queries ask lockedLocked afresh, so no lock flag is stored. One
 * mutex guards the halves and the shared write log, and it is released before any call to a tuner.
 */
#include "sim/chips/tc90522/tc90522_model.h"

#include <algorithm>

namespace sim {

namespace {

// OFDM registers.
constexpr std::uint8_t kRegOfdmRestart = 0x01;
constexpr std::uint8_t kRegOfdmHold = 0x23;  // bit 0: acquisition held
constexpr std::uint8_t kRegOfdmStatus = 0x80;
constexpr std::uint8_t kOfdmNoSignal = 0x08;
constexpr std::uint8_t kRegOfdmSync = 0xB0;
constexpr std::uint8_t kOfdmSyncLocked = 0x08;
constexpr std::uint8_t kOfdmSyncSearching = 0x02;
constexpr std::uint8_t kRegOfdmCn = 0x8B;      // ..0x8D
constexpr std::uint8_t kRegOfdmErrors = 0xA0;  // ..0xA2
constexpr std::uint8_t kRegOfdmPeriod = 0xA8;  // ..0xA9
// PSK registers.
constexpr std::uint8_t kRegPskStart = 0x03;  // bit 0: start
constexpr std::uint8_t kRegPskSearch = 0x0A;  // 0: acquisition off
constexpr std::uint8_t kRegPskTsidHigh = 0x8F;
constexpr std::uint8_t kRegPskTsidLow = 0x90;
constexpr std::uint8_t kRegPskStatus = 0xC3;
constexpr std::uint8_t kPskNotLocked = 0x10;
constexpr std::uint8_t kRegPskCn = 0xBC;      // ..0xBD
constexpr std::uint8_t kRegPskErrors = 0xEB;  // ..0xED

// Byte `index` (0 most significant) of a `width`-byte big-endian value.
std::uint8_t byteOf(std::uint32_t value, int width, int index) {
  // For width 3, index 0 shifts by 16, so 0x012345 gives 0x01 and index 2 gives 0x45. Bits above
  // the width are dropped.
  return static_cast<std::uint8_t>(value >> (8 * (width - 1 - index)));
}

// Whether `reg` lies in the `width` registers from `first`, and which of them.
bool within(std::uint8_t reg, std::uint8_t first, int width, int* index) {
  if (reg < first || reg >= first + width) return false;
  *index = reg - first;
  return true;
}

std::uint8_t reversed(std::uint8_t b) {
  std::uint8_t r = 0;
  // Bit i moves to bit 7 - i: 0x01 becomes 0x80 and 0xF8 becomes 0x1F.
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r |= static_cast<std::uint8_t>(0x80u >> i);
  return r;
}

broadcast::Network networkOf(int half) {
  return Tc90522Model::isPsk(half) ? broadcast::Network::IsdbS : broadcast::Network::IsdbT;
}

}  // namespace

Tc90522Model::Tc90522Model(I2cBus& bus, const OnAir* onAir, std::uint8_t busNumber)
    : bus_(bus), onAir_(onAir), busNumber_(busNumber) {
  // Done before attaching, so a half is in its power-on state when the bus can first reach it.
  powerOnLocked();
  for (int h = 0; h < kHalves; ++h) {
    faces_[h] = std::make_unique<Face>(*this, h);
    bus_.attach(busNumber_, addressOf(h), faces_[h].get());
  }
}

Tc90522Model::~Tc90522Model() {
  for (int h = 0; h < kHalves; ++h) bus_.detach(busNumber_, addressOf(h));
  // The power callback locks mu_ and changes halves_, both of which are destroyed before power_ in
  // member order, so the watcher has to go first.
  power_.reset();
}

void Tc90522Model::setTuner(int half, Tc90522Tuner tuner) {
  std::lock_guard g(mu_);
  halves_.at(half).tuner = std::move(tuner);
}

void Tc90522Model::watchPower(BridgeModel& bridge, PowerLines lines) {
  power_.reset();
  power_ = std::make_unique<ChipPower>(bridge, lines, [this] {
    std::lock_guard g(mu_);
    powerOnLocked();
  });
}

void Tc90522Model::connectPort(BridgeModel& bridge, int half, int port) {
  bridge.setPortSource(port, [this, half] { return portTuning(half); });
}

void Tc90522Model::setScenario(int half, const Tc90522Scenario& scenario) {
  std::lock_guard g(mu_);
  halves_.at(half).scenario = scenario;
}

// Resets only chip state. Scenario, tuner, NAK register and the write log survive a power cycle.
void Tc90522Model::powerOnLocked() {
  for (Half& h : halves_) {
    h.registers.fill(0);
    h.pointer = 0;
    h.readArmed = false;
    h.acquiring = false;
    h.acquiredKHz.reset();
  }
}

bool Tc90522Model::poweredLocked() const { return !power_ || power_->powered(); }

bool Tc90522Model::lockedLocked(int half) const {
  const Half& h = halves_[half];
  switch (h.scenario.lock) {
    case Tc90522Scenario::Lock::kLocked: return true;
    case Tc90522Scenario::Lock::kNever: return false;
    case Tc90522Scenario::Lock::kOnAir: break;
  }
  // Uses the frequency captured when acquisition started, so retuning has no effect until the next
  // start. TSID plays no part here; portTuning checks it.
  if (!h.acquiring || !h.acquiredKHz || onAir_ == nullptr || !poweredLocked()) return false;
  return onAir_->find(networkOf(half), *h.acquiredKHz).has_value();
}

void Tc90522Model::storeLocked(int half, std::uint8_t reg, std::uint8_t value, std::optional<std::uint32_t> tunedKHz) {
  Half& h = halves_[half];
  writes_.push_back({half, reg, value});
  // Stored before the conditions below are tested, so they see the new value and those from
  // earlier bytes of the same transfer.
  h.registers[reg] = value;
  auto start = [&] {
    h.acquiring = true;
    h.acquiredKHz = tunedKHz;
  };
  if (isPsk(half)) {
    // Stopping leaves acquiredKHz in place, so portTuning still reports that frequency, without an
    // on-air lock.
    if (reg == kRegPskSearch && value == 0) h.acquiring = false;
    if (reg == kRegPskStart && (value & 1) != 0 && h.registers[kRegPskSearch] != 0) start();
  } else {
    if (reg == kRegOfdmHold && (value & 1) != 0) h.acquiring = false;
    // Any value written here starts acquisition, even 0. Clearing the hold bit alone does not
    // resume it.
    if (reg == kRegOfdmRestart && (h.registers[kRegOfdmHold] & 1) == 0) start();
  }
}

std::uint8_t Tc90522Model::loadLocked(int half, std::uint8_t reg) const {
  const Half& h = halves_[half];
  const Tc90522Scenario& s = h.scenario;
  int i = 0;
  if (isPsk(half)) {
    if (reg == kRegPskStatus) return lockedLocked(half) ? 0 : kPskNotLocked;
    if (within(reg, kRegPskCn, 2, &i)) return byteOf(s.cn, 2, i);
    if (within(reg, kRegPskErrors, 3, &i)) return byteOf(s.errors, 3, i);
  } else {
    if (reg == kRegOfdmStatus) return lockedLocked(half) ? 0 : kOfdmNoSignal;
    // The upper four bits come from the stored byte: 0x35 written reads back as 0x38 when locked
    // and 0x32 when searching.
    if (reg == kRegOfdmSync)
      return static_cast<std::uint8_t>((h.registers[reg] & 0xF0) |
                                       (lockedLocked(half) ? kOfdmSyncLocked : kOfdmSyncSearching));
    if (within(reg, kRegOfdmCn, 3, &i)) return byteOf(s.cn, 3, i);
    if (within(reg, kRegOfdmErrors, 3, &i)) return byteOf(s.errors, 3, i);
    if (within(reg, kRegOfdmPeriod, 2, &i)) return byteOf(s.period, 2, i);
  }
  return h.registers[reg];
}

bool Tc90522Model::forwardToTuner(int half, std::span<const BYTE> data) {
  I2cDevice* tuner = nullptr;
  {
    std::lock_guard g(mu_);
    if (!poweredLocked()) return false;
    Half& h = halves_[half];
    // Disarmed before the checks, so even a refused gateway message cancels a pending read.
    h.readArmed = false;
    if (data.size() < 2 || h.tuner.device == nullptr || (data[1] & 0xFE) != h.tuner.address) return false;
    if ((data[1] & 1) != 0) {
      h.readArmed = data.size() == 2;  // the read address alone arms the next read
      return h.readArmed;
    }
    tuner = h.tuner.device;
  }
  // Strips prefix and address. Called without mu_ because the lock order puts the tuner before the
  // demodulator; holding it here could deadlock.
  return tuner->i2cWrite(data.subspan(2));
}

bool Tc90522Model::write(int half, std::span<const BYTE> data) {
  if (!data.empty() && data[0] == kGatewayPrefix) return forwardToTuner(half, data);
  std::function<std::optional<std::uint32_t>()> tunedFn;
  {
    std::lock_guard g(mu_);
    if (!poweredLocked()) return false;
    if (data.empty()) return true;
    // Copied so that it can be called once the lock is released.
    tunedFn = halves_[half].tuner.tunedKHz;
  }
  // What the tuner receives now, in case this write starts acquisition.
  const std::optional<std::uint32_t> tunedKHz = tunedFn ? tunedFn() : std::nullopt;
  std::lock_guard g(mu_);
  // Power may have gone while the lock was released, so it is tested again.
  if (!poweredLocked()) return false;
  Half& h = halves_[half];
  h.readArmed = false;
  // Data bytes cover data[0] up to data[0] + size - 2. Three bytes from 0x0A cover 0x0C (2 < 3)
  // but not 0x0D. A write that only sets the pointer stores nothing and is never refused here.
  if (h.nakRegister && *h.nakRegister >= data[0] && *h.nakRegister - data[0] < static_cast<int>(data.size()) - 1)
    return false;
  h.pointer = data[0];
  // The 8-bit pointer wraps from 0xFF to 0x00 and ends after the last byte stored, where a
  // following read continues.
  for (std::size_t i = 1; i < data.size(); ++i) storeLocked(half, h.pointer++, data[i], tunedKHz);
  return true;
}

bool Tc90522Model::read(int half, std::span<BYTE> data) {
  I2cDevice* tuner = nullptr;
  {
    std::lock_guard g(mu_);
    if (!poweredLocked()) return false;
    Half& h = halves_[half];
    if (!h.readArmed) {
      for (BYTE& b : data) b = loadLocked(half, h.pointer++);
      return true;
    }
    // Arming lasts for one read, even if the tuner then fails it.
    h.readArmed = false;
    tuner = h.tuner.device;
  }
  if (tuner == nullptr || !tuner->i2cRead(data)) return false;
  std::transform(data.begin(), data.end(), data.begin(), reversed);
  return true;
}

void Tc90522Model::setNakRegister(int half, std::optional<std::uint8_t> reg) {
  std::lock_guard g(mu_);
  halves_.at(half).nakRegister = reg;
}

std::uint8_t Tc90522Model::reg(int half, std::uint8_t reg) const {
  std::lock_guard g(mu_);
  // Returns the stored byte, not the computed status a bus read would give.
  return halves_.at(half).registers[reg];
}

std::vector<Tc90522Model::Write> Tc90522Model::writes() const {
  std::lock_guard g(mu_);
  return writes_;
}

void Tc90522Model::clearWrites() {
  std::lock_guard g(mu_);
  writes_.clear();
}

bool Tc90522Model::acquiring(int half) const {
  std::lock_guard g(mu_);
  return halves_.at(half).acquiring;
}

bool Tc90522Model::locked(int half) const {
  std::lock_guard g(mu_);
  return lockedLocked(half);
}

PortTuning Tc90522Model::portTuning(int half) const {
  std::lock_guard g(mu_);
  const Half& h = halves_.at(half);
  PortTuning t;
  t.frequencyKHz = h.acquiredKHz.value_or(0);
  if (!lockedLocked(half) || onAir_ == nullptr) return t;
  if (isPsk(half)) {
    t.tsid = static_cast<std::uint16_t>(h.registers[kRegPskTsidHigh] << 8 | h.registers[kRegPskTsidLow]);
    // The wanted TSID is joined from two registers: 0x12 and 0x34 give 0x1234. If that stream is
    // not on air, the port is unlocked although the status register can read locked.
    t.locked = onAir_->find(networkOf(half), t.frequencyKHz, t.tsid).has_value();
  } else if (auto stream = onAir_->find(networkOf(half), t.frequencyKHz)) {
    t.tsid = stream->tsid;
    t.locked = true;
  }
  return t;
}

}  // namespace sim
