// The two-terrestrial two-satellite board's multi-tuner layer: registration with the board's
// wiring, readiness, tune through the TC90522 reset, the R850 or RT710 and the channel search,
// lock and statistics from the TC90522, backend power with the chips' initialisation once per
// backend power cycle, the shared LNB supply, and private codes 0 to 3.
#include "drivers/boards/two_plus_two/two_plus_two.h"

#include <cstring>

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/r850/r850.h"
#include "drivers/frontends/rt710/rt710.h"
#include "drivers/frontends/tc90522/tc90522.h"

namespace {

constexpr BYTE kBackendGpio = 7;  // low: backend supply on
constexpr BYTE kResetGpio = 2;    // low: frontend chips held in reset
constexpr BYTE kLnbGpio = 11;     // high: LNB supply on
constexpr BYTE kLnbPowerGoodGpio = 10;

constexpr BYTE kPositionS0 = 1;
constexpr BYTE kPositionS1 = 3;

// TsSourceConfig order: S0, S1, T0, T1.
constexpr BoardWiringRow kRows[] = {
    {0, 1, CHIP_FOR_ISDBS, TC90522_HalfAddress(1), kTC90522Bus, 1},
    {1, 3, CHIP_FOR_ISDBS, TC90522_HalfAddress(3), kTC90522Bus, 2},
    {2, 0, CHIP_FOR_ISDBT, TC90522_HalfAddress(0), kTC90522Bus, 3},
    {3, 2, CHIP_FOR_ISDBT, TC90522_HalfAddress(2), kTC90522Bus, 4},
};

MultiTunerTables g_tables(kTwoPlusTwoCaptureDevices, kTwoPlusTwoTunersPerDevice);
// Per capture device: SystemDemodStage2InitializationFlag and the frontend mutex.
ULONG g_stage2[kTwoPlusTwoCaptureDevices];
KMUTEX g_frontendMutex[kTwoPlusTwoCaptureDevices];

BYTE positionOf(BYTE tunerId) { return static_cast<BYTE>(tunerId & 3); }
int captureIndexOf(BYTE tunerId) { return tunerId / kTwoPlusTwoTunersPerDevice; }
BYTE firstTunerOf(BYTE tunerId) { return static_cast<BYTE>(tunerId & ~3); }
bool satellite(BYTE tunerId) { return (tunerId & 1) != 0; }

bool ready(BYTE tunerId) {
  return g_tables.known(tunerId) && g_tables.initialized(tunerId) && g_tables.demodInitialized(tunerId) &&
         g_tables.globalPower(tunerId);
}

// The backend of the tuner's device is off: the common registers, every half and every tuner chip
// of the device are initialised again at their next power-on.
void forgetBackend(BYTE tunerId) {
  g_tables.setGlobalPower(tunerId, false);
  g_stage2[captureIndexOf(tunerId)] = 0;
  const BYTE first = firstTunerOf(tunerId);
  for (BYTE n = first; n < first + kTwoPlusTwoTunersPerDevice; ++n) {
    g_tables.setDemodInitialized(n, false);
    g_tables.setTunerInitialized(n, false);
  }
}

ULONG initialiseTuner(BYTE tunerId, Demodulator* demodulator) {
  if (satellite(tunerId)) {
    const ULONG result =
        RT710_Initialization(demodulator, tunerId) == 1 ? RT710_Init(demodulator, tunerId) : 0;
    MultiTuner_TraceFormat("RT710ErrorType : 0x%x", result);
    return result;
  }
  const ULONG result =
      R850_Initialization(demodulator, tunerId) == 1 ? R850_Init(demodulator, tunerId, kR850StandardIsdbT) : 0;
  MultiTuner_TraceFormat("R850ErrorCode : 0x%x", result);
  return result;
}

// The power-on sequence; `settleMs` after the backend supply comes on.
void powerOn(BYTE tunerId, Demodulator* demodulator, ULONG settleMs, const char* backendOnTrace) {
  if (!g_tables.globalPower(tunerId)) {
    MultiTuner_Trace(backendOnTrace);
    MultiTuner_BackendPowerOnAndReset(demodulator, kBackendGpio, settleMs, kResetGpio, kTwoPlusTwoResetPulseMs);
    g_tables.setGlobalPower(tunerId, true);
  }
  if (g_tables.logicalPower(tunerId)) return;
  if (!g_tables.demodInitialized(tunerId) && TC90522_Initialization(demodulator, tunerId) == 1)
    g_tables.setDemodInitialized(tunerId, true);
  if (!g_tables.tunerInitialized(tunerId) && initialiseTuner(tunerId, demodulator) == 1)
    g_tables.setTunerInitialized(tunerId, true);
  g_tables.setLogicalPower(tunerId, true);
}

void powerOff(BYTE tunerId, Demodulator* demodulator, const char* backendOffTrace) {
  g_tables.setLogicalPower(tunerId, false);
  const BYTE position = positionOf(tunerId);
  if (position == kPositionS0 || position == kPositionS1) {
    const bool supplyWasOn = g_tables.lnbPowerState(tunerId);
    if (!g_tables.requestLnbPower(tunerId, false) && supplyWasOn) GPIOwrite(demodulator, 0, kLnbGpio, 0);
  }
  if (g_tables.captureDeviceIdle(captureIndexOf(tunerId)) && g_tables.globalPower(tunerId)) {
    MultiTuner_Trace(backendOffTrace);
    GPIOwrite(demodulator, 0, kBackendGpio, 1);
    MultiTuner_Delay(kTwoPlusTwoPowerOffMs);
    forgetBackend(tunerId);
  }
}

// PrivateIOControlSetTunerPower: the power sequences without the power-saving test, with the
// shorter settling after the backend supply comes on.
ULONG privatePower(BYTE tunerId, bool on, Demodulator* demodulator) {
  if (!g_tables.known(tunerId)) return 0;
  if (!g_tables.initialized(tunerId)) return 1;
  if (on)
    powerOn(tunerId, demodulator, kTwoPlusTwoPrivatePowerOnSettleMs,
            "(PrivateIOControlSetTunerPower) Backend Power On And Hardware Reset !");
  else
    powerOff(tunerId, demodulator, "(PrivateIOControlSetTunerPower) Backend Power Off !");
  return 1;
}

}  // namespace

