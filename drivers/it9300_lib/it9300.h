// Bridge library operations on the IT9300 bridges of one device: registers, EEPROM, generic I2C,
// infrared code, suspend, TS ports, sync-byte tags, PID tables and GPIO lines. Every operation
// takes the context and the bridge chip index first, runs under the device mutex held by its
// caller, stops at the first failing command and returns its error number (error.h).
#pragma once

#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/multituner_types.h"
#include "platform/win32/types.h"

// Bridge registers these operations use.
inline constexpr ULONG IT9300_REG_EEPROM_ADDRESS_WIDTH = 0x496D;
inline constexpr ULONG IT9300_REG_I2C_HOLD = 0xF424;
inline constexpr ULONG IT9300_REG_SUSPEND = 0xF491;
inline constexpr BYTE IT9300_SUSPEND_BITS = 0x24;
inline constexpr ULONG IT9300_REG_TS_ENABLE = 0xDA4C;  // + port
inline constexpr ULONG IT9300_REG_TS_TYPE = 0xDA58;  // + port (ports 0 and 1 only)
inline constexpr ULONG IT9300_REG_SYNC_MODE = 0xDA73;  // + port; bit 0 replaces the sync byte
inline constexpr ULONG IT9300_REG_SYNC_BYTE = 0xDA78;  // + port
inline constexpr ULONG IT9300_REG_PID_VALID = 0xDA14;
// The packet buffer's fill level: reads 16 while the buffer is full and nobody has read it.
inline constexpr ULONG IT9300_REG_PSB_LEVEL = 0xDA99;
inline constexpr ULONG IT9300_REG_PID_LOW = 0xDA16;
inline constexpr ULONG IT9300_REG_PID_HIGH = 0xDA17;
inline constexpr ULONG IT9300_REG_PID_AUX_LOW = 0xDA81;  // + 2 * port
inline constexpr ULONG IT9300_REG_PID_AUX_HIGH = 0xDA82;  // + 2 * port
inline constexpr int IT9300_TS_PORTS = 5;
inline constexpr int IT9300_PID_TABLE_ENTRIES = 64;
inline constexpr USHORT IT9300_MAX_PID = 0x1FFF;
inline constexpr BYTE IT9300_I2C_MAX_WRITE = 54;
inline constexpr BYTE IT9300_I2C_MAX_READ = 58;

// PID table registers of one TS port: writing an entry index to the index register stores the
// entry staged in 0xDA14/0xDA16/0xDA17.
struct PidTablePort {
  ULONG indexRegister;
  ULONG filterModeRegister;
};
inline constexpr PidTablePort IT9300_pidTablePorts[IT9300_TS_PORTS] = {
    {0xDA15, 0xDA13},
    {0xDA26, 0xDA25},
    {0xDA2A, 0xDA29},
    {0xDA2E, 0xDA2D},
    {0xDA80, 0xDA7F},
};

// Registers of one bridge GPIO line (lines 1 to 16; index 0 is line 1).
struct GpioRegisters {
  ULONG input;
  ULONG outputValue;
  ULONG outputEnable;
  ULONG functionOn;
};
inline constexpr int IT9300_GPIO_LINES = 16;
inline constexpr GpioRegisters IT9300_gpioRegisters[IT9300_GPIO_LINES] = {
    {0xD8AE, 0xD8AF, 0xD8B0, 0xD8B1},  // 1
    {0xD8B6, 0xD8B7, 0xD8B8, 0xD8B9},  // 2
    {0xD8B2, 0xD8B3, 0xD8B4, 0xD8B5},  // 3
    {0xD8BE, 0xD8BF, 0xD8C0, 0xD8C1},  // 4
    {0xD8BA, 0xD8BB, 0xD8BC, 0xD8BD},  // 5
    {0xD8C6, 0xD8C7, 0xD8C8, 0xD8C9},  // 6
    {0xD8C2, 0xD8C3, 0xD8C4, 0xD8C5},  // 7
    {0xD8CE, 0xD8CF, 0xD8D0, 0xD8D1},  // 8
    {0xD8CA, 0xD8CB, 0xD8CC, 0xD8CD},  // 9
    {0xD8D6, 0xD8D7, 0xD8D8, 0xD8D9},  // 10
    {0xD8D2, 0xD8D3, 0xD8D4, 0xD8D5},  // 11
    {0xD8DE, 0xD8DF, 0xD8E0, 0xD8E1},  // 12
    {0xD8DA, 0xD8DB, 0xD8DC, 0xD8DD},  // 13
    {0xD8E2, 0xD8E3, 0xD8E4, 0xD8E5},  // 14
    {0xD8E6, 0xD8E7, 0xD8E8, 0xD8E9},  // 15
    {0xD8EA, 0xD8EB, 0xD8EC, 0xD8ED},  // 16
};
// The registers of a GPIO line, or nullptr for a line outside 1..16.
const GpioRegisters* IT9300_gpioLine(BYTE line);

