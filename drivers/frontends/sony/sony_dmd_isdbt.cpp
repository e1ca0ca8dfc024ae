// ISDB-T: start from idle, retune, stop to idle, lock and C/N.
#include "drivers/frontends/sony/sony_dmd_isdbt.h"

#include "drivers/frontends/sony/sony_access.h"
#include "drivers/frontends/sony/sony_dmd_config.h"

using namespace sony_access;

namespace {

// Demodulation address, bank 0x00.
constexpr BYTE kRegMeasureHold = 0x01;  // 1 freezes the measurements while they are read
// Status and C/N, bank 0x60.
constexpr BYTE kBankIsdbtStatus = 0x60;
constexpr BYTE kRegIsdbtStatus = 0x10;
constexpr BYTE kStatusTuneLock = 0x01;
constexpr BYTE kStatusDmdLock = 0x02;
constexpr BYTE kStatusCannotLock = 0x10;
constexpr BYTE kRegCnHigh = 0x28;
constexpr BYTE kRegCnLow = 0x29;
// 100 times 10 log10(8): the C/N word is eight times the power ratio.
constexpr LONG kCnOffset = 9031;

// The registers every ISDB-T start sets and every stop restores, in the order they are written.
// Rows without a stop value keep what the start wrote.
struct CommonRow {
  BYTE bank;
  BYTE reg;
  BYTE size;
  BYTE start[3];
  bool restored;
  BYTE stop[3];
  bool followsTableEnable;  // the start value is 1 with the bandwidth tables enabled, else 0
};
constexpr CommonRow kCommonBlock[] = {
    {0x11, 0x6A, 1, {0x50}, false, {}, false},
    {0x10, 0xA5, 1, {0x00}, false, {}, true},
    {0x00, 0xCE, 2, {0x00, 0x00}, false, {}, false},
    {0x10, 0x69, 1, {0x04}, true, {0x05}, false},
    {0x10, 0x6B, 1, {0x03}, true, {0x07}, false},
    {0x10, 0x9D, 1, {0x50}, true, {0x14}, false},
    {0x10, 0xD3, 1, {0x06}, true, {0x00}, false},
    {0x10, 0xED, 1, {0x00}, true, {0x01}, false},
    {0x10, 0xE2, 1, {0xCE}, true, {0x4E}, false},
    {0x10, 0xF2, 1, {0x13}, true, {0x03}, false},
    {0x10, 0xDE, 1, {0x2E}, true, {0x32}, false},
    {0x15, 0xDE, 1, {0x02}, true, {0x03}, false},
    {0x17, 0x38, 2, {0x00, 0x03}, true, {0x01, 0x02}, false},
    {0x1E, 0x73, 1, {0x68}, true, {0x00}, false},
    {0x63, 0x81, 1, {0x00}, true, {0x01}, false},
    {0x11, 0x33, 3, {0x00, 0x03, 0x3B}, false, {}, false},
    {0x60, 0xA8, 2, {0xB7, 0x1B}, false, {}, false},
};

// The channel-bandwidth registers for 6, 7 and 8 MHz, in the order they are written. The
// bandwidth word at 0xB6..0xB8 comes from the record.
struct BandwidthBlock {
  BYTE filter[5];        // bank 0x10, 0x9F..0xA3
  BYTE table[14];        // 0xA6..0xB3, only with the tables enabled
  BYTE r0D7;             // 0xD7
  BYTE r0D9[2];          // 0xD9, 0xDA
  BYTE bank12r71;        // bank 0x12, 0x71
  BYTE bank15rBE;        // bank 0x15, 0xBE
};
constexpr BandwidthBlock kBandwidthBlocks[3] = {
    {{0x17, 0xA0, 0x80, 0x00, 0x00},
     {0x31, 0xA8, 0x29, 0x9B, 0x27, 0x9C, 0x28, 0x9E, 0x29, 0xA4, 0x29, 0xA2, 0x29, 0xA8},
     0x04, {0x1F, 0x79}, 0x07, 0x02},
    {{0x14, 0x40, 0x00, 0x00, 0x00},
     {0x30, 0xB1, 0x29, 0x9A, 0x28, 0x9C, 0x28, 0xA0, 0x29, 0xA2, 0x2B, 0xA6, 0x2B, 0xAD},
     0x02, {0x1A, 0xFA}, 0x03, 0x02},
    {{0x11, 0xB8, 0x00, 0x00, 0x00},
     {0x2F, 0xBA, 0x28, 0x9B, 0x28, 0x9D, 0x28, 0xA1, 0x29, 0xA5, 0x2A, 0xAC, 0x29, 0xB5},
     0x00, {0x13, 0xFC}, 0x03, 0x03},
};
constexpr ULONG kFirstBandwidth = 6;
constexpr ULONG kLastBandwidth = 8;

bool knownBandwidth(ULONG mhz) { return mhz >= kFirstBandwidth && mhz <= kLastBandwidth; }

// Between the TS output set-up and the common block: the chip's ISDB-T mode.
constexpr Step kStartBeforeCommon[] = {
    {C, 0x00, 0x17, 1, {0x06}},
    {D, 0x00, 0xA9, 1, {0x00}},
    {D, kKeepBank, 0x2C, 1, {0x01}},
    {D, kKeepBank, 0x4B, 1, {0x74}},
    {D, kKeepBank, 0x49, 1, {0x00}},
    {C, kKeepBank, 0x18, 1, {0x00}},
};
constexpr Step kStartAfterBandwidth[] = {{D, 0x00, 0x80, 1, {0x08}, 0x1F}};

constexpr Step kRetune[] = {{D, 0x00, kRegOutputOff, 1, {0x01}}};

constexpr Step kIsdbtStopBeforePins[] = {
    {D, 0x00, kRegOutputOff, 1, {0x01}},
    {D, kKeepBank, 0x80, 1, {0x1F}, 0x1F},
};
constexpr Step kStopAfterCommon[] = {
    {C, 0x00, 0x18, 1, {0x01}},
    {D, 0x00, 0x49, 1, {0x33}},
    {D, kKeepBank, 0x4B, 1, {0x21}},
    {D, kKeepBank, 0xFE, 1, {0x01}},
    {D, kKeepBank, 0x2C, 1, {0x00}},
    {D, kKeepBank, 0xA9, 1, {0x00}},
    {C, kKeepBank, 0x17, 1, {0x01}},
};

bool activeIsdbt(const SonyDemodulator* dmd) {
  return dmd->state == kSonyStateActive && dmd->system == kSonySystemIsdbT;
}

ULONG writeCommon(SonyDemodulator* dmd, bool start) {
  for (const CommonRow& row : kCommonBlock) {
    if (!start && !row.restored) continue;
    Step step{D, row.bank, row.reg, row.size, {}};
    for (BYTE i = 0; i < row.size; ++i) step.data[i] = start ? row.start[i] : row.stop[i];
    if (start && row.followsTableEnable) step.data[0] = dmd->isdbtTableEnable == 1 ? 1 : 0;
    const ULONG result = runSteps(dmd, std::span(&step, 1));
    if (result != kSonyResultOk) return result;
  }
  return kSonyResultOk;
}

ULONG startIsdbtFromIdle(SonyDemodulator* dmd) {
  ULONG result = sony_dmd_SetTsOutputMode(dmd, kSonySystemIsdbT);
  if (result == kSonyResultOk) result = runSteps(dmd, kStartBeforeCommon);
  if (result == kSonyResultOk) result = sony_dmd_isdbt_SetCommonRegisters(dmd);
  if (result == kSonyResultOk) result = sony_dmd_isdbt_SetBandwidthRegisters(dmd);
  if (result == kSonyResultOk) result = runSteps(dmd, kStartAfterBandwidth);
  if (result == kSonyResultOk) result = sony_dmd_SetTsPinsHiZ(dmd, 0);
  return result;
}

// A new frequency or bandwidth on the running demodulator: output off (the soft reset that follows
// the tuner's tune turns it on again) and the bandwidth registers; the rest stays as it is.
ULONG retune(SonyDemodulator* dmd) {
  const ULONG result = runSteps(dmd, kRetune);
  if (result != kSonyResultOk) return result;
  return sony_dmd_isdbt_SetBandwidthRegisters(dmd);
}

ULONG stopIsdbtToIdle(SonyDemodulator* dmd) {
  ULONG result = runSteps(dmd, kIsdbtStopBeforePins);
  if (result == kSonyResultOk) result = sony_dmd_SetTsPinsHiZ(dmd, 1);
  if (result == kSonyResultOk) result = sony_dmd_isdbt_ClearCommonRegisters(dmd);
  if (result == kSonyResultOk) result = runSteps(dmd, kStopAfterCommon);
  return result;
}

}  // namespace

