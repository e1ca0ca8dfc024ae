// The device logic's run-time half: tuning with the frequency-offset check and the deferred tune,
// the statistics refresh, tuner power, the slot's PID table, the frontend controls, and the bridge
// register, EEPROM, GPIO and infrared requests. Everything here runs under the device mutex taken
// by the DL_ wrapper (afex.cpp), except DRV_SelectiveSuspend.
#include <string>
#include <string_view>

#include "drivers/boards/common/multituner.h"
#include "drivers/it9300_lib/devicelogic.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/firmware.h"
#include "drivers/it9300_lib/it9300.h"
#include "drivers/it9300_lib/trace.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/timer.h"

#ifdef DTV_VARIANT_HMTR7341
#include "drivers/boards/two_plus_two/switchable.h"
#endif

namespace {

// A new frequency closer than this (kHz) to the one the slot last tuned is the same channel seen
// with a small offset: the demodulator keeps its lock and is not re-tuned.
constexpr ULONG kOffsetWindowKHz = 1000;
// The demodulator settles for this long after it reports lock before its stream is trusted.
constexpr ULONG kLockSettleMs = 500;
constexpr USHORT kDefaultBandwidthKHz = 6000;
constexpr BYTE kTuningIndicatorTuned = 5;
// The cache a symbol-rate tune leaves until the next statistics refresh.
constexpr BYTE kSymbolRateTuneStrength = 20;

constexpr BYTE kPsbFull = 16;
// Stream overflow flags of bridge 0; each is cleared by writing 1 to it.
constexpr ULONG kOverflowRegisters[] = {0xDA57, 0xDA8B, 0xDA8C, 0xDA8D, 0xDA8E};
constexpr ULONG kSuspendSettleMs = 10;

FilterSlot* slotOf(DeviceContext* pdc, BYTE slot) {
  if (slot >= pdc->filterCount || slot >= kMaxFilterSlots) return nullptr;
  FilterSlot* fs = &pdc->fc[slot];
  return fs->demodulator != nullptr ? fs : nullptr;
}

ULONG scaled(const FilterSlot& fs, ULONG value) { return fs.frequencyMultiplier == 1000 ? value * 1000 : value; }

// Whether a frequency or symbol rate of a request still fits 32 bits once scaled to hertz: the
// slots start at the multiplier 1000 (kHz), where anything above 4,294,967 kHz would wrap into a
// wrong, lower frequency at the board.
bool fitsScaled(const FilterSlot& fs, ULONG value) {
  return fs.frequencyMultiplier != 1000 || value <= 0xFFFFFFFFu / 1000;
}

// Waits for the lock answer after a tune: a locked demodulator gets its settling pause.
ULONG checkLockAfterTune(FilterSlot& fs) {
  ULONG locked = 0;
  if (!MultiTuner_TunerCheckLockStatus(fs.TunerID, &locked, fs.demodulator)) {
    DBGPRINT("DRV_SetFreqBw::Demodulator_isLocked is failed!\n");
    locked = 0;
  } else {
    DBGPRINT("DRV_SetFreqBw::The signal is %s Lock\n", locked ? "" : "not");
    if (locked) DelayMs(kLockSettleMs);
  }
  return locked ? 1 : 0;
}

// What the device's transfers had done when a tune began: the faults said of them and the command
// transfers left unanswered, so that the tune can tell what went wrong while it ran, and when it
// began (a front end's firmware download at a tuner's first tune makes it long).
struct TuneMark {
  LONG faults;
  LONG commandFaults;  // the faults of the device's commands and downloads alone
  LONG unanswered;
  ULONGLONG began;
};

TuneMark markTune(DeviceContext* pdc) {
  return {IT9300_faultMark(&pdc->endeavour), USBC_CommandFaultMark(pdc),
          InterlockedCompareExchange(&pdc->commandsUnanswered, 0, 0), KeQueryInterruptTime()};
}

// Whether the device's commands or downloads went wrong since the mark (the stream's faults are
// another's: a tune is none the worse for garbage in the stream meanwhile).
bool faultedSince(DeviceContext* pdc, const TuneMark& mark) { return USBC_CommandFaultMark(pdc) != mark.commandFaults; }

bool unansweredSince(DeviceContext* pdc, const TuneMark& mark) {
  return InterlockedCompareExchange(&pdc->commandsUnanswered, 0, 0) != mark.unanswered;
}

// How the words of a tuner's failed tune begin.
std::string tuneWordsBegin(BYTE slot) { return "the tune of tuner " + std::to_string(slot + 1) + " to "; }

// A tune that failed. One the device's transfers spoiled (they stalled, went unanswered or their
// replies did not parse) is owed: the statistics timer tunes again while the slot streams, and the
// stream watch waits for its stream meanwhile. It is said once it holds, and once only, not at each
// retry: a quick tune's failure waits for its retry at the next tick, so that a passing fault (a
// reply garbled once) is neither said nor taken back a second later; it is said when the retry
// fails too, and at once where no retry comes soon (the slot does not stream, or the tune took a
// second or more, as its retry may again). One the chip itself refused would be refused again: it
// is not owed.
void tuneFailed(DeviceContext* pdc, BYTE slot, FilterSlot& fs, ULONG frequency, const TuneMark& mark) {
  fs.locked = 0;
  fs.tuned = 0;
  fs.tuning = 0;
  const bool unanswered = unansweredSince(pdc, mark);
  if (!unanswered && !faultedSince(pdc, mark)) {
    fs.retuneOwed = 0;
    fs.tuneFailureTold = 0;
    return;
  }
  const bool atRetry = fs.retuneOwed.exchange(1);
  if (fs.tuneFailureTold) return;
  constexpr ULONGLONG kInterruptTicksPerSecond = 10'000'000;
  const ULONGLONG took = KeQueryInterruptTime() - mark.began;
  const bool retriedSoon = fs.tsRunning && fs.tunerPowered && took < kInterruptTicksPerSecond;
  if (!atRetry && retriedSoon) return;
  fs.tuneFailureTold = 1;
  // The programs hear of it as well: the tuner, how long the tune took, the step that went wrong (a
  // download's words name the image, where it stopped and what to do) and what to do.
  const ULONGLONG seconds = took / kInterruptTicksPerSecond;
  const std::string tune = tuneWordsBegin(slot) + std::to_string(frequency) +
                           (fs.frequencyMultiplier == 1000 ? " kHz" : " Hz") + " failed" +
                           (seconds > 0 ? " after " + std::to_string(seconds) + " s" : "");
  constexpr char kRetried[] = "it is tried again each second while the tuner streams";
  constexpr std::string_view kPlugAgain = "; unplug the device and plug it in again";
  std::string fault = unanswered ? std::string() : IT9300_faultSince(&pdc->endeavour, mark.faults);
  // Words with advice of their own (a download's: the vendor's file) end the tune's.
  if (!fault.empty() && USBC_LastFaultAdvises(pdc) && !fault.ends_with(kPlugAgain)) {
    USBC_TuneFailed(pdc, tune + " and " + kRetried + ": " + fault, usb::FaultAdvice::kSaysWhatToDo);
    return;
  }
  if (fault.ends_with(kPlugAgain)) fault.resize(fault.size() - kPlugAgain.size());
  const std::string cause = unanswered ? std::string("some of its commands got no reply within their time-out")
                                       : "the device's transfers went wrong (" + fault + ")";
  USBC_TuneFailed(pdc,
                  tune + ": " + cause + "; " + kRetried + "; if it keeps failing, unplug the device and plug it in again",
                  usb::FaultAdvice::kSaysWhatToDo);
}

// The end of a tune the chip took: the lock it read, and whether its stream is owed. A lock reading
// the device's faults spoiled says nothing, so the stream is owed until a clean reading says the
// tuner is not locked; a tune any of whose commands went unanswered is not taken.
bool tuneTaken(DeviceContext* pdc, BYTE slot, FilterSlot& fs, ULONG frequency, const TuneMark& mark) {
  const LONG faultsBeforeLock = IT9300_faultMark(&pdc->endeavour);
  const ULONG locked = checkLockAfterTune(fs);
  if (unansweredSince(pdc, mark)) {
    tuneFailed(pdc, slot, fs, frequency, mark);
    return false;
  }
  fs.locked = static_cast<BYTE>(locked);
  fs.lockSeen = locked != 0 || IT9300_faultMark(&pdc->endeavour) != faultsBeforeLock ? 1 : 0;
  // A failure told is taken back: the tuner tunes again.
  fs.retuneOwed = 0;
  if (fs.tuneFailureTold.exchange(0)) USBC_TuneWentThrough(pdc, tuneWordsBegin(slot));
  return true;
}

// The frequency-offset check: true when the request is absorbed without a tune.
bool absorbedAsOffset(FilterSlot& fs, ULONG frequency, USHORT bandwidth) {
  if (bandwidth != fs.currentBandwidth || !g_bEnFreqOfs || !fs.locked) return false;
  const ULONG last = fs.lastTunedFrequency;
  if (frequency == last || frequency >= last + kOffsetWindowKHz || frequency <= last - kOffsetWindowKHz ||
      last <= kOffsetWindowKHz)
    return false;
  DBGPRINT("DRV_SetFreqBw::Reject Freq between 1000kHz\n");
  // The demodulator stays on the channel it has locked: the slot still describes a tuned, locked
  // channel, only reported at the requested frequency.
  fs.currentFrequency = frequency;
  fs.tuning = 0;
  return true;
}

}  // namespace

