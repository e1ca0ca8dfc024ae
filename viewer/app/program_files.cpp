/*
 * Decides which library, plug-ins and data folder the program opens. ProgramFilesFor takes the
 * program's folder and chooses between the built and the installed set; FirstMissingFile then
 * checks the chosen set before it is used.
 */
#include "viewer/app/program_files.h"

#include <fstream>

#include "platform/devices/devices.h"

namespace viewer {

namespace fs = std::filesystem;

fs::path RunningProgramFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the current directory stands in for the program's folder.
  return ec ? fs::current_path() : self.parent_path();
}

ProgramFiles BuiltProgramFiles(const std::string& quillon, const std::vector<std::string>& plugins,
                               const fs::path& buildFolder) {
  // The slash is needed because file names are appended to this string directly.
  return {quillon, plugins, buildFolder.string() + "/"};
}

ProgramFiles InstalledProgramFiles(const fs::path& viewerFolder, const std::string& quillon,
                                   const std::vector<std::string>& plugins) {
  const fs::path library = devices::installedLibraryFolder(viewerFolder);
  ProgramFiles files;
  // Only the file name of the given path is kept; its folder is replaced by the install's library
  // folder.
  files.quillon = (library / fs::path(quillon).filename()).string();
  for (const std::string& plugin : plugins) files.plugins.push_back((library / "plugins" / fs::path(plugin).filename()).string());
  files.dataFolder = devices::installedDataFolder(viewerFolder).string() + "/";
  return files;
}

ProgramFiles ProgramFilesFor(const fs::path& programFolder, const std::string& quillon,
                             const std::vector<std::string>& plugins) {
  std::ifstream list(programFolder / kBuiltFilesList);
  std::string builtQuillon;
  // A list that is absent or has an empty first line selects the installed files.
  if (!list || !std::getline(list, builtQuillon) || builtQuillon.empty())
    return InstalledProgramFiles(programFolder, quillon, plugins);
  std::vector<std::string> builtPlugins;
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) builtPlugins.push_back(line);
  return BuiltProgramFiles(builtQuillon, builtPlugins, programFolder);
}

std::string FirstMissingFile(const ProgramFiles& files) {
  // With an error code, a file that cannot be examined counts as missing instead of throwing.
  std::error_code ec;
  std::vector<std::string> needed{files.quillon};
  needed.insert(needed.end(), files.plugins.begin(), files.plugins.end());
  needed.push_back(files.dataFolder + "Menu_ENG.txt");
  for (const std::string& file : needed)
    if (!fs::exists(file, ec)) return file;
  return {};
}

}  // namespace viewer
