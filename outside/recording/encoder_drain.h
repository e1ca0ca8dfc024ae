// How a multiplexer gets the last of its encoders' output before it closes: a recording stops by
// taking the graph out of the running state, and the state change reaches the multiplexer before
// the encoders upstream of it (downstream filters go first), so the multiplexer asks each encoder
// connected to it to code and deliver what it still holds (an MP3 encoder keeps several frames).
#pragma once

#include "platform/com/unknown.h"
#include "platform/win32/types.h"

// {C2409C27-57DF-4E16-94F2-F8A2AE058249}
DEFINE_GUID(IID_IOrrelEncoderDrain, 0xC2409C27, 0x57DF, 0x4E16, 0x94, 0xF2, 0xF8, 0xA2, 0xAE, 0x05, 0x82, 0x49);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IOrrelEncoderDrain : IUnknown {
  // Codes what the encoder holds and delivers it downstream now, on the caller's thread; the
  // encoder then starts afresh. S_OK also when it held nothing.
  virtual HRESULT DrainNow() = 0;  // 3
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
