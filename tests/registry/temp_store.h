// Points the registry at a fresh temporary folder for the lifetime of the object (the settings
// folder and the runtime folder both inside it), so a test never touches the user's store.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/registry.h"

class TempRegistryStore {
 public:
  TempRegistryStore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dtv-registry-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    config_ = root_ + "/config";
    runtime_ = root_ + "/runtime";
    ::mkdir(config_.c_str(), 0700);
    ::mkdir(runtime_.c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    win32::registryReload();
  }
  ~TempRegistryStore() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    win32::registryReload();
  }
  TempRegistryStore(const TempRegistryStore&) = delete;
  TempRegistryStore& operator=(const TempRegistryStore&) = delete;

  // What a restart does to volatile keys: the runtime folder is emptied.
  void emptyRuntimeFolder() {
    for (const auto& entry : std::filesystem::directory_iterator(runtime_)) std::filesystem::remove_all(entry.path());
  }

  const std::string& root() const { return root_; }
  std::string currentUserFile() const { return win32::registryLocations().currentUserFile; }

  static std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

 private:
  std::string root_;
  std::string config_;
  std::string runtime_;
};
