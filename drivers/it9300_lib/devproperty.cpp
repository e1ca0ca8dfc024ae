/*
 * Serves a filter's private property requests: resolves each request to its device, filter and
 * slot, checks the buffer length, then calls the DL_ functions or the filter's own state. The
 * device and driver tunnels read in two steps, because a get carries no code of its own: a set
 * first leaves the code in the filter's TunnelState, and the next get runs it. Acting device codes
 * run directly in the set. Device codes pass through a size table first, and the code that later
 * touches the buffer relies on that check. The LNB, TSID and tuner private handlers work without
 * the tunnel dispatchers and check their own lengths.
 */
#include "drivers/it9300_lib/devproperty.h"

#include <cstring>

#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/device.h"
#include "drivers/it9300_lib/devicelogic.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/property_target.h"
#include "drivers/it9300_lib/trace.h"
#include "drivers/it9300_lib/uart.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kDriverInfoCode = 1;
// Where the device tunnel keeps its fields (DEV_IOCTL_DATA).
constexpr ULONG kAtCode = 0;
constexpr ULONG kAtParameter = 4;
constexpr ULONG kAtValue = 8;
constexpr ULONG kAtOneSeg = 268;

// A device handler's small error number as the tunnel's status.
NTSTATUS statusOf(ULONG error) {
  // Only the missing streaming filter gets its own status; other errors, kDevErrorNoSuchBridge
  // included, collapse into STATUS_UNSUCCESSFUL.
  if (error == Error_NO_ERROR) return STATUS_SUCCESS;
  if (error == kDevErrorNoStreamingFilter) return STATUS_NOT_IMPLEMENTED;
  return STATUS_UNSUCCESSFUL;
}

bool anyTunerPowered(const DeviceContext* pdc) {
  for (const FilterSlot& fs : pdc->fc)
    if (fs.tunerPowered) return true;
  return false;
}

// The caller must hold splitMutex for as long as it uses the returned context, not just for this
// call. Null means that the slot has no streaming filter.
FilterContext* streamingContext(DeviceContext* pdc, BYTE slot) {
  PKSFILTER filter = pdc->fc[slot].streamingFilter;
  return filter != nullptr ? static_cast<FilterContext*>(filter->Context) : nullptr;
}

// Both branches end with the slot's tuner off: the stream start of the filter powers it again.
ULONG devApCtrl(DeviceContext* pdc, BYTE slot, ULONG on) {
  DL_SelectiveSuspend(pdc, 0, 1);
  if (on == 0) {
    DL_ApCtrl(pdc, slot, 0);
    // The flags are checked after this slot's DL_ApCtrl, so a tuner still powered on another slot
    // keeps the device from being suspended, and the request then succeeds at once. The result
    // comes from the suspend call alone; DL_ApCtrl's is not looked at.
    return anyTunerPowered(pdc) ? Error_NO_ERROR : DL_EndeavourSuspend(pdc, 1);
  }
  ULONG result = Error_NO_ERROR;
  // With a tuner already powered this call is skipped. Its error does not stop the DL_ApCtrl
  // below; it is only handed back at the end.
  if (!anyTunerPowered(pdc)) result = DL_EndeavourSuspend(pdc, 0);
  DL_ApCtrl(pdc, slot, 0);
  return result;
}

// The stream path changes a slot's streaming filter, and fills and frees that filter's
// return-channel list, under the split mutex; codes 99 and 101 reach that filter under it too.
ULONG devGetReturnChannelPacket(DeviceContext* pdc, BYTE slot, BYTE* buffer) {
  KMutexHold split(&pdc->splitMutex);
  FilterContext* streaming = streamingContext(pdc, slot);
  if (streaming == nullptr) return Error_NO_ERROR;
  // Set before the pop, so even a get that finds the list empty turns the copying on for later
  // gets. Both an empty list and a slot without a streaming filter count as success and leave the
  // caller without a packet.
  streaming->returnChannelCopyOn = 1;
  if (!PopReturnChannelPacket(streaming, buffer + kAtParameter))
    DBGPRINT("??????? ReturnChannelCommandList is Empty ???????\n");
  return Error_NO_ERROR;
}

