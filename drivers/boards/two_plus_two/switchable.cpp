// The switchable single-tuner board's multi-tuner layer: registration, readiness, tune through the
// TC90522's preparation, the R850 or RT710 and the channel search by the tuner's standard, lock
// and statistics, backend power with both halves and the R850 set up once per backend power
// cycle, private codes 0 to 3, 7 and 8, values 128 to 130.
#include "drivers/boards/two_plus_two/switchable.h"

#include <cstring>

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/r850/r850.h"
#include "drivers/frontends/rt710/rt710.h"
#include "drivers/frontends/tc90522/tc90522.h"

namespace {

constexpr BYTE kBackendGpio = 3;  // low: backend supply on
constexpr BYTE kResetGpio = 2;    // low: frontend chips held in reset
constexpr BYTE kBus = 3;
constexpr BYTE kOfdmAddress = 0x20;
constexpr BYTE kPskAddress = 0x22;

// Source 0, position 0, port 0. The row names only the OFDM half. Once the tuner is switched to
// ISDB-S, the TC90522 driver gets the PSK address from kSelector, not from this row.
constexpr BoardWiringRow kRows[] = {{0, 0, CHIP_FOR_ISDBT, kOfdmAddress, kBus, 0}};

MultiTunerTables g_tables(kSwitchableCaptureDevices, 1);
// Per tuner: the frequency of the last tune (kHz) and the last TSID stored in ISDB-S.
ULONG g_storedKHz[kSwitchableCaptureDevices];
// Both stored values survive a power-off and a change of standard, so a later switch can use them
// again. Registration of a device clears its entry.
USHORT g_storedTsid[kSwitchableCaptureDevices];
// Every TC90522 transfer takes a frontend mutex: one per device, never contended (each device has
// one tuner, whose calls come under its device mutex).
KMUTEX g_frontendMutex[kSwitchableCaptureDevices];

// The R850's own flag is left out here, so lock, strength and quality can be read without it.
// MultiTuner_TunerSetFrequency tests it separately.
bool ready(BYTE tunerId) {
  return g_tables.known(tunerId) && g_tables.initialized(tunerId) && g_tables.globalPower(tunerId) &&
         g_tables.demodInitialized(tunerId);
}

// Any standard other than 14 counts as ISDB-T, since nothing compares with 11.
bool isdbs(BYTE tunerId) { return g_tables.currentStandard(tunerId) == kSwitchableStandardIsdbS; }

// The TC90522 serves the tuner with the half of its standard, at 0x20 or 0x22.
BOOLEAN selectPsk(BYTE tunerId) { return isdbs(tunerId) ? TRUE : FALSE; }
// The tuner number plays no part: each device has its own bridge, so the same two addresses serve
// them all.
BYTE halfAddress(BYTE, BOOLEAN psk) { return psk ? kPskAddress : kOfdmAddress; }
constexpr TC90522HalfSelector kSelector = {selectPsk, halfAddress};

// Takes the chip from the tuner's current standard in the tables, so that standard must be set
// before the call. Returns 1 on success.
ULONG tuneChip(BYTE tunerId, Demodulator* demodulator, ULONG kHz) {
  if (isdbs(tunerId)) return RT710_SetFrequency(demodulator, tunerId, RT710_BoardRequest(kHz));
  return R850_SetPllData(demodulator, tunerId, R850_INFO{kHz, kR850StandardIsdbT, 1, 0});
}

// Each stage has its own flag, set only on success. If the supply comes on but the TC90522 fails
// to start, the next power-on skips the supply and reset sequence and tries the chip again. A
// TC90522 failure does not keep the R850 from being set up.
void powerOn(BYTE tunerId, Demodulator* demodulator) {
  if (!g_tables.globalPower(tunerId)) {
    MultiTuner_BackendPowerOnAndReset(demodulator, kBackendGpio, kSwitchablePowerOnSettleMs, kResetGpio,
                                      kSwitchableResetPulseMs);
    g_tables.setGlobalPower(tunerId, true);
  }
  if (!g_tables.demodInitialized(tunerId) && TC90522Switchable_Initialization(demodulator, tunerId) == 1)
    g_tables.setDemodInitialized(tunerId, true);
  if (!g_tables.tunerInitialized(tunerId) && R850_Initialization(demodulator, tunerId) == 1 &&
      R850_Init(demodulator, tunerId, kR850StandardIsdbT) == 1) {
    g_tables.setTunerInitialized(tunerId, true);
    // Reached only after both R850 calls returned 1, so the RT710 too is set up once per backend
    // power cycle. Its result is not kept.
    RT710_Initialization(demodulator, tunerId);
  }
}

// Does nothing when the backend is already off, which also spares the delay. Clearing the chip
// flags makes the next powerOn set up both chips again, because they lose their settings with the
// supply.
void powerOff(BYTE tunerId, Demodulator* demodulator) {
  if (!g_tables.globalPower(tunerId)) return;
  GPIOwrite(demodulator, 0, kBackendGpio, 1);
  MultiTuner_Delay(kSwitchablePowerOffMs);
  g_tables.setGlobalPower(tunerId, false);
  g_tables.setDemodInitialized(tunerId, false);
  g_tables.setTunerInitialized(tunerId, false);
}

// Returns 0 only for an unregistered number. A chip that failed to start still gives 1 here; the
// failure shows later, when a tune returns 0.
ULONG power(BYTE tunerId, bool on, Demodulator* demodulator) {
  if (!g_tables.known(tunerId)) return 0;
  if (!g_tables.initialized(tunerId)) return 1;
  if (on)
    powerOn(tunerId, demodulator);
  else
    powerOff(tunerId, demodulator);
  return 1;
}

// Codes 7 and 8: the new standard, then the preparation and a tune at the stored frequency.
void switchStandard(BYTE tunerId, ULONG standard, Demodulator* demodulator) {
  // Must come first: tuneChip and the half selector both read the standard from the tables. It
  // stays changed even if a later step fails.
  g_tables.setCurrentStandard(tunerId, standard);
  const BOOLEAN s = standard == kSwitchableStandardIsdbS ? TRUE : FALSE;
  if (TC90522Switchable_PrepareTune(demodulator, tunerId, s) != 1) return;
  if (tuneChip(tunerId, demodulator, g_storedKHz[tunerId]) != 1) return;
  if (TC90522Switchable_ChannelSearch(demodulator, tunerId, s) != 1) return;
  if (s) TC90522_SetTSID(demodulator, tunerId, g_storedTsid[tunerId]);
}

}  // namespace