ULONG sony_dmd_isdbt_SetCommonRegisters(SonyDemodulator* dmd) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  return writeCommon(dmd, true);
}

ULONG sony_dmd_isdbt_ClearCommonRegisters(SonyDemodulator* dmd) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  return writeCommon(dmd, false);
}

ULONG sony_dmd_isdbt_SetBandwidthRegisters(SonyDemodulator* dmd) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  if (!knownBandwidth(dmd->bandwidth)) return kSonyResultNotSupported;
  const BandwidthBlock& b = kBandwidthBlocks[dmd->bandwidth - kFirstBandwidth];
  const ULONG word = dmd->isdbtBandwidthWord[dmd->bandwidth - kFirstBandwidth];

  Step filter{D, 0x10, 0x9F, 5, {}};
  for (int i = 0; i < 5; ++i) filter.data[i] = b.filter[i];
  Step table{D, kKeepBank, 0xA6, 14, {}};
  for (int i = 0; i < 14; ++i) table.data[i] = b.table[i];
  const Step rest[] = {
      {D, kKeepBank, 0xB6, 3, {BYTE(word >> 16), BYTE(word >> 8), BYTE(word)}},
      {D, kKeepBank, 0xD7, 1, {b.r0D7}},
      {D, kKeepBank, 0xD9, 2, {b.r0D9[0], b.r0D9[1]}},
      {D, 0x12, 0x71, 1, {b.bank12r71}},
      {D, 0x15, 0xBE, 1, {b.bank15rBE}},
  };
  ULONG result = runSteps(dmd, std::span(&filter, 1));
  if (result == kSonyResultOk && dmd->isdbtTableEnable == 1) result = runSteps(dmd, std::span(&table, 1));
  if (result == kSonyResultOk) result = runSteps(dmd, rest);
  return result;
}

