/*
 * Turns calls into Si2168B command bytes, sends them through the L0 I2C functions and unpacks the
 * chip's answers. A command function checks or masks its arguments, packs them into a stack array
 * and hands it to transact, which writes it and, if a response is expected, lets
 * Si2168B_L1_PollResponse read until the chip reports clear-to-send. The status byte lands in
 * api->status, and Reply picks the remaining fields out into that command's part of api->rsp. On
 * an error the function returns before touching api->rsp, so values from an earlier success stay
 * there. Si2168B_L1_SendCommand reaches the same functions with arguments taken from api->cmd.
 */
#include "drivers/frontends/si2168b/si2168b_l1.h"

#include <cstring>
#include <initializer_list>

#include "drivers/frontends/si2168b/si2168b_trace.h"

namespace {

// Bit 7 of the status byte. Until it is set, the bytes read are not taken as a response.
constexpr BYTE kCtsBit = 0x80;
// Bit 6 of the status byte. The poll looks at it only after CTS is set.
constexpr BYTE kErrBit = 0x40;

// One response as it came from the chip, read through bounds: a field past its end reads 0.
class Reply {
 public:
  // Keeps the pointer and copies nothing, so the buffer must outlive the Reply. Index 0 is the
  // status byte; fields start at index 1.
  Reply(const BYTE* bytes, int length) : bytes_(bytes), length_(length) {}
  BYTE u8(int i) const { return i >= 0 && i < length_ ? bytes_[i] : 0; }
  // Shifts the field down to bit 0 and masks it to its width. For byte 0xB5, bits(i, 4, 3) gives
  // 0xB5 >> 4 = 0x0B, and 0x0B & 7 = 3.
  BYTE bits(int i, int lsb, int width) const { return static_cast<BYTE>((u8(i) >> lsb) & ((1u << width) - 1)); }
  // Low byte first: 0x34 followed by 0x12 gives 0x1234. The shift binds tighter than the or. If
  // only the low byte lies inside the buffer, the high half reads 0.
  USHORT u16(int i) const { return static_cast<USHORT>(u8(i) | u8(i + 1) << 8); }
  // The same two bytes taken as two's complement, so 0xFFFE becomes -2.
  SHORT i16(int i) const { return static_cast<SHORT>(u16(i)); }
  // The upper half is widened to ULONG before the shift. Without the cast it would be promoted to
  // int, and a half of 0x8000 or more would be shifted into the sign bit.
  ULONG u32(int i) const { return u16(i) | static_cast<ULONG>(u16(i + 2)) << 16; }
  // Bits lsb .. lsb + count - 1 of byte i, one flag each.
  template <std::size_t N>
  void flags(int i, int lsb, BYTE (&out)[N]) const {
    // N comes from the destination array, so the array length declared in Si2168B_Rsp decides how
    // many bits are unpacked. With int_flags[5] and lsb 1, bits 1 to 5 go to elements 0 to 4.
    for (std::size_t k = 0; k < N; ++k) out[k] = bits(i, lsb + static_cast<int>(k), 1);
  }

 private:
  // Borrowed from the caller's stack buffer and not freed here.
  const BYTE* bytes_;
  int length_;
};

// Both bounds are inclusive. With a low bound of 0, only the upper bound can refuse an unsigned
// argument.
bool inRange(unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; }

// The checks are evaluated while the list is built, before the loop runs, so there is no short
// circuit as with &&. Each check must therefore be valid to evaluate even when an earlier one is
// false.
bool allInRange(std::initializer_list<bool> checks) {
  for (bool ok : checks)
    if (!ok) return false;
  return true;
}

// Writes the command and, when it has a response, polls for it into `response`.
BYTE transact(Si2168B_Api* api, const BYTE* command, int commandLength, int responseLength, BYTE* response) {
  // A write that moves another number of bytes than asked is a failure, and no poll follows: the
  // chip may not have a whole command to answer.
  if (L0_WriteCommand(&api->i2c, commandLength, command) != commandLength) {
    Si2168B_Trace("(Si2168B_L1) Error writing command 0x%02x !", command[0]);
    return ERROR_Si2168B_SENDING_COMMAND;
  }
  // For commands without a response, success means only that the bytes were written. `response`
  // may be null here, and api->status keeps the value of an earlier command.
  if (responseLength == 0) return NO_Si2168B_ERROR;
  // responseLength counts the status byte, and `response` must have room for that many bytes.
  return Si2168B_L1_PollResponse(api, responseLength, response);
}

// A command whose response is the status byte alone.
BYTE statusOnly(Si2168B_Api* api, const BYTE* command, int commandLength) {
  // The byte itself is dropped on return, but the poll has already stored its bits in api->status
  // and turned ERR into the return code.
  BYTE status[1];
  return transact(api, command, commandLength, 1, status);
}

// The four error-rate measurements share their layout.
template <typename Rate>
BYTE rateCommand(Si2168B_Api* api, BYTE code, BYTE reset, Rate& out) {
  // Only bit 0 of reset goes out. Si2168B_L1_DD_RATE_C and Si2168B_L1_DD_RATE_D rely on this, as
  // they have no range check: a reset of 2 is sent as 0.
  const BYTE command[] = {code, static_cast<BYTE>(reset & 1)};
  BYTE r[3];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  // The two parts are stored raw: the low four bits of byte 1 and the whole of byte 2. Combining
  // them into a rate is left to the reader of the record. Rate is a template parameter because the
  // record's struct has no name.
  out.exp = reply.bits(1, 0, 4);
  out.mant = reply.u8(2);
  return NO_Si2168B_ERROR;
}

// The DVB-C and J.83 annex B status layouts share their first nine bytes.
template <typename Status>
void unpackCableStatus(const Reply& reply, Status& out) {
  // Both cable records declare four-element flag arrays, so bits 1 to 4 are taken from bytes 1 and
  // 2. The template also needs the two records to keep the same member names.
  reply.flags(1, 1, out.int_flags);
  reply.flags(2, 1, out.state_flags);
  out.cnr = reply.u8(3);
  out.afc_freq = reply.i16(4);
  out.timing_offset = reply.i16(6);
  // Byte 8 holds the constellation in bits 0 to 5 and sp_inv in bit 6. Bit 7 is not unpacked for
  // the cable standards.
  out.constellation = reply.bits(8, 0, 6);
  out.sp_inv = reply.bits(8, 6, 1);
}

}  // namespace

