#include "drivers/it9300_lib/it9300.h"

#include <cstring>

#include "drivers/it9300_lib/cmd.h"
#include "drivers/it9300_lib/error.h"

namespace {

// The ISDB 2x2 deliverable wires every frontend to bridge I2C bus 3 and sends that bus whatever
// its callers ask for.
#ifdef DTV_VARIANT_HMTR7341
constexpr bool kI2cAlwaysBus3 = true;
#else
constexpr bool kI2cAlwaysBus3 = false;
#endif

BYTE registerAddressLength(ULONG registerAddress) { return registerAddress <= 0xFF ? 1 : 2; }

// The TS source of (chip, source), or nullptr when the indices or its port lie outside the bridge.
const TsSource* tsSourceAt(const Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx) {
  if (endeavour == nullptr || chip >= IT9300_MAX_CHIPS || tsSrcIdx >= IT9300_MAX_TS_SOURCES) return nullptr;
  const TsSource* source = &endeavour->tsSource[chip][tsSrcIdx];
  if (source->tsPort >= static_cast<ULONG>(IT9300_TS_PORTS)) return nullptr;
  return source;
}

BYTE i2cBusByte(BYTE bus) { return kI2cAlwaysBus3 ? 3 : bus; }

}  // namespace

const GpioRegisters* IT9300_gpioLine(BYTE line) {
  if (line < 1 || line > IT9300_GPIO_LINES) return nullptr;
  return &IT9300_gpioRegisters[line - 1];
}

ULONG IT9300_initContext(Endeavour* endeavour, const MultiTunerBoardConfig* config) {
  Gator& chip0 = endeavour->gator[0];
  chip0.existed = 1;
  chip0.i2cAddress = IT9300_CHIP0_I2C_ADDRESS;
  chip0.outputMode = 2;
  chip0.reserved = 0;
  endeavour->chipCount = config->chipCount;
  const int chips = config->chipCount < IT9300_MAX_CHIPS ? config->chipCount : IT9300_MAX_CHIPS;
  for (int chip = 0; chip < chips; ++chip) {
    for (int source = 0; source < IT9300_MAX_TS_SOURCES; ++source) {
      const TsSourceConfig& from = config->tsSourceConfig[chip][source];
      TsSource& to = endeavour->tsSource[chip][source];
      to.existed = from.existed;
      to.inputType = 1;
      to.i2cAddress = from.i2cAddress;
      to.i2cBus = from.i2cBus;
      to.tsPort = from.tsPort;
    }
  }
  endeavour->noFirmwareLoad = 0;
  endeavour->noScriptLoad = 1;
  return 1;
}

ULONG IT9300_writeRegisters(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE bufferLength,
                            const BYTE* buffer) {
  return Cmd_writeRegisters(endeavour, chip, registerAddress, registerAddressLength(registerAddress), bufferLength,
                            buffer);
}

ULONG IT9300_readRegisters(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE bufferLength,
                           BYTE* buffer) {
  return Cmd_readRegisters(endeavour, chip, registerAddress, registerAddressLength(registerAddress), bufferLength,
                           buffer);
}

ULONG IT9300_writeRegister(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE value) {
  return IT9300_writeRegisters(endeavour, chip, registerAddress, 1, &value);
}

ULONG IT9300_readRegister(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE* value) {
  return IT9300_readRegisters(endeavour, chip, registerAddress, 1, value);
}

ULONG IT9300_writeRegisterBits(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE position,
                               BYTE length, BYTE value) {
  if (length == 8) return IT9300_writeRegister(endeavour, chip, registerAddress, value);
  BYTE current = 0;
  const ULONG error = IT9300_readRegister(endeavour, chip, registerAddress, &current);
  if (error != Error_NO_ERROR) return error;
  const unsigned fieldMask = ((1u << length) - 1u) << position;
  // The value is confined to its field, so a wide value cannot spill into the neighbouring bits.
  const unsigned merged = (current & ~fieldMask) | ((static_cast<unsigned>(value) << position) & fieldMask);
  return IT9300_writeRegister(endeavour, chip, registerAddress, static_cast<BYTE>(merged));
}

