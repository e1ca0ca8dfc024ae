#include "drivers/it9300_lib/uart.h"

#include <algorithm>
#include <cstring>

#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/cmd.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/it9300.h"
#include "drivers/it9300_lib/trace.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/sync.h"

namespace {

constexpr ULONG kReadBufferTag = makePoolTag("TXFr");
// DRV_SetUARTBaudrate's mark for a rate outside the table.
constexpr ULONG kErrorRateOutsideTable = 19;
// A message longer than this carries a head: '#', target receiver id, handle number.
constexpr BYTE kShortMessageLength = 4;
constexpr BYTE kMessageTag = '#';
constexpr USHORT kHandleAllReceivers = 0xFFFF;

bool knownRateCode(BYTE code) {
  return std::any_of(std::begin(IT9300_uartBaudrates), std::end(IT9300_uartBaudrates),
                     [code](const UartBaudrate& r) { return r.code == code; });
}

NTSTATUS uartStatus(ULONG error) { return error == Error_NO_ERROR ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL; }

ULONG readU32(const BYTE* p) {
  ULONG v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

USHORT readU16(const BYTE* p) {
  USHORT v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

USHORT bigEndian16(const BYTE* p) { return static_cast<USHORT>(p[0] << 8 | p[1]); }

}  // namespace

// ---- bridge operations

ULONG IT9300_setUartBaudrate(Endeavour* endeavour, BYTE chip, BYTE code) {
  if (!knownRateCode(code)) return Error_INVALID_BAUD_RATE;
  return Cmd_sendCommand(endeavour, Command_UART_SET_BAUDRATE, chip, 1, &code, 0, nullptr);
}

ULONG IT9300_sendUartData(Endeavour* endeavour, BYTE chip, BYTE length, const BYTE* data) {
  if (length == 0) return Error_NO_ERROR;
  const GpioRegisters* line = IT9300_gpioLine(IT9300_UART_TX_ENABLE_GPIO);
  ULONG error = IT9300_writeRegister(endeavour, chip, line->outputEnable, 1);
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, line->functionOn, 1);
  if (error == Error_NO_ERROR) error = IT9300_writeRegister(endeavour, chip, line->outputValue, 1);
  if (error != Error_NO_ERROR) return error;

  BYTE piece[1 + IT9300_UART_MAX_WRITE_PIECE];
  for (ULONG sent = 0; sent < length;) {
    const BYTE count = static_cast<BYTE>(std::min<ULONG>(length - sent, IT9300_UART_MAX_WRITE_PIECE));
    piece[0] = count;
    std::memcpy(piece + 1, data + sent, count);
    error = Cmd_sendCommand(endeavour, Command_UART_WRITE, chip, 1u + count, piece, 0, nullptr);
    if (error != Error_NO_ERROR) {
      // An enabled transmitter holds the shared return line; release it even though the message
      // is lost. The first error is the one reported.
      IT9300_writeRegister(endeavour, chip, line->outputValue, 0);
      return error;
    }
    sent += count;
  }
  return IT9300_writeRegister(endeavour, chip, line->outputValue, 0);
}

ULONG IT9300_readUartData(Endeavour* endeavour, BYTE chip, BYTE* length, BYTE* buffer) {
  const BYTE wanted = *length;
  *length = 0;
  BYTE waiting = 0;
  if (wanted <= IT9300_UART_MAX_READ_PIECE) {
    ULONG error = IT9300_readRegister(endeavour, chip, IT9300_REG_UART_RECEIVE_COUNT, &waiting);
    if (error != Error_NO_ERROR) return error;
    if (waiting == 0 || wanted == 0) return Error_NO_ERROR;
    BYTE count = std::min(waiting, wanted);
    error = Cmd_sendCommand(endeavour, Command_UART_READ, chip, 1, &count, count, buffer);
    if (error != Error_NO_ERROR) return error;
    *length = count;
    return Error_NO_ERROR;
  }
  // Longer reads come in pieces as the bytes arrive, until the request is met or nothing waits.
  BYTE total = 0;
  while (total < wanted) {
    ULONG error = IT9300_readRegister(endeavour, chip, IT9300_REG_UART_RECEIVE_COUNT, &waiting);
    if (error != Error_NO_ERROR) return error;
    BYTE count = std::min<BYTE>({waiting, IT9300_UART_MAX_READ_PIECE, static_cast<BYTE>(wanted - total)});
    if (count == 0) break;
    error = Cmd_sendCommand(endeavour, Command_UART_READ, chip, 1, &count, count, buffer + total);
    if (error != Error_NO_ERROR) return error;
    total = static_cast<BYTE>(total + count);
    *length = total;
  }
  return Error_NO_ERROR;
}

// ---- device logic

ULONG DRV_SentUARTData(DeviceContext* pdc, BYTE length, const BYTE* data) {
  const ULONG error = IT9300_sendUartData(&pdc->endeavour, 0, length, data);
  if (error != Error_NO_ERROR) DBGPRINT("sent Wromg!!!\n");
  return error;
}

ULONG DRV_SetUARTBaudrate(DeviceContext* pdc, ULONG bitsPerSecond) {
  DBGPRINT("enter DRV_SetUARTBaudrate\n");
  DBGPRINT("%d\n", static_cast<int>(bitsPerSecond));
  BYTE code = 0;
  ULONG outsideTable = kErrorRateOutsideTable;
  for (const UartBaudrate& rate : IT9300_uartBaudrates) {
    if (rate.bitsPerSecond == bitsPerSecond) {
      code = rate.code;
      outsideTable = Error_NO_ERROR;
      break;
    }
  }
  DBGPRINT("!!! Baudrate = %d\n", code);
  const ULONG error = IT9300_setUartBaudrate(&pdc->endeavour, 0, code);
  if (error == Error_NO_ERROR) return Error_NO_ERROR;
  DBGPRINT("setBaudrate Wromg!!!\n");
  return error | outsideTable;
}

ULONG DRV_GetUARTData(DeviceContext* pdc, BYTE* length, BYTE* buffer) {
  const ULONG error = IT9300_readUartData(&pdc->endeavour, 0, length, buffer);
  if (error != Error_NO_ERROR) DBGPRINT("get Wromg!!!\n");
  return error;
}

ULONG DL_SentUARTData(DeviceContext* pdc, BYTE length, const BYTE* data) {
  DeviceLock lock(pdc);
  return DRV_SentUARTData(pdc, length, data);
}

ULONG DL_SetUARTBaudrate(DeviceContext* pdc, ULONG bitsPerSecond) {
  DeviceLock lock(pdc);
  return DRV_SetUARTBaudrate(pdc, bitsPerSecond);
}

ULONG DL_GetUARTData(DeviceContext* pdc, BYTE* length, BYTE* buffer) {
  DeviceLock lock(pdc);
  return DRV_GetUARTData(pdc, length, buffer);
}

// ---- device tunnel

NTSTATUS DEV_getUARTData(DeviceContext* pdc, BYTE, BYTE* data, ULONG length, bool isGet, TunnelState* tunnel) {
  ASSERT(tunnel != nullptr);
  if (!isGet) {
    DBGPRINT("Enter DEV_getUART Data\n");
    if (length <= kUartTunnelLengthOffset) return STATUS_BUFFER_TOO_SMALL;
    const ULONG code = readU32(data + kUartTunnelCodeOffset);
    tunnel->uartCode = code;
    tunnel->uartReadLength = data[kUartTunnelLengthOffset];
    tunnel->deviceCode = code;
    return STATUS_SUCCESS;
  }
  if (length <= kUartTunnelLengthOffset) return STATUS_BUFFER_TOO_SMALL;
  // Read no more than the caller's buffer holds: bytes left unread stay waiting in the bridge.
  const ULONG room = length > kUartTunnelDataOffset ? length - kUartTunnelDataOffset : 0;
  BYTE count = static_cast<BYTE>(std::min<ULONG>(tunnel->uartReadLength & 0xFF, room));
  auto* received = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, count ? count : 1, kReadBufferTag));
  if (received == nullptr) {
    DBGPRINT("DEV_getUARTData failed!!!\n");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const ULONG error = DL_GetUARTData(pdc, &count, received);
  if (error == Error_NO_ERROR) {
    std::memcpy(data + kUartTunnelDataOffset, received, count);
    data[kUartTunnelLengthOffset] = count;
  } else {
    DBGPRINT("DEV_getUARTData failed!!!\n");
  }
  ExFreePool(received);
  return uartStatus(error);
}

