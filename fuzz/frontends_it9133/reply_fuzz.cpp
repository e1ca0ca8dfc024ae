// Device bytes into the IT9133 reply check and the values the driver unpacks from the chip: a
// reply of any length checked for any expected data length (nothing may be read or written out of
// bounds, and data is copied only from a reply that passes), then the tuner's type, calibration
// byte and calibration count (the device's own readings) through the LO and offset computation,
// and the channel-plan mode the chip reports with any requested frequency into the channel tables.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "drivers/frontends/it9133/it9133.h"
#include "drivers/it9300_lib/endeavour.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Endeavour bridge{};
  if (size < 1) return 0;
  // The first byte picks the expected data length; the rest is the reply as read.
  const ULONG dataLength = data[0];
  const BYTE* reply = data + 1;
  const ULONG length = static_cast<ULONG>(size - 1);
  BYTE out[256];
  std::memset(out, 0xA5, sizeof out);
  const ULONG error = IT9133_CheckReply(&bridge, reply, length, dataLength, out);
  if (error == IT9133_ERROR_NONE) {
    if (length != dataLength + kIT9133ReplyOverhead || reply[2] != 0) __builtin_trap();
    if (dataLength > 0 && std::memcmp(out, reply + kIT9133ReplyDataOffset, dataLength) != 0) __builtin_trap();
  } else {
    for (BYTE b : out)
      if (b != 0xA5) __builtin_trap();
  }
  // Also with the length the driver would have read.
  if (length >= kIT9133ReplyOverhead)
    (void)IT9133_CheckReply(&bridge, reply, length, length - kIT9133ReplyOverhead, out);

  if (size >= 9) {
    IT9133Context context{};
    const BYTE type = data[1];
    const ULONG k[] = {2000, 20480, 640};
    const ULONG r[] = {3, 18, 1};
    context.tunerType = type;
    context.tunerK = k[type < 2 ? type : 2];
    context.tunerR = r[type < 2 ? type : 2];
    for (int i = 0; i < kIT9133BandEdges; ++i) context.bandEdges[i] = IT9133BandEdgeTable[i];
    const ULONG count = static_cast<ULONG>(data[3] | data[4] << 8);
    context.bandEdges[6] = context.tunerK * count / (IT9133Tuner_GetDivider(data[5]) * context.tunerR);
    const ULONG kHz = static_cast<ULONG>(data[6] | data[7] << 8 | data[8] << 16) * 8;
    BYTE band = 0;
    ULONG divider = 0;
    ULONG fraction = 0;
    (void)IT9133Tuner_ComputeLO(&context, kHz, &band, &divider, &fraction);
    if (band > 8 || divider == 0) __builtin_trap();
    (void)IT9133Tuner_ComputeOffset(&context, kHz, data[2]);
  }
  if (size >= 14) {
    const ULONG requestedKHz =
        static_cast<ULONG>(data[10] | data[11] << 8 | data[12] << 16 | static_cast<ULONG>(data[13]) << 24);
    if (IT9133_SelectRegisterSet(data[9], requestedKHz) >= kIT9133RegisterSets) __builtin_trap();
    const BYTE index = IT9133_BandIndex(requestedKHz);
    if (index > 2 && index != 0xFF) __builtin_trap();
  }
  return 0;
}
