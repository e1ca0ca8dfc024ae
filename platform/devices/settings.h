// The attached-devices settings: which devices are "plugged in" for this user, one a line.
//
//   # a comment; blank lines are ignored
//   simulated <model> [serial=<serial>] [eeprom=<address>:<hex bytes>] ...
//   drivers <folder>                       another folder of installed drivers
//   usb path=<bus>-<port>[.<port>...]      the real USB device on that port (as sysfs names it: 1-4.2)
//   usb serial=<serial>                    the real USB device with that serial number
//   usb all | usb none                     every real device an installed driver serves, or none
//
// <model> is a board model of the simulator (sim/boards); <serial> 1 to 32 letters, digits, '.',
// '-' or '_', unique per model (without one the model's default serial is used, numbered on for a
// second device); eeprom= writes bytes into the device's EEPROM at a hexadecimal address before it
// is plugged. Without "usb" lines a settings file attaches every real device a driver serves
// (DTV_DEVICES none: it lists every device).
//
// The text is outside input: every refused line gives one message that names the line, says what
// was expected and that the line is left out; the good lines still count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace devices {

struct EepromPatch {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

struct DeviceLine {
  int line = 0;
  std::string model;
  std::string serial;  // empty: the model's default
  std::vector<EepromPatch> eeprom;
};

// A real USB device by its port or its serial number (one of the two is set).
struct RealDeviceLine {
  int line = 0;
  std::string busPath;
  std::string serial;
};
enum class RealDevicesChoice { kUnsaid, kAll, kNone, kNamed };

struct DeviceSettings {
  std::vector<DeviceLine> devices;
  std::vector<RealDeviceLine> realDevices;
  RealDevicesChoice realChoice = RealDevicesChoice::kUnsaid;
  std::vector<std::string> driverFolders;
  std::vector<std::string> errors;  // one per refused line, ready to show to the user
};

inline constexpr std::size_t kMaxSerialLength = 32;
inline constexpr std::size_t kMaxEepromPatchBytes = 256;
inline constexpr std::size_t kMaxLineLength = 4096;
inline constexpr std::size_t kMaxUsbSerialLength = 126;  // a string descriptor holds at most 126 characters

// `source` names where the text came from in messages (the settings file's path, "DTV_DEVICES");
// `models` are the board models that exist. With `semicolons`, ';' ends a line as well (the
// environment variable's form).
DeviceSettings parseDeviceSettings(std::string_view text, std::string_view source,
                                   const std::vector<std::string>& models, bool semicolons = false);

}  // namespace devices
