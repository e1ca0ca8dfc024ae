// The base every recording component that multiplexes or encodes builds on: a libavformat muxer
// whose output goes to a sink (the next filter, or a RecordingFile), fed with packets per stream
// from several input threads at once. Packet times are DirectShow reference times; the muxer gets
// them in 90-kHz units from the first time seen, never going backwards within a stream. A packet
// without a time is a frame of its own when the stream's frame time is known (it starts one frame
// after the one before), else the rest of the last timed packet of its stream (they go to the
// muxer together when the next timed packet comes); what comes before a stream's first time in
// that case cannot be placed and is left out.
//
// Pictures arrive in decode order, each with its own presentation time. For MPEG-2 video, FFmpeg's
// parser reads each picture's type: a B picture is decoded as it is shown (DTS = PTS), a reference
// picture (I or P) is decoded while the one before it is shown (DTS = that one's PTS; the first one
// a frame early), as a broadcast's encoder stamps them. Other streams have DTS = PTS and times that
// only go forward.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/win32/status.h"
#include "platform/win32/types.h"

namespace outside {

class MuxCore {
 public:
  // Takes every byte the muxer writes, in order; a failure ends the recording.
  using Sink = std::function<HRESULT(const BYTE* data, std::size_t length)>;
  // Moves the sink's write position (SEEK_SET, SEEK_CUR, SEEK_END); the new position or -1. A
  // muxer given one goes back to complete its header (sizes, duration) at the end.
  using Seek = std::function<long long(long long offset, int whence)>;

  struct StreamSpec {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    int sampleRate = 0, channels = 0;
    std::int64_t bitRate = 0;
    AVRational frameRate{0, 1};
    // How long one packet of the stream lasts (100-ns units; 0 unknown): a packet without a time
    // then starts that long after the one before it.
    REFERENCE_TIME frameTime = 0;
    // Codec parameters from an encoder (extradata and all), used in place of the fields above.
    const AVCodecParameters* parameters = nullptr;
  };

  MuxCore() = default;
  ~MuxCore();
  MuxCore(const MuxCore&) = delete;
  MuxCore& operator=(const MuxCore&) = delete;

  // Opens the muxer `format` ("mpeg", "asf", ...) with these streams, in order, and writes its
  // header. E_FAIL when the muxer or a stream cannot be set up.
  HRESULT open(const char* format, const std::vector<StreamSpec>& streams, Sink sink, Seek seek = {});
  // One packet of `stream`; `hasTime` says whether `start` holds its time.
  HRESULT write(int stream, const BYTE* data, std::size_t length, bool hasTime, REFERENCE_TIME start,
                bool keyFrame = true);
  // An encoder's packet, its times already in the stream's time base given at open (`tb`).
  HRESULT writeEncoded(int stream, AVPacket* packet, AVRational tb);
  // Writes what the muxer holds and its trailer, and closes. The first failure, or S_OK.
  HRESULT close();
  bool isOpen() const;

 private:
  static int writeOut(void* opaque, std::uint8_t* data, int size);
  static std::int64_t seekOut(void* opaque, std::int64_t offset, int whence);
  HRESULT closeLocked();
  std::int64_t nextTimestamp(int stream, REFERENCE_TIME start);
  HRESULT writePending(int stream);

  // The packet of a stream gathered until its next timed one.
  struct Pending {
    std::vector<BYTE> data;
    std::int64_t ts = 0;
    bool key = false;
    bool active = false;
  };
  // The decode-order state of a video stream whose pictures may be reordered.
  struct Reorder {
    AVCodecParserContext* parser = nullptr;
    AVCodecContext* codec = nullptr;  // what the parser needs beside it
    std::int64_t lastReferencePts = -1;
    std::int64_t lastDts = INT64_MIN;
  };
  // The picture type FFmpeg's parser finds in one whole picture (AV_PICTURE_TYPE_NONE: unknown).
  int pictureType(Reorder& r, const std::vector<BYTE>& data);
  void freeReorder();

  mutable std::mutex mu_;
  AVFormatContext* context_ = nullptr;
  Sink sink_;
  Seek seek_;
  HRESULT failure_ = S_OK;
  bool headerWritten_ = false;
  bool haveBase_ = false;
  REFERENCE_TIME base_ = 0;
  std::vector<std::int64_t> last_;
  std::vector<std::int64_t> step_;  // the streams' frame times in 90-kHz units
  std::vector<Pending> pending_;
  std::vector<Reorder> reorder_;
};

}  // namespace outside
