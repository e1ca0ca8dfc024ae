// A fresh folder under the temporary directory for one test, removed with everything in it, and a
// way to run file calls as an ordinary user so that a read-only folder really refuses writes even
// when the tests run as root.
#pragma once

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/win32/path.h"

namespace viewertest {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dtv-viewer-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    ::chmod(root_.c_str(), 0755);  // reachable by the ordinary user of runUnprivileged
  }
  ~TempFolder() {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_, ec))
      ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    std::filesystem::remove_all(root_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& host() const { return root_; }
  std::string host(const std::string& relative) const { return root_ + "/" + relative; }
  // The folder (or a path below it) in the platform's form, with '\' separators.
  std::u16string platform(const std::string& relative = "") const {
    return win32::platformPath(relative.empty() ? root_ : root_ + "/" + relative);
  }

 private:
  std::string root_;
};

// Runs `body` with the file-system rights of an ordinary user: on its own thread with the thread's
// file-system user and group set to nobody when the process is root (which drops root's right to
// write anywhere for that thread only), directly otherwise.
inline void runUnprivileged(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  std::thread worker([&] {
    ::setfsgid(65534);
    ::setfsuid(65534);
    body();
  });
  worker.join();
}

}  // namespace viewertest