MultiTunerTables& TwoPlusTwo_tables() { return g_tables; }

bool TwoPlusTwo_stage2(int captureIndex) {
  return captureIndex >= 0 && captureIndex < kTwoPlusTwoCaptureDevices && g_stage2[captureIndex] != 0;
}

extern "C" __attribute__((visibility("default"))) void TwoPlusTwo_reset() {
  g_tables.reset();
  std::memset(g_stage2, 0, sizeof g_stage2);
}

// ---- What the TC90522 driver asks of the board ----

PKMUTEX TC90522_FrontendMutex(BYTE TunerDeviceID) {
  if (!g_tables.known(TunerDeviceID)) return nullptr;
  return &g_frontendMutex[captureIndexOf(TunerDeviceID)];
}

BOOLEAN TC90522_Stage2Initialized(BYTE TunerDeviceID) {
  return g_tables.known(TunerDeviceID) && g_stage2[captureIndexOf(TunerDeviceID)] != 0;
}

VOID TC90522_SetStage2Initialized(BYTE TunerDeviceID) {
  if (g_tables.known(TunerDeviceID)) g_stage2[captureIndexOf(TunerDeviceID)] = 1;
}

// The R850 (even numbers) and RT710 (odd numbers) records: one per tuner pair, number >> 1.
ULONG R850_InstanceOf(BYTE TunerDeviceID) {
  return TunerDeviceID < kTwoPlusTwoTuners ? ULONG{TunerDeviceID} >> 1 : kR850Instances;
}

ULONG RT710_InstanceOf(BYTE TunerDeviceID) {
  return TunerDeviceID < kTwoPlusTwoTuners ? ULONG{TunerDeviceID} >> 1 : kRT710Instances;
}

