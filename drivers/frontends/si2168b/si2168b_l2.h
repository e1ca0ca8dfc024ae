// The Si2168B's L2 layer: switching the demodulator between standards (powering up and patching it
// when a standard first needs it, configuring its pins, gain control and properties), locking to a
// carrier and parking the chip. The front-end API (silabs_api.h) is its only caller.
//
// Standards are the chip's codes (the MODULATION field of property 0x100A): 1 J.83 annex B, 2 DVB-T,
// 3 DVB-C, 7 DVB-T2; 100 stands for a standard this chip does not demodulate. This system uses the
// terrestrial path with automatic DVB-T/DVB-T2 detection; the cable branches are kept where they sit
// on that path.
#pragma once

#include "drivers/frontends/si2168b/si2168b_l1.h"
#include "drivers/frontends/si2168b/silabs_ter_tuner.h"
#include "platform/win32/types.h"

struct SiLabs_FrontEnd;

inline constexpr INT kSi2168BStandardMcns = 1;
inline constexpr INT kSi2168BStandardDvbt = 2;
inline constexpr INT kSi2168BStandardDvbc = 3;
inline constexpr INT kSi2168BStandardDvbt2 = 7;
inline constexpr INT kSi2168BStandardNone = 100;  // no standard of this chip

// A DVB-T or DVB-T2 lock request waits at least this long after the restart, polls every
// kSi2168BLockPollMs and gives up this long after it began.
inline constexpr ULONG kSi2168BTerMinLockMs = 100;
inline constexpr ULONG kSi2168BTerLockTimeoutMs = 2000;
inline constexpr ULONG kSi2168BCableMinLockMs = 20;
inline constexpr ULONG kSi2168BMinWaitStepMs = 20;
inline constexpr ULONG kSi2168BLockPollMs = 5;

struct Si2168B_FrontEnd {
  Si2168B_Api demod;
  SiLabs_TER_Tuner_Context tuner_ter;
  // The four L2 flags: cleared by the software initialisation and by every forced switch.
  ULONG first_init_done;
  ULONG Si2168B_init_done;    // powered up and patched
  ULONG TER_init_done;        // terrestrial configuration done
  ULONG TER_tuner_init_done;
  // 1: a DVB-T or DVB-T2 lock request lets the chip detect which of the two it receives.
  ULONG auto_detect_TER;
  SiLabs_FrontEnd* callback;
  INT previous_standard;
  // The lock wait. With early return on, a wait hands back after `earlyReturnPeriodMs` with the
  // elapsed time and resumes on the next call; nothing turns it on in this system.
  ULONG abortRequest;
  ULONG searchStartTime;
  ULONG earlyReturnMode;
  ULONG earlyReturnStart;
  ULONG earlyReturnPeriodMs;
  BYTE earlyReturnPending;
};

// The lock wait's results besides the elapsed time of an early return.
inline constexpr INT kSi2168BNotLocked = 0;
inline constexpr INT kSi2168BLocked = 1;

BOOL Si2168B_L2_SW_Init(Si2168B_FrontEnd* front_end, BYTE demodAddress, BYTE tunerAddress, SiLabs_FrontEnd* p_context);
// 1, or 0 when a step failed (the flags stay as far as they got; the next switch repeats the rest).
INT Si2168B_L2_switch_to_standard(Si2168B_FrontEnd* front_end, INT standard, BYTE force_full_init);
// 1 locked, 0 not locked or failed; with early return on, the elapsed time of a wait still pending.
INT Si2168B_L2_lock_to_carrier(Si2168B_FrontEnd* front_end, INT standard, INT freq, INT bandwidth_Hz, INT stream,
                               ULONG symbol_rate_bps, INT constellation, INT plp_id, INT T2_lock_mode);
INT Si2168B_L2_Tune(Si2168B_FrontEnd* front_end, INT rf);
INT Si2168B_Init(Si2168B_Api* api);
INT Si2168B_ConfigureChip(Si2168B_Api* api);
// 1: park the outputs and the acquisition; 0: wake the chip up again. The L1 error code.
INT Si2168B_L2_DemodSleep(Si2168B_FrontEnd* front_end, ULONG sleep);
INT Si2168B_L2_ApplyTunerFef(Si2168B_FrontEnd* front_end);
// The DVB-C and J.83 annex B lock time-out in ms.
INT Si2168B_L2_MaxLockTime(Si2168B_FrontEnd* front_end, INT constellation, ULONG symbol_rate);

// The chip's I2C pass-through towards the terrestrial tuner.
BYTE Si2168B_L2_GateOn(Si2168B_FrontEnd* front_end);
BYTE Si2168B_L2_GateOff(Si2168B_FrontEnd* front_end);
