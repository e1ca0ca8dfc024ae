// The DVB-T/T2 board's multi-tuner layer: registration with the board's wiring, the backend supply
// and reset lines, the Si2168B through the Silicon Labs front-end API, the R850 through its driver
// with the register transfers that driver needs, and the board's private I/O.
#include "drivers/boards/dvb_t2/dvb_t2.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/r850/r850.h"
#include "drivers/frontends/si2168b/si2168b_l0.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "platform/kernel/pool.h"

namespace {

// Drives one bridge's two DVB-T/T2 receive paths, keeping per-tuner state in global arrays indexed
// by device index x 2 + position. Registration clears a device's two records, initialisation of
// position 0 puts its pins in the off state, and power-on raises the shared supply, resets the
// demodulator and sets up both chips. A tune then programs the R850 before the demodulator, and
// the lock, strength and PLP queries answer only after that. The shared tables hold what is known,
// initialised and powered, and the ready checks consult them before a chip is touched.
constexpr BYTE kBus = 3;
constexpr BYTE kDemodAddress[kDvbT2TunersPerDevice] = {0xC8, 0xCE};
constexpr BYTE kR850Address[kDvbT2TunersPerDevice] = {0xF8, 0x38};
constexpr BYTE kResetGpio[kDvbT2TunersPerDevice] = {2, 3};
constexpr BYTE kBackendGpio = 14;  // low: backend supply on
constexpr ULONG kBackendSettleMs = 100;
constexpr ULONG kResetHoldMs = 20;
constexpr ULONG kResetReleaseMs = 100;
constexpr ULONG kResetOffMs = 10;
constexpr ULONG kBackendOffMs = 50;
constexpr ULONG kR850PowerOnStandard = 19;

constexpr std::array<BoardWiringRow, kDvbT2TunersPerDevice> kRows = {{
    {0, 0, CHIP_FOR_DVBT, kDemodAddress[0], kBus, 4},
    {1, 1, CHIP_FOR_DVBT, kDemodAddress[1], kBus, 0},
}};

// Defined ahead of g_resetAtLoad, whose initialiser calls DvbT2_reset on these two objects: within
// one file, dynamic initialisation follows the order of definition, so moving them below it would
// reset a table not yet constructed.
MultiTunerTables g_tables(kDvbT2CaptureDevices, kDvbT2TunersPerDevice);
DvbT2Tuner g_tuners[kDvbT2Tuners];

// Tuner numbers run device by device, so the remainder is the path: tuner 5 is position 1 of
// capture device 2. The address and reset-line arrays are indexed by this, never by the tuner
// number itself.
BYTE positionOf(BYTE tunerId) { return static_cast<BYTE>(tunerId % kDvbT2TunersPerDevice); }

// The demodulator may be asked for lock, strength and quality.
bool demodReady(BYTE tunerId) {
  // The table check for a known tuner comes first, so that the per-tuner record is indexed only
  // for a number the tables hold.
  return g_tables.known(tunerId) && g_tables.initialized(tunerId) && g_tables.globalPower(tunerId) &&
         g_tuners[tunerId].SystemDemodInitializationFlag != 0;
}
// A tune needs the R850 as well, whereas lock and statistics need only the demodulator. A tuner
// whose R850 failed to start can therefore be queried but not tuned.
bool tuneReady(BYTE tunerId) { return demodReady(tunerId) && g_tuners[tunerId].SystemTunerInitializationFlag != 0; }

// Touches only the selector, the PLP choice and the two ready flags. The Si2168_ fields stay as
// they are, so a caller that also wants the front-end set up again must clear Si2168_already_init
// itself.
void clearTuner(BYTE tunerId) {
  DvbT2Tuner& t = g_tuners[tunerId];
  t.SystemTunerStandard = kDvbT2NoStandard;
  t.SystemTunerPlp = kDvbT2NoPlp;
  t.SystemDemodInitializationFlag = 0;
  t.SystemTunerInitializationFlag = 0;
}

// ---- Demodulator adapter ----

// Hands the tuner's Demodulator and number to the front-end's L0 records for the calls that follow.
SiLabs_FrontEnd& frontEndOf(BYTE tunerId, Demodulator* demodulator) {
  // The demodulator and the terrestrial tuner each have their own I2C record, and both must carry
  // the caller's pointer. It is written again ahead of each front-end call instead of being relied
  // on from an earlier one.
  SiLabs_FrontEnd& fe = g_tuners[tunerId].frontEnd;
  fe.Si2168B_FE_Obj.demod.i2c.pDeviceExtension = demodulator;
  fe.Si2168B_FE_Obj.demod.i2c.TunerDeviceID = tunerId;
  fe.Si2168B_FE_Obj.tuner_ter.i2cObj.pDeviceExtension = demodulator;
  fe.Si2168B_FE_Obj.tuner_ter.i2cObj.TunerDeviceID = tunerId;
  return fe;
}

// Queries need a front-end that is set up and has had a lock request. The tuned flag is set at the
// end of a tune whether or not the carrier locked.
bool evaluated(BYTE tunerId) {
  return g_tuners[tunerId].Si2168_already_init != 0 && g_tuners[tunerId].Si2168_already_tuned != 0;
}

ULONG Si2168_DVBTDVBT2DemodulatorPowerOn(Demodulator* demodulator, BYTE tunerId) {
  DvbT2Tuner& t = g_tuners[tunerId];
  // An already set-up front-end is left alone, so a caller that has just reset the chip must clear
  // this flag first, as powerOn does; otherwise the freshly booted chip would get no set-up.
  if (t.Si2168_already_init) return 1;
  const BYTE address = kDemodAddress[positionOf(tunerId)];

  // The probe only feeds the trace, but its commands reach the chip.
  L0_I2cContext probe{};
  // The probe runs on a local context of its own, so it leaves the tuner's front-end record
  // untouched.
  probe.pDeviceExtension = demodulator;
  probe.TunerDeviceID = tunerId;
  L0_Init(&probe);
  L0_SetAddress(&probe, address, 0);
  INT found = 0;
  std::array<INT, kSiLabsProbeMax> codes{};
  std::array<INT, kSiLabsProbeMax> addresses{};
  SiLabs_API_Auto_Detect_Demods(&probe, &found, codes, addresses);
  MultiTuner_TraceFormat("(Si2168_DVBTDVBT2DemodulatorPowerOn) %d demodulator(s) found", found);

  // The record is emptied before the chip type is chosen and the software initialised, so nothing
  // from an earlier power cycle is carried over. The pointers have to be written after this, not
  // before.
  std::memset(static_cast<void*>(&t.frontEnd), 0, sizeof t.frontEnd);
  SiLabs_FrontEnd& fe = frontEndOf(tunerId, demodulator);
  SiLabs_API_Frontend_Chip(&fe, kSiLabsChipSi2168B);
  SiLabs_API_SW_Init(&fe, address, 0, 0);
  // Written a second time because the software initialisation works on the same record; the calls
  // below then find the right device and number whatever it left there.
  frontEndOf(tunerId, demodulator);
  SiLabs_API_SetTerClock(&fe, 0, 32, 16, 1);
  SiLabs_API_TER_FEF_Config(&fe, 1, 10, 0);
  SiLabs_API_SetTerAgc(&fe, 0, 0, 0, 0);
  SiLabs_API_HW_Connect(&fe, kL0ConnectionBridgeI2c);
  // Set whatever the calls above returned, as their results are not examined. From here on
  // SetParameter goes to the chip instead of returning early.
  t.Si2168_already_init = 1;
  return 1;
}

ULONG Si2168_DVBTDVBT2DemodulatorPowerDown(Demodulator*, BYTE tunerId) {
  // Only the record changes here and no command is sent; the caller, powerOff, then holds the chip
  // in its reset line.
  g_tuners[tunerId].Si2168_already_init = 0;
  return 1;
}

ULONG Si2168_DVBTDVBT2DemodulatorSetParameter(Demodulator* demodulator, BYTE tunerId, ULONG rfHz, BYTE bandwidthMHz) {
  DvbT2Tuner& t = g_tuners[tunerId];
  // Without a set-up front-end the request is skipped but still answered with 1.
  if (!t.Si2168_already_init) return 1;
  SiLabs_FrontEnd& fe = frontEndOf(tunerId, demodulator);
  // The standard is switched only when the record says another one is active, so repeated tunes
  // skip this step. The transport stream is turned off before the switch and comes back in serial
  // mode after the lock request below.
  if (t.Si2168_current_standard != static_cast<ULONG>(kSiLabsStandardDvbt2)) {
    SiLabs_API_TS_Mode(&fe, kSiLabsTsOff);
    SiLabs_API_switch_to_standard(&fe, kSiLabsStandardDvbt2, 0);
    t.Si2168_current_standard = kSiLabsStandardDvbt2;
  }
  // Automatic DVB-T/DVB-T2 detection, PLP 0, any T2 lock mode; a carrier that does not lock is
  // learnt of through the lock query.
  SiLabs_API_LockToCarrier(&fe, kSiLabsStandardDvbt2, static_cast<INT>(rfHz), static_cast<INT>(bandwidthMHz) * 1000000,
                           0, 0, 0, 0, 0, 0, 0, 0);
  SiLabs_API_TS_Mode(&fe, kSiLabsTsSerial);
  // Opens the lock, statistics and PLP queries, which evaluated() refuses until then.
  t.Si2168_already_tuned = 1;
  return 1;
}

ULONG Si2168_DVBTDVBT2DemodulatorCheckLock(Demodulator* demodulator, BYTE tunerId, ULONG* lock) {
  // A refusal leaves the caller's value untouched; zero is written only once the query goes ahead.
  if (!evaluated(tunerId)) return 0;
  *lock = 0;
  SiLabs_FrontEndStatus status{};
  // Lock is reported only when both lock flags of the common status are set; either one alone
  // counts as not locked.
  SiLabs_API_FE_status_selection(&frontEndOf(tunerId, demodulator), &status, kSiLabsStatusCommon);
  *lock = status.lock_a && status.lock_b ? 1 : 0;
  return 1;
}

ULONG Si2168_DVBTDVBT2DemodulatorGetStrength(Demodulator* demodulator, BYTE tunerId, BYTE* strength) {
  if (!evaluated(tunerId)) return 0;
  SiLabs_FrontEndStatus status{};
  // The status gives C/N in hundredths of a dB, so 2550 becomes 25. The cap at 255 keeps a larger
  // figure from wrapping in the byte.
  SiLabs_API_FE_status_selection(&frontEndOf(tunerId, demodulator), &status, kSiLabsStatusStandard);
  // C/N in whole dB.
  *strength = static_cast<BYTE>(std::min<ULONG>(status.c_n_100 / 100, 255));
  return 1;
}

ULONG Si2168_DVBTDVBT2DemodulatorGetQuality(Demodulator*, BYTE tunerId, BYTE* quality) {
  // Quality is reported as 0 once a tune has taken place; no status is read for it.
  if (!evaluated(tunerId)) return 0;
  *quality = 0;
  return 1;
}

// 1 when the chip took the PLP choice.
ULONG Si2168_DVBTDVBT2DemodulatorPrivateIOControl(Demodulator* demodulator, BYTE tunerId, BYTE plpId) {
  if (!evaluated(tunerId)) return 0;
  // The library answers 0 for success, which is turned round here into the 1 for success that this
  // layer uses.
  return SiLabs_API_SelectPlp(&frontEndOf(tunerId, demodulator), plpId) == 0 ? 1 : 0;
}

// The PLP count of the DVB-T2 status; 0 without one (not DVB-T2, not read).
INT plpCount(Demodulator* demodulator, BYTE tunerId) {
  SiLabs_FrontEndStatus status{};
  // Preset to -1 so that a count the status call leaves unfilled stays recognisable; the maximum
  // below turns any negative count into 0.
  status.num_plp = -1;
  SiLabs_API_FE_status_selection(&frontEndOf(tunerId, demodulator), &status, kSiLabsStatusAll);
  return std::max(status.num_plp, 0);
}

ULONG Si2168_DVBTDVBT2DemodulatorGetPlpCount(Demodulator* demodulator, BYTE tunerId, BYTE* count) {
  if (!evaluated(tunerId)) return 0;
  *count = static_cast<BYTE>(std::min(plpCount(demodulator, tunerId), 255));
  return 1;
}

ULONG Si2168_DVBTDVBT2DemodulatorGetPlpId(Demodulator* demodulator, BYTE tunerId, BYTE index, BYTE* plpId) {
  if (!evaluated(tunerId)) return 0;
  // The count is read from the chip again for each index asked. With no PLPs the count is 0, so
  // index 0 is refused too.
  if (index >= plpCount(demodulator, tunerId)) return 0;
  INT id = 0;
  INT type = 0;
  if (SiLabs_API_GetPlpIdAndType(&frontEndOf(tunerId, demodulator), 0, index, &id, &type) != 0) return 0;
  *plpId = static_cast<BYTE>(id);
  return 1;
}

// ---- Power ----

void powerOn(BYTE tunerId, Demodulator* demodulator) {
  // A tuner that was not initialised is passed over silently, so no pin moves before position 0
  // has brought the device to its known off state.
  if (!g_tables.initialized(tunerId)) return;
  DvbT2Tuner& t = g_tuners[tunerId];
  // The supply feeds both paths, so only the first of the two tuners to power on switches it and
  // waits for it to settle. The settling has to end before the reset pulse below.
  if (!g_tables.globalPower(tunerId)) {
    MultiTuner_Trace("Backend Power On !");
    GPIOwrite(demodulator, 0, kBackendGpio, 0);
    MultiTuner_Delay(kBackendSettleMs);
    g_tables.setGlobalPower(tunerId, true);
  }
  // Every request resets the demodulator, also one that is already powered.
  MultiTuner_Trace("Backend Hardware Reset !");
  // Each path has its own reset line, so this pulse leaves the other path's reception alone. The
  // hold and release waits follow the two edges.
  const BYTE reset = kResetGpio[positionOf(tunerId)];
  GPIOwrite(demodulator, 0, reset, 0);
  MultiTuner_Delay(kResetHoldMs);
  GPIOwrite(demodulator, 0, reset, 1);
  MultiTuner_Delay(kResetReleaseMs);
  // The demodulator has just booted again: its front-end is set up afresh, so that the next tune
  // powers it up and patches it.
  t.Si2168_already_init = 0;
  // An already powered tuner only gets its demodulator set up again, since the pulse above reset
  // that chip alone. The R850 and both ready flags keep their state.
  if (g_tables.logicalPower(tunerId)) {
    Si2168_DVBTDVBT2DemodulatorPowerOn(demodulator, tunerId);
    return;
  }
  if (!t.SystemDemodInitializationFlag && Si2168_DVBTDVBT2DemodulatorPowerOn(demodulator, tunerId))
    t.SystemDemodInitializationFlag = 1;
  // The ready flag needs both the driver's initialisation and a positive result from R850_Init. If
  // either fails it stays 0 and tuneReady refuses tunes.
  if (!t.SystemTunerInitializationFlag && R850_Initialization(demodulator, tunerId) &&
      R850_Init(demodulator, tunerId, kR850PowerOnStandard) > 0)
    t.SystemTunerInitializationFlag = 1;
  // Recorded whatever the two steps above gave, so the tuner counts as powered when the supply is
  // next considered for switching off.
  g_tables.setLogicalPower(tunerId, true);
}

void powerOff(BYTE tunerId, Demodulator* demodulator) {
  if (!g_tables.initialized(tunerId)) return;
  DvbT2Tuner& t = g_tuners[tunerId];
  // The front-end record is closed first, then the demodulator is held in reset, where it stays
  // until the next power-on pulses the line.
  Si2168_DVBTDVBT2DemodulatorPowerDown(demodulator, tunerId);
  GPIOwrite(demodulator, 0, kResetGpio[positionOf(tunerId)], 0);
  MultiTuner_Delay(kResetOffMs);
  t.SystemDemodInitializationFlag = 0;
  t.SystemTunerInitializationFlag = 0;
  // Must come before the idle question below; otherwise this tuner would still count as a user of
  // the supply and the backend would stay on.
  g_tables.setLogicalPower(tunerId, false);
  const int index = g_tables.captureDeviceIndex(tunerId);
  // The supply goes off only when the device has no powered tuner left, and only if it is recorded
  // as on, so a second power-off does not repeat the switching and the wait.
  if (g_tables.captureDeviceIdle(index) && g_tables.globalPower(tunerId)) {
    MultiTuner_Trace("Backend Power Off !");
    GPIOwrite(demodulator, 0, kBackendGpio, 1);
    MultiTuner_Delay(kBackendOffMs);
    g_tables.setGlobalPower(tunerId, false);
  }
}

// The R850 standard of a tune: the selector's family and the channel width.
ULONG r850Standard(ULONG selector, ULONG bandwidthKHz) {
  // Any selector other than DVB-T, including none chosen yet, takes the DVB-T2 family. A 7000 kHz
  // channel thus gives 17 for DVB-T and 20 otherwise; an unlisted width gives 18 or 22.
  const ULONG first = selector == kDvbT2SelectorDvbT ? 16 : 19;
  switch (bandwidthKHz) {
    case 6000: return first;
    case 7000: return first + 1;
    case 8000: return first + 2;
    default: return selector == kDvbT2SelectorDvbT ? 18 : 22;
  }
}

}  // namespace

