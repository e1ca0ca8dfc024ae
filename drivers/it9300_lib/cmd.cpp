#include "drivers/it9300_lib/cmd.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/win32/status.h"

namespace {

// One counter for the whole driver image. Atomic so that two devices sending at once never tear
// it; two devices may still send the same number, which is harmless: each reply is matched to its
// command within that device's own response pipe.
std::atomic<BYTE> g_commandSequence{0};

// Replies are not matched to their commands by byte 1 (a bridge need not echo the sequence number
// there). Only after a command's reply failed its check does the reader watch for that late reply,
// which would otherwise be taken for the next command's answer; it drops it once.

// A packet never exceeds what its one-byte length field can describe.
constexpr ULONG kPacketBufferSize = 256;

ULONG effectiveMaxLength(const Endeavour* endeavour) {
  return std::min<ULONG>(endeavour->maxCommandLength, kMaxBusPiece);
}

void putBigEndian32(BYTE* at, ULONG value) {
  at[0] = static_cast<BYTE>(value >> 24);
  at[1] = static_cast<BYTE>(value >> 16);
  at[2] = static_cast<BYTE>(value >> 8);
  at[3] = static_cast<BYTE>(value);
}

// Fills bytes 1..3 of a packet (code with the chip on the USB bus, next sequence number) and
// returns the sequence number taken.
BYTE putHeader(const Endeavour* endeavour, BYTE* packet, USHORT command, BYTE chip) {
  USHORT code = command;
  if (endeavour->busType == IT9300_BUS_USB) code = static_cast<USHORT>(code + chip * 0x1000);
  putBigEndian16(packet + 1, code);
  const BYTE sequence = g_commandSequence.fetch_add(1, std::memory_order_relaxed);
  packet[3] = sequence;
  return sequence;
}

ULONG sendPacket(Endeavour* endeavour, BYTE chip, BYTE* packet, ULONG length) {
  ULONG sent = 0;
  while (sent < length) {
    const ULONG piece = std::min(length - sent, kMaxBusPiece);
    const ULONG error = Cmd_busTx(endeavour, chip, piece, packet + sent);
    if (error != Error_NO_ERROR) return error;
    sent += piece;
  }
  return Error_NO_ERROR;
}

// A reply that came but cannot be taken: said with the command it answers. The caller's retries
// stay as they are.
void noteReplyFault(Endeavour* endeavour, const BYTE* packet, const std::string& what) {
  if (DeviceContext* pdc = USBC_DeviceOf(endeavour))
    USBC_NoteFault(pdc, "the reply to " + Cmd_describe(static_cast<USHORT>(packet[1] << 8 | packet[2])) +
                            " does not parse: " + what);
}

// Frames the packet whose bytes 1..filled-1 hold header and payload, sends it and, when asked,
// reads and checks the reply of `replyData` data bytes into `out`.
ULONG transact(Endeavour* endeavour, BYTE chip, BYTE* packet, ULONG filled, BYTE sequence, bool readReply,
               ULONG replyData, BYTE* out) {
  ULONG length = filled;
  ULONG error = Cmd_addChecksum(endeavour, &length, packet);
  if (error != Error_NO_ERROR) return error;
  error = sendPacket(endeavour, chip, packet, length);
  if (error != Error_NO_ERROR || !readReply) return error;

  const ULONG expected = replyData + kReplyOverhead;
  BYTE reply[kPacketBufferSize];
  for (;;) {
    // Never judge a reply by what an earlier one left in the buffer.
    std::memset(reply, 0, sizeof reply);
    error = Cmd_busRx(endeavour, chip, expected, reply);
    const bool arrivedWhole = error == Error_NO_ERROR;
    bool stale = false;
    if (error == Error_NO_ERROR) {
      const int owed = endeavour->replyOwed ? endeavour->owedSequence : -1;
      error = Cmd_parseReply(reply, expected, expected, sequence, owed, out, replyData, &stale);
    }
    if (stale) {
      endeavour->replyOwed = 0;  // the late reply is out of the pipe
      continue;
    }
    if (error == Error_CHECKSUM_MISMATCH && arrivedWhole)
      noteReplyFault(endeavour, packet, "its checksum does not match its bytes");
    // A reply that did not pass (lost, late, cut short, garbled) may still come: owed from now on.
    // A status error is a reply that came.
    const bool arrived = error == Error_NO_ERROR || error >= Error_FIRMWARE_STATUS;
    endeavour->replyOwed = arrived ? 0 : 1;
    endeavour->owedSequence = sequence;
    return error;
  }
}

}  // namespace

ULONG Cmd_busTx(Endeavour* endeavour, BYTE chip, ULONG bufferLength, BYTE* buffer) {
  if (endeavour == nullptr || chip >= IT9300_MAX_CHIPS) return Error_NULL_HANDLE_PTR;
  return Bus_tx(endeavour, endeavour->gator[chip].i2cAddress, bufferLength, buffer);
}

