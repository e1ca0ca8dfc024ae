// Building and tearing down the graphs the media library makes for the viewer: the live digital-TV
// graph of the selected device (front graph, the device's own set-up, the video window and the
// rear graph with a "Video" and an "Audio" demultiplexer channel), the rear graph alone when the
// program's stream types change, the graph that plays a recorded file, and the teardown; and
// filling or emptying the channel, guide-site and schedule views around them.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

// What the rear graph was built with, and what is mapped on its channels now (0xFFFF none).
extern DWORD BuiltVideoStreamType;
extern DWORD BuiltAudioStreamType;
extern WORD MappedVideoPID;
extern WORD MappedAudioPID;
// The demultiplexer channel ids the library wrote back for "Video" and "Audio".
extern BYTE VideoChannelId;
extern BYTE AudioChannelId;
// The video panel the graphs draw into, fetched from the windows once and kept.
extern HWND GraphVideoWindow;

// Non-zero when the live graph is built (stopped; the media source is then live). A graph that
// exists is torn down whole first. Under GraphLock.
DWORD ConstructDigitalTelevisionDirectShowFilterGraph(LPCWSTR friendlyName, LPCWSTR devicePath);
// The rear graph for the current program: its video and audio channels. The library's result.
DWORD ConstructDigitalTelevisionDefaultAvSegmentFilters();
// The picture awaited: MarkPictureWait notes the renderer's count of pictures drawn (a graph just
// built has drawn none); PictureDrawnSinceMark tells whether it has drawn one since, so that the
// logo cover stays over the video area until there is a picture under it. A renderer made anew
// (a rear graph rebuilt) counts from 0 again; one that cannot tell counts as having drawn.
void MarkPictureWait();
bool PictureDrawnSinceMark();
// Tears the rear graph down and keeps the front graph (the run state is then stopped).
void TearFilterGraphLocked();
// Unmaps the video, then the audio PID and maps the placeholder 0xFFFF in their place; stops at
// the first request the library refuses.
void UnmapCurrentProgramStreams();
// The same, then the caption PID when captions are open, then the data carousel (before a scan).
void UnmapAllProgramStreams();
// Builds the graph that plays a recorded file (mode 0, then once more with mode 1); the failure
// box is shown when both fail. The four out-values are the library's; the third says the file
// carries captions.
DWORD ConstructPlayFileDirectShowFilterGraph(LPCWSTR path, DWORD videoType, WORD videoPid, DWORD audioType,
                                             WORD audioPid, DWORD networkKind, DWORD* out1, DWORD* out2,
                                             DWORD* out3, DWORD* out4);
// Maps (sub-operation 1) or unmaps (0) one PID on a demultiplexer channel; the library's answer.
bool DemuxChannelPidRequest(DWORD subOperation, BYTE channelId, WORD pid);
// Tears every graph down; the media source is then none and the run state stopped.
void DestructDirectShowFilterGraphic();

}  // namespace viewer