ULONG DRV_SetFreqBw(DeviceContext* pdc, BYTE slot, ULONG frequency, USHORT bandwidth) {
  DBGPRINT("enter DRV_SetFreqBw: ucSlaveDemod = %d, Freq= %d, BW=%d\n", slot, static_cast<int>(frequency), bandwidth);
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  if (fs->demodulator->chipType == CHIP_FOR_NONE) return Error_NO_ERROR;
  if (!fitsScaled(*fs, frequency != 0 ? frequency : fs->requestedFrequency)) {
    DBGPRINT("DRV_SetFreqBw::Freq %u out of range\n", static_cast<unsigned>(frequency));
    return Error_FREQUENCY_OUT_OF_RANGE;
  }
  fs->tuning = 1;
  if (frequency == 0) frequency = fs->requestedFrequency;
  else fs->requestedFrequency = frequency;
  if (bandwidth == 0) bandwidth = fs->requestedBandwidth;
  else fs->requestedBandwidth = bandwidth;
  DBGPRINT("DRV_SetFreqBw::Real Freq= %d, BW=%d\n", static_cast<int>(frequency), bandwidth);

  if (absorbedAsOffset(*fs, frequency, bandwidth)) return Error_NO_ERROR;
  if (!fs->tunerPowered || frequency == 0) {
    // The requested values stay for the re-tune at power-on (DRV_LoadDesFreq), or for the tune
    // that names a frequency: a bandwidth asked before any frequency tunes nothing yet.
    DBGPRINT("DRV_SetFreqBw::Skip SetFreq - Tuner is still off or no frequency yet!\n");
    fs->tuning = 0;
    return Error_NO_ERROR;
  }
  fs->locked = 0;
  fs->tuned = 0;
  fs->lockSeen = 0;
  fs->lastTunedFrequency = frequency;
  MultiTunerTuneParameter parameter{};
  parameter.Frequency = scaled(*fs, fs->requestedFrequency);
  parameter.BandWidth = fs->requestedBandwidth;
  parameter.SymbolRate = scaled(*fs, fs->requestedSymbolRate);
  const TuneMark mark = markTune(pdc);
  // A board may take a tune whose transfers went wrong (a front end's download that stopped): the
  // chip is then not known to be tuned.
  const bool set =
      MultiTuner_TunerSetFrequency(fs->TunerID, &parameter, fs->demodulator) && !faultedSince(pdc, mark);
  if (set) {
    fs->currentFrequency = fs->requestedFrequency;
    fs->currentBandwidth = fs->requestedBandwidth;
    fs->tuningIndicator = kTuningIndicatorTuned;
  }
  // The tune's own lock reading counts as seen: the stream is owed from here on.
  if (!set || !tuneTaken(pdc, slot, *fs, frequency, mark)) {
    DBGPRINT("DRV_SetFreqBw::Demod_acquireChannel fail! 0x%08x\n", static_cast<unsigned>(Error_BOARD_REFUSED));
    // Nothing describes a channel now, so the same request tunes again next time.
    fs->currentFrequency = 0;
    fs->currentBandwidth = 0;
    if (!set) tuneFailed(pdc, slot, *fs, frequency, mark);
    return Error_BOARD_REFUSED;
  }
  fs->tuned = 1;
  fs->tuning = 0;
  return Error_NO_ERROR;
}