MultiTunerTables& DvbT2_tables() { return g_tables; }
// The number wraps, so 17 yields the record of tuner 1 instead of reading past the array.
DvbT2Tuner& DvbT2_tuner(BYTE tunerId) { return g_tuners[tunerId % kDvbT2Tuners]; }

extern "C" __attribute__((visibility("default"))) void DvbT2_reset() {
  g_tables.reset();
  // Zeroing alone is not enough: 0 is a possible PLP id, and the selector's "none" is 255. The
  // loop below puts the proper "none" values in.
  std::memset(static_cast<void*>(g_tuners), 0, sizeof g_tuners);
  for (BYTE n = 0; n < kDvbT2Tuners; ++n) {
    clearTuner(n);
    g_tuners[n].Si2168_current_standard = kSiLabsStandardNone;
  }
}

namespace {
// A fresh image starts as after DvbT2_reset.
const bool g_resetAtLoad = (DvbT2_reset(), true);
}  // namespace

ULONG MultiTuner_GetTotalTunersInfo(MultiTunerBoardConfig* pDeviceExtension, Endeavour*) {
  // A null device is accepted with 1 and registers nothing; a device the tables cannot take gives
  // 0.
  if (pDeviceExtension == nullptr) return 1;
  const int index = g_tables.registerDevice(pDeviceExtension, kRows, 0);
  if (index < 0) return 0;
  for (int position = 0; position < kDvbT2TunersPerDevice; ++position) {
    // Device index 3 owns tuners 6 and 7, the numbering that positionOf undoes.
    const BYTE tuner = static_cast<BYTE>(index * kDvbT2TunersPerDevice + position);
    clearTuner(tuner);
    // The device starts again: its chips are set up afresh at their next power-on.
    g_tuners[tuner].Si2168_already_init = 0;
  }
  return 1;
}

