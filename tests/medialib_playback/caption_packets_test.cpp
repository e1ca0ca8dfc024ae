// Caption packets of a recording go to the caption renderer as a transport stream: one PES of
// private stream 1 with the packet's time, cut into 188-byte packets of one PID with the payload
// unit start on the first, continuity counted on, and the last filled with stuffing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "outside/stream_source/media_demux.h"

namespace {

TEST(CaptionPackets, APesOfAnySizeBecomesWholePacketsThatGiveItBack) {
  for (std::size_t size : {0u, 1u, 170u, 171u, 172u, 184u, 400u, 3000u}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    BYTE counter = 14;
    const std::int64_t time = 90'000'000;  // 9 s: PTS 810000
    const auto ts = streamsource::captionTransportPackets(payload, time, 0x130, &counter);
    ASSERT_EQ(ts.size() % 188, 0u);
    std::vector<std::uint8_t> pes;
    BYTE expected = 14;
    for (std::size_t at = 0; at < ts.size(); at += 188) {
      const std::uint8_t* p = ts.data() + at;
      EXPECT_EQ(p[0], 0x47);
      EXPECT_EQ((p[1] & 0x40) != 0, at == 0) << "payload unit start on the first packet alone";
      EXPECT_EQ(((p[1] & 0x1F) << 8) | p[2], 0x130);
      EXPECT_EQ(p[3] & 0x0F, expected);
      expected = (expected + 1) & 0x0F;
      std::size_t body = 4;
      if ((p[3] & 0x20) != 0) body = 5 + p[4];
      ASSERT_LE(body, 188u);
      pes.insert(pes.end(), p + body, p + 188);
    }
    EXPECT_EQ(counter, expected);
    ASSERT_EQ(pes.size(), 14 + size);
    EXPECT_EQ(pes[3], 0xBD);
    EXPECT_EQ((pes[4] << 8) | pes[5], static_cast<int>(8 + size));
    const std::uint64_t pts = (std::uint64_t(pes[9] & 0x0E) << 29) | (pes[10] << 22) | ((pes[11] & 0xFE) << 14) |
                              (pes[12] << 7) | (pes[13] >> 1);
    EXPECT_EQ(pts, 810000u);
    EXPECT_EQ(std::vector<std::uint8_t>(pes.begin() + 14, pes.end()), payload);
  }
}

}  // namespace
