// The five-tuner ISDB-T board's multi-tuner layer: registration with the board's wiring, the
// IT9133 set up on a tuner's first tune, every tune an acquisition, lock from both lock flags,
// strength from the chip, the backend supply and reset on the bridge's GPIO with the parking tune
// at power-off, and the one-segment switch.
#include "drivers/boards/five_tuner/five_tuner.h"

#include <cstring>

#include "drivers/boards/common/multituner.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "platform/kernel/sync.h"

namespace {

constexpr BYTE kBackendGpio = 7;  // low: backend supply on
constexpr BYTE kResetGpio = 2;    // low: the IT9133s held in reset
constexpr ULONG kBackendSettleMs = 100;
constexpr ULONG kResetPulseMs = 10;
constexpr ULONG kBackendOffMs = 50;
constexpr ULONG kOfdmStrength = 0x01C9;
constexpr ULONG kOfdmOneSegment = 0x01E7;

constexpr std::array<BoardWiringRow, kFiveTunerTunersPerDevice> boardRows() {
  std::array<BoardWiringRow, kFiveTunerTunersPerDevice> rows{};
  for (BYTE slot = 0; slot < kFiveTunerTunersPerDevice; ++slot)
    rows[slot] = {slot, slot, CHIP_FOR_ISDBT, kFiveTunerWiring[slot].address, kFiveTunerWiring[slot].bus,
                  kFiveTunerWiring[slot].tsPort};
  return rows;
}
constexpr auto kRows = boardRows();

MultiTunerTables g_tables(kFiveTunerCaptureDevices, kFiveTunerTunersPerDevice);
ULONG SystemTunerContextCreatedFlag[kFiveTunerTuners];

// Ready for tuning: initialised, backend on, demodulator and tuner ready.
bool ready(BYTE tunerId) {
  return g_tables.known(tunerId) && g_tables.initialized(tunerId) && g_tables.globalPower(tunerId) &&
         g_tables.frontendReady(tunerId);
}

// Ready for the lock, strength and quality requests: as for tuning, with the IT9133 set up.
bool readyForStatus(BYTE tunerId) { return ready(tunerId) && SystemTunerContextCreatedFlag[tunerId] != 0; }

// The tuner's IT9133 context, handed the Demodulator for the library calls that follow.
IT9133Context* contextFor(BYTE tunerId, Demodulator* demodulator) {
  IT9133Context* context = &IT9133Contexts[tunerId];
  context->device = demodulator;
  return context;
}

// The first tune's set-up: the chip's place, its initialisation, the FCW with halving, the two
// link registers. True only when all of it succeeded.
bool createContext(BYTE tunerId, Demodulator* demodulator) {
  IT9133Context* context = contextFor(tunerId, demodulator);
  const FiveTunerSlot& slot = kFiveTunerWiring[g_tables.slotOf(tunerId)];
  context->bus = slot.bus;
  context->i2cAddress = slot.address;
  context->captureDeviceIndex = g_tables.captureIndexOf(tunerId);
  ULONG error = IT9133_Initialize(context);
  if (error != IT9133_ERROR_NONE) {
    MultiTuner_TraceFormat("(MultiTuner_TunerSetFrequency) IT9133_Initialize() Failed ! error = 0x%x", error);
    return false;
  }
  error = IT9133_SetFCW(context, TRUE);
  const BYTE zero = 0;
  if (error == IT9133_ERROR_NONE) error = IT9133_WriteRegister(context, IT9133_PROCESSOR_LINK, 0xD809, 1, &zero);
  if (error == IT9133_ERROR_NONE) error = IT9133_WriteRegister(context, IT9133_PROCESSOR_LINK, 0xD80B, 1, &zero);
  if (error != IT9133_ERROR_NONE) {
    MultiTuner_TraceFormat("(MultiTuner_TunerSetFrequency) set-up after IT9133_Initialize() Failed ! error = 0x%x",
                           error);
    return false;
  }
  SystemTunerContextCreatedFlag[tunerId] = 1;
  return true;
}

// The backend of the tuner's capture device is off: no tuner of it is powered or set up.
void forgetBackend(BYTE tunerId) {
  g_tables.setGlobalPower(tunerId, false);
  const BYTE first = g_tables.firstTunerOf(tunerId);
  for (BYTE n = first; n < first + kFiveTunerTunersPerDevice; ++n) {
    g_tables.requestLnbPower(n, false);
    g_tables.setFrontendReady(n, false);
    SystemTunerContextCreatedFlag[n] = 0;
  }
}

void powerOn(BYTE tunerId, Demodulator* demodulator) {
  if (!g_tables.globalPower(tunerId)) {
    MultiTuner_Trace("Backend Power On And Hardware Reset !");
    MultiTuner_BackendPowerOnAndReset(demodulator, kBackendGpio, kBackendSettleMs, kResetGpio, kResetPulseMs);
    g_tables.setGlobalPower(tunerId, true);
  }
  if (g_tables.logicalPower(tunerId)) return;
  g_tables.setFrontendReady(tunerId, true);
  g_tables.setLogicalPower(tunerId, true);
}

void powerOff(BYTE tunerId, Demodulator* demodulator) {
  if (SystemTunerContextCreatedFlag[tunerId] != 0) {
    IT9133Context* context = contextFor(tunerId, demodulator);
    IT9133_AcquireChannel(context, kFiveTunerParkBandwidthKHz, kFiveTunerParkKHz);
    IT9133TunerDescription.finalize(context);
    context->device = nullptr;
  }
  if (g_tables.logicalPower(tunerId)) g_tables.setLogicalPower(tunerId, false);
  if (g_tables.captureDeviceIdle(g_tables.captureIndexOf(tunerId)) && g_tables.globalPower(tunerId)) {
    MultiTuner_Trace("Backend Power Off !");
    GPIOwrite(demodulator, 0, kBackendGpio, 1);
    MultiTuner_Delay(kBackendOffMs);
    forgetBackend(tunerId);
  }
}

// The power sequence of a power request: 0 for a tuner of no registered device, else 1 (a tuner
// number past the tables or not initialised is left alone).
ULONG switchPower(BYTE tunerId, bool on, Demodulator* demodulator) {
  if (!g_tables.owned(tunerId)) return 0;
  if (tunerId >= kFiveTunerTuners || !g_tables.initialized(tunerId)) return 1;
  if (on)
    powerOn(tunerId, demodulator);
  else
    powerOff(tunerId, demodulator);
  return 1;
}

}  // namespace

