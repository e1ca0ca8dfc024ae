// The viewer program's main: binds the media graph library (loaded by ordinal, as it ships), makes
// sure the system's plug-ins are registered and the user's settings exist (a first start installs
// for the user, in the desktop's language), then runs the viewer's WinMain with the command line (a
// file named there plays in the main window; one that cannot be read is told why, in the user's
// language, before any window). The devices are those the driver host finds: the simulated boards
// unless the settings attach others.
#pragma once

#include "viewer/app/program_files.h"

namespace viewer {

// The viewer program run with the command line `argc`/`argv` on `files` (the build's or the
// install's, program_files.h); what main returns.
int ProgramMain(int argc, char** argv, const ProgramFiles& files);

}  // namespace viewer