ULONG DRV_SetFreqBwISDBT(DeviceContext* pdc, BYTE slot, ULONG frequency, USHORT bandwidth) {
  DBGPRINT("enter DRV_SetFreqBw for ISDBT: ucSlaveDemod = %d, Freq= %d, BW=%d\n", slot, static_cast<int>(frequency),
           bandwidth);
  return DRV_SetFreqBw(pdc, slot, frequency, bandwidth);
}

ULONG DRV_SetFreqSr(DeviceContext* pdc, BYTE slot, ULONG frequency, ULONG symbolRate) {
  DBGPRINT("enter DRV_SetFreqSr: ucSlaveDemod = %d, Freq= %d, SR=%d\n", slot, static_cast<int>(frequency),
           static_cast<int>(symbolRate));
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  if (!fitsScaled(*fs, frequency != 0 ? frequency : fs->requestedFrequency) ||
      !fitsScaled(*fs, symbolRate != 0 ? symbolRate : fs->requestedSymbolRate)) {
    DBGPRINT("DRV_SetFreqSr::Freq %u or SR %u out of range\n", static_cast<unsigned>(frequency),
             static_cast<unsigned>(symbolRate));
    return Error_FREQUENCY_OUT_OF_RANGE;
  }
  fs->tuning = 1;
  if (frequency == 0) frequency = fs->requestedFrequency;
  else fs->requestedFrequency = frequency;
  if (symbolRate == 0) symbolRate = fs->requestedSymbolRate;
  else fs->requestedSymbolRate = symbolRate;
  DBGPRINT("DRV_SetFreqSr::Real Freq= %d, Sr=%d\n", static_cast<int>(frequency), static_cast<int>(symbolRate));
  if (!fs->tunerPowered || frequency == 0) {
    DBGPRINT("DRV_SetFreqSr::Skip SetFreq - Tuner is still off!\n");
    fs->tuning = 0;
    return Error_NO_ERROR;
  }
  Demodulator* d = fs->demodulator;
  d->signalPresent = 0;
  d->locked = 0;
  d->quality = 0;
  d->strength = 0;
  fs->locked = 0;
  fs->tuned = 0;
  fs->lockSeen = 0;
  fs->lastTunedFrequency = frequency;
  MultiTunerTuneParameter parameter{};
  parameter.Frequency = scaled(*fs, fs->requestedFrequency);
  parameter.BandWidth = fs->requestedBandwidth;
  parameter.SymbolRate = scaled(*fs, fs->requestedSymbolRate);
  const TuneMark mark = markTune(pdc);
  const bool set = MultiTuner_TunerSetFrequency(fs->TunerID, &parameter, d) && !faultedSince(pdc, mark);
  if (set) {
    fs->currentFrequency = fs->requestedFrequency;
    fs->currentSymbolRate = fs->requestedSymbolRate;
    fs->tuningIndicator = kTuningIndicatorTuned;
  }
  if (!set || !tuneTaken(pdc, slot, *fs, frequency, mark)) {
    DBGPRINT("DRV_SetFreqSr::Demod_acquireChannel fail! 0x%08x\n", static_cast<unsigned>(Error_BOARD_REFUSED));
    fs->currentFrequency = 0;
    fs->currentSymbolRate = 0;
    if (!set) tuneFailed(pdc, slot, *fs, frequency, mark);
    return Error_BOARD_REFUSED;
  }
  fs->tuned = 1;
  fs->locked = 0;
  d->quality = 0;
  d->strength = kSymbolRateTuneStrength;
  fs->tuning = 0;
  return Error_NO_ERROR;
}