VOID MultiTuner_ReleaseDevice(MultiTunerBoardConfig* pDeviceExtension) { g_tables.releaseDevice(pDeviceExtension); }

ULONG MultiTuner_TunerInitialization(BYTE TunerDeviceID, Demodulator* demodulator) {
  if (TunerDeviceID >= kDvbT2Tuners) return 0;
  // Position 0 stands for the whole device: its call drives the shared pins and clears the power
  // records of both tuners. It has to come before either tuner is powered on, as a later call
  // would switch a running path off.
  if (positionOf(TunerDeviceID) == 0) {
    // Both demodulators held in reset, the backend supply off: what the tables said of the
    // device's power no longer holds.
    GPIOwrite(demodulator, 0, kResetGpio[0], 0);
    GPIOwrite(demodulator, 0, kResetGpio[1], 0);
    GPIOwrite(demodulator, 0, kBackendGpio, 1);
    // The pins are driven in any case, but the records are changed only for a device the tables
    // know.
    if (g_tables.known(TunerDeviceID)) {
      for (BYTE n = TunerDeviceID; n < TunerDeviceID + kDvbT2TunersPerDevice; ++n) {
        g_tables.setLogicalPower(n, false);
        g_tuners[n].SystemDemodInitializationFlag = 0;
        g_tuners[n].SystemTunerInitializationFlag = 0;
        g_tuners[n].Si2168_already_init = 0;
      }
      g_tables.setGlobalPower(TunerDeviceID, false);
    }
  }
  g_tables.setInitialized(TunerDeviceID, true);
  return 1;
}

