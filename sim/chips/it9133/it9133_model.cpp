/*
 * Checks command frames arriving over I2C, runs them against two register maps and a firmware
 * buffer, and holds one reply for the next read. i2cWrite verifies a frame and hands it to
 * runLocked, which builds its answers through replyLocked. Downloaded bytes collect until the boot
 * command compares them with what is expected, and a later tune can lock only if that boot
 * succeeded. Methods ending in Locked need mu_ held; the mutex is not recursive, so they must not
 * call a public method that takes it.
 */
#include "sim/chips/it9133/it9133_model.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint16_t kReadRegisters = 0x0000;
constexpr std::uint16_t kWriteRegisters = 0x0001;
constexpr std::uint16_t kFirmwareData = 0x0021;
constexpr std::uint16_t kQueryVersion = 0x0022;
constexpr std::uint16_t kBoot = 0x0023;
constexpr std::uint16_t kDownloadStart = 0x0024;
constexpr std::uint16_t kDownloadEnd = 0x0025;
constexpr std::uint16_t kScatterWrite = 0x0029;
constexpr std::size_t kRegisterHeader = 6;  // count, address length, address u32
constexpr std::uint16_t kFirmwareControl = 0xF103;
constexpr std::uint8_t kFirmwareControlDownload = 7;

struct Preset {
  std::uint8_t processor;
  std::uint16_t address;
  std::uint8_t value;
};
constexpr Preset kDefaultPresets[] = {
    {It9133Model::kLink, 0x1222, 0x02}, {It9133Model::kLink, 0x1223, 0x33}, {It9133Model::kLink, 0x1224, 0x91},
    {It9133Model::kLink, 0x384F, 0x00}, {It9133Model::kLink, 0xD800, 0x00}, {It9133Model::kOfdm, 0xEC86, 0x00},
    {It9133Model::kOfdm, 0xED03, 0x06}, {It9133Model::kOfdm, 0xED23, 0xA5}, {It9133Model::kOfdm, 0xED24, 0x0F},
    {It9133Model::kOfdm, 0xEC82, 0x01}, {It9133Model::kOfdm, 0x01C6, 0x01},
};

constexpr std::uint16_t kOfdmStart = 0x0000;
constexpr std::uint16_t kOfdmLoLow = 0x015E;
constexpr std::uint16_t kOfdmBandCode = 0x0160;
constexpr std::uint16_t kOfdmTunerType = 0xEC86;
constexpr std::uint16_t kOfdmLock1 = 0xF5A9;
constexpr std::uint16_t kOfdmLock2 = 0xF9F3;
constexpr std::uint16_t kOfdmStrength = 0x01C9;
constexpr std::uint16_t kOfdmCalibrationCount = 0xED23;
constexpr std::uint16_t kOfdmCalibrationReady = 0xEC82;
// Indexed by band. The LO value's three band bits reach entries 0 to 7; the last entry is reached
// only through the band code register.
constexpr std::uint32_t kDividers[] = {48, 32, 24, 16, 12, 8, 6, 4, 2};

// The field must hold four bytes, high byte first: 00 00 F1 03 gives 0xF103 with length 2, but
// 0x03 with length 1.
std::uint16_t addressOf(std::uint8_t length, std::span<const std::uint8_t> field) {
  const std::uint32_t a = std::uint32_t{field[0]} << 24 | std::uint32_t{field[1]} << 16 |
                          std::uint32_t{field[2]} << 8 | field[3];
  return static_cast<std::uint16_t>(length == 1 ? a & 0xFF : a & 0xFFFF);
}

}  // namespace

It9133Model::It9133Model() : link_(std::make_unique<Map>()), ofdm_(std::make_unique<Map>()) {
  // The presets must be in place before the reset below, which copies them into the maps.
  for (const Preset& p : kDefaultPresets) presets_[{p.processor, p.address}] = p.value;
  std::lock_guard g(mu_);
  powerOnLocked();
}

// power_ is declared first and would be destroyed last, after the mutex and maps its callback
// uses, so it is released here.
It9133Model::~It9133Model() { power_.reset(); }

void It9133Model::watchPower(BridgeModel& bridge, PowerLines lines) {
  power_.reset();
  power_ = std::make_unique<ChipPower>(bridge, lines, [this] {
    std::lock_guard g(mu_);
    powerOnLocked();
  });
}

void It9133Model::powerLoss() {
  std::lock_guard g(mu_);
  powerOnLocked();
}

// The order matters: presets go in after the maps are zeroed, and calibration is armed after the
// zero-read counters are cleared. Counters set through setZeroReads are therefore lost here. The
// logs, the boot count, the acquisition list and a pending reply fault are kept.
void It9133Model::powerOnLocked() {
  link_->fill(0);
  ofdm_->fill(0);
  for (const auto& [key, value] : presets_) (*mapLocked(key.first))[key.second] = value;
  zeroReads_.clear();
  armCalibrationLocked();
  downloaded_.clear();
  booted_ = false;
  reply_.clear();
  tunedKHz_ = 0;
  locked_ = false;
}