// Splits the status byte into api->status and derives the result from ERR alone; CTS is recorded
// but does not affect it. For 0x81, ddint and cts become 1 and the result is NO_Si2168B_ERROR. For
// 0xC2, scanint, err and cts become 1 and the result is ERROR_Si2168B_ERR. Bits 2 to 5 are
// ignored.
BYTE Si2168B_L1_ParseStatus(Si2168B_Api* api, BYTE status) {
  api->status.ddint = status & 1;
  api->status.scanint = (status >> 1) & 1;
  api->status.err = (status >> 6) & 1;
  api->status.cts = (status >> 7) & 1;
  return api->status.err ? ERROR_Si2168B_ERR : NO_Si2168B_ERROR;
}

// Reads the full response again and again until its first byte has CTS set. `length` must be at
// least 1 and `buffer` that long. After an error the buffer may hold bytes from an unfinished
// read, so callers look at it only on success. api->status changes only if CTS was seen.
BYTE Si2168B_L1_PollResponse(Si2168B_Api* api, INT length, BYTE* buffer) {
  // The poll reads without pausing: each read is a bridge command, which paces it.
  const ULONG start = L0_SystemTime();
  for (;;) {
    // Elapsed time is a ULONG difference from the start, not a comparison with a computed end
    // time, which could wrap past zero. The check runs between reads, so it does not cut short a
    // read in progress, and a read that began in time is still accepted if it returns CTS.
    if (L0_SystemTime() - start >= kSi2168BCtsTimeoutMs) {
      Si2168B_Trace("(Si2168B_L1_PollResponse) Timeout waiting for CTS !");
      return ERROR_Si2168B_CTS_TIMEOUT;
    }
    // A short read ends the poll at once. Only a complete read without CTS leads to another try.
    if (L0_ReadResponse(&api->i2c, length, buffer) != length) {
      Si2168B_Trace("(Si2168B_L1_PollResponse) Error reading response !");
      return ERROR_Si2168B_POLLING_RESPONSE;
    }
    // The status byte and the fields come from the same read, so once CTS is seen the buffer
    // already holds the response and no further read is needed.
    if (buffer[0] & kCtsBit) break;
  }
  // The error bytes go into their own array, so buffer[0] still holds the status byte that
  // ParseStatus needs below.
  if (buffer[0] & kErrBit) {
    BYTE errorBytes[kSi2168BErrorBytes];
    L0_ReadResponse(&api->i2c, kSi2168BErrorBytes, errorBytes);
  }
  return Si2168B_L1_ParseStatus(api, buffer[0]);
}

// Prepares the I2C context and a few defaults; no chip command is sent from here. Members not
// assigned below keep whatever the caller put there, including the rest of cmd and both property
// records. It must run before any command function, since those write through api->i2c.
BYTE Si2168B_L1_API_Init(Si2168B_Api* api, BYTE address) {
  L0_Init(&api->i2c);
  // Set after L0_Init, so that initialising the context cannot undo the address.
  L0_SetAddress(&api->i2c, address, 0);
  api->propertyWriteMode = 1;
  api->tunerTerClock = 1;
  api->tunerTerClockFreq = 24;
  api->tunerTerClockMode = 3328;
  api->tunerTerClockControl = 2;
  api->terAgc = 1;
  // The one command argument preset here. It lies within the 0 to 5 that Si2168B_L1_DVBT2_FEF
  // accepts.
  api->cmd.dvbt2_fef.fef_tuner_flag = 1;
  return NO_Si2168B_ERROR;
}

// Sends START with image 1 and ctsIen 0, so the bytes are 01 01. Any failure, from a short write
// to ERR, is folded into one code; callers that need the exact cause must call Si2168B_L1_START
// themselves.
BYTE Si2168B_StartFirmware(Si2168B_Api* api) {
  return Si2168B_L1_START(api, 1, 0) == NO_Si2168B_ERROR ? NO_Si2168B_ERROR : ERROR_Si2168B_STARTING_FIRMWARE;
}

BYTE Si2168B_L1_START(Si2168B_Api* api, BYTE image, BYTE ctsIen) {
  if (!allInRange({inRange(image, 0, 1), inRange(ctsIen, 0, 1)})) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  // image takes bit 0 and ctsIen bit 7: image 1 with ctsIen 1 gives 0x81. The range check keeps
  // both to one bit.
  const BYTE command[] = {0x01, static_cast<BYTE>(image | ctsIen << 7)};
  return statusOnly(api, command, sizeof command);
}

// Reads the status byte and twelve bytes of identity data. There are no arguments to check.
BYTE Si2168B_L1_PART_INFO(Si2168B_Api* api) {
  const BYTE command[] = {0x02};
  BYTE r[13];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  auto& out = api->rsp.part_info;
  // Only the low four bits of byte 1 are kept; the high four are dropped.
  out.chiprev = reply.bits(1, 0, 4);
  out.part = reply.u8(2);
  out.pmajor = reply.u8(3);
  out.pminor = reply.u8(4);
  out.pbuild = reply.u8(5);
  out.reserved = reply.u16(6);
  // Bytes 8 to 11, lowest first. Starting at another index would shift both this and romid, which
  // follows directly at byte 12.
  out.serial = reply.u32(8);
  out.romid = reply.u8(12);
  return NO_Si2168B_ERROR;
}

// Fills rsp.get_rev from a ten-byte answer. The 16-bit patch at bytes 4 and 5 moves the fields
// after it up by one index.
BYTE Si2168B_L1_GET_REV(Si2168B_Api* api) {
  const BYTE command[] = {0x11};
  BYTE r[10];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  auto& out = api->rsp.get_rev;
  out.pn = reply.u8(1);
  out.fwmajor = reply.u8(2);
  out.fwminor = reply.u8(3);
  out.patch = reply.u16(4);
  out.cmpmajor = reply.u8(6);
  out.cmpminor = reply.u8(7);
  out.cmpbuild = reply.u8(8);
  // Byte 9 carries two values: 0x21 gives chiprev 1 and die 2.
  out.chiprev = reply.bits(9, 0, 4);
  out.die = reply.bits(9, 4, 4);
  return NO_Si2168B_ERROR;
}

