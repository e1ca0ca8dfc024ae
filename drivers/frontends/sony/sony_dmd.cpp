// Creation, bring-up, idle, identification, the repeater and the soft reset.
#include <cstring>

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/sony/sony_access.h"
#include "drivers/frontends/sony/sony_dmd_isdbs.h"
#include "drivers/frontends/sony/sony_dmd_isdbt.h"

using namespace sony_access;

namespace {

// Control address, bank 0x00.
constexpr BYTE kRegClockMode = 0x14;
constexpr BYTE kRegRepeater = 0x08;
constexpr BYTE kRegTunerGateMode = 0x1A;
constexpr ULONG kMaxClockMode = 2;
// Both addresses, bank 0x00.
constexpr BYTE kRegChipId = 0xFD;
constexpr ULONG kChipIds[] = {0x90, 0x91};
// Demodulation address, bank 0x00.
constexpr BYTE kRegSoftReset = 0xFE;

// The ISDB-T channel bandwidth words for 6, 7 and 8 MHz.
constexpr ULONG kIsdbtBandwidthWords[3] = {0x12EEEF, 0x162222, 0x195555};

// One write of a control-address sequence, and the pause after it.
struct ControlStep {
  BYTE reg;
  BYTE value;
  ULONG waitMs;
};
// Power-on, up to the clock mode (which follows them), then after it.
constexpr ControlStep kPowerOnBeforeClock[] = {{0x10, 0x01, 0}, {0x18, 0x01, 0}, {0x28, 0x13, 0}, {0x17, 0x01, 0},
                                               {0x1D, 0x00, 0}};
constexpr ControlStep kPowerOnAfterClock[] = {{0x1C, 0x03, 4}, {0x50, 0x00, 1}, {0x10, 0x00, 1}};
constexpr ControlStep kWake[] = {{0x1C, 0x03, 4}, {0x10, 0x00, 1}};

// The stop sequence of each system the demodulator can run; a system without one cannot be left.
struct SystemStop {
  ULONG system;
  ULONG (*stop)(SonyDemodulator* dmd);
};
constexpr SystemStop kSystemStops[] = {
    {kSonySystemIsdbT, sony_dmd_isdbt_Stop},
    {kSonySystemIsdbS, sony_dmd_isdbs_Stop},
};

// Writes the steps on the control address (bank 0x00 already selected); any failure gives 2.
template <std::size_t N>
ULONG runControlSteps(SonyDemodulator* dmd, const ControlStep (&steps)[N]) {
  for (const ControlStep& step : steps) {
    if (writeOne(dmd->i2c, dmd->controlAddress, step.reg, step.value) != kSonyResultOk) return kSonyResultI2cError;
    // A wait of 0 skips the delay call altogether; the steps after the clock mode pause 4 + 1 + 1
    // = 6 ms in all, those of a wake 5 ms.
    if (step.waitMs != 0) MultiTuner_Delay(step.waitMs);
  }
  return kSonyResultOk;
}

bool knownChipId(ULONG id) {
  for (ULONG known : kChipIds)
    if (id == known) return true;
  return false;
}

}  // namespace

// Only fills the record and touches no register, so sony_dmd_Initialize has to follow before the
// chip is used. The i2c pointer is kept as it is, so what it points to must outlive the record.
ULONG sony_dmd_Create(SonyDemodulator* dmd, const SonyDemodCreateParam* param, SonyI2c* i2c) {
  if (dmd == nullptr || param == nullptr || i2c == nullptr) return kSonyResultBadArgument;
  std::memset(dmd, 0, sizeof *dmd);
  dmd->clockMode = param->clockMode;
  dmd->demodAddress = param->demodAddress;
  // The chip is reached on two addresses, and the second is derived from the first by a fixed
  // offset, kept to 8 bits.
  dmd->controlAddress = static_cast<BYTE>(param->demodAddress + kSonyControlAddressOffset);
  dmd->tunerOnGate = param->tunerOnGate;
  dmd->i2c = i2c;
  dmd->tsClockTableRow = 1;
  std::memcpy(dmd->isdbtBandwidthWord, kIsdbtBandwidthWords, sizeof kIsdbtBandwidthWords);
  dmd->isdbtTableEnable = 1;
  dmd->isdbtTsClockSelect = 1;
  dmd->isdbsTsClockSelect = 1;
  dmd->config50 = 1;
  dmd->state = kSonyStateCreated;
  return kSonyResultOk;
}