// Bytes a device-tunnel code reads or writes, for a set and for a get.
struct DevCodeSize {
  ULONG code;
  // For a reading code the set size covers the stored argument and the get size covers the reply.
  // Acting codes take their input from the buffer in either direction, so their two sizes are
  // equal.
  ULONG set;
  ULONG get;
};
// runDevCode and storeReadingCode index the buffer without checks of their own, so each entry must
// cover the last byte they touch. For example, DEV_WRITE_GPIO uses bytes 4, 5 and 6 and needs 7;
// DEV_IT930X_EEPROM_WRITE takes its address from byte 4 and its data from byte 8 and needs 9.
constexpr DevCodeSize kDevCodeSizes[] = {
    {DEV_READ_OFDM_REG, 8, 4},
    {DEV_WRITE_OFDM_REG, 12, 12},
    {DEV_READ_LINK_REG, 8, 4},
    {DEV_WRITE_LINK_REG, 12, 12},
    {DEV_AP_CTRL, 8, 8},
    {DEV_READ_RAW_IR, 4, 4},
    {DEV_SET_ONE_SEG, kAtOneSeg + 1, kAtOneSeg + 1},
    {DEV_GET_BOARD_INPUT_POWER, 4, 1},
    {DEV_GET_RETURN_CHANNEL_COMMAND, 4, kAtParameter + 188},
    {DEV_GET_RX_DEVICE_ID, 4, 8},
    {DEV_STOP_CHECKING_RETURN_CHANNEL_PID, 4, 4},
    {DEV_IT930X_EEPROM_READ, 8, 1},
    {DEV_IT930X_EEPROM_WRITE, 9, 9},
    {DEV_READ_GPIO, 6, 1},
    {DEV_WRITE_GPIO, 7, 7},
};

const DevCodeSize* sizeOf(ULONG code) {
  for (const DevCodeSize& s : kDevCodeSizes)
    if (s.code == code) return &s;
  return nullptr;
}

// Codes that read: a set stores them (and their argument) for the next get.
bool isReadingCode(ULONG code) {
  // A code that runDevCode serves from stored arguments must be listed here; otherwise its set
  // would run it immediately with whatever an earlier set had stored.
  switch (code) {
    case DEV_READ_OFDM_REG:
    case DEV_READ_LINK_REG:
    case DEV_READ_RAW_IR:
    case DEV_GET_BOARD_INPUT_POWER:
    case DEV_GET_RETURN_CHANNEL_COMMAND:
    case DEV_GET_RX_DEVICE_ID:
    case DEV_IT930X_EEPROM_READ:
    case DEV_READ_GPIO: return true;
    default: return false;
  }
}

void storeReadingCode(FilterContext* pfc, ULONG code, const BYTE* buffer) {
  TunnelState& t = pfc->tunnel;
  // There is one pending code per filter, so a later reading set replaces it; a caller has to
  // fetch its reply before sending the next one. A set with words {0, 0x1234} stores
  // DEV_READ_OFDM_REG and 0x1234, and the following get reads that register.
  t.deviceCode = code;
  switch (code) {
    case DEV_READ_OFDM_REG:
    case DEV_READ_LINK_REG:
    case DEV_IT930X_EEPROM_READ: t.deviceArgument = ReadU32(buffer, kAtParameter); break;
    case DEV_READ_GPIO:
      t.gpioCode = code;
      // Bridge and line are single bytes at offsets 4 and 5, kept apart from deviceArgument, which
      // a GPIO set leaves unchanged. The bridge number is not checked until the get.
      t.gpioBridge = buffer[kAtParameter];
      t.gpioLine = buffer[kAtParameter + 1];
      break;
    default: break;
  }
}