ULONG MultiTuner_TunerUnInitialization(BYTE TunerDeviceID, Demodulator*) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  // Without this flag demodReady fails and both power routines return at once. The pins and the
  // power records are not touched here, so a power-off has to come before this call.
  g_tables.setInitialized(TunerDeviceID, false);
  clearTuner(TunerDeviceID);
  return 1;
}

ULONG MultiTuner_TunerSetFrequency(BYTE TunerDeviceID, MultiTunerTuneParameter* parameter,
                                   Demodulator* demodulator) {
  if (parameter == nullptr || !tuneReady(TunerDeviceID)) return 0;
  DvbT2Tuner& t = g_tuners[TunerDeviceID];
  // The core hands the frequency in Hz: the R850 takes kHz, the demodulator Hz.
  const R850_INFO info{parameter->Frequency / 1000, r850Standard(t.SystemTunerStandard, parameter->BandWidth), 1, 0};
  // The R850 is set before the demodulator's lock request, so that the demodulator searches on a
  // signal already at the new frequency. If the R850 fails, the demodulator is not retuned.
  if (!R850_SetPllData(demodulator, TunerDeviceID, info)) return 0;
  // The width goes over in whole MHz, so 8000 kHz becomes 8, which the adapter turns into 8000000
  // Hz. The result does not tell whether the carrier locked; that takes the lock query.
  const ULONG result = Si2168_DVBTDVBT2DemodulatorSetParameter(demodulator, TunerDeviceID, parameter->Frequency,
                                                               static_cast<BYTE>(parameter->BandWidth / 1000));
  // The lock request puts the chip back on PLP 0; the user's choice of code 32 outlives the tune,
  // so it is selected again. Should the chip refuse it, the choice is forgotten: value 146 never
  // names a PLP the chip is not on.
  if (t.SystemTunerPlp != kDvbT2NoPlp &&
      !Si2168_DVBTDVBT2DemodulatorPrivateIOControl(demodulator, TunerDeviceID, t.SystemTunerPlp))
    t.SystemTunerPlp = kDvbT2NoPlp;
  return result;
}

