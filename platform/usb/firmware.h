// Firmware and vendor data the drivers download into their devices. A simulated device takes the
// stand-in its driver carries (bytes in the image's shape that only the simulator runs); a real
// device takes the vendor's file from the user's firmware folder, which this system never ships:
//   $XDG_DATA_HOME/solvane-dtv/firmware/<name>  (XDG_DATA_HOME defaults to ~/.local/share)
//   /lib/firmware/solvane-dtv/<name>            (in the system's firmware folder)
// A file that is missing or of another size leaves the device unstarted: deviceFirmware answers
// null and says which file, of what size, and where to put it.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/ntdef.h"
#include "platform/kernel/irp.h"

namespace usb {

// The firmware for the device whose bus device object is `pdo`: `standIn` for a simulated device
// (or a device object that is not on this USB bus), else the user's file `name` of exactly `size`
// bytes, read once per process and kept for its life. Null when the file cannot be used.
const BYTE* deviceFirmware(PDEVICE_OBJECT pdo, const char* name, ULONG size, const BYTE* standIn);

// The folders searched, in order.
std::vector<std::string> firmwareFolders();
// What deviceFirmware said since the last call (each message is also written to stderr).
std::vector<std::string> takeFirmwareMessages();

}  // namespace usb
