// The four DirectShow filters of a simulated analog capture card, each bound to the card's Board.
// Their analog pins carry the card's own connection lines in the media type's format block (as a
// kernel-streaming medium names a wire on one card), so a pin connects only to the pin of the
// same card that its wire leads to: a crossbar of another card refuses this card's tuner.
//
//   tuner     outputs "Analog Video", "Analog Audio"; IAMTVTuner, IKsPropertySet (the tuner set:
//             mode capabilities and frequency; the card's private set)
//   crossbar  inputs "0: Video Tuner In", "1: Video Composite In", "2: Video SVideo In",
//             "3: Audio Tuner In", "4: Audio Line In"; outputs "0: Video Decoder Out",
//             "1: Audio Decoder Out"; IAMCrossbar
//   TV audio  input "TVAudio In", output "TVAudio Out"; IAMTVAudio
//   capture   inputs "Analog Video In", "Analog Audio In"; outputs "VBI" (raw lines, never
//             streamed), "Capture" (YUY2 at 30 frames a second), "Audio" (48 kHz 16-bit stereo
//             PCM); IAMAnalogVideoDecoder, IAMVideoProcAmp, IKsPropertySet (the video decoder
//             status; the card's private set). While the graph runs, one thread per connected
//             output delivers a frame (or 1600 samples) at each frame time on the platform clock,
//             the first at once.
#pragma once

#include <memory>

#include "platform/dshow/interfaces.h"
#include "sim/analog/board.h"

namespace simanalog {

enum class Part { Tuner, Crossbar, TvAudio, Capture };

// A new filter of `part` on `board`, with one reference.
IBaseFilter* createFilter(Part part, std::shared_ptr<Board> board);

}  // namespace simanalog
