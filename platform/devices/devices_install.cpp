// The install's folders (the drivers, the data, the broadcast, the settings file) and the drivers
// listed and loaded from them.
#include "platform/devices/devices_internal.h"

#include "platform/devices/build_tree.h"

#ifndef DTV_INSTALLED_LIBRARY_FROM_VIEWER
// Relative to the folder the program sits in, and joined to it by path's `/`, which drops the left
// side when the right one is absolute: an absolute value here would ignore where the program is.
#define DTV_INSTALLED_LIBRARY_FROM_VIEWER "../lib/solvane-dtv"
#endif
#ifndef DTV_INSTALLED_DATA_FROM_VIEWER
#define DTV_INSTALLED_DATA_FROM_VIEWER "../share/solvane-dtv"
#endif

namespace devices {

namespace detail {

// `found` tells only whether the file opened. An empty file and one that did not open both give an
// empty string, so a caller that must tell them apart needs the flag.
std::string readFile(const fs::path& path, bool* found) {
  std::ifstream in(path, std::ios::binary);
  *found = static_cast<bool>(in);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

// Each folder's manifests in name order; a deliverable is <name>.so beside <name>.manifest.
void listDrivers(State& s, const std::vector<std::string>& folders) {
  // Order matters from here on: drivers are appended folder by folder, and driverFor takes the
  // first match, so an earlier folder's driver wins over a later one's for the same ids.
  for (const std::string& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      say("the drivers folder " + folder + " does not exist; build the drivers (cmake --build) or install them, "
          "or correct the folder in " + s.settingsSource + ".");
      continue;
    }
    std::vector<fs::path> manifests;
    // With `ec`, a folder that cannot be opened gives the end iterator, so it counts as one
    // without manifests.
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == ".manifest") manifests.push_back(e.path());
    // Directory iteration has no defined order; sorting makes the choice between two drivers of
    // the same ids the same on every run.
    std::sort(manifests.begin(), manifests.end());
    for (const fs::path& m : manifests) {
      bool found = false;
      const std::string text = readFile(m, &found);
      std::string error;
      auto manifest = ks::parseManifest(text, &error);
      if (!manifest) {
        say("the driver manifest " + m.string() + " cannot be read (" + error + "); install the driver again.");
        continue;
      }
      fs::path module = m;
      module.replace_extension(".so");
      // Checked before the driver is listed, so that no device is matched to a driver without a
      // module.
      if (!fs::exists(module, ec)) {
        say("the driver manifest " + m.string() + " has no module " + module.filename().string() +
            " beside it; install the driver again.");
        continue;
      }
      const std::string name = manifest->driverName.empty() ? m.stem().string() : manifest->driverName;
      // Only drivers listed so far are compared, so this one must not be in s.drivers yet. A clash
      // is just reported: both stay listed, and the order of the list settles which one serves.
      for (const auto& id : manifest->devices)
        for (const auto& earlier : s.drivers)
          for (const auto& other : earlier->manifest.devices)
            if (other.vendorId == id.vendorId && other.productId == id.productId)
              say("the drivers " + earlier->name + " and " + name + " both name USB " + hex4(id.vendorId) + ":" +
                  hex4(id.productId) + "; " + earlier->name + " serves those devices. Remove the driver that "
                  "does not belong to them from the drivers folder.");
      // Held by pointer because devices keep a raw InstalledDriver*, which must stay valid while
      // the vector grows.
      auto d = std::make_unique<InstalledDriver>();
      d->name = name;
      d->module = module.string();
      // Empties the local manifest, so the name and the id comparison have to come before it.
      d->manifest = std::move(*manifest);
      s.drivers.push_back(std::move(d));
    }
  }
}

InstalledDriver* driverFor(State& s, std::uint16_t vid, std::uint16_t pid) {
  for (auto& d : s.drivers)
    for (const auto& m : d->manifest.devices)
      if (m.vendorId == vid && m.productId == pid) return d.get();
  return nullptr;
}

// Finds the driver of the device's ids and loads it when it is the first of its devices.
NTSTATUS loadDriverFor(State& s, Device& d) {
  d.driver = driverFor(s, d.vendorId, d.productId);
  if (!d.driver) {
    sayOf(d, "no installed driver serves " + describe(d) + "; build and install its driver into the drivers folder, "
        "or remove the device from " + s.settingsSource + ".");
    return STATUS_NO_SUCH_DEVICE;
  }
  // The failure was told when the first device met it; later devices of this driver are left out
  // without another message or load attempt.
  if (d.driver->failed) return STATUS_NO_SUCH_DEVICE;
  if (!d.driver->loaded) {
    const NTSTATUS status = s.host->loadDriver(d.driver->module, d.driver->manifest);
    if (!NT_SUCCESS(status)) {
      d.driver->failed = true;
      sayOf(d, "the driver " + d.driver->name + " (" + d.driver->module + ") failed to load, status " + statusText(status) +
          "; its devices are left out. Install the driver again.");
      return status;
    }
    d.driver->loaded = true;
  }
  return STATUS_SUCCESS;
}

}  // namespace detail