// Sends a mode and a flag for two pins and stores what the chip reports back for them.
BYTE Si2168B_L1_CONFIG_PINS(Si2168B_Api* api, BYTE pin0Mode, BYTE pin0Flag, BYTE pin1Mode, BYTE pin1Flag) {
  if (!allInRange({inRange(pin0Mode, 0, 8), inRange(pin0Flag, 0, 1), inRange(pin1Mode, 0, 8), inRange(pin1Flag, 0, 1)}))
    return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  // The mode sits in the low bits and the flag in bit 7, so mode 2 with flag 1 becomes 0x82. The
  // mode limit of 8 keeps it clear of the flag.
  const BYTE command[] = {0x12, static_cast<BYTE>(pin0Mode | pin0Flag << 7),
                          static_cast<BYTE>(pin1Mode | pin1Flag << 7)};
  BYTE r[3];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  auto& out = api->rsp.config_pins;
  out.pin0_mode = reply.bits(1, 0, 7);
  // Bit 7 of the answer is stored as the pin's state, while bit 7 of the command was the flag. The
  // two are kept under different names for that reason.
  out.pin0_state = reply.bits(1, 7, 1);
  out.pin1_mode = reply.bits(2, 0, 7);
  out.pin1_state = reply.bits(2, 7, 1);
  return NO_Si2168B_ERROR;
}

BYTE Si2168B_L1_POWER_DOWN(Si2168B_Api* api) {
  const BYTE command[] = {0x13};
  // The wait comes before the write, so every call pays for it, even if the write then fails.
  L0_SystemWait(2);
  // No response is read, so an ERR from the chip would not show up here.
  return transact(api, command, sizeof command, 0, nullptr);
}

namespace {
// Setting and getting a property are answered with the same four bytes: status, one reserved byte,
// then the data low byte first. Out differs only because each record has its own unnamed struct
// type.
template <typename Out>
BYTE propertyCommand(Si2168B_Api* api, const BYTE* command, int length, Out& out) {
  BYTE r[4];
  const BYTE error = transact(api, command, length, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  out.reserved = reply.u8(1);
  out.data = reply.u16(2);
  return NO_Si2168B_ERROR;
}
}  // namespace

// Sends one property unconditionally: propertyWriteMode and the shadow record are not consulted
// here. reserved, prop and data go out as given.
BYTE Si2168B_L1_SET_PROPERTY(Si2168B_Api* api, BYTE reserved, USHORT prop, USHORT data) {
  // Both 16-bit values go low byte first. prop 0x1001 with data 0x0018 and reserved 0 is sent as
  // 14 00 01 10 18 00.
  const BYTE command[] = {0x14,
                          reserved,
                          static_cast<BYTE>(prop),
                          static_cast<BYTE>(prop >> 8),
                          static_cast<BYTE>(data),
                          static_cast<BYTE>(data >> 8)};
  return propertyCommand(api, command, sizeof command, api->rsp.set_property);
}

// Asks for one property and leaves the value in rsp.get_property.data. Read it only after
// NO_Si2168B_ERROR, since a failed call leaves the previous property's value there.
BYTE Si2168B_L1_GET_PROPERTY(Si2168B_Api* api, BYTE reserved, USHORT prop) {
  if (reserved != 0) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  const BYTE command[] = {0x15, reserved, static_cast<BYTE>(prop), static_cast<BYTE>(prop >> 8)};
  return propertyCommand(api, command, sizeof command, api->rsp.get_property);
}

// Sends the on switch and reads back one level byte, which is stored unconverted.
BYTE Si2168B_L1_LEVEL_MEASURE(Si2168B_Api* api, BYTE on) {
  if (!inRange(on, 0, 1)) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  const BYTE command[] = {0x17, on};
  BYTE r[2];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error == NO_Si2168B_ERROR) api->rsp.level_measure.level = r[1];
  return error;
}

BYTE Si2168B_L1_PIN_DRIVE(Si2168B_Api* api, BYTE mode, BYTE strength1, BYTE strength2) {
  if (!allInRange({inRange(mode, 0, 2), inRange(strength1, 0, 3), inRange(strength2, 0, 15)}))
    return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  // The ranges checked above match the field widths, so no field spills into the next. mode 1,
  // strength1 2 and strength2 5 give 0x01 | 0x08 | 0x50 = 0x59.
  const BYTE command[] = {0x18, static_cast<BYTE>(mode | strength1 << 2 | strength2 << 4)};
  BYTE r[4];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  api->rsp.pin_drive.mode = reply.bits(1, 0, 2);
  // The answer is laid out differently from the command: each strength has a byte of its own and
  // only mode is a bit field.
  api->rsp.pin_drive.strength1 = reply.u8(2);
  api->rsp.pin_drive.strength2 = reply.u8(3);
  return NO_Si2168B_ERROR;
}

// An intack above 1 is refused with nothing sent; SCAN_STATUS, DVBT2_STATUS and DD_STATUS share
// this check, while the DVB-C, MCNS and DVB-T versions mask the value.
BYTE Si2168B_L1_SCAN_STATUS(Si2168B_Api* api, BYTE intack) {
  if (!inRange(intack, 0, 1)) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  const BYTE command[] = {0x30, intack};
  BYTE r[11];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  auto& out = api->rsp.scan_status;
  // Bytes 1 and 2 use the same bit positions: buzint and reqint in byte 1 pair with buz and req in
  // byte 2.
  out.buzint = reply.bits(1, 0, 1);
  out.reqint = reply.bits(1, 1, 1);
  out.buz = reply.bits(2, 0, 1);
  out.req = reply.bits(2, 1, 1);
  out.scan_status = reply.bits(3, 0, 6);
  // The 32-bit frequency fills bytes 4 to 7, so the symbol rate starts at byte 8.
  out.rf_freq = reply.u32(4);
  out.symb_rate = reply.u16(8);
  out.modulation = reply.bits(10, 0, 4);
  return NO_Si2168B_ERROR;
}