// Without a watcher the chip counts as powered.
bool It9133Model::poweredLocked() const { return !power_ || power_->powered(); }

It9133Model::Map* It9133Model::mapLocked(std::uint8_t processor) {
  if (processor == kLink) return link_.get();
  if (processor == kOfdm) return ofdm_.get();
  return nullptr;
}

void It9133Model::setExpectedImage(std::span<const std::uint8_t> image) {
  std::lock_guard g(mu_);
  expectedImage_.assign(image.begin(), image.end());
}

void It9133Model::setExpectedImageLength(std::size_t length) {
  std::lock_guard g(mu_);
  expectedLength_ = length;
}

void It9133Model::setBootedVersion(std::uint32_t version) {
  std::lock_guard g(mu_);
  bootedVersion_ = version;
}

void It9133Model::setPreset(std::uint8_t processor, std::uint16_t address, std::uint8_t value) {
  std::lock_guard g(mu_);
  // Other processors are refused, which is why powerOnLocked can dereference the map of every
  // stored preset.
  if (mapLocked(processor) == nullptr) return;
  presets_[{processor, address}] = value;
  (*mapLocked(processor))[address] = value;
}

void It9133Model::setZeroReads(std::uint8_t processor, std::uint16_t address, int reads) {
  std::lock_guard g(mu_);
  zeroReads_[{processor, address}] = reads;
}

void It9133Model::setCalibrationReads(int reads) {
  std::lock_guard g(mu_);
  calibrationReads_ = reads;
  armCalibrationLocked();
}

void It9133Model::armCalibrationLocked() {
  if (calibrationReads_ <= 0) return;
  // Each register has its own counter. With 2 reads set, the first two read commands covering
  // 0xED23 return 0 for it and the third returns the stored value, whatever happens to the other
  // two registers.
  for (std::uint16_t address : {kOfdmCalibrationCount, std::uint16_t(kOfdmCalibrationCount + 1), kOfdmCalibrationReady})
    zeroReads_[{kOfdm, address}] = calibrationReads_;
}

void It9133Model::setReplyFault(ReplyFault fault, int count, std::uint8_t status, int after) {
  std::lock_guard g(mu_);
  fault_ = fault;
  faultCount_ = count;
  faultStatus_ = status;
  faultAfter_ = after;
}

// Looks at the map directly, so it uses up no zero reads and shows the stored value even while the
// bus reads 0. An unknown processor gives 0.
std::uint8_t It9133Model::reg(std::uint8_t processor, std::uint16_t address) const {
  std::lock_guard g(mu_);
  const Map* m = processor == kLink ? link_.get() : processor == kOfdm ? ofdm_.get() : nullptr;
  return m ? (*m)[address] : 0;
}

// Changes the map only: nothing is logged, and no acquisition or download reset follows as it
// might after a bus write.
void It9133Model::setReg(std::uint8_t processor, std::uint16_t address, std::uint8_t value) {
  std::lock_guard g(mu_);
  if (Map* m = mapLocked(processor)) (*m)[address] = value;
}

bool It9133Model::booted() const {
  std::lock_guard g(mu_);
  return booted_;
}

int It9133Model::boots() const {
  std::lock_guard g(mu_);
  return boots_;
}

std::uint32_t It9133Model::version() const {
  std::lock_guard g(mu_);
  return booted_ ? bootedVersion_ : 0;
}

// Only the pointer is kept, so the object must outlive its use here. Like a new scenario, it takes
// effect at the next acquisition; a lock already held stays.
void It9133Model::setOnAir(const OnAir* onAir) {
  std::lock_guard g(mu_);
  onAir_ = onAir;
}

void It9133Model::setScenario(const It9133Scenario& scenario) {
  std::lock_guard g(mu_);
  scenario_ = scenario;
}

void It9133Model::connectPort(BridgeModel& bridge, int port) {
  // portTuning takes mu_, so the callback must not run on a thread that is already inside one of
  // this model's transfers.
  bridge.setPortSource(port, [this] { return portTuning(); });
}

std::uint32_t It9133Model::tunedKHz() const {
  std::lock_guard g(mu_);
  return tunedKHz_;
}

bool It9133Model::locked() const {
  std::lock_guard g(mu_);
  return locked_;
}

std::vector<std::uint32_t> It9133Model::acquisitions() const {
  std::lock_guard g(mu_);
  return acquisitions_;
}

PortTuning It9133Model::portTuning() const {
  std::lock_guard g(mu_);
  // The supply is asked as well, so a lock left from before does not show on the port of an
  // unpowered chip.
  return {locked_ && poweredLocked(), tunedKHz_, 0};
}

