// The compressed media types the playback readers offer for a stream the demuxer chose (what the
// outside video and audio decoders take), and AAC in the ADTS framing the AAC decoder reads.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dshow/media_type.h"
#include "platform/win32/types.h"

struct AVCodecParameters;

namespace streamsource {

// False when no decoder of the graph takes the stream.
bool videoTypeOf(const AVCodecParameters& codec, CMediaType* type);
bool audioTypeOf(const AVCodecParameters& codec, CMediaType* type);
// Caption packets go to the caption renderer as a transport stream.
CMediaType captionType();

// An AAC frame without its ADTS header gets one made from the stream's configuration (two bytes of
// AudioSpecificConfig at least); frames that have one pass unchanged, and so does a frame whose
// configuration cannot be read.
void addAdtsHeader(const AVCodecParameters& codec, std::vector<std::uint8_t>& frame);

}  // namespace streamsource
