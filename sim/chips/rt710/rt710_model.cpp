/*
 * Simulates a satellite tuner's registers on an I2C bus and works out the frequency they describe.
 * i2cWrite stores and logs the bytes and, from the length and start of the write, tracks in
 * programmed_ whether tuning is finished; tunedKHz() reports a frequency only while that flag is
 * set. One mutex guards all changing state.
 */
#include "sim/chips/rt710/rt710_model.h"

#include <cmath>

namespace sim {

namespace {
constexpr int kRegDivider = 4;
constexpr int kRegN = 5;
constexpr int kRegSdmLow = 6;
constexpr int kRegSdmHigh = 7;
}  // namespace

void Rt710Model::setNak(bool nak) {
  std::lock_guard g(mu_);
  nak_ = nak;
}

void Rt710Model::setFailReads(bool fail) {
  std::lock_guard g(mu_);
  failReads_ = fail;
}

void Rt710Model::powerOn() {
  std::lock_guard g(mu_);
  regs_.fill(0);
  programmed_ = false;
}

Rt710Model::Registers Rt710Model::registers() const {
  std::lock_guard g(mu_);
  return regs_;
}

// Example: register 4 bit 0 set, register 5 = 0x49 and SDM 0x8000 give N = 13 + 36 + 1 = 50 and
// 48000 x 50.5 / 2 = 1212000 kHz.
Rt710Model::Synthesiser Rt710Model::decode(const Registers& r) {
  Synthesiser s;
  s.divider = (r[kRegDivider] & 1) ? 2 : 4;
  s.n = 13 + 4 * (r[kRegN] & 0x3F) + (r[kRegN] >> 6);
  s.sdm = static_cast<std::uint16_t>(r[kRegSdmHigh] << 8 | r[kRegSdmLow]);
  s.kHz = 48000.0 * (s.n + s.sdm / 65536.0) / s.divider;
  return s;
}

// registers() locks and returns a copy, so no lock may be held here.
Rt710Model::Synthesiser Rt710Model::synthesiser() const { return decode(registers()); }

std::optional<std::uint32_t> Rt710Model::tunedKHz() const {
  std::lock_guard g(mu_);
  if (!programmed_) return std::nullopt;
  return static_cast<std::uint32_t>(std::lround(decode(regs_).kHz));
}

std::vector<Rt710Model::Write> Rt710Model::writes() const {
  std::lock_guard g(mu_);
  return writes_;
}

void Rt710Model::clearLog() {
  std::lock_guard g(mu_);
  writes_.clear();
}

bool Rt710Model::i2cWrite(std::span<const BYTE> data) {
  std::lock_guard g(mu_);
  if (nak_) return false;
  if (data.empty()) return true;
  const std::size_t start = data[0];
  // The size includes the start byte, hence the - 1: one data byte at register 15 reaches exactly
  // 16 and passes.
  if (start + data.size() - 1 > regs_.size()) return false;
  if (data.size() == 1) return true;  // the read position alone: nothing stored
  writes_.push_back({data[0], std::vector<std::uint8_t>(data.begin() + 1, data.end())});
  for (std::size_t i = 1; i < data.size(); ++i) regs_[start + i - 1] = data[i];
  // A new register image starts programming again; the synthesiser ends with register 6 alone.
  if (data.size() > 2) programmed_ = false;
  if (start == kRegSdmLow && data.size() == 2) programmed_ = true;
  return true;
}

bool Rt710Model::i2cRead(std::span<BYTE> data) {
  std::lock_guard g(mu_);
  if (nak_ || failReads_ || data.size() > regs_.size()) return false;
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = regs_[i];
  // The nibble is placed in the outgoing copy only; regs_ keeps what was written.
  if (data.size() > 3) data[3] = static_cast<BYTE>((idNibble_ << 4) | (regs_[3] & 0x0F));
  return true;
}

}  // namespace sim