namespace {

// The EEPROM's address width is in the low nibble of 0x496D: 8 or more means two address bytes.
ULONG eepromAddressLength(Endeavour* endeavour, BYTE chip, BYTE* addressLength) {
  BYTE width = 0;
  const ULONG error = Cmd_readRegisters(endeavour, chip, IT9300_REG_EEPROM_ADDRESS_WIDTH, 2, 1, &width);
  if (error != Error_NO_ERROR) return error;
  *addressLength = (width & 0x08) ? 2 : 1;
  return Error_NO_ERROR;
}

constexpr BYTE kEepromDevice = 1;

}  // namespace

ULONG IT9300_readEeprom(Endeavour* endeavour, BYTE chip, USHORT registerAddress, BYTE bufferLength,
                        BYTE* buffer) {
  BYTE addressLength = 0;
  const ULONG error = eepromAddressLength(endeavour, chip, &addressLength);
  if (error != Error_NO_ERROR) return error;
  return Cmd_readEeprom(endeavour, chip, kEepromDevice, registerAddress, addressLength, bufferLength, buffer);
}

ULONG IT9300_writeEeprom(Endeavour* endeavour, BYTE chip, USHORT registerAddress, BYTE bufferLength,
                         const BYTE* buffer) {
  BYTE addressLength = 0;
  const ULONG error = eepromAddressLength(endeavour, chip, &addressLength);
  if (error != Error_NO_ERROR) return error;
  return Cmd_writeEeprom(endeavour, chip, kEepromDevice, registerAddress, addressLength, bufferLength, buffer);
}

ULONG IT9300_i2cWrite(Endeavour* endeavour, BYTE chip, BYTE bus, BYTE i2cAddress, BYTE bufferLength,
                      const BYTE* buffer) {
  if (bufferLength > IT9300_I2C_MAX_WRITE) return Error_INVALID_DATA_LENGTH;
  BYTE payload[3 + IT9300_I2C_MAX_WRITE];
  payload[0] = bufferLength;
  payload[1] = i2cBusByte(bus);
  payload[2] = i2cAddress;
  if (bufferLength > 0) std::memcpy(payload + 3, buffer, bufferLength);
  return Cmd_sendCommand(endeavour, Command_GENERIC_I2C_WR, chip, 3u + bufferLength, payload, 0, nullptr);
}

ULONG IT9300_i2cRead(Endeavour* endeavour, BYTE chip, BYTE bus, BYTE i2cAddress, BYTE bufferLength, BYTE* buffer) {
  const BYTE payload[3] = {bufferLength, i2cBusByte(bus), i2cAddress};
  return Cmd_sendCommand(endeavour, Command_GENERIC_I2C_RD, chip, sizeof payload, payload, bufferLength, buffer);
}

ULONG IT9300_i2cWriteRead(Endeavour* endeavour, BYTE chip, BYTE bus, BYTE i2cAddress, BYTE holdFlag,
                          ULONG writeBufferLength, const BYTE* writeBuffer, ULONG readBufferLength,
                          BYTE* readBuffer) {
  if (writeBufferLength > IT9300_I2C_MAX_WRITE || readBufferLength > IT9300_I2C_MAX_READ)
    return Error_INVALID_DATA_LENGTH;
  ULONG error = Error_NO_ERROR;
  // Holding the bus makes the bridge keep it between the write and the read (repeated start).
  if (holdFlag == 1) {
    error = IT9300_writeRegister(endeavour, chip, IT9300_REG_I2C_HOLD, 1);
    if (error != Error_NO_ERROR) return error;
  }
  error = IT9300_i2cWrite(endeavour, chip, bus, i2cAddress, static_cast<BYTE>(writeBufferLength), writeBuffer);
  if (error != Error_NO_ERROR) return error;
  if (holdFlag == 1) {
    error = IT9300_writeRegister(endeavour, chip, IT9300_REG_I2C_HOLD, 0);
    if (error != Error_NO_ERROR) return error;
  }
  return IT9300_i2cRead(endeavour, chip, bus, i2cAddress, static_cast<BYTE>(readBufferLength), readBuffer);
}

