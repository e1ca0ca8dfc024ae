// The clock burnt into the services' pictures (MPEG-2 and H.264), decoded with FFmpeg from the
// endless stream: it shows the stream's local time and runs on across the file's loop (a frozen
// picture would show a clock that stands or jumps back), and the picture above it is the test card
// the encoder was given, the same on every pass.
#include <cmath>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "outside/ffmpeg_common/av_handles.h"
#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/clock_band.h"
#include "sim/broadcast/endless_stream.h"
#include "sim/broadcast/lineup.h"
#include "sim/broadcast/picture.h"
#include "sim/ts/dvb/time.h"

namespace {

namespace bc = sim::broadcast;
namespace clockband = sim::broadcast::clockband;
using Bytes = std::vector<uint8_t>;

// A winter evening: 19:00 in Japan, 10:00 UTC (ATSC shows UTC).
const int64_t kWinter = sim::ts::dvb::secondsFromCivil(2026, 12, 13, 10, 0, 0);

struct Luma {
  int width = 0, height = 0;
  Bytes y;
  uint8_t at(int x, int row) const { return y[static_cast<size_t>(row) * width + x]; }
};

// The video PES packets of `pid`, whole ones only (the last may be cut where playing stopped).
std::vector<Bytes> videoPes(const Bytes& ts, uint16_t pid) {
  std::vector<Bytes> out;
  Bytes current;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    if (((p[1] & 0x1F) << 8 | p[2]) != pid || !(p[3] & 0x10)) continue;
    size_t payload = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    if (payload >= 188) continue;
    if (p[1] & 0x40) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
      payload += 9 + p[payload + 8];  // the PES header
    }
    current.insert(current.end(), p + payload, p + 188);
  }
  return out;
}

// Every picture of the PES packets, in presentation order, as FFmpeg's decoder gives them.
std::vector<Luma> decode(const std::vector<Bytes>& pes, bc::VideoCodec videoCodec) {
  const AVCodec* codec = avcodec_find_decoder(videoCodec == bc::VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG2VIDEO);
  outside::CodecContextPtr ctx(avcodec_alloc_context3(codec));
  outside::FramePtr frame(av_frame_alloc());
  outside::PacketPtr pkt(av_packet_alloc());
  if (!ctx || !frame || !pkt || avcodec_open2(ctx.get(), codec, nullptr) < 0) return {};
  ctx->err_recognition = AV_EF_EXPLODE;
  std::vector<Luma> out;
  auto drain = [&] {
    while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
      Luma l{frame->width, frame->height, Bytes(static_cast<size_t>(frame->width) * frame->height)};
      for (int row = 0; row < l.height; ++row)
        std::copy_n(frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0], l.width, l.y.begin() + row * l.width);
      out.push_back(std::move(l));
    }
  };
  for (const Bytes& unit : pes) {
    Bytes padded(unit);
    padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = static_cast<int>(unit.size());
    EXPECT_EQ(avcodec_send_packet(ctx.get(), pkt.get()), 0);
    drain();
  }
  avcodec_send_packet(ctx.get(), nullptr);
  drain();
  return out;
}

// The clock a picture shows, read from the middle of each digit's segments; nothing when a digit
// is none.
std::optional<clockband::Time> readClock(const Luma& picture, const clockband::Layout& l) {
  unsigned digits[8];
  for (int d = 0; d < 8; ++d) {
    unsigned segments = 0;
    for (int s = 0; s < 7; ++s) {
      const clockband::PixelAt p = clockband::segmentPixel(l, d, s);
      if (picture.at(p.x, p.y) > 128) segments |= 1u << s;
    }
    const int digit = clockband::digitOfSegments(segments);
    if (digit < 0) return std::nullopt;
    digits[d] = static_cast<unsigned>(digit);
  }
  return clockband::Time{digits[0] * 10 + digits[1], digits[2] * 10 + digits[3], digits[4] * 10 + digits[5], digits[6] * 10 + digits[7]};
}

struct Service {
  std::string_view file;
  uint16_t serviceId;
};

class PictureClock : public testing::TestWithParam<Service> {};

