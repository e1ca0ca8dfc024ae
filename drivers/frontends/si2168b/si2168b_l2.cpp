/*
 * Moves the demodulator between broadcast standards and acquires a carrier, keeping the chip and
 * its terrestrial tuner in step. Software initialisation comes first and fills in the defaults; a
 * switch then powers up, patches and configures what the init flags mark as undone, and a lock
 * request sets the channel properties, tunes, restarts the acquisition and polls for a verdict.
 * State travels in the front-end record: the flags and the previous standard decide how much a
 * switch repeats, while the property record holds the mode that the tune step reads back. Tuner
 * calls need the I2C gate open.
 */
#include "drivers/frontends/si2168b/si2168b_l2.h"

#include <cmath>

#include "drivers/frontends/si2168b/si2168b_patch.h"
#include "drivers/frontends/si2168b/si2168b_properties.h"
#include "drivers/frontends/si2168b/si2168b_trace.h"

namespace {

// The FEF signal codes the configuration routes to one of the four multi-purpose pins (pin 1 for 2
// up to pin 4 for 5); the same numbers are the FEF command's tuner-flag output.
constexpr INT kFefFirstPinCode = 2;
constexpr INT kFefLastPinCode = 5;

// Pin modes by die code: the multi-purpose pins (0x88) and the two chip pins (0x12).
struct DieRow {
  BYTE die;
  BYTE pinModes[4];
  BYTE chipPin0Mode;
  BYTE chipPin1Mode;
};
constexpr DieRow kDieRows[] = {
    {1, {1, 0, 1, 0}, 0, 8},
    {2, {0, 1, 0, 1}, 8, 0},
};
// Used for a die code without a row above; its own die value 0 is not compared with anything.
constexpr DieRow kOtherDie = {0, {1, 1, 1, 1}, 8, 4};

const DieRow& dieRow(BYTE die) {
  for (const DieRow& row : kDieRows)
    if (row.die == die) return row;
  return kOtherDie;
}

// Gain-control loop constants of the terrestrial configuration.
constexpr BYTE kAgcLoop1Constant = 6;
constexpr BYTE kAgcLoop2Constant = 18;

constexpr ULONG kBandwidth1d7MHz = 1700000;

// Standards the demodulator itself handles.
bool isDtv(INT standard) {
  return standard == kSi2168BStandardMcns || standard == kSi2168BStandardDvbt || standard == kSi2168BStandardDvbc ||
         standard == kSi2168BStandardDvbt2;
}

bool isTer(const Si2168B_Api* api, INT standard) {
  return isDtv(standard) || api->prop.dd_mode.auto_detect == Si2168B_DD_MODE_AUTO_DETECT_AUTO_DVB_T_T2;
}

bool isTerrestrialOfdm(INT standard) { return standard == kSi2168BStandardDvbt || standard == kSi2168BStandardDvbt2; }

// Unsigned subtraction stays right across one wrap of the counter: start 0xFFFFFFF0 and now
// 0x00000010 give 32.
ULONG elapsedSince(ULONG start) { return L0_SystemTime() - start; }

// Waits `ms` in steps of `step` milliseconds.
void waitInSteps(ULONG ms, ULONG step) {
  for (ULONG waited = 0; waited < ms; waited += step) L0_SystemWait(static_cast<INT>(step));
}

// The PLP request of a DVB-T2 lock: a PLP id of -1 lets the chip choose.
BYTE selectPlp(Si2168B_Api* api, INT plpId) {
  auto& select = api->cmd.dvbt2_plp_select;
  if (plpId == -1) {
    select.plp_id = 0;
    select.plp_id_sel_mode = 0;
  } else {
    // Cut to one byte: ids 0 to 255 pass unchanged, and a negative id other than -1 also lands
    // here, -2 becoming 254.
    select.plp_id = static_cast<BYTE>(plpId);
    select.plp_id_sel_mode = 1;
  }
  return Si2168B_L1_SendCommand(api, Si2168B_DVBT2_PLP_SELECT_CMD_CODE);
}

}  // namespace