ULONG IT9300_getIrCode(Endeavour* endeavour, BYTE chip, ULONG* code) {
  BYTE reply[4] = {};
  const ULONG error = Cmd_sendCommand(endeavour, Command_IR_GET, chip, 0, nullptr, sizeof reply, reply);
  if (error != Error_NO_ERROR) return error;
  *code = (ULONG{reply[0]} << 24) | (ULONG{reply[1]} << 16) | (ULONG{reply[2]} << 8) | reply[3];
  return Error_NO_ERROR;
}

namespace {

// Read-modify-write of the suspend bits. A failed read ends the operation: writing back a value
// that was never read would clear the register's other bits.
ULONG changeSuspendBits(Endeavour* endeavour, BYTE chip, bool suspend) {
  BYTE value = 0;
  const ULONG error = IT9300_readRegister(endeavour, chip, IT9300_REG_SUSPEND, &value);
  if (error != Error_NO_ERROR) return error;
  value = suspend ? static_cast<BYTE>(value | IT9300_SUSPEND_BITS) : static_cast<BYTE>(value & ~IT9300_SUSPEND_BITS);
  return IT9300_writeRegister(endeavour, chip, IT9300_REG_SUSPEND, value);
}

}  // namespace

ULONG IT9300_setSuspend(Endeavour* endeavour, BYTE chip) { return changeSuspendBits(endeavour, chip, true); }

ULONG IT9300_setSuspendBack(Endeavour* endeavour, BYTE chip) { return changeSuspendBits(endeavour, chip, false); }

ULONG IT9300_setSyncByteMode(Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx) {
  const TsSource* source = tsSourceAt(endeavour, chip, tsSrcIdx);
  if (source == nullptr) return Error_TS_SOURCE_NOT_EXIST;
  const ULONG port = source->tsPort;
  const ULONG error = IT9300_writeRegister(endeavour, chip, IT9300_REG_SYNC_MODE + port, 1);
  if (error != Error_NO_ERROR) return error;
  return IT9300_writeRegister(endeavour, chip, IT9300_REG_SYNC_BYTE + port, source->syncByte);
}

ULONG IT9300_enableTsPort(Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx) {
  const TsSource* source = tsSourceAt(endeavour, chip, tsSrcIdx);
  if (source == nullptr || source->existed == 0) return Error_TS_SOURCE_NOT_EXIST;
  return IT9300_writeRegister(endeavour, chip, IT9300_REG_TS_ENABLE + source->tsPort, 1);
}

ULONG IT9300_setTsPortType(Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx) {
  const TsSource* source = tsSourceAt(endeavour, chip, tsSrcIdx);
  if (source == nullptr) return Error_TS_SOURCE_NOT_EXIST;
  // Only the first two ports have a selectable input type.
  if (source->tsPort > 1) return Error_NO_ERROR;
  return IT9300_writeRegister(endeavour, chip, IT9300_REG_TS_TYPE + source->tsPort, source->inputType == 1 ? 0 : 1);
}

ULONG IT9300_addPidAt(Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx, USHORT pid, BYTE index) {
  if (index >= IT9300_PID_TABLE_ENTRIES) return Error_INVALID_PID_INDEX;
  if (pid > IT9300_MAX_PID) return Error_INVALID_PID;
  const TsSource* source = tsSourceAt(endeavour, chip, tsSrcIdx);
  if (source == nullptr) return Error_TS_SOURCE_NOT_EXIST;
  const PidTablePort& port = IT9300_pidTablePorts[source->tsPort];
  ULONG error = IT9300_writeRegister(endeavour, chip, IT9300_REG_PID_HIGH, static_cast<BYTE>(pid >> 8));
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, IT9300_REG_PID_LOW, static_cast<BYTE>(pid));
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, IT9300_REG_PID_VALID, 1);
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, port.indexRegister, index);
  return error;
}