MultiTunerTables& FiveTuner_tables() { return g_tables; }
ULONG FiveTuner_contextCreated(BYTE tunerId) {
  return tunerId < kFiveTunerTuners ? SystemTunerContextCreatedFlag[tunerId] : 0;
}

extern "C" __attribute__((visibility("default"))) void FiveTuner_reset() {
  g_tables.reset();
  std::memset(SystemTunerContextCreatedFlag, 0, sizeof SystemTunerContextCreatedFlag);
  std::memset(static_cast<void*>(IT9133Contexts), 0, sizeof IT9133Contexts);
}

ULONG MultiTuner_GetTotalTunersInfo(MultiTunerBoardConfig* pDeviceExtension, Endeavour*) {
  if (pDeviceExtension == nullptr) return 1;
  const int index = g_tables.registerDevice(pDeviceExtension, kRows, 0);
  if (index < 0) return 0;
  for (int slot = 0; slot < kFiveTunerTunersPerDevice; ++slot)
    SystemTunerContextCreatedFlag[index * kFiveTunerTunersPerDevice + slot] = 0;
  return 1;
}

VOID MultiTuner_ReleaseDevice(MultiTunerBoardConfig* pDeviceExtension) { g_tables.releaseDevice(pDeviceExtension); }

ULONG MultiTuner_TunerInitialization(BYTE TunerDeviceID, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  if (g_tables.slotOf(TunerDeviceID) == 0) {
    // The device starts with its backend off: what the tables said of its power no longer holds,
    // so every tuner of it is powered and set up again on its next request.
    GPIOwrite(demodulator, 0, kBackendGpio, 1);
    const BYTE first = g_tables.firstTunerOf(TunerDeviceID);
    for (BYTE n = first; n < first + kFiveTunerTunersPerDevice; ++n) g_tables.setLogicalPower(n, false);
    forgetBackend(TunerDeviceID);
  }
  g_tables.setInitialized(TunerDeviceID, true);
  IT9133Context& context = IT9133Contexts[TunerDeviceID];
  context.sequence = 0;
  std::memcpy(context.bandEdges, IT9133BandEdgeTable, sizeof context.bandEdges);
  const BYTE bus = kFiveTunerWiring[g_tables.slotOf(TunerDeviceID)].bus;
  KeInitializeMutex(I2cBusMutex(g_tables.captureIndexOf(TunerDeviceID), bus), 0);
  return 1;
}

ULONG MultiTuner_TunerUnInitialization(BYTE TunerDeviceID, Demodulator*) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  g_tables.setInitialized(TunerDeviceID, false);
  SystemTunerContextCreatedFlag[TunerDeviceID] = 0;
  IT9133Contexts[TunerDeviceID].device = nullptr;
  return 1;
}

