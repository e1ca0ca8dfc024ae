/*
 * Keeps a register file whose writes drive the tuning state and whose status registers are
 * computed on reading. i2cWrite() acts on the power and control registers; i2cRead() asks
 * lockedLocked() at that moment, so a change by setOnAir() shows at the next read. One mutex
 * covers bus and test calls, and readLocked() and lockedLocked() expect it to be held.
 */
#include "sim/testchip/test_frontend_chip.h"

namespace sim {

void TestFrontendChip::setOnAir(std::set<std::uint32_t> frequenciesKHz) {
  std::lock_guard g(mu_);
  onAir_ = std::move(frequenciesKHz);
}

void TestFrontendChip::setSignal(std::uint8_t strength, std::uint8_t quality) {
  std::lock_guard g(mu_);
  strength_ = strength;
  quality_ = quality;
}

TestFrontendChip::Tuned TestFrontendChip::tuned() const {
  std::lock_guard g(mu_);
  return tuned_;
}

bool TestFrontendChip::locked() const {
  std::lock_guard g(mu_);
  return lockedLocked();
}

bool TestFrontendChip::lockedLocked() const {
  return tuned_.powered && tuned_.tuning && onAir_.count(tuned_.frequencyKHz) != 0;
}

std::uint8_t TestFrontendChip::readLocked(std::size_t reg) const {
  switch (reg) {
    case kRegChipId: return kChipId;
    case kRegStatus: return lockedLocked() ? 1 : 0;
    case kRegStrength: return lockedLocked() ? strength_ : 0;
    case kRegQuality: return lockedLocked() ? quality_ : 0;
    default: return reg < kRegisters ? regs_[reg] : 0;
  }
}

bool TestFrontendChip::i2cWrite(std::span<const BYTE> data) {
  std::lock_guard g(mu_);
  if (data.empty()) return true;
  std::size_t reg = data[0];
  if (reg >= kRegisters) return false;
  pointer_ = reg;
  for (std::size_t i = 1; i < data.size(); ++i, ++reg) {
    if (reg >= kRegisters) return false;
    regs_[reg] = data[i];
    if (reg == kRegPower) {
      tuned_.powered = data[i] != 0;
      // Power off also drops the tune, so power on alone does not bring the lock back.
      if (!tuned_.powered) tuned_.tuning = false;
    }
    if (reg == kRegControl) {
      if (data[i] == 1) {
        // The registers are read after the store above, so one write from kRegFrequency through
        // kRegControl can set and tune at once; frequency bytes 00 08 7F C8 give 557000 kHz.
        tuned_.frequencyKHz = std::uint32_t{regs_[kRegFrequency]} << 24 | std::uint32_t{regs_[kRegFrequency + 1]} << 16 |
                              std::uint32_t{regs_[kRegFrequency + 2]} << 8 | regs_[kRegFrequency + 3];
        tuned_.bandwidthKHz = static_cast<std::uint16_t>(regs_[kRegBandwidth] << 8 | regs_[kRegBandwidth + 1]);
        tuned_.tsid = static_cast<std::uint16_t>(regs_[kRegTsid] << 8 | regs_[kRegTsid + 1]);
        tuned_.tuning = true;
        ++tuned_.tunes;
      } else {
        tuned_.tuning = false;
      }
    }
  }
  return true;
}

bool TestFrontendChip::i2cRead(std::span<BYTE> data) {
  std::lock_guard g(mu_);
  // The pointer moves on without wrapping; past the last register the bytes read as 0.
  for (BYTE& b : data) b = readLocked(pointer_++);
  return true;
}

}  // namespace sim
