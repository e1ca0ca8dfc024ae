// Random requests into the I/O-control tunnel decoder: a set or a get of the device or the driver
// tunnel with any code and any record length. Whatever the bytes, the decoder must neither read
// nor write outside the record, and a get must run the code its last reading set stored. The
// device behind it is gone, so every hardware step fails at once without a bus.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "drivers/it9300_lib/devproperty.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/filter_context.h"
#include "drivers/it9300_lib/uart.h"
#include "platform/kernel/sync.h"
#include "platform/win32/clock.h"

namespace {

struct Device {
  win32::VirtualClock clock;
  win32::ScopedClock useClock{clock};
  std::unique_ptr<DeviceContext> pdc = std::make_unique<DeviceContext>();
  FilterContext pfc{};

  Device() {
    clock.setAutoAdvance(true);
    KeInitializeMutex(&pdc->DeviceMutex, 0);
    KeInitializeMutex(&pdc->splitMutex, 0);
    pdc->deviceGone = 1;
    pdc->filterCount = 2;
    pdc->bridgeCount = 1;
    pdc->UART_Type = 1;
    for (int slot = 0; slot < 2; ++slot) {
      pdc->fc[slot].demodulator = &pdc->demodulator[0][slot];
      pdc->demodulator[0][slot].chipType = CHIP_FOR_ISDBT;
    }
  }
};

bool isReadingCode(ULONG code) {
  for (ULONG reading : std::initializer_list<ULONG>{DEV_READ_OFDM_REG, DEV_READ_LINK_REG, DEV_READ_RAW_IR, DEV_GET_BOARD_INPUT_POWER,
                        DEV_GET_RETURN_CHANNEL_COMMAND, DEV_GET_RX_DEVICE_ID, DEV_IT930X_EEPROM_READ, DEV_READ_GPIO,
                        DEV_IOCTL_GET_UART_DATA})
    if (code == reading) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Device device;
  if (size < 2) return 0;
  // Byte 0: bit 0 set or get, bit 1 device or driver tunnel, bit 2 slot; the rest is the record,
  // held in a buffer of exactly its length.
  const bool set = data[0] & 1;
  const bool driverTunnel = data[0] & 2;
  const BYTE slot = (data[0] >> 2) & 1;
  std::vector<BYTE> record(data + 1, data + size);
  const auto length = static_cast<ULONG>(record.size());
  FilterContext& pfc = device.pfc;
  ULONG code = driverTunnel ? pfc.tunnel.driverCode : pfc.tunnel.deviceCode;
  if (set) {
    if (length < sizeof(ULONG)) return 0;
    std::memcpy(&code, record.data(), sizeof code);
  }
  if (driverTunnel) {
    Drv_IOCTLFunc(device.pdc.get(), &pfc, slot, set, code, record.data(), length);
    return 0;
  }
  const NTSTATUS status = Dev_IOCTLFunc(device.pdc.get(), &pfc, slot, set, code, record.data(), length);
  // A reading code's accepted set is what the next get runs.
  if (set && status == STATUS_SUCCESS && isReadingCode(code) && pfc.tunnel.deviceCode != code) __builtin_trap();
  return 0;
}
