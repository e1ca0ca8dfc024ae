// The integration layer: one Sony demodulator paired with the terrestrial and satellite interfaces
// of its tuner. It brings both up together, runs a whole ISDB-T or ISDB-S tune (demodulator half,
// tuner through the demodulator's repeater, soft reset, lock wait) and puts both to sleep.
//
// The tune's result is the lock wait's: 0 locked, 5 no lock within the limit (1500 ms ISDB-T,
// 1000 ms ISDB-S), 6 the ISDB-T demodulator reports that it cannot lock, 9 cancelled; a failure
// before the wait is returned as it stands. Either way a tune leaves the demodulator active, so
// the monitors work after a wait that timed out.
//
// The repeater is closed again after every tuner call, also when the tuner call failed: on the
// five-stream board several tuners share one address on one bus behind different demodulators,
// and a repeater left open would let the next tuner's traffic reach two chips.
#pragma once

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/sony/sony_dmd.h"
#include "drivers/frontends/sony/sony_tuner.h"

inline constexpr ULONG kSonyIsdbtLockLimitMs = 1500;
inline constexpr ULONG kSonyIsdbsLockLimitMs = 1000;
inline constexpr ULONG kSonyLockPollMs = 10;
inline constexpr ULONG kSonyIsdbsSymbolRateKsps = 28860;

struct SonyInteg {
  SonyDemodulator* demodulator;
  TerrestrialTunerInterface* terrestrialTuner;  // may be null
  SatelliteTunerInterface* satelliteTuner;      // may be null
  ULONG cancelCount;  // cleared at the start of every tune; while non-zero each lock wait ends with 9
};

ULONG sony_integ_Create(SonyInteg* integ, SonyDemodulator* demodulator, const SonyDemodCreateParam* param,
                        SonyI2c* i2c, TerrestrialTunerInterface* terrestrial, SatelliteTunerInterface* satellite);
ULONG sony_integ_Initialize(SonyInteg* integ);
ULONG sony_integ_Sleep(SonyInteg* integ);
ULONG sony_integ_isdbt_Tune(SonyInteg* integ, const ISDBTTuneParameter* param);
ULONG sony_integ_isdbs_Tune(SonyInteg* integ, const ISDBSTuneParameter* param);
ULONG sony_integ_isdbt_WaitLock(SonyInteg* integ);
ULONG sony_integ_isdbs_WaitLock(SonyInteg* integ);
ULONG sony_integ_CheckCancellation(SonyInteg* integ);
