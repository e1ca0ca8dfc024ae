// The bridge library's context: the IT9300 bridges of one device, the TS sources behind them and
// the firmware references. One per device, inside its DeviceContext; touched only under the
// device mutex.
#pragma once

#include "drivers/it9300_lib/multituner_types.h"
#include "platform/win32/types.h"

// Bus a context's commands travel over.
inline constexpr ULONG IT9300_BUS_I2C = 1;  // software I2C master (not provided on this system)
inline constexpr ULONG IT9300_BUS_USB = 2;  // the USB command pipes
inline constexpr ULONG IT9300_BUS_USB_ALT_OUTPUT = 4;
inline constexpr ULONG IT9300_BUS_NONE = 0xFFFF;

inline constexpr ULONG IT9300_MAX_COMMAND_LENGTH = 63;
inline constexpr BYTE IT9300_CHIP0_I2C_ADDRESS = 0x68;
inline constexpr int IT9300_MAX_CHIPS = kMaxBridges;
inline constexpr int IT9300_MAX_TS_SOURCES = kMaxTsSourcesPerBridge;
// Room for a failed download's words, sized from their pieces: at most three paths (the file, the
// folder it was looked for in, the folder to put it into; a longer path cannot be opened), a
// fault of the file or the download, and the fixed words around them.
inline constexpr ULONG IT9300_PATH_BYTES = 4096;
inline constexpr ULONG IT9300_DOWNLOAD_FAULT_BYTES = 3 * IT9300_PATH_BYTES + 2048;

// One firmware segment descriptor: {type, 3 bytes padding, length little-endian}.
struct Segment {
  BYTE segmentType;
  BYTE padding[3];
  ULONG segmentLength;
};

// One register script entry: {address, value, 3 bytes padding}.
struct ValueSet {
  ULONG address;
  BYTE value;
  BYTE padding[3];
};

// Per bridge chip.
struct Gator {
  ULONG existed;
  BYTE i2cAddress;  // address on the chip-to-chip bus: 0x68 + 2n
  ULONG outputMode;  // 2 for the chip that owns the USB output
  ULONG reserved;
  ULONG booted;
  ULONG initialized;
};

// Per bridge TS source.
struct TsSource {
  ULONG existed;
  ULONG tunerInitialized;
  ULONG inputType;  // 1 for every source of the system
  BYTE i2cAddress;  // demodulator address
  BYTE i2cBus;
  BYTE packetLength;  // 188
  BYTE syncByte;  // what the bridge writes in place of each packet's 0x47
  BYTE tagBytes[4];
  ULONG tsPort;  // bridge TS input port 0..4
  void* userData;  // the source's Demodulator
};

struct Endeavour {
  void* userData;  // the DeviceContext, handed to the USB transport
  ULONG reserved;
  ULONG busType;
  ULONG maxCommandLength;
  BYTE chipCount;
  Gator gator[IT9300_MAX_CHIPS];
  TsSource tsSource[IT9300_MAX_CHIPS][IT9300_MAX_TS_SOURCES];
  const BYTE* firmwareImage;
  const Segment* segmentTable;
  const USHORT* segmentCount;
  ULONG firmwareVersion;
  const USHORT* scriptCount;
  const ValueSet* scriptTable;
  ULONG noFirmwareLoad;
  ULONG noScriptLoad;
  const ValueSet* portModeScript;
  // The sequence number of the last command whose reply failed its check (set while owed): that
  // reply may still reach the response pipe late, ahead of the next command's own.
  BYTE replyOwed;
  BYTE owedSequence;
  // A firmware download into the bridge or one of its chips failed during this start (or its image
  // could not be had): the device stays down.
  BYTE downloadFailed;
  // The bridge's image file was refused during this start (missing, wrong or damaged): said once,
  // not looked for again by the start's retry.
  BYTE firmwareFileRefused;
  char downloadFault[IT9300_DOWNLOAD_FAULT_BYTES];  // its words, zero-terminated
};
