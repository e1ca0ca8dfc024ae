// The SMS3230 board's multi-tuner layer: registration with the board's one-source wiring, the
// receiver's reset and start-up at every initialisation, tunes with the feature of the tuner's
// standard, lock and statistics from the receiver, power switched by flags (on) and by a parking
// tune (off), private I/O 0 to 3, 7, 9 and 10, values 128 to 130 and the one-segment switch.
#include "drivers/boards/sms3230/sms3230_board.h"

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/sms3230/sms3230.h"
#include "platform/kernel/sync.h"

namespace {

constexpr BYTE kSupplyGpio = 3;  // low: receiver supply on
constexpr BYTE kResetGpio = 2;   // low: receiver held in reset
constexpr ULONG kSupplySettleMs = 100;
constexpr ULONG kResetPulseMs = 10;
constexpr ULONG kTsPort = 4;
constexpr USHORT kIsdbTBandwidthKHz = 6000;

// The one TS source of every device: source 0 of bridge 0, the tuner numbered by the device.
constexpr BoardWiringRow kRows[] = {{0, 0, CHIP_FOR_ISDBT, kSms3230Address, kSms3230Bus, kTsPort}};

MultiTunerTables g_tables(kSms3230BoardCaptureDevices, kSms3230BoardTunersPerDevice);
// The receiver was reset (and is powered) but its start-up failed.
bool g_startUpPending[kSms3230BoardTuners];

bool ready(BYTE tunerId) {
  return g_tables.known(tunerId) && g_tables.initialized(tunerId) && g_tables.logicalPower(tunerId) &&
         g_tables.frontendReady(tunerId);
}

class TunerMutex {
 public:
  explicit TunerMutex(BYTE tunerId) : mutex_(&Sms3230CoreAPI_TuneRecord(tunerId)->mutex) {
    KeWaitForSingleObject(mutex_, Executive, KernelMode, FALSE, nullptr);
  }
  ~TunerMutex() { KeReleaseMutex(mutex_, FALSE); }
  TunerMutex(const TunerMutex&) = delete;
  TunerMutex& operator=(const TunerMutex&) = delete;

 private:
  PKMUTEX mutex_;
};

// Supply on and a reset pulse: the receiver comes up in its ROM, without firmware. Then the
// firmware download and start-up. A failure leaves the tuner not initialised, so nothing is sent
// to a receiver without firmware until a power-on tries again (from a new reset, since a download
// cut short cannot be continued).
bool resetAndStartUp(BYTE tunerId, Demodulator* demodulator) {
  GPIOwrite(demodulator, 0, kSupplyGpio, 0);
  MultiTuner_Delay(kSupplySettleMs);
  GPIOwrite(demodulator, 0, kResetGpio, 0);
  MultiTuner_Delay(kResetPulseMs);
  GPIOwrite(demodulator, 0, kResetGpio, 1);
  MultiTuner_Delay(kResetPulseMs);
  Sms3230CoreAPI_InitTunerState(demodulator, tunerId);
  ULONG result;
  {
    TunerMutex lock(tunerId);
    result = Sms3230CoreAPI_SoftwareReset(demodulator, tunerId);
  }
  g_startUpPending[tunerId] = result == 0;
  g_tables.setInitialized(tunerId, result != 0);
  if (result == 0) MultiTuner_Trace("(MultiTuner_TunerInitialization) Sms3230CoreAPI_SoftwareReset() Failed !");
  return result != 0;
}

// PrivateIOControlSetTunerPower: on sets the power flags; off parks the receiver with a tune at 0 Hz
// and clears them.
ULONG setTunerPower(BYTE tunerId, bool on, Demodulator* demodulator) {
  if (!g_tables.known(tunerId)) return 0;
  if (on && !g_tables.initialized(tunerId) && g_startUpPending[tunerId]) resetAndStartUp(tunerId, demodulator);
  MultiTuner_TraceFormat("(PrivateIOControlSetTunerPower) Tuner %d On %d Power %d Ready %d", tunerId, on,
                         g_tables.logicalPower(tunerId), g_tables.frontendReady(tunerId));
  if (!g_tables.initialized(tunerId)) return 1;
  if (on) {
    if (!g_tables.logicalPower(tunerId)) g_tables.setLogicalPower(tunerId, true);
    if (!g_tables.frontendReady(tunerId)) g_tables.setFrontendReady(tunerId, true);
  } else if (g_tables.logicalPower(tunerId)) {
    const Sms3230TuneParameter park{0, 0, 0};
    Sms3230CoreAPI_SetFrequencyAndBandwidth(demodulator, tunerId, &park);
    g_tables.setLogicalPower(tunerId, false);
    g_tables.setFrontendReady(tunerId, false);
  }
  return 1;
}

// Sets the tuner's standard and hands the receiver the standard's feature (the receiver tunes
// again at once when it is tuned to something else).
void selectStandard(BYTE tunerId, ULONG standard, Demodulator* demodulator) {
  MultiTuner_SetDemodulatorTuningFeature(demodulator, tunerId, Sms3230Board_FeatureOf(standard));
  g_tables.setCurrentStandard(tunerId, standard);
}

}  // namespace

