/*
 * Simulates a tuner's register file on an I2C bus, so that a driver's calibration searches can
 * find answers the test planted. Writes go into regs_ and a log; a read first recomputes status
 * registers 0 to 2 from the control registers as they stand, then copies out, so a measurement
 * depends on the writes made before it. Public methods take mu_, while those ending in Locked need
 * the caller to hold it, because the mutex cannot be taken twice by one thread.
 */
#include "sim/chips/r850/r850_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sim {
namespace {

constexpr std::uint8_t kLevelFloor = 5;
constexpr std::uint8_t kLevelMax = 63;
constexpr std::uint8_t kFilterCut = 20;
constexpr std::uint8_t kCrystalGood = 0x40 | 55;
constexpr std::uint8_t kCrystalPoor = 0x40 | 30;
constexpr double kWideCheckLoKHz = 63500;

// Bit i moves to bit 7 - i, so 0x98 becomes 0x19 and a second pass restores it.
std::uint8_t reverseBits(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r |= static_cast<std::uint8_t>(0x80u >> i);
  return r;
}

// Sign and magnitude, not two's complement: 0x03 gives 3, 0x23 gives -3 and 0x20 gives 0. Bits 4,
// 6 and 7 are ignored, so register 21 can be passed whole.
int signedCorrection(std::uint8_t v) { return (v & 0x20) ? -(v & 0x0F) : (v & 0x0F); }

// Register 36 bits 0-3 per test tone, points 0..4.
constexpr std::uint8_t kToneSelect[5] = {0xA, 0x5, 0x2, 0x0, 0x8};

std::uint8_t clampLevel(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, int{kLevelMax})); }

}  // namespace

bool R850Model::registerWrite(std::uint8_t start, std::span<const std::uint8_t> data) {
  std::lock_guard g(mu_);
  if (data.empty()) return true;
  // The range is checked before anything is stored or logged, so a refused write leaves no trace.
  // Eight bytes from register 40 fit; from 41 they do not.
  if (start + data.size() > kRegisters) return false;
  for (std::size_t i = 0; i < data.size(); ++i)
    if (start + i >= kFirstWritable) regs_[start + i] = data[i];
  // The log keeps the bytes as sent, including those aimed at the read-only registers.
  writes_.push_back({start, std::vector<std::uint8_t>(data.begin(), data.end())});
  return true;
}

void R850Model::registerRead(std::span<std::uint8_t> out) {
  std::lock_guard g(mu_);
  readLocked(out);
}

