// Device bytes into every command's response handling: the fuzz input is what the chip answers,
// read after read, to each command of the stack in turn (the commands' own arguments come from the
// input too), then to a power-up with patch (part information, image selection, patch polls) and to
// the property unpacking and text; then, read again from its start, to the front-end API's status
// reads by selection, PLP listing and choice, a lock request and the chip probe. Whatever the
// bytes, nothing reads or writes outside its buffers and every result is one of the stack's codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "drivers/frontends/si2168b/si2168b_l1.h"
#include "drivers/frontends/si2168b/si2168b_patch.h"
#include "drivers/frontends/si2168b/si2168b_properties.h"
#include "drivers/frontends/si2168b/silabs_api.h"
#include "drivers/it9300_lib/firmware.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "platform/win32/clock.h"

namespace {

// The chip's side of the bus: reads take the input's next bytes and fail once it runs out.
struct Wire {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  std::uint8_t take() { return at < size ? data[at++] : 0; }
};
Wire g_wire;

bool isStackCode(BYTE result) {
  switch (result) {
    case 0: case 1: case 3: case 4: case 5: case 7: case 8: case 10: case ERROR_Si2168B_UNKNOWN_PROPERTY:
      return true;
    default:
      return false;
  }
}

constexpr ULONG kDispatchCodes[] = {
    0x10001, 0x10002, 0x10011, 0x10012, 0x10013, 0x10014, 0x10015, 0x10017, 0x10018, 0x10030, 0x10031,
    0x10050, 0x10051, 0x10052, 0x10053, 0x10054, 0x10081, 0x10082, 0x10083, 0x10084, 0x10085, 0x10086,
    0x10087, 0x10088, 0x10089, 0x1008B, 0x1008E, 0x1008F, 0x10090, 0x10098, 0x100A0, 0x100A1, 0x100B8,
    0x100B9, 0x100C0, 0x200C0, 0x300C0, 0x400C0, 0x500C0};

}  // namespace

BOOLEAN Bridge_I2cWrite(Demodulator*, BYTE, BYTE, const BYTE*, BYTE) { return g_wire.at < g_wire.size; }

BOOLEAN Bridge_I2cRead(Demodulator*, BYTE, BYTE, BYTE* data, BYTE length) {
  if (g_wire.at >= g_wire.size) return FALSE;
  for (BYTE i = 0; i < length; ++i) data[i] = g_wire.take();
  return TRUE;
}

BOOLEAN Bridge_I2cWriteRead(Demodulator* d, BYTE bus, BYTE address, const BYTE*, ULONG, BYTE* data, ULONG length) {
  return length <= 0xFF && Bridge_I2cRead(d, bus, address, data, static_cast<BYTE>(length));
}

// No device here: the patch is the simulated chip's image, as for every simulated device.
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
  g_wire = {data, size, 0};

  Demodulator demodulator{};
  static Si2168B_Api api;
  api = Si2168B_Api{};
  api.i2c.pDeviceExtension = &demodulator;
  api.i2c.TunerDeviceID = static_cast<BYTE>(size % 20);  // tuner numbers without buffers too
  Si2168B_L1_API_Init(&api, 0xC8);

  for (ULONG code : kDispatchCodes) {
    // The arguments held for the command are whatever the input says.
    auto* args = reinterpret_cast<std::uint8_t*>(&api.cmd);
    for (std::size_t i = 0; i < 8; ++i) args[(code + i * 7) % sizeof api.cmd] = g_wire.take();
    if (!isStackCode(Si2168B_L1_SendCommand(&api, code))) std::abort();
  }

  const BYTE result = Si2168B_PowerUpWithPatch(&api);
  if (!isStackCode(result)) std::abort();

  // Device values through the property fields and their text.
  for (int i = 0; i < 4; ++i) {
    const USHORT code = static_cast<USHORT>(g_wire.take() << 8 | g_wire.take());
    const ULONG value = static_cast<ULONG>(g_wire.take() << 8 | g_wire.take());
    Si2168B_UnpackProperty(&api.prop, code, value);
    char text[40];
    std::memset(text, 'X', sizeof text);
    text[0] = '\0';
    Si2168B_PropertyText(&api.prop, code, " ", text, 24);
    if (std::memchr(text, '\0', 24) == nullptr || text[24] != 'X') std::abort();
  }

  // The front-end API, set up as the DVB-T/T2 board sets it up, on the same input read again from
  // its start (so every input reaches the status and PLP parsing, however much the steps above took).
  g_wire = {data, size, 0};
  static SiLabs_FrontEnd fe;
  fe = SiLabs_FrontEnd{};
  fe.Si2168B_FE_Obj.demod.i2c.pDeviceExtension = &demodulator;
  fe.Si2168B_FE_Obj.demod.i2c.TunerDeviceID = api.i2c.TunerDeviceID;
  fe.Si2168B_FE_Obj.tuner_ter.i2cObj.pDeviceExtension = &demodulator;
  SiLabs_API_Frontend_Chip(&fe, kSiLabsChipSi2168B);
  SiLabs_API_SW_Init(&fe, 0xC8, 0, 0);
  SiLabs_API_SetTerClock(&fe, 0, 32, 16, 1);
  SiLabs_API_TER_FEF_Config(&fe, 1, 10, 0);
  SiLabs_API_SetTerAgc(&fe, 0, 0, 0, 0);
  SiLabs_API_HW_Connect(&fe, 2);
  // Configured as after a patch load, so the status's gain-control read goes out too.
  Si2168B_ConfigureChip(&fe.Si2168B_FE_Obj.demod);
  constexpr INT kStandards[] = {-1, 0, 1, 2, 4, 5, 7, 100};
  for (int i = 0; i < 6; ++i) {
    fe.standard = kStandards[g_wire.take() % std::size(kStandards)];
    SiLabs_FrontEndStatus status;
    std::memset(&status, 0xA5, sizeof status);
    const INT read = SiLabs_API_FE_status_selection(&fe, &status, g_wire.take() & 0x3F);
    if (read != 0 && read != 1) std::abort();
    INT id = 0, type = 0;
    const INT plp = SiLabs_API_GetPlpIdAndType(&fe, 0, g_wire.take(), &id, &type);
    if (plp != 0 && plp != -1) std::abort();
    if (type < 0 || type > 7 || id < 0 || id > 255) std::abort();
  }
  // An automatic PLP (0xFF here) settles for 300 ms of virtual time, which costs real time too.
  const BYTE plp = g_wire.take();
  const INT select = SiLabs_API_SelectPlp(&fe, plp == 0xFF ? -1 : plp);
  if (select != 0 && select != -1) std::abort();
  // The lock request waits in virtual time too: only for some inputs.
  if ((g_wire.take() & 0x03) == 0x03) {
    fe.standard = kSiLabsStandardDvbt2;
    const INT lock =
        SiLabs_API_LockToCarrier(&fe, kSiLabsStandardDvbt2, 546'000'000, 8'000'000, 0, 0, 0, 0, 0, 0, 0, 0);
    if (lock != 0 && lock != 1) std::abort();
  }

  L0_I2cContext probe{};
  probe.pDeviceExtension = &demodulator;
  L0_Init(&probe);
  INT count = -1;
  INT codes[kSiLabsProbeMax];
  INT addresses[kSiLabsProbeMax];
  const INT found = SiLabs_API_Auto_Detect_Demods(&probe, &count, codes, addresses);
  if (found < 0 || found > kSiLabsProbeMax || found != count) std::abort();
  return 0;
}