ULONG IT9300_resetPidTable(Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx) {
  const TsSource* source = tsSourceAt(endeavour, chip, tsSrcIdx);
  if (source == nullptr) return Error_TS_SOURCE_NOT_EXIST;
  const PidTablePort& port = IT9300_pidTablePorts[source->tsPort];
  // Stage an invalid entry with PID 0x1FFF and store it at every index.
  ULONG error = IT9300_writeRegister(endeavour, chip, IT9300_REG_PID_VALID, 0);
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, IT9300_REG_PID_HIGH, 0x1F);
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, IT9300_REG_PID_LOW, 0xFF);
  for (int index = 0; index < IT9300_PID_TABLE_ENTRIES && error == Error_NO_ERROR; ++index)
    error = IT9300_writeRegister(endeavour, chip, port.indexRegister, static_cast<BYTE>(index));
  return error;
}

ULONG IT9300_enablePidTable(Endeavour* endeavour, BYTE chip, BYTE tsSrcIdx, BYTE mode) {
  if (mode > IT9300_PID_FILTER_ALT) return Error_INVALID_PID_FILTER_MODE;
  const TsSource* source = tsSourceAt(endeavour, chip, tsSrcIdx);
  if (source == nullptr) return Error_TS_SOURCE_NOT_EXIST;
  const ULONG p = source->tsPort;
  const PidTablePort& port = IT9300_pidTablePorts[p];
  if (mode == IT9300_PID_FILTER_OFF) {
    ULONG error = IT9300_writeRegister(endeavour, chip, port.filterModeRegister, 0);
    if (error != Error_NO_ERROR) return error;
    // Filtering off keeps the sync-byte replacement (bit 0) as it was.
    BYTE syncMode = 0;
    error = IT9300_readRegister(endeavour, chip, IT9300_REG_SYNC_MODE + p, &syncMode);
    if (error != Error_NO_ERROR) return error;
    return IT9300_writeRegister(endeavour, chip, IT9300_REG_SYNC_MODE + p, static_cast<BYTE>(syncMode & 1));
  }
  ULONG error = IT9300_writeRegister(endeavour, chip, port.filterModeRegister, mode == IT9300_PID_FILTER_PASS ? 2 : 0);
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, IT9300_REG_SYNC_MODE + p, 3);
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, IT9300_REG_PID_AUX_HIGH + 2 * p, 0);
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, IT9300_REG_PID_AUX_LOW + 2 * p, 0);
  return error;
}

ULONG IT9300_gpioWrite(Endeavour* endeavour, BYTE chip, BYTE line, BYTE value) {
  const GpioRegisters* gpio = IT9300_gpioLine(line);
  if (gpio == nullptr) return Error_INVALID_DATA_LENGTH;
  ULONG error = IT9300_writeRegister(endeavour, chip, gpio->outputValue, value != 0 ? 1 : 0);
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, gpio->outputEnable, 1);
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, gpio->functionOn, 1);
  return error;
}

ULONG IT9300_gpioRead(Endeavour* endeavour, BYTE chip, BYTE line, BYTE* value) {
  const GpioRegisters* gpio = IT9300_gpioLine(line);
  if (gpio == nullptr) return Error_INVALID_DATA_LENGTH;
  ULONG error = IT9300_writeRegister(endeavour, chip, gpio->functionOn, 1);
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, gpio->outputEnable, 0);
  if (error == Error_NO_ERROR) error = IT9300_readRegister(endeavour, chip, gpio->input, value);
  return error;
}
