/*
 * A ByteSource, in memory or a file, feeds libavformat through the two callbacks below, and
 * MediaDemux turns what it reads into packets timed in 100-ns units from the start of the file.
 * The calls build on each other: open() sets up the context and the start time, analyse() chooses
 * the streams, and next() passes on only the chosen ones. seek() falls back on the duration that
 * analyse() stored. Apart from that, captionTransportPackets() wraps a caption payload in 188-byte
 * transport packets.
 */
#include "outside/stream_source/media_demux.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/win32/file.h"

namespace streamsource {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr AVRational kHundredNs{1, 10'000'000};
// How much of a file the probe and the stream analysis read at most.
constexpr std::int64_t kProbeBytes = 4 * 1024 * 1024;
constexpr std::int64_t kAnalyseMicroseconds = 3'000'000;

// A source returns a byte count, 0 at its end or a negative value on failure; libavformat wants
// AVERROR_EOF at the end, not 0.
int readBytes(void* opaque, std::uint8_t* buffer, int size) {
  const int n = static_cast<ByteSource*>(opaque)->read(buffer, size);
  if (n < 0) return AVERROR(EIO);
  return n == 0 ? AVERROR_EOF : n;
}

std::int64_t seekBytes(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<ByteSource*>(opaque);
  // The size query comes as a whence value, so it is answered before the check that leaves only
  // absolute seeks.
  if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return source->size();
  if ((whence & ~AVSEEK_FORCE) != SEEK_SET) return -1;
  return source->seekTo(offset) ? offset : -1;
}

bool hasDataIdentifierTag(const AVStream& s) {
  // ISDB captions travel as private PES data; libavformat names them ARIB captions when the PMT
  // says so.
  return s.codecpar->codec_id == AV_CODEC_ID_ARIB_CAPTION;
}

bool isJapanese(const AVStream& s) {
  const AVDictionaryEntry* e = av_dict_get(s.metadata, "language", nullptr, 0);
  return e != nullptr && std::strcmp(e->value, "jpn") == 0;
}

}  // namespace

// ---- byte sources

int MemoryByteSource::read(std::uint8_t* buffer, int size) {
  if (size <= 0 || position_ >= size_) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), size_ - position_);
  std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return static_cast<int>(n);
}

bool MemoryByteSource::seekTo(std::int64_t position) {
  // The position just past the last byte is allowed; a read there returns 0, the end.
  if (position < 0 || static_cast<std::uint64_t>(position) > size_) return false;
  position_ = static_cast<std::size_t>(position);
  return true;
}

std::unique_ptr<FileByteSource> FileByteSource::open(LPCWSTR path) {
  if (path == nullptr) return nullptr;
  // Sharing only for reading makes this fail while another program has the file open for writing.
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<FileByteSource>(new FileByteSource(h));
}

FileByteSource::~FileByteSource() { CloseHandle(handle_); }

int FileByteSource::read(std::uint8_t* buffer, int size) {
  if (size <= 0) return 0;
  DWORD got = 0;
  if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return static_cast<int>(got);
}

// Windows accepts a position past the end, so this succeeds there and the next read returns 0. A
// negative position fails.
bool FileByteSource::seekTo(std::int64_t position) {
  LARGE_INTEGER distance{};
  distance.QuadPart = position;
  return SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN) != FALSE;
}

std::int64_t FileByteSource::size() {
  DWORD high = 0;
  const DWORD low = GetFileSize(handle_, &high);
  // 0xFFFFFFFF can also be the true low half of a large size, so only the last error tells a
  // failure from it.
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) return -1;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << 32 | low);
}

// ---- containers and stream-type codes

const char* recordingContainerOf(const std::uint8_t* head, std::size_t n) {
  // Three sync bytes in a row are needed, as a single 0x47 may be chance. For 188-byte packets
  // they are at 0, 188 and 376, so fewer than 377 bytes never match; the 192-byte form has four
  // bytes before each packet.
  auto syncAt = [&](std::size_t stride, std::size_t offset) {
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t at = offset + i * stride;
      if (at >= n || head[at] != 0x47) return false;
    }
    return true;
  };
  if (syncAt(188, 0) || syncAt(192, 4)) return "mpegts";
  // A pack start code followed by the bits 01 is an MPEG-2 program stream. An MPEG-1 pack has
  // other bits there and gives nullptr.
  if (n >= 5 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA && (head[4] & 0xC0) == 0x40)
    return "mpeg";
  return nullptr;
}