BYTE Si2168B_L2_GateOn(Si2168B_FrontEnd* front_end) { return Si2168B_L1_I2C_PASSTHROUGH(&front_end->demod, 1, 0); }

BYTE Si2168B_L2_GateOff(Si2168B_FrontEnd* front_end) { return Si2168B_L1_I2C_PASSTHROUGH(&front_end->demod, 0, 0); }

BOOL Si2168B_L2_SW_Init(Si2168B_FrontEnd* front_end, BYTE demodAddress, BYTE tunerAddress,
                        SiLabs_FrontEnd* p_context) {
  front_end->callback = p_context;
  front_end->first_init_done = 0;
  front_end->Si2168B_init_done = 0;
  front_end->TER_init_done = 0;
  front_end->TER_tuner_init_done = 0;
  front_end->abortRequest = 0;
  front_end->earlyReturnMode = 0;
  front_end->earlyReturnPending = 0;
  front_end->earlyReturnPeriodMs = 1000;
  front_end->auto_detect_TER = 1;
  Si2168B_L1_API_Init(&front_end->demod, demodAddress);
  SiLabs_TER_Tuner_SW_Init(&front_end->tuner_ter, tunerAddress);
  // Set after the API initialisation, which is handed the same record. Signal 3 lies in the pin
  // range, so with mode 1 ConfigureChip gives the FEF flag the second multi-purpose pin.
  front_end->demod.fefSelection = 1;
  front_end->demod.fefSignal = 3;
  front_end->demod.fefMode = 1;
  return TRUE;
}

// The patch has to come first: its last step reads the revision, and ConfigureChip picks the pin
// modes by the die code found there.
INT Si2168B_Init(Si2168B_Api* api) {
  const BYTE error = Si2168B_PowerUpWithPatch(api);
  if (error != NO_Si2168B_ERROR) {
    Si2168B_Trace("(Si2168B_Init) Si2168B_PowerUpWithPatch error %d !", error);
    return error;
  }
  return Si2168B_ConfigureChip(api);
}

INT Si2168B_ConfigureChip(Si2168B_Api* api) {
  const DieRow& die = dieRow(api->rsp.get_rev.die);
  BYTE* pins = api->cmd.dd_pin_modes.pin_mode;
  // The die's modes go in first, so that the FEF flag below replaces just the one pin it needs.
  for (int i = 0; i < 4; ++i) pins[i] = die.pinModes[i];
  if (api->fefMode == 1 && api->fefSignal >= kFefFirstPinCode && api->fefSignal <= kFefLastPinCode) {
    // The FEF flag leaves on the pin its signal code names, high while in a FEF part or low.
    api->cmd.dvbt2_fef.fef_tuner_flag = static_cast<BYTE>(api->fefSignal);
    // Signal 3 gives index 3 - 2 = 1, the second pin, which gets mode 2 when fefLevel is 1 and
    // mode 3 otherwise. The range test above keeps the index within 0 to 3.
    pins[api->fefSignal - kFefFirstPinCode] = api->fefLevel == 1 ? 2 : 3;
  }
  Si2168B_L1_SendCommand(api, Si2168B_DVBT2_FEF_CMD_CODE);
  Si2168B_L1_SendCommand(api, Si2168B_DD_PIN_MODES_CMD_CODE);
  if (api->media == 1) {
    auto& agc = api->cmd.dd_ext_agc_ter;
    agc.agc_1_kloop = kAgcLoop1Constant;
    agc.agc_2_kloop = kAgcLoop2Constant;
    agc.agc_1_min = 0;
    agc.agc_2_min = 0;
    Si2168B_L1_SendCommand(api, Si2168B_DD_EXT_AGC_TER_CMD_CODE);
  }
  auto& chipPins = api->cmd.config_pins;
  chipPins.pin0_mode = die.chipPin0Mode;
  chipPins.pin0_flag = 0;
  chipPins.pin1_mode = die.chipPin1Mode;
  chipPins.pin1_flag = 0;
  Si2168B_L1_SendCommand(api, Si2168B_CONFIG_PINS_CMD_CODE);
  // Refills the property record before it is written out, so a property chosen by a caller has to
  // be set again after this function.
  Si2168B_UserDefaults(&api->prop);
  Si2168B_SetAllProperties(api);
  return NO_Si2168B_ERROR;
}

