/*
 * Picks at most one picture stream and one sound stream of an opened demuxer and describes each as
 * a media type. chooseStreams runs the demuxer's analysis first and keeps its picks where a type
 * can be made for them. Otherwise it walks the container's streams in order and switches the
 * demuxer to the first that fits, with pcmTypeOf building the type for plain sound.
 */
#include "outside/mpeg_splitter/splitter_streams.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "outside/stream_source/stream_types.h"
#include "platform/dshow/formats.h"

namespace mpegsplitter {

bool pcmTypeOf(const AVCodecParameters& codec, CMediaType* type) {
  if (codec.codec_id != AV_CODEC_ID_PCM_S16LE) return false;
  const int channels = codec.ch_layout.nb_channels;
  // The limits keep the WAVEFORMATEX fields below in range: 8 channels give a block of 16 bytes,
  // and at 192000 Hz that is 3,072,000 bytes a second.
  if (channels < 1 || channels > 8 || codec.sample_rate <= 0 || codec.sample_rate > 192000) return false;
  CMediaType made;  // fresh: the caller's type may hold a format block already
  made.InitMediaType();
  made.SetType(&MEDIATYPE_Audio);
  made.SetSubtype(&MEDIASUBTYPE_PCM);
  made.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = static_cast<WORD>(channels);
  wave.nSamplesPerSec = static_cast<DWORD>(codec.sample_rate);
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = static_cast<WORD>(channels * 2);
  wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
  made.SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof(wave));
  *type = made;
  return true;
}

ChosenStreams chooseStreams(streamsource::MediaDemux& demux) {
  ChosenStreams chosen;
  const streamsource::Analysis found = demux.analyse({});
  AVFormatContext* ctx = demux.context();
  if (found.videoIndex >= 0 && streamsource::videoTypeOf(*ctx->streams[found.videoIndex]->codecpar, &chosen.videoType)) {
    chosen.video = true;
  } else {
    // Pictures no recording carries (MPEG-4 part 2, in AVI files) that the video decoder takes.
    for (unsigned i = 0; i < ctx->nb_streams && !chosen.video; ++i) {
      const AVCodecParameters& codec = *ctx->streams[i]->codecpar;
      if (codec.codec_type != AVMEDIA_TYPE_VIDEO || codec.width <= 0 || codec.height <= 0 ||
          !streamsource::videoTypeOf(codec, &chosen.videoType))
        continue;
      // The analysis settled on another stream or none, so the demuxer has to be told to deliver
      // this one. The loop then ends, as chosen.video is set.
      demux.useVideoStream(static_cast<int>(i));
      chosen.video = true;
    }
  }
  if (found.audioIndex >= 0 && streamsource::audioTypeOf(*ctx->streams[found.audioIndex]->codecpar, &chosen.audioType)) {
    chosen.audio = true;
  } else {
    // Streams the library's table has no decoder for: PCM plays as it is.
    for (unsigned i = 0; i < ctx->nb_streams && !chosen.audio; ++i) {
      if (!pcmTypeOf(*ctx->streams[i]->codecpar, &chosen.audioType)) continue;
      demux.useAudioStream(static_cast<int>(i));
      chosen.audio = true;
    }
  }
  return chosen;
}

}  // namespace mpegsplitter