DWORD streamTypeOf(const AVCodecParameters& codec) {
  switch (codec.codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO: return 0;
    case AV_CODEC_ID_MPEG2VIDEO: return 1;
    case AV_CODEC_ID_H264: return 3;
    case AV_CODEC_ID_AC3: return 5;
    case AV_CODEC_ID_MP1:
    // A sample rate of 24000 gives 7 and one of 48000 gives 6; an unknown rate (0) also gives 6.
    case AV_CODEC_ID_MP2: return codec.sample_rate > 0 && codec.sample_rate < 32000 ? 7 : 6;
    case AV_CODEC_ID_MP3: return 7;
    case AV_CODEC_ID_AAC: return 8;
    case AV_CODEC_ID_AAC_LATM: return 9;
    case AV_CODEC_ID_DTS: return 19;
    // analyse() skips streams with this value, so a codec not listed above is never chosen as
    // video or audio.
    default: return 21;
  }
}

// ---- the demuxer

MediaDemux::MediaDemux(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}

MediaDemux::~MediaDemux() {
  // The context reads through io_, so it is closed first. With custom I/O it leaves io_ alone, and
  // the buffer is freed through io_ because libavformat may have replaced it while probing.
  if (context_ != nullptr) avformat_close_input(&context_);
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

bool MediaDemux::open(const char* format) {
  if (context_ != nullptr || !source_) return false;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return false;
  io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, source_.get(), &readBytes, nullptr, &seekBytes);
  if (io_ == nullptr) {
    av_free(buffer);
    return false;
  }
  AVFormatContext* ctx = avformat_alloc_context();
  // io_ is left for the destructor to free.
  if (ctx == nullptr) return false;
  ctx->pb = io_;
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  ctx->probesize = kProbeBytes;
  ctx->max_analyze_duration = kAnalyseMicroseconds;
  // An unknown name gives nullptr, the same as no name, and libavformat then probes the data.
  const AVInputFormat* forced = format != nullptr ? av_find_input_format(format) : nullptr;
  if (avformat_open_input(&ctx, nullptr, forced, nullptr) < 0) return false;  // frees ctx
  context_ = ctx;
  if (avformat_find_stream_info(context_, nullptr) < 0) return false;
  // Recordings seldom start at time zero: a start of 5 s is kept as 50000000, which next()
  // subtracts and seek() adds back.
  startTime_ = context_->start_time != AV_NOPTS_VALUE ? av_rescale_q(context_->start_time, AV_TIME_BASE_Q, kHundredNs) : 0;
  return true;
}

