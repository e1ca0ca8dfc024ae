// The files the viewer program opens from where it is: the media graph library, its plug-ins and
// the folder of its language files and still-capture sound. Run from the build tree it opens the
// build's own; installed, those of its install (cmake/install.cmake), never the build tree's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace viewer {

struct ProgramFiles {
  std::string quillon;               // the media graph library
  std::vector<std::string> plugins;  // the plug-ins the graphs are built from
  std::string dataFolder;            // the language files and the capture sound, ending in '/'
};

// The folder of the running program.
std::filesystem::path RunningProgramFolder();

// The built files: `quillon` and `plugins` as the build placed them, the data beside the program
// in `buildFolder`.
ProgramFiles BuiltProgramFiles(const std::string& quillon, const std::vector<std::string>& plugins,
                               const std::filesystem::path& buildFolder);

// The installed files, seen from the folder of the installed viewer (bin under the prefix): the
// files of the same names in the program's own library folder (plug-ins under plugins/) and the
// data folder under share.
ProgramFiles InstalledProgramFiles(const std::filesystem::path& viewerFolder, const std::string& quillon,
                                   const std::vector<std::string>& plugins);

// The list the build writes beside the viewer it builds (never installed): the media graph library
// and then each plug-in, a full path a line.
inline constexpr char kBuiltFilesList[] = "built-files.txt";

// The files of a program in `programFolder`: the built ones when the build's list is there (the
// data beside the program), else the installed ones of the names `quillon` and `plugins` give.
// No folder of the build is compiled into the program.
ProgramFiles ProgramFilesFor(const std::filesystem::path& programFolder, const std::string& quillon,
                             const std::vector<std::string>& plugins);

// The first of the files or the data folder's language file that is missing; empty when all are there.
std::string FirstMissingFile(const ProgramFiles& files);

}  // namespace viewer
