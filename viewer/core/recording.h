// Recording the live program into the record folder, described by a ".OOO" information file in
// the device data folder, and still pictures of the video.
#pragma once

#include <string>

#include "platform/win32/types.h"

namespace viewer {

// 1 from a successful StartRecord until the recording is finished.
extern DWORD RecordingFlag;
// Cleared at each start; the run-time scan sets it once it has copied the event on air into the
// recording's event name and text.
extern DWORD RecordEventCaptured;

DWORD GetCurrentRecordStatus();
// A program stream (".mpg") rather than a transport stream (".dts"): never on an ISDB device;
// video type 0, 1 or 21 with audio type 5, 6, 7 or 10.
bool RecordsAsMpegStream(DWORD isdb, DWORD videoStreamType, DWORD audioStreamType);

// Live source, graph running, not recording: starts recording the current program. The recording
// counts as started (flag, indicator, ".OOO" file) only when the library took the request. The
// ".OOO" is written at once, its end the start and its length 0, so a recording cut short by a
// crash is still described; the stop writes it whole. A record folder that cannot be written
// (missing, a file in its place, read-only, full) is refused before the library is asked, and a
// refusal of either kind is told in a box (and traced, as the schedule's line for a booked one),
// after the graph's lock is let go.
void StartRecord();
// StartRecord; false when the folder or the library refused the recording (the user was told).
bool StartRecordUnlessRefused();
// Live source, graph running, recording: stops it, writes its ".OOO" file and lists it. A write
// the library's recorder could not make since the last check, or the last bytes the stop could not
// put on the disk, are told as EndRecordingOnFailure tells them.
void StopRecord();
// The 500-ms timer's check while a recording runs: a write the disk refused (full, gone read-only)
// ends the recording there, as EndRecordingOnFailure with the reason in words.
void CheckRecordingWrites();
// Ends the running recording because it cannot go on: stops the library's recording (live
// television goes on), writes the description whole with its real length, lists it, and tells the
// user in a box: `reason` (in the user's words, "the disk is full"), how much was kept in which
// file (its Linux path), then `advice` when not empty. Nothing without a recording.
void EndRecordingOnFailure(const std::u16string& reason, const std::u16string& advice);
// Finishes a running recording whatever the graph's state, before the graph is torn down.
void FinishRecordingOnTeardown();
// The computer is about to sleep: the recording under way ends as StopRecord ends it (described,
// listed), and its file is kept to be told of once the computer is awake again.
void EndRecordingForSleep();
// Awake again: tells the user in a box, once, that the recording ended when the computer went to
// sleep and how much was kept in which file (its Linux path). Nothing when no sleep ended one.
void TellRecordingEndedBySleep();
// With a graph: saves the picture as "Img_<date>_<time>.bmp" in the record folder and plays the
// shutter sound "Capture.wav". Before the renderer has shown a picture the still waits for the
// first one (tried every 200 ms for 5 s); none coming, a message box says that no still was taken,
// and no shutter sounds.
void Capture();

}  // namespace viewer