// Works out what the old and the new standard need, parks the chip if it is left or the tuner
// clock changes, brings up the tuner, then the demodulator. The steps share the local flags and
// change them on the way, so their order matters.
INT Si2168B_L2_switch_to_standard(Si2168B_FrontEnd* front_end, INT standard, BYTE force_full_init) {
  Si2168B_Api* api = &front_end->demod;
  const INT previous = front_end->previous_standard;
  const INT next = standard;
  bool force = force_full_init != 0;
  // 1. Nothing is known of the chip before the first switch.
  if (!front_end->first_init_done) force = true;

  // 2. What the previous and the new standard use: the terrestrial tuner, the demodulator, the
  // tuner's clock.
  bool prevTunerUsed = isDtv(previous) || previous == kSi2168BStandardNone;
  bool prevDemodUsed = isDtv(previous);
  bool prevTunerClock = isDtv(previous) && api->tunerTerClock == 1;
  const bool newTunerUsed = isDtv(next) || next == kSi2168BStandardNone;
  const bool newDemodUsed = isDtv(next);
  bool newTunerClock = isDtv(next) && api->tunerTerClock == 1;

  // 3. Clock control 0 never drives the tuner's clock; 1 always does.
  const INT clockControl = api->tunerTerClockControl;
  if (clockControl == 0) {
    prevTunerClock = false;
    newTunerClock = false;
  } else if (clockControl == 1) {
    // Under control 1 the clock counts as running once the tuner has been started. Later switches
    // then see no clock change and do not power the chip down for it.
    if (!prevTunerClock && front_end->TER_tuner_init_done) prevTunerClock = true;
    if (!newTunerClock) newTunerClock = true;
  }

  // 4.
  if (force) {
    // Clearing the flags makes the steps below start the tuner, load the patch and configure the
    // chip again, as on a first switch.
    front_end->first_init_done = 0;
    front_end->Si2168B_init_done = 0;
    front_end->TER_init_done = 0;
    front_end->TER_tuner_init_done = 0;
    prevTunerUsed = false;
    prevDemodUsed = false;
  }

  // 5. Leaving the previous set-up.
  bool leave = false;
  if (prevDemodUsed && !newDemodUsed) leave = true;
  else if (prevTunerClock != newTunerClock) leave = true;

  // 6.
  if (leave) {
    if (next == kSi2168BStandardNone &&
        ((previous == kSi2168BStandardDvbt &&
          api->prop.dd_mode.auto_detect == Si2168B_DD_MODE_AUTO_DETECT_AUTO_DVB_T_T2) ||
         previous == kSi2168BStandardDvbt2)) {
      // The chip goes back to plain DVB-T, without detection, before it is parked. A later DVB-T
      // or DVB-T2 lock request turns detection on again if auto_detect_TER is set.
      api->prop.dd_mode.modulation = Si2168B_DD_MODE_MODULATION_DVBT;
      api->prop.dd_mode.auto_detect = Si2168B_DD_MODE_AUTO_DETECT_NONE;
      Si2168B_SetProperty(api, Si2168B_DD_MODE_PROP);
      Si2168B_L1_DD_RESTART(api);
    }
    if (!isDtv(next)) Si2168B_L2_DemodSleep(front_end, 1);
    Si2168B_L1_POWER_DOWN(api);
  }

  // 7.
  if (isDtv(next)) {
    api->prop.dd_mode.modulation = static_cast<BYTE>(next);
    // isTer holds for each standard that passes the test above, so media becomes 1 for cable too.
    // ConfigureChip and Tune depend on it.
    api->media = isTer(api, next) ? 1 : 0;
  }

  // 8.
  Si2168B_L2_GateOn(front_end);

  // 9. The terrestrial tuner follows.
  SiLabs_TER_Tuner_Context* tuner = &front_end->tuner_ter;
  if (prevTunerUsed && !newTunerUsed) {
    if (SiLabs_TER_Tuner_ResumeHook(tuner) != 0) return 0;
    if (clockControl != 1 && SiLabs_TER_Tuner_ResumeHook(tuner) != 0) return 0;
  }
  if (newTunerUsed && !prevTunerUsed) {
    // The start hook runs once; after that the tuner is resumed, until a forced switch clears the
    // flag.
    if (!front_end->TER_tuner_init_done) {
      if (SiLabs_TER_Tuner_StartHook(tuner) != 0) return 0;
      front_end->TER_tuner_init_done = 1;
    } else if (SiLabs_TER_Tuner_ResumeHook(tuner) != 0) {
      return 0;
    }
  }
  if (newTunerClock && clockControl != 0 && SiLabs_TER_Tuner_ResumeHook(tuner) != 0) return 0;

  // 10.
  if (isDtv(next) && next != previous) {
    api->standard = next;
    prevDemodUsed = false;
  }

  // 11. A chip that was parked wakes up.
  if (front_end->Si2168B_init_done && isDtv(next) && leave) {
    if (Si2168B_WAKEUP(api) != NO_Si2168B_ERROR && prevDemodUsed) {
      Si2168B_Trace("(Si2168B_L2_switch_to_standard) Si2168B_WAKEUP error !");
      return 0;
    }
  }

  // 12. A demodulator new to this standard: power-up and patch once, configuration once, then the
  // standard itself.
  if (isDtv(next) && !prevDemodUsed) {
    if (!front_end->Si2168B_init_done) {
      if (Si2168B_Init(api) != NO_Si2168B_ERROR) {
        Si2168B_Trace("(Si2168B_L2_switch_to_standard) Si2168B_Init error !");
        return 0;
      }
      front_end->Si2168B_init_done = 1;
    }
    if (api->media == 1) {
      // DemodSleep clears this flag, so a chip that was parked gets its pins, gain control and
      // properties back here.
      if (!front_end->TER_init_done) {
        if (Si2168B_ConfigureChip(api) != NO_Si2168B_ERROR) {
          Si2168B_Trace("(Si2168B_L2_switch_to_standard) Si2168B_ConfigureChip error !");
          return 0;
        }
        // ConfigureChip has reloaded the user defaults, so the modulation from step 7 is put back
        // before DD_MODE is written below.
        api->prop.dd_mode.modulation = static_cast<BYTE>(next);
        front_end->TER_init_done = 1;
      }
      Si2168B_L2_ApplyTunerFef(front_end);
    }
    api->prop.dd_mode.invert_spectrum = Si2168B_DD_MODE_INVERT_SPECTRUM_NORMAL;
    if (Si2168B_SetProperty(api, Si2168B_DD_MODE_PROP) != NO_Si2168B_ERROR) {
      Si2168B_Trace("(Si2168B_L2_switch_to_standard) DD_MODE write error !");
      return 0;
    }
    Si2168B_L1_DD_RESTART(api);
  }

  // 13.
  Si2168B_L2_GateOff(front_end);
  // Reached on success alone. A first or forced switch that failed leaves first_init_done at 0, so
  // the next one is forced and starts over.
  front_end->previous_standard = next;
  api->standard = next;
  front_end->first_init_done = 1;
  return 1;
}

