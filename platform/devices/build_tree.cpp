#include "platform/devices/build_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string_view>

namespace devices {

namespace fs = std::filesystem;

BuildTree findBuildTree(const fs::path& programFolder) {
  std::error_code ec;
  for (fs::path folder = programFolder.lexically_normal(); !folder.empty(); folder = folder.parent_path()) {
    const fs::path list = folder / kBuildTreeList;
    // Only a list of this user's (or the system's) that other users may not change names the folders a
    // program loads its drivers and host from: one another user left in a shared folder is passed by.
    struct stat st {};
    if (fs::is_regular_file(list, ec) && ::stat(list.c_str(), &st) == 0 &&
        (st.st_uid == ::getuid() || st.st_uid == 0) && (st.st_mode & S_IWOTH) == 0) {
      BuildTree tree;
      tree.folder = folder.string();
      std::ifstream in(list);
      for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view key = std::string_view(line).substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (key == "drivers") tree.drivers = std::move(value);
        else if (key == "host") tree.host = std::move(value);
        else if (key == "broadcast") tree.broadcast = std::move(value);
      }
      return tree;
    }
    if (folder == folder.root_path()) break;
  }
  return {};
}

const BuildTree& buildTree() {
  static const BuildTree tree = [] {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? BuildTree{} : findBuildTree(exe.parent_path());
  }();
  return tree;
}

}  // namespace devices