ULONG DRV_SetFreqBwStandCarr(DeviceContext*, BYTE slot, ULONG frequency, USHORT bandwidth) {
  DBGPRINT("enter DRV_SetFreqBwStandCarr FOR ***DVBT2***: ucSlaveDemod = %d, Freq= %d, BW=%d\n", slot,
           static_cast<int>(frequency), bandwidth);
  return Error_NO_ERROR;
}

ULONG DRV_LoadDesFreq(DeviceContext* pdc, BYTE slot) {
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  switch (fs->demodulator->chipType) {
    case CHIP_FOR_DVBT:
    case CHIP_FOR_DVBT2: return DRV_SetFreqBw(pdc, slot, fs->requestedFrequency, fs->requestedBandwidth);
    case CHIP_FOR_DVBS:
    case CHIP_FOR_DVBC:
    case CHIP_FOR_ISDBS: return DRV_SetFreqSr(pdc, slot, fs->requestedFrequency, fs->requestedSymbolRate);
    case CHIP_FOR_ISDBT: return DRV_SetFreqBwISDBT(pdc, slot, fs->requestedFrequency, fs->requestedBandwidth);
    default: return Error_NO_ERROR;
  }
}

ULONG DRV_GetStatistic(DeviceContext* pdc) {
  for (BYTE slot = 0; slot < pdc->filterCount && slot < kMaxFilterSlots; ++slot) {
    FilterSlot* fs = slotOf(pdc, slot);
    if (fs == nullptr || !fs->tsRunning) continue;
    Demodulator* d = fs->demodulator;
    switch (d->chipType) {
      case CHIP_FOR_DVBT2:
      case CHIP_FOR_DVBC: DBGPRINT("enter DRV_GetStatistic CHIP_FOR_DVBT2 || CHIP_FOR_DVBC\n"); break;
      case CHIP_FOR_ISDBT: DBGPRINT("enter DRV_GetStatistic CHIP_FOR_ISDBT\n"); break;
      case CHIP_FOR_ISDBS: DBGPRINT("enter DRV_GetStatistic CHIP_FOR_ISDBS\n"); break;
      default: DBGPRINT("enter DRV_GetStatistic CHIP_FOR_DVBT\n"); break;
    }
    if (!fs->tuned) {
      d->signalPresent = d->locked = 0;
      d->quality = d->strength = 0;
      fs->lockSeen = 0;
      // A tune the device's faults spoiled, once more (its statistics follow at the next tick).
      if (fs->retuneOwed && fs->tunerPowered && !pdc->deviceGone && DRV_LoadDesFreq(pdc, slot) == Error_NO_ERROR)
        DBGPRINT("DRV_GetStatistic: the tune of tuner %d went through at its retry\n", slot + 1);
      continue;
    }
    // A reading a refused call did not supply counts as 0.
    ULONG locked = 0;
    BYTE strength = 0;
    BYTE quality = 0;
    const LONG faultsBefore = IT9300_faultMark(&pdc->endeavour);
    if (!MultiTuner_TunerCheckLockStatus(fs->TunerID, &locked, d)) locked = 0;
    // A lock read while the device's transfers went wrong (each stalls, its replies do not parse)
    // is no reading: the tuner is taken as it was last seen, and its stream is still owed.
    if (IT9300_faultMark(&pdc->endeavour) == faultsBefore) fs->lockSeen = locked != 0 ? 1 : 0;
    if (!MultiTuner_TunerGetStrength(fs->TunerID, &strength, d)) strength = 0;
    if (!MultiTuner_TunerGetQuality(fs->TunerID, &quality, d)) quality = 0;
    d->signalPresent = d->locked = locked != 0 ? 1 : 0;
    d->strength = strength;
    d->quality = quality;
  }
  return Error_NO_ERROR;
}

