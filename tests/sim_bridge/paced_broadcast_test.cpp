// A broadcast through the bridge at its own rate, as every board model streams it: the reads of ten
// seconds of virtual time hold ten seconds of the multiplex (ffprobe's duration of its sound), whatever
// the channel's rate and the board's read unit; two ports of different rates share the pipe each at
// its own.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "sim/boards/board_usb.h"
#include "sim/boards/sms3230/sms3230_board.h"
#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/endless_stream.h"
#include "tests/medialib_kit/file_probe.h"
#include "tests/sim_bridge/bridge_fixture.h"

namespace {

namespace fs = std::filesystem;
using simbridgetest::Bytes;

constexpr int kPort = 1;
constexpr int kOtherPort = 2;
constexpr std::int64_t kSeconds = 10;
constexpr int kReadsInFlight = 4;

struct BoardReads {
  const char* boards;
  std::size_t packetsPerRead;
  // Every channel, with ffprobe's duration of the sound; else the first channel by its bytes (the
  // same pacing, with a read unit that fills before the time-out; each read costs test time).
  bool everyChannel;
};
// The read units of the board models' USB faces.
constexpr BoardReads kBoardReads[] = {
    {"816-packet boards", sim::kBoardPacketsPerRead, true},
    {"SMS3230", sim::Sms3230Board::kPacketsPerRead, false},
};

class PacedBroadcast : public simbridgetest::BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    catalogue_ = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
    folder_ = fs::temp_directory_path() / ("paced_broadcast_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    BridgeFixture::TearDown();
  }

  // The board's USB face on the generated broadcast, port `kPort` tuned to `entry`.
  void startBoard(std::size_t packetsPerRead) {
    model_.setBroadcastFolder(sim::broadcast::defaultBroadcastFolder());
    start(sim::boardUsbConfig(sim::BridgeUsbDevice::kVendorId, sim::BridgeUsbDevice::kProductId, packetsPerRead));
    enablePort(kPort, false);
  }
  static std::uint32_t kHzOf(const sim::broadcast::CatalogueEntry& e) {
    return static_cast<std::uint32_t>(e.tunerFrequencyHz() / 1000);
  }

  // What reads kept in flight deliver from now until `seconds` of virtual time have passed.
  Bytes readFor(std::int64_t seconds, ULONG readBytes) {
    const std::int64_t end = win32::monotonicNow() + seconds * win32::kTicksPerSecond;
    Bytes stream;
    std::deque<std::unique_ptr<simbridgetest::PendingRead>> reads;
    for (int i = 0; i < kReadsInFlight; ++i) reads.push_back(submitStreamRead(readBytes));
    for (;;) {
      const simbridgetest::StreamRead r = finish(*reads.front());
      reads.pop_front();
      EXPECT_EQ(r.status, STATUS_SUCCESS);
      if (r.status != STATUS_SUCCESS || r.completedAt > end) break;
      stream.insert(stream.end(), r.data.begin(), r.data.end());
      reads.push_back(submitStreamRead(readBytes));
    }
    for (auto& read : reads) finish(*read);
    return stream;
  }
  // The catalogue's entry of a broadcast file, or null.
  const sim::broadcast::CatalogueEntry* entryOf(std::string_view file) const {
    for (const auto& e : catalogue_->entries())
      if (e.file == file) return &e;
    return nullptr;
  }

  std::optional<sim::broadcast::Catalogue> catalogue_;
  fs::path folder_;
};

TEST_F(PacedBroadcast, TenSecondsOfReadsHoldTenSecondsOfEveryChannelOnEveryBoardsReadUnit) {
  ASSERT_TRUE(catalogue_) << "no generated broadcast: build sim_broadcast_files";
  for (const BoardReads& board : kBoardReads) {
    for (const sim::broadcast::CatalogueEntry& e : catalogue_->entries()) {
      if (!board.everyChannel && &e != &catalogue_->entries().front()) break;
      SCOPED_TRACE(testing::Message() << board.boards << ", " << e.file);
      simbridgetest::FakeTuner tuner;
      startBoard(board.packetsPerRead);
      wire(kPort, tuner);
      tuner.tune(kHzOf(e), e.tsid);
      const Bytes stream = readFor(kSeconds, static_cast<ULONG>(board.packetsPerRead * 188));
      model_.setPortSource(kPort, nullptr);
      // The multiplex's own rate, as its PCR paces it.
      const auto file = sim::broadcast::LoopedFile::load(catalogue_->path(e), e.network);
      ASSERT_TRUE(file && file->endless());
      EXPECT_NEAR(static_cast<double>(stream.size()) / static_cast<double>(file->bytesPerSecond()), kSeconds, 0.1);
      if (!board.everyChannel) continue;
      const fs::path recorded = folder_ / e.file;
      std::ofstream(recorded, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                      static_cast<std::streamsize>(stream.size()));
      EXPECT_NEAR(medialibkit::soundSecondsOf(recorded), kSeconds, 0.1);
    }
  }
}