// Takes the bandwidth and modulation from the DD_MODE record, so the caller fills that in first.
// The return value is the requested frequency, not a result from the tuner.
INT Si2168B_L2_Tune(Si2168B_FrontEnd* front_end, INT rf) {
  Si2168B_Api* api = &front_end->demod;
  Si2168B_L2_GateOn(front_end);
  if (api->media == 1) {
    // DVB-C keeps these 8 MHz and switches to mode 3. Otherwise 1.7, 5 and 6 MHz share the tuner's
    // 6 MHz setting, 7 MHz has its own and the rest get 8.
    ULONG bandwidthMHz = 8;
    INT mode = 2;
    if (api->prop.dd_mode.modulation == Si2168B_DD_MODE_MODULATION_DVBC) {
      mode = 3;
    } else {
      switch (api->prop.dd_mode.bw) {
        case Si2168B_DD_MODE_BW_1D7MHZ:
        case Si2168B_DD_MODE_BW_5MHZ:
        case Si2168B_DD_MODE_BW_6MHZ: bandwidthMHz = 6; break;
        case Si2168B_DD_MODE_BW_7MHZ: bandwidthMHz = 7; break;
        default: bandwidthMHz = 8; break;
      }
    }
    SiLabs_TER_Tuner_DTVTune(&front_end->tuner_ter, static_cast<ULONG>(rf), bandwidthMHz, mode);
  }
  Si2168B_L2_GateOff(front_end);
  return rf;
}

