// The demultiplexer pin templates and their format blocks. The blocks are bytes as the decoders
// expect them: little-endian WAVEFORMATEX records (the MPEG ones with the 22-byte MPEG-1 wave
// extension; AC-3 carries the MPEG format tag on purpose) and two MPEG2VIDEOINFO records (a
// VIDEOINFOHEADER2, the MPEG-2 fields and the sequence header).
#include "medialib/demux_media_types.h"

#include <cstring>

#include "filters/demux/orrel_demux.h"
#include "medialib/graph_manager.h"
#include "medialib/trace.h"
#include "platform/dshow/mpeg2.h"
#include "platform/dshow/standard_classes.h"

namespace medialib {
namespace {

constexpr BYTE kWaveFormatAc3[40] = {
    0x50, 0x00,  // wFormatTag 0x0050
    0x06, 0x00,  // nChannels 6
    0x80, 0xBB, 0x00, 0x00,  // nSamplesPerSec 48000
    0x00, 0x7D, 0x00, 0x00,  // nAvgBytesPerSec 32000
    0x01, 0x00,  // nBlockAlign 1
    0x00, 0x00,  // wBitsPerSample 0
    0x16, 0x00,  // cbSize 22
    0x00, 0x00,  // fwHeadLayer 0
    0x00, 0x00, 0x03, 0x00,  // dwHeadBitrate 196608
    0x01, 0x00,  // fwHeadMode 1
    0x01, 0x00,  // fwHeadModeExt 1
    0x01, 0x00,  // wHeadEmphasis 1
    0x1C, 0x00,  // fwHeadFlags 0x001C
    0x00, 0x00, 0x00, 0x00,  // dwPTSLow 0
    0x00, 0x00, 0x00, 0x00,  // dwPTSHigh 0
};
constexpr BYTE kWaveFormatMp2[40] = {
    0x50, 0x00,  // wFormatTag 0x0050
    0x02, 0x00,  // nChannels 2
    0x80, 0xBB, 0x00, 0x00,  // nSamplesPerSec 48000
    0x00, 0x7D, 0x00, 0x00,  // nAvgBytesPerSec 32000
    0x01, 0x00,  // nBlockAlign 1
    0x00, 0x00,  // wBitsPerSample 0
    0x16, 0x00,  // cbSize 22
    0x02, 0x00,  // fwHeadLayer 2
    0x00, 0xE8, 0x03, 0x00,  // dwHeadBitrate 256000
    0x01, 0x00,  // fwHeadMode 1
    0x01, 0x00,  // fwHeadModeExt 1
    0x01, 0x00,  // wHeadEmphasis 1
    0x16, 0x00,  // fwHeadFlags 0x0016
    0x00, 0x00, 0x00, 0x00,  // dwPTSLow 0
    0x00, 0x00, 0x00, 0x00,  // dwPTSHigh 0
};
constexpr BYTE kWaveFormatMp1[40] = {
    0x50, 0x00,  // wFormatTag 0x0050
    0x02, 0x00,  // nChannels 2
    0x80, 0xBB, 0x00, 0x00,  // nSamplesPerSec 48000
    0x00, 0x7D, 0x00, 0x00,  // nAvgBytesPerSec 32000
    0x00, 0x03,  // nBlockAlign 768
    0x00, 0x00,  // wBitsPerSample 0
    0x16, 0x00,  // cbSize 22
    0x02, 0x00,  // fwHeadLayer 2
    0x00, 0xE8, 0x03, 0x00,  // dwHeadBitrate 256000
    0x01, 0x00,  // fwHeadMode 1
    0x01, 0x00,  // fwHeadModeExt 1
    0x01, 0x00,  // wHeadEmphasis 1
    0x1C, 0x00,  // fwHeadFlags 0x001C
    0x00, 0x00, 0x00, 0x00,  // dwPTSLow 0
    0x00, 0x00, 0x00, 0x00,  // dwPTSHigh 0
};
constexpr BYTE kWaveFormatDts[20] = {
    0x01, 0x02,  // wFormatTag 0x0201
    0x05, 0x00,  // nChannels 5
    0x80, 0xBB, 0x00, 0x00,  // nSamplesPerSec 48000
    0x34, 0x18, 0x00, 0x00,  // nAvgBytesPerSec 6196
    0xEE, 0x03,  // nBlockAlign 1006
    0x00, 0x00,  // wBitsPerSample 0
    0x02, 0x00,  // cbSize 2
    0x13, 0x10,  // extra bytes
};
constexpr BYTE kWaveFormatAac[23] = {
    0xFF, 0x00,  // wFormatTag 0x00FF
    0x02, 0x00,  // nChannels 2
    0x80, 0xBB, 0x00, 0x00,  // nSamplesPerSec 48000
    0x9F, 0x24, 0x00, 0x00,  // nAvgBytesPerSec 9375
    0x12, 0x01,  // nBlockAlign 274
    0x00, 0x00,  // wBitsPerSample 0
    0x05, 0x00,  // cbSize 5
    0x13, 0x10, 0x00, 0x00, 0x00,  // AAC-LC 48 kHz stereo configuration, three zeros
};
constexpr BYTE kMpeg2VideoInfoA[218] = {
    // rcSource 0, 0, 720, 480
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x02, 0x00, 0x00, 0xE0, 0x01, 0x00, 0x00,
    // rcTarget 0, 0, 0, 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x09, 0x3D, 0x00,  // dwBitRate 4000000
    0x00, 0x00, 0x00, 0x00,  // dwBitErrorRate 0
    0x63, 0x17, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,  // AvgTimePerFrame 333667
    0x00, 0x00, 0x00, 0x00,  // dwInterlaceFlags 0
    0x00, 0x00, 0x00, 0x00,  // dwCopyProtectFlags 0
    0x04, 0x00, 0x00, 0x00,  // dwPictAspectRatioX 4
    0x03, 0x00, 0x00, 0x00,  // dwPictAspectRatioY 3
    0x00, 0x00, 0x00, 0x00,  // dwControlFlags 0
    0x00, 0x00, 0x00, 0x00,  // dwReserved2 0
    0x28, 0x00, 0x00, 0x00,  // biSize 40
    0xD0, 0x02, 0x00, 0x00,  // biWidth 720
    0xE0, 0x01, 0x00, 0x00,  // biHeight 480
    0x00, 0x00,  // biPlanes 0
    0x00, 0x00,  // biBitCount 0
    0x00, 0x00, 0x00, 0x00,  // biCompression 0
    0x00, 0x00, 0x00, 0x00,  // biSizeImage 0
    0xD0, 0x07, 0x00, 0x00,  // biXPelsPerMeter 2000
    0x27, 0xCF, 0x00, 0x00,  // biYPelsPerMeter 53031
    0x00, 0x00, 0x00, 0x00,  // biClrUsed 0
    0x00, 0x00, 0x00, 0x00,  // biClrImportant 0
    0x98, 0xF4, 0x06, 0x00,  // dwStartTimeCode 455832
    0x56, 0x00, 0x00, 0x00,  // cbSequenceHeader 86
    0x02, 0x00, 0x00, 0x00,  // dwProfile 2
    0x02, 0x00, 0x00, 0x00,  // dwLevel 2
    0x00, 0x00, 0x00, 0x00,  // dwFlags 0
    0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0x09, 0xC4, 0x23, 0x81, 0x10, 0x11, 0x11, 0x12,  // sequence header
    0x12, 0x12, 0x13, 0x13, 0x13, 0x13, 0x14, 0x14, 0x14, 0x14, 0x14, 0x15, 0x15, 0x15, 0x15, 0x15,
    0x15, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17,
    0x18, 0x18, 0x18, 0x19, 0x18, 0x18, 0x18, 0x19, 0x1A, 0x1A, 0x1A, 0x1A, 0x19, 0x1B, 0x1B, 0x1B,
    0x1B, 0x1B, 0x1C, 0x1C, 0x1C, 0x1C, 0x1E, 0x1E, 0x1E, 0x1F, 0x1F, 0x21, 0x00, 0x00, 0x01, 0xB5,
    0x14, 0x82, 0x00, 0x01, 0x00, 0x00,
};
constexpr BYTE kMpeg2VideoInfoB[182] = {
    // rcSource 0, 0, 0, 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // rcTarget 0, 0, 0, 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,  // dwBitRate 0
    0x00, 0x00, 0x00, 0x00,  // dwBitErrorRate 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // AvgTimePerFrame 0
    0x00, 0x00, 0x00, 0x00,  // dwInterlaceFlags 0
    0x00, 0x00, 0x00, 0x00,  // dwCopyProtectFlags 0
    0x40, 0x01, 0x00, 0x00,  // dwPictAspectRatioX 320
    0xB4, 0x00, 0x00, 0x00,  // dwPictAspectRatioY 180
    0x00, 0x00, 0x00, 0x00,  // dwControlFlags 0
    0x00, 0x00, 0x00, 0x00,  // dwReserved2 0
    0x00, 0x00, 0x00, 0x00,  // biSize 0
    0x80, 0x07, 0x00, 0x00,  // biWidth 1920
    0x38, 0x04, 0x00, 0x00,  // biHeight 1080
    0x00, 0x00,  // biPlanes 0
    0x00, 0x00,  // biBitCount 0
    0x41, 0x56, 0x43, 0x31,  // biCompression "AVC1"
    0x00, 0x00, 0x00, 0x00,  // biSizeImage 0
    0x00, 0x00, 0x00, 0x00,  // biXPelsPerMeter 0
    0x00, 0x00, 0x00, 0x00,  // biYPelsPerMeter 0
    0x00, 0x00, 0x00, 0x00,  // biClrUsed 0
    0x00, 0x00, 0x00, 0x00,  // biClrImportant 0
    0x00, 0x00, 0x00, 0x00,  // dwStartTimeCode 0
    0x26, 0x00, 0x00, 0x00,  // cbSequenceHeader 38
    0x42, 0x00, 0x00, 0x00,  // dwProfile 66
    0x0C, 0x00, 0x00, 0x00,  // dwLevel 12
    0x04, 0x00, 0x00, 0x00,  // dwFlags 4
    0x00, 0x1D,  // parameter set length 29
    0x27, 0x42, 0xE0, 0x0C, 0x95, 0x90, 0x14, 0x19, 0xF9, 0xE1, 0x00, 0x00, 0x07, 0xD2, 0x00, 0x00,
    0x75, 0x30, 0x62, 0x40, 0x06, 0x95, 0x00, 0x09, 0xDF, 0xFA, 0x71, 0x80, 0x20,
    0x00, 0x05,  // parameter set length 5
    0x28, 0xCA, 0x81, 0x5C, 0x80,
    0xFD, 0xFD, 0xFD, 0xFD, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,  // twelve further bytes of the block
};

struct TemplateRow {
  DemuxMediaTemplate which;
  GUID major;
  GUID subtype;
  ULONG sampleSize;
  GUID formatType;
  std::span<const BYTE> format;
};

// Every template has fixed-size samples and no temporal compression.
constexpr auto kTemplates = std::to_array<TemplateRow>({
    {DemuxMediaTemplate::Mpeg2Video, MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, 1, FORMAT_MPEG2Video, kMpeg2VideoInfoA},
    {DemuxMediaTemplate::H264Video, MEDIATYPE_Video, MEDIASUBTYPE_OrrelH264, 1, FORMAT_MPEG2Video, kMpeg2VideoInfoB},
    {DemuxMediaTemplate::Ac3Audio, MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, 1, FORMAT_WaveFormatEx, kWaveFormatAc3},
    {DemuxMediaTemplate::DtsAudio, MEDIATYPE_Audio, MEDIASUBTYPE_DTS, 1, FORMAT_WaveFormatEx, kWaveFormatDts},
    {DemuxMediaTemplate::Mpeg2Audio, MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, 1, FORMAT_WaveFormatEx, kWaveFormatMp2},
    {DemuxMediaTemplate::Mpeg1AudioPayload, MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Payload, 1, FORMAT_WaveFormatEx,
     kWaveFormatMp1},
    {DemuxMediaTemplate::AacAdtsAudio, MEDIATYPE_Audio, MEDIASUBTYPE_OrrelAacAdts, 1, FORMAT_WaveFormatEx,
     kWaveFormatAac},
    {DemuxMediaTemplate::AacLatmAudio, MEDIATYPE_Audio, MEDIASUBTYPE_OrrelAacLatm, 1, FORMAT_WaveFormatEx,
     kWaveFormatAac},
    {DemuxMediaTemplate::Mpeg2TransportStream, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT, 188, FORMAT_None, {}},
    {DemuxMediaTemplate::Mpeg2SectionsNoSubtype, MEDIATYPE_MPEG2_SECTIONS, MEDIASUBTYPE_None, 0, FORMAT_None, {}},
    {DemuxMediaTemplate::Mpeg2SectionsData, MEDIATYPE_MPEG2_SECTIONS, MEDIASUBTYPE_MPEG2DATA, 0, FORMAT_None, {}},
});
static_assert(kTemplates.size() == kDemuxMediaTemplateCount);

constexpr bool templateRowsInOrder() {
  for (std::size_t i = 0; i < kTemplates.size(); ++i) {
    if (static_cast<std::size_t>(kTemplates[i].which) != i) return false;
  }
  return true;
}
static_assert(templateRowsInOrder());

using T = DemuxMediaTemplate;
using Choice = std::optional<DemuxMediaTemplate>;
constexpr Choice kNone = std::nullopt;

// Media index of pin creation -> template; 9 names none, nor does anything past the table.
constexpr std::array<Choice, 16> kByMediaIndex = {
    T::Mpeg2Video,           T::Mpeg2Video,         T::H264Video,
    T::Ac3Audio,             T::AacAdtsAudio,       T::AacLatmAudio,
    T::Mpeg1AudioPayload,    T::Mpeg2Audio,         T::DtsAudio,
    kNone,                   T::Mpeg2SectionsData,  T::Mpeg2TransportStream,
    T::Mpeg2TransportStream, T::Mpeg2SectionsNoSubtype, T::Mpeg2SectionsNoSubtype,
    T::Mpeg2TransportStream,
};

// Stream-type code -> template; 10 and 13 name none, nor does anything from 20 on.
constexpr std::array<Choice, 20> kByStreamType = {
    T::Mpeg2Video,             T::Mpeg2Video,           T::Mpeg2SectionsNoSubtype, T::H264Video,
    T::Mpeg2SectionsNoSubtype, T::Ac3Audio,             T::Mpeg1AudioPayload,      T::Mpeg2Audio,
    T::AacAdtsAudio,           T::AacLatmAudio,         kNone,                     T::Mpeg2TransportStream,
    T::Mpeg2TransportStream,   kNone,                   T::Mpeg2SectionsNoSubtype, T::Mpeg2SectionsData,
    T::Mpeg2SectionsNoSubtype, T::Mpeg2TransportStream, T::Mpeg2TransportStream,  T::DtsAudio,
};

constexpr char kSetDemuxChannelMediaType[] = "MyFilterGraph::SetDemuxChannelMediaType";

}  // namespace

void BuildDemuxPinMediaType(DemuxMediaTemplate which, AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return;
  const TemplateRow& row = kTemplates[static_cast<std::size_t>(which)];
  std::memset(mt, 0, sizeof *mt);
  mt->majortype = row.major;
  mt->subtype = row.subtype;
  mt->bFixedSizeSamples = TRUE;
  mt->bTemporalCompression = FALSE;
  mt->lSampleSize = row.sampleSize;
  mt->formattype = row.formatType;
  mt->pUnk = nullptr;
  mt->cbFormat = static_cast<ULONG>(row.format.size());
  // The demultiplexer only reads (and copies) the block.
  mt->pbFormat = row.format.empty() ? nullptr : const_cast<BYTE*>(row.format.data());
}

std::span<const BYTE> demuxFormatBlock(DemuxMediaTemplate which) {
  return kTemplates[static_cast<std::size_t>(which)].format;
}

std::optional<DemuxMediaTemplate> templateForMediaIndex(DWORD mediaIndex) {
  return mediaIndex < kByMediaIndex.size() ? kByMediaIndex[mediaIndex] : kNone;
}

std::optional<DemuxMediaTemplate> templateForStreamType(DWORD streamType) {
  return streamType < kByStreamType.size() ? kByStreamType[streamType] : kNone;
}

HRESULT MyFilterGraph::SetDemuxChannelMediaType(BYTE channelId, DWORD streamType) {
  DemuxChannelNode* channel = FindDemuxChannel(channelId);
  if (channel == nullptr) {
    QuillonTrace(kSetDemuxChannelMediaType, "no demultiplexer channel has this id");
    return E_FAIL;
  }
  // Codes without a template leave the pin as it is rather than give it an undefined type.
  const auto which = templateForStreamType(streamType);
  if (!which) {
    QuillonTrace(kSetDemuxChannelMediaType, "the stream type has no media type");
    return E_FAIL;
  }
  auto* demux = component<IMpeg2Demultiplexer>(Component::DemuxPinControl);
  if (demux == nullptr) return E_FAIL;
  AM_MEDIA_TYPE mt;
  BuildDemuxPinMediaType(*which, &mt);
  return demux->SetOutputPinMediaType(channel->PinName, &mt);
}

}  // namespace medialib