ULONG MultiTuner_TunerSetFrequency(BYTE TunerDeviceID, MultiTunerTuneParameter* parameter,
                                   Demodulator* demodulator) {
  if (parameter == nullptr || !ready(TunerDeviceID)) return 0;
  // A failed set-up is tried again on the next tune.
  if (SystemTunerContextCreatedFlag[TunerDeviceID] == 0 && !createContext(TunerDeviceID, demodulator)) return 0;
  IT9133Context* context = contextFor(TunerDeviceID, demodulator);
  const ULONG error = IT9133_AcquireChannel(context, parameter->BandWidth, parameter->Frequency / 1000);
  if (error != IT9133_ERROR_NONE) {
    MultiTuner_TraceFormat("(MultiTuner_TunerSetFrequency) IT9133_AcquireChannel() Failed ! error = 0x%x", error);
    return 0;
  }
  return 1;
}

ULONG MultiTuner_TunerCheckLockStatus(BYTE TunerDeviceID, ULONG* locked, Demodulator* demodulator) {
  if (locked == nullptr || !readyForStatus(TunerDeviceID)) return 0;
  IT9133LockStatus status{};
  // A lock that cannot be read is no lock.
  if (IT9133_IsLocked(contextFor(TunerDeviceID, demodulator), &status) != IT9133_ERROR_NONE) {
    *locked = 0;
    return 1;
  }
  *locked = status.lockFlag1 == 1 && status.lockFlag2 == 1 ? 1 : 0;
  return 1;
}

ULONG MultiTuner_TunerGetStrength(BYTE TunerDeviceID, BYTE* strength, Demodulator* demodulator) {
  if (strength == nullptr || !readyForStatus(TunerDeviceID)) return 0;
  BYTE value = 0;
  if (IT9133_ReadRegister(contextFor(TunerDeviceID, demodulator), IT9133_PROCESSOR_OFDM, kOfdmStrength, 1, &value) ==
      IT9133_ERROR_NONE)
    *strength = value;
  return 1;
}

ULONG MultiTuner_TunerGetQuality(BYTE TunerDeviceID, BYTE* quality, Demodulator*) {
  if (quality == nullptr || !readyForStatus(TunerDeviceID)) return 0;
  *quality = 0;
  return 1;
}

ULONG MultiTuner_TunerPowerSaving(BYTE TunerDeviceID, ULONG on, Demodulator* demodulator) {
  if (!g_tables.owned(TunerDeviceID)) return 0;
  if (!g_tables.powerSavingEnabled(TunerDeviceID)) return 1;
  return switchPower(TunerDeviceID, on != 0, demodulator);
}

// The board has no LNB supply: a request is recorded and nothing is switched.
ULONG MultiTuner_LNBPowerControl(BYTE TunerDeviceID, ULONG on, Demodulator*) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  g_tables.requestLnbPower(TunerDeviceID, on != 0);
  return 1;
}

ULONG MultiTuner_LNBPowerShortDetect(BYTE TunerDeviceID, ULONG* powerGood, Demodulator*) {
  if (powerGood == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  *powerGood = 1;
  return 1;
}

// ISDB-T only: there is no satellite tune to give a TSID to.
ULONG MultiTuner_TunerSetTSID(BYTE, USHORT, Demodulator*) { return 0; }

// One-segment reception on the tuner's IT9133: refused (0) for a tuner not ready for the lock
// request; else done (1) whatever the register write gave.
ULONG MultiTuner_SetoneSeg(BYTE TunerDeviceID, ULONG bisoneSeg, Demodulator* demodulator) {
  if (!readyForStatus(TunerDeviceID)) return 0;
  const BYTE value = bisoneSeg != 0 ? 1 : 0;
  IT9133_WriteRegister(contextFor(TunerDeviceID, demodulator), IT9133_PROCESSOR_OFDM, kOfdmOneSegment, 1, &value);
  return 1;
}

ULONG MultiTuner_TunerPrivateIOControl(BYTE TunerDeviceID, ULONG code, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  g_tables.powerControl(TunerDeviceID, code & 0xFF, [&](bool on) { switchPower(TunerDeviceID, on, demodulator); });
  return 1;
}

ULONG MultiTuner_GetTunerPrivateIOValue(BYTE TunerDeviceID, ULONG code, ULONG* value, Demodulator*) {
  if (value == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  if (code == TunerPrivateValue_PowerSavingEnable || code == TunerPrivateValue_LogicalPower)
    g_tables.commonPrivateValue(TunerDeviceID, code, value);
  return 1;
}
