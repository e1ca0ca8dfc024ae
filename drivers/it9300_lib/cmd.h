// The IT9300 command protocol: framing (length, command code, sequence number, payload,
// checksum), the bus the packets travel over, reply checking, and the bridge's status turned
// into an error number (error.h). Every bridge operation of the driver passes through here.
//
// Packet: [length = size - 1][code hi][code lo][sequence][payload...][checksum hi][checksum lo]
// Reply:  [length][sequence echo][status][data...][checksum hi][checksum lo]
// The checksum is the ones' complement of the sum of the big-endian 16-bit words from byte 1 up
// to the byte before the checksum (an odd last byte counts as the high byte of a word).
#pragma once

#include <string>

#include "platform/win32/types.h"

struct Endeavour;

// Command codes (low 12 bits; on the USB bus the bridge chip index times 0x1000 is added).
inline constexpr USHORT Command_REG_DEMOD_READ = 0x0000;
inline constexpr USHORT Command_REG_DEMOD_WRITE = 0x0001;
inline constexpr USHORT Command_REG_EEPROM_READ = 0x0004;
inline constexpr USHORT Command_REG_EEPROM_WRITE = 0x0005;
inline constexpr USHORT Command_IR_GET = 0x0018;
inline constexpr USHORT Command_FW_DOWNLOAD = 0x0021;
inline constexpr USHORT Command_QUERYINFO = 0x0022;
inline constexpr USHORT Command_BOOT = 0x0023;
inline constexpr USHORT Command_REBOOT = 0x0023;
inline constexpr USHORT Command_FW_DOWNLOAD_BEGIN = 0x0024;
inline constexpr USHORT Command_FW_DOWNLOAD_END = 0x0025;
inline constexpr USHORT Command_SCATTER_WRITE = 0x0029;
inline constexpr USHORT Command_GENERIC_I2C_RD = 0x002A;
inline constexpr USHORT Command_GENERIC_I2C_WR = 0x002B;
inline constexpr USHORT Command_UART_READ = 0x0033;
inline constexpr USHORT Command_UART_WRITE = 0x0034;
inline constexpr USHORT Command_UART_SET_BAUDRATE = 0x0035;

// Two bytes of a frame, most significant first, as the bridge's fields are ordered.
inline void putBigEndian16(BYTE* at, USHORT value) {
  at[0] = static_cast<BYTE>(value >> 8);
  at[1] = static_cast<BYTE>(value);
}

// Fixed sizes of the frame.
inline constexpr ULONG kCommandHeaderLength = 4;  // length, code (2), sequence
inline constexpr ULONG kChecksumLength = 2;
inline constexpr ULONG kReplyOverhead = 5;  // length, sequence, status, checksum (2)
inline constexpr ULONG kReplyDataOffset = 3;
// The most data bytes one register or EEPROM read may ask for.
inline constexpr ULONG kMaxReadCount = 250;
// Bytes handed to the bus in one transfer.
inline constexpr ULONG kMaxBusPiece = 255;

// What a command of this code does, in a few words ("register read"); null for a code this driver
// does not send. The bridge chip's index (code / 0x1000) does not matter.
const char* Cmd_name(USHORT command);
// "bridge command 0x0022 (version query)": the code as on the wire, with its name when it has one.
std::string Cmd_describe(USHORT command);

// Checksum of bytes [1, length) of a packet or reply (byte 0, the length, is not summed).
USHORT Cmd_checksum(const BYTE* bytes, ULONG length);

// Given a packet whose bytes 1..L-1 are filled, appends the checksum, sets byte 0 to L + 1 and
// *bufferLength to L + 2.
ULONG Cmd_addChecksum(Endeavour* endeavour, ULONG* bufferLength, BYTE* buffer);
// Checks the checksum of a reply of *bufferLength bytes (54 on a mismatch or a reply too short to
// hold one), then gives Error_FIRMWARE_STATUS + status for a non-zero status byte; the length
// becomes L - 2.
ULONG Cmd_removeChecksum(Endeavour* endeavour, ULONG* bufferLength, BYTE* buffer);

// Checks one reply as received from the bus: `received` must equal `expected` (m + 5 bytes), the
// checksum must hold and the status must be 0; then the m data bytes are copied to `data`. Byte 1
// is not examined: bridges need not echo the sequence number there. The one exception is a reply
// owed by an earlier command whose own reply check failed (`owedSequence` >= 0): a well-formed
// reply whose byte 1 carries that number and not `sequence` is that late reply, and *stale is set
// so that the caller drops it and reads again. Pure: safe on any bytes.
ULONG Cmd_parseReply(const BYTE* reply, ULONG received, ULONG expected, BYTE sequence, int owedSequence, BYTE* data,
                     ULONG dataLength, bool* stale);

// The bus of the context, by bus type.
ULONG Cmd_busTx(Endeavour* endeavour, BYTE chip, ULONG bufferLength, BYTE* buffer);
ULONG Cmd_busRx(Endeavour* endeavour, BYTE chip, ULONG bufferLength, BYTE* buffer);
ULONG Bus_tx(Endeavour* endeavour, BYTE address, ULONG bufferLength, BYTE* buffer);
ULONG Bus_rx(Endeavour* endeavour, BYTE address, ULONG bufferLength, BYTE* buffer);
ULONG Bus_delay(Endeavour* endeavour, ULONG milliseconds);
// The USB command pipes: a lost, failed or short transfer is reported as 54.
ULONG Usb2_writeControlBus(Endeavour* endeavour, ULONG bufferLength, BYTE* buffer);
ULONG Usb2_readControlBus(Endeavour* endeavour, ULONG bufferLength, BYTE* buffer);

ULONG Cmd_writeRegisters(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE registerAddressLength,
                         ULONG writeBufferLength, const BYTE* writeBuffer);
ULONG Cmd_readRegisters(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE registerAddressLength,
                        ULONG readBufferLength, BYTE* readBuffer);
ULONG Cmd_writeEeprom(Endeavour* endeavour, BYTE chip, BYTE device, USHORT registerAddress,
                      BYTE registerAddressLength, BYTE writeBufferLength, const BYTE* writeBuffer);
ULONG Cmd_readEeprom(Endeavour* endeavour, BYTE chip, BYTE device, USHORT registerAddress,
                     BYTE registerAddressLength, BYTE readBufferLength, BYTE* readBuffer);
ULONG Cmd_loadFirmwareData(Endeavour* endeavour, BYTE chip, ULONG length, const BYTE* firmware);
ULONG Cmd_reboot(Endeavour* endeavour, BYTE chip);
ULONG Cmd_sendCommand(Endeavour* endeavour, USHORT command, BYTE chip, ULONG writeBufferLength,
                      const BYTE* writeBuffer, ULONG readBufferLength, BYTE* readBuffer);

// The driver-wide command sequence counter (one for all devices, zero at load). Exposed so that
// diagnostics and tests can see and place it.
BYTE Cmd_currentSequence();
void Cmd_setSequence(BYTE sequence);