BOOLEAN Switchable_TunerKnown(BYTE TunerDeviceID) { return g_tables.known(TunerDeviceID) ? TRUE : FALSE; }
MultiTunerTables& Switchable_tables() { return g_tables; }
// The remainder keeps the index inside the eight entries: number 9 reads entry 1.
ULONG Switchable_storedKHz(BYTE TunerDeviceID) { return g_storedKHz[TunerDeviceID % kSwitchableCaptureDevices]; }
USHORT Switchable_storedTsid(BYTE TunerDeviceID) { return g_storedTsid[TunerDeviceID % kSwitchableCaptureDevices]; }

// Clears only the driver's own records and sends nothing to the hardware.
extern "C" __attribute__((visibility("default"))) void Switchable_reset() {
  g_tables.reset();
  std::memset(g_storedKHz, 0, sizeof g_storedKHz);
  std::memset(g_storedTsid, 0, sizeof g_storedTsid);
}

// ---- What the chip drivers ask of the board ----

PKMUTEX TC90522_FrontendMutex(BYTE TunerDeviceID) {
  return g_tables.known(TunerDeviceID) ? &g_frontendMutex[TunerDeviceID] : nullptr;
}
// No stage 2 on this board.
BOOLEAN TC90522_Stage2Initialized(BYTE) { return TRUE; }
VOID TC90522_SetStage2Initialized(BYTE) {}