ULONG sony_dmd_isdbt_Tune(SonyDemodulator* dmd, const ISDBTTuneParameter* param) {
  if (dmd == nullptr || param == nullptr) return kSonyResultBadArgument;
  if (dmd->state != kSonyStateIdle && dmd->state != kSonyStateActive) return kSonyResultWrongState;
  // Only the three channel widths have register settings; anything else is refused before the
  // record or the chip changes.
  if (!knownBandwidth(param->bandwidth)) return kSonyResultNotSupported;

  if (activeIsdbt(dmd)) {
    dmd->bandwidth = param->bandwidth;
    return retune(dmd);  // a failure leaves the demodulator active
  }
  if (dmd->state == kSonyStateActive) {
    const ULONG result = sony_dmd_Idle(dmd);  // stops ISDB-S first
    if (result != kSonyResultOk) return result;
  }
  dmd->system = kSonySystemIsdbT;
  dmd->bandwidth = param->bandwidth;
  const ULONG result = startIsdbtFromIdle(dmd);
  if (result != kSonyResultOk) return result;  // still idle: the next tune starts again
  dmd->state = kSonyStateActive;
  return kSonyResultOk;
}

ULONG sony_dmd_isdbt_Stop(SonyDemodulator* dmd) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  if (dmd->state != kSonyStateIdle && dmd->state != kSonyStateActive) return kSonyResultWrongState;
  if (!activeIsdbt(dmd)) return kSonyResultOk;
  return stopIsdbtToIdle(dmd);
}

