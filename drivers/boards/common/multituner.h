// The board interface: the fourteen operations through which the driver core reaches a board's
// frontends, the tuner private I/O codes, and the helpers every board shares (bridge GPIO lines,
// the board layer's delay and trace functions).
//
// Every operation but MultiTuner_GetTotalTunersInfo takes the TunerDeviceID first and the tuner's
// Demodulator record last. Results: 1 done, 0 refused. Every operation but MultiTuner_SetoneSeg
// refuses a tuner number that belongs to no registered capture device.
#pragma once

#include "drivers/it9300_lib/demodulator.h"
#include "drivers/it9300_lib/multituner_types.h"
#include "platform/win32/types.h"

struct Endeavour;

// What a board hands its ISDB demodulator library for a terrestrial and a satellite tune.
struct ISDBTTuneParameter {
  ULONG centerFreqKHz;
  ULONG bandwidth;  // MHz: 6, 7 or 8
};
struct ISDBSTuneParameter {
  ULONG centerFreqKHz;
  USHORT tsid;
  ULONG tsidType;  // 0: tsid is a transport stream id; 1: the stream's relative number on the carrier, 0..7
};

ULONG MultiTuner_GetTotalTunersInfo(MultiTunerBoardConfig* pDeviceExtension, Endeavour* pDeviceControl);
// The device whose record this is has gone: the board gives back its capture-device entry, so a
// device plugged later (the same one again, or another) takes the slot.
VOID MultiTuner_ReleaseDevice(MultiTunerBoardConfig* pDeviceExtension);
ULONG MultiTuner_TunerInitialization(BYTE TunerDeviceID, Demodulator* demodulator);
ULONG MultiTuner_TunerUnInitialization(BYTE TunerDeviceID, Demodulator* demodulator);
// A board may write back the bandwidth it tunes into the parameter's BandWidth.
ULONG MultiTuner_TunerSetFrequency(BYTE TunerDeviceID, MultiTunerTuneParameter* parameter,
                                   Demodulator* demodulator);
ULONG MultiTuner_TunerCheckLockStatus(BYTE TunerDeviceID, ULONG* locked, Demodulator* demodulator);
ULONG MultiTuner_TunerGetStrength(BYTE TunerDeviceID, BYTE* strength, Demodulator* demodulator);
ULONG MultiTuner_TunerGetQuality(BYTE TunerDeviceID, BYTE* quality, Demodulator* demodulator);
ULONG MultiTuner_TunerPowerSaving(BYTE TunerDeviceID, ULONG on, Demodulator* demodulator);
ULONG MultiTuner_LNBPowerControl(BYTE TunerDeviceID, ULONG on, Demodulator* demodulator);
ULONG MultiTuner_LNBPowerShortDetect(BYTE TunerDeviceID, ULONG* powerGood, Demodulator* demodulator);
ULONG MultiTuner_TunerSetTSID(BYTE TunerDeviceID, USHORT tsid, Demodulator* demodulator);
ULONG MultiTuner_SetoneSeg(BYTE TunerDeviceID, ULONG bisoneSeg, Demodulator* demodulator);
ULONG MultiTuner_TunerPrivateIOControl(BYTE TunerDeviceID, ULONG code, Demodulator* demodulator);
ULONG MultiTuner_GetTunerPrivateIOValue(BYTE TunerDeviceID, ULONG code, ULONG* value, Demodulator* demodulator);

// Tuner private I/O control codes (the low byte; bits 8..15 carry an argument where a board says).
inline constexpr ULONG TunerPrivate_DriverPowerControl = 0;  // the driver switches tuner power
inline constexpr ULONG TunerPrivate_UserPowerControl = 1;    // the user switches it (codes 2, 3)
inline constexpr ULONG TunerPrivate_UserPowerOn = 2;
inline constexpr ULONG TunerPrivate_UserPowerOff = 3;
inline constexpr ULONG TunerPrivate_SwitchToIsdbT = 7;
inline constexpr ULONG TunerPrivate_SwitchToIsdbS = 8;
// Value codes.
inline constexpr ULONG TunerPrivateValue_PowerSavingEnable = 128;
inline constexpr ULONG TunerPrivateValue_LogicalPower = 129;
inline constexpr ULONG TunerPrivateValue_Standard = 130;

// Bridge GPIO lines 1..16 of bridge `chip` through the Demodulator's bridge context. A write drives
// the line (output value, output enable, function on); a read makes it an input (function on,
// output enable 0) and reads its level. False, and a debug print whatever DebugMsg says, when a
// register access fails or the line does not exist.
BOOLEAN GPIOwrite(Demodulator* demodulator, BYTE chip, BYTE line, BYTE value);
BOOLEAN GPIOread(Demodulator* demodulator, BYTE chip, BYTE line, BYTE* value);

// Waits until the current system time plus `milliseconds` (absolute due time, not alertable).
VOID MultiTuner_Delay(ULONG milliseconds);
// A powered-down backend coming up: its supply switched on (`supplyLine` of bridge 0 driven low),
// `settleMs` for it to settle, then a reset pulse on `resetLine` (low, then high, each held
// `pulseMs`).
VOID MultiTuner_BackendPowerOnAndReset(Demodulator* demodulator, BYTE supplyLine, ULONG settleMs, BYTE resetLine,
                                       ULONG pulseMs);

// The board layer's and chip libraries' traces (printf formatting). One pair per driver image: a
// board whose deliverables print defines both in a source compiled per deliverable, so that its
// variant decides whether they print or are empty, and the chips built once reach the same pair;
// every other image takes the empty pair of boards_common (trace.cpp), which the linker pulls in
// only when the board defines none.
VOID MultiTuner_Trace(const char* text);
VOID MultiTuner_TraceFormat(const char* format, ...);
