// Reading a media file with libavformat for the playback sources (the MPEG stream source, the
// splitters and the ASF reader): the bytes come through a ByteSource (a file opened with the
// platform's file calls, an asynchronous reader's pin, or memory), the analysis picks one video,
// one audio and one caption stream and names them with the recordings' stream-type codes, and
// packets come out one at a time with their times in 100-ns units from the start of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/types.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecParameters;

namespace streamsource {

// Where a demuxer's bytes come from. Reads are short only at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes read at the current position (0 at the end), or -1 on a failure.
  virtual int read(std::uint8_t* buffer, int size) = 0;
  // Moves to `position` from the start; false when it cannot.
  virtual bool seekTo(std::int64_t position) = 0;
  // The size in bytes, or -1 when unknown.
  virtual std::int64_t size() = 0;
};

class MemoryByteSource final : public ByteSource {
 public:
  MemoryByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int read(std::uint8_t* buffer, int size) override;
  bool seekTo(std::int64_t position) override;
  std::int64_t size() override { return static_cast<std::int64_t>(size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// A file opened for reading with CreateFileW, shared for reading only, held open while it lives.
class FileByteSource final : public ByteSource {
 public:
  // Null (with the platform's last error) when the file cannot be opened.
  static std::unique_ptr<FileByteSource> open(LPCWSTR path);
  ~FileByteSource() override;
  int read(std::uint8_t* buffer, int size) override;
  bool seekTo(std::int64_t position) override;
  std::int64_t size() override;

 private:
  explicit FileByteSource(HANDLE handle) : handle_(handle) {}
  HANDLE handle_;
};

enum class StreamKind { Video, Audio, Caption };

// The text-stream flags' positions.
enum TextFlag { kCaptionFlag = 0, kSuperimposeFlag = 1, kTeletextFlag = 2 };

struct ProgramHints {
  DWORD videoType = 21;
  DWORD videoPid = 0;
  DWORD audioType = 21;
  DWORD audioPid = 0;
  bool japanese = false;
};

struct Analysis {
  int videoIndex = -1;  // libavformat's stream index, -1 when none
  int audioIndex = -1;
  int captionIndex = -1;
  DWORD videoType = 21;
  DWORD audioType = 21;
  DWORD videoPid = 0;
  DWORD audioPid = 0;
  BYTE textFlags[3] = {0, 0, 0};
  std::int64_t duration = 0;  // 100-ns units, 0 when unknown
};

struct Packet {
  StreamKind kind = StreamKind::Video;
  std::vector<std::uint8_t> data;
  std::int64_t time = -1;      // from the start of the file (100 ns), -1 when none
  std::int64_t duration = 0;   // 100 ns, 0 when unknown
  bool key = false;
};

// The container of a recording from its first bytes, as libavformat names its demuxer: "mpegts"
// for transport streams (188- or 192-byte packets), "mpeg" for MPEG-2 program streams; null for
// anything else (MPEG-1 system streams included, which are the MPEG-1 splitter's).
const char* recordingContainerOf(const std::uint8_t* head, std::size_t size);

// The recordings' stream-type code of a codec (21 when it has none).
DWORD streamTypeOf(const AVCodecParameters& codec);

class MediaDemux {
 public:
  explicit MediaDemux(std::unique_ptr<ByteSource> source);
  ~MediaDemux();
  MediaDemux(const MediaDemux&) = delete;
  MediaDemux& operator=(const MediaDemux&) = delete;

  // Opens the container (`format` forces one, null probes) and reads stream information. False
  // when nothing in the bytes could be recognised.
  bool open(const char* format = nullptr);
  // Picks the streams: the hinted PIDs when present, else the first video, the first audio
  // (the Japanese track first when asked) and the first caption stream.
  Analysis analyse(const ProgramHints& hints);
  const Analysis& analysis() const { return analysis_; }
  // Delivers the stream `index` as the sound in place of the one the analysis chose (a stream
  // with no stream-type code, such as PCM, that a reader plays itself).
  void useAudioStream(int index) { analysis_.audioIndex = index; }
  void useVideoStream(int index) { analysis_.videoIndex = index; }
  AVFormatContext* context() const { return context_; }

  // The next packet of a chosen stream: 1, 0 at the end, -1 on a read failure.
  int next(Packet* packet);
  // Moves to the key frame at or before `time` (100 ns from the start); false when it cannot.
  bool seek(std::int64_t time);

 private:
  std::unique_ptr<ByteSource> source_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* context_ = nullptr;
  Analysis analysis_;
  std::int64_t startTime_ = 0;  // the file's first time stamp, 100 ns
};

// The PES payload of a caption packet as transport-stream packets of `pid` (the caption renderer
// takes a transport stream), with the time as the PES time stamp; `counter` carries the
// continuity counter from call to call.
std::vector<std::uint8_t> captionTransportPackets(const std::vector<std::uint8_t>& payload, std::int64_t time,
                                                  WORD pid, BYTE* counter);

}  // namespace streamsource
