// The five-stream ISDB board's multi-tuner layer: registration with the board's wiring, the Sony
// context built on a tuner's first tune, tune and lock through the integration layer, statistics
// from the kept C/N, the backend and LNB supplies on the bridge's GPIO, and private I/O 7 and 8.
#include "drivers/boards/five_stream/five_stream.h"

#include <cstring>
#include <utility>

#include "drivers/boards/common/multituner.h"
#include "drivers/boards/five_stream/five_stream_wiring.h"
#include "drivers/frontends/sony/sony_dmd_config.h"
#include "drivers/frontends/sony/sony_dmd_isdbs.h"
#include "drivers/frontends/sony/sony_dmd_isdbt.h"

namespace {

using five_stream::kWiring;

// Runs the board's ISDB tuners, whose state sits in global arrays indexed by tuner number.
// Power-on switches the shared backend and marks a tuner ready, but the Sony context is only built
// by its first tune and is reused until the backend goes off or the tuner is uninitialised. ISDB-T
// tunes as soon as the frequency arrives, while ISDB-S keeps it and tunes when the TSID follows.
// Calls into the chip library run inside a PortingScope, which lends the caller's Demodulator to
// the I2C callbacks.
constexpr auto kRows = five_stream::boardRows(kWiring);

constexpr BYTE kBackendGpio = 7;  // low: backend supply on
constexpr BYTE kResetGpio = 2;    // low: demodulators and tuners held in reset
constexpr BYTE kLnbGpio = 11;     // high: LNB supply on
constexpr BYTE kLnbPowerGoodGpio = 10;
constexpr ULONG kBackendSettleMs = 100;
constexpr ULONG kResetPulseMs = 10;
constexpr ULONG kBackendOffMs = 50;
constexpr ULONG kIsdbtBandwidthMHz = 6;

// The demodulator settings every tuner gets after its initialisation, in this order (id, value).
constexpr std::pair<ULONG, LONG> kDemodConfig[] = {{0, 0},  {1, 0},  {6, 1},  {7, 0},  {8, 3},
                                                   {9, 3},  {10, 3}, {45, 1}, {20, 5}, {43, 3}};

MultiTunerTables g_tables(kFiveStreamCaptureDevices, kFiveStreamTunersPerDevice);
FiveStreamTuner g_tuners[kFiveStreamTuners];


// Says only that the tuner is powered and may be tuned. Whether a Sony context exists is a
// separate question, asked through contextCreated, because the context comes with the first tune.
bool ready(BYTE tunerId) {
  return g_tables.known(tunerId) && g_tables.initialized(tunerId) && g_tables.globalPower(tunerId) &&
         g_tables.frontendReady(tunerId);
}

bool contextCreated(BYTE tunerId) { return g_tuners[tunerId].SystemTunerContextCreatedFlag != 0; }

// Hands the tuner's Demodulator to the porting callbacks for the chip-library calls in scope.
class PortingScope {
 public:
  // The reference points into the global tuner array, so it stays valid even when the context is
  // dropped while the scope is open. The destructor then writes a null into the emptied record,
  // which remains all zero.
  PortingScope(BYTE tunerId, Demodulator* demodulator) : user_(g_tuners[tunerId].context.portingUser) {
    user_.puserDeviceExtension = demodulator;
  }
  ~PortingScope() { user_.puserDeviceExtension = nullptr; }
  PortingScope(const PortingScope&) = delete;
  PortingScope& operator=(const PortingScope&) = delete;