// An action of 0 is refused, so a zeroed cmd.scan_ctrl cannot be dispatched as it stands. The
// frequency is not checked and its unit is not converted.
BYTE Si2168B_L1_SCAN_CTRL(Si2168B_Api* api, BYTE action, ULONG tunedRfFreq) {
  if (!inRange(action, 1, 3)) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  // The two zero bytes put the frequency at byte 4. It goes low byte first: 474000000, which is
  // 0x1C40AA80, is sent as 80 AA 40 1C.
  const BYTE command[] = {0x31,
                          action,
                          0,
                          0,
                          static_cast<BYTE>(tunedRfFreq),
                          static_cast<BYTE>(tunedRfFreq >> 8),
                          static_cast<BYTE>(tunedRfFreq >> 16),
                          static_cast<BYTE>(tunedRfFreq >> 24)};
  return statusOnly(api, command, sizeof command);
}

// Reads fourteen bytes into rsp.dvbt2_status. Bytes 1 to 7 follow the same plan as the cable and
// DVB-T status answers; the rest is specific to DVB-T2.
BYTE Si2168B_L1_DVBT2_STATUS(Si2168B_Api* api, BYTE intack) {
  if (!inRange(intack, 0, 1)) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  const BYTE command[] = {0x50, intack};
  BYTE r[14];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  auto& out = api->rsp.dvbt2_status;
  reply.flags(1, 1, out.int_flags);
  reply.flags(2, 1, out.state_flags);
  out.cnr = reply.u8(3);
  out.afc_freq = reply.i16(4);
  out.timing_offset = reply.i16(6);
  // Byte 8 is shared by three fields: 0xC8 gives constellation 8, sp_inv 1 and fef 1.
  out.constellation = reply.bits(8, 0, 6);
  out.sp_inv = reply.bits(8, 6, 1);
  out.fef = reply.bits(8, 7, 1);
  out.fft_mode = reply.bits(9, 0, 4);
  out.guard_int = reply.bits(9, 4, 3);
  out.bw_ext = reply.bits(9, 7, 1);
  out.num_plp = reply.u8(10);
  out.pilot_pattern = reply.bits(11, 0, 4);
  out.tx_mode = reply.bits(11, 4, 1);
  out.rotated = reply.bits(11, 5, 1);
  out.short_frame = reply.bits(11, 6, 1);
  out.t2_mode = reply.bits(11, 7, 1);
  // The low half of byte 12 is the code rate and the high half the T2 version, both stored as the
  // chip's own codes.
  out.code_rate = reply.bits(12, 0, 4);
  out.t2_version = reply.bits(12, 4, 4);
  out.plp_id = reply.u8(13);
  return NO_Si2168B_ERROR;
}

BYTE Si2168B_L1_DVBT2_FEF(Si2168B_Api* api, BYTE fefTunerFlag, BYTE fefTunerFlagInv) {
  if (!allInRange({inRange(fefTunerFlag, 0, 5), inRange(fefTunerFlagInv, 0, 1)}))
    return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  // The flag needs bits 0 to 2 for its range of 0 to 5, and the inversion sits in bit 3. Flag 1
  // with inversion 1 gives 0x09.
  const BYTE command[] = {0x51, static_cast<BYTE>(fefTunerFlag | fefTunerFlagInv << 3)};
  BYTE r[12];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  api->rsp.dvbt2_fef.fef_type = reply.bits(1, 0, 4);
  // Bytes 2 and 3 are not unpacked; the two 32-bit values start at bytes 4 and 8.
  api->rsp.dvbt2_fef.fef_length = reply.u32(4);
  api->rsp.dvbt2_fef.fef_repetition = reply.u32(8);
  return NO_Si2168B_ERROR;
}

// Any plpId is accepted, as it has a full byte of its own. Only the selection mode is limited, to
// 0 or 1.
BYTE Si2168B_L1_DVBT2_PLP_SELECT(Si2168B_Api* api, BYTE plpId, BYTE plpIdSelMode) {
  if (!inRange(plpIdSelMode, 0, 1)) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  const BYTE command[] = {0x52, plpId, plpIdSelMode};
  return statusOnly(api, command, sizeof command);
}

// Reads the description of the PLP at plpIndex. The index is not checked against num_plp from the
// DVB-T2 status, so an index beyond it is left for the chip to judge.
BYTE Si2168B_L1_DVBT2_PLP_INFO(Si2168B_Api* api, BYTE plpIndex) {
  const BYTE command[] = {0x53, plpIndex};
  BYTE r[13];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  auto& out = api->rsp.dvbt2_plp_info;
  out.plp_id = reply.u8(1);
  out.payload_type = reply.bits(2, 0, 5);
  out.plp_type = reply.bits(2, 5, 3);
  // From here on the names give the position: b3_4_6 is byte 3, bits 4 to 6. The width passed to
  // bits() is last minus first plus one, so b6_3_4 reads bits(6, 3, 2). Bytes 3 to 11 are covered
  // completely, byte 12 only in bit 0.
  out.b3_0_3 = reply.bits(3, 0, 4);
  out.b3_4_6 = reply.bits(3, 4, 3);
  out.b3_7 = reply.bits(3, 7, 1);
  out.b4_0_3 = reply.bits(4, 0, 4);
  out.b4_4_7 = reply.bits(4, 4, 4);
  out.b5_0 = reply.bits(5, 0, 1);
  out.b5_1_3 = reply.bits(5, 1, 3);
  out.b5_4_7 = reply.bits(5, 4, 4);
  out.b6_0_2 = reply.bits(6, 0, 3);
  out.b6_3_4 = reply.bits(6, 3, 2);
  out.b6_5 = reply.bits(6, 5, 1);
  out.b6_6_7 = reply.bits(6, 6, 2);
  out.b7_0 = reply.bits(7, 0, 1);
  out.b7_1_7 = reply.bits(7, 1, 7);
  out.b8_0 = reply.bits(8, 0, 1);
  out.b8_1_7 = reply.bits(8, 1, 7);
  out.b9_0 = reply.bits(9, 0, 1);
  out.b9_1_7 = reply.bits(9, 1, 7);
  out.b10_0_5 = reply.bits(10, 0, 6);
  out.b10_6 = reply.bits(10, 6, 1);
  out.b10_7 = reply.bits(10, 7, 1);
  out.b11_0 = reply.bits(11, 0, 1);
  out.b11_1_2 = reply.bits(11, 1, 2);
  out.b11_3_7 = reply.bits(11, 3, 5);
  out.b12_0 = reply.bits(12, 0, 1);
  return NO_Si2168B_ERROR;
}

