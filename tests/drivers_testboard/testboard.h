// A board layer for tests: the fourteen multi-tuner operations over the shared tuner tables, with
// wiring presets, scripted refusals and signal values, and a call log. It tunes the simulated
// test frontend chip (sim/testchip) behind each TS source through the bridge's I2C pass-through,
// and switches a backend supply on GPIO 7 (low = on), LNB power on GPIO 11 and reads LNB
// power-good on GPIO 10. Private I/O controls 7, 8 and 10 switch the tuner's standard (7 and 8
// tune again), 0x20 + id x 256 selects a PLP; values 130, 144 and 145 + 256 x i answer the
// standard and the PLP list. Its filters also answer the private-set driver family's EEPROM
// access (KSPROPSETID_DevicePrivate ids 5 select, 4 read, 6 write) on the bridge's EEPROM.
//
// Built into the test driver deliverable, the control block is reached through the exported
// TestBoard_control; tests linked with the board call it directly.
#pragma once

#include "drivers/boards/common/multituner_tables.h"
#include "platform/win32/types.h"

inline constexpr int kTestBoardCaptureDevices = 4;
inline constexpr int kTestBoardTunersPerDevice = 5;

enum TestBoardFunction : ULONG {
  TB_GetTotalTunersInfo = 0,
  TB_TunerInitialization,
  TB_TunerUnInitialization,
  TB_TunerSetFrequency,
  TB_TunerCheckLockStatus,
  TB_TunerGetStrength,
  TB_TunerGetQuality,
  TB_TunerPowerSaving,
  TB_LNBPowerControl,
  TB_LNBPowerShortDetect,
  TB_TunerSetTSID,
  TB_SetoneSeg,
  TB_TunerPrivateIOControl,
  TB_GetTunerPrivateIOValue,
  TB_FunctionCount,
};

enum TestBoardPreset : ULONG {
  TB_FiveIsdbT = 0,       // five ISDB-T sources on TS ports 1, 2, 3, 4, 0
  TB_TwoIsdbTTwoIsdbS,    // two ISDB-T then two ISDB-S on ports 0..3
  TB_NoSources,
  TB_BadChipTypes,        // one ISDB-T and four sources of chip types no family knows
};

struct TestBoardCall {
  ULONG function;
  ULONG tunerId;
  ULONG argument;
  // Set (release) once the fields above are written: a reader that races the driver's threads
  // takes an entry only when this reads 1 (acquire).
  LONG written;
};

inline constexpr int kTestBoardLogSize = 512;
inline constexpr int kTestBoardMaxPlps = 16;

struct TestBoardControl {
  ULONG preset;
  // Per function: > 0 refuse that many next calls; < 0 refuse every call; 0 answer.
  LONG refuse[TB_FunctionCount];
  // Lock from the chip's status register when 0; else the scripted value lockValue.
  ULONG scriptedLock;
  ULONG lockValue;
  BYTE strength;
  BYTE quality;
  // Each tune holds the frontend this long (the chip's settling pause), with the device mutex held.
  ULONG tuneDelayMs;
  // The board's return-channel UART: 0 none (every shipped board), 1 the bridge's UART.
  ULONG uartType;
  // Statistics calls that arrived while a tune of the same device was under way.
  LONG overlaps;
  LONG callCount;
  TestBoardCall calls[kTestBoardLogSize];
  // The DVB-T2 PLPs on air (values 144 and 145 + 256 x i).
  ULONG plpCount;
  BYTE plpIds[kTestBoardMaxPlps];
};

extern "C" TestBoardControl* TestBoard_control();
// Clears the log, the scripts and every registered device.
extern "C" void TestBoard_reset();
MultiTunerTables& TestBoard_tables();
