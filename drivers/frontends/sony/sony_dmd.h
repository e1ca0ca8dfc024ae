// The Sony ISDB-T/ISDB-S demodulator library: the demodulator record, the I2C access through the
// board's SonyI2c record, bank addressing, the register-setting list, bring-up, idle, chip
// identification, the repeater towards the tuner, the soft reset, and the small stopwatch and
// integer-logarithm helpers.
//
// Register addressing: the chip answers at `demodAddress` (demodulation registers) and at
// `controlAddress` = `demodAddress` + 4 (control registers). Each space has banks of 256 registers;
// writing a bank number to register 0x00 of an address selects that bank for every later access to
// that address. The library only ever selects bank 0x00 on the control address, so its writes
// there without a select (the repeater) reach bank 0x00.
//
// The library keeps no global state and never allocates: everything lives in the records its
// caller owns (one set per tuner). It takes no lock; the board calls it with the device mutex
// held, and every transfer takes the bus mutex inside the porting callbacks.
#pragma once

#include "drivers/it9300_lib/i2c_porting.h"
#include "platform/win32/types.h"

// Results of every library operation (kSonyResultOk, kSonyResultI2cError and
// kSonyResultNullArgument, the porting layer's own, are in i2c_porting.h).
inline constexpr ULONG kSonyResultBadArgument = 1;  // null record or pointer, block over 128 bytes, TSID index >= 8
inline constexpr ULONG kSonyResultWrongState = 3;   // not allowed in the current state or system
inline constexpr ULONG kSonyResultNotReported = 4;  // not locked, or no valid (non-zero) measurement
inline constexpr ULONG kSonyResultTimeout = 5;      // no lock within the wait
inline constexpr ULONG kSonyResultCannotLock = 6;   // the demodulator reports that it cannot lock
inline constexpr ULONG kSonyResultOutOfRange = 7;   // configuration value out of range
inline constexpr ULONG kSonyResultNotSupported = 8; // chip id, bandwidth, configuration id, system, clock mode
inline constexpr ULONG kSonyResultCancelled = 9;
inline constexpr ULONG kSonyResultListFull = 11;    // the register-setting list holds 100 entries
static_assert(kSonyResultNullArgument == 10 && kSonyResultI2cError == 2 && kSonyResultOk == 0);

// Demodulator states.
inline constexpr ULONG kSonyStateCreated = 0;  // not initialised
inline constexpr ULONG kSonyStateSleep = 1;
inline constexpr ULONG kSonyStateIdle = 2;     // initialised, no system running
inline constexpr ULONG kSonyStateActive = 3;   // ISDB-T or ISDB-S running
inline constexpr ULONG kSonyStateInvalid = 4;  // an initialisation or a stop failed

// System codes (shared with the HELENE tuner).
inline constexpr ULONG kSonySystemNone = 0;
inline constexpr ULONG kSonySystemIsdbT = 7;
inline constexpr ULONG kSonySystemIsdbS = 9;

// Lock states of the lock checks the tune's wait polls (ISDB-S never reports "cannot lock").
inline constexpr ULONG kSonyLockNotYet = 0;
inline constexpr ULONG kSonyLockLocked = 1;
inline constexpr ULONG kSonyLockCannot = 2;

inline constexpr BYTE kSonyControlAddressOffset = 4;
inline constexpr ULONG kSonyMaxBlock = 128;
inline constexpr int kSonyRegSettingEntries = 100;

struct SonyDemodCreateParam {
  ULONG clockMode;
  BYTE demodAddress;
  ULONG tunerOnGate;
};

// A configuration write to re-apply after a re-initialisation or a wake.
struct SonyRegSetting {
  BYTE address;
  BYTE bank;
  BYTE reg;
  BYTE value;
  BYTE mask;
};

struct SonyDemodulator {
  ULONG clockMode;  // 0..2, written to control register 0x14 at power-on
  BYTE demodAddress;
  BYTE controlAddress;  // demodAddress + 4
  SonyI2c* i2c;
  ULONG tunerOnGate;  // 1: the tuner hangs behind the repeater
  BYTE tsClockWord;
  BYTE tsClockTableRow;
  BYTE config13;  // stored by configuration id 13; nothing reads it
  SonyRegSetting regSettings[kSonyRegSettingEntries];
  BYTE regSettingCount;
  ULONG isdbtBandwidthWord[3];  // 6, 7 and 8 MHz
  ULONG isdbtTableEnable;
  ULONG config24;  // stored by configuration id 24; nothing reads it
  ULONG isdbtTsClockSelect;
  BYTE config25;  // stored by configuration id 25; nothing reads it
  ULONG isdbsStartFlag;
  ULONG isdbsTsClockSelect;
  BYTE config50;  // stored by configuration id 50; nothing reads it
  ULONG state;
  ULONG system;
  ULONG chipId;
  ULONG bandwidth;  // ISDB-T channel bandwidth in MHz of the current or last tune
};

ULONG sony_dmd_Create(SonyDemodulator* dmd, const SonyDemodCreateParam* param, SonyI2c* i2c);
ULONG sony_dmd_Initialize(SonyDemodulator* dmd);
ULONG sony_dmd_Idle(SonyDemodulator* dmd);
ULONG sony_dmd_ReadChipId(SonyDemodulator* dmd, ULONG* chipId);
ULONG sony_dmd_I2cRepeaterEnable(SonyDemodulator* dmd, BYTE enable);
ULONG sony_dmd_SoftReset(SonyDemodulator* dmd);
ULONG sony_dmd_SetTunerGateMode(SonyDemodulator* dmd, ULONG on);
ULONG sony_dmd_SetAndSaveRegisterBits(SonyDemodulator* dmd, BYTE address, BYTE bank, BYTE reg, BYTE value, BYTE mask);
// The chip's bring-up from power-on and its wake from sleep, on the control address.
ULONG sony_dmd_PowerOnSequence(SonyDemodulator* dmd);
ULONG sony_dmd_WakeSequence(SonyDemodulator* dmd);

ULONG sony_regset_Add(SonyDemodulator* dmd, BYTE address, BYTE bank, BYTE reg, BYTE value, BYTE mask);
ULONG sony_regset_Apply(SonyDemodulator* dmd);

// I2C access. The board installs the first two as the record's WriteRegister and WriteOneRegister.
ULONG sony_i2c_WriteBlock(SonyI2c* i2c, BYTE deviceAddress, BYTE reg, const BYTE* data, ULONG size);
ULONG sony_i2c_WriteOne(SonyI2c* i2c, BYTE deviceAddress, BYTE reg, BYTE value);
ULONG sony_i2c_WriteMasked(SonyI2c* i2c, BYTE deviceAddress, BYTE reg, BYTE value, BYTE mask);

// Milliseconds of the system time, truncated to 32 bits; differences survive the wrap.
ULONG sony_stopwatch_Start(ULONG* stopwatch);
ULONG sony_stopwatch_Elapsed(ULONG* stopwatch, ULONG* elapsed);
ULONG sony_stopwatch_Sleep(ULONG* stopwatch, ULONG milliseconds);

// 100 log2(x) and 100 log10(x), in integers (0 for x of 0 or 1).
ULONG sony_math_Log2x100(ULONG x);
ULONG sony_math_Log10x100(ULONG x);
