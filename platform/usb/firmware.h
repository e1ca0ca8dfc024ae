// Firmware and vendor data the drivers download into their devices. A simulated device takes the
// stand-in its driver carries (bytes in the image's shape that only the simulator runs); a real
// device takes the vendor's file from the user's firmware folder, which this system never ships:
//   $XDG_DATA_HOME/solvane-dtv/firmware/<name>  (XDG_DATA_HOME defaults to ~/.local/share)
//   /lib/firmware/solvane-dtv/<name>            (in the system's firmware folder)
// A file that is missing, of another size or whose contents its driver's check refuses leaves the
// device unstarted (or given up, when its driver asks for the file after the start): deviceFirmware answers null and says which file, what is wrong with it, which
// device it was for and where to put the right one. A wrong file is said once, not at every retry.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/kernel/ntdef.h"
#include "platform/kernel/irp.h"

namespace usb {

// A driver's check of a file's contents: what is wrong with them, "" when they can be used. The
// bytes are exactly the size the driver asked for.
using FirmwareCheck = std::string (*)(std::span<const BYTE> bytes);

// The firmware for the device whose bus device object is `pdo`: `standIn` for a simulated device
// (or a device object that is not on this USB bus), else the user's file `name` of exactly `size`
// bytes that `check` (when given) accepts, read once per process and kept for its life. Null when
// the file cannot be used. `device` names the part that takes the file ("the SMS3230 receiver"),
// for the message; the device's USB id is added to it. When null is answered, `said` (when given)
// receives the message, also when it was said before and is not said again. `leaves` says what the
// refusal does to the device ("the device is left unstarted" when null).
const BYTE* deviceFirmware(PDEVICE_OBJECT pdo, const char* name, ULONG size, const BYTE* standIn,
                           const char* device = nullptr, FirmwareCheck check = nullptr, std::string* said = nullptr,
                           const char* leaves = nullptr);

// The folders searched, in order.
std::vector<std::string> firmwareFolders();
// What deviceFirmware said since the last call (each message is also written to stderr).
std::vector<std::string> takeFirmwareMessages();

}  // namespace usb
