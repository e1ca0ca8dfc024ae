/*
 * Simulates a Sony demodulator as two banked register spaces, control and demodulation, that
 * answer at two I2C addresses and share one mutex. Writes land in a register array, and a few in
 * bank 0 also act: they open the repeater gate, choose the system or start an acquisition. Lock is
 * not stored but worked out by receptionLocked whenever a status register or the TS port asks,
 * from the registers, the tuner frequency, the scenario and the time since the soft reset. The
 * host therefore has to select the system and have the tuner set before the soft reset, as
 * changing either cancels the acquisition.
 */
#include "sim/chips/sony/sony_demod_model.h"

#include <cstdio>

#include "platform/win32/clock.h"

namespace sim {

namespace {

// Register 0 selects the bank from within any bank, so it has no storage of its own.
constexpr std::uint8_t kRegBank = 0x00;
// Control space, bank 0x00.
constexpr std::uint8_t kRegRepeater = 0x08;
constexpr std::uint8_t kRegSystem = 0x17;
constexpr std::uint8_t kSystemIsdbT = 0x06;
constexpr std::uint8_t kSystemIsdbS = 0x0C;
// Both spaces, bank 0x00.
constexpr std::uint8_t kRegChipId = 0xFD;
// Demodulation space, bank 0x00.
constexpr std::uint8_t kRegSoftReset = 0xFE;
// Any nonzero value here suppresses reception altogether.
constexpr std::uint8_t kRegOutputOff = 0xC3;
constexpr std::uint8_t kRegTsHiZ = 0x81;
constexpr std::uint8_t kRegTsConfig = 0xC4;
// Status and measurements.
constexpr std::uint8_t kBankIsdbtStatus = 0x60;
constexpr std::uint8_t kRegIsdbtStatus = 0x10;
constexpr std::uint8_t kRegIsdbtCnHigh = 0x28;
constexpr std::uint8_t kRegIsdbtCnLow = 0x29;
constexpr std::uint8_t kBankIsdbsStatus = 0xA0;
constexpr std::uint8_t kBankIsdbsCn = 0xA1;
constexpr std::uint8_t kBankIsdbsTsid = 0xC0;
constexpr std::uint8_t kRegTsidHigh = 0xE9;
constexpr std::uint8_t kRegTsidLow = 0xEA;
// Says how the two ID bytes are used: 0 looks them up as a TSID, 1 passes them to nth as a
// position, and other values find no stream.
constexpr std::uint8_t kRegTsidType = 0xEB;

std::string gateName(std::uint8_t bus, std::uint8_t address) {
  char name[40];
  std::snprintf(name, sizeof name, "sony repeater bus %u 0x%02X", unsigned{bus}, unsigned{address});
  return name;
}

}  // namespace

SonyDemodModel::SonyDemodModel(I2cBus& bus, std::uint8_t busNumber, std::uint8_t demodAddress, const OnAir* onAir)
    : bus_(bus),
      busNumber_(busNumber),
      demodAddress_(demodAddress),
      onAir_(onAir),
      gate_(gateName(busNumber, demodAddress)) {
  // Runs without the mutex, which is fine before the attach calls below make the object reachable.
  powerOnLocked();
  bus_.attach(busNumber_, demodAddress_, &demodFace_);
  bus_.attach(busNumber_, static_cast<std::uint8_t>(demodAddress_ + kControlOffset), &controlFace_);
}

SonyDemodModel::~SonyDemodModel() {
  bus_.detach(busNumber_, demodAddress_);
  bus_.detach(busNumber_, static_cast<std::uint8_t>(demodAddress_ + kControlOffset));
  // The power callback takes mu_ and writes the registers, so the watcher is dropped while both
  // still exist.
  power_.reset();
}

void SonyDemodModel::watchPower(BridgeModel& bridge, PowerLines lines) {
  power_.reset();
  power_ = std::make_unique<ChipPower>(bridge, lines, [this] {
    std::lock_guard g(mu_);
    powerOnLocked();
  });
}

void SonyDemodModel::connectPort(BridgeModel& bridge, int port) {
  bridge.setPortSource(port, [this] { return portTuning(); });
}

// Clears the chip's own state; the tuner frequency, chip ID, scenario and write log are kept.
void SonyDemodModel::powerOnLocked() {
  for (SpaceState& s : spaces_) {
    std::fill(s.registers.begin(), s.registers.end(), std::uint8_t{0});
    s.bank = 0;
    s.pointer = 0;
  }
  // All eight TS lines float after power-on, so the port carries nothing until the host clears the
  // bits of the lines it uses.
  at(Space::kDemod, 0x00, kRegTsHiZ) = 0xFF;
  acquisitionStart_.reset();
  gate_.setOpen(false);
}

std::uint8_t& SonyDemodModel::at(Space space, std::uint8_t bank, std::uint8_t reg) {
  // Banks lie one after another, 256 bytes each: bank 0x60, register 0x10 is index 24592.
  return spaces_[static_cast<int>(space)].registers[std::size_t{bank} * 256 + reg];
}

std::uint8_t SonyDemodModel::at(Space space, std::uint8_t bank, std::uint8_t reg) const {
  return spaces_[static_cast<int>(space)].registers[std::size_t{bank} * 256 + reg];
}

SonyDemodModel::System SonyDemodModel::systemLocked() const {
  switch (at(Space::kControl, 0x00, kRegSystem)) {
    case kSystemIsdbT: return System::kIsdbT;
    case kSystemIsdbS: return System::kIsdbS;
    default: return System::kNone;
  }
}

SonyDemodModel::Reception SonyDemodModel::receptionLocked() const {
  Reception r;
  const System system = systemLocked();
  // The output-off register is checked on each query, so clearing it after the soft reset still
  // allows a lock.
  if (system == System::kNone || !acquisitionStart_ || at(Space::kDemod, 0x00, kRegOutputOff) != 0) return r;
  if (power_ && !power_->powered()) return r;
  if (scenario_.lock == SonyScenario::Lock::kNever) return r;
  if (scenario_.lock == SonyScenario::Lock::kCannotLock) {
    // The flag is raised at once, without the lock delay, and for ISDB-T alone; under ISDB-S this
    // scenario looks like a plain failure to lock.
    r.cannotLock = system == System::kIsdbT;
    return r;
  }
  if (onAir_ == nullptr) return r;
  std::optional<broadcast::CatalogueEntry> stream;
  if (system == System::kIsdbT) {
    stream = onAir_->find(broadcast::Network::IsdbT, tunerKHz_);
  } else {
    // High byte first: 0x40 and 0x10 give 0x4010. The registers are read at query time, so a new
    // ID takes effect without another soft reset.
    const std::uint16_t id = static_cast<std::uint16_t>(at(Space::kDemod, kBankIsdbsTsid, kRegTsidHigh) << 8 |
                                                        at(Space::kDemod, kBankIsdbsTsid, kRegTsidLow));
    switch (at(Space::kDemod, kBankIsdbsTsid, kRegTsidType)) {
      case 0: stream = onAir_->find(broadcast::Network::IsdbS, tunerKHz_, id); break;
      case 1: stream = onAir_->nth(broadcast::Network::IsdbS, tunerKHz_, id); break;
      default: break;
    }
  }
  if (!stream) return r;
  const std::int64_t elapsed = win32::monotonicNow() - *acquisitionStart_;
  // A delay of 0 locks at once. The TSID is filled in as soon as a stream is found, even while the
  // lock is still pending.
  r.locked = elapsed >= std::int64_t{scenario_.lockDelayMs} * win32::kTicksPerMs;
  r.tsid = stream->tsid;
  return r;
}

bool SonyDemodModel::outputDrivenLocked() const {
  // The lines in use, as the TS configuration register selects them: serial on line 7 or line 0,
  // or all eight in parallel. They carry the stream while none of them floats.
  const std::uint8_t config = at(Space::kDemod, 0x00, kRegTsConfig);
  const std::uint8_t lines = (config & 0x80) == 0 ? 0xFF : (config & 0x08) != 0 ? 0x80 : 0x01;
  return (at(Space::kDemod, 0x00, kRegTsHiZ) & lines) == 0;
}

void SonyDemodModel::storeLocked(Space space, std::uint8_t reg, std::uint8_t value) {
  SpaceState& s = spaces_[static_cast<int>(space)];
  // Logged with the bank in force before the write, so a bank change appears under the old bank.
  writes_.push_back({space, s.bank, reg, value});
  if (reg == kRegBank) {
    s.bank = value;
    return;
  }
  at(space, s.bank, reg) = value;
  // The same register numbers in other banks are plain storage without side effects.
  if (s.bank != 0x00) return;
  if (space == Space::kControl) {
    if (reg == kRegRepeater) gate_.setOpen((value & 1) != 0);
    // Happens even when the same value is written again.
    if (reg == kRegSystem) acquisitionStart_.reset();  // a new system waits for its soft reset
    return;
  }
  // Each soft reset restarts the clock, so repeating it starts the lock delay anew.
  if (reg == kRegSoftReset && (value & 1) != 0) acquisitionStart_ = win32::monotonicNow();
}

std::uint8_t SonyDemodModel::loadLocked(Space space, std::uint8_t reg) const {
  const SpaceState& s = spaces_[static_cast<int>(space)];
  if (reg == kRegBank) return s.bank;
  // Takes precedence over storage in both spaces; a host write to this register is stored but does
  // not change what is read.
  if (s.bank == 0x00 && reg == kRegChipId) return chipId_;
  if (space == Space::kControl) return at(space, s.bank, reg);
  const System system = systemLocked();
  // Computed only while the matching system is selected; otherwise the read falls through to the
  // stored byte.
  if (s.bank == kBankIsdbtStatus && system == System::kIsdbT &&
      (reg == kRegIsdbtStatus || reg == kRegIsdbtCnHigh || reg == kRegIsdbtCnLow)) {
    const Reception r = receptionLocked();
    if (reg == kRegIsdbtStatus) return static_cast<std::uint8_t>((r.locked ? 0x03 : 0) | (r.cannotLock ? 0x10 : 0));
    const std::uint16_t cn = r.locked ? scenario_.isdbtCn : 0;
    // A C/N of 0x0123 reads as 0x01 from the high register and 0x23 from the low one.
    return static_cast<std::uint8_t>(reg == kRegIsdbtCnHigh ? cn >> 8 : cn);
  }
  if (s.bank == kBankIsdbsStatus && system == System::kIsdbS && reg >= 0x10 && reg <= 0x12) {
    const bool locked = receptionLocked().locked;
    if (reg == 0x10) return locked ? 0x20 : 0;
    if (reg == 0x12) return locked ? 0x60 : 0;
    return 0;
  }
  if (s.bank == kBankIsdbsCn && system == System::kIsdbS && reg >= 0x10 && reg <= 0x12) {
    const bool locked = receptionLocked().locked;
    // Keeps 13 bits: 0x2345 becomes 0x0345, read as 0x03 and then 0x45.
    const std::uint16_t m = locked ? static_cast<std::uint16_t>(scenario_.isdbsCn & 0x1FFF) : 0;
    if (reg == 0x10) return locked ? 0x01 : 0;
    return static_cast<std::uint8_t>(reg == 0x11 ? m >> 8 : m);
  }
  return at(space, s.bank, reg);
}

bool SonyDemodModel::write(Space space, std::span<const BYTE> data) {
  std::lock_guard g(mu_);
  if (power_ && !power_->powered()) return false;
  if (data.empty()) return true;
  SpaceState& s = spaces_[static_cast<int>(space)];
  // A one-byte write just sets the pointer, which is how the host chooses where a following read
  // starts.
  s.pointer = data[0];
  // The bank is looked up for each byte, so {0x00, 0x60, v} switches to bank 0x60 and stores v in
  // its register 1. A burst running past 0xFF comes round to the bank register.
  for (std::size_t i = 1; i < data.size(); ++i) storeLocked(space, s.pointer++, data[i]);
  return true;
}

bool SonyDemodModel::read(Space space, std::span<BYTE> data) {
  std::lock_guard g(mu_);
  if (power_ && !power_->powered()) return false;
  SpaceState& s = spaces_[static_cast<int>(space)];
  for (BYTE& b : data) b = loadLocked(space, s.pointer++);
  return true;
}

void SonyDemodModel::setTunerFrequency(std::uint32_t kHz) {
  std::lock_guard g(mu_);
  // Setting the same frequency again keeps the lock; a real change needs a new soft reset.
  if (kHz != tunerKHz_) acquisitionStart_.reset();
  tunerKHz_ = kHz;
}

void SonyDemodModel::setChipId(std::uint8_t id) {
  std::lock_guard g(mu_);
  chipId_ = id;
}

void SonyDemodModel::setScenario(const SonyScenario& scenario) {
  std::lock_guard g(mu_);
  scenario_ = scenario;
}

std::uint8_t SonyDemodModel::reg(Space space, std::uint8_t bank, std::uint8_t reg) const {
  std::lock_guard g(mu_);
  // Gives the stored byte, so computed status values, the chip ID and the current bank do not show
  // here.
  return at(space, bank, reg);
}

std::vector<SonyDemodModel::Write> SonyDemodModel::writes() const {
  std::lock_guard g(mu_);
  return writes_;
}

void SonyDemodModel::clearWrites() {
  std::lock_guard g(mu_);
  writes_.clear();
}

SonyDemodModel::System SonyDemodModel::activeSystem() const {
  std::lock_guard g(mu_);
  return systemLocked();
}

bool SonyDemodModel::locked() const {
  std::lock_guard g(mu_);
  return receptionLocked().locked;
}

bool SonyDemodModel::powered() const { return !power_ || power_->powered(); }

PortTuning SonyDemodModel::portTuning() const {
  std::lock_guard g(mu_);
  const Reception r = receptionLocked();
  // Stricter than locked(): a locked demodulator whose TS lines float delivers nothing to the
  // port.
  return {r.locked && outputDrivenLocked(), tunerKHz_, r.tsid};
}

}  // namespace sim
