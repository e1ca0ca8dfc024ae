// The MIDI renderer (CLSID_AVIMIDIRender in platform/dshow/standard_classes.h), which the graph
// builder brings in for a MIDI file's source pin, and the private interfaces a test reaches it
// through. It plays the song on FluidSynth with a General MIDI sound font to the audio output the
// audio renderer uses, or, where there is none, into a silent sink paced by the graph clock; a
// test may hand it a sink of its own, which then takes the sound in place of either.
#pragma once

#include "platform/com/unknown.h"
#include "platform/win32/types.h"

// {C3B1F0A2-6D4E-4B8A-9E27-5A1D3C8F4E61}
DEFINE_GUID(IID_IPcmSink, 0xC3B1F0A2, 0x6D4E, 0x4B8A, 0x9E, 0x27, 0x5A, 0x1D, 0x3C, 0x8F, 0x4E, 0x61);
// {C3B1F0A3-6D4E-4B8A-9E27-5A1D3C8F4E61}
DEFINE_GUID(IID_IMidiRendererOutput, 0xC3B1F0A3, 0x6D4E, 0x4B8A, 0x9E, 0x27, 0x5A, 0x1D, 0x3C, 0x8F, 0x4E, 0x61);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Takes what a renderer plays: 48 kHz 16-bit interleaved stereo, each block once the graph clock
// is within the renderer's lead of its time.
struct IPcmSink : IUnknown {
  virtual HRESULT Play(const SHORT* pcm, ULONG frames) = 0;  // 3
};

struct IMidiRendererOutput : IUnknown {
  // Plays into `sink` (referenced), paced by the graph clock, in place of the audio output or the
  // silent sink; null gives them back. Taken while the filter is stopped only (VFW_E_NOT_STOPPED).
  virtual HRESULT SetSink(IPcmSink* sink) = 0;  // 3
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
