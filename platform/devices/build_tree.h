// The build tree a program runs in, and where in it the drivers, the driver host and the simulated
// broadcast are. The build writes their paths in a list at the top of its tree (kBuildTreeList),
// never into a program: a program looks for the list from its own folder upward, so that one
// built in the tree finds the build's files, and an installed one (or one copied out of the tree)
// finds none and uses its install's.
#pragma once

#include <filesystem>
#include <string>

namespace devices {

// The list's name; a line a path: `drivers=<folder>`, `host=<program>`, `broadcast=<folder>`.
inline constexpr char kBuildTreeList[] = "dtv-build-tree.txt";

struct BuildTree {
  std::string folder;     // the tree's top folder; empty: the program is not in a build tree
  std::string drivers;    // the built driver deliverables
  std::string host;       // the built driver host program
  std::string broadcast;  // the generated simulated broadcast
};

// The tree of the folder `programFolder` or the nearest folder above it that holds the list;
// empty when none does.
BuildTree findBuildTree(const std::filesystem::path& programFolder);

// The running program's tree (looked up once).
const BuildTree& buildTree();

}  // namespace devices
