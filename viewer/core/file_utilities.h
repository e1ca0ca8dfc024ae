// Folder services of the viewer: a probe that tells whether a folder can really be written, and
// creation of a whole directory path. Paths are in the platform's form ('\' separators).
#pragma once

#include "platform/win32/types.h"

namespace viewer {

// `probePath` is the folder followed by a probe file name ("...\Test.ZZZ"). Writes "TEST" into the
// probe, reads it back and deletes the probe: 1 when the bytes came back, 0 otherwise. Systems
// older than version 6 are taken as writable without a test.
DWORD CheckDirectoryWritable(LPCWSTR probePath);

// Creates every missing level of `path` (with or without a trailing '\'): 1 when the whole path
// exists afterwards, 0 for an empty path or when a level cannot be created. A path that exists
// as a whole is left as it is.
DWORD CreateDirectoryPath(LPCWSTR path);

}  // namespace viewer