// One R850 and one RT710 record per tuner number.
ULONG R850_InstanceOf(BYTE TunerDeviceID) {
  // Numbers 8 and up have no record and get kR850Instances instead of an index.
  return TunerDeviceID < kSwitchableCaptureDevices ? TunerDeviceID : kR850Instances;
}
ULONG RT710_InstanceOf(BYTE TunerDeviceID) {
  return TunerDeviceID < kSwitchableCaptureDevices ? TunerDeviceID : kRT710Instances;
}

// ---- The fourteen operations ----

ULONG MultiTuner_GetTotalTunersInfo(MultiTunerBoardConfig* pDeviceExtension, Endeavour*) {
  if (pDeviceExtension == nullptr) return 1;
  // The selector is the same for every device, so setting it again at each registration changes
  // nothing.
  TC90522_SelectHalves(&kSelector);
  // With one tuner per device, the returned device index is also the tuner number and indexes the
  // stored values directly.
  const int index = g_tables.registerDevice(pDeviceExtension, kRows, 0);
  if (index < 0) return 0;
  // Drops what an earlier device in the same entry may have left.
  g_storedKHz[index] = 0;
  g_storedTsid[index] = 0;
  return 1;
}

VOID MultiTuner_ReleaseDevice(MultiTunerBoardConfig* pDeviceExtension) { g_tables.releaseDevice(pDeviceExtension); }

ULONG MultiTuner_TunerInitialization(BYTE TunerDeviceID, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  // The backend is switched off: what the tables said of its power and chips no longer holds.
  GPIOwrite(demodulator, 0, kBackendGpio, 1);
  g_tables.setGlobalPower(TunerDeviceID, false);
  g_tables.setDemodInitialized(TunerDeviceID, false);
  g_tables.setTunerInitialized(TunerDeviceID, false);
  // The tuner is now initialized but not ready: ready() stays false until a power-on sets the
  // power and TC90522 flags.
  g_tables.setInitialized(TunerDeviceID, true);
  // Needed before the first TC90522 transfer. power() skips the hardware until the tuner is
  // initialized, so no power-on can get there sooner.
  KeInitializeMutex(&g_frontendMutex[TunerDeviceID], 0);
  return 1;
}

// Leaves the supply line as it is. Afterwards power() returns without acting, so a power-off has
// to come before this call.
ULONG MultiTuner_TunerUnInitialization(BYTE TunerDeviceID, Demodulator*) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  g_tables.setInitialized(TunerDeviceID, false);
  return 1;
}

ULONG MultiTuner_TunerSetFrequency(BYTE TunerDeviceID, MultiTunerTuneParameter* parameter,
                                   Demodulator* demodulator) {
  if (parameter == nullptr || !ready(TunerDeviceID)) return 0;
  const BOOLEAN s = isdbs(TunerDeviceID) ? TRUE : FALSE;
  if (TC90522Switchable_PrepareTune(demodulator, TunerDeviceID, s) != 1 || !g_tables.tunerInitialized(TunerDeviceID))
    return 0;
  // Frequency is in Hz and the chips take kHz; the remainder is dropped, so 473142857 becomes
  // 473142.
  const ULONG kHz = parameter->Frequency / 1000;
  // Stored before the chip is tuned, so codes 7 and 8 use this frequency even if the tune below
  // fails.
  g_storedKHz[TunerDeviceID] = kHz;
  if (tuneChip(TunerDeviceID, demodulator, kHz) != 1) return 0;
  return TC90522Switchable_ChannelSearch(demodulator, TunerDeviceID, s);
}

