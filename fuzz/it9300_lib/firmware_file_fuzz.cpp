// Random user firmware files into the lookup a real device's start takes, for the raw images (the
// IT9300 bridge's and the IT9133 demodulator's, both downloaded by compiled segment tables): a file
// of another size is refused, one of the image's size comes back byte for byte, and the first image
// taken stays the one every later start gets.
//
// Input: byte 0 picks the file; the rest is its contents.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/frontends/it9133/it9133.h"
#include "drivers/it9300_lib/firmware.h"
#include "platform/usb/backend.h"
#include "platform/usb/bus.h"
#include "platform/usb/firmware.h"

namespace {

// A real device that answers nothing but its identity.
class RealDevice final : public usb::UsbDeviceBackend {
 public:
  std::vector<BYTE> deviceDescriptor() override { return {18, 1, 0, 2, 0, 0, 0, 64, 0x09, 0x12, 0x01, 0x00}; }
  std::vector<BYTE> configurationDescriptor(UCHAR) override { return {}; }
  usb::ControlResult controlTransfer(const usb::ControlSetup&, std::span<BYTE>) override { return {}; }
  void submitTransfer(std::shared_ptr<usb::UsbTransfer> t) override { t->fail(USBD_STATUS_STALL_PID); }
  void cancelTransfer(const std::shared_ptr<usb::UsbTransfer>&) override {}
  bool realHardware() const override { return true; }
};

struct Format {
  const char* file;
  ULONG size;
  const char* part;
};
constexpr Format kFormats[] = {
    {IT9300_FIRMWARE_FILE, IT9300_FIRMWARE_LENGTH, "the IT9300 bridge"},
    {kIT9133FirmwareFile, kIT9133FirmwareLength, "the IT9133 demodulator"},
};
constexpr std::size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

std::filesystem::path folder() {
  static const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("dtv-firmware-fuzz-" + std::to_string(getpid()));
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static RealDevice device;
  static usb::UsbBusDevice bus(device);
  static const bool ready = [] {
    setenv("XDG_DATA_HOME", folder().c_str(), 1);
    std::filesystem::create_directories(folder() / "solvane-dtv" / "firmware");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder(), ignored);
    });
    return true;
  }();
  (void)ready;
  static const BYTE* taken[kFormatCount] = {};
  static std::vector<BYTE> takenBytes[kFormatCount];
  if (size < 1) return 0;
  const std::size_t which = data[0] % kFormatCount;
  const Format& f = kFormats[which];
  {
    std::ofstream out(folder() / "solvane-dtv" / "firmware" / f.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  static const BYTE kStandIn[1] = {};
  const BYTE* image = usb::deviceFirmware(bus.physicalDeviceObject(), f.file, f.size, kStandIn, f.part);
  usb::takeFirmwareMessages();
  if (image == kStandIn) std::abort();
  if (taken[which] != nullptr) {
    // Read once: later starts get the first image, whatever the file holds now.
    if (image != taken[which] || std::memcmp(image, takenBytes[which].data(), f.size) != 0) std::abort();
    return 0;
  }
  if (image == nullptr) {
    if (size - 1 == f.size) std::abort();  // a file of the image's size is taken
    return 0;
  }
  if (size - 1 != f.size || std::memcmp(image, data + 1, f.size) != 0) std::abort();
  taken[which] = image;
  takenBytes[which].assign(image, image + f.size);
  return 0;
}
