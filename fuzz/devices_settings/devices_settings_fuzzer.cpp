// The attached-devices settings file as a user (or a damaged disk) leaves it: any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/devices/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> models = {"dvb_t2", "five_stream:2nb9", "sms3230"};
  const bool environmentForm = size > 0 && (data[0] & 1);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = devices::parseDeviceSettings(text, "devices.conf", models, environmentForm);
  // Every device named a known model; every message names its line.
  for (const auto& d : settings.devices) {
    bool known = false;
    for (const auto& m : models) known = known || m == d.model;
    if (!known) __builtin_trap();
  }
  for (const auto& e : settings.errors)
    if (e.find(" line ") == std::string::npos) __builtin_trap();
  return 0;
}