// The frequency selects the amount of work: negative restarts the acquisition with the present
// settings, 0 writes the settings without tuning, and a positive value does both. A resumed early
// return with a frequency of 0 or more skips the set-up and goes straight to polling.
INT Si2168B_L2_lock_to_carrier(Si2168B_FrontEnd* front_end, INT standard, INT freq, INT bandwidth_Hz, INT stream,
                               ULONG symbol_rate_bps, INT constellation, INT plp_id, INT T2_lock_mode) {
  Si2168B_Api* api = &front_end->demod;
  // Two clocks run here: callStart measures this call for the early return, while start measures
  // the whole request, tuning included, for the time-out.
  const ULONG callStart = L0_SystemTime();
  // 1. Timing: a pending early return goes on with the wait it began.
  ULONG start = callStart;
  if (front_end->earlyReturnMode && front_end->earlyReturnPending) start = front_end->earlyReturnStart;
  front_end->searchStartTime = start;
  ULONG minLockMs = kSi2168BTerMinLockMs;
  ULONG timeoutMs = kSi2168BTerLockTimeoutMs;
  if (standard == kSi2168BStandardDvbc || standard == kSi2168BStandardMcns) {
    minLockMs = kSi2168BCableMinLockMs;
    timeoutMs = static_cast<ULONG>(Si2168B_L2_MaxLockTime(front_end, constellation, symbol_rate_bps));
  }

  const bool resume = front_end->earlyReturnMode && front_end->earlyReturnPending;
  if (freq < 0) {
    // 2. Only look again at what the chip acquires.
    Si2168B_L1_DD_RESTART(api);
  } else if (!resume) {
    // 3. Bandwidth and DVB-T stream.
    if (isTerrestrialOfdm(standard)) {
      // The division gives whole megahertz, 8000000 becoming 8. 1700000 would become 1, hence its
      // own code.
      api->prop.dd_mode.bw = static_cast<ULONG>(bandwidth_Hz) == kBandwidth1d7MHz
                                 ? Si2168B_DD_MODE_BW_1D7MHZ
                                 : static_cast<BYTE>(bandwidth_Hz / 1000000);
      api->prop.dvbt_hierarchy.stream = static_cast<BYTE>(stream);
      Si2168B_SetProperty(api, Si2168B_DVBT_HIERARCHY_PROP);
    }
    // 4. The standard's own settings.
    if (isTerrestrialOfdm(standard) && front_end->auto_detect_TER) {
      selectPlp(api, plp_id);
      api->prop.dd_mode.modulation = Si2168B_DD_MODE_MODULATION_AUTO_DETECT;
      api->prop.dd_mode.auto_detect = Si2168B_DD_MODE_AUTO_DETECT_AUTO_DVB_T_T2;
      api->prop.dvbt2_mode.lock_mode = static_cast<BYTE>(T2_lock_mode);
      Si2168B_SetProperty(api, Si2168B_DVBT2_MODE_PROP);
    } else if (standard == kSi2168BStandardDvbt) {
      Si2168B_SetProperty(api, Si2168B_DVBT_HIERARCHY_PROP);
    } else if (standard == kSi2168BStandardDvbt2) {
      selectPlp(api, plp_id);
      api->prop.dvbt2_mode.lock_mode = static_cast<BYTE>(T2_lock_mode);
      Si2168B_SetProperty(api, Si2168B_DVBT2_MODE_PROP);
    } else if (standard == kSi2168BStandardDvbc) {
      api->prop.dd_mode.bw = Si2168B_DD_MODE_BW_8MHZ;
      // The property counts in thousands: 6900000 becomes 6900, and a remainder below 1000 is
      // dropped.
      api->prop.dvbc_symbol_rate.rate = static_cast<USHORT>(symbol_rate_bps / 1000);
      api->prop.dvbc_constellation.constellation = static_cast<BYTE>(constellation);
      Si2168B_SetProperty(api, Si2168B_DVBC_SYMBOL_RATE_PROP);
      Si2168B_SetProperty(api, Si2168B_DVBC_CONSTELLATION_PROP);
    } else if (standard == kSi2168BStandardMcns) {
      api->prop.dd_mode.bw = Si2168B_DD_MODE_BW_8MHZ;
      api->prop.mcns_symbol_rate.rate = static_cast<USHORT>(symbol_rate_bps / 1000);
      api->prop.mcns_constellation.constellation = static_cast<BYTE>(constellation);
      Si2168B_SetProperty(api, Si2168B_MCNS_SYMBOL_RATE_PROP);
      Si2168B_SetProperty(api, Si2168B_MCNS_CONSTELLATION_PROP);
    }
    // 5.
    Si2168B_SetProperty(api, Si2168B_DD_MODE_PROP);
    if (freq != 0) Si2168B_L2_Tune(front_end, freq);
    // 6. The acquisition needs this long before its status means anything.
    Si2168B_L1_DD_RESTART(api);
    waitInSteps(minLockMs, kSi2168BMinWaitStepMs);
  }

  // 7. Poll the common status until lock, no signal or the time-out.
  INT result = kSi2168BNotLocked;
  for (;;) {
    // An abort or a failed status read leaves the loop with the result still at not locked.
    if (front_end->abortRequest) break;
    if (Si2168B_L1_DD_STATUS(api, 1) != NO_Si2168B_ERROR) break;
    const auto& status = api->rsp.dd_status;
    if (status.state_flags[1]) {
      // A DVB-T2 lock gives the tuner one pass of its gate.
      if (status.modulation == Si2168B_DD_MODE_MODULATION_DVBT2) {
        Si2168B_L2_GateOn(front_end);
        Si2168B_L2_GateOff(front_end);
      }
      result = kSi2168BLocked;
      break;
    }
    // The chip's fast verdict that there is no DVB-T or DVB-T2 signal.
    if (isTerrestrialOfdm(standard) && status.int_flags[4]) break;
    // Checked after the status, so a lock seen in the last poll still counts.
    if (elapsedSince(start) >= timeoutMs) break;
    if (front_end->earlyReturnMode && L0_SystemTime() - callStart >= front_end->earlyReturnPeriodMs) {
      front_end->earlyReturnPending = 1;
      front_end->earlyReturnStart = start;
      // The elapsed time is at least the early-return period, so a period above 1 ms, such as the
      // default 1000, keeps it apart from the results 0 and 1.
      return static_cast<INT>(elapsedSince(start));
    }
    L0_SystemWait(static_cast<INT>(kSi2168BLockPollMs));
  }
  // A final verdict ends the wait, so the next call starts a new request instead of resuming this
  // one.
  front_end->earlyReturnPending = 0;
  if (result == kSi2168BLocked) Si2168B_L1_DD_RATE_B(api, 1);
  Si2168B_Trace("(Si2168B_L2_lock_to_carrier) %s after %u ms", result == kSi2168BLocked ? "locked" : "not locked",
                static_cast<unsigned>(elapsedSince(start)));
  return result;
}

