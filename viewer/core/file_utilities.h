// Folder and file services of the viewer: a probe that tells whether a folder can really be
// written (and why not), creation of a whole directory path, a file replaced whole by a rename,
// and the user's words for a file error. Paths are in the platform's form ('\' separators).
#pragma once

#include <functional>
#include <string>

#include "platform/win32/types.h"

namespace viewer {

// `probePath` is the folder followed by a probe file name ("...\Test.ZZZ"). Writes "TEST" into the
// probe, reads it back and deletes the probe: 1 when the bytes came back, 0 otherwise. Systems
// older than version 6 are taken as writable without a test.
DWORD CheckDirectoryWritable(LPCWSTR probePath);

// The error of FolderWriteError for a file standing where the folder should be (the platform's
// number for a name that is no folder).
inline constexpr DWORD kErrorNotAFolder = 267;

// Why nothing can be written into `folder` (with or without a trailing '\'): 0 when a probe file
// was written, read back and removed there; ERROR_PATH_NOT_FOUND when the folder is missing,
// kErrorNotAFolder when a file stands in its place, else the probe's error (ERROR_ACCESS_DENIED
// for a folder without permission or on a read-only disk, ERROR_DISK_FULL).
DWORD FolderWriteError(const std::u16string& folder);

// Creates every missing level of `path` (with or without a trailing '\'): 1 when the whole path
// exists afterwards, 0 for an empty path or when a level cannot be created. A path that exists
// as a whole is left as it is.
DWORD CreateDirectoryPath(LPCWSTR path);

// Why a file could not be opened, read or written, in the user's words and language ("the disk is
// full"), without the platform's number. Never empty.
std::u16string DescribeFileError(DWORD error);

// Writes under a passing name beside `path` (`path` + ".new", created empty) what `fill` writes
// into the open file, puts it on the disk and renames the whole file over `path`: a crash at any
// point leaves `path` with either its old bytes or all the new ones. `fill` returns empty when its
// bytes are written, else why not. Empty on success, else why not (the passing file is removed).
std::u16string WriteWholeThenRename(const std::u16string& path, const std::function<std::u16string(HANDLE)>& fill);

}  // namespace viewer