// Eight bytes are read but only bytes 1 to 6 are stored. The two ids are 16-bit values at bytes 2
// and 4.
BYTE Si2168B_L1_DVBT2_TX_ID(Si2168B_Api* api) {
  const BYTE command[] = {0x54};
  BYTE r[8];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  api->rsp.dvbt2_tx_id.b1 = reply.u8(1);
  api->rsp.dvbt2_tx_id.cell_id = reply.u16(2);
  api->rsp.dvbt2_tx_id.network_id = reply.u16(4);
  api->rsp.dvbt2_tx_id.b6 = reply.u8(6);
  return NO_Si2168B_ERROR;
}

// Refuses a reset above 1, whereas DD_RATE_C and DD_RATE_D pass it on to be masked. A caller
// passing 2 gets an error here and a command with reset 0 there.
BYTE Si2168B_L1_DD_RATE_A(Si2168B_Api* api, BYTE reset) {
  if (!inRange(reset, 0, 1)) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  return rateCommand(api, 0x81, reset, api->rsp.dd_rate_a);
}

BYTE Si2168B_L1_DD_RATE_B(Si2168B_Api* api, BYTE reset) {
  if (!inRange(reset, 0, 1)) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  return rateCommand(api, 0x82, reset, api->rsp.dd_rate_b);
}

BYTE Si2168B_L1_DD_RATE_C(Si2168B_Api* api, BYTE reset) { return rateCommand(api, 0x83, reset, api->rsp.dd_rate_c); }

// Masks reset to bit 0 like the unchecked rate commands. Its answer is as long as theirs but holds
// one 16-bit count in bytes 1 and 2.
BYTE Si2168B_L1_DD_ERROR_COUNT(Si2168B_Api* api, BYTE reset) {
  const BYTE command[] = {0x84, static_cast<BYTE>(reset & 1)};
  BYTE r[3];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error == NO_Si2168B_ERROR) api->rsp.dd_error_count.count = Reply(r, sizeof r).u16(1);
  return error;
}

// Success means the chip answered with CTS and without ERR. Nothing in api->rsp changes, so stored
// rates and counts remain from before the restart.
BYTE Si2168B_L1_DD_RESTART(Si2168B_Api* api) {
  const BYTE command[] = {0x85};
  return statusOnly(api, command, sizeof command);
}

BYTE Si2168B_L1_DD_RATE_D(Si2168B_Api* api, BYTE reset) { return rateCommand(api, 0x86, reset, api->rsp.dd_rate_d); }

// Reads the status shared by the standards. Its flag arrays have seven elements, so bits 1 to 7 of
// bytes 1 and 2 are all kept, and bit 0 of each is dropped.
BYTE Si2168B_L1_DD_STATUS(Si2168B_Api* api, BYTE intack) {
  if (!inRange(intack, 0, 1)) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  const BYTE command[] = {0x87, intack};
  BYTE r[8];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  auto& out = api->rsp.dd_status;
  reply.flags(1, 1, out.int_flags);
  reply.flags(2, 1, out.state_flags);
  out.modulation = reply.bits(3, 0, 4);
  out.ts_bit_rate = reply.u16(4);
  out.ts_clk_freq = reply.u8(6);
  return NO_Si2168B_ERROR;
}

// Each pin's mode has a whole command byte. One mode outside 0 to 3 refuses the whole call, so the
// pins are not set in part.
BYTE Si2168B_L1_DD_PIN_MODES(Si2168B_Api* api, BYTE pin1, BYTE pin2, BYTE pin3, BYTE pin4) {
  if (!allInRange({inRange(pin1, 0, 3), inRange(pin2, 0, 3), inRange(pin3, 0, 3), inRange(pin4, 0, 3)}))
    return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  const BYTE command[] = {0x88, pin1, pin2, pin3, pin4};
  BYTE r[5];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  // The offset of 1 skips the status byte. The answer's bit 7 is dropped for each pin.
  for (int i = 0; i < 4; ++i) api->rsp.dd_pin_modes.pin_mode[i] = reply.bits(1 + i, 0, 7);
  return NO_Si2168B_ERROR;
}

// Modes and loop gains outside their ranges are refused, the inversion flags are cut to one bit,
// and the minimums go out as given. Zero is not a valid gain here, so cmd.dd_ext_agc_ter needs
// both gains filled in before it is dispatched.
BYTE Si2168B_L1_DD_EXT_AGC_TER(Si2168B_Api* api, BYTE agc1Mode, BYTE agc1Inv, BYTE agc2Mode, BYTE agc2Inv,
                               BYTE agc1Kloop, BYTE agc2Kloop, BYTE agc1Min, BYTE agc2Min) {
  if (!allInRange({inRange(agc1Mode, 0, 5), inRange(agc2Mode, 0, 5), inRange(agc1Kloop, 6, 20),
                   inRange(agc2Kloop, 6, 20)}))
    return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  // The second byte holds both channels, AGC 1 in the low half and AGC 2 in the high half. Mode 2
  // inverted and mode 3 not inverted give 0x02 | 0x08 | 0x30 = 0x3A. A mode of at most 5 fits
  // three bits and leaves the inversion bit alone.
  const BYTE command[] = {0x89,
                          static_cast<BYTE>(agc1Mode | (agc1Inv & 1) << 3 | agc2Mode << 4 | (agc2Inv & 1) << 7),
                          agc1Kloop,
                          agc2Kloop,
                          agc1Min,
                          agc2Min};
  BYTE r[3];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  api->rsp.dd_ext_agc_ter.agc_1_level = r[1];
  api->rsp.dd_ext_agc_ter.agc_2_level = r[2];
  return NO_Si2168B_ERROR;
}

