#include "platform/usb/firmware.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/ks/text_bound.h"
#include "platform/usb/backend.h"
#include "platform/usb/bus.h"

namespace usb {

namespace {

std::mutex g_mu;
// Images read, by path: the drivers keep the pointer for as long as their device runs.
std::map<std::string, std::unique_ptr<std::vector<BYTE>>> g_images;
std::vector<std::string> g_messages;
// Wrong files already said, each by its message and the file's size and modification time: a
// device that retries says nothing new, a file put there since is looked at and said again.
std::set<std::string> g_wrongSaid;

// On stderr as one line, escaped and bounded (the words hold the user's folders, whatever they hold).
void say(std::string message) {
  std::fprintf(stderr, "solvane-dtv: %s\n", ks::lineText(message).c_str());
  g_messages.push_back(std::move(message));
}

// "the SMS3230 receiver of USB device 048d:9306": the part the caller names, then the device by
// its USB id ("the USB device 048d:9306" when no part is named).
std::string deviceName(UsbDeviceBackend& backend, const char* part) {
  const std::vector<BYTE> d = backend.deviceDescriptor();
  std::string device = "USB device";
  if (d.size() >= 12) {
    char id[16];
    std::snprintf(id, sizeof id, " %04x:%04x", d[8] | d[9] << 8, d[10] | d[11] << 8);
    device += id;
  }
  return part && *part ? std::string(part) + " of " + device : "the " + device;
}

}  // namespace

std::vector<std::string> firmwareFolders() {
  std::string data;
  if (const char* v = std::getenv("XDG_DATA_HOME"); v && *v) {
    data = v;
  } else {
    const char* home = std::getenv("HOME");
    data = std::string(home ? home : "") + "/.local/share";
  }
  return {data + "/solvane-dtv/firmware", "/lib/firmware/solvane-dtv"};
}

const BYTE* deviceFirmware(PDEVICE_OBJECT pdo, const char* name, ULONG size, const BYTE* standIn, const char* device,
                           FirmwareCheck check, std::string* said, const char* leaves) {
  namespace fs = std::filesystem;
  UsbDeviceBackend* backend = busBackendOf(pdo);
  if (!backend || !backend->realHardware()) return standIn;
  std::lock_guard g(g_mu);
  const std::string forDevice = deviceName(*backend, device);
  const std::vector<std::string> folders = firmwareFolders();
  const std::string left = leaves && *leaves ? leaves : "the device is left unstarted";
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + name;
    if (auto it = g_images.find(path); it != g_images.end()) return it->second->data();
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) continue;
    const auto modified = fs::last_write_time(path, error).time_since_epoch().count();
    // Refuses the file, once for this file as it now is.
    auto refuse = [&](const std::string& what) -> const BYTE* {
      const std::string message = "the firmware file " + path + " for " + forDevice + " " + what + "; " + left +
                                  ". Put the vendor's " + name +
                                  " there, then plug the device in again.";
      if (said) *said = message;
      if (g_wrongSaid.insert(message + "|" + std::to_string(modified)).second) say(message);
      return nullptr;
    };
    if (!fs::is_regular_file(status)) return refuse("is not a file");
    // The size first: a file of another size is never read.
    const std::uintmax_t bytesOnDisk = fs::file_size(path, error);
    if (error) return refuse("cannot be read (" + error.message() + ")");
    if (bytesOnDisk != size)
      return refuse("has " + std::to_string(bytesOnDisk) + " bytes, not the " + std::to_string(size) +
                    " its driver downloads");
    auto bytes = std::make_unique<std::vector<BYTE>>(size);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes->data()), size) || in.gcount() != static_cast<std::streamsize>(size))
      return refuse("cannot be read whole");
    if (check != nullptr) {
      if (const std::string fault = check(*bytes); !fault.empty()) return refuse("is damaged: " + fault);
    }
    const BYTE* image = bytes->data();
    g_images.emplace(path, std::move(bytes));
    return image;
  }
  const std::string message = "the firmware file " + std::string(name) + " (" + std::to_string(size) + " bytes) for " +
                              forDevice + " is missing; " + left + ". Put the vendor's file into " +
                              folders[0] + "/ (or " + folders[1] + "/), then plug the device in again.";
  if (said) *said = message;
  say(message);
  return nullptr;
}

std::vector<std::string> takeFirmwareMessages() {
  std::lock_guard g(g_mu);
  return std::exchange(g_messages, {});
}

}  // namespace usb