// Bytes 0x1E and 0xBA make 0xBA1E: band 5, fraction 6686, divider 8. Tuner type 0 then gives 6686
// * 2000 / (8 * 3) = 557,166 kHz, the remainder dropped.
std::uint32_t It9133Model::decodeLoLocked() const {
  const Map& o = *ofdm_;
  const std::uint32_t value = o[kOfdmLoLow] | std::uint32_t{o[kOfdmLoLow + 1]} << 8;
  std::uint32_t band = value >> 13;
  if (band == 0 && o[kOfdmBandCode] != 0) band = 8;
  const std::uint8_t type = o[kOfdmTunerType];
  const std::uint64_t k = type == 0 ? 2000 : type == 1 ? 20480 : 640;
  const std::uint64_t r = type == 0 ? 3 : type == 1 ? 18 : 1;
  const std::uint64_t fraction = value & 0x1FFF;
  return static_cast<std::uint32_t>(fraction * k / (kDividers[band] * r));
}

void It9133Model::acquireLocked() {
  tunedKHz_ = decodeLoLocked();
  // Recorded before the lock is decided, so tunes that fail to lock are listed too.
  acquisitions_.push_back(tunedKHz_);
  // The look-up comes last, so the null test guards it and it is skipped when the chip cannot lock
  // anyway. OnAir takes its own mutex inside find, so the lock order is this model's first, then
  // OnAir's.
  locked_ = booted_ && scenario_.locks && onAir_ != nullptr &&
            onAir_->find(broadcast::Network::IsdbT, tunedKHz_).has_value();
  Map& o = *ofdm_;
  // Written on failure too, which clears what an earlier lock left.
  o[kOfdmLock1] = locked_ ? 1 : 0;
  o[kOfdmLock2] = locked_ ? 1 : 0;
  o[kOfdmStrength] = locked_ ? scenario_.strength : 0;
}

std::size_t It9133Model::downloadedBytes() const {
  std::lock_guard g(mu_);
  return downloaded_.size();
}

int It9133Model::badFrames() const {
  std::lock_guard g(mu_);
  return badFrames_;
}

std::vector<It9133Model::Command> It9133Model::commands() const {
  std::lock_guard g(mu_);
  return commands_;
}

std::vector<It9133Model::RegisterWrite> It9133Model::writes() const {
  std::lock_guard g(mu_);
  return writes_;
}

// The boot count and the acquisition list are not part of the log and stay.
void It9133Model::clearLog() {
  std::lock_guard g(mu_);
  commands_.clear();
  writes_.clear();
  badFrames_ = 0;
}

// Starts at byte 1 to leave out the length byte. For 06 00 22 01 01 the sum is 0x0022 + 0x0101 =
// 0x0123, so the checksum is 0xFEDC. Carries beyond 16 bits are dropped, not added back in.
std::uint16_t It9133Model::checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 1;
  for (; i + 1 < bytes.size(); i += 2) sum += std::uint32_t{bytes[i]} << 8 | bytes[i + 1];
  if (i < bytes.size()) sum += std::uint32_t{bytes[i]} << 8;
  return static_cast<std::uint16_t>(~sum);
}

bool It9133Model::i2cWrite(std::span<const BYTE> data) {
  std::lock_guard g(mu_);
  if (!poweredLocked()) return false;
  // Four header bytes and two checksum bytes make the smallest frame; testing the size first keeps
  // the indexing after it in range. A refused frame leaves the held reply as it was.
  if (data.size() < 6 || data[0] != data.size() - 1 ||
      checksum(data.first(data.size() - 2)) != (data[data.size() - 2] << 8 | data[data.size() - 1])) {
    ++badFrames_;
    return false;
  }
  Command c;
  c.code = static_cast<std::uint16_t>((data[1] & 0x0F) << 8 | data[2]);
  c.processor = static_cast<std::uint8_t>(data[1] >> 4);
  c.sequence = data[3];
  c.payload.assign(data.begin() + 4, data.end() - 2);
  c.frameLength = data.size();
  // Logged before it runs, so commands answered with a bad status appear as well.
  commands_.push_back(c);
  runLocked(c);
  return true;
}

bool It9133Model::i2cRead(std::span<BYTE> data) {
  std::lock_guard g(mu_);
  if (!poweredLocked()) return false;
  // The reply is not used up: another read returns the same bytes from the start.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = i < reply_.size() ? reply_[i] : 0xFF;
  return true;
}