void R850Model::readLocked(std::span<std::uint8_t> out) {
  ++reads_;
  regs_[0] = kIdentification;
  if (badIdentificationReads_ > 0) {
    --badIdentificationReads_;
    regs_[0] = 0x00;
  }
  regs_[2] = crystalLocked();
  // A one-byte read takes no level, so it neither uses up a scripted value nor adds to
  // levelReads_.
  if (out.size() >= 2) {
    regs_[1] = levelLocked();
    levelReads_.push_back({regs_, regs_[1]});
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < kRegisters ? regs_[i] : 0;
}

std::uint8_t R850Model::levelLocked() {
  if (!script_.empty()) {
    const std::uint8_t v = script_.front();
    script_.pop_front();
    return v & 0x3F;
  }
  // The function runs with mu_ held, so it must work from the registers it is given and not call
  // this model's accessors. At that moment register 1 still holds the previous level.
  if (levelFunction_) return levelFunction_(regs_) & 0x3F;
  switch ((regs_[36] >> 4) & 3) {
    case 1:
    case 3: return imageLevelLocked();
    case 2: return filterLevelLocked();
    default: return 0;
  }
}

std::uint8_t R850Model::imageLevelLocked() const {
  const std::uint8_t select = regs_[36] & 0x0F;
  const auto* tone = std::find(std::begin(kToneSelect), std::end(kToneSelect), select);
  // A select value that matches no test tone reads as the highest level, so a search never takes
  // it for a minimum.
  if (tone == std::end(kToneSelect)) return kLevelMax;
  const int point = static_cast<int>(tone - std::begin(kToneSelect)) + ((regs_[19] & 0x10) ? 5 : 0);
  const ImageAnswer& a = image_[point];
  const int c20 = signedCorrection(regs_[20]);
  const int c21 = signedCorrection(regs_[21]);
  const int q = regs_[21] >> 6;
  // With (3, -2, 1) planted, registers 20 = 0x01 and 21 = 0x62 decode to 1, -2 and 1, giving 5 + 2
  // x 2 = 9. Each term depends on one setting alone, so the three can be searched separately.
  return clampLevel(kLevelFloor + 2 * std::abs(c20 - a.reg20) + 2 * std::abs(c21 - a.reg21) + 3 * std::abs(q - a.iqcap));
}

std::uint8_t R850Model::filterLevelLocked() const {
  const int gain = regs_[41] >> 4;
  int level = 20 + 4 * gain;
  const int bandwidth = (regs_[23] >> 5) & 3;
  const int code = (regs_[23] >> 1) & 0x0F;
  const bool half = regs_[23] & 1;
  const bool cut = bandwidth == filter_.bandwidth &&
                   (code >= filter_.code || (half && filter_.halfStep && code + 1 == filter_.code));
  if (cut) level -= kFilterCut;
  if (std::abs(decodeSynthesiser(regs_).loKHz - kWideCheckLoKHz) < 50) level += filter_.wideToneExtra;
  // Clamping comes last and shrinks the step at high gain: gain 15 gives 80, read as 63, and 60
  // when cut, while gain 3 gives 32 and 12.
  return clampLevel(level);
}

std::uint8_t R850Model::crystalLocked() const {
  const int drive = (regs_[34] >> 4) & 3;
  return crystal_ && drive == 3 - *crystal_ ? kCrystalGood : kCrystalPoor;
}

void R850Model::setWireBitOrder(WireBitOrder order) {
  std::lock_guard g(mu_);
  order_ = order;
}

void R850Model::setBadIdentificationReads(int count) {
  std::lock_guard g(mu_);
  badIdentificationReads_ = count;
}

void R850Model::setImageAnswer(int point, ImageAnswer answer) {
  std::lock_guard g(mu_);
  if (point >= 0 && point < kImagePoints) image_[point] = answer;
}

void R850Model::setFilterAnswer(FilterAnswer answer) {
  std::lock_guard g(mu_);
  filter_ = answer;
}

void R850Model::setCrystalAnswer(std::optional<int> drive) {
  std::lock_guard g(mu_);
  crystal_ = drive;
}

void R850Model::scriptLevels(std::vector<std::uint8_t> levels) {
  std::lock_guard g(mu_);
  script_.insert(script_.end(), levels.begin(), levels.end());
}

void R850Model::setLevelFunction(std::function<std::uint8_t(const Registers&)> level) {
  std::lock_guard g(mu_);
  levelFunction_ = std::move(level);
}

R850Model::Registers R850Model::registers() const {
  std::lock_guard g(mu_);
  return regs_;
}

R850Model::Synthesiser R850Model::synthesiser() const {
  std::lock_guard g(mu_);
  return decodeSynthesiser(regs_);
}

// Example: registers 27 = 7, 30 = 0x11, 29 and 28 = 0x55, and 32 and 34 = 0 give divider 32, N =
// 28 + 1 + 13 = 42 and a fraction near 1/3, so the LO is about 63500 kHz. Reference code 1 yields
// an LO of 0.
R850Model::Synthesiser R850Model::decodeSynthesiser(const Registers& r) {
  Synthesiser s;
  s.divider = 2 << ((r[30] >> 2) & 7);
  s.n = 4 * (r[27] & 0x7F) + (r[30] & 3) + 13;
  s.fraction = static_cast<std::uint16_t>(r[29] << 8 | r[28]);
  s.fractionOn = ((r[32] >> 6) & 3) != 3;
  switch (r[34] & 3) {
    case 0: s.referenceKHz = 24000; break;
    case 2: s.referenceKHz = 12000; break;
    case 3: s.referenceKHz = 6000; break;
    default: s.referenceKHz = 0; break;
  }
  const double n = s.n + (s.fractionOn ? s.fraction / 65536.0 : 0.0);
  s.loKHz = 2.0 * s.referenceKHz * n / s.divider;
  return s;
}

std::vector<R850Model::Write> R850Model::writes() const {
  std::lock_guard g(mu_);
  return writes_;
}

std::vector<R850Model::LevelRead> R850Model::levelReads() const {
  std::lock_guard g(mu_);
  return levelReads_;
}

int R850Model::reads() const {
  std::lock_guard g(mu_);
  return reads_;
}

// Only the records are cleared; registers, queued levels and the count of bad identification reads
// stay.
void R850Model::clearLog() {
  std::lock_guard g(mu_);
  writes_.clear();
  levelReads_.clear();
  reads_ = 0;
}

bool R850Model::i2cWrite(std::span<const BYTE> data) {
  if (data.empty()) return true;
  return registerWrite(data[0], data.subspan(1));
}

// Calls readLocked because registerRead would lock mu_ again. Only the outgoing copy is reversed,
// never regs_.
bool R850Model::i2cRead(std::span<BYTE> data) {
  std::lock_guard g(mu_);
  readLocked(data);
  if (order_ == WireBitOrder::kReversed)
    for (BYTE& b : data) b = reverseBits(b);
  return true;
}

}  // namespace sim
