// The register-setting list: every configuration write, kept so that a re-initialisation or a
// wake can write it again.
#include "drivers/frontends/sony/sony_access.h"

using namespace sony_access;

ULONG sony_regset_Add(SonyDemodulator* dmd, BYTE address, BYTE bank, BYTE reg, BYTE value, BYTE mask) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  const int count = dmd->regSettingCount < kSonyRegSettingEntries ? dmd->regSettingCount : kSonyRegSettingEntries;
  for (int i = 0; i < count; ++i) {
    SonyRegSetting& e = dmd->regSettings[i];
    if (e.address != address || e.bank != bank || e.reg != reg) continue;
    // A later write to the same register merges into its entry: its bits win where its mask is set.
    e.value = static_cast<BYTE>((e.value & ~mask) | (value & mask));
    e.mask = static_cast<BYTE>(e.mask | mask);
    return kSonyResultOk;
  }
  if (count >= kSonyRegSettingEntries) return kSonyResultListFull;
  dmd->regSettings[count] = {address, bank, reg, static_cast<BYTE>(value & mask), mask};
  dmd->regSettingCount = static_cast<BYTE>(count + 1);
  return kSonyResultOk;
}

ULONG sony_regset_Apply(SonyDemodulator* dmd) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  const int count = dmd->regSettingCount < kSonyRegSettingEntries ? dmd->regSettingCount : kSonyRegSettingEntries;
  for (int i = 0; i < count; ++i) {
    const SonyRegSetting& e = dmd->regSettings[i];
    ULONG result = selectBank(dmd->i2c, e.address, e.bank);
    if (result == kSonyResultOk) result = sony_i2c_WriteMasked(dmd->i2c, e.address, e.reg, e.value, e.mask);
    if (result != kSonyResultOk) return result;
  }
  return kSonyResultOk;
}