INT Si2168B_L2_DemodSleep(Si2168B_FrontEnd* front_end, ULONG sleep) {
  Si2168B_Api* api = &front_end->demod;
  if (sleep == 0) return Si2168B_WAKEUP(api);
  BYTE* pins = api->cmd.dd_pin_modes.pin_mode;
  // Overwrites the modes in the command record without a copy; ConfigureChip builds them again
  // from the die table.
  for (int i = 0; i < 4; ++i) pins[i] = 1;
  Si2168B_L1_SendCommand(api, Si2168B_DD_PIN_MODES_CMD_CODE);
  // Both loops released from their pins (mode 1); the configured modes stay in the record for the
  // next configuration.
  const auto& agc = api->cmd.dd_ext_agc_ter;
  Si2168B_L1_DD_EXT_AGC_TER(api, 1, agc.agc_1_inv, 1, agc.agc_2_inv, agc.agc_1_kloop, agc.agc_2_kloop, agc.agc_1_min,
                            agc.agc_2_min);
  // Makes the next switch to a standard of this chip run ConfigureChip, which undoes the parking.
  front_end->TER_init_done = 0;
  auto& chipPins = api->cmd.config_pins;
  chipPins.pin0_mode = 1;
  chipPins.pin1_mode = 1;
  Si2168B_L1_SendCommand(api, Si2168B_CONFIG_PINS_CMD_CODE);
  api->prop.dd_ts_mode.mode = Si2168B_DD_TS_MODE_TRISTATE;
  Si2168B_SetProperty(api, Si2168B_DD_TS_MODE_PROP);
  return Si2168B_L1_DD_RESTART(api);
}

