// The bridge model's feed of the broadcast files: ports sharing the pipe each carry their own
// endless stream, the clock tables follow the clock installed when a port starts, and the
// "discontinuity now" switch breaks one port's stream and no other's.
#include <gtest/gtest.h>

#include <map>

#include "platform/win32/clock.h"
#include "sim/bridge/bridge_model.h"
#include "sim/broadcast/lineup.h"
#include "sim/ts/dvb/time.h"
#include "tests/sim_broadcast/ts_scan.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ISDB-T channels 27 and 26 (24000 and 12000 packets a pass).
constexpr std::uint32_t kChannel27KHz = 557'143, kChannel26KHz = 551'143;
constexpr std::uint8_t kTags[] = {0x17, 0x27};
constexpr std::uint32_t kTsEnable = 0xDA4C, kSyncMode = 0xDA73, kSyncByte = 0xDA78;
const std::int64_t kDate = sim::ts::dvb::secondsFromCivil(2026, 12, 13, 10, 0, 0);

class BroadcastFeed : public testing::Test {
 protected:
  void SetUp() override {
    clock_.setSystemTime(win32::kUnixEpochAsFileTime + kDate * win32::kTicksPerSecond);
    model_.setBroadcastFolder(sim::broadcast::defaultBroadcastFolder());
    const std::uint32_t channels[] = {kChannel27KHz, kChannel26KHz};
    for (int port = 0; port < 2; ++port) {
      model_.setReg(0, kTsEnable + port, 1);
      model_.setReg(0, kSyncMode + port, 1);
      model_.setReg(0, kSyncByte + port, kTags[port]);
      const std::uint32_t kHz = channels[port];
      model_.setPortSource(port, [kHz] { return sim::PortTuning{true, kHz, 0}; });
    }
  }
  // `packets` packets of the pipe, split by tag into each port's stream (sync byte restored). Each
  // read goes into the room of the one before, as the device reads (none of its bytes may stay).
  std::map<int, Bytes> read(std::size_t packets) {
    std::map<int, Bytes> byPort;
    Bytes chunk;
    for (std::size_t done = 0; done < packets; done += 816) {
      chunk = model_.readStream(816 * 188, std::move(chunk));
      EXPECT_EQ(chunk.size(), 816u * 188);
      for (std::size_t at = 0; at + 188 <= chunk.size(); at += 188) {
        const int port = chunk[at] == kTags[0] ? 0 : chunk[at] == kTags[1] ? 1 : -1;
        EXPECT_GE(port, 0) << "tag " << int{chunk[at]};
        if (port < 0) continue;
        Bytes& s = byPort[port];
        s.insert(s.end(), chunk.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin() + static_cast<std::ptrdiff_t>(at + 188));
        s[s.size() - 188] = 0x47;
      }
    }
    return byPort;
  }

  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  sim::BridgeModel model_;
};

TEST_F(BroadcastFeed, TwoPortsEachCarryTheirOwnEndlessStreamOnTheClocksDate) {
  // Each port gets half the pipe: channel 26 passes its file's end twice, channel 27 once.
  const auto streams = read(2 * 12'000 * 2 + 4'000);
  ASSERT_EQ(streams.size(), 2u);
  for (const auto& [port, ts] : streams) {
    SCOPED_TRACE(testing::Message() << "port " << port);
    const auto s = bcscan::scan(ts, {0x0014});
    EXPECT_EQ(s.continuityErrors, 0u);
    EXPECT_EQ(s.crcErrors, 0u);
    const auto tot = s.table(0x0014, 0x73);
    ASSERT_GE(tot.size(), 3u);
    for (std::size_t i = 0; i < tot.size(); ++i) EXPECT_EQ(bcscan::mjdBcd(&tot[i]->bytes[3]), kDate + 9 * 3600 + static_cast<int64_t>(i));
  }
}

TEST_F(BroadcastFeed, DiscontinuityNowBreaksThatPortsStreamAlone) {
  auto before = read(8'000);
  model_.streamDiscontinuityNow(1);
  auto after = read(8'000);
  for (int port : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "port " << port);
    Bytes& ts = before[port];
    ts.insert(ts.end(), after[port].begin(), after[port].end());
    EXPECT_EQ(bcscan::scan(ts, {}).continuityErrors > 0, port == 1);
  }
}

// The second version of UHF 26 aired while both ports play: port 1 (channel 26) turns to it with
// no discontinuity and shows the new PAT version; port 0 plays on as it was; a refused version
// changes nothing.
TEST_F(BroadcastFeed, AVersionAiredMidStreamReachesThePortThatPlaysItWithoutADiscontinuity) {
  auto before = read(8'000);
  EXPECT_FALSE(model_.airBroadcastVersion("isdbt_ch26.ts", "no_such_file.ts"));
  EXPECT_FALSE(model_.airBroadcastVersion("not_in_the_catalogue.ts", std::string(sim::broadcast::kUhf26SecondVersionFile)));
  ASSERT_TRUE(model_.airBroadcastVersion(sim::broadcast::kUhf26File, std::string(sim::broadcast::kUhf26SecondVersionFile)));
  auto after = read(2 * 12'000 * 2);
  for (int port : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "port " << port);
    Bytes& ts = before[port];
    ts.insert(ts.end(), after[port].begin(), after[port].end());
    const auto s = bcscan::scan(ts, {0x0000});
    EXPECT_EQ(s.continuityErrors, 0u);
    const auto pats = s.table(0x0000, 0x00);
    ASSERT_FALSE(pats.empty());
    EXPECT_EQ((pats.back()->bytes[5] >> 1) & 0x1F, port == 1 ? 1 : 0);
  }
}

}  // namespace