NTSTATUS DEV_sentUARTData(DeviceContext* pdc, BYTE slot, BYTE* data, ULONG length, bool, TunnelState*) {
  DBGPRINT("Enter DEV_sentUART Data\n");
  if (length <= kUartTunnelLengthOffset) return STATUS_BUFFER_TOO_SMALL;
  const BYTE messageLength = data[kUartTunnelLengthOffset];
  if (length < kUartTunnelDataOffset + messageLength) return STATUS_BUFFER_TOO_SMALL;
  if (slot >= kMaxFilterSlots) return STATUS_INVALID_PARAMETER;
  if (pdc->UART_Type != 1) return STATUS_SUCCESS;

  const BYTE* message = data + kUartTunnelDataOffset;
  const USHORT receiver = pdc->fc[slot].staticRCRxDeviceID;
  const USHORT firstReceiver = pdc->fc[0].staticRCRxDeviceID;
  if (messageLength <= kShortMessageLength) {
    DBGPRINT("Length <= 4\n");
    // Every filter of the device sees the same request; the slot that shares slot 0's receiver
    // sends it once.
    if (receiver != firstReceiver) return STATUS_SUCCESS;
  } else {
    DBGPRINT("Length > 4\n");
    if (pdc->fc[slot].streamingFilter == nullptr) return STATUS_SUCCESS;
    if (message[0] != kMessageTag) {
      DBGPRINT("sentUARTData: no leading '#' (0x%02X), not sent\n", message[0]);
      return STATUS_SUCCESS;
    }
    const USHORT target = bigEndian16(message + 1);
    const USHORT handle = bigEndian16(message + 3);
    if (handle == kHandleAllReceivers) {
      if (receiver != firstReceiver) {
        DBGPRINT("IOCTL_ITE_ENDEAVOUR_SENTUARTDATA: Command Re-sent !!!! handle_number = %d\n", handle);
        return STATUS_SUCCESS;
      }
    } else if (receiver != target) {
      DBGPRINT("sentUARTData: receiver %d is not the target %d, not sent\n", receiver, target);
      return STATUS_SUCCESS;
    }
  }
  DBGPRINT("sentUARTData OK\n");
  return uartStatus(DL_SentUARTData(pdc, messageLength, message));
}

NTSTATUS DEV_setUARTBaudrate(DeviceContext* pdc, BYTE, BYTE* data, ULONG length, bool, TunnelState*) {
  DBGPRINT("Enter DEV_setUARTBaudrate\n");
  if (length < kUartTunnelRateOffset + sizeof(USHORT)) return STATUS_BUFFER_TOO_SMALL;
  if (pdc->UART_Type != 1) return STATUS_SUCCESS;
  const USHORT rate = readU16(data + kUartTunnelRateOffset);
  DBGPRINT("UartTmp->baudrate = %d\n", rate);
  return uartStatus(DL_SetUARTBaudrate(pdc, rate));
}