ULONG sony_dmd_isdbt_MonitorSyncStat(SonyDemodulator* dmd, BYTE* dmdLock, BYTE* tuneLock, BYTE* cannotLock) {
  if (dmd == nullptr || dmdLock == nullptr || tuneLock == nullptr || cannotLock == nullptr)
    return kSonyResultBadArgument;
  if (!activeIsdbt(dmd)) return kSonyResultWrongState;
  BYTE status = 0;
  if (selectBank(dmd->i2c, dmd->demodAddress, kBankIsdbtStatus) != kSonyResultOk ||
      readRegister(dmd->i2c, dmd->demodAddress, kRegIsdbtStatus, &status, 1) != kSonyResultOk)
    return kSonyResultI2cError;
  *dmdLock = (status & kStatusDmdLock) != 0 ? 1 : 0;
  *tuneLock = (status & kStatusTuneLock) != 0 ? 1 : 0;
  *cannotLock = (status & kStatusCannotLock) != 0 ? 1 : 0;
  return kSonyResultOk;
}

ULONG IsISDBTDmdLocked(SonyDemodulator* dmd) {
  BYTE dmdLock = 0, tuneLock = 0, cannotLock = 0;
  const ULONG result = sony_dmd_isdbt_MonitorSyncStat(dmd, &dmdLock, &tuneLock, &cannotLock);
  if (result != kSonyResultOk) return result;
  return dmdLock != 0 ? kSonyResultOk : kSonyResultNotReported;
}

ULONG sony_dmd_isdbt_CheckTuneLock(SonyDemodulator* dmd, ULONG* lockState) {
  if (dmd == nullptr || lockState == nullptr) return kSonyResultBadArgument;
  if (dmd->state != kSonyStateActive) return kSonyResultWrongState;
  BYTE dmdLock = 0, tuneLock = 0, cannotLock = 0;
  const ULONG result = sony_dmd_isdbt_MonitorSyncStat(dmd, &dmdLock, &tuneLock, &cannotLock);
  if (result != kSonyResultOk) return result;
  *lockState = cannotLock != 0 ? kSonyLockCannot : tuneLock != 0 ? kSonyLockLocked : kSonyLockNotYet;
  return kSonyResultOk;
}

ULONG sony_dmd_isdbt_MonitorCNR(SonyDemodulator* dmd, LONG* cnr) {
  if (dmd == nullptr || cnr == nullptr) return kSonyResultBadArgument;
  if (!activeIsdbt(dmd)) return kSonyResultWrongState;
  // Hold the measurement while it is read, in whatever bank is selected; the hold is released on
  // every way out.
  if (writeOne(dmd->i2c, dmd->demodAddress, kRegMeasureHold, 1) != kSonyResultOk) return kSonyResultI2cError;
  ULONG result = IsISDBTDmdLocked(dmd);
  BYTE high = 0, low = 0;
  if (result == kSonyResultOk) result = selectBank(dmd->i2c, dmd->demodAddress, kBankIsdbtStatus);
  if (result == kSonyResultOk) result = readRegister(dmd->i2c, dmd->demodAddress, kRegCnHigh, &high, 1);
  if (result == kSonyResultOk) result = readRegister(dmd->i2c, dmd->demodAddress, kRegCnLow, &low, 1);
  (void)writeOne(dmd->i2c, dmd->demodAddress, kRegMeasureHold, 0);
  if (result != kSonyResultOk) return result;

  const ULONG v = ULONG{high} << 8 | low;
  if (v == 0) return kSonyResultNotReported;
  // Values of v up to 8 give a C/N of 0 dB or less; they are returned as they are.
  *cnr = 100 * static_cast<LONG>(sony_math_Log10x100(v)) - kCnOffset;
  return kSonyResultOk;
}
