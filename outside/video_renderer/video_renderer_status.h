// What the video renderer tells about its presentation beyond the platform's quality properties
// (IQualProp): the largest sync offset, and a log of the frames it presented, for the viewer's
// diagnostics and the tests of picture and sound in step.
#pragma once

#include "platform/com/unknown.h"
#include "platform/win32/types.h"

// {6B0E4C61-1F0A-4E5B-9A7D-3C2E8F5D4A91}
DEFINE_GUID(IID_IVideoRendererStatus, 0x6B0E4C61, 0x1F0A, 0x4E5B, 0x9A, 0x7D, 0x3C, 0x2E, 0x8F, 0x5D, 0x4A, 0x91);

// One frame presented: its sample time and when it was shown, in stream time on the graph clock and
// on the platform's clock (100-ns units), and its centre pixel (0x00RRGGBB).
struct PresentedFrame {
  LONGLONG sampleTime;
  LONGLONG presentedAt;
  LONGLONG shownAt;
  DWORD centre;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IVideoRendererStatus : IUnknown {
  // The latest a frame drawn on the clock was drawn after its sample time (100-ns units).
  virtual HRESULT GetLargestSyncOffset(LONGLONG* offset) = 0;  // 3
  // Up to `capacity` of the last frames presented, oldest first; `count` gets how many. The log
  // keeps the last 4096.
  virtual HRESULT GetPresentLog(PresentedFrame* frames, DWORD capacity, DWORD* count) = 0;  // 4
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
