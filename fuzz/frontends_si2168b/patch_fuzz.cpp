// Random patch files into the Si2168B's record check and both line loaders: whatever the bytes,
// nothing is read outside the file, a 17-byte-record file the check accepts is sent record by
// record up to its last, and one it refuses holds a record that counts past its 16 data bytes,
// where the loader stops too. The chip answers every line with clear-to-send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "drivers/frontends/si2168b/si2168b_l1.h"
#include "drivers/frontends/si2168b/si2168b_patch.h"
#include "drivers/it9300_lib/firmware.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "platform/win32/clock.h"

namespace {

int g_writes = 0;

}  // namespace

BOOLEAN Bridge_I2cWrite(Demodulator*, BYTE, BYTE, const BYTE*, BYTE) {
  ++g_writes;
  return TRUE;
}

BOOLEAN Bridge_I2cRead(Demodulator*, BYTE, BYTE, BYTE* data, BYTE length) {
  for (BYTE i = 0; i < length; ++i) data[i] = i == 0 ? 0x80 : 0;  // clear to send, no error
  return TRUE;
}

BOOLEAN Bridge_I2cWriteRead(Demodulator* d, BYTE bus, BYTE address, const BYTE*, ULONG, BYTE* data, ULONG length) {
  return length <= 0xFF && Bridge_I2cRead(d, bus, address, data, static_cast<BYTE>(length));
}

// No device here: the loaders are given the file itself.
const BYTE* IT9300_deviceFirmware(Endeavour*, const char*, ULONG, const BYTE* standIn, const char*,
                                  usb::FirmwareCheck) {
  return standIn;
}

// No device to say a stopped download to.
LONG IT9300_faultMark(Endeavour*) { return 0; }
void IT9300_downloadStopped(Endeavour*, LONG, const char*, const std::string&, const std::string&, const std::string&) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static win32::VirtualClock clock;
  static win32::ScopedClock scoped(clock);
  clock.setAutoAdvance(true);
  // The file in a block of exactly its size.
  const std::vector<BYTE> file(data, data + size);
  const std::span<const BYTE> bytes(file.data(), file.size());

  Demodulator demodulator{};
  static Si2168B_Api api;
  api = Si2168B_Api{};
  api.i2c.pDeviceExtension = &demodulator;
  Si2168B_L1_API_Init(&api, 0xC8);

  const INT records = static_cast<INT>(size / kSi2168BRecordSize);
  std::size_t firstOverlong = records;
  int counting = 0;
  for (INT i = 0; i < records; ++i) {
    const BYTE count = file[static_cast<std::size_t>(i) * kSi2168BRecordSize];
    if (count > kSi2168BRecordMaxCount) {
      firstOverlong = static_cast<std::size_t>(i);
      break;
    }
    counting += count != 0;
  }
  const bool whole = size % kSi2168BRecordSize == 0;
  const std::string fault = Si2168B_PatchRecordsFault(bytes);
  if (fault.empty() != (whole && firstOverlong == static_cast<std::size_t>(records))) std::abort();

  g_writes = 0;
  const BYTE loaded = Si2168B_LoadFirmware_16(&api, file.data(), records);
  if ((loaded == NO_Si2168B_ERROR) != (firstOverlong == static_cast<std::size_t>(records))) std::abort();
  if (loaded == NO_Si2168B_ERROR && g_writes != counting) std::abort();

  g_writes = 0;
  const INT lines = static_cast<INT>(size / kSi2168BLineSize);
  if (Si2168B_LoadFirmware(&api, file.data(), lines) != NO_Si2168B_ERROR || g_writes != lines) std::abort();
  return 0;
}
