// The return-channel UART of the IT9300 bridge: boards with UART_Type 1 send short commands to
// receiver devices over it, read their answers and set its bit rate. The chain is the device
// tunnel's DEV_ handler -> DL_ wrapper (device mutex) -> DRV_ operation -> IT9300_ operation on
// bridge 0 -> bridge commands 0x0033 (read), 0x0034 (write), 0x0035 (bit rate).
//
// Lock order: the DL_ wrappers take the device mutex; the bridge operations below run with it held.
#pragma once

#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/filter_context.h"
#include "platform/kernel/ntdef.h"
#include "platform/win32/types.h"

// The bridge register that counts received bytes waiting to be read.
inline constexpr ULONG IT9300_REG_UART_RECEIVE_COUNT = 0x496B;
// GPIO line 3 enables the UART transmitter while it is driven high.
inline constexpr BYTE IT9300_UART_TX_ENABLE_GPIO = 3;
// The most bytes one 0x0034 command carries (after its count byte), and one 0x0033 reply returns.
inline constexpr BYTE IT9300_UART_MAX_WRITE_PIECE = 48;
inline constexpr BYTE IT9300_UART_MAX_READ_PIECE = 32;

// Bit rates of the bridge UART and the code the bridge takes for each.
struct UartBaudrate {
  ULONG bitsPerSecond;
  BYTE code;
};
inline constexpr UartBaudrate IT9300_uartBaudrates[] = {
    {9600, 0},
    {19200, 1},
    {38400, 2},
    {57600, 245},
    {115200, 250},
};

// Rate code 0, 1, 2, 245 or 250 (command 0x0035); any other code gives Error_INVALID_BAUD_RATE
// without a command.
ULONG IT9300_setUartBaudrate(Endeavour* endeavour, BYTE chip, BYTE code);
// Drives the transmit-enable line high, sends the data in pieces of at most 48 bytes and drives the
// line low again. Length 0 sends nothing.
ULONG IT9300_sendUartData(Endeavour* endeavour, BYTE chip, BYTE length, const BYTE* data);
// Reads up to *length received bytes into `buffer` (which holds *length bytes); *length becomes the
// number read.
ULONG IT9300_readUartData(Endeavour* endeavour, BYTE chip, BYTE* length, BYTE* buffer);

// The device logic of the UART (bridge 0), called with the device mutex held.
ULONG DRV_SentUARTData(DeviceContext* pdc, BYTE length, const BYTE* data);
// A rate outside the table selects 9600; the result then says so (non-zero) only when the bridge
// refused the command as well.
ULONG DRV_SetUARTBaudrate(DeviceContext* pdc, ULONG bitsPerSecond);
ULONG DRV_GetUARTData(DeviceContext* pdc, BYTE* length, BYTE* buffer);

// The same under the device mutex.
ULONG DL_SentUARTData(DeviceContext* pdc, BYTE length, const BYTE* data);
ULONG DL_SetUARTBaudrate(DeviceContext* pdc, ULONG bitsPerSecond);
ULONG DL_GetUARTData(DeviceContext* pdc, BYTE* length, BYTE* buffer);

// Offsets of the UART fields in the device tunnel's record (DEV_IOCTL_DATA, 304 bytes).
inline constexpr ULONG kUartTunnelCodeOffset = 0;
inline constexpr ULONG kUartTunnelLengthOffset = 4;
inline constexpr ULONG kUartTunnelDataOffset = 5;
inline constexpr ULONG kUartTunnelRateOffset = 270;
inline constexpr ULONG kUartTunnelRecordSize = 304;

// Device-tunnel codes of the UART.
inline constexpr ULONG DEV_IOCTL_GET_UART_DATA = 10;
inline constexpr ULONG DEV_IOCTL_SENT_UART_DATA = 11;
inline constexpr ULONG DEV_IOCTL_SET_UART_BAUDRATE = 12;

// The device tunnel's UART handlers, on the raw bytes of one request (`length` of them) for the
// filter slot `slot`; `tunnel` is the requesting filter's stored tunnel state (a set of code 10
// stores the read length there for the following get). A buffer too short for the fields a code
// uses is refused with STATUS_BUFFER_TOO_SMALL before anything is done; a bridge error is
// STATUS_UNSUCCESSFUL.
//
// Code 10: the set stores the code and the read length (byte 4); the get reads up to that many
// received bytes (as many as fit the buffer) to offset 5 and their count to offset 4.
NTSTATUS DEV_getUARTData(DeviceContext* pdc, BYTE slot, BYTE* data, ULONG length, bool isGet, TunnelState* tunnel);
// Code 11: sends the message of byte 4's length from offset 5, when the receiver checks let it out
// (a command for all receivers, or a short one, leaves once per device; an addressed one only
// through its target's slot). Set and get do the same.
NTSTATUS DEV_sentUARTData(DeviceContext* pdc, BYTE slot, BYTE* data, ULONG length, bool isGet, TunnelState* tunnel);
// Code 12: sets the bit rate in the u16 at offset 270. Set and get do the same.
NTSTATUS DEV_setUARTBaudrate(DeviceContext* pdc, BYTE slot, BYTE* data, ULONG length, bool isGet,
                             TunnelState* tunnel);
