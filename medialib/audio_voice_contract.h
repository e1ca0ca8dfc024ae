// What the library relies on of the outside AAC audio decoder for dual-mono voice selection: one
// private interface driven by method position (0-2 are IUnknown's; no virtual destructor, so a
// caller reaching a method by position lands on the right slot).
#pragma once

#include "platform/com/unknown.h"
#include "platform/win32/types.h"

DEFINE_GUID(IID_IAudioDecoderVoiceControl, 0x0CF000CE, 0xB4F6, 0x4596, 0x97, 0xBC, 0x27, 0x0A, 0xE2, 0x8E, 0xD8, 0x34);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IAudioDecoderVoiceControl : IUnknown {
  virtual HRESULT Reserved3() = 0;  // slot 3, never called by the library
  // (1, voice) selects a voice of a dual-mono stream; (0, 0) returns to the decoder's own choice.
  virtual HRESULT SelectVoice(DWORD fixed, DWORD voice) = 0;  // 4
  // 1 when the stream being decoded has two or more channels, else 0 (file playback's query).
  virtual HRESULT GetStereoFlag(DWORD* stereo) { return E_NOTIMPL; }  // 5
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