// Runs a code: a reading code's get, or an acting code.
ULONG runDevCode(DeviceContext* pdc, FilterContext* pfc, BYTE slot, ULONG code, BYTE* buffer, ULONG length) {
  // Reading codes take their arguments from here, since the get's buffer is where the reply goes.
  const TunnelState& t = pfc->tunnel;
  BYTE byte = 0;
  ULONG word = 0;
  ULONG error = Error_NO_ERROR;
  switch (code) {
    case DEV_READ_OFDM_REG:
    case DEV_READ_LINK_REG:
      error = DL_ReadRegister(pdc, 0, code == DEV_READ_OFDM_REG ? kProcessorOfdm : kProcessorLink, t.deviceArgument,
                              &byte);
      // The register byte is widened to a full word at offset 0, hence the 4-byte get size. The
      // EEPROM and GPIO reads below store a single byte there instead. On an error the buffer
      // stays as it was.
      if (error == Error_NO_ERROR) WriteU32(buffer, kAtCode, byte);
      return error;
    case DEV_WRITE_OFDM_REG:
    case DEV_WRITE_LINK_REG:
      // The value arrives as a word but only its low byte is written: 0x1FF writes 0xFF.
      return DL_WriteRegister(pdc, 0, code == DEV_WRITE_OFDM_REG ? kProcessorOfdm : kProcessorLink,
                              ReadU32(buffer, kAtParameter), static_cast<BYTE>(ReadU32(buffer, kAtValue)));
    case DEV_AP_CTRL: return devApCtrl(pdc, slot, ReadU32(buffer, kAtParameter));
    case DEV_READ_RAW_IR:
      error = DL_ReadRawIR(pdc, &word);
      if (error != Error_NO_ERROR) {
        DBGPRINT("DEV_ReadRawIR NO input!\n");
        return error;
      }
      WriteU32(buffer, kAtCode, word);
      return Error_NO_ERROR;
    case DEV_SET_ONE_SEG:
      error = DL_setOneSeg(pdc, slot, buffer[kAtOneSeg] != 0 ? 1 : 0);
      if (error != Error_NO_ERROR) DBGPRINT("DEV_setOneSeg error!\n");
      return error;
    case DEV_GET_BOARD_INPUT_POWER: buffer[kAtCode] = pdc->fc[slot].boardInputPower; return Error_NO_ERROR;
    case DEV_GET_RETURN_CHANNEL_COMMAND: return devGetReturnChannelPacket(pdc, slot, buffer);
    case DEV_GET_RX_DEVICE_ID:
      DBGPRINT("Enter DEV_GetRxDeviceID\n");
      // This reply goes to offset 4, not 0, so the get needs 8 bytes.
      WriteU32(buffer, kAtParameter, pfc->RxDeviceID_ReturnChannel);
      return Error_NO_ERROR;
    // The braces give the mutex hold its own scope: C++ does not allow a jump to a later case
    // label past an initialized local.
    case DEV_STOP_CHECKING_RETURN_CHANNEL_PID: {
      DBGPRINT("%d ==IOCTL_ITEPAI_TX_STOPCHECKING_RETURNCHANNELPID\n", slot);
      KMutexHold split(&pdc->splitMutex);
      FilterContext* streaming = streamingContext(pdc, slot);
      // Unlike DEV_GET_RETURN_CHANNEL_COMMAND, a slot without a streaming filter is an error here,
      // and statusOf turns it into STATUS_NOT_IMPLEMENTED.
      if (streaming == nullptr) return kDevErrorNoStreamingFilter;
      streaming->returnChannelCopyOn = 0;
      return Error_NO_ERROR;
    }
    case DEV_IT930X_EEPROM_READ:
      // The stored argument is a word but the address is one byte, so 0x105 reads address 0x05.
      error = DL_IT930x_ReadEeprom(pdc, 0, static_cast<BYTE>(t.deviceArgument), 1, &byte);
      if (error == Error_NO_ERROR) buffer[kAtCode] = byte;
      return error;
    case DEV_IT930X_EEPROM_WRITE:
      byte = buffer[kAtValue];
      return DL_IT930x_WriteEeprom(pdc, 0, buffer[kAtParameter], 1, &byte);
    case DEV_READ_GPIO:
      // Bridge numbers start at 0: with a bridgeCount of 2, bridges 0 and 1 pass and 2 is refused
      // before the hardware is reached.
      if (t.gpioBridge >= pdc->bridgeCount) return kDevErrorNoSuchBridge;
      error = DL_GPIOCtrlRead(pdc, t.gpioBridge, t.gpioLine, &byte);
      if (error != Error_NO_ERROR) {
        DBGPRINT("DEV_readGPIO failed!!!\n");
        return error;
      }
      buffer[kAtCode] = byte;
      return Error_NO_ERROR;
    case DEV_WRITE_GPIO:
      if (buffer[kAtParameter] >= pdc->bridgeCount) return kDevErrorNoSuchBridge;
      error = DL_GPIOCtrl(pdc, buffer[kAtParameter], buffer[kAtParameter + 1], buffer[kAtParameter + 2]);
      if (error != Error_NO_ERROR) DBGPRINT("DEV_writeGPIO failed!!!\n");
      return error;
    // Each code in kDevCodeSizes has a case above. One added to the table alone would end here and
    // report success without doing anything.
    default: return Error_NO_ERROR;
  }
}

// The null checks must come first, and callers may use *t only after a true result.
bool tunnelTarget(PIRP irp, PVOID data, PropertyTarget* t) {
  return irp != nullptr && data != nullptr && ResolvePropertyTarget(irp, t);
}

}  // namespace