ULONG Cmd_busRx(Endeavour* endeavour, BYTE chip, ULONG bufferLength, BYTE* buffer) {
  if (endeavour == nullptr || chip >= IT9300_MAX_CHIPS) return Error_NULL_HANDLE_PTR;
  return Bus_rx(endeavour, endeavour->gator[chip].i2cAddress, bufferLength, buffer);
}

// Bus type 1 (a software I2C master on a port byte that samples no line) has no hardware on this
// system; like every bus type but the USB pipes it moves nothing, so a command sent over it
// fails at the reply check.
ULONG Bus_tx(Endeavour* endeavour, BYTE address, ULONG bufferLength, BYTE* buffer) {
  if (endeavour == nullptr) return Error_NULL_HANDLE_PTR;
  if (endeavour->busType == IT9300_BUS_USB) return Usb2_writeControlBus(endeavour, bufferLength, buffer);
  return Error_NO_ERROR;
}

ULONG Bus_rx(Endeavour* endeavour, BYTE address, ULONG bufferLength, BYTE* buffer) {
  if (endeavour == nullptr) return Error_NULL_HANDLE_PTR;
  if (endeavour->busType == IT9300_BUS_USB) return Usb2_readControlBus(endeavour, bufferLength, buffer);
  return Error_NO_ERROR;
}

ULONG Bus_delay(Endeavour* endeavour, ULONG milliseconds) {
  DelayMs(milliseconds);
  return Error_NO_ERROR;
}

ULONG Usb2_writeControlBus(Endeavour* endeavour, ULONG bufferLength, BYTE* buffer) {
  ULONG transferred = 0;
  const NTSTATUS status =
      USBC_WriteFile(static_cast<DeviceContext*>(endeavour->userData), buffer, bufferLength, &transferred);
  if (!NT_SUCCESS(status) || transferred != bufferLength) return Error_CHECKSUM_MISMATCH;
  return Error_NO_ERROR;
}

ULONG Usb2_readControlBus(Endeavour* endeavour, ULONG bufferLength, BYTE* buffer) {
  ULONG transferred = 0;
  auto* pdc = static_cast<DeviceContext*>(endeavour->userData);
  const NTSTATUS status = USBC_ReadFile(pdc, buffer, bufferLength, &transferred);
  if (!NT_SUCCESS(status)) return Error_CHECKSUM_MISMATCH;
  if (transferred != bufferLength) {
    USBC_NoteFault(pdc, "the reply to " + USBC_LastCommand(pdc) + " does not parse: it has " +
                            std::to_string(transferred) + " bytes, not the " + std::to_string(bufferLength) +
                            " expected");
    return Error_CHECKSUM_MISMATCH;
  }
  return Error_NO_ERROR;
}

ULONG Cmd_writeRegisters(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE registerAddressLength,
                         ULONG writeBufferLength, const BYTE* writeBuffer) {
  if (endeavour == nullptr) return Error_NULL_HANDLE_PTR;
  if (writeBufferLength == 0) return Error_NO_ERROR;
  if (registerAddressLength > 4) return Error_INVALID_REG_ADDRESS_LENGTH;
  if (writeBufferLength > kMaxBusPiece || writeBufferLength + 12 > effectiveMaxLength(endeavour))
    return Error_INVALID_DATA_LENGTH;

  BYTE packet[kPacketBufferSize];
  const BYTE sequence = putHeader(endeavour, packet, Command_REG_DEMOD_WRITE, chip);
  packet[4] = static_cast<BYTE>(writeBufferLength);
  packet[5] = registerAddressLength;
  putBigEndian32(packet + 6, registerAddress);
  std::memcpy(packet + 10, writeBuffer, writeBufferLength);
  return transact(endeavour, chip, packet, 10 + writeBufferLength, sequence, true, 0, nullptr);
}

ULONG Cmd_readRegisters(Endeavour* endeavour, BYTE chip, ULONG registerAddress, BYTE registerAddressLength,
                        ULONG readBufferLength, BYTE* readBuffer) {
  if (endeavour == nullptr) return Error_NULL_HANDLE_PTR;
  if (readBufferLength == 0) return Error_NO_ERROR;
  if (registerAddressLength > 4) return Error_INVALID_REG_ADDRESS_LENGTH;
  if (readBufferLength > kMaxBusPiece || readBufferLength + kReplyOverhead > 255 ||
      readBufferLength + kReplyOverhead > effectiveMaxLength(endeavour))
    return Error_INVALID_DATA_LENGTH;

  BYTE packet[kPacketBufferSize];
  const BYTE sequence = putHeader(endeavour, packet, Command_REG_DEMOD_READ, chip);
  packet[4] = static_cast<BYTE>(readBufferLength);
  packet[5] = registerAddressLength;
  putBigEndian32(packet + 6, registerAddress);
  return transact(endeavour, chip, packet, 10, sequence, true, readBufferLength, readBuffer);
}

