// The viewer program, SolvaneTV (installed as solvane-tv): its main (program_main.h) on the files
// of the build or the install it runs from (run from the build tree, the build's; installed, those
// of its install: its library folder, its data under share).
#include <iterator>

#include "viewer/app/program_files.h"
#include "viewer/app/program_main.h"

namespace {

// The plug-ins the viewer's graphs are built from, by their file names (the installed ones are in
// the install's plug-in folder; a build lists its own beside the viewer).
const char* const kPlugins[] = {DTV_VIEWER_PLUGINS};

}  // namespace

int main(int argc, char** argv) {
  return viewer::ProgramMain(
      argc, argv,
      viewer::ProgramFilesFor(viewer::RunningProgramFolder(), QUILLON_FILE, {std::begin(kPlugins), std::end(kPlugins)}));
}