// The caller supplies the RF level, which is sent unchecked; the chip returns two indicator bytes.
BYTE Si2168B_L1_DD_INDICATORS(Si2168B_Api* api, BYTE rfLevel) {
  const BYTE command[] = {0x8B, rfLevel};
  BYTE r[3];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  api->rsp.dd_indicators.indicator1 = r[1];
  // This byte is signed, unlike indicator1: with a signed CHAR, 0xF6 is stored as -10.
  api->rsp.dd_indicators.indicator2 = static_cast<CHAR>(r[2]);
  return NO_Si2168B_ERROR;
}

// Sends three selector bytes and a 32-bit value, low byte first. None of them is checked, and the
// command stores nothing in api->rsp.
BYTE Si2168B_L1_WRITE_VALUE(Si2168B_Api* api, BYTE sel1, BYTE sel2, BYTE sel3, ULONG value) {
  const BYTE command[] = {0x8E,
                          sel1,
                          sel2,
                          sel3,
                          static_cast<BYTE>(value),
                          static_cast<BYTE>(value >> 8),
                          static_cast<BYTE>(value >> 16),
                          static_cast<BYTE>(value >> 24)};
  return statusOnly(api, command, sizeof command);
}

BYTE Si2168B_L1_READ_VALUE(Si2168B_Api* api, BYTE sel1, BYTE sel2, BYTE sel3) {
  const BYTE command[] = {0x8F, sel1, sel2, sel3};
  BYTE r[5];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  // Skips the status byte and keeps the four bytes in the order received. They are not joined into
  // a number, unlike the ULONG taken by WRITE_VALUE, so the reader must do that.
  if (error == NO_Si2168B_ERROR) std::memcpy(api->rsp.read_value.data, r + 1, 4);
  return error;
}

// intack is cut to bit 0 instead of being refused: 3 is sent as 1 and 2 as 0. All nine bytes of
// the answer belong to the layout shared with annex B.
BYTE Si2168B_L1_DVBC_STATUS(Si2168B_Api* api, BYTE intack) {
  const BYTE command[] = {0x90, static_cast<BYTE>(intack & 1)};
  BYTE r[9];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error == NO_Si2168B_ERROR) unpackCableStatus(Reply(r, sizeof r), api->rsp.dvbc_status);
  return error;
}

BYTE Si2168B_L1_MCNS_STATUS(Si2168B_Api* api, BYTE intack) {
  const BYTE command[] = {0x98, static_cast<BYTE>(intack & 1)};
  // One byte longer than the DVB-C answer; the extra byte holds the interleaving, read after the
  // common part.
  BYTE r[10];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  unpackCableStatus(reply, api->rsp.mcns_status);
  api->rsp.mcns_status.interleaving = reply.bits(9, 0, 4);
  return NO_Si2168B_ERROR;
}

// Follows the same plan as the other status commands up to byte 8, then adds the DVB-T fields.
// intack is masked to one bit, not checked.
BYTE Si2168B_L1_DVBT_STATUS(Si2168B_Api* api, BYTE intack) {
  const BYTE command[] = {0xA0, static_cast<BYTE>(intack & 1)};
  BYTE r[13];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  auto& out = api->rsp.dvbt_status;
  reply.flags(1, 1, out.int_flags);
  reply.flags(2, 1, out.state_flags);
  out.cnr = reply.u8(3);
  out.afc_freq = reply.i16(4);
  out.timing_offset = reply.i16(6);
  out.constellation = reply.bits(8, 0, 6);
  out.sp_inv = reply.bits(8, 6, 1);
  // Byte 9 holds two code rates, the high-priority one in the low half and the low-priority one in
  // the high half.
  out.rate_hp = reply.bits(9, 0, 4);
  out.rate_lp = reply.bits(9, 4, 4);
  out.fft_mode = reply.bits(10, 0, 4);
  out.guard_int = reply.bits(10, 4, 3);
  out.hierarchy = reply.bits(11, 0, 3);
  // A signed 7-bit value: bit 6 is the sign.
  const BYTE raw = reply.bits(12, 0, 7);
  // Subtracting 0x80 when the sign bit is set extends the sign: 0x7F becomes -1, 0x40 becomes -64,
  // and 0x3F stays 63. Casting the raw byte directly would give 127 for 0x7F.
  out.b12 = static_cast<CHAR>(raw & 0x40 ? raw - 0x80 : raw);
  return NO_Si2168B_ERROR;
}

BYTE Si2168B_L1_DVBT_TPS_EXTRA(Si2168B_Api* api) {
  const BYTE command[] = {0xA1};
  BYTE r[6];
  const BYTE error = transact(api, command, sizeof command, sizeof r, r);
  if (error != NO_Si2168B_ERROR) return error;
  const Reply reply(r, sizeof r);
  auto& out = api->rsp.dvbt_tps_extra;
  // The flags start at bit 0 here, not at bit 1 as in the status commands, so the five elements
  // are bits 0 to 4.
  reply.flags(1, 0, out.flags);
  // Stored as signed, so an id of 0xFFFF reads as -1. Mask or cast it before comparing it with the
  // unsigned cell_id of rsp.dvbt2_tx_id.
  out.cell_id = reply.i16(2);
  out.b4_low = reply.bits(4, 0, 4);
  out.b4_high = reply.bits(4, 4, 4);
  out.b5_low = reply.bits(5, 0, 4);
  out.b5_high = reply.bits(5, 4, 4);
  return NO_Si2168B_ERROR;
}

// `first` must be 0. The array reference fixes the payload at six bytes when compiling, so no
// length needs checking.
BYTE Si2168B_L1_CMD_B8(Si2168B_Api* api, BYTE first, const BYTE (&bytes)[6]) {
  if (first != 0) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  BYTE command[8] = {0xB8, first};
  // The two header bytes plus the six payload bytes fill the eight-byte command exactly.
  std::memcpy(command + 2, bytes, 6);
  return statusOnly(api, command, sizeof command);
}