ULONG sony_dmd_PowerOnSequence(SonyDemodulator* dmd) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  // Bank 0x00 is selected once for the whole sequence, since none of the steps writes the bank
  // register.
  if (selectBank(dmd->i2c, dmd->controlAddress, 0x00) != kSonyResultOk) return kSonyResultI2cError;
  ULONG result = runControlSteps(dmd, kPowerOnBeforeClock);
  if (result != kSonyResultOk) return result;
  if (dmd->clockMode > kMaxClockMode) return kSonyResultNotSupported;
  if (writeOne(dmd->i2c, dmd->controlAddress, kRegClockMode, static_cast<BYTE>(dmd->clockMode)) != kSonyResultOk)
    return kSonyResultI2cError;
  return runControlSteps(dmd, kPowerOnAfterClock);
}

ULONG sony_dmd_WakeSequence(SonyDemodulator* dmd) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  if (selectBank(dmd->i2c, dmd->controlAddress, 0x00) != kSonyResultOk) return kSonyResultI2cError;
  return runControlSteps(dmd, kWake);
}

// A power-on failure leaves the record in the created state; a failure after that marks it
// invalid. Either way sony_dmd_Idle refuses it with a wrong-state result, and calling this method
// again starts over, as it resets the state without looking at it.
ULONG sony_dmd_Initialize(SonyDemodulator* dmd) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  dmd->state = kSonyStateCreated;
  dmd->system = kSonySystemNone;
  dmd->chipId = 0;
  dmd->bandwidth = 0;
  ULONG result = sony_dmd_PowerOnSequence(dmd);
  if (result != kSonyResultOk) return result;  // still in state 0

  // Set ahead of the gate mode, because sony_dmd_SetAndSaveRegisterBits refuses a record that is
  // only created.
  dmd->state = kSonyStateIdle;
  result = sony_dmd_SetTunerGateMode(dmd, dmd->tunerOnGate);
  if (result == kSonyResultOk) result = sony_dmd_ReadChipId(dmd, &dmd->chipId);
  // An id other than 0x90 or 0x91 ends bring-up before sony_regset_Apply runs.
  if (result == kSonyResultOk && !knownChipId(dmd->chipId)) result = kSonyResultNotSupported;
  if (result == kSonyResultOk) result = sony_regset_Apply(dmd);
  if (result != kSonyResultOk) dmd->state = kSonyStateInvalid;
  return result;
}

// Brings a sleeping or active demodulator to idle and does nothing when it is there already. The
// record is set to idle only once the wake or stop sequence has succeeded; a failure marks it
// invalid, and the next call then gets a wrong-state result.
ULONG sony_dmd_Idle(SonyDemodulator* dmd) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  ULONG result = kSonyResultOk;
  switch (dmd->state) {
    case kSonyStateIdle:
      return kSonyResultOk;
    case kSonyStateSleep:
      result = sony_dmd_WakeSequence(dmd);
      if (result == kSonyResultOk) result = sony_regset_Apply(dmd);
      break;
    case kSonyStateActive: {
      // This result stands when no row matches the system, so an active demodulator without a stop
      // sequence ends up invalid.
      result = kSonyResultNotSupported;
      for (const SystemStop& row : kSystemStops)
        if (row.system == dmd->system) result = row.stop(dmd);
      break;
    }
    default:
      return kSonyResultWrongState;
  }
  if (result != kSonyResultOk) {
    dmd->state = kSonyStateInvalid;
    return result;
  }
  dmd->system = kSonySystemNone;
  dmd->state = kSonyStateIdle;
  return kSonyResultOk;
}

