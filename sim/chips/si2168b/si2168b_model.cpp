/*
 * Simulates a DVB-T/T2 demodulator that is driven by commands over I2C. i2cWrite takes each write
 * as a firmware patch line or as a command from the table, changes the state and prepares one
 * response, which i2cRead then returns with status bits in byte 0. The usual order is 0xC0 0x06 to
 * power up, 0x02 to enter patching, the patch lines, 0x01 to run, then properties and 0x85 to
 * start acquisition. Reception is not run by a timer: it is worked out on demand from the tuner
 * frequency, the mode property, the scenario and the time since 0x85. Methods ending in Locked
 * need mu_ held.
 */
#include "sim/chips/si2168b/si2168b_model.h"

#include <algorithm>

#include "platform/win32/clock.h"

namespace sim {

namespace {

constexpr std::uint8_t kCts = 0x80;
constexpr std::uint8_t kErr = 0x40;

// Every command the chip knows: its code (0xC0 commands by their second byte), its length and the
// length of its response (0: none).
struct CommandRow {
  std::uint8_t code;
  std::uint8_t subcode;  // for code 0xC0
  std::size_t length;
  std::size_t response;
};
constexpr CommandRow kCommands[] = {
    {0x01, 0, 2, 1},  {0x02, 0, 1, 13}, {0x11, 0, 1, 10}, {0x12, 0, 3, 3},  {0x13, 0, 1, 0},  {0x14, 0, 6, 4},
    {0x15, 0, 4, 4},  {0x17, 0, 2, 2},  {0x18, 0, 2, 4},  {0x30, 0, 2, 11}, {0x31, 0, 8, 1},  {0x50, 0, 2, 14},
    {0x51, 0, 2, 12}, {0x52, 0, 3, 1},  {0x53, 0, 2, 13}, {0x54, 0, 1, 8},  {0x81, 0, 2, 3},  {0x82, 0, 2, 3},
    {0x83, 0, 2, 3},  {0x84, 0, 2, 3},  {0x85, 0, 1, 1},  {0x86, 0, 2, 3},  {0x87, 0, 2, 8},  {0x88, 0, 5, 5},
    {0x89, 0, 6, 3},  {0x8B, 0, 2, 3},  {0x8E, 0, 8, 1},  {0x8F, 0, 4, 5},  {0x90, 0, 2, 9},  {0x98, 0, 2, 10},
    {0xA0, 0, 2, 13}, {0xA1, 0, 1, 6},  {0xB8, 0, 8, 1},  {0xB9, 0, 8, 1},  {0xC0, 0x0D, 3, 0}, {0xC0, 0x06, 8, 1},
    {0xC0, 0x12, 13, 0}, {0xC0, 0x38, 7, 0}, {0xC0, 0x40, 4, 0},
};

// The length must match exactly and counts the code byte, so a 0x14 write of five bytes is no
// command. The shortest 0xC0 row has three bytes, so data[1] exists once the length has matched.
const CommandRow* commandOf(std::span<const BYTE> data) {
  if (data.empty()) return nullptr;
  for (const CommandRow& row : kCommands) {
    if (row.code != data[0] || row.length != data.size()) continue;
    if (row.code == 0xC0 && data[1] != row.subcode) continue;
    return &row;
  }
  return nullptr;
}

struct PartRow {
  std::uint8_t pmajor, pminor, pbuild, romid;
};
constexpr std::uint8_t kPart = 68;
// Indexed by the numeric value of PartInfo when 0x02 is answered, so the rows must stay in the
// order of that enum.
constexpr PartRow kParts[] = {{'4', '0', 2, 1}, {'5', '5', 1, 1}, {'3', '0', 2, 3}, {'4', '0', 2, 3}};

// Property 0x100A (the demodulator's mode) and 0x1001 (the TS output) as the chip holds them after
// boot, and their fields.
constexpr std::uint16_t kModeProperty = 0x100A;
constexpr std::uint16_t kModeDefault = 0x0028;  // 8 MHz, DVB-T
constexpr std::uint16_t kTsModeProperty = 0x1001;
constexpr std::uint8_t kModulationAutoDetect = 15;
constexpr std::uint8_t kAutoDetectDvbTT2 = 1;
constexpr std::uint8_t kBandwidth1d7 = 2;
constexpr std::uint8_t kTsModeTristate = 0;
constexpr std::uint8_t kTsModeOff = 1;

// Fixed answers of what the model does not simulate: a plausible signal that parses cleanly.
constexpr std::uint8_t kTsBitRate[] = {0x60, 0x09};  // 2400 (x10 kbit/s)
constexpr std::uint8_t kTsClock = 72;
constexpr std::uint8_t kDvbtConstellation = 9;       // QAM64
constexpr std::uint8_t kDvbtCodeRates = 0x22;        // 2/3 both
constexpr std::uint8_t kDvbtFftGuard = 0x4B;         // 8K (11), guard code 4
constexpr std::uint8_t kDvbtHierarchy = 1;           // none
constexpr std::uint8_t kDvbt2Constellation = 11;     // QAM256
constexpr std::uint8_t kDvbt2FftGuard = 0x2D;        // FFT code 13, guard code 2
constexpr std::uint8_t kDvbt2Pilot = 0x06;           // pilot pattern 6, flags clear
constexpr std::uint8_t kDvbt2CodeRateVersion = 0x14; // code rate 4, T2 version 1
constexpr std::uint8_t kCellId[] = {0x34, 0x12};
constexpr std::uint8_t kRateExpMant[] = {7, 15};     // exponent 7, mantissa 15
constexpr std::uint8_t kAgcLevels[] = {0x80, 0x90};
constexpr std::uint8_t kIndicators[] = {70, 30};

}  // namespace

// The chip is put in its power-on state before it is attached, so the first transfer finds it
// initialised. onAir may be null, in which case no DVB-T2 stream is found.
Si2168BModel::Si2168BModel(I2cBus& bus, std::uint8_t busNumber, std::uint8_t address, const OnAir* onAir)
    : bus_(bus), busNumber_(busNumber), address_(address), onAir_(onAir) {
  powerOnLocked();
  bus_.attach(busNumber_, address_, this);
}

// Detaching comes first so that no new transfer is routed here; the power watch goes next, while
// the members its callback uses still exist.
Si2168BModel::~Si2168BModel() {
  bus_.detach(busNumber_, address_);
  power_.reset();
}

// The old watch is dropped before the new one is made, so two never coexist. The callback takes
// mu_ itself and must not be run by code that already holds it.
void Si2168BModel::watchPower(BridgeModel& bridge, PowerLines lines) {
  power_.reset();
  power_ = std::make_unique<ChipPower>(bridge, lines, [this] {
    std::lock_guard g(mu_);
    powerOnLocked();
  });
}

// Resets what the chip itself holds, including properties planted with setProperty. The test's
// scenario, planted replies and expected patch lines, the logs and the tuner frequency survive, so
// they need not be set again after a power cycle.
void Si2168BModel::powerOnLocked() {
  state_ = State::kBoot;
  poweredUp_ = false;
  patched_ = false;
  properties_.clear();
  response_.clear();
  answered_ = false;
  responseReads_ = 0;
  errorBytesOwed_ = false;
  patchLines_ = 0;
  patchMismatches_ = 0;
  acquisitionStart_.reset();
  plp_ = {0, 0};
  gateOpen_ = false;
}

void Si2168BModel::connectPort(BridgeModel& bridge, int port) {
  bridge.setPortSource(port, [this] { return portTuning(); });
}

void Si2168BModel::setTunerFrequency(std::uint32_t kHz) {
  std::lock_guard g(mu_);
  // Only a real change of frequency ends the acquisition, after which 0x85 is needed again.
  // Setting the same frequency keeps the lock.
  if (kHz != tunerKHz_) acquisitionStart_.reset();
  tunerKHz_ = kHz;
}

void Si2168BModel::setScenario(const Si2168BScenario& scenario) {
  std::lock_guard g(mu_);
  // A running acquisition is not restarted: the time already elapsed counts against the new
  // scenario's delays.
  scenario_ = scenario;
}

bool Si2168BModel::locked() const {
  std::lock_guard g(mu_);
  return receptionLocked().locked;
}

PortTuning Si2168BModel::portTuning() const {
  std::lock_guard g(mu_);
  const Reception r = receptionLocked();
  // An unset property reads as 0 here, which is the tristate mode, so a locked chip delivers no
  // stream until 0x1001 has been set to an active mode.
  const std::uint8_t tsMode = propertyLocked(kTsModeProperty, 0) & 0x0F;
  return {r.locked && tsMode != kTsModeTristate && tsMode != kTsModeOff, tunerKHz_, r.tsid};
}

bool Si2168BModel::gateOpen() const {
  std::lock_guard g(mu_);
  return gateOpen_;
}

int Si2168BModel::gateOpenings() const {
  std::lock_guard g(mu_);
  return gateOpenings_;
}

Si2168BModel::PlpSelection Si2168BModel::plpSelection() const {
  std::lock_guard g(mu_);
  return plp_;
}

std::uint16_t Si2168BModel::propertyLocked(std::uint16_t code, std::uint16_t otherwise) const {
  auto it = properties_.find(code);
  return it == properties_.end() ? otherwise : it->second;
}

Si2168BModel::Reception Si2168BModel::receptionLocked() const {
  Reception r;
  if (!poweredLocked() || state_ != State::kRunning || !acquisitionStart_) return r;
  if (scenario_.lock == Si2168BScenario::Lock::kNever) return r;
  // Bits 0-3 hold the bandwidth, bits 4-7 the modulation and bits 9-11 the auto-detect choice.
  // 0x02F8 thus means 8 MHz, modulation 15 (auto-detect) and choice 1, DVB-T or T2.
  const std::uint16_t mode = propertyLocked(kModeProperty, kModeDefault);
  const std::uint8_t bw = mode & 0x0F;
  const std::uint8_t modulation = (mode >> 4) & 0x0F;
  const bool autoTT2 = modulation == kModulationAutoDetect && ((mode >> 9) & 0x07) == kAutoDetectDvbTT2;
  // Code 2 stands for 1.7 MHz; other codes are whole MHz, so 8 gives 8000000 Hz.
  const std::uint32_t bandwidthHz = bw == kBandwidth1d7 ? 1'700'000u : bw * 1'000'000u;
  const std::int64_t elapsedMs = (win32::monotonicNow() - *acquisitionStart_) / win32::kTicksPerMs;

  bool found = false;
  // DVB-T2 is tried first, so with auto-detection a matching T2 stream wins over a DVB-T carrier
  // at the same frequency.
  if ((modulation == kModulationDvbt2 || autoTT2) && onAir_ != nullptr) {
    const auto stream = onAir_->find(broadcast::Network::DvbT2, tunerKHz_);
    if (stream && stream->bandwidthHz == bandwidthHz) {
      found = true;
      r.modulation = kModulationDvbt2;
      r.tsid = stream->tsid;
    }
  }
  if (!found && (modulation == kModulationDvbt || autoTT2)) {
    for (const auto& carrier : scenario_.dvbt) {
      // The values are unsigned, so the smaller is taken from the larger; a plain difference would
      // wrap to a huge distance for a carrier just below the tuner.
      const std::uint32_t distance =
          carrier.frequencyKHz > tunerKHz_ ? carrier.frequencyKHz - tunerKHz_ : tunerKHz_ - carrier.frequencyKHz;
      if (distance <= kToleranceKHz && carrier.bandwidthHz == bandwidthHz) {
        found = true;
        r.modulation = kModulationDvbt;
        r.tsid = carrier.tsid;
        break;
      }
    }
  }
  // With a lock delay of 300 ms, a found signal is unlocked at 299 ms and locked at 300.
  // Modulation and tsid are filled in as soon as it is found, so callers must test locked before
  // relying on them. The no-signal flag can be raised only when nothing was found.
  if (found) r.locked = elapsedMs >= std::int64_t{scenario_.lockDelayMs};
  else r.noSignal = scenario_.noSignalFlag && elapsedMs >= std::int64_t{scenario_.noSignalDelayMs};
  return r;
}

// Mode 1 asks for the PLP with the chosen id. An id the scenario lacks, like any other mode, falls
// back to the first PLP.
std::uint8_t Si2168BModel::currentPlpLocked() const {
  if (scenario_.plps.empty()) return 0;
  if (plp_.mode == 1)
    for (const auto& p : scenario_.plps)
      if (p.id == plp_.id) return p.id;
  return scenario_.plps.front().id;
}

// Without a power watch the chip counts as powered.
bool Si2168BModel::poweredLocked() const { return !power_ || power_->powered(); }

void Si2168BModel::setPartInfo(PartInfo info) {
  std::lock_guard g(mu_);
  partInfo_ = info;
}

void Si2168BModel::setDieCode(std::uint8_t die) {
  std::lock_guard g(mu_);
  die_ = die;
}

void Si2168BModel::setCts(Cts mode, int reads) {
  std::lock_guard g(mu_);
  cts_ = mode;
  ctsAfter_ = reads;
}

void Si2168BModel::plantReply(std::uint8_t code, std::vector<std::uint8_t> bytes) {
  std::lock_guard g(mu_);
  planted_[code] = std::move(bytes);
}

void Si2168BModel::expectPatch(std::vector<std::vector<std::uint8_t>> lines) {
  std::lock_guard g(mu_);
  expected_ = std::move(lines);
}

void Si2168BModel::failPatchLine(int n) {
  std::lock_guard g(mu_);
  failPatchLine_ = n;
}

void Si2168BModel::setProperty(std::uint16_t code, std::uint16_t value) {
  std::lock_guard g(mu_);
  properties_[code] = value;
}

Si2168BModel::State Si2168BModel::state() const {
  std::lock_guard g(mu_);
  // state_ keeps its last value while power is off, so the missing supply has to be reported in
  // its place.
  return poweredLocked() ? state_ : State::kReset;
}

int Si2168BModel::patchLines() const {
  std::lock_guard g(mu_);
  return patchLines_;
}

int Si2168BModel::patchMismatches() const {
  std::lock_guard g(mu_);
  return patchMismatches_;
}

bool Si2168BModel::patchComplete() const {
  std::lock_guard g(mu_);
  // patchLines_ counts wrong lines too, so the mismatch test is needed as well: the right number
  // of lines with one bad would pass the count alone.
  return patched_ && state_ == State::kRunning && patchMismatches_ == 0 &&
         patchLines_ == static_cast<int>(expected_.size());
}

std::optional<std::uint16_t> Si2168BModel::property(std::uint16_t code) const {
  std::lock_guard g(mu_);
  auto it = properties_.find(code);
  if (it == properties_.end()) return std::nullopt;
  return it->second;
}

std::vector<Si2168BModel::PropertyWrite> Si2168BModel::propertyWrites() const {
  std::lock_guard g(mu_);
  return propertyWrites_;
}

std::vector<std::vector<std::uint8_t>> Si2168BModel::writes() const {
  std::lock_guard g(mu_);
  return writes_;
}

void Si2168BModel::clearLog() {
  std::lock_guard g(mu_);
  propertyWrites_.clear();
  writes_.clear();
  // gateOpen_ is left alone, so a gate that is already open is counted again only after it has
  // closed and reopened.
  gateOpenings_ = 0;
}

// Replaces any earlier response and restarts the read count that delays CTS. It also clears
// refusing_, so a refusal must set that flag after this call.
void Si2168BModel::respondLocked(std::vector<std::uint8_t> response) {
  response_ = std::move(response);
  answered_ = true;
  responseReads_ = 0;
  errorBytesOwed_ = false;
  refusing_ = false;
}

// Byte 0 is kept for the status, so planted bytes start at byte 1 and any excess is cut: of eight
// bytes planted for 0xA1, whose response has six, five are used. The length must be at least 1, or
// length - 1 would wrap.
std::vector<std::uint8_t> Si2168BModel::replyLocked(std::uint8_t code, std::size_t length) const {
  std::vector<std::uint8_t> r(length, 0);
  auto it = planted_.find(code);
  if (it != planted_.end())
    std::copy_n(it->second.begin(), std::min(it->second.size(), length - 1), r.begin() + 1);
  return r;
}

void Si2168BModel::fillReplyLocked(std::uint8_t code, std::span<const BYTE> command,
                                   std::vector<std::uint8_t>& r) const {
  // Both helpers drop bytes that fall past the end of the response, so its length stays as the
  // command table gives it.
  auto put = [&r](std::size_t at, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size() && at + i < r.size(); ++i) r[at + i] = bytes[i];
  };
  auto set = [&r](std::size_t at, std::uint8_t value) {
    if (at < r.size()) r[at] = value;
  };
  const Reception reception = receptionLocked();
  switch (code) {
    case 0x12:  // the pins' modes as set
      set(1, command[1] & 0x7F);
      set(2, command[2] & 0x7F);
      break;
    case 0x88:
      for (std::size_t i = 1; i <= 4; ++i) set(i, command[i] & 0x7F);
      break;
    // Reports a lock of either standard along with its modulation, whereas 0xA0 and 0x50 report
    // one only if the locked signal is of their own standard.
    case 0x87:
      set(1, reception.noSignal ? 0x20 : 0);
      set(2, reception.locked ? 0x06 : 0);
      set(3, reception.locked ? reception.modulation : 0);
      put(4, kTsBitRate);
      set(6, kTsClock);
      break;
    case 0xA0: {
      const bool locked = reception.locked && reception.modulation == kModulationDvbt;
      set(2, locked ? 0x06 : 0);
      set(3, locked ? scenario_.cnQuarterDb : 0);
      set(8, kDvbtConstellation);
      set(9, kDvbtCodeRates);
      set(10, kDvbtFftGuard);
      set(11, kDvbtHierarchy);
      break;
    }
    case 0xA1: put(2, kCellId); break;
    case 0x50: {
      const bool locked = reception.locked && reception.modulation == kModulationDvbt2;
      set(2, locked ? 0x06 : 0);
      set(3, locked ? scenario_.cnQuarterDb : 0);
      set(8, kDvbt2Constellation);
      set(9, kDvbt2FftGuard);
      set(10, locked ? static_cast<std::uint8_t>(scenario_.plps.size()) : 0);
      set(11, kDvbt2Pilot);
      set(12, kDvbt2CodeRateVersion);
      set(13, locked ? currentPlpLocked() : 0);
      break;
    }
    // An index past the last PLP leaves the reply's data at zero. The type goes into bits 5-7, so
    // type 2 is sent as 0x40.
    case 0x53: {
      const std::size_t index = command[1];
      if (index < scenario_.plps.size()) {
        set(1, scenario_.plps[index].id);
        set(2, static_cast<std::uint8_t>((scenario_.plps[index].type & 0x07) << 5));
      }
      break;
    }
    case 0x54: put(2, kCellId); break;
    case 0x81: case 0x82: case 0x83: case 0x86: put(1, kRateExpMant); break;
    case 0x89: put(1, kAgcLevels); break;
    case 0x8B: put(1, kIndicators); break;
    default: break;
  }
}