BYTE Si2168B_L1_CMD_B9(Si2168B_Api* api, const BYTE (&bytes)[7]) {
  BYTE command[8] = {0xB9};
  // One command byte plus seven payload bytes. This command has no separate first byte, so its
  // payload starts at index 1.
  std::memcpy(command + 1, bytes, 7);
  return statusOnly(api, command, sizeof command);
}

// Opens or closes the passthrough according to `on`. No response is polled, so only a failed write
// is reported.
BYTE Si2168B_L1_I2C_PASSTHROUGH(Si2168B_Api* api, BYTE on, BYTE reserved) {
  if (!allInRange({inRange(on, 0, 1), reserved == 0})) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  // Since reserved has been checked to be 0, the third byte equals `on`: C0 0D 01 or C0 0D 00. The
  // second byte tells apart the commands that share 0xC0.
  const BYTE command[] = {0xC0, 0x0D, static_cast<BYTE>(on | reserved << 1)};
  return transact(api, command, sizeof command, 0, nullptr);
}

// The one command in the 0xC0 group that waits for a status byte. reset must be 1 to 8 and wakeUp
// exactly 1, so an all-zero argument record is refused.
BYTE Si2168B_L1_POWER_UP(Si2168B_Api* api, BYTE reset, BYTE addrMode, BYTE image, BYTE clockFreq, BYTE ctsIen,
                         BYTE wakeUp) {
  if (!allInRange({inRange(reset, 1, 8), inRange(addrMode, 0, 1), inRange(image, 0, 1), inRange(clockFreq, 0, 4),
                   inRange(ctsIen, 0, 1), wakeUp == 1}))
    return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  // Bit 5 of the sixth byte is always set, giving 0x20 or, with addrMode 1, 0x30. In the seventh
  // byte, image 1, clockFreq 2 and ctsIen 0 give 0x01 | 0x20 = 0x21.
  const BYTE command[] = {0xC0,
                          0x06,
                          reset,
                          15,
                          0,
                          static_cast<BYTE>(addrMode << 4 | 1 << 5),
                          static_cast<BYTE>(image | clockFreq << 4 | ctsIen << 7),
                          wakeUp};
  return statusOnly(api, command, sizeof command);
}

BYTE Si2168B_L1_START_CLK(Si2168B_Api* api, BYTE tuneCap, USHORT clkMode) {
  if (!allInRange({inRange(tuneCap, 0, 15), inRange(clkMode, 575, 3328)})) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  // clkMode is split low byte first: 3328 is 0x0D00 and goes out as 00 0D. The upper limit fits in
  // twelve bits, so the 0x0F mask loses nothing. The command is thirteen bytes long, and tuneCap
  // and clkMode are its only variable parts.
  const BYTE command[] = {
      0xC0, 0x12, 0, tuneCap, static_cast<BYTE>(clkMode), static_cast<BYTE>(clkMode >> 8 & 0x0F), 22, 0, 0, 0, 0, 0,
      0};
  return transact(api, command, sizeof command, 0, nullptr);
}

// Three values are range-checked, the single-bit ones are masked, and link goes out as given. No
// response is read.
BYTE Si2168B_L1_SPI_LINK(Si2168B_Api* api, BYTE link, BYTE b3, BYTE b4Low, BYTE b4Bit4, BYTE b5Low, BYTE b5Bit4,
                         BYTE b6) {
  if (!allInRange({inRange(b3, 0, 15), inRange(b4Low, 0, 9), inRange(b5Low, 0, 9)}))
    return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  const BYTE command[] = {0xC0,
                          0x38,
                          link,
                          b3,
                          static_cast<BYTE>(b4Low | (b4Bit4 & 1) << 4),
                          static_cast<BYTE>(b5Low | (b5Bit4 & 1) << 4),
                          static_cast<BYTE>(b6 & 1)};
  return transact(api, command, sizeof command, 0, nullptr);
}

// Both bytes are limited to 0 to 10 and sent unshifted. As with SPI_LINK, only the write itself
// can be seen to fail.
BYTE Si2168B_L1_SPI_PASSTHROUGH(Si2168B_Api* api, BYTE b2, BYTE b3) {
  if (!allInRange({inRange(b2, 0, 10), inRange(b3, 0, 10)})) return ERROR_Si2168B_PARAMETER_OUT_OF_RANGE;
  const BYTE command[] = {0xC0, 0x40, b2, b3};
  return transact(api, command, sizeof command, 0, nullptr);
}