 private:
  I2cPortingUser& user_;
};

// A dropped context is empty again: the library refuses it without touching the bus.
void dropContext(BYTE tunerId) {
  FiveStreamTuner& t = g_tuners[tunerId];
  // Flag and contents go together: a set flag over an emptied context would let tunes and queries
  // through to records that hold nothing.
  t.SystemTunerContextCreatedFlag = 0;
  std::memset(static_cast<void*>(&t.context), 0, sizeof t.context);
}

void clearTunerValues(BYTE tunerId) {
  FiveStreamTuner& t = g_tuners[tunerId];
  t.centerFreqKHz = 0;
  t.tsid = 0;
  t.cn = 0;
  dropContext(tunerId);
}

// Builds the tuner's Sony context: porting records, HELENE, demodulator with its tuner,
// initialisation of both, the demodulator's settings. False when a step failed; the context then
// stays empty, so the next tune tries again.
bool buildContext(BYTE tunerId, Demodulator* demodulator) {
  FiveStreamTuner& t = g_tuners[tunerId];
  SonyTunerContext& c = t.context;
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  // Bus and demodulator address depend on the slot within the device, whereas the tuner chip's
  // address is the same constant for all slots.
  const five_stream::SlotWiring& wiring = kWiring[g_tables.slotOf(tunerId)];
  c.portingUser = {demodulator, wiring.bus, g_tables.captureIndexOf(tunerId)};
  // The record points back into the context that contains it, so a context must not be copied or
  // moved once built; the global array keeps it in place.
  c.i2c = {I2C_OrrelPorting_Read, I2C_OrrelPorting_Write, I2C_OrrelPorting_ReadRegister, sony_i2c_WriteBlock,
           sony_i2c_WriteOne, 0, 0, &c.portingUser};
  // The pointer was already stored above; the scope is here for its destructor, which takes it out
  // again on both the success and the failure path.
  PortingScope scope(tunerId, demodulator);
  bool built = false;
  // The HELENE comes first because it fills the terrestrial and satellite tuner records that the
  // integration layer is handed next.
  if (sony_tuner_helene_Create(&c.terrestrial, &c.satellite, 0, kHeleneI2cAddress, &c.i2c, 0, &c.helene) !=
      kSonyResultOk) {
    MultiTuner_Trace("(MultiTuner_TunerSetFrequency) sony_tuner_helene_Create() Failed !");
  } else {
    const SonyDemodCreateParam param{1, wiring.demodAddress, 1};
    if (sony_integ_Create(&c.integ, &c.demodulator, &param, &c.i2c, &c.terrestrial, &c.satellite) !=
        kSonyResultOk) {
      MultiTuner_Trace("(MultiTuner_TunerSetFrequency) sony_integ_Create() Failed !");
    } else if (sony_integ_Initialize(&c.integ) != kSonyResultOk) {
      MultiTuner_Trace("(MultiTuner_TunerSetFrequency) sony_integ_Initialize() Failed !");
    } else {
      // The settings follow the initialisation and go in table order. Their results are not
      // examined, so a refused setting does not fail the build.
      for (const auto& [id, value] : kDemodConfig) sony_dmd_SetConfig(&c.demodulator, id, value);
      built = true;
    }
  }
  if (!built) {
    dropContext(tunerId);
    return false;
  }
  t.SystemTunerContextCreatedFlag = 1;
  return true;
}

// Results of a tune that count as tuned: locked, no lock within the wait, cannot lock.
bool tuned(ULONG result) {
  // A missing lock is no failure of the tune: the frequency was set, and the lock query tells
  // whether a signal is there. Other results, such as a refused context, count as failures.
  return result == kSonyResultOk || result == kSonyResultTimeout || result == kSonyResultCannotLock;
}

ULONG isdbtTune(BYTE tunerId, Demodulator* demodulator) {
  FiveStreamTuner& t = g_tuners[tunerId];
  const ISDBTTuneParameter param{t.centerFreqKHz, kIsdbtBandwidthMHz};
  PortingScope scope(tunerId, demodulator);
  return sony_integ_isdbt_Tune(&t.context.integ, &param);
}

ULONG isdbsTune(BYTE tunerId, Demodulator* demodulator) {
  // Uses the frequency kept by SetFrequency and the TSID kept by SetTSID, so both must have been
  // stored before this runs.
  FiveStreamTuner& t = g_tuners[tunerId];
  const ISDBSTuneParameter param{t.centerFreqKHz, t.tsid, kSonyTsidTypeId};
  PortingScope scope(tunerId, demodulator);
  return sony_integ_isdbs_Tune(&t.context.integ, &param);
}

void powerOn(BYTE tunerId, Demodulator* demodulator) {
  if (!g_tables.initialized(tunerId)) return;
  // The backend is shared by the device's tuners: the first one to power on switches and resets
  // it, and the later ones only mark themselves ready. Resetting it again would wipe the chips of
  // tuners already running.
  if (!g_tables.globalPower(tunerId)) {
    MultiTuner_Trace("Backend Power On And Hardware Reset !");
    MultiTuner_BackendPowerOnAndReset(demodulator, kBackendGpio, kBackendSettleMs, kResetGpio, kResetPulseMs);
    g_tables.setGlobalPower(tunerId, true);
  }
  if (!g_tables.logicalPower(tunerId)) {
    g_tables.setFrontendReady(tunerId, true);
    g_tables.setLogicalPower(tunerId, true);
  }
}

// The backend of the tuner's capture device is off (or being switched off): no tuner of it is
// powered, and every Sony context is built again on the next tune.
void forgetBackend(BYTE tunerId) {
  g_tables.setGlobalPower(tunerId, false);
  const BYTE first = g_tables.firstTunerOf(tunerId);
  // Goes over the whole device, not just the calling tuner, because the supply loss takes the
  // set-up out of the other tuners' chips as well.
  for (BYTE n = first; n < first + kFiveStreamTunersPerDevice; ++n) {
    dropContext(n);
    g_tables.setFrontendReady(n, false);
  }
}

void powerOff(BYTE tunerId, Demodulator* demodulator) {
  // Sleep needs the bus and a built context, so it comes before any supply is switched. The
  // context itself survives if the backend stays on for other tuners, and the next tune reuses it.
  if (contextCreated(tunerId)) {
    PortingScope scope(tunerId, demodulator);
    sony_integ_Sleep(&g_tuners[tunerId].context.integ);
  }
  g_tables.setLogicalPower(tunerId, false);
  // Read before the request is withdrawn, because the withdrawal may change it. The pin is driven
  // low only if the supply was on and no other tuner still asks for it.
  const bool supplyWasOn = g_tables.lnbPowerState(tunerId);
  if (!g_tables.requestLnbPower(tunerId, false) && supplyWasOn) GPIOwrite(demodulator, 0, kLnbGpio, 0);
  // Asked only after this tuner's own power mark was cleared above; otherwise the device would
  // never look idle to its last tuner.
  if (g_tables.captureDeviceIdle(g_tables.captureIndexOf(tunerId)) && g_tables.globalPower(tunerId)) {
    MultiTuner_Trace("Backend Power Off !");
    GPIOwrite(demodulator, 0, kBackendGpio, 1);
    MultiTuner_Delay(kBackendOffMs);
    forgetBackend(tunerId);
  }
}

}  // namespace