ULONG DRV_EmptyHook(DeviceContext*) { return Error_NO_ERROR; }

ULONG DRV_GetOverflowStatus(DeviceContext* pdc, BYTE, BYTE* overflow) {
  Endeavour* e = &pdc->endeavour;
  BYTE any = 0;
  for (ULONG reg : kOverflowRegisters) {
    BYTE value = 0;
    if (IT9300_readRegister(e, 0, reg, &value) == Error_NO_ERROR && value != 0) any = 1;
  }
  for (ULONG reg : kOverflowRegisters) IT9300_writeRegister(e, 0, reg, 1);
  *overflow = any;
  return Error_NO_ERROR;
}

ULONG DRV_GetPsbOverflow(DeviceContext* pdc, BYTE chip, BYTE* overflow) {
  BYTE level = 0;
  const ULONG error = IT9300_readRegister(&pdc->endeavour, chip, IT9300_REG_PSB_LEVEL, &level);
  *overflow = error == Error_NO_ERROR && level == kPsbFull ? 1 : 0;
  return error;
}

ULONG DRV_EndeavourSuspend(DeviceContext* pdc, BYTE suspend) {
  DBGPRINT("enter DRV_EndeavourSuspend : bSuspend = %s\n", suspend ? "TRUE" : "FALSE");
  ULONG error = Error_NO_ERROR;
  if (suspend) {
    error = IT9300_setSuspend(&pdc->endeavour, 0);
    if (error != Error_NO_ERROR) DBGPRINT("it9300 set suspend fail\n");
  } else {
    error = IT9300_setSuspendBack(&pdc->endeavour, 0);
    if (error != Error_NO_ERROR) DBGPRINT("it9300 set suspend back fail\n");
  }
  DelayMs(kSuspendSettleMs);
  return error;
}