ULONG Sms3230Board_FeatureOf(ULONG standard) {
  switch (standard) {
    case kSms3230StandardFullSegment: return 0;
    case kSms3230StandardThirdMode: return 2;
    default: return 1;
  }
}

MultiTunerTables& Sms3230Board_tables() { return g_tables; }
bool Sms3230Board_startUpPending(BYTE tunerId) {
  return tunerId < kSms3230BoardTuners && g_startUpPending[tunerId];
}

extern "C" __attribute__((visibility("default"))) void Sms3230Board_reset() {
  g_tables.reset();
  for (bool& pending : g_startUpPending) pending = false;
}

ULONG MultiTuner_GetTotalTunersInfo(MultiTunerBoardConfig* pDeviceExtension, Endeavour*) {
  if (pDeviceExtension == nullptr) return 1;
  const int index = g_tables.registerDevice(pDeviceExtension, kRows, 0);
  if (index < 0) return 0;
  g_startUpPending[index] = false;
  return 1;
}

VOID MultiTuner_ReleaseDevice(MultiTunerBoardConfig* pDeviceExtension) { g_tables.releaseDevice(pDeviceExtension); }

ULONG MultiTuner_TunerInitialization(BYTE TunerDeviceID, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  // The reset wipes the receiver's firmware, so it starts up again even when it was initialised
  // before (the device returning to full power). A failed start-up does not fail the device's
  // start: the tuner stays uninitialised and its next power-on tries again.
  resetAndStartUp(TunerDeviceID, demodulator);
  return 1;
}

ULONG MultiTuner_TunerUnInitialization(BYTE TunerDeviceID, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  if (g_tables.initialized(TunerDeviceID)) g_tables.setInitialized(TunerDeviceID, false);
  g_startUpPending[TunerDeviceID] = false;
  GPIOwrite(demodulator, 0, kSupplyGpio, 1);
  return 1;
}

ULONG MultiTuner_TunerSetFrequency(BYTE TunerDeviceID, MultiTunerTuneParameter* parameter,
                                   Demodulator* demodulator) {
  if (parameter == nullptr || !ready(TunerDeviceID)) return 0;
  const Sms3230TuneParameter tune{parameter->Frequency, 0,
                                  Sms3230Board_FeatureOf(g_tables.currentStandard(TunerDeviceID))};
  // An ISDB-T channel is 6 MHz wide whatever the request said: the caller learns what is tuned.
  parameter->BandWidth = kIsdbTBandwidthKHz;
  const ULONG result = Sms3230CoreAPI_SetFrequencyAndBandwidth(demodulator, TunerDeviceID, &tune);
  MultiTuner_TraceFormat("(MultiTuner_TunerSetFrequency) Result : 0x%x", result);
  return result;
}