MultiTunerTables& FiveStream_tables() { return g_tables; }
FiveStreamTuner& FiveStream_tuner(BYTE tunerId) { return g_tuners[tunerId % kFiveStreamTuners]; }

extern "C" __attribute__((visibility("default"))) void FiveStream_reset() {
  g_tables.reset();
  std::memset(static_cast<void*>(g_tuners), 0, sizeof g_tuners);
}

ULONG MultiTuner_GetTotalTunersInfo(MultiTunerBoardConfig* pDeviceExtension, Endeavour*) {
  // A null device is accepted with 1 and nothing is registered.
  if (pDeviceExtension == nullptr) return 1;
  const int index = g_tables.registerDevice(pDeviceExtension, kRows, 0);
  if (index < 0) return 0;
  for (int slot = 0; slot < kFiveStreamTunersPerDevice; ++slot)
    clearTunerValues(static_cast<BYTE>(index * kFiveStreamTunersPerDevice + slot));
  return 1;
}

VOID MultiTuner_ReleaseDevice(MultiTunerBoardConfig* pDeviceExtension) { g_tables.releaseDevice(pDeviceExtension); }

ULONG MultiTuner_TunerInitialization(BYTE TunerDeviceID, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  // Slot 0 stands for the whole device, so its call has to precede any power-on: it switches both
  // supplies off, withdraws all power and LNB requests and drops the contexts.
  if (g_tables.slotOf(TunerDeviceID) == 0) {
    // The device starts (or returns to full power) with its backend and LNB supply off: what the
    // tables said of them before no longer holds.
    GPIOwrite(demodulator, 0, kBackendGpio, 1);
    GPIOwrite(demodulator, 0, kLnbGpio, 0);
    const BYTE first = g_tables.firstTunerOf(TunerDeviceID);
    for (BYTE n = first; n < first + kFiveStreamTunersPerDevice; ++n) {
      g_tables.setLogicalPower(n, false);
      g_tables.requestLnbPower(n, false);
    }
    forgetBackend(TunerDeviceID);
  }
  g_tables.setInitialized(TunerDeviceID, true);
  // The mutex belongs to the pair of device and bus, so it is set up before the first transfer. Do
  // not call this while a transfer on that bus may hold it.
  KeInitializeMutex(
      I2cBusMutex(g_tables.captureIndexOf(TunerDeviceID), kWiring[g_tables.slotOf(TunerDeviceID)].bus), 0);
  return 1;
}