// ---- The fourteen operations ----

ULONG MultiTuner_GetTotalTunersInfo(MultiTunerBoardConfig* pDeviceExtension, Endeavour*) {
  if (pDeviceExtension == nullptr) return 1;
  MultiTuner_Trace("(MultiTuner_GetTotalTunersInfo) Quad ISDB-T/ISDB-S tuners configure... ");
  const int index = g_tables.registerDevice(pDeviceExtension, kRows, 0);
  if (index < 0) return 0;
  g_stage2[index] = 0;
  return 1;
}

VOID MultiTuner_ReleaseDevice(MultiTunerBoardConfig* pDeviceExtension) { g_tables.releaseDevice(pDeviceExtension); }

ULONG MultiTuner_TunerInitialization(BYTE TunerDeviceID, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  if (positionOf(TunerDeviceID) == 0) {
    // The device starts (or returns to full power) with its backend and LNB supply off: what the
    // tables said of them, of its chips and of its tuners' power no longer holds.
    GPIOwrite(demodulator, 0, kBackendGpio, 1);
    GPIOwrite(demodulator, 0, kLnbGpio, 0);
    const BYTE first = firstTunerOf(TunerDeviceID);
    for (BYTE n = first; n < first + kTwoPlusTwoTunersPerDevice; ++n) {
      g_tables.setLogicalPower(n, false);
      g_tables.requestLnbPower(n, false);
    }
    forgetBackend(TunerDeviceID);
  }
  g_tables.setInitialized(TunerDeviceID, true);
  KeInitializeMutex(&g_frontendMutex[captureIndexOf(TunerDeviceID)], 0);
  return 1;
}

ULONG MultiTuner_TunerUnInitialization(BYTE TunerDeviceID, Demodulator*) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  if (!g_tables.initialized(TunerDeviceID)) return 1;
  // Clears the tuner's logical power and chip flags; the driver's last one resets the device's
  // backend, LNB and power-saving state.
  g_tables.setInitialized(TunerDeviceID, false);
  if (g_tables.initializationCounter() == 0) g_stage2[captureIndexOf(TunerDeviceID)] = 0;
  return 1;
}

ULONG MultiTuner_TunerSetFrequency(BYTE TunerDeviceID, MultiTunerTuneParameter* parameter,
                                   Demodulator* demodulator) {
  MultiTuner_Trace("(MultiTuner_TunerSetFrequency) CP 1");
  if (parameter == nullptr || !ready(TunerDeviceID)) return 0;
  MultiTuner_Trace("(MultiTuner_TunerSetFrequency) CP 2");
  if (TC90522_ResetInternal(demodulator, TunerDeviceID) != 1) return 0;
  MultiTuner_Trace("(MultiTuner_TunerSetFrequency) CP 3");
  if (!g_tables.tunerInitialized(TunerDeviceID)) return 0;
  const ULONG kHz = parameter->Frequency / 1000;
  const ULONG tuned = satellite(TunerDeviceID)
                          ? RT710_SetFrequency(demodulator, TunerDeviceID, RT710_BoardRequest(kHz))
                          : R850_SetPllData(demodulator, TunerDeviceID, R850_INFO{kHz, kR850StandardIsdbT, 1, 0});
  if (tuned != 1) return 0;
  MultiTuner_Trace("(MultiTuner_TunerSetFrequency) CP 7");
  const ULONG result = TC90522_ChannelSearch(demodulator, TunerDeviceID);
  MultiTuner_TraceFormat("(MultiTuner_TunerSetFrequency) Result : 0x%x", result);
  return result;
}

ULONG MultiTuner_TunerCheckLockStatus(BYTE TunerDeviceID, ULONG* locked, Demodulator* demodulator) {
  if (!ready(TunerDeviceID)) return 0;
  return TC90522_CheckLock(demodulator, TunerDeviceID, locked);
}