ULONG MultiTuner_TunerCheckLockStatus(BYTE TunerDeviceID, ULONG* locked, Demodulator* demodulator) {
  if (locked == nullptr || !demodReady(TunerDeviceID)) return 0;
  return Si2168_DVBTDVBT2DemodulatorCheckLock(demodulator, TunerDeviceID, locked);
}

ULONG MultiTuner_TunerGetStrength(BYTE TunerDeviceID, BYTE* strength, Demodulator* demodulator) {
  if (strength == nullptr || !demodReady(TunerDeviceID)) return 0;
  return Si2168_DVBTDVBT2DemodulatorGetStrength(demodulator, TunerDeviceID, strength);
}

ULONG MultiTuner_TunerGetQuality(BYTE TunerDeviceID, BYTE* quality, Demodulator* demodulator) {
  if (quality == nullptr || !demodReady(TunerDeviceID)) return 0;
  return Si2168_DVBTDVBT2DemodulatorGetQuality(demodulator, TunerDeviceID, quality);
}

ULONG MultiTuner_TunerPowerSaving(BYTE TunerDeviceID, ULONG on, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  // With power saving disabled for the tuner, the request succeeds without any switching. The
  // private I/O route below reaches the same two power routines without this check.
  if (!g_tables.powerSavingEnabled(TunerDeviceID)) return 1;
  if (on)
    powerOn(TunerDeviceID, demodulator);
  else
    powerOff(TunerDeviceID, demodulator);
  return 1;
}

