// Transfers of whole host messages through the bridge. A message longer than one generic I2C
// command goes through the bridge's I2C buffer: the bytes into the write buffer, then a request
// register that makes the bridge run the transfer, then its status.
#include <algorithm>

#include "drivers/frontends/sms3230/sms3230.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/it9300.h"
#include "platform/kernel/debug.h"

namespace {

// The bridge context of the tuner, set up for the USB command pipes.
Endeavour* bridgeOf(Demodulator* context) {
  // Null here becomes Error_NULL_HANDLE_PTR in both entry points, before any transfer.
  if (context == nullptr || context->endeavour == nullptr) return nullptr;
  Endeavour* e = context->endeavour;
  e->busType = IT9300_BUS_USB;
  e->maxCommandLength = IT9300_MAX_COMMAND_LENGTH;
  return e;
}

// Both entry points return through here, so a failure is printed once and its code goes no further
// than the print.
BOOLEAN reported(ULONG error) {
  if (error == Error_NO_ERROR) return TRUE;
  DbgPrint("error = 0x%x ", static_cast<unsigned>(error));
  return FALSE;
}

// Runs one buffered transfer and reads its status once. For a write the data must already lie in
// the write buffer; for a read the bytes may be fetched only after this succeeds.
ULONG runRequest(Endeavour* e, BYTE chip, BYTE kind, BYTE bus, BYTE address, ULONG length) {
  const BYTE request[4] = {kind, bus, address, static_cast<BYTE>(length)};
  ULONG error = IT9300_writeRegisters(e, chip, kSms3230RegRequest, sizeof request, request);
  if (error != Error_NO_ERROR) return error;
  // Starts as a failure value, so only a status of 0 really read from the bridge counts as done.
  BYTE status = 0xFF;
  error = IT9300_readRegisters(e, chip, kSms3230RegStatus, 1, &status);
  if (error != Error_NO_ERROR) return error;
  return status == 0 ? Error_NO_ERROR : Error_I2C_BUFFER_STATUS;
}

ULONG longWrite(Endeavour* e, BYTE chip, BYTE bus, BYTE address, const BYTE* data, ULONG length) {
  // Must come before the casts to BYTE below: a length of 300 would otherwise go out as 44.
  if (length >= kSms3230MaxTransfer + 1) return Error_INVALID_DATA_LENGTH;
  if (length <= kSms3230GenericPiece)
    return IT9300_i2cWrite(e, chip, bus, address, static_cast<BYTE>(length), data);
  // The pieces lie end to end in the buffer: 254 bytes go as five of 48 and one of 14, the last at
  // offset 240.
  for (ULONG done = 0; done < length;) {
    const ULONG piece = std::min(kSms3230GenericPiece, length - done);
    const ULONG error = IT9300_writeRegisters(e, chip, kSms3230RegWriteBuffer + done, static_cast<BYTE>(piece), data + done);
    if (error != Error_NO_ERROR) return error;
    done += piece;
  }
  return runRequest(e, chip, kSms3230RequestWrite, bus, address, length);
}

// The reverse order of longWrite: the request runs first and fills the bridge's buffer, which is
// then fetched. 54 bytes come as 48 from 0xF000 and 6 from 0xF030.
ULONG longRead(Endeavour* e, BYTE chip, BYTE bus, BYTE address, BYTE* buffer, ULONG length) {
  if (length >= kSms3230MaxTransfer + 1) return Error_INVALID_DATA_LENGTH;
  if (length <= kSms3230GenericPiece) return IT9300_i2cRead(e, chip, bus, address, static_cast<BYTE>(length), buffer);
  ULONG error = runRequest(e, chip, kSms3230RequestRead, bus, address, length);
  if (error != Error_NO_ERROR) return error;
  for (ULONG done = 0; done < length;) {
    const ULONG piece = std::min(kSms3230GenericPiece, length - done);
    error = IT9300_readRegisters(e, chip, kSms3230RegReadBuffer + done, static_cast<BYTE>(piece), buffer + done);
    if (error != Error_NO_ERROR) return error;
    done += piece;
  }
  return Error_NO_ERROR;
}

}  // namespace

BOOLEAN Bridge_I2cLongTransfer(Demodulator* context, BYTE bus, BYTE address, const BYTE* data, ULONG length) {
  Endeavour* e = bridgeOf(context);
  if (e == nullptr) return reported(Error_NULL_HANDLE_PTR);
  // A null pointer is accepted only with length 0, which goes on to the generic command.
  if (data == nullptr && length != 0) return reported(Error_INVALID_DATA_LENGTH);
  return reported(longWrite(e, context->brIdx, bus, address, data, length));
}

BOOLEAN Bridge_I2cLongRead(Demodulator* context, BYTE bus, BYTE address, BYTE* buffer, ULONG length) {
  Endeavour* e = bridgeOf(context);
  if (e == nullptr) return reported(Error_NULL_HANDLE_PTR);
  if (buffer == nullptr && length != 0) return reported(Error_INVALID_DATA_LENGTH);
  return reported(longRead(e, context->brIdx, bus, address, buffer, length));
}
