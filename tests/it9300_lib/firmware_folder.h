// A user's firmware folder of a test's own (XDG_DATA_HOME pointed at a fresh folder, put back and
// removed at the end), for the drivers' downloads from the user's files on a device that answers as
// real hardware. A test that needs a folder apart from the one its fixture's files were read from
// (a file once read is kept by path) gives a tag of its own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace it9300_test {

class FirmwareFolder {
 public:
  explicit FirmwareFolder(const std::string& tag = "firmware")
      : root_(std::filesystem::temp_directory_path() / ("dtv-" + tag + "-" + std::to_string(getpid()))) {
    if (const char* v = std::getenv("XDG_DATA_HOME")) previous_ = v;
    std::filesystem::remove_all(root_);
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    std::filesystem::create_directories(folder());
  }
  ~FirmwareFolder() {
    if (previous_) setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(root_);
  }
  FirmwareFolder(const FirmwareFolder&) = delete;
  FirmwareFolder& operator=(const FirmwareFolder&) = delete;

  std::filesystem::path folder() const { return root_ / "solvane-dtv" / "firmware"; }
  // Writes the file `name` into the folder. A file once read whole is kept for the process's life,
  // so a test that loads one writes it before that load.
  void write(const std::string& name, const BYTE* bytes, std::size_t size) const {
    if (std::FILE* f = std::fopen((folder() / name).c_str(), "wb")) {
      std::fwrite(bytes, 1, size, f);
      std::fclose(f);
    }
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};

}  // namespace it9300_test