NTSTATUS Dev_IOCTLFunc(DeviceContext* pdc, FilterContext* pfc, BYTE slot, bool set, ULONG code, BYTE* buffer,
                       ULONG length) {
  DBGPRINT("enter Dev_IOCTLFunc, code=%x\n", static_cast<unsigned>(code));
  // The return-channel UART codes keep their own fields and check their own sizes.
  switch (code) {
    // These codes are absent from kDevCodeSizes, so they must be handled before the lookup, which
    // would refuse them as not implemented. The direction is passed inverted: true means get.
    case DEV_IOCTL_GET_UART_DATA: return DEV_getUARTData(pdc, slot, buffer, length, !set, &pfc->tunnel);
    case DEV_IOCTL_SENT_UART_DATA: return DEV_sentUARTData(pdc, slot, buffer, length, !set, &pfc->tunnel);
    case DEV_IOCTL_SET_UART_BAUDRATE: return DEV_setUARTBaudrate(pdc, slot, buffer, length, !set, &pfc->tunnel);
    default: break;
  }
  const DevCodeSize* size = sizeOf(code);
  if (size == nullptr) {
    DBGPRINT("DEV_IOCTL_CODE not supported\n");
    return STATUS_NOT_IMPLEMENTED;
  }
  // Must precede storeReadingCode, which reads up to byte 7. A DEV_READ_GPIO set of 5 bytes is
  // refused, while its get needs only 1.
  if (length < (set ? size->set : size->get)) return STATUS_BUFFER_TOO_SMALL;
  if (set && isReadingCode(code)) {
    storeReadingCode(pfc, code, buffer);
    return STATUS_SUCCESS;
  }
  return statusOf(runDevCode(pdc, pfc, slot, code, buffer, length));
}

NTSTATUS Drv_IOCTLFunc(DeviceContext* pdc, FilterContext* pfc, BYTE slot, bool set, ULONG code, BYTE* buffer,
                       ULONG length) {
  if (code != kDriverInfoCode) {
    DBGPRINT("DRV_IOCTL_CODE not supported\n");
    DBGPRINT("Exit Drv_IOCTLFunc Fail: 0x%08x\n", 18u);
    return STATUS_NOT_IMPLEMENTED;
  }
  // A set only records the code, so it needs no room for the reply; the kDrvInfoSize check applies
  // to the get.
  if (set) {
    pfc->tunnel.driverCode = kDriverInfoCode;
    return STATUS_SUCCESS;
  }
  if (length < kDrvInfoSize) return STATUS_BUFFER_TOO_SMALL;
  ULONG version = 0;
  // The result is not checked, so the get succeeds either way; version starts at 0 so that it has
  // a defined value if the call stores nothing. The same number fills the words at offsets 8 and
  // 12.
  DL_GetFirmwareVersion(pdc, 0, &version);
  DBGPRINT("DRVINFO_GetDriverInfo, chip = %d\n", 0);
  WriteU32(buffer, 0, DRVINFO_DriverPID);
  WriteU32(buffer, 4, DRVINFO_DriverVersion);
  WriteU32(buffer, 8, version);
  WriteU32(buffer, 12, version);
  buffer[16] = pdc->fc[slot].TunerID;
  DBGPRINT("DriverPID = 0x%x, DriverVersion = 0x%x, FwVersion = 0x%x, TunerID = %d\n",
           static_cast<unsigned>(DRVINFO_DriverPID), static_cast<unsigned>(DRVINFO_DriverVersion),
           static_cast<unsigned>(version), buffer[16]);
  return STATUS_SUCCESS;
}

// ---- KSPROPSETID_DeviceIoctl

NTSTATUS PutDevDataProperty(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!tunnelTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  // A set too short to hold a code is accepted and ignored, whereas the LNB, TSID and tuner
  // private handlers answer STATUS_BUFFER_TOO_SMALL.
  if (t.length < sizeof(ULONG)) return STATUS_SUCCESS;
  auto* buffer = static_cast<BYTE*>(data);
  return Dev_IOCTLFunc(t.pdc, t.pfc, t.slot, true, ReadU32(buffer), buffer, t.length);
}

NTSTATUS GetDevDataProperty(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!tunnelTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  const NTSTATUS status =
      Dev_IOCTLFunc(t.pdc, t.pfc, t.slot, false, t.pfc->tunnel.deviceCode, static_cast<BYTE*>(data), t.length);
  // The reported length is the caller's whole buffer, not the bytes the code wrote: a one-byte
  // GPIO reply in a 304-byte record still reports 304.
  irp->IoStatus.Information = t.length;
  return status;
}