bool Si2168BModel::i2cWrite(std::span<const BYTE> data) {
  std::lock_guard g(mu_);
  if (!poweredLocked()) return false;
  if (data.empty()) return true;
  // Patch lines: the next expected line, or in the patching state anything that is no command.
  const CommandRow* command = commandOf(data);
  // The count is tested first, which keeps expected_ from being indexed past its end once all
  // lines have arrived.
  const bool expectedNext = patchLines_ < static_cast<int>(expected_.size()) &&
                            std::equal(data.begin(), data.end(), expected_[patchLines_].begin(),
                                       expected_[patchLines_].end());
  // The expected line is preferred even if it has the shape of a command. A real command that is
  // not the next line falls through, which is how 0x01 can end patching.
  if (state_ == State::kPatching && (expectedNext || command == nullptr)) {
    // Lines are counted from 1, and 0 turns the fault off. The failed line is not counted, so
    // sending it again fails again.
    if (failPatchLine_ != 0 && patchLines_ + 1 == failPatchLine_) return false;
    writes_.emplace_back(data.begin(), data.end());
    if (!expectedNext) ++patchMismatches_;
    ++patchLines_;
    respondLocked({0});
    return true;
  }
  writes_.emplace_back(data.begin(), data.end());
  // The counter drops only when the code matches: with 2 given, two such commands work and the
  // third and later ones are refused. A refused command never reaches commandLocked, so it changes
  // no chip state.
  if (command != nullptr && refusedCommand_ == command->code && refusedAfter_-- <= 0) {
    respondLocked({0});
    refusing_ = true;
    return true;
  }
  // A write that matches no command is acknowledged and logged, and the previous response stays
  // readable.
  return command == nullptr ? true : commandLocked(data);
}