void It9133Model::replyLocked(std::uint8_t sequence, std::uint8_t status, std::span<const std::uint8_t> data) {
  ReplyFault fault = ReplyFault::kNone;
  // Good replies are counted off first, then faulty ones; a negative count is never reduced.
  // Firmware data pieces build no reply and so use up neither counter.
  if (faultAfter_ > 0) {
    --faultAfter_;
  } else if (faultCount_ != 0) {
    fault = fault_;
    if (faultCount_ > 0) --faultCount_;
  }
  // Replaced before the checksum is taken, so the bad status arrives in an otherwise valid frame.
  if (fault == ReplyFault::kStatus) status = faultStatus_;
  std::vector<std::uint8_t> body{0, sequence, status};
  body.insert(body.end(), data.begin(), data.end());
  // Cut before the checksum and length are worked out, so both fit the shorter frame. In a reply
  // without data it is the status byte that goes.
  if (fault == ReplyFault::kShort) body.pop_back();
  const std::uint16_t sum = static_cast<std::uint16_t>(checksum(body) ^ (fault == ReplyFault::kBadChecksum ? 0x5A5A : 0));
  body.push_back(static_cast<std::uint8_t>(sum >> 8));
  body.push_back(static_cast<std::uint8_t>(sum));
  // Filled in last, which works because the checksum skips byte 0. Sequence 1 with status 0 and no
  // data becomes 04 01 00 FE FF.
  body[0] = static_cast<std::uint8_t>(body.size() - 1);
  reply_ = std::move(body);
}

// Handled commands return from their case; a break means the command or its payload was not
// accepted and leads to the bad-command reply at the end.
void It9133Model::runLocked(const Command& c) {
  const std::span<const std::uint8_t> p = c.payload;
  Map* map = mapLocked(c.processor);
  const bool link = c.processor == kLink;
  switch (c.code) {
    case kReadRegisters: {
      if (map == nullptr || p.size() != kRegisterHeader) break;
      const std::uint16_t address = addressOf(p[1], p.subspan(2, 4));
      std::vector<std::uint8_t> out(p[0]);
      for (std::size_t i = 0; i < out.size(); ++i) {
        // Addresses wrap from 0xFFFF to 0x0000, so the index stays inside the map.
        const auto at = static_cast<std::uint16_t>(address + i);
        out[i] = (*map)[at];
        auto zero = zeroReads_.find({c.processor, at});
        if (zero != zeroReads_.end() && zero->second > 0) {
          // Only the reply is zeroed; the map keeps its value for when the counter runs out.
          out[i] = 0;
          --zero->second;
        }
      }
      replyLocked(c.sequence, 0, out);
      return;
    }
    case kWriteRegisters: {
      // The header length is checked before p[0] is read. A write of three bytes needs a payload
      // of exactly 9.
      if (map == nullptr || p.size() < kRegisterHeader || p.size() != kRegisterHeader + p[0]) break;
      const std::uint16_t address = addressOf(p[1], p.subspan(2, 4));
      const auto data = p.subspan(kRegisterHeader);
      for (std::size_t i = 0; i < data.size(); ++i) (*map)[static_cast<std::uint16_t>(address + i)] = data[i];
      writes_.push_back({c.processor, address, {data.begin(), data.end()}});
      if (!link && address == kOfdmStart && data[0] == 0) acquireLocked();
      // Download mode: a new download starts from nothing.
      if (link && address == kFirmwareControl && data.size() == 1 && data[0] == kFirmwareControlDownload)
        downloaded_.clear();
      replyLocked(c.sequence, 0, {});
      return;
    }
    case kFirmwareData:
      if (!link) break;
      downloaded_.insert(downloaded_.end(), p.begin(), p.end());
      reply_.clear();  // a data piece leaves no reply
      return;
    case kScatterWrite:
      if (!link) break;
      downloaded_.insert(downloaded_.end(), p.begin(), p.end());
      replyLocked(c.sequence, 0, {});
      return;
    // Both are only acknowledged: the start command does not empty the buffer, which is done by
    // the write to link 0xF103 above.
    case kDownloadStart:
    case kDownloadEnd:
      if (!link || !p.empty()) break;
      replyLocked(c.sequence, 0, {});
      return;
    case kBoot:
      if (!link || !p.empty()) break;
      // An expected image takes precedence over an expected length. A boot that does not match
      // also clears booted_ from an earlier one.
      booted_ = expectedImage_.empty() ? expectedLength_ != 0 && downloaded_.size() == expectedLength_
                                       : downloaded_ == expectedImage_;
      if (booted_) ++boots_;
      // Status 0 is sent even when the image did not match; the driver can tell from the version
      // query, which then returns 0.
      replyLocked(c.sequence, 0, {});
      return;
    case kQueryVersion: {
      if (!link || p.size() != 1 || p[0] != 1) break;
      const std::uint32_t v = booted_ ? bootedVersion_ : 0;
      const std::uint8_t out[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
      replyLocked(c.sequence, 0, out);
      return;
    }
    default:
      break;
  }
  replyLocked(c.sequence, kStatusBadCommand, {});
}

}  // namespace sim