ULONG MultiTuner_TunerGetStrength(BYTE TunerDeviceID, BYTE* strength, Demodulator* demodulator) {
  if (!ready(TunerDeviceID)) return 0;
  return TC90522_GetStrength(demodulator, TunerDeviceID, strength);
}

ULONG MultiTuner_TunerGetQuality(BYTE TunerDeviceID, BYTE* quality, Demodulator* demodulator) {
  if (!ready(TunerDeviceID)) return 0;
  return TC90522_GetQuality(demodulator, TunerDeviceID, quality);
}

ULONG MultiTuner_TunerPowerSaving(BYTE TunerDeviceID, ULONG on, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  if (!g_tables.powerSavingEnabled(TunerDeviceID) || !g_tables.initialized(TunerDeviceID)) return 1;
  if (on)
    powerOn(TunerDeviceID, demodulator, kTwoPlusTwoPowerOnSettleMs,
            "(MultiTuner_TunerPowerSaving) Backend Power On And Hardware Reset !");
  else
    powerOff(TunerDeviceID, demodulator, "(MultiTuner_TunerPowerSaving) Backend Power Off !");
  return 1;
}

ULONG MultiTuner_LNBPowerControl(BYTE TunerDeviceID, ULONG on, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  const BYTE position = positionOf(TunerDeviceID);
  if (position != kPositionS0 && position != kPositionS1) return 1;
  const bool supply = g_tables.requestLnbPower(TunerDeviceID, on != 0);
  MultiTuner_Trace(supply ? "(MultiTuner_LNBPowerControl) LNB Power On" : "(MultiTuner_LNBPowerControl) LNB Power Off");
  return GPIOwrite(demodulator, 0, kLnbGpio, supply ? 1 : 0) ? 1 : 0;
}

ULONG MultiTuner_LNBPowerShortDetect(BYTE TunerDeviceID, ULONG* powerGood, Demodulator* demodulator) {
  if (powerGood == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  if (!g_tables.lnbPowerState(TunerDeviceID)) {
    *powerGood = 1;
    return 1;
  }
  BYTE level = 0;
  // An unread line is no answer: reporting it as a short would tell the user of a fault there is
  // no sign of.
  if (!GPIOread(demodulator, 0, kLnbPowerGoodGpio, &level)) return 0;
  MultiTuner_TraceFormat("(LNBPowerShortDetect) ucvalue(GPIO %d) : 0x%x", kLnbPowerGoodGpio, level);
  *powerGood = level == 1 ? 1 : 0;
  MultiTuner_TraceFormat("(LNBPowerShortDetect) *bPowerON : 0x%x", *powerGood);
  return 1;
}

ULONG MultiTuner_TunerSetTSID(BYTE TunerDeviceID, USHORT tsid, Demodulator* demodulator) {
  if (!satellite(TunerDeviceID) || !ready(TunerDeviceID)) return 0;
  return TC90522_SetTSID(demodulator, TunerDeviceID, tsid);
}

ULONG MultiTuner_SetoneSeg(BYTE TunerDeviceID, ULONG bisoneSeg, Demodulator* demodulator) {
  if (satellite(TunerDeviceID) || !ready(TunerDeviceID)) return 0;
  return TC90522_SetPartialReceiption(demodulator, TunerDeviceID, bisoneSeg);
}

ULONG MultiTuner_TunerPrivateIOControl(BYTE TunerDeviceID, ULONG code, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  g_tables.powerControl(TunerDeviceID, code & 0xFF, [&](bool on) { privatePower(TunerDeviceID, on, demodulator); });
  return 1;
}

ULONG MultiTuner_GetTunerPrivateIOValue(BYTE TunerDeviceID, ULONG code, ULONG* value, Demodulator*) {
  if (value == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  // No standard switch on this board: value 130 leaves the caller's value as it was.
  if (code == TunerPrivateValue_PowerSavingEnable || code == TunerPrivateValue_LogicalPower)
    g_tables.commonPrivateValue(TunerDeviceID, code, value);
  return 1;
}