ULONG MultiTuner_TunerCheckLockStatus(BYTE TunerDeviceID, ULONG* locked, Demodulator* demodulator) {
  if (locked == nullptr || !ready(TunerDeviceID)) return 0;
  return Sms3230CoreAPI_CheckLockStatus(demodulator, TunerDeviceID, locked);
}

ULONG MultiTuner_TunerGetStrength(BYTE TunerDeviceID, BYTE* strength, Demodulator*) {
  if (strength == nullptr || !ready(TunerDeviceID)) return 0;
  TunerMutex lock(TunerDeviceID);
  const Sms3230TunerState* state = Sms3230CoreAPI_TunerState(TunerDeviceID);
  *strength = state->tuned ? state->strength : 0;
  return 1;
}

ULONG MultiTuner_TunerGetQuality(BYTE TunerDeviceID, BYTE* quality, Demodulator*) {
  if (quality == nullptr || !ready(TunerDeviceID)) return 0;
  TunerMutex lock(TunerDeviceID);
  const Sms3230TunerState* state = Sms3230CoreAPI_TunerState(TunerDeviceID);
  *quality = state->tuned ? state->quality : 0;
  return 1;
}

ULONG MultiTuner_TunerPowerSaving(BYTE TunerDeviceID, ULONG on, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  if (!g_tables.powerSavingEnabled(TunerDeviceID)) return 1;
  return setTunerPower(TunerDeviceID, on != 0, demodulator);
}

// The board has no LNB: requests do nothing and its power-good reads 0.
ULONG MultiTuner_LNBPowerControl(BYTE TunerDeviceID, ULONG, Demodulator*) {
  return g_tables.known(TunerDeviceID) ? 1 : 0;
}

ULONG MultiTuner_LNBPowerShortDetect(BYTE TunerDeviceID, ULONG* powerGood, Demodulator*) {
  if (powerGood == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  *powerGood = 0;
  return 1;
}

// ISDB-T carries no TSID to select.
ULONG MultiTuner_TunerSetTSID(BYTE, USHORT, Demodulator*) { return 0; }

ULONG MultiTuner_SetoneSeg(BYTE TunerDeviceID, ULONG bisoneSeg, Demodulator* demodulator) {
  if (!ready(TunerDeviceID)) return 0;
  if (bisoneSeg)
    selectStandard(TunerDeviceID, kSms3230StandardOneSegment, demodulator);
  else if (g_tables.currentStandard(TunerDeviceID) == kSms3230StandardThirdMode)
    selectStandard(TunerDeviceID, kSms3230StandardThirdMode, demodulator);
  else
    selectStandard(TunerDeviceID, kSms3230StandardFullSegment, demodulator);
  return 1;
}

ULONG MultiTuner_TunerPrivateIOControl(BYTE TunerDeviceID, ULONG code, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  const auto userPower = [&](bool on) { setTunerPower(TunerDeviceID, on, demodulator); };
  if (g_tables.powerControl(TunerDeviceID, code & 0xFF, userPower)) return 1;
  switch (code & 0xFF) {
    case kSms3230PrivateFullSegment: selectStandard(TunerDeviceID, kSms3230StandardFullSegment, demodulator); break;
    case kSms3230PrivateOneSegment: selectStandard(TunerDeviceID, kSms3230StandardOneSegment, demodulator); break;
    case kSms3230PrivateThirdMode: selectStandard(TunerDeviceID, kSms3230StandardThirdMode, demodulator); break;
    default: break;
  }
  return 1;
}

ULONG MultiTuner_GetTunerPrivateIOValue(BYTE TunerDeviceID, ULONG code, ULONG* value, Demodulator*) {
  if (value == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  g_tables.commonPrivateValue(TunerDeviceID, code, value);
  return 1;
}