ULONG Cmd_writeEeprom(Endeavour* endeavour, BYTE chip, BYTE device, USHORT registerAddress,
                      BYTE registerAddressLength, BYTE writeBufferLength, const BYTE* writeBuffer) {
  if (endeavour == nullptr) return Error_NULL_HANDLE_PTR;
  if (writeBufferLength == 0) return Error_NO_ERROR;
  if (ULONG{writeBufferLength} + 11 > effectiveMaxLength(endeavour)) return Error_INVALID_DATA_LENGTH;

  BYTE packet[kPacketBufferSize];
  const BYTE sequence = putHeader(endeavour, packet, Command_REG_EEPROM_WRITE, chip);
  packet[4] = writeBufferLength;
  packet[5] = device;
  packet[6] = registerAddressLength;
  putBigEndian16(packet + 7, registerAddress);
  std::memcpy(packet + 9, writeBuffer, writeBufferLength);
  return transact(endeavour, chip, packet, 9 + ULONG{writeBufferLength}, sequence, true, 0, nullptr);
}

ULONG Cmd_readEeprom(Endeavour* endeavour, BYTE chip, BYTE device, USHORT registerAddress,
                     BYTE registerAddressLength, BYTE readBufferLength, BYTE* readBuffer) {
  if (endeavour == nullptr) return Error_NULL_HANDLE_PTR;
  if (readBufferLength == 0) return Error_NO_ERROR;
  if (readBufferLength > kMaxReadCount || ULONG{readBufferLength} + kReplyOverhead > effectiveMaxLength(endeavour))
    return Error_INVALID_DATA_LENGTH;

  BYTE packet[kPacketBufferSize];
  const BYTE sequence = putHeader(endeavour, packet, Command_REG_EEPROM_READ, chip);
  packet[4] = readBufferLength;
  packet[5] = device;
  packet[6] = registerAddressLength;
  putBigEndian16(packet + 7, registerAddress);
  return transact(endeavour, chip, packet, 9, sequence, true, readBufferLength, readBuffer);
}

ULONG Cmd_loadFirmwareData(Endeavour* endeavour, BYTE chip, ULONG length, const BYTE* firmware) {
  if (endeavour == nullptr) return Error_NULL_HANDLE_PTR;
  const ULONG maxLength = effectiveMaxLength(endeavour);
  if (maxLength <= kCommandHeaderLength + kChecksumLength) return Error_INVALID_DATA_LENGTH;
  const ULONG pieceLength = maxLength - kCommandHeaderLength - kChecksumLength;
  for (ULONG offset = 0; offset < length; offset += pieceLength) {
    const ULONG piece = std::min(pieceLength, length - offset);
    BYTE packet[kPacketBufferSize];
    const BYTE sequence = putHeader(endeavour, packet, Command_FW_DOWNLOAD, chip);
    std::memcpy(packet + kCommandHeaderLength, firmware + offset, piece);
    // The bridge does not answer firmware pieces.
    const ULONG error =
        transact(endeavour, chip, packet, kCommandHeaderLength + piece, sequence, false, 0, nullptr);
    if (error != Error_NO_ERROR) return error;
  }
  return Error_NO_ERROR;
}

ULONG Cmd_reboot(Endeavour* endeavour, BYTE chip) {
  if (endeavour == nullptr) return Error_NULL_HANDLE_PTR;
  BYTE packet[kPacketBufferSize];
  const BYTE sequence = putHeader(endeavour, packet, Command_REBOOT, chip);
  // A running bridge restarts at once and does not answer.
  return transact(endeavour, chip, packet, kCommandHeaderLength, sequence, false, 0, nullptr);
}

ULONG Cmd_sendCommand(Endeavour* endeavour, USHORT command, BYTE chip, ULONG writeBufferLength,
                      const BYTE* writeBuffer, ULONG readBufferLength, BYTE* readBuffer) {
  if (endeavour == nullptr) return Error_NULL_HANDLE_PTR;
  const ULONG maxLength = effectiveMaxLength(endeavour);
  if (writeBufferLength > maxLength || readBufferLength > maxLength ||
      writeBufferLength + kCommandHeaderLength + kChecksumLength > maxLength ||
      readBufferLength + kReplyOverhead > 255 || readBufferLength + kReplyOverhead > maxLength)
    return Error_INVALID_DATA_LENGTH;

  BYTE packet[kPacketBufferSize];
  const BYTE sequence = putHeader(endeavour, packet, command, chip);
  if (writeBufferLength > 0) std::memcpy(packet + kCommandHeaderLength, writeBuffer, writeBufferLength);
  return transact(endeavour, chip, packet, kCommandHeaderLength + writeBufferLength, sequence, true,
                  readBufferLength, readBuffer);
}

BYTE Cmd_currentSequence() { return g_commandSequence.load(std::memory_order_relaxed); }

void Cmd_setSequence(BYTE sequence) { g_commandSequence.store(sequence, std::memory_order_relaxed); }