TEST_F(PacedBroadcast, TwoPortsOfDifferentRatesEachStreamAtTheirOwn) {
  ASSERT_TRUE(catalogue_) << "no generated broadcast: build sim_broadcast_files";
  const sim::broadcast::CatalogueEntry* fast = entryOf("isdbt_ch27.ts");
  const sim::broadcast::CatalogueEntry* slow = entryOf("isdbt_ch26.ts");
  ASSERT_TRUE(fast && slow);
  startBoard(sim::kBoardPacketsPerRead);
  enablePort(kPort, true);
  enablePort(kOtherPort, true);
  simbridgetest::FakeTuner a, b;
  wire(kPort, a);
  wire(kOtherPort, b);
  a.tune(kHzOf(*fast), fast->tsid);
  b.tune(kHzOf(*slow), slow->tsid);
  const Bytes stream = readFor(2, static_cast<ULONG>(sim::kBoardPacketsPerRead * 188));
  model_.setPortSource(kPort, nullptr);
  model_.setPortSource(kOtherPort, nullptr);
  int packets[2] = {};
  for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
    if (stream[at] == tagOf(kPort)) ++packets[0];
    if (stream[at] == tagOf(kOtherPort)) ++packets[1];
  }
  // 12,000 and 4,000 packets a second, each within a read of the pipe's pace.
  EXPECT_NEAR(packets[0], 24'000, 816);
  EXPECT_NEAR(packets[1], 8'000, 816);
  EXPECT_EQ(packets[0] + packets[1], static_cast<int>(stream.size() / 188));
}

// A retune to a multiplex of another rate: the chunks already scheduled bring the new multiplex at
// its own rate, not at the rate of the one tuned away from (a receiver's picture after a channel
// change would otherwise come late, or its stream in a burst).
TEST_F(PacedBroadcast, ARetuneTakesTheNewMultiplexsRateAtOnce) {
  ASSERT_TRUE(catalogue_) << "no generated broadcast: build sim_broadcast_files";
  const sim::broadcast::CatalogueEntry* fast = entryOf("isdbt_ch27.ts");
  const sim::broadcast::CatalogueEntry* slow = entryOf("isdbt_ch26.ts");
  ASSERT_TRUE(fast && slow);
  struct Case {
    const char* what;
    const sim::broadcast::CatalogueEntry* from;
    const sim::broadcast::CatalogueEntry* to;
    int packetsPerSecond;  // of the multiplex tuned to
  };
  const Case cases[] = {{"slow to fast", slow, fast, 12'000}, {"fast to slow", fast, slow, 4'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startBoard(sim::kBoardPacketsPerRead);
    simbridgetest::FakeTuner tuner;
    wire(kPort, tuner);
    tuner.tune(kHzOf(*c.from), c.from->tsid);
    const ULONG readBytes = static_cast<ULONG>(sim::kBoardPacketsPerRead * 188);
    // Reads in flight, their chunks scheduled at the first multiplex's rate.
    std::deque<std::unique_ptr<simbridgetest::PendingRead>> reads;
    for (int i = 0; i < kReadsInFlight; ++i) reads.push_back(submitStreamRead(readBytes));
    for (int i = 0; i < 8; ++i) {
      finish(*reads.front());
      reads.pop_front();
      reads.push_back(submitStreamRead(readBytes));
    }
    tuner.tune(kHzOf(*c.to), c.to->tsid);
    const std::int64_t end = win32::monotonicNow() + win32::kTicksPerSecond;
    std::size_t packets = 0;
    for (;;) {
      const simbridgetest::StreamRead r = finish(*reads.front());
      reads.pop_front();
      ASSERT_EQ(r.status, STATUS_SUCCESS);
      if (r.completedAt > end) break;
      packets += r.data.size() / 188;
      reads.push_back(submitStreamRead(readBytes));
    }
    for (auto& read : reads) finish(*read);
    model_.setPortSource(kPort, nullptr);
    // A second of the new multiplex, within a read of the pipe's pace.
    EXPECT_NEAR(static_cast<double>(packets), c.packetsPerSecond, sim::kBoardPacketsPerRead);
  }
}

}  // namespace
