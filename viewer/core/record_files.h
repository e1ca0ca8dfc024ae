// The files of one recording: its media file and its ".OOO" description. Neither is ever written
// over: two viewers recording one channel in one second, a restart within the second or a file of
// the name copied in by the user each keep their own file. The writer makes the media file new,
// under the next free name ("<stem>-2.dts") when its name is taken; the description follows the
// name actually written and is made new the same way.
#pragma once

#include <string>

#include "platform/win32/types.h"
#include "viewer/core/data_store_records.h"

namespace viewer {

// The file the running recording writes, as the library tells it (`asked`, or the next free name
// when another viewer or a file left from before has it; `asked` when the library cannot tell),
// kept in `record` as its media path.
std::u16string KeepRecordingFileWritten(RECORD_LIST_INFO& record, const std::u16string& asked);
// Creates the ".OOO" description of the recording written to `media`: "<device data folder><the
// media file's name without its extension>.OOO", or the next free name when that is taken (a
// description left by another recording is kept as it is, but one that names `media`, which the
// library has just made new, is stale and goes). Opened as OpenRecordInfoFile opens it (read and
// write, others may read); INVALID_HANDLE_VALUE when it cannot be made.
HANDLE CreateRecordInfoFile(const std::u16string& media);
// Puts the bytes written so far through the description `file` on the disk, on a thread of its
// own: a disk busy with other writes can hold a flush for a second and more, which the window
// thread (whose Record and Stop start and end recordings) must not wait for. The caller's handle
// stays its own to write, close or delete as before. A flush that fails is traced.
void FlushRecordInfoFileAside(HANDLE file);
// Returns once every flush asked for has been made (at the viewer's end).
void WaitForRecordInfoFlushes();

}  // namespace viewer