ULONG sony_dmd_ReadChipId(SonyDemodulator* dmd, ULONG* chipId) {
  if (dmd == nullptr || chipId == nullptr) return kSonyResultBadArgument;
  // A chip that does not answer on its demodulation address is still identified on its control
  // address, where the same register holds the id.
  BYTE address = dmd->demodAddress;
  const ULONG result = selectBank(dmd->i2c, address, 0x00);
  // Only an I2C error tries the other address; a missing callback gives a bad-argument result,
  // which the same record would give again there.
  if (result == kSonyResultI2cError) {
    address = dmd->controlAddress;
    if (selectBank(dmd->i2c, address, 0x00) != kSonyResultOk) return kSonyResultI2cError;
  } else if (result != kSonyResultOk) {
    return result;
  }
  // The id goes to a local first, so chipId keeps its old value when the read fails.
  BYTE id = 0;
  if (readRegister(dmd->i2c, address, kRegChipId, &id, 1) != kSonyResultOk) return kSonyResultI2cError;
  *chipId = id;
  return kSonyResultOk;
}

ULONG sony_dmd_I2cRepeaterEnable(SonyDemodulator* dmd, BYTE enable) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  // Any gate mode but 1 makes this a successful no-op, so callers need not check it.
  if (dmd->tunerOnGate != 1) return kSonyResultOk;
  // No bank is selected here, so the control address must already be on bank 0x00.
  return asI2cError(writeOne(dmd->i2c, dmd->controlAddress, kRegRepeater, enable != 0 ? 1 : 0));
}

ULONG sony_dmd_SoftReset(SonyDemodulator* dmd) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  if (dmd->state != kSonyStateActive) return kSonyResultWrongState;
  // The order matters: the reset comes first and the output hold is released last. A failed write
  // skips those after it, so the output is not released when the reset write has failed.
  if (selectBank(dmd->i2c, dmd->demodAddress, 0x00) != kSonyResultOk ||
      writeOne(dmd->i2c, dmd->demodAddress, kRegSoftReset, 0x01) != kSonyResultOk ||
      writeOne(dmd->i2c, dmd->demodAddress, kRegOutputOff, 0x00) != kSonyResultOk)
    return kSonyResultI2cError;
  return kSonyResultOk;
}

ULONG sony_dmd_SetTunerGateMode(SonyDemodulator* dmd, ULONG on) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  const ULONG result =
      sony_dmd_SetAndSaveRegisterBits(dmd, dmd->controlAddress, 0x00, kRegTunerGateMode, on != 0 ? 1 : 0, 0xFF);
  // sony_dmd_I2cRepeaterEnable goes by this field, so it changes only after the register has taken
  // the value and the list has saved it.
  if (result == kSonyResultOk) dmd->tunerOnGate = on;
  return result;
}

ULONG sony_dmd_SetAndSaveRegisterBits(SonyDemodulator* dmd, BYTE address, BYTE bank, BYTE reg, BYTE value, BYTE mask) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  if (dmd->state != kSonyStateSleep && dmd->state != kSonyStateIdle && dmd->state != kSonyStateActive)
    return kSonyResultWrongState;
  // The register is written first: with the list full it still takes the value, and the caller
  // learns that a re-initialisation will not restore it.
  ULONG result = selectBank(dmd->i2c, address, bank);
  if (result == kSonyResultOk) result = sony_i2c_WriteMasked(dmd->i2c, address, reg, value, mask);
  // Reached only after a successful write, so a value the chip did not accept is not saved here.
  if (result == kSonyResultOk) result = sony_regset_Add(dmd, address, bank, reg, value, mask);
  return result;
}
