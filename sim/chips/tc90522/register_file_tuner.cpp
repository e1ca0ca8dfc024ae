/*
 * Keeps a bounded register array that bus transfers and test accessors share under one mutex, with
 * a log of accepted writes and a count of accepted reads. The tuned frequency is independent of
 * the registers: no write changes it, only setTunedKHz does.
 */
#include "sim/chips/tc90522/register_file_tuner.h"

namespace sim {

void RegisterFileTuner::setRegister(std::uint8_t reg, std::uint8_t value) {
  std::lock_guard g(mu_);
  registers_.at(reg) = value;
}

std::uint8_t RegisterFileTuner::reg(std::uint8_t reg) const {
  std::lock_guard g(mu_);
  return registers_.at(reg);
}

void RegisterFileTuner::setTunedKHz(std::optional<std::uint32_t> kHz) {
  std::lock_guard g(mu_);
  tunedKHz_ = kHz;
}

std::optional<std::uint32_t> RegisterFileTuner::tunedKHz() const {
  std::lock_guard g(mu_);
  return tunedKHz_;
}

std::vector<RegisterFileTuner::Write> RegisterFileTuner::writes() const {
  std::lock_guard g(mu_);
  return writes_;
}

int RegisterFileTuner::reads() const {
  std::lock_guard g(mu_);
  return reads_;
}

bool RegisterFileTuner::i2cWrite(std::span<const BYTE> data) {
  std::lock_guard g(mu_);
  if (data.empty()) return true;
  const std::size_t start = data[0];
  // Checked before logging, so a refused write leaves no trace. With 16 registers, start 14 and
  // two data bytes gives 16 and passes; a third byte gives 17 and is refused.
  if (start + data.size() - 1 > registers_.size()) return false;
  writes_.push_back({data[0], std::vector<std::uint8_t>(data.begin() + 1, data.end())});
  for (std::size_t i = 1; i < data.size(); ++i) registers_[start + i - 1] = data[i];
  return true;
}

bool RegisterFileTuner::i2cRead(std::span<BYTE> data) {
  std::lock_guard g(mu_);
  if (data.size() > registers_.size()) return false;
  ++reads_;
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = registers_[i];
  return true;
}

}  // namespace sim
