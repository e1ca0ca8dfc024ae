// The integration layer: demodulator and tuner brought up, tuned and put to sleep together.
#include "drivers/frontends/sony/sony_integ.h"

#include "drivers/frontends/sony/sony_dmd_isdbs.h"
#include "drivers/frontends/sony/sony_dmd_isdbt.h"

namespace {

// Runs one tuner call with the repeater open and closes it again whatever the call returned; the
// first failure is the result.
template <typename Call>
ULONG throughRepeater(SonyDemodulator* dmd, Call call) {
  // When opening fails, the tuner call is not made and no close is tried.
  ULONG result = sony_dmd_I2cRepeaterEnable(dmd, 1);
  if (result != kSonyResultOk) return result;
  result = call();
  const ULONG closed = sony_dmd_I2cRepeaterEnable(dmd, 0);
  // A failed close turns a successful call into a failure, so a tune stops there instead of going
  // on to the soft reset.
  return result != kSonyResultOk ? result : closed;
}

// Callers that accept only two states leave c out; it then compares with ~0u as a filler.
bool stateIn(const SonyDemodulator* dmd, ULONG a, ULONG b, ULONG c = ~0u) {
  return dmd->state == a || dmd->state == b || dmd->state == c;
}

// Polls the system's lock test every 10 ms until it locks, reports that it cannot, or the limit
// has passed; the test runs once more in the pass where the limit is reached, so a lock found
// then still counts.
template <typename CheckLock>
ULONG waitLock(SonyInteg* integ, ULONG limitMs, CheckLock checkLock) {
  if (integ == nullptr || integ->demodulator == nullptr) return kSonyResultBadArgument;
  // The demodulator half of a tune sets this state, so a wait without a successful tune before it
  // ends here.
  if (integ->demodulator->state != kSonyStateActive) return kSonyResultWrongState;
  ULONG stopwatch = 0;
  ULONG result = sony_stopwatch_Start(&stopwatch);
  if (result != kSonyResultOk) return result;
  for (;;) {
    ULONG elapsed = 0;
    if ((result = sony_stopwatch_Elapsed(&stopwatch, &elapsed)) != kSonyResultOk) return result;
    // Taken before the lock test, so time spent in the test cannot cost the final try. With a
    // limit of 1500, a pass at 1495 ms is not the last: it sleeps 10 ms, and the pass at about
    // 1505 ms tests once more before the timeout.
    const bool last = elapsed >= limitMs;
    ULONG lock = kSonyLockNotYet;
    if ((result = checkLock(integ->demodulator, &lock)) != kSonyResultOk) return result;
    if (lock == kSonyLockLocked) return kSonyResultOk;
    if (lock == kSonyLockCannot) return kSonyResultCannotLock;
    // Checked after the lock test, so a lock found in the same pass wins over a cancellation, and
    // a cancellation wins over the timeout. A count that is already non-zero on entry still allows
    // one test.
    if (sony_integ_CheckCancellation(integ) == kSonyResultCancelled) return kSonyResultCancelled;
    if (last) return kSonyResultTimeout;
    if ((result = sony_stopwatch_Sleep(&stopwatch, kSonyLockPollMs)) != kSonyResultOk) return result;
  }
}

}  // namespace

ULONG sony_integ_Create(SonyInteg* integ, SonyDemodulator* demodulator, const SonyDemodCreateParam* param,
                        SonyI2c* i2c, TerrestrialTunerInterface* terrestrial, SatelliteTunerInterface* satellite) {
  if (integ == nullptr || demodulator == nullptr || param == nullptr || i2c == nullptr) return kSonyResultBadArgument;
  // The record is filled only once this succeeds; a failure leaves integ as it was.
  const ULONG result = sony_dmd_Create(demodulator, param, i2c);
  if (result != kSonyResultOk) return result;
  integ->demodulator = demodulator;
  integ->terrestrialTuner = terrestrial;
  integ->satelliteTuner = satellite;
  integ->cancelCount = 0;
  return kSonyResultOk;
}

ULONG sony_integ_Initialize(SonyInteg* integ) {
  if (integ == nullptr || integ->demodulator == nullptr) return kSonyResultBadArgument;
  SonyDemodulator* dmd = integ->demodulator;
  // The demodulator must be up first, because the tuner is reached through its repeater.
  ULONG result = sony_dmd_Initialize(dmd);
  if (result != kSonyResultOk) return result;
  return throughRepeater(dmd, [integ] {
    TerrestrialTunerInterface* terr = integ->terrestrialTuner;
    SatelliteTunerInterface* sat = integ->satelliteTuner;
    if (terr != nullptr && terr->Initialize != nullptr) {
      const ULONG r = terr->Initialize(terr);
      // A terrestrial failure skips the satellite half, but throughRepeater still closes the
      // repeater.
      if (r != kSonyResultOk) return r;
    }
    if (sat != nullptr && sat->Initialize != nullptr) return sat->Initialize(sat);
    return kSonyResultOk;
  });
}

