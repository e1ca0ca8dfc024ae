// Framing and checking of command packets and replies: no bus, no state, safe on any bytes.
#include <cstdio>
#include <cstring>

#include "drivers/it9300_lib/cmd.h"
#include "drivers/it9300_lib/error.h"

namespace {

struct CommandName {
  USHORT code;
  const char* name;
};
constexpr CommandName kCommandNames[] = {
    {Command_REG_DEMOD_READ, "register read"},
    {Command_REG_DEMOD_WRITE, "register write"},
    {Command_REG_EEPROM_READ, "EEPROM read"},
    {Command_REG_EEPROM_WRITE, "EEPROM write"},
    {Command_IR_GET, "infrared code read"},
    {Command_FW_DOWNLOAD, "firmware piece"},
    {Command_QUERYINFO, "version query"},
    {Command_BOOT, "boot"},
    {Command_FW_DOWNLOAD_BEGIN, "firmware download begin"},
    {Command_FW_DOWNLOAD_END, "firmware download end"},
    {Command_SCATTER_WRITE, "scatter write"},
    {Command_GENERIC_I2C_RD, "I2C read"},
    {Command_GENERIC_I2C_WR, "I2C write"},
    {Command_UART_READ, "UART read"},
    {Command_UART_WRITE, "UART write"},
    {Command_UART_SET_BAUDRATE, "UART bit rate"},
};

}  // namespace

const char* Cmd_name(USHORT command) {
  const USHORT code = command & 0x0FFF;
  for (const CommandName& c : kCommandNames)
    if (c.code == code) return c.name;
  return nullptr;
}

std::string Cmd_describe(USHORT command) {
  char text[32];
  std::snprintf(text, sizeof text, "bridge command 0x%04X", static_cast<unsigned>(command));
  const char* name = Cmd_name(command);
  return name ? std::string(text) + " (" + name + ")" : std::string(text);
}

USHORT Cmd_checksum(const BYTE* bytes, ULONG length) {
  ULONG sum = 0;
  ULONG i = 1;
  for (; i + 1 < length; i += 2) sum += (static_cast<ULONG>(bytes[i]) << 8) | bytes[i + 1];
  if (i < length) sum += static_cast<ULONG>(bytes[i]) << 8;
  return static_cast<USHORT>(~sum);
}

ULONG Cmd_addChecksum(Endeavour* endeavour, ULONG* bufferLength, BYTE* buffer) {
  if (endeavour == nullptr) return Error_NULL_HANDLE_PTR;
  const ULONG length = *bufferLength;
  putBigEndian16(buffer + length, Cmd_checksum(buffer, length));
  buffer[0] = static_cast<BYTE>(length + 1);
  *bufferLength = length + 2;
  return Error_NO_ERROR;
}

ULONG Cmd_removeChecksum(Endeavour* endeavour, ULONG* bufferLength, BYTE* buffer) {
  if (endeavour == nullptr) return Error_NULL_HANDLE_PTR;
  const ULONG length = *bufferLength;
  // Length, sequence, status and the two checksum bytes are the least a reply carries.
  if (length < kReplyOverhead) return Error_CHECKSUM_MISMATCH;
  const USHORT carried = static_cast<USHORT>((buffer[length - 2] << 8) | buffer[length - 1]);
  if (Cmd_checksum(buffer, length - 2) != carried) return Error_CHECKSUM_MISMATCH;
  *bufferLength = length - 2;
  if (buffer[2] != 0) return Error_FIRMWARE_STATUS + buffer[2];
  return Error_NO_ERROR;
}

ULONG Cmd_parseReply(const BYTE* reply, ULONG received, ULONG expected, BYTE sequence, int owedSequence, BYTE* data,
                     ULONG dataLength, bool* stale) {
  *stale = false;
  if (received != expected || expected < kReplyOverhead || dataLength != expected - kReplyOverhead)
    return Error_CHECKSUM_MISMATCH;
  const USHORT carried = static_cast<USHORT>((reply[received - 2] << 8) | reply[received - 1]);
  if (Cmd_checksum(reply, received - 2) != carried) return Error_CHECKSUM_MISMATCH;
  if (owedSequence >= 0 && reply[1] == owedSequence && reply[1] != sequence) {
    *stale = true;
    return Error_CHECKSUM_MISMATCH;
  }
  if (reply[2] != 0) return Error_FIRMWARE_STATUS + reply[2];
  if (dataLength > 0) std::memcpy(data, reply + kReplyDataOffset, dataLength);
  return Error_NO_ERROR;
}

