// What the audio renderer tells about its playing, for the viewer's diagnostics and the tests: the
// sample frames it received and played, and where they go.
#pragma once

#include "platform/com/unknown.h"
#include "platform/win32/types.h"

// {5E1D3B77-3C0F-4F7E-A8C2-4B9E2D61A0F3}
DEFINE_GUID(IID_IAudioRendererStatus, 0x5E1D3B77, 0x3C0F, 0x4F7E, 0xA8, 0xC2, 0x4B, 0x9E, 0x2D, 0x61, 0xA0, 0xF3);

// Where the renderer's sound goes.
inline constexpr DWORD kAudioOutputSilent = 0;  // no audio device: a silent sink paced by the graph clock
inline constexpr DWORD kAudioOutputDevice = 1;  // the system's default audio output

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IAudioRendererStatus : IUnknown {
  // 48 kHz stereo frames taken in since the renderer was made (a sample is taken once the clock
  // is within the sink's lead of its time).
  virtual HRESULT GetReceivedFrames(ULONGLONG* frames) = 0;  // 3
  // Frames played: those whose time the graph clock has reached (untimed samples follow the one
  // before; without a clock all play at once); frames dropped by a stop or a flush do not count.
  virtual HRESULT GetPlayedFrames(ULONGLONG* frames) = 0;  // 4
  virtual HRESULT GetOutputKind(DWORD* kind) = 0;           // 5
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