// Opens and closes the gate itself. It leaves the gate closed even if the caller had it open, so a
// tuner call after it needs a new GateOn.
INT Si2168B_L2_ApplyTunerFef(Si2168B_FrontEnd* front_end) {
  Si2168B_L2_GateOn(front_end);
  if (front_end->demod.fefMode == 1) SiLabs_TER_Tuner_FefHook(&front_end->tuner_ter, front_end->demod.fefLevel);
  Si2168B_L2_GateOff(front_end);
  return 1;
}

// Adds a search time, which grows with the frequency range and falls with the square of the symbol
// rate, to a time for 720000 symbols and a fixed 100 ms. At 6900000 symbols/s, a 100 kHz range and
// factor 11, n is 23, so 253 + 104.3 is cut to 357 and the result is 457.
INT Si2168B_L2_MaxLockTime(Si2168B_FrontEnd* front_end, INT constellation, ULONG symbol_rate) {
  // Also keeps the divisions below from dividing by zero.
  if (symbol_rate == 0) return 5000;
  const double s = symbol_rate;
  double rangeKHz = front_end->demod.prop.dvbc_afc_range.range_khz;
  // Caps the range at 11 % of the symbol rate, in kHz: 759 for 6900000.
  rangeKHz = std::fmin(rangeKHz, s * 11 / 100000);
  const double ksymbols = s / 1000;
  const double n = std::round(rangeKHz * 2 / 3 * 16777216 / (ksymbols * ksymbols));
  double factor = 11.0;
  if (constellation == 7 || constellation == 9 || constellation == 11) factor = 3.0;
  else if (constellation == 10) factor = 4.5;
  return static_cast<INT>(std::trunc(n * factor + 720000000 / s)) + 100;
}
