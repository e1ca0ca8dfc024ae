#include "platform/usb/firmware.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/usb/bus.h"

namespace usb {

namespace {

std::mutex g_mu;
// Images read, by path: the drivers keep the pointer for as long as their device runs.
std::map<std::string, std::unique_ptr<std::vector<BYTE>>> g_images;
std::vector<std::string> g_messages;

void say(std::string message) {
  std::fprintf(stderr, "solvane-dtv: %s\n", message.c_str());
  g_messages.push_back(std::move(message));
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

const BYTE* deviceFirmware(PDEVICE_OBJECT pdo, const char* name, ULONG size, const BYTE* standIn) {
  UsbDeviceBackend* backend = busBackendOf(pdo);
  if (!backend || !backend->realHardware()) return standIn;
  std::lock_guard g(g_mu);
  const std::vector<std::string> folders = firmwareFolders();
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + name;
    if (auto it = g_images.find(path); it != g_images.end()) return it->second->data();
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    auto bytes = std::make_unique<std::vector<BYTE>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes->size() != size) {
      say("the firmware file " + path + " has " + std::to_string(bytes->size()) + " bytes, not the " +
          std::to_string(size) + " its driver downloads; the device is left unstarted. Put the vendor's " + name +
          " there, then plug the device in again.");
      return nullptr;
    }
    const BYTE* image = bytes->data();
    g_images.emplace(path, std::move(bytes));
    return image;
  }
  say("the firmware file " + std::string(name) + " (" + std::to_string(size) + " bytes) for a real device is missing; "
      "the device is left unstarted. Put the vendor's file into " + folders[0] + "/ (or " + folders[1] +
      "/), then plug the device in again.");
  return nullptr;
}

std::vector<std::string> takeFirmwareMessages() {
  std::lock_guard g(g_mu);
  return std::exchange(g_messages, {});
}

}  // namespace usb