Analysis MediaDemux::analyse(const ProgramHints& hints) {
  Analysis a;
  if (context_ == nullptr) return analysis_ = a;
  // A stream whose id equals the hinted PID wins, then the first Japanese audio stream if that is
  // asked for, then the first usable one. With English audio on 0x110 and Japanese on 0x111, the
  // Japanese hint alone picks 0x111, but a hinted PID of 0x110 picks that.
  auto pick = [&](int* index, DWORD* type, DWORD* pid, AVMediaType media, DWORD hintPid) {
    int first = -1, preferred = -1;
    for (unsigned i = 0; i < context_->nb_streams; ++i) {
      const AVStream& s = *context_->streams[i];
      if (s.codecpar->codec_type != media || streamTypeOf(*s.codecpar) == 21) continue;
      // Stream analysis found no picture size, so the video could not be described to a decoder.
      if (media == AVMEDIA_TYPE_VIDEO && (s.codecpar->width <= 0 || s.codecpar->height <= 0)) continue;
      if (first < 0) first = static_cast<int>(i);
      if (hintPid != 0 && static_cast<DWORD>(s.id) == hintPid) preferred = static_cast<int>(i);
      if (preferred < 0 && media == AVMEDIA_TYPE_AUDIO && hints.japanese && isJapanese(s)) preferred = static_cast<int>(i);
    }
    *index = preferred >= 0 ? preferred : first;
    if (*index >= 0) {
      const AVStream& s = *context_->streams[*index];
      *type = streamTypeOf(*s.codecpar);
      *pid = s.id > 0 && s.id <= 0x1FFF ? static_cast<DWORD>(s.id) : 0;
    }
  };
  pick(&a.videoIndex, &a.videoType, &a.videoPid, AVMEDIA_TYPE_VIDEO, hints.videoPid);
  pick(&a.audioIndex, &a.audioType, &a.audioPid, AVMEDIA_TYPE_AUDIO, hints.audioPid);
  // Captions and teletext of the program the chosen streams belong to (of the whole file when it
  // has no programs).
  const int chosen = a.videoIndex >= 0 ? a.videoIndex : a.audioIndex;
  // Stays null when no stream was chosen or no program lists it; inProgram() then accepts every
  // stream.
  const AVProgram* program = nullptr;
  for (unsigned p = 0; chosen >= 0 && p < context_->nb_programs && program == nullptr; ++p)
    for (unsigned k = 0; k < context_->programs[p]->nb_stream_indexes; ++k)
      if (context_->programs[p]->stream_index[k] == static_cast<unsigned>(chosen)) program = context_->programs[p];
  auto inProgram = [&](unsigned i) {
    if (program == nullptr) return true;
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
      if (program->stream_index[k] == i) return true;
    return false;
  };
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    const AVStream& s = *context_->streams[i];
    if (!inProgram(i)) continue;
    if (hasDataIdentifierTag(s)) {
      a.textFlags[kCaptionFlag] = 1;
      // Only the first caption stream is delivered by next(), while teletext sets its flag and is
      // not delivered.
      if (a.captionIndex < 0) a.captionIndex = static_cast<int>(i);
    } else if (s.codecpar->codec_id == AV_CODEC_ID_DVB_TELETEXT) {
      a.textFlags[kTeletextFlag] = 1;
    }
  }
  if (context_->duration > 0) a.duration = av_rescale_q(context_->duration, AV_TIME_BASE_Q, kHundredNs);
  return analysis_ = a;
}

// Returns 1 with a packet filled in, 0 at the end and -1 on failure. Packets of other streams and
// empty ones are skipped within the call.
int MediaDemux::next(Packet* packet) {
  if (context_ == nullptr) return 0;
  AVPacket* p = av_packet_alloc();
  if (p == nullptr) return -1;
  int result = 0;
  for (;;) {
    const int r = av_read_frame(context_, p);
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      result = avio_feof(context_->pb) ? 0 : -1;
      break;
    }
    const int i = p->stream_index;
    const bool wanted = i == analysis_.videoIndex || i == analysis_.audioIndex || i == analysis_.captionIndex;
    if (!wanted || p->size <= 0 || p->data == nullptr) {
      av_packet_unref(p);
      continue;
    }
    packet->kind = i == analysis_.videoIndex ? StreamKind::Video
                   : i == analysis_.audioIndex ? StreamKind::Audio
                                               : StreamKind::Caption;
    // The bytes are copied, so the result stays valid after the AVPacket is released.
    packet->data.assign(p->data, p->data + p->size);
    const AVRational base = context_->streams[i]->time_base;
    const std::int64_t stamp = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    // With a start time of 10 s, a stamp of 990000 at 90 kHz (11 s) gives 10000000, one second. A
    // stamp before the start becomes 0, so -1 is left to mean no time.
    packet->time = stamp != AV_NOPTS_VALUE ? std::max<std::int64_t>(0, av_rescale_q(stamp, base, kHundredNs) - startTime_) : -1;
    packet->duration = p->duration > 0 ? av_rescale_q(p->duration, base, kHundredNs) : 0;
    packet->key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(p);
    result = 1;
    break;
  }
  av_packet_free(&p);
  return result;
}

