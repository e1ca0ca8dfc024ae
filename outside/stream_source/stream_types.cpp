/*
 * Translates between libavcodec's stream parameters and what a DirectShow graph connects with. The
 * two type functions map a codec to a subtype, fill a format block from clamped stream values and
 * write the caller's type only on success; a false result means the stream gets no pin. The ADTS
 * function works later, on each audio frame, and leaves the frame as it was whenever it cannot
 * build a valid header.
 */
#include "outside/stream_source/stream_types.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "medialib/demux_media_types.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/standard_classes.h"

namespace streamsource {

namespace {

constexpr int kMaxDimension = 8192;
constexpr std::size_t kAdtsHeaderBytes = 7;
// The ADTS length field has 13 bits and counts the header too, so the largest payload that can be
// framed is 8191 - 7 = 8184 bytes.
constexpr std::size_t kMaxAdtsFrame = 0x1FFF;

}  // namespace

bool videoTypeOf(const AVCodecParameters& codec, CMediaType* type) {
  const GUID* subtype = nullptr;
  switch (codec.codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO: subtype = &MEDIASUBTYPE_MPEG2_VIDEO; break;
    case AV_CODEC_ID_H264: subtype = &MEDIASUBTYPE_H264; break;
    case AV_CODEC_ID_MPEG4: subtype = &MEDIASUBTYPE_MP4V; break;  // AVI files' usual pictures
    default: return false;
  }
  CMediaType made;  // a fresh type: the caller's may hold a format block already
  made.InitMediaType();
  made.SetType(&MEDIATYPE_Video);
  made.SetSubtype(subtype);
  made.SetFormatType(&FORMAT_VideoInfo);
  made.SetTemporalCompression(TRUE);
  VIDEOINFOHEADER info{};
  // The size comes from the stream and may be unknown (0) or damaged; the clamp keeps the
  // rectangles and the bitmap header within 0 to 8192.
  const LONG width = std::clamp(codec.width, 0, kMaxDimension);
  const LONG height = std::clamp(codec.height, 0, kMaxDimension);
  info.rcSource = {0, 0, width, height};
  info.rcTarget = info.rcSource;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  made.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
  *type = made;
  return true;
}

bool audioTypeOf(const AVCodecParameters& codec, CMediaType* type) {
  const GUID* subtype = nullptr;
  switch (codec.codec_id) {
    case AV_CODEC_ID_AAC: subtype = &MEDIASUBTYPE_OrrelAacAdts; break;
    case AV_CODEC_ID_AAC_LATM: subtype = &MEDIASUBTYPE_OrrelAacLatm; break;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2: subtype = &MEDIASUBTYPE_MPEG1Payload; break;
    case AV_CODEC_ID_MP3: subtype = &MEDIASUBTYPE_MPEG2_AUDIO; break;
    case AV_CODEC_ID_AC3: subtype = &MEDIASUBTYPE_DOLBY_AC3; break;
    case AV_CODEC_ID_DTS: subtype = &MEDIASUBTYPE_DTS; break;
    default: return false;
  }
  CMediaType made;  // a fresh type: the caller's may hold a format block already
  made.InitMediaType();
  made.SetType(&MEDIATYPE_Audio);
  made.SetSubtype(subtype);
  made.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wave{};
  // An unknown channel count of 0 becomes 1, while an unknown sample rate stays 0.
  wave.nChannels = static_cast<WORD>(std::clamp(codec.ch_layout.nb_channels, 1, 8));
  wave.nSamplesPerSec = static_cast<DWORD>(std::clamp(codec.sample_rate, 0, 192000));
  made.SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof(wave));
  *type = made;
  return true;
}

CMediaType captionType() {
  CMediaType type;
  type.InitMediaType();
  type.SetType(&MEDIATYPE_Stream);
  type.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
  return type;
}

void addAdtsHeader(const AVCodecParameters& codec, std::vector<std::uint8_t>& frame) {
  if (codec.codec_id != AV_CODEC_ID_AAC) return;
  // The mask 0xF6 checks the last four sync bits and the two layer bits, which are 0 in ADTS, and
  // ignores the MPEG version and CRC bits: 0xF0, 0xF1, 0xF8 and 0xF9 all count.
  if (frame.size() >= 2 && frame[0] == 0xFF && (frame[1] & 0xF6) == 0xF0) return;  // ADTS already
  if (codec.extradata == nullptr || codec.extradata_size < 2) return;
  const std::size_t total = frame.size() + kAdtsHeaderBytes;
  if (total > kMaxAdtsFrame) return;
  // Example: extradata 0x12 0x10 gives object type 2, rate index 4 (44100 Hz) and 2 channels.
  const int objectType = codec.extradata[0] >> 3;                                          // 5 bits
  const int rateIndex = ((codec.extradata[0] & 0x07) << 1) | (codec.extradata[1] >> 7);    // 4 bits
  const int channels = (codec.extradata[1] >> 3) & 0x0F;                                  // 4 bits
  // ADTS stores the object type less one in two bits, so only 1 to 4 fit. Rate indexes 13 and 14
  // are reserved, and 15 announces an explicit rate that ADTS cannot carry.
  if (objectType < 1 || objectType > 4 || rateIndex > 12) return;
  // With the example above and a 1000-byte frame, total is 1007 and the bytes are FF F1 50 80 7D
  // FF FC.
  const std::uint8_t header[kAdtsHeaderBytes] = {
      0xFF,
      0xF1,  // MPEG-4, no CRC
      static_cast<std::uint8_t>(((objectType - 1) << 6) | (rateIndex << 2) | (channels >> 2)),
      static_cast<std::uint8_t>(((channels & 3) << 6) | (total >> 11)),
      static_cast<std::uint8_t>((total >> 3) & 0xFF),
      static_cast<std::uint8_t>(((total & 7) << 5) | 0x1F),
      0xFC,
  };
  frame.insert(frame.begin(), header, header + kAdtsHeaderBytes);
}

}  // namespace streamsource
