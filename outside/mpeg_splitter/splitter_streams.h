// Which streams of a file the MPEG and AVI splitters deliver, and as what: the analysis's video
// and audio when the decoders take them, else the first picture stream of another codec the video
// decoder takes (MPEG-4 part 2 in AVI files) and the first 16-bit PCM sound (WAVE and AVI files),
// which the audio renderer plays as it is. Kept apart from the filter so that it runs on bytes
// in memory too.
#pragma once

#include "outside/stream_source/media_demux.h"
#include "platform/dshow/media_type.h"

struct AVCodecParameters;

namespace mpegsplitter {

struct ChosenStreams {
  bool video = false;
  CMediaType videoType;
  bool audio = false;
  CMediaType audioType;
};

// The streams of an opened demux. The demux delivers what is chosen (its analysis is made here).
ChosenStreams chooseStreams(streamsource::MediaDemux& demux);

// 16-bit PCM as the audio renderer takes it; false for any other sound or an implausible format.
bool pcmTypeOf(const AVCodecParameters& codec, CMediaType* type);

}  // namespace mpegsplitter