ULONG MultiTuner_TunerUnInitialization(BYTE TunerDeviceID, Demodulator*) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  g_tables.setInitialized(TunerDeviceID, false);
  // The next tune after a new initialisation then builds the context afresh. The power marks and
  // pins are not changed here.
  dropContext(TunerDeviceID);
  return 1;
}

ULONG MultiTuner_TunerSetFrequency(BYTE TunerDeviceID, MultiTunerTuneParameter* parameter,
                                   Demodulator* demodulator) {
  if (parameter == nullptr || !ready(TunerDeviceID)) return 0;
  FiveStreamTuner& t = g_tuners[TunerDeviceID];
  // Kept in whole kHz with the rest cut off, so 473142857 Hz becomes 473142. It is stored before
  // the context is built and outlasts the call, as a satellite tune reads it later.
  t.centerFreqKHz = parameter->Frequency / 1000;
  if (!contextCreated(TunerDeviceID) && !buildContext(TunerDeviceID, demodulator)) return 0;
  // A satellite tune needs the TSID: it happens when that arrives.
  if (g_tables.currentStandard(TunerDeviceID) != kFiveStreamStandardIsdbT) return 1;
  return tuned(isdbtTune(TunerDeviceID, demodulator)) ? 1 : 0;
}

ULONG MultiTuner_TunerCheckLockStatus(BYTE TunerDeviceID, ULONG* locked, Demodulator* demodulator) {
  if (locked == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  *locked = 0;
  // A known tuner that is not ready or has never been tuned is no error: the answer is "not
  // locked" with result 1. The strength and quality queries follow the same rule with 0.
  if (!ready(TunerDeviceID) || !contextCreated(TunerDeviceID)) return 1;
  FiveStreamTuner& t = g_tuners[TunerDeviceID];
  PortingScope scope(TunerDeviceID, demodulator);
  const ULONG result = g_tables.currentStandard(TunerDeviceID) == kFiveStreamStandardIsdbT ? IsISDBTDmdLocked(&t.context.demodulator)
                                                              : IsISDBSDmdLocked(&t.context.demodulator);
  *locked = result == kSonyResultOk ? 1 : 0;
  return 1;
}

ULONG MultiTuner_TunerGetStrength(BYTE TunerDeviceID, BYTE* strength, Demodulator* demodulator) {
  if (strength == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  *strength = 0;
  if (!ready(TunerDeviceID) || !contextCreated(TunerDeviceID)) return 1;
  FiveStreamTuner& t = g_tuners[TunerDeviceID];
  PortingScope scope(TunerDeviceID, demodulator);
  LONG cnr = 0;
  ULONG result;
  if (g_tables.currentStandard(TunerDeviceID) == kFiveStreamStandardIsdbT) {
    result = sony_dmd_isdbt_MonitorCNR(&t.context.demodulator, &cnr);
  } else {
    ULONG satellite = 0;
    // The satellite monitor delivers an unsigned figure, so it goes through its own variable
    // before joining the signed one used for terrestrial.
    result = sony_dmd_isdbs_MonitorCNR(&t.context.demodulator, &satellite);
    cnr = static_cast<LONG>(satellite);
  }
  // A failed reading reports strength 0 but leaves the kept C/N of the last good reading, which
  // the quality query goes on using.
  if (result != kSonyResultOk) return 1;
  // A C/N below 0 dB counts as none.
  t.cn = cnr > 0 ? static_cast<ULONG>(cnr / 10) : 0;
  *strength = static_cast<BYTE>(t.cn / 100);
  return 1;
}

// Strength and quality are two halves of one kept figure. A monitor value of 23456 is kept as
// 2345, so strength gives 23 and quality 45. Nothing is read here, so strength has to be asked
// first to get a fresh pair.
ULONG MultiTuner_TunerGetQuality(BYTE TunerDeviceID, BYTE* quality, Demodulator*) {
  if (quality == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  *quality = 0;
  if (!ready(TunerDeviceID) || !contextCreated(TunerDeviceID)) return 1;
  *quality = static_cast<BYTE>(g_tuners[TunerDeviceID].cn % 100);
  return 1;
}

ULONG MultiTuner_TunerPowerSaving(BYTE TunerDeviceID, ULONG on, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  // Disabled power saving turns the request into a success without switching; private I/O power
  // codes do not pass this check.
  if (!g_tables.powerSavingEnabled(TunerDeviceID)) return 1;
  if (on)
    powerOn(TunerDeviceID, demodulator);
  else
    powerOff(TunerDeviceID, demodulator);
  return 1;
}

ULONG MultiTuner_LNBPowerControl(BYTE TunerDeviceID, ULONG on, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  // The tables combine the requests of the tuners sharing the supply, so switching off for one
  // keeps the pin high while another still needs it. The pin is written each time, and its result
  // is the answer.
  const bool supply = g_tables.requestLnbPower(TunerDeviceID, on != 0);
  return GPIOwrite(demodulator, 0, kLnbGpio, supply ? 1 : 0) ? 1 : 0;
}

ULONG MultiTuner_LNBPowerShortDetect(BYTE TunerDeviceID, ULONG* powerGood, Demodulator* demodulator) {
  if (powerGood == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  // With the supply off the power-good pin is not consulted and the answer is good, so that an
  // unpowered output is not reported as a short.
  if (!g_tables.lnbPowerState(TunerDeviceID)) {
    *powerGood = 1;
    return 1;
  }
  BYTE level = 0;
  if (!GPIOread(demodulator, 0, kLnbPowerGoodGpio, &level)) return 0;
  *powerGood = level == 1 ? 1 : 0;
  return 1;
}

ULONG MultiTuner_TunerSetTSID(BYTE TunerDeviceID, USHORT tsid, Demodulator* demodulator) {
  if (!ready(TunerDeviceID) || !contextCreated(TunerDeviceID)) return 0;
  FiveStreamTuner& t = g_tuners[TunerDeviceID];
  // Stored before the standard is checked: in terrestrial mode the call returns 0, but a later
  // switch to ISDB-S tunes with this TSID.
  t.tsid = tsid;
  if (g_tables.currentStandard(TunerDeviceID) != kFiveStreamStandardIsdbS) return 0;
  return tuned(isdbsTune(TunerDeviceID, demodulator)) ? 1 : 0;
}

ULONG MultiTuner_SetoneSeg(BYTE, ULONG, Demodulator*) { return 1; }

ULONG MultiTuner_TunerPrivateIOControl(BYTE TunerDeviceID, ULONG code, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  const auto userPower = [&](bool on) {
    if (on)
      powerOn(TunerDeviceID, demodulator);
    else
      powerOff(TunerDeviceID, demodulator);
  };
  if (g_tables.powerControl(TunerDeviceID, code & 0xFF, userPower)) return 1;
  switch (code & 0xFF) {
    // The switches tune again at once whatever state the tuner is in; an empty context refuses.
    case TunerPrivate_SwitchToIsdbT:
      // The tune's result is not examined and the standard changes either way, so after a refused
      // tune the next frequency is still handled as ISDB-T.
      isdbtTune(TunerDeviceID, demodulator);
      g_tables.setCurrentStandard(TunerDeviceID, kFiveStreamStandardIsdbT);
      break;
    case TunerPrivate_SwitchToIsdbS:
      // Tunes with the last stored frequency and TSID, both 0 after registration. From then on
      // SetFrequency only stores the frequency and waits for SetTSID.
      isdbsTune(TunerDeviceID, demodulator);
      g_tables.setCurrentStandard(TunerDeviceID, kFiveStreamStandardIsdbS);
      break;
    default: break;
  }
  return 1;
}

ULONG MultiTuner_GetTunerPrivateIOValue(BYTE TunerDeviceID, ULONG code, ULONG* value, Demodulator*) {
  if (value == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  // This board adds no values of its own; the shared tables answer, and the result is 1 for any
  // code once the tuner is known.
  g_tables.commonPrivateValue(TunerDeviceID, code, value);
  return 1;
}