// PID filter modes of IT9300_enablePidTable.
inline constexpr BYTE IT9300_PID_FILTER_OFF = 0;
inline constexpr BYTE IT9300_PID_FILTER_PASS = 1;  // only the valid PIDs of the table pass
inline constexpr BYTE IT9300_PID_FILTER_ALT = 2;

// Context set-up from the board description. Returns 1.
ULONG IT9300_initContext(Endeavour* endeavour, const MultiTunerBoardConfig* config);

ULONG IT9300_writeRegisters(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE bufferLength,
                            const BYTE* buffer);
ULONG IT9300_readRegisters(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE bufferLength,
                           BYTE* buffer);
ULONG IT9300_writeRegister(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE value);
ULONG IT9300_readRegister(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE* value);
ULONG IT9300_writeRegisterBits(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE position,
                               BYTE length, BYTE value);

ULONG IT9300_readEeprom(Endeavour* endeavour, BYTE chip, USHORT registerAddress, BYTE bufferLength,
                        BYTE* buffer);
ULONG IT9300_writeEeprom(Endeavour* endeavour, BYTE chip, USHORT registerAddress, BYTE bufferLength,
                         const BYTE* buffer);

ULONG IT9300_i2cWrite(Endeavour* endeavour, BYTE chip, BYTE bus, BYTE i2cAddress, BYTE bufferLength,
                      const BYTE* buffer);
ULONG IT9300_i2cRead(Endeavour* endeavour, BYTE chip, BYTE bus, BYTE i2cAddress, BYTE bufferLength, BYTE* buffer);
ULONG IT9300_i2cWriteRead(Endeavour* endeavour, BYTE chip, BYTE bus, BYTE i2cAddress, BYTE holdFlag,
                          ULONG writeBufferLength, const BYTE* writeBuffer, ULONG readBufferLength,
                          BYTE* readBuffer);

ULONG IT9300_getIrCode(Endeavour* endeavour, BYTE chip, ULONG* code);
ULONG IT9300_setSuspend(Endeavour* endeavour, BYTE chip);
ULONG IT9300_setSuspendBack(Endeavour* endeavour, BYTE chip);

ULONG IT9300_setSyncByteMode(Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx);
ULONG IT9300_enableTsPort(Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx);
ULONG IT9300_setTsPortType(Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx);

ULONG IT9300_addPidAt(Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx, USHORT pid, BYTE index);
ULONG IT9300_resetPidTable(Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx);
ULONG IT9300_enablePidTable(Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx, BYTE mode);

// GPIO line sequences: a write drives the line (output value, output enable, function on); a read
// makes it an input (function on, output enable 0) and reads its level. A line outside 1..16
// touches nothing and gives Error_INVALID_DATA_LENGTH.
ULONG IT9300_gpioWrite(Endeavour* endeavour, BYTE chip, BYTE line, BYTE value);
ULONG IT9300_gpioRead(Endeavour* endeavour, BYTE chip, BYTE line, BYTE* value);