TEST_P(PictureClock, RunsOnAcrossTheLoopAboveAnUnchangedPicture) {
  const Service svc = GetParam();
  const bc::TransportPlan* transport = nullptr;
  const bc::ServicePlan* plan = nullptr;
  for (const auto& t : bc::lineup())
    for (const auto& s : t.services)
      if (t.file == svc.file && s.serviceId == svc.serviceId) transport = &t, plan = &s;
  ASSERT_NE(plan, nullptr);
  auto file = bc::LoopedFile::load(bc::defaultBroadcastFolder() + "/" + std::string(svc.file), transport->network);
  ASSERT_TRUE(file && file->endless());
  const auto layout = clockband::layoutFor(plan->video == bc::VideoCodec::H264, plan->width, plan->height, plan->interlaced);
  ASSERT_TRUE(layout);

  // Two passes and a half.
  bc::EndlessStream stream(file, kWinter);
  Bytes ts(file->packets() * 5 / 2 * 188);
  for (size_t i = 0; i < ts.size() / 188; ++i) stream.next(&ts[i * 188]);
  const std::vector<Luma> pictures = decode(videoPes(ts, plan->videoPid), plan->video);

  const size_t perPass = size_t{transport->streamSeconds} * plan->frameRateNum / plan->frameRateDen;
  ASSERT_GT(pictures.size(), perPass * 2);

  const unsigned fps = (plan->frameRateNum + plan->frameRateDen - 1) / plan->frameRateDen;
  const int64_t local = kWinter + bc::localTimeOffsetSeconds(transport->network);
  std::optional<int64_t> last;
  for (size_t i = 0; i < pictures.size(); ++i) {
    ASSERT_EQ(pictures[i].height, plan->height);
    const auto t = readClock(pictures[i], *layout);
    ASSERT_TRUE(t) << "picture " << i << " shows no clock";
    const int64_t frames = ((t->hour * 60 + t->minute) * 60 + t->second) * int64_t{fps} + t->frame;
    if (i == 0) EXPECT_EQ(t->hour * 3600 + t->minute * 60 + t->second, local % 86400) << "the stream's local time";
    if (last) ASSERT_GT(frames, *last) << "picture " << i << " of " << perPass << " a pass shows an earlier time";
    last = frames;
  }
  // Seconds apart: a pass and more later, the time is as much later.
  const auto first = readClock(pictures[0], *layout), later = readClock(pictures[perPass * 2], *layout);
  ASSERT_TRUE(first && later);
  EXPECT_NEAR((later->minute * 60 + later->second) - (first->minute * 60 + first->second),
              static_cast<double>(perPass * 2) * plan->frameRateDen / plan->frameRateNum, 1.0);

  // Above the band each picture is the test card the encoder was given, the rows next to the band
  // as well as the others (were the encoder's vectors to reach into the band, the decoder would
  // predict from the clock there instead of the edge the encoder extended).
  const int rows = layout->mainHeight();
  for (size_t i = 0; i < perPass; ++i) {
    bc::Picture card(plan->width, rows);
    bc::drawTestCard(card, static_cast<unsigned>(i), layout->guardRows);
    for (int mbRow = 0; mbRow < rows / 16; ++mbRow) {
      double error = 0;
      for (int y = mbRow * 16; y < mbRow * 16 + 16; ++y)
        for (int x = 0; x < plan->width; ++x) {
          const double d = static_cast<double>(pictures[i].at(x, y)) - card.y[static_cast<size_t>(y) * plan->width + x];
          error += d * d;
        }
      const double psnr = 10 * std::log10(255.0 * 255.0 * 16 * plan->width / std::max(error, 1.0));
      ASSERT_GT(psnr, 30.0) << "picture " << i << ", macroblock row " << mbRow;
    }
  }

  // Above the band each picture of the first pass is the same on the second (the pictures at the
  // end, where playing stopped, are left out: their references were cut off).
  const size_t mainBytes = static_cast<size_t>(layout->mainHeight()) * plan->width;
  for (size_t i = 0; i < perPass; ++i)
    ASSERT_TRUE(std::equal(pictures[i].y.begin(), pictures[i].y.begin() + static_cast<ptrdiff_t>(mainBytes), pictures[i + perPass].y.begin()))
        << "picture " << i << " differs above the clock on the next pass";
}

// A file's announcement is outside input: it reads back as written, and anything else is refused.
TEST(ClockBandAnnouncement, ReadsBackAsWrittenAndRefusesAnythingElse) {
  clockband::Announcement a;
  a.h264 = true;
  a.width = 320;
  a.height = 180;
  a.coding.pictureType = 1;
  a.frame = 4'294'967'295u;
  a.rateNum = 30000;
  a.rateDen = 1001;
  a.reserved = 7718;
  a.tail = 193;
  const std::string text = clockband::announce(a);
  const auto back = clockband::readAnnouncement(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(clockband::announce(*back), text);
  for (const char* bad : {
           "SCLK1 c=4 w=320 h=180 i=0 t=1 p=0 v=0 d=0 f=0 r=25/1 b=10",                  // a field missing
           "SCLK1 c=4 w=320 h=180 i=0 t=1 p=0 v=0 d=0 f=0 r=25/1 b=10 e=0 x=1",          // one too many
           "SCLK1 c=4 h=180 w=320 i=0 t=1 p=0 v=0 d=0 f=0 r=25/1 b=10 e=0",              // out of order
           "SCLK1 c=4 w=320 h=180 i=0 t=1 p=0 v=0 d=0 f=99999999999 r=25/1 b=10 e=0",    // out of range
           "SCLK1 c=4 w=320 h=180 i=0 t=1 p=0 v=0 d=0 f=0 r=25/0 b=10 e=0",              // no rate
           "SCLK1 c=3 w=320 h=180 i=0 t=1 p=0 v=0 d=0 f=0 r=25/1 b=10 e=0",              // no such codec
           "SCLK1 c=2 w=320 h=180 i=0 t=4 p=0 v=0 d=0 f=0 r=25/1 b=10 e=0",              // no such picture type
           "SCLK1 c=2 w=320 h=180 i=0 t=1 p=0 v=0 d=0 f=-1 r=25/1 b=10 e=0",             // a sign
           "SCLK1 c=2 w=320 h=180 i=0 t=1 p=0 v=0 d=0 f=0 r=25/1 b=99999999 e=0"})       // longer than any band
    EXPECT_FALSE(clockband::readAnnouncement(bad)) << bad;
}

INSTANTIATE_TEST_SUITE_P(Services, PictureClock,
                         testing::Values(Service{"isdbt_ch26.ts", 0x0420}, Service{"isdbt_ch27.ts", 0x0400}, Service{"atsc_ch30.ts", 0x0001},
                                         Service{"dvbt2_ch30.ts", 0x2011}, Service{"isdbt_ch27.ts", 0x0418}),
                         [](const testing::TestParamInfo<Service>& info) {
                           char id[8];
                           std::snprintf(id, sizeof id, "_%04x", info.param.serviceId);
                           return std::string(info.param.file.substr(0, info.param.file.find('.'))) + id;
                         });

}  // namespace