ULONG sony_integ_Sleep(SonyInteg* integ) {
  if (integ == nullptr || integ->demodulator == nullptr) return kSonyResultBadArgument;
  SonyDemodulator* dmd = integ->demodulator;
  if (!stateIn(dmd, kSonyStateSleep, kSonyStateIdle, kSonyStateActive)) return kSonyResultWrongState;
  // Reception is stopped before the tuner is put to sleep; if that fails, the tuner is left as it
  // is.
  ULONG result = sony_dmd_Idle(dmd);
  if (result != kSonyResultOk) return result;
  return throughRepeater(dmd, [integ] {
    TerrestrialTunerInterface* terr = integ->terrestrialTuner;
    SatelliteTunerInterface* sat = integ->satelliteTuner;
    if (terr != nullptr && terr->Sleep != nullptr) {
      const ULONG r = terr->Sleep(terr);
      if (r != kSonyResultOk) return r;
    }
    if (sat != nullptr && sat->Sleep != nullptr) return sat->Sleep(sat);
    return kSonyResultOk;
  });
}

ULONG sony_integ_isdbt_Tune(SonyInteg* integ, const ISDBTTuneParameter* param) {
  if (integ == nullptr || param == nullptr || integ->demodulator == nullptr) return kSonyResultBadArgument;
  SonyDemodulator* dmd = integ->demodulator;
  if (!stateIn(dmd, kSonyStateIdle, kSonyStateActive)) return kSonyResultWrongState;
  // Drops a cancellation left from an earlier tune, even when the bandwidth is then refused. One
  // raised from here on, also during the tuner call, is noticed in the lock wait.
  integ->cancelCount = 0;
  if (param->bandwidth != 6 && param->bandwidth != 7 && param->bandwidth != 8) return kSonyResultNotSupported;
  ULONG result = sony_dmd_isdbt_Tune(dmd, param);
  if (result != kSonyResultOk) return result;
  TerrestrialTunerInterface* terr = integ->terrestrialTuner;
  if (terr != nullptr && terr->Tune != nullptr) {
    // The centre frequency goes to the tuner alone, while the bandwidth must be the same on both
    // sides.
    result = throughRepeater(dmd, [&] { return terr->Tune(terr, param->centerFreqKHz, kSonySystemIsdbT, param->bandwidth); });
    // Returning here skips the soft reset, so after a retune the output stays off until a later
    // tune gets through.
    if (result != kSonyResultOk) return result;
  }
  // Must follow the tuner's tune: the reset turns the output on again, and only then is a lock
  // worth waiting for.
  if ((result = sony_dmd_SoftReset(dmd)) != kSonyResultOk) return result;
  return sony_integ_isdbt_WaitLock(integ);
}

ULONG sony_integ_isdbs_Tune(SonyInteg* integ, const ISDBSTuneParameter* param) {
  if (integ == nullptr || param == nullptr || integ->demodulator == nullptr) return kSonyResultBadArgument;
  SonyDemodulator* dmd = integ->demodulator;
  if (!stateIn(dmd, kSonyStateIdle, kSonyStateActive)) return kSonyResultWrongState;
  integ->cancelCount = 0;
  // Unlike the ISDB-T path, nothing in the parameters is checked here; a refusal comes from this
  // call.
  ULONG result = sony_dmd_isdbs_Tune(dmd, param);
  if (result != kSonyResultOk) return result;
  SatelliteTunerInterface* sat = integ->satelliteTuner;
  if (sat != nullptr && sat->Tune != nullptr) {
    // The symbol rate is a fixed constant, not a tune parameter.
    result = throughRepeater(
        dmd, [&] { return sat->Tune(sat, param->centerFreqKHz, kSonySystemIsdbS, kSonyIsdbsSymbolRateKsps); });
    if (result != kSonyResultOk) return result;
  }
  if ((result = sony_dmd_SoftReset(dmd)) != kSonyResultOk) return result;
  return sony_integ_isdbs_WaitLock(integ);
}

ULONG sony_integ_isdbt_WaitLock(SonyInteg* integ) {
  // The ISDB-T test can also report that no lock is possible, which ends the wait before the
  // limit.
  return waitLock(integ, kSonyIsdbtLockLimitMs, sony_dmd_isdbt_CheckTuneLock);
}

ULONG sony_integ_isdbs_WaitLock(SonyInteg* integ) { return waitLock(integ, kSonyIsdbsLockLimitMs, sony_dmd_isdbs_CheckTuneLock); }

ULONG sony_integ_CheckCancellation(SonyInteg* integ) {
  if (integ == nullptr) return kSonyResultBadArgument;
  // Reading does not clear the count, so repeated waits stay cancelled until the next tune resets
  // it.
  return integ->cancelCount != 0 ? kSonyResultCancelled : kSonyResultOk;
}