ULONG DRV_EndeavourResumeIfSuspended(DeviceContext* pdc) {
  BYTE value = 0;
  const ULONG error = IT9300_readRegister(&pdc->endeavour, 0, IT9300_REG_SUSPEND, &value);
  if (error != Error_NO_ERROR || (value & IT9300_SUSPEND_BITS) == 0) return error;
  return DRV_EndeavourSuspend(pdc, 0);
}

ULONG DRV_GetChannelModulation(DeviceContext*, BYTE, ULONG*) { return Error_NO_ERROR; }

ULONG DRV_ApCtrl(DeviceContext* pdc, BYTE slot, BYTE on) {
  DBGPRINT("enter DRV_ApCtrl: ucSlaveDemod = %d, bOn = %s\n", slot, on ? "ON" : "OFF");
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  if (!MultiTuner_TunerPowerSaving(fs->TunerID, on ? 1 : 0, fs->demodulator)) {
    DBGPRINT("enter MultiTuner_TunerPowerSaving Fail\n");
    return Error_POWER_SAVING_REFUSED;
  }
  if (on) {
    fs->tunerPowered = 1;
  } else {
    fs->tunerPowered = 0;
    fs->locked = 0;
  }
  return Error_NO_ERROR;
}

ULONG DRV_ApReset(DeviceContext* pdc, BYTE slot, BYTE on) {
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  fs->currentFrequency = 0;
  fs->currentBandwidth = kDefaultBandwidthKHz;
  fs->poweredBeforeSuspend = 0;
  if (!on) fs->pidFilterOn = 0;
  fs->tuning = 0;
  if (DRV_ApCtrl(pdc, slot, on) != Error_NO_ERROR) DBGPRINT("DRV_ApCtrl Fail!\n");
  const ULONG error = DRV_PIDOnOff(pdc, slot, 0);
  if (error != Error_NO_ERROR) DBGPRINT("DL_DisablePIDTbl Fail!\n");
  return error;
}

ULONG DRV_setOneSeg(DeviceContext* pdc, BYTE slot, BYTE on) {
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
#ifdef DTV_VARIANT_HMTR7341
  // The switchable board answers for every tuner of its table, whatever its standard and state
  // let the switch do; a tuner it does not know is refused.
  if (!Switchable_TunerKnown(fs->TunerID)) return Error_FRONTEND_REFUSED;
  MultiTuner_SetoneSeg(fs->TunerID, on != 0 ? 1 : 0, fs->demodulator);
  return Error_NO_ERROR;
#else
  return MultiTuner_SetoneSeg(fs->TunerID, on != 0 ? 1 : 0, fs->demodulator) ? Error_NO_ERROR
                                                                             : Error_FRONTEND_REFUSED;
#endif
}

ULONG DRV_SetTunerTSID(DeviceContext* pdc, BYTE slot, USHORT tsid) {
  DBGPRINT("DRV_SetTunerTSID ucSlaveDemod = %d TSID = 0x%x\n", slot, tsid);
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  return MultiTuner_TunerSetTSID(fs->TunerID, tsid, fs->demodulator) ? Error_NO_ERROR : Error_FRONTEND_REFUSED;
}

ULONG DRV_SetLNBPower(DeviceContext* pdc, BYTE slot, BYTE on) {
  DBGPRINT("DRV_SetLNBPower bPowerON = %d ucSlaveDemod = %d\n", on, slot);
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  return MultiTuner_LNBPowerControl(fs->TunerID, on ? 1 : 0, fs->demodulator) ? Error_NO_ERROR
                                                                              : Error_FRONTEND_REFUSED;
}

ULONG DRV_GetLNBPowerDetect(DeviceContext* pdc, BYTE slot, ULONG* powerGood) {
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  ULONG answer = 0;
  if (!MultiTuner_LNBPowerShortDetect(fs->TunerID, &answer, fs->demodulator)) return Error_LNB_DETECT_REFUSED;
  *powerGood = answer != 0 ? 1 : 0;
  DBGPRINT("GetLNBPowerDetect bPowerON = %d ucSlaveDemod = %d\n", static_cast<int>(*powerGood), slot);
  return Error_NO_ERROR;
}