bool MediaDemux::seek(std::int64_t time) {
  if (context_ == nullptr) return false;
  const std::int64_t target = av_rescale_q(std::max<std::int64_t>(0, time) + startTime_, kHundredNs, AV_TIME_BASE_Q);
  // Stream -1 means that the target is in AV_TIME_BASE units, and the backward flag asks for a
  // point at or before it.
  if (av_seek_frame(context_, -1, target, AVSEEK_FLAG_BACKWARD) >= 0) return true;
  // Streams without an index seek by bytes, in proportion to the duration.
  if (analysis_.duration <= 0 || source_->size() <= 0) return false;
  // Halfway through the duration of a 1000000-byte source, this is byte 500000. The clamp keeps
  // times outside the file within it.
  const std::int64_t bytes = static_cast<std::int64_t>(static_cast<double>(source_->size()) *
                                                       std::clamp(static_cast<double>(time) / analysis_.duration, 0.0, 1.0));
  return av_seek_frame(context_, -1, bytes, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY) >= 0;
}

// ---- captions as transport-stream packets

std::vector<std::uint8_t> captionTransportPackets(const std::vector<std::uint8_t>& payload, std::int64_t time,
                                                  WORD pid, BYTE* counter) {
  // A PES of private stream 1 (the captions' stream id in recordings) with a presentation time.
  std::vector<std::uint8_t> pes = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x80, 0x80, 0x05};
  // 100-ns units become 90-kHz units, cut to the 33 bits that a PES time stamp has: 10000000 gives
  // 90000. A negative time is written as 0.
  const std::uint64_t pts = (time >= 0 ? static_cast<std::uint64_t>(time) * 9 / 1000 : 0) & 0x1FFFFFFFFull;
  // The 33 bits are spread over five bytes as 3, 15 and 15, each group ending in a marker bit of
  // 1. For 90000 the bytes are 21 00 05 BF 21.
  pes.push_back(static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  pes.push_back(static_cast<std::uint8_t>(pts >> 22));
  pes.push_back(static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
  pes.push_back(static_cast<std::uint8_t>(pts >> 7));
  pes.push_back(static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE)));
  pes.insert(pes.end(), payload.begin(), payload.end());
  // The length field counts what follows it, so the first six bytes are left out. A length over
  // 0xFFFF does not fit and the field stays 0.
  const std::size_t length = pes.size() - 6;
  if (length <= 0xFFFF) {
    pes[4] = static_cast<std::uint8_t>(length >> 8);
    pes[5] = static_cast<std::uint8_t>(length);
  }
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  bool first = true;
  while (at < pes.size()) {
    std::uint8_t packet[188];
    const std::size_t room = 184;
    const std::size_t take = std::min(room, pes.size() - at);
    packet[0] = 0x47;
    // Bit 0x40 marks the packet in which the PES begins, so only the first one has it.
    packet[1] = static_cast<std::uint8_t>((first ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
    packet[2] = static_cast<std::uint8_t>(pid);
    std::size_t body = 4;
    if (take < room) {
      // Stuffing in an adaptation field fills the last packet.
      packet[3] = static_cast<std::uint8_t>(0x30 | (*counter & 0x0F));
      // With 100 bytes left, the field length is 83 and the payload starts at 88, ending at 188.
      // With 183 left it is 0, and the length byte alone fills the gap.
      const std::size_t fieldLength = room - take - 1;
      packet[4] = static_cast<std::uint8_t>(fieldLength);
      if (fieldLength > 0) {
        packet[5] = 0x00;
        std::memset(packet + 6, 0xFF, fieldLength - 1);
      }
      body = 5 + fieldLength;
    } else {
      // The low four bits are the continuity counter. It lives with the caller, so it runs on from
      // one caption to the next; keep one for each PID.
      packet[3] = static_cast<std::uint8_t>(0x10 | (*counter & 0x0F));
    }
    std::memcpy(packet + body, pes.data() + at, take);
    out.insert(out.end(), packet, packet + 188);
    *counter = static_cast<BYTE>((*counter + 1) & 0x0F);
    at += take;
    first = false;
  }
  return out;
}

}  // namespace streamsource