void Si2168BModel::refuseCommand(std::optional<std::uint8_t> code, int after) {
  std::lock_guard g(mu_);
  refusedCommand_ = code;
  refusedAfter_ = after;
}

// The data must already have matched a table row, since the result of commandOf is used without a
// check; the fixed offsets into data rely on the matched length.
bool Si2168BModel::commandLocked(std::span<const BYTE> data) {
  const CommandRow& row = *commandOf(data);
  if (row.code == 0xC0) {
    if (row.subcode == 0x0D) {
      const bool open = (data[2] & 1) != 0;
      // Counts only the change from closed to open, so repeated open commands add nothing. The
      // gate works even before power-up, because 0xC0 commands skip the poweredUp_ test.
      if (open && !gateOpen_) ++gateOpenings_;
      gateOpen_ = open;
    }
    if (row.subcode == 0x06) {
      acquisitionStart_.reset();
      poweredUp_ = true;
      // Image 1 resumes the patched firmware; image 0 boots the ROM afresh.
      if ((data[6] & 1) != 0 && patched_) state_ = State::kRunning;
      else {
        state_ = State::kBoot;
        patched_ = false;
      }
    }
  } else if (!poweredUp_) {
    answered_ = false;  // the ROM is not up: nothing answers
    return true;
  }
  // Commands listed with no response still get one byte, to carry the status.
  std::vector<std::uint8_t> response = replyLocked(row.code, std::max<std::size_t>(row.response, 1));
  // A planted reply replaces only the simulated contents. The switch below still applies the
  // command's effects and overwrites its own bytes; 0x02 rebuilds the entire response.
  if (!planted_.contains(row.code)) fillReplyLocked(row.code, data, response);
  switch (row.code) {
    case 0x01:
      // Only a start out of patching marks the firmware as patched; 0x01 straight after boot runs
      // without it.
      if (state_ == State::kPatching) patched_ = true;
      state_ = State::kRunning;
      break;
    // Each 0x02 begins a new patch: both counters restart, so the expected lines are compared from
    // the first again.
    case 0x02: {
      const PartRow& p = kParts[static_cast<int>(partInfo_)];
      response = {0, 0x02, kPart, p.pmajor, p.pminor, p.pbuild, 0, 0, 0x11, 0x22, 0x33, 0x44, p.romid};
      state_ = State::kPatching;
      patchLines_ = 0;
      patchMismatches_ = 0;
      break;
    }
    // The die code takes the upper four bits: die 3 gives 0x32.
    case 0x11: response[9] = static_cast<std::uint8_t>(die_ << 4 | 2); break;
    // patched_ is kept, so a later 0xC0 0x06 with image 1 can go straight back to running.
    case 0x13:
      state_ = State::kBoot;
      poweredUp_ = false;
      acquisitionStart_.reset();
      break;
    case 0x52: plp_ = {data[1], static_cast<std::uint8_t>(data[2] & 1)}; break;
    // Repeating 0x85 restarts the clock, so a lock is lost until the delay has passed again.
    case 0x85: acquisitionStart_ = win32::monotonicNow(); break;
    // Code and value arrive low byte first: 0x0A 0x10 0x28 0x00 sets property 0x100A to 0x0028.
    // The reply echoes the value in the same order.
    case 0x14: {
      const std::uint16_t code = static_cast<std::uint16_t>(data[2] | data[3] << 8);
      const std::uint16_t value = static_cast<std::uint16_t>(data[4] | data[5] << 8);
      properties_[code] = value;
      propertyWrites_.push_back({code, value});
      response[2] = data[4];
      response[3] = data[5];
      break;
    }
    case 0x15: {
      const std::uint16_t code = static_cast<std::uint16_t>(data[2] | data[3] << 8);
      auto it = properties_.find(code);
      const std::uint16_t value = it == properties_.end() ? 0 : it->second;
      response[2] = static_cast<std::uint8_t>(value);
      response[3] = static_cast<std::uint8_t>(value >> 8);
      break;
    }
    default: break;
  }
  respondLocked(std::move(response));
  return true;
}

