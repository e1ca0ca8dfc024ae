// The media types the library gives the demultiplexer's output pins: eleven constant templates,
// chosen by a media index when a pin is made or by a stream-type code when a channel's pin is
// retyped. Each template's format block is constant data of the library; a built media type
// points at it, so it is handed to the demultiplexer (which copies it) and never freed.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "platform/dshow/media_type.h"
#include "platform/win32/types.h"

// Subtypes the outside decoders take for H.264 video and for AAC in ADTS and in LATM framing.
DEFINE_GUID(MEDIASUBTYPE_OrrelH264, 0x8D2D71CB, 0x243F, 0x45E3, 0xB2, 0xD8, 0x5F, 0xD7, 0x96, 0x7E, 0xC0, 0x9B);
DEFINE_GUID(MEDIASUBTYPE_OrrelAacAdts, 0xCCB1D992, 0x5D55, 0x402C, 0x93, 0xC1, 0x34, 0x84, 0x2E, 0x45, 0xBB, 0xAE);
DEFINE_GUID(MEDIASUBTYPE_OrrelAacLatm, 0xB4CEBDA5, 0xA54F, 0x4C1F, 0x8A, 0xB7, 0xDD, 0x8D, 0x3F, 0xE8, 0x15, 0xD1);

namespace medialib {

enum class DemuxMediaTemplate : BYTE {
  Mpeg2Video,
  H264Video,
  Ac3Audio,
  DtsAudio,
  Mpeg2Audio,
  Mpeg1AudioPayload,
  AacAdtsAudio,
  AacLatmAudio,
  Mpeg2TransportStream,
  Mpeg2SectionsNoSubtype,
  Mpeg2SectionsData,
};
inline constexpr std::size_t kDemuxMediaTemplateCount = 11;

// Zeroes `mt` and fills it with the template; the format points at the constant block.
void BuildDemuxPinMediaType(DemuxMediaTemplate which, AM_MEDIA_TYPE* mt);
// The template's constant format block (empty for the stream and section templates).
std::span<const BYTE> demuxFormatBlock(DemuxMediaTemplate which);

// The template of a pin's media index (pin creation), or none.
std::optional<DemuxMediaTemplate> templateForMediaIndex(DWORD mediaIndex);
// The template of a stream-type code (a channel's pin retyped), or none.
std::optional<DemuxMediaTemplate> templateForStreamType(DWORD streamType);

}  // namespace medialib
