// Records that cross between the driver core and the board's multi-tuner layer: the board
// description the board writes at each device start and the core's devices read, and the chip
// family of each TS source. The board layers include this header; the core owns the record
// (it lives inside the DeviceContext).
#pragma once

#include "platform/win32/types.h"

// Chip family of a TS source; selects the filter descriptors, the tune path and the statistics path.
enum Chip_Type : ULONG {
  CHIP_FOR_NONE = 0,
  CHIP_FOR_DVBT = 1,
  CHIP_FOR_DVBS = 2,
  CHIP_FOR_DVBC = 3,
  CHIP_FOR_ISDBT = 4,
  CHIP_FOR_ISDBS = 5,
  CHIP_FOR_DVBT2 = 6,
  CHIP_FOR_ATSC = 7,
  CHIP_FOR_QAM = 8,
};

inline constexpr int kMaxBridges = 4;
inline constexpr int kMaxTsSourcesPerBridge = 5;

// One bridge TS source as the board wires it. Entries with existed 0 are ignored by every reader.
struct TsSourceConfig {
  BYTE existed;
  BYTE TunerDeviceID;
  ULONG Chip_Type;
  BYTE i2cAddress;  // demodulator address, 8-bit write form
  BYTE i2cBus;      // bridge I2C bus 1, 2 or 3
  ULONG tsPort;     // bridge TS input port 0..4
};

struct MultiTunerBoardConfig {
  BYTE chipCount;  // bridges on the device
  TsSourceConfig tsSourceConfig[kMaxBridges][kMaxTsSourcesPerBridge];
  ULONG UART_Type;  // 1 = the device has a return-channel UART
};

// One tune request as the device logic builds it.
struct MultiTunerTuneParameter {
  ULONG Frequency;  // Hz
  USHORT BandWidth;  // kHz
  ULONG SymbolRate;
};