bool Si2168BModel::i2cRead(std::span<BYTE> data) {
  std::lock_guard g(mu_);
  if (!poweredLocked()) return false;
  // Bytes beyond the end of the response therefore read as zero.
  std::fill(data.begin(), data.end(), BYTE{0});
  if (data.empty()) return true;
  // The read after an error status returns the error bytes once, in place of the response; the one
  // after that gives the status again.
  if (errorBytesOwed_) {
    errorBytesOwed_ = false;
    for (std::size_t i = 0; i < data.size() && i < kErrorBytes; ++i) data[i] = static_cast<BYTE>(0xE0 + i);
    return true;
  }
  if (!answered_) return true;  // no CTS
  ++responseReads_;
  // The response is copied, not consumed, so it can be polled repeatedly, and its bytes are
  // delivered even while CTS is still missing.
  std::copy_n(response_.begin(), std::min(response_.size(), data.size()), data.begin());
  switch (refusing_ ? Cts::kWithError : cts_) {
    case Cts::kAtOnce: data[0] |= kCts; break;
    // With ctsAfter_ at 2, the first two reads lack CTS and the third has it.
    case Cts::kAfterReads:
      if (responseReads_ > ctsAfter_) data[0] |= kCts;
      break;
    case Cts::kNever: data[0] = 0; break;
    case Cts::kWithError:
      data[0] |= kCts | kErr;
      errorBytesOwed_ = true;
      break;
  }
  return true;
}

}  // namespace sim