NTSTATUS PutDrvDataProperty(PIRP irp, PKSIDENTIFIER, PVOID data) {
  DBGPRINT("PutDrvDataProperty\n");
  PropertyTarget t;
  if (!tunnelTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (t.length < sizeof(ULONG)) return STATUS_SUCCESS;
  auto* buffer = static_cast<BYTE*>(data);
  return Drv_IOCTLFunc(t.pdc, t.pfc, t.slot, true, ReadU32(buffer), buffer, t.length);
}

NTSTATUS GetDrvDataProperty(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!tunnelTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  const NTSTATUS status =
      Drv_IOCTLFunc(t.pdc, t.pfc, t.slot, false, t.pfc->tunnel.driverCode, static_cast<BYTE*>(data), t.length);
  irp->IoStatus.Information = t.length;
  return status;
}

NTSTATUS PutISDBTioCtlproperty(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!tunnelTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (t.length < sizeof(USHORT)) return STATUS_BUFFER_TOO_SMALL;
  return DL_SetTunerTSID(t.pdc, t.slot, ReadU16(data)) == Error_NO_ERROR ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ---- KSPROPSETID_LnbControl

NTSTATUS PutLNBPowerProperty(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!tunnelTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (t.length < 4 * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  const ULONG w[4] = {ReadU32(data, 0), ReadU32(data, 4), ReadU32(data, 8), ReadU32(data, 12)};
  // The words are recorded before the hardware call, so they stay even if DL_SetLNBPower fails.
  t.fs->lnbPowerWords[0] = w[0];
  t.fs->lnbPowerWords[1] = w[1];
  t.fs->lnbPowerWords[2] = w[3];
  DBGPRINT("LNBPower( %d, %d, %d, %d)\n", static_cast<int>(w[0]), static_cast<int>(w[1]), static_cast<int>(w[2]),
           static_cast<int>(w[3]));
  // Only the exact value 1 switches the power on; 2, for instance, is passed on as 0.
  return DL_SetLNBPower(t.pdc, t.slot, w[0] == 1 ? 1 : 0) == Error_NO_ERROR ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS GetLNBPowerProperty(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!tunnelTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (t.length < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  ULONG good = 0;
  if (DL_GetLNBPowerDetect(t.pdc, t.slot, &good) != Error_NO_ERROR) return STATUS_UNSUCCESSFUL;
  return ReplyU32(irp, data, good ? 1 : 0);
}

NTSTATUS PutDVBSIoctlDiSEqCLOADProperty(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!tunnelTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  // Byte 8 exists only from a length of 9 up; shorter requests trace 0. Nothing is sent to the
  // hardware.
  DBGPRINT("IoctlDiSEqC send size %d\n", t.length > 8 ? static_cast<BYTE*>(data)[8] : 0);
  return STATUS_SUCCESS;
}

// ---- KSPROPSETID_TunerPrivateIOControl

NTSTATUS PutSOLVANETunerPrivateIOControlproperty(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!tunnelTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (t.length < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  return DL_SetTunerPrivateIOControl(t.pdc, t.slot, ReadU32(data)) == Error_NO_ERROR ? STATUS_SUCCESS
                                                                                     : STATUS_UNSUCCESSFUL;
}

NTSTATUS PutSOLVANETunerPrivateIOControlParameterproperty(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!tunnelTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (t.length < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  // Kept in its own field, so device and driver tunnel requests do not disturb the code waiting
  // for the next get of this property.
  t.pfc->tunnel.privateIoControlCode = ReadU32(data);
  return STATUS_SUCCESS;
}

NTSTATUS GetSOLVANETunerPrivateIOControlParameterproperty(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!tunnelTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (t.length < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  ULONG value = 0;
  const ULONG code = t.pfc->tunnel.privateIoControlCode;
  // A failure returns before the reply is written, leaving both the buffer and the reported length
  // untouched.
  if (DL_GetTunerPrivateIOValue(t.pdc, t.slot, code, &value) != Error_NO_ERROR) return STATUS_UNSUCCESSFUL;
  DBGPRINT("TunerPrivateIO dwControlCode =  %d\n", static_cast<int>(code));
  DBGPRINT("TunerPrivateIO dwValue =  %d\n", static_cast<int>(value));
  WriteU32(data, 0, value);
  irp->IoStatus.Information = t.length;
  return STATUS_SUCCESS;
}