// A registered tuner that is not ready gives 1 with *locked at 0; 0 is returned only for a null
// pointer or an unregistered number. The result of the TC90522 read is not passed on.
ULONG MultiTuner_TunerCheckLockStatus(BYTE TunerDeviceID, ULONG* locked, Demodulator* demodulator) {
  if (locked == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  *locked = 0;
  if (ready(TunerDeviceID)) TC90522_CheckLock(demodulator, TunerDeviceID, locked);
  return 1;
}

// Answers like the lock query: strength 0 and result 1 while the tuner is not ready.
ULONG MultiTuner_TunerGetStrength(BYTE TunerDeviceID, BYTE* strength, Demodulator* demodulator) {
  if (strength == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  *strength = 0;
  if (ready(TunerDeviceID)) TC90522_GetStrength(demodulator, TunerDeviceID, strength);
  return 1;
}

ULONG MultiTuner_TunerGetQuality(BYTE TunerDeviceID, BYTE* quality, Demodulator* demodulator) {
  if (quality == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  *quality = 0;
  if (ready(TunerDeviceID)) TC90522_GetQuality(demodulator, TunerDeviceID, quality);
  return 1;
}

// With power saving disabled the request succeeds without touching the backend. The private power
// codes reach power() without this test.
ULONG MultiTuner_TunerPowerSaving(BYTE TunerDeviceID, ULONG on, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  if (!g_tables.powerSavingEnabled(TunerDeviceID)) return 1;
  return power(TunerDeviceID, on != 0, demodulator);
}

ULONG MultiTuner_LNBPowerControl(BYTE TunerDeviceID, ULONG, Demodulator*) {
  return g_tables.known(TunerDeviceID) ? 1 : 0;
}

ULONG MultiTuner_LNBPowerShortDetect(BYTE TunerDeviceID, ULONG* powerGood, Demodulator*) {
  if (powerGood == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  *powerGood = 0;
  return 1;
}

ULONG MultiTuner_TunerSetTSID(BYTE TunerDeviceID, USHORT tsid, Demodulator* demodulator) {
  if (!ready(TunerDeviceID) || !isdbs(TunerDeviceID)) return 0;
  // Kept even if the transfer below fails, so that the next switch to ISDB-S sends it again. In
  // ISDB-T the call is refused above and the stored value stays.
  g_storedTsid[TunerDeviceID] = tsid;
  return TC90522_SetTSID(demodulator, TunerDeviceID, tsid);
}

// One-segment reception belongs to ISDB-T, so the call returns 0 while the tuner is in ISDB-S.
ULONG MultiTuner_SetoneSeg(BYTE TunerDeviceID, ULONG bisoneSeg, Demodulator* demodulator) {
  if (!ready(TunerDeviceID) || isdbs(TunerDeviceID)) return 0;
  return TC90522Switchable_SetPartialReceiption(demodulator, TunerDeviceID, bisoneSeg);
}

ULONG MultiTuner_TunerPrivateIOControl(BYTE TunerDeviceID, ULONG code, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  const auto userPower = [&](bool on) { power(TunerDeviceID, on, demodulator); };
  // The shared power codes are tried first, with userPower as their way to this board's supply;
  // only a code not handled there reaches the switch.
  if (g_tables.powerControl(TunerDeviceID, code & 0xFF, userPower)) return 1;
  // Only the low byte counts: 0x107 acts as 7. An unknown code changes nothing and still returns
  // 1, and so does a switch whose tune failed.
  switch (code & 0xFF) {
    case TunerPrivate_SwitchToIsdbT: switchStandard(TunerDeviceID, kSwitchableStandardIsdbT, demodulator); break;
    case TunerPrivate_SwitchToIsdbS: switchStandard(TunerDeviceID, kSwitchableStandardIsdbS, demodulator); break;
    default: break;
  }
  return 1;
}

ULONG MultiTuner_GetTunerPrivateIOValue(BYTE TunerDeviceID, ULONG code, ULONG* value, Demodulator*) {
  if (value == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  // Here the whole code is compared, not just its low byte.
  if (code == TunerPrivateValue_LogicalPower)
    *value = g_tables.globalPower(TunerDeviceID) ? 1 : 0;  // this board reports its backend power
  else
    g_tables.commonPrivateValue(TunerDeviceID, code, value);
  return 1;
}
