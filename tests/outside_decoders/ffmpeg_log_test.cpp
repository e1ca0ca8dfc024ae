// FFmpeg's messages in the program's trace: warnings and worse only, each kind once, named by the
// component that sent them; nothing of it on the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "outside/ffmpeg_common/ffmpeg_log.h"
#include "platform/win32/trace.h"

namespace {

TEST(FFmpegLog, WarningsAndWorseReachTheTraceOncePerKind) {
  outside::RouteFFmpegLog();
  // The set of kinds already shown outlives a single test, so it is cleared first; a kind noted
  // earlier would otherwise be missing from the expected list.
  outside::ForgetFFmpegLogKinds();
  std::vector<std::string> traced;
  win32::ScopedTraceSink sink([&](std::string_view text) { traced.emplace_back(text); });

  AVCodecContext* decoder = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO));
  ASSERT_NE(decoder, nullptr);
  // The number changes in each of the 300 messages while the format string stays the same. Only
  // the text of frame 0 is expected, so a kind goes by its format, not by the finished line.
  for (int frame = 0; frame < 300; ++frame)
    av_log(decoder, AV_LOG_ERROR, "concealing %d DC, %d AC, %d MV errors in %c frame\n", frame, 2, 3, 'P');
  av_log(decoder, AV_LOG_INFO, "an informational line\n");
  av_log(decoder, AV_LOG_VERBOSE, "a verbose line\n");
  // With no context there is no component to name, so the prefix is plain "(FFmpeg)"; the
  // identical second call must add nothing.
  av_log(nullptr, AV_LOG_WARNING, "a warning of no component\n");
  av_log(nullptr, AV_LOG_WARNING, "a warning of no component\n");
  av_log(decoder, AV_LOG_FATAL, "a fatal line\n");
  avcodec_free_context(&decoder);

  EXPECT_EQ(traced, (std::vector<std::string>{
                        "(FFmpeg mpeg2video) concealing 0 DC, 2 AC, 3 MV errors in P frame (shown once)\n",
                        "(FFmpeg) a warning of no component (shown once)\n",
                        "(FFmpeg mpeg2video) a fatal line (shown once)\n",
                    }));
}

}  // namespace