ULONG MultiTuner_LNBPowerControl(BYTE TunerDeviceID, ULONG, Demodulator*) {
  // There is no LNB supply to switch on this board: the request is accepted for a known tuner and
  // has no effect, and the short detection below reports good for the same reason.
  return g_tables.known(TunerDeviceID) ? 1 : 0;
}

ULONG MultiTuner_LNBPowerShortDetect(BYTE TunerDeviceID, ULONG* powerGood, Demodulator*) {
  if (powerGood == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  *powerGood = 1;
  return 1;
}

ULONG MultiTuner_TunerSetTSID(BYTE TunerDeviceID, USHORT, Demodulator*) {
  return g_tables.known(TunerDeviceID) ? 1 : 0;
}

ULONG MultiTuner_SetoneSeg(BYTE, ULONG, Demodulator*) { return 1; }

ULONG MultiTuner_TunerPrivateIOControl(BYTE TunerDeviceID, ULONG code, Demodulator* demodulator) {
  if (!g_tables.known(TunerDeviceID)) return 0;
  DvbT2Tuner& t = g_tuners[TunerDeviceID];
  const auto userPower = [&](bool on) {
    if (on)
      powerOn(TunerDeviceID, demodulator);
    else
      powerOff(TunerDeviceID, demodulator);
  };
  // The shared tables see the code first and call back into this board's power routines when it is
  // a power code; only codes they do not handle reach the switch.
  if (g_tables.powerControl(TunerDeviceID, code & 0xFF, userPower)) return 1;
  switch (code & 0xFF) {
    // Only remembered here: the selector takes effect at the next tune, when it picks the R850
    // standard.
    case TunerPrivate_SelectorDvbT: t.SystemTunerStandard = kDvbT2SelectorDvbT; break;
    case TunerPrivate_SelectorDvbT2: t.SystemTunerStandard = kDvbT2SelectorDvbT2; break;
    case TunerPrivate_SelectPlp: {
      // Remembered only once the chip took it.
      const BYTE plp = static_cast<BYTE>((code >> 8) & 0xFF);
      if (demodReady(TunerDeviceID) && Si2168_DVBTDVBT2DemodulatorPrivateIOControl(demodulator, TunerDeviceID, plp))
        t.SystemTunerPlp = plp;
      break;
    }
    default: break;
  }
  return 1;
}

ULONG MultiTuner_GetTunerPrivateIOValue(BYTE TunerDeviceID, ULONG code, ULONG* value, Demodulator* demodulator) {
  // The value is written only after these checks. Later conditions that are not met, such as an
  // unready demodulator, give 0 as the value and still return 1.
  if (value == nullptr || !g_tables.known(TunerDeviceID)) return 0;
  const DvbT2Tuner& t = g_tuners[TunerDeviceID];
  if (code == TunerPrivateValue_Standard) {
    *value = t.SystemTunerStandard;
  } else if (code == TunerPrivateValue_PlpCount) {
    BYTE count = 0;
    *value = demodReady(TunerDeviceID) && Si2168_DVBTDVBT2DemodulatorGetPlpCount(demodulator, TunerDeviceID, &count)
                 ? count
                 : 0;
  } else if ((code & 0xFF) == TunerPrivateValue_PlpId && code <= 0xFFFF) {
    BYTE id = 0;
    // The index comes from the second byte: code 657 (0x291) has low byte 145 and asks for index
    // 2. Codes above 0xFFFF do not match this branch and go to the common values.
    const BYTE index = static_cast<BYTE>(code >> 8);
    *value = demodReady(TunerDeviceID) && Si2168_DVBTDVBT2DemodulatorGetPlpId(demodulator, TunerDeviceID, index, &id)
                 ? id
                 : 0;
  } else if (code == TunerPrivateValue_SelectedPlp) {
    *value = t.SystemTunerPlp;
  } else {
    g_tables.commonPrivateValue(TunerDeviceID, code, value);
  }
  return 1;
}

// ---- The R850's register transfers: straight to bus 3, one R850 record per tuner number ----

ULONG R850_InstanceOf(BYTE TunerDeviceID) { return TunerDeviceID < kDvbT2Tuners ? TunerDeviceID : kR850Instances; }

ULONG R850_I2C_Write_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block) {
  // An oversized block is refused outright instead of being shortened, since a partial write would
  // leave the chip with a mix of old and new registers.
  if (block == nullptr || block->Len > kTunerRegisterBlockData) return 0;
  const ULONG length = block->Len + 1u;
  auto* bytes = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, length, kDvbT2PoolTag));
  if (bytes == nullptr) return 0;
  // The bus message is the start register followed by the data, so three registers from 0x08
  // travel as four bytes. The buffer is freed below whether or not the transfer succeeded.
  bytes[0] = block->RegStartAddr;
  std::memcpy(bytes + 1, block->Data, block->Len);
  const BOOLEAN ok =
      Bridge_I2cWrite(demodulator, kBus, kR850Address[positionOf(TunerDeviceID)], bytes, static_cast<BYTE>(length));
  ExFreePoolWithTag(bytes, kDvbT2PoolTag);
  if (!ok) MultiTuner_Trace("(R850_I2C_Write_Len) Failed !");
  return ok ? 1 : 0;
}

ULONG R850_I2C_Read_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block) {
  // Unlike the write, an oversized length is cut to the block's capacity, which keeps the transfer
  // within Data. The start register goes out first and the answer is read back in the same bridge
  // call.
  if (block == nullptr) return 0;
  // The bytes as the bus delivered them: the chip sends them in register order on this wiring.
  const BYTE length = std::min<BYTE>(block->Len, kTunerRegisterBlockData);
  const BOOLEAN ok = Bridge_I2cWriteRead(demodulator, kBus, kR850Address[positionOf(TunerDeviceID)],
                                         &block->RegStartAddr, 1, block->Data, length);
  if (!ok) MultiTuner_Trace("(R850_I2C_Read_Len) Failed !");
  return ok ? 1 : 0;
}

ULONG R850_I2C_Write(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegister* reg) {
  if (reg == nullptr) return 0;
  const BYTE bytes[2] = {reg->RegAddr, reg->Data};
  const BOOLEAN ok = Bridge_I2cWrite(demodulator, kBus, kR850Address[positionOf(TunerDeviceID)], bytes, 2);
  if (!ok) MultiTuner_Trace("(R850_I2C_Write) Failed !");
  return ok ? 1 : 0;
}