// Runs the command named by dispatchCode with the arguments stored in api->cmd, which the caller
// must fill first. Range checks, return codes and results in api->rsp are those of the function
// called. A new command needs a code, an argument struct if it takes arguments, and a case here.
BYTE Si2168B_L1_SendCommand(Si2168B_Api* api, ULONG dispatchCode) {
  const Si2168B_CmdArgs& c = api->cmd;
  switch (dispatchCode) {
    case Si2168B_START_CMD_CODE: return Si2168B_L1_START(api, c.start.image, c.start.cts_ien);
    case Si2168B_PART_INFO_CMD_CODE: return Si2168B_L1_PART_INFO(api);
    case Si2168B_GET_REV_CMD_CODE: return Si2168B_L1_GET_REV(api);
    case Si2168B_CONFIG_PINS_CMD_CODE:
      return Si2168B_L1_CONFIG_PINS(api, c.config_pins.pin0_mode, c.config_pins.pin0_flag, c.config_pins.pin1_mode,
                                    c.config_pins.pin1_flag);
    case Si2168B_POWER_DOWN_CMD_CODE: return Si2168B_L1_POWER_DOWN(api);
    case Si2168B_SET_PROPERTY_CMD_CODE:
      return Si2168B_L1_SET_PROPERTY(api, c.set_property.reserved, c.set_property.prop, c.set_property.data);
    case Si2168B_GET_PROPERTY_CMD_CODE:
      return Si2168B_L1_GET_PROPERTY(api, c.get_property.reserved, c.get_property.prop);
    case Si2168B_LEVEL_MEASURE_CMD_CODE: return Si2168B_L1_LEVEL_MEASURE(api, c.level_measure.on);
    case Si2168B_PIN_DRIVE_CMD_CODE:
      return Si2168B_L1_PIN_DRIVE(api, c.pin_drive.mode, c.pin_drive.strength1, c.pin_drive.strength2);
    case Si2168B_SCAN_STATUS_CMD_CODE: return Si2168B_L1_SCAN_STATUS(api, c.scan_status.intack);
    case Si2168B_SCAN_CTRL_CMD_CODE: return Si2168B_L1_SCAN_CTRL(api, c.scan_ctrl.action, c.scan_ctrl.tuned_rf_freq);
    case Si2168B_DVBT2_STATUS_CMD_CODE: return Si2168B_L1_DVBT2_STATUS(api, c.dvbt2_status.intack);
    case Si2168B_DVBT2_FEF_CMD_CODE:
      return Si2168B_L1_DVBT2_FEF(api, c.dvbt2_fef.fef_tuner_flag, c.dvbt2_fef.fef_tuner_flag_inv);
    case Si2168B_DVBT2_PLP_SELECT_CMD_CODE:
      return Si2168B_L1_DVBT2_PLP_SELECT(api, c.dvbt2_plp_select.plp_id, c.dvbt2_plp_select.plp_id_sel_mode);
    case Si2168B_DVBT2_PLP_INFO_CMD_CODE: return Si2168B_L1_DVBT2_PLP_INFO(api, c.dvbt2_plp_info.plp_index);
    case Si2168B_DVBT2_TX_ID_CMD_CODE: return Si2168B_L1_DVBT2_TX_ID(api);
    case Si2168B_DD_RATE_A_CMD_CODE: return Si2168B_L1_DD_RATE_A(api, c.dd_rate_a.reset);
    case Si2168B_DD_RATE_B_CMD_CODE: return Si2168B_L1_DD_RATE_B(api, c.dd_rate_b.reset);
    case Si2168B_DD_RATE_C_CMD_CODE: return Si2168B_L1_DD_RATE_C(api, c.dd_rate_c.reset);
    case Si2168B_DD_ERROR_COUNT_CMD_CODE: return Si2168B_L1_DD_ERROR_COUNT(api, c.dd_error_count.reset);
    case Si2168B_DD_RESTART_CMD_CODE: return Si2168B_L1_DD_RESTART(api);
    case Si2168B_DD_RATE_D_CMD_CODE: return Si2168B_L1_DD_RATE_D(api, c.dd_rate_d.reset);
    case Si2168B_DD_STATUS_CMD_CODE: return Si2168B_L1_DD_STATUS(api, c.dd_status.intack);
    // The braces give each local reference its own scope, so that names like p can be reused and
    // no later case label jumps over an initialisation.
    case Si2168B_DD_PIN_MODES_CMD_CODE: {
      const auto& p = c.dd_pin_modes.pin_mode;
      return Si2168B_L1_DD_PIN_MODES(api, p[0], p[1], p[2], p[3]);
    }
    case Si2168B_DD_EXT_AGC_TER_CMD_CODE: {
      const auto& a = c.dd_ext_agc_ter;
      return Si2168B_L1_DD_EXT_AGC_TER(api, a.agc_1_mode, a.agc_1_inv, a.agc_2_mode, a.agc_2_inv, a.agc_1_kloop,
                                       a.agc_2_kloop, a.agc_1_min, a.agc_2_min);
    }
    case Si2168B_DD_INDICATORS_CMD_CODE: return Si2168B_L1_DD_INDICATORS(api, c.dd_indicators.rf_level);
    case Si2168B_WRITE_VALUE_CMD_CODE: {
      const auto& w = c.write_value;
      return Si2168B_L1_WRITE_VALUE(api, w.selector[0], w.selector[1], w.selector[2], w.value);
    }
    case Si2168B_READ_VALUE_CMD_CODE: {
      const auto& r = c.read_value;
      return Si2168B_L1_READ_VALUE(api, r.selector[0], r.selector[1], r.selector[2]);
    }
    case Si2168B_DVBC_STATUS_CMD_CODE: return Si2168B_L1_DVBC_STATUS(api, c.dvbc_status.intack);
    case Si2168B_MCNS_STATUS_CMD_CODE: return Si2168B_L1_MCNS_STATUS(api, c.mcns_status.intack);
    case Si2168B_DVBT_STATUS_CMD_CODE: return Si2168B_L1_DVBT_STATUS(api, c.dvbt_status.intack);
    case Si2168B_DVBT_TPS_EXTRA_CMD_CODE: return Si2168B_L1_DVBT_TPS_EXTRA(api);
    // The record's arrays must keep the exact lengths of the parameters, six here and seven for
    // CMD_B9, or the call does not compile.
    case Si2168B_CMD_B8_CMD_CODE: return Si2168B_L1_CMD_B8(api, c.cmd_b8.first, c.cmd_b8.bytes);
    case Si2168B_CMD_B9_CMD_CODE: return Si2168B_L1_CMD_B9(api, c.cmd_b9.bytes);
    case Si2168B_I2C_PASSTHROUGH_CMD_CODE:
      return Si2168B_L1_I2C_PASSTHROUGH(api, c.i2c_passthrough.on, c.i2c_passthrough.reserved);
    case Si2168B_POWER_UP_CMD_CODE: {
      const auto& p = c.power_up;
      return Si2168B_L1_POWER_UP(api, p.reset, p.addr_mode, p.image, p.clock_freq, p.cts_ien, p.wake_up);
    }
    case Si2168B_START_CLK_CMD_CODE: return Si2168B_L1_START_CLK(api, c.start_clk.tune_cap, c.start_clk.clk_mode);
    case Si2168B_SPI_LINK_CMD_CODE: {
      const auto& s = c.spi_link;
      return Si2168B_L1_SPI_LINK(api, s.link, s.b3, s.b4_low, s.b4_bit4, s.b5_low, s.b5_bit4, s.b6);
    }
    case Si2168B_SPI_PASSTHROUGH_CMD_CODE:
      return Si2168B_L1_SPI_PASSTHROUGH(api, c.spi_passthrough.b2, c.spi_passthrough.b3);
    // A code without a case sends nothing and returns NO_Si2168B_ERROR, so that result alone does
    // not show that a command went out.
    default: return NO_Si2168B_ERROR;
  }
}
