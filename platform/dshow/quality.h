// IQualProp: what a video renderer reports of its own presentation, as the platform defines it (in
// its slot order, with its IID): frames dropped and drawn, the frame rate achieved (frames a second
// times 100), the jitter (standard deviation of the time between frames drawn, in milliseconds),
// and the mean and standard deviation of the sync offset (how late a frame was drawn after its
// sample time on the graph clock, in milliseconds).
#pragma once

#include "platform/com/unknown.h"
#include "platform/win32/status.h"

DEFINE_GUID(IID_IQualProp, 0x1BD0ECB0, 0xF8E2, 0x11CE, 0xAA, 0xC6, 0x00, 0x20, 0xAF, 0x0B, 0x99, 0xA3);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IQualProp : IUnknown {
  virtual HRESULT get_FramesDroppedInRenderer(int* pcFrames) = 0;  // 3
  virtual HRESULT get_FramesDrawn(int* pcFramesDrawn) = 0;          // 4
  virtual HRESULT get_AvgFrameRate(int* piAvgFrameRate) = 0;        // 5
  virtual HRESULT get_Jitter(int* iJitter) = 0;                     // 6
  virtual HRESULT get_AvgSyncOffset(int* piAvg) = 0;                // 7
  virtual HRESULT get_DevSyncOffset(int* piDev) = 0;                // 8
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