ULONG DRV_SetTunerPrivateIOControl(DeviceContext* pdc, BYTE slot, ULONG code) {
  DBGPRINT("DRV_SetTunerPrivateIOControl ucSlaveDemod = %d ControlCode = 0x%x\n", slot, static_cast<unsigned>(code));
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  return MultiTuner_TunerPrivateIOControl(fs->TunerID, code, fs->demodulator) ? Error_NO_ERROR
                                                                              : Error_FRONTEND_REFUSED;
}

ULONG DRV_GetTunerPrivateIOValue(DeviceContext* pdc, BYTE slot, ULONG code, ULONG* value) {
  DBGPRINT("DRV_GetTunerPrivateIOValue ucSlaveDemod = %d ControlCode = 0x%x\n", slot, static_cast<unsigned>(code));
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  if (!MultiTuner_GetTunerPrivateIOValue(fs->TunerID, code, value, fs->demodulator)) return Error_FRONTEND_REFUSED;
  DBGPRINT("DRV_GetTunerPrivateIOValue pdwValue = 0x%lx\n", static_cast<unsigned long>(*value));
  return Error_NO_ERROR;
}

// PID tables: a DVB-T source's stream is never PID-filtered, so its table requests succeed without
// reaching the bridge.
ULONG DRV_ResetPID(DeviceContext* pdc, BYTE slot) {
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  const Demodulator* d = fs->demodulator;
  if (d->chipType == CHIP_FOR_DVBT) return Error_NO_ERROR;
  return IT9300_resetPidTable(&pdc->endeavour, d->brIdx, d->tsSrcIdx);
}

ULONG DRV_AddPID(DeviceContext* pdc, BYTE slot, USHORT pid, BYTE index) {
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  const Demodulator* d = fs->demodulator;
  DBGPRINT("enter DRV_AddPID pdemod->tsSrcIdx = %d pid = 0x%x index = %d\n", d->tsSrcIdx, pid, index);
  if (d->chipType == CHIP_FOR_DVBT) return Error_NO_ERROR;
  return IT9300_addPidAt(&pdc->endeavour, d->brIdx, d->tsSrcIdx, pid, index);
}

ULONG DRV_PIDOnOff(DeviceContext* pdc, BYTE slot, BYTE on) {
  FilterSlot* fs = slotOf(pdc, slot);
  if (fs == nullptr) return Error_INVALID_SLOT;
  const Demodulator* d = fs->demodulator;
  DBGPRINT("enter PID On/Off bOn = %d brIdx = %d tsSrcIdx = %d ucSlaveDemod = %d\n", on, d->brIdx, d->tsSrcIdx, slot);
  if (d->chipType == CHIP_FOR_DVBT) return Error_NO_ERROR;
  return IT9300_enablePidTable(&pdc->endeavour, d->brIdx, d->tsSrcIdx,
                               on ? IT9300_PID_FILTER_PASS : IT9300_PID_FILTER_OFF);
}

ULONG DRV_WriteRegister(DeviceContext* pdc, BYTE chip, BYTE processor, ULONG address, BYTE value) {
  if (processor == kProcessorLink || processor == kProcessorOfdm) return Error_NO_ERROR;
  if (chip >= IT9300_MAX_CHIPS) return Error_NULL_HANDLE_PTR;
  return IT9300_writeRegister(&pdc->endeavour, chip, address, value);
}

ULONG DRV_ReadRegister(DeviceContext* pdc, BYTE chip, BYTE processor, ULONG address, BYTE* value) {
  *value = 0;
  if (processor == kProcessorLink || processor == kProcessorOfdm) return Error_NO_ERROR;
  if (chip >= IT9300_MAX_CHIPS) return Error_NULL_HANDLE_PTR;
  return IT9300_readRegister(&pdc->endeavour, chip, address, value);
}

ULONG DRV_WriteEeprom(DeviceContext* pdc, USHORT address, BYTE value) {
  DBGPRINT("enter DRV_WriteEeprom: index=%02x, value=%02x\n", address, value);
  const ULONG error = IT9300_writeEeprom(&pdc->endeavour, 0, address, 1, &value);
  if (error != Error_NO_ERROR) DBGPRINT("DRV_WriteEeprom failed !!!\n");
  return error;
}

ULONG DRV_ReadEeprom(DeviceContext* pdc, USHORT address, BYTE* value) {
  return IT9300_readEeprom(&pdc->endeavour, 0, address, 1, value);
}