using namespace detail;

// Builds the path without looking whether the file exists. An empty XDG_CONFIG_HOME counts as
// unset.
std::string settingsFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (config && *config) {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home ? home : "") + "/.config";
  }
  return folder + "/solvane-dtv/devices.conf";
}

fs::path installedLibraryFolder(const fs::path& viewerFolder) {
  // Works on the text alone, without reading the disk: /usr/bin with ../lib/solvane-dtv gives
  // /usr/lib/solvane-dtv.
  return (viewerFolder / DTV_INSTALLED_LIBRARY_FROM_VIEWER).lexically_normal();
}

std::vector<std::string> defaultDriverFolders() {
  // Taken as it stands, even if no such folder exists; listDrivers then says so.
  if (const char* env = std::getenv(kDriversVariable); env && *env) return {env};
  std::error_code ec;
  // The link names the running executable itself, so the result does not depend on the working
  // directory or on how the program was called.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = installedLibraryFolder(exe.parent_path()) / "drivers";
    if (fs::is_directory(installed, ec)) return {installed.string()};
  }
  return {buildTree().drivers};
}

fs::path installedDataFolder(const fs::path& viewerFolder) {
  return (viewerFolder / DTV_INSTALLED_DATA_FROM_VIEWER).lexically_normal();
}

namespace detail {

// The broadcast of the install the program is in; empty in the build tree.
std::string installedBroadcastFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path installed = installedDataFolder(exe.parent_path()) / "broadcast";
  if (fs::is_directory(installed, ec)) return installed.string();
  // An installed program whose broadcast has gone: its install's is named (and found missing),
  // never the build tree's of the machine it was built on.
  if (buildTree().folder.empty() && fs::is_directory(installedLibraryFolder(exe.parent_path()), ec))
    return installed.string();
  return {};
}

}  // namespace detail

std::string broadcastFolder() {
  // Not checked here: a wrong folder shows up through missingBroadcastMessage, not by falling back
  // to another one.
  if (const char* env = std::getenv(kBroadcastVariable); env && *env) return env;
  if (std::string installed = installedBroadcastFolder(); !installed.empty()) return installed;
  return sim::broadcast::defaultBroadcastFolder();
}

std::string missingBroadcastMessage(const std::string& folder) {
  std::error_code ec;
  const fs::path catalogue = fs::path(folder) / sim::broadcast::kCatalogueFileName;
  // Only the catalogue is looked for, not the channel files beside it. An error while looking
  // counts as missing, since the `ec` form returns false.
  if (fs::is_regular_file(catalogue, ec)) return {};
  return "the simulated broadcast the simulated tuners stream is missing: " + catalogue.string() +
         " is not there, so they receive no channels and a channel scan finds none. Install the package again "
         "(it puts the broadcast in share/solvane-dtv/broadcast under its prefix), or set " +
         kBroadcastVariable + " to a folder that holds " + std::string(sim::broadcast::kCatalogueFileName) +
         " and its channel files.";
}

}  // namespace devices
