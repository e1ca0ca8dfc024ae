// Error numbers of the bridge library layers (command protocol, register operations, firmware).
// 0 is success; every other value is a failure. Results are u32 so that the reply-status range
// 0x01000000 + s and the initialisation codes fit beside the small numbers.
#pragma once

#include "platform/win32/types.h"

inline constexpr ULONG Error_NO_ERROR = 0;
// The addressed TS source is not present on the bridge.
inline constexpr ULONG Error_TS_SOURCE_NOT_EXIST = 19;
// The reply did not arrive, arrived short, or failed its checksum.
inline constexpr ULONG Error_CHECKSUM_MISMATCH = 54;
// The board layer refused a frontend control (LNB power, TSID, one-segment, private I/O code).
inline constexpr ULONG Error_FRONTEND_REFUSED = 4;
// The board layer refused the LNB power-short detection.
inline constexpr ULONG Error_LNB_DETECT_REFUSED = 34;
// The packet or the expected reply would exceed the maximum command length, or more than
// 250 data bytes were asked for.
inline constexpr ULONG Error_INVALID_DATA_LENGTH = 57;
// The firmware reports version 0 after boot.
inline constexpr ULONG Error_BOOT_FAIL = 58;
// Register address longer than four bytes.
// The board layer refused to switch a tuner's power.
inline constexpr ULONG Error_POWER_SAVING_REFUSED = 60;
inline constexpr ULONG Error_INVALID_REG_ADDRESS_LENGTH = 67;
// No bridge context was given.
inline constexpr ULONG Error_NULL_HANDLE_PTR = 75;
inline constexpr ULONG Error_INVALID_BAUD_RATE = 76;
inline constexpr ULONG Error_INVALID_PID_FILTER_MODE = 77;
inline constexpr ULONG Error_INVALID_PID_INDEX = 78;
inline constexpr ULONG Error_INVALID_PID = 79;
// A reply whose status byte s is not 0 gives Error_FIRMWARE_STATUS + s.
inline constexpr ULONG Error_FIRMWARE_STATUS = 0x01000000;
inline constexpr ULONG Error_BRIDGE_ALREADY_INITIALIZED = 0x06000000;
inline constexpr ULONG Error_NO_BUS = 0x06000001;
// The board layer refused to initialise a tuner; its TS port stays off.
inline constexpr ULONG Error_TUNER_INIT_FAIL = 0x05000000;
// The board layer refused a request (a MultiTuner_ operation answered 0).
inline constexpr ULONG Error_BOARD_REFUSED = 0x06000010;
// The slot index names no filter slot of the device.
inline constexpr ULONG Error_INVALID_SLOT = 0x06000011;
// A frequency or symbol rate that, scaled by the slot's frequency multiplier, exceeds 32 bits.
inline constexpr ULONG Error_FREQUENCY_OUT_OF_RANGE = 0x06000012;