ULONG DRV_IT930x_WriteEeprom(DeviceContext* pdc, BYTE chip, USHORT address, BYTE length, const BYTE* buffer) {
  DBGPRINT("enter DRV_IT930x_WriteEeprom: byIndex=0x%02x, byValue=0x%02x\n", address, length ? buffer[0] : 0);
  if (chip >= IT9300_MAX_CHIPS) return Error_NULL_HANDLE_PTR;
  const ULONG error = IT9300_writeEeprom(&pdc->endeavour, chip, address, length, buffer);
  if (error != Error_NO_ERROR) DBGPRINT("DRV_WriteEeprom failed !!!\n");
  return error;
}

ULONG DRV_IT930x_ReadEeprom(DeviceContext* pdc, BYTE chip, USHORT address, BYTE length, BYTE* buffer) {
  if (chip >= IT9300_MAX_CHIPS) return Error_NULL_HANDLE_PTR;
  const ULONG error = IT9300_readEeprom(&pdc->endeavour, chip, address, length, buffer);
  if (error != Error_NO_ERROR) DBGPRINT("DRV_IT930x_ReadEeprom failed !!!\n");
  else DBGPRINT("DRV_IT930x_ReadEeprom: byChip= %d byIndex=0x%02x, byValue=0x%02x\n", chip, address, length ? buffer[0] : 0);
  return error;
}

// A line outside 1..16 has no registers: the bridge library refuses it before any command.
ULONG DRV_GPIOCtrl(DeviceContext* pdc, BYTE chip, BYTE line, BYTE value) {
  DBGPRINT("enter DRV_GPIOCtrl, en_chip=%d, Idx=%d, High=%d\n", chip, line, value);
  if (chip >= IT9300_MAX_CHIPS) return Error_NULL_HANDLE_PTR;
  const ULONG error = IT9300_gpioWrite(&pdc->endeavour, chip, line, value);
  if (error != Error_NO_ERROR) DBGPRINT("DRV_GPIOCtrl failed !!!\n");
  return error;
}

ULONG DRV_GPIOCtrlRead(DeviceContext* pdc, BYTE chip, BYTE line, BYTE* value) {
  if (chip >= IT9300_MAX_CHIPS) return Error_NULL_HANDLE_PTR;
  const ULONG error = IT9300_gpioRead(&pdc->endeavour, chip, line, value);
  DBGPRINT("enter DRV_GPIOCtrl Read, en_chip=%d, Idx=%d, High=%d\n", chip, line, error == Error_NO_ERROR ? *value : 0);
  if (error != Error_NO_ERROR) DBGPRINT("DRV_GPIOCtrl failed !!!\n");
  return error;
}

ULONG DRV_ReadRawIR(DeviceContext* pdc, ULONG* code) {
  if (!pdc->bRAWIr) {
    DBGPRINT("RAWIr can't be used!!\n");
    return Error_TS_SOURCE_NOT_EXIST;
  }
  const ULONG error = IT9300_getIrCode(&pdc->endeavour, 0, code);
  if (error == Error_NO_ERROR) DBGPRINT("---0x%X---\n", static_cast<unsigned>(*code));
  return error;
}

ULONG DRV_SelectiveSuspend(DeviceContext* pdc, BYTE on, BYTE powerUp) {
  DBGPRINT("enter DRV_SelectiveSuspend : %s *****************\n", on ? "ON" : "OFF");
  if (!on) {
    const NTSTATUS status = USB_DisableSelectiveSuspend(pdc, powerUp);
    if (!NT_SUCCESS(status)) {
      DBGPRINT("DRV_leave SelectiveSuspend Fail!\n");
      return Error_NO_BUS;
    }
    return Error_NO_ERROR;
  }
  // The idle notification would let the bus power a receiving tuner down. Before the EEPROM
  // configuration is known only slot 0 can be in use.
  bool tunerOn = false;
  if (!pdc->eepromConfigRead) {
    tunerOn = pdc->fc[0].tunerPowered != 0;
  } else {
    for (const FilterSlot& fs : pdc->fc) tunerOn = tunerOn || fs.tunerPowered != 0;
  }
  if (tunerOn) {
    DBGPRINT("DRV_SelectiveSuspend:: Skip-TunerInited=True\n");
    return Error_NO_ERROR;
  }
  if (!NT_SUCCESS(USB_EnableSelectiveSuspend(pdc))) {
    DBGPRINT("DRV_SelectiveSuspend Fail!\n");
    return Error_NO_BUS;
  }
  return Error_NO_ERROR;
}
