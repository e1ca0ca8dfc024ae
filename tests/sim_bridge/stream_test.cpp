// The bridge's TS pipe as a driver reads it: tags per port, which ports stream, synthetic numbering,
// the broadcast files, PID filtering, the packet-buffer status and flush.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "platform/win32/clock.h"
#include "sim/testchip/test_frontend_chip.h"
#include "tests/sim_bridge/bridge_fixture.h"

namespace {

using simbridgetest::Bytes;
using simbridgetest::FakeTuner;
using simbridgetest::packetsOf;

class BridgeStream : public simbridgetest::BridgeFixture {
 protected:
  // Reads `packets` whole packets in one read of that size.
  std::vector<Bytes> readPackets(std::size_t packets) {
    device_->setStreamChunkBytes(packets * sim::kTsPacketSize);
    const simbridgetest::StreamRead r = readStream(static_cast<ULONG>(packets * sim::kTsPacketSize));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.data.size(), packets * sim::kTsPacketSize);
    return packetsOf(r.data);
  }
  FakeTuner tuners_[sim::TsFeed::kPorts];
  // Outlive the device's timer thread, which may ask a port source until TearDown.
  sim::I2cBus i2c_;
  sim::TestFrontendChip chip_;
};

TEST_F(BridgeStream, EachLockedPortStreamsItsNumberedPacketsUnderItsTag) {
  for (int port : {0, 2, 4}) {
    enablePort(port);
    wire(port, tuners_[port]);
  }
  tuners_[0].tune(557000, 0x7FE0);
  tuners_[4].tune(473143);
  // Port 2 is enabled but its tuner has no lock.
  const std::vector<Bytes> packets = readPackets(40);
  std::map<int, std::uint32_t> nextSequence;
  int previousPort = -1;
  for (const Bytes& p : packets) {
    Bytes restored = p;
    restored[0] = 0x47;
    const auto info = sim::parseSyntheticPacket(restored);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(p[0], tagOf(info->port));
    EXPECT_NE(info->port, previousPort) << "ports take turns";
    previousPort = info->port;
    EXPECT_EQ(info->frequencyKHz, tuners_[info->port].frequencyKHz.load());
    EXPECT_EQ(info->tsid, tuners_[info->port].tsid.load());
    EXPECT_EQ(info->sequence, nextSequence[info->port]++);
  }
  EXPECT_EQ(nextSequence.size(), 2u);
  EXPECT_EQ(nextSequence[0], 20u);
  EXPECT_EQ(nextSequence[4], 20u);
  EXPECT_EQ(model_.streamPacketsSent(0), 20u);
}

TEST_F(BridgeStream, OnlyEnabledLockedPortsStreamAndThePacketBufferStatusFollows) {
  struct Case {
    bool enabled;
    bool wired;
    bool locked;
    std::uint8_t suspend;  // register 0xF491
    bool streams;
  };
  constexpr Case kCases[] = {
      {true, true, true, 0x00, true},
      {false, true, true, 0x00, false},
      {true, true, false, 0x00, false},
      {true, false, false, 0x00, false},
      {true, true, true, 0x24, false},
      {true, true, true, 0x04, false},
      {true, true, true, 0x41, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " wired " << c.wired << " locked " << c.locked
                                    << " suspend " << int{c.suspend});
    writeRegister(0xDA4C + 1, c.enabled ? 1 : 0);
    writeRegister(0xF491, c.suspend);
    model_.setPortSource(1, c.wired ? tuners_[1].source() : sim::PortSource{});
    tuners_[1].frequencyKHz = 521000;
    tuners_[1].locked = c.locked;
    EXPECT_EQ(readRegister(sim::BridgeModel::kRegPsbLevel), c.streams ? 16 : 0);
    device_->setStreamChunkBytes(188);
    const simbridgetest::StreamRead r = readStream(188, 100);
    EXPECT_EQ(r.status, c.streams ? STATUS_SUCCESS : STATUS_IO_TIMEOUT);
    EXPECT_EQ(r.data.size(), c.streams ? 188u : 0u);
  }
}

TEST_F(BridgeStream, TheDefaultChunkIsTheDriversReadSizeForTheBusSpeed) {
  struct Case {
    bool highSpeed;
    std::size_t chunk;
  };
  constexpr Case kCases[] = {{true, 816 * 188}, {false, 21 * 188}};
  enablePort(0);
  wire(0, tuners_[0]);
  tuners_[0].tune(557000);
  for (const Case& c : kCases) {
    start({.highSpeed = c.highSpeed});
    EXPECT_EQ(device_->streamChunkBytes(), c.chunk);
    // A larger read completes short with one chunk.
    const simbridgetest::StreamRead r = readStream(static_cast<ULONG>(c.chunk + 188));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.data.size(), c.chunk);
  }
}

TEST_F(BridgeStream, PortsWithoutSyncByteModeKeepTheSyncByte) {
  enablePort(1, /*tagged=*/false);
  wire(1, tuners_[1]);
  tuners_[1].tune(521000);
  for (const Bytes& p : readPackets(3)) {
    EXPECT_EQ(p[0], 0x47);
    EXPECT_TRUE(sim::parseSyntheticPacket(p).has_value());
  }
}

TEST_F(BridgeStream, ALockArrivingWhileAReadWaitsIsServedWithoutANewRead) {
  enablePort(3);
  wire(3, tuners_[3]);
  device_->setStreamChunkBytes(188 * 4);
  auto read = submitStreamRead(188 * 4);
  clock_.advanceMs(50);
  tuners_[3].tune(635000);
  const std::int64_t lockedAt = win32::monotonicNow();
  const simbridgetest::StreamRead r = finish(*read);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.data.size(), 188u * 4);
  EXPECT_LE(r.completedAt - lockedAt, sim::BridgeUsbDevice::kStreamIdlePollMs * win32::kTicksPerMs);
  EXPECT_EQ(r.data[0], tagOf(3));  // port 3's tag is the sync byte itself
}

TEST_F(BridgeStream, ARetuneRestartsTheStreamAtTheNewFrequency) {
  enablePort(0);
  wire(0, tuners_[0]);
  tuners_[0].tune(557000);
  readPackets(5);
  tuners_[0].tune(563000);
  Bytes first = readPackets(1)[0];
  first[0] = 0x47;
  const auto info = sim::parseSyntheticPacket(first);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->frequencyKHz, 563000u);
  EXPECT_EQ(info->sequence, 0u);
}

TEST_F(BridgeStream, AListingPidTablePassesOnlyItsPids) {
  enablePort(2);
  wire(2, tuners_[2]);
  tuners_[2].tune(521000);
  // Entry 0 passes PID 0x0201; filtering on (mode 2, sync mode 3).
  writeRegister(0xDA17, 0x02);
  writeRegister(0xDA16, 0x01);
  writeRegister(0xDA14, 1);
  writeRegister(0xDA2A, 0);
  writeRegister(0xDA29, 2);
  writeRegister(0xDA73 + 2, 3);
  sim::TsPacket returnChannel{0x47, 0x02, 0x01, 0x10};
  returnChannel[5] = 0xAB;
  sim::TsPacket other{0x47, 0x1F, 0xED, 0x10};
  model_.injectStreamPacket(2, other);
  model_.injectStreamPacket(2, returnChannel);
  device_->setStreamChunkBytes(188 * 4);
  const simbridgetest::StreamRead r = readStream(188 * 4);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  // The synthetic packets (PID 0x0102) and the 0x1FED packet stay behind; the read ends short.
  ASSERT_EQ(r.data.size(), 188u);
  EXPECT_EQ(r.data[0], tagOf(2));
  EXPECT_TRUE(std::equal(r.data.begin() + 1, r.data.end(), returnChannel.begin() + 1));
}

TEST_F(BridgeStream, AFlushDropsThePacketPartWaitingForTheNextRead) {
  enablePort(0);
  wire(0, tuners_[0]);
  tuners_[0].tune(557000);
  device_->setStreamChunkBytes(100);
  ASSERT_EQ(readStream(100).data.size(), 100u);
  writeRegister(sim::BridgeModel::kRegPsbFlush, 1);
  writeRegister(sim::BridgeModel::kRegPsbFlush, 0);
  device_->setStreamChunkBytes(188);
  const simbridgetest::StreamRead r = readStream(188);
  ASSERT_EQ(r.data.size(), 188u);
  EXPECT_EQ(r.data[0], tagOf(0));
  Bytes restored = r.data;
  restored[0] = 0x47;
  ASSERT_TRUE(sim::parseSyntheticPacket(restored).has_value());
  EXPECT_EQ(sim::parseSyntheticPacket(restored)->sequence, 1u);
}

TEST_F(BridgeStream, AFrontendChipTunedThroughTheBridgeDrivesItsPort) {
  sim::TestFrontendChip& chip = chip_;
  chip.setOnAir({551000});
  i2c_.attach(1, 0x20, &chip);
  model_.setI2cBus(&i2c_);
  model_.setPortSource(1, [&chip] {
    const sim::TestFrontendChip::Tuned t = chip.tuned();
    return sim::PortTuning{chip.locked(), t.frequencyKHz, t.tsid};
  });
  enablePort(1);
  EXPECT_EQ(readRegister(sim::BridgeModel::kRegPsbLevel), 0);
  // Power, frequency 551000 kHz, tsid 0x7FE1, tune.
  const Bytes writes[] = {{sim::TestFrontendChip::kRegPower, 1},
                          {sim::TestFrontendChip::kRegFrequency, 0x00, 0x08, 0x68, 0x58},
                          {sim::TestFrontendChip::kRegTsid, 0x7F, 0xE1},
                          {sim::TestFrontendChip::kRegControl, 1}};
  for (const Bytes& w : writes) {
    Bytes payload{static_cast<std::uint8_t>(w.size()), 1, 0x20};
    payload.insert(payload.end(), w.begin(), w.end());
    EXPECT_EQ(command(0x002B, payload).first, 0);
  }
  ASSERT_TRUE(chip.locked());
  EXPECT_EQ(readRegister(sim::BridgeModel::kRegPsbLevel), 16);
  Bytes p = readPackets(1)[0];
  EXPECT_EQ(p[0], tagOf(1));
  p[0] = 0x47;
  const auto info = sim::parseSyntheticPacket(p);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->frequencyKHz, 551000u);
  EXPECT_EQ(info->tsid, 0x7FE1);
}

// ---- the simulated broadcast's files

class BridgeBroadcast : public BridgeStream {
 protected:
  void SetUp() override {
    BridgeStream::SetUp();
    folder_ = std::filesystem::path(testing::TempDir()) /
              ("sim_bridge_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "catalogue.txt") << "# test\n"
                                             << "557142857 6000000 0x7FE0 isdb-t a.ts\n"
                                             << "11727480000 34500000 0x4010 isdb-s b.ts\n"
                                             << "11727480000 34500000 0x4011 isdb-s c.ts\n";
    files_["a.ts"] = writeStream("a.ts", 7, 0x10);
    files_["b.ts"] = writeStream("b.ts", 5, 0x20);
    files_["c.ts"] = writeStream("c.ts", 3, 0x30);
    model_.setBroadcastFolder(folder_.string());
    enablePort(0);
    wire(0, tuners_[0]);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    BridgeStream::TearDown();
  }
  // A file of `packets` packets whose bytes say file and position.
  Bytes writeStream(const char* name, int packets, std::uint8_t mark) {
    Bytes bytes;
    for (int i = 0; i < packets; ++i) {
      sim::TsPacket p{};
      p[0] = 0x47;
      p[1] = 0x01;
      p[2] = mark;
      for (std::size_t j = 3; j < p.size(); ++j) p[j] = static_cast<std::uint8_t>(mark + i + j);
      bytes.insert(bytes.end(), p.begin(), p.end());
    }
    std::ofstream(folder_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  std::filesystem::path folder_;
  std::map<std::string, Bytes> files_;
};

TEST_F(BridgeBroadcast, ATunedFrequencyStreamsItsFileLoopedWithTheSyncRestored) {
  struct Case {
    std::uint32_t kHz;
    std::uint16_t tsid;
    const char* file;  // nullptr: nothing on air there, so the synthetic stream
  };
  constexpr Case kCases[] = {
      {557143, 0, "a.ts"},
      {557000, 0x7FE0, "a.ts"},         // a receiver off the centre still finds it
      {1049480, 0, "b.ts"},             // satellite: downlink less the converter
      {1049480, 0x4011, "c.ts"},
      {1049480, 0x4999, nullptr},       // no such stream there
      {600000, 0, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.kHz << " kHz tsid " << c.tsid);
    tuners_[0].tune(c.kHz, c.tsid);
    const std::vector<Bytes> packets = readPackets(16);
    if (c.file == nullptr) {
      Bytes p = packets[0];
      p[0] = 0x47;
      EXPECT_TRUE(sim::parseSyntheticPacket(p).has_value());
      tuners_[0].tune(1, 0);  // leave, so the next case starts at its beginning
      readPackets(1);
      continue;
    }
    const Bytes& file = files_[c.file];
    const std::size_t filePackets = file.size() / 188;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      Bytes restored = packets[i];
      EXPECT_EQ(restored[0], tagOf(0));
      restored[0] = 0x47;
      const std::size_t at = (i % filePackets) * 188;
      EXPECT_TRUE(std::equal(restored.begin(), restored.end(), file.begin() + static_cast<std::ptrdiff_t>(at)))
          << "packet " << i;
    }
    tuners_[0].tune(1, 0);
    readPackets(1);
  }
}

TEST_F(BridgeBroadcast, AMissingCatalogueGivesTheSyntheticStream) {
  model_.setBroadcastFolder((folder_ / "nowhere").string());
  tuners_[0].tune(557143);
  Bytes p = readPackets(1)[0];
  p[0] = 0x47;
  EXPECT_TRUE(sim::parseSyntheticPacket(p).has_value());
}

TEST_F(BridgeStream, TheGeneratedBroadcastStreamsItsChannelFile) {
  const std::string folder = sim::broadcast::defaultBroadcastFolder();
  const auto catalogue = sim::broadcast::Catalogue::load(folder);
  if (!catalogue) GTEST_SKIP() << "no generated broadcast in " << folder;
  const sim::broadcast::CatalogueEntry* entry =
      catalogue->find(sim::broadcast::Network::IsdbT, 557'142'857, sim::TsFeed::kToleranceHz);
  ASSERT_NE(entry, nullptr);
  std::ifstream in(catalogue->path(*entry), std::ios::binary);
  Bytes file(188 * 32);
  in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  ASSERT_TRUE(in);
  model_.setBroadcastFolder(folder);
  enablePort(4);
  wire(4, tuners_[4]);
  tuners_[4].tune(557143, entry->tsid);
  const std::vector<Bytes> packets = readPackets(32);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    Bytes restored = packets[i];
    EXPECT_EQ(restored[0], tagOf(4));
    restored[0] = 0x47;
    // The guide and clock tables are the feed's own, moved to the clock's date.
    const unsigned pid = (restored[1] & 0x1F) << 8 | restored[2];
    if (pid == 0x0012 || pid == 0x0014 || pid == 0x0026 || pid == 0x0027) continue;
    EXPECT_TRUE(std::equal(restored.begin(), restored.end(), file.begin() + static_cast<std::ptrdiff_t>(i * 188)));
  }
}

// At the multiplex's own rate a PID table only holds packets back: reads of a filtered port bring
// the passed packets of the same stretch of the broadcast an unfiltered port brings, so the
// broadcast (and its PCR) does not run ahead of its rate while a receiver filters.
TEST(BridgeFeedAtOwnRate, AFilteredPortPassesItsPidsOfTheSameStretchOfTheBroadcast) {
  const std::string folder = sim::broadcast::defaultBroadcastFolder();
  if (!sim::broadcast::Catalogue::load(folder)) GTEST_SKIP() << "no generated broadcast in " << folder;
  constexpr std::uint16_t kPassed[] = {0x0100, 0x0110};  // the main service's video and audio
  std::array<sim::PortRegisters, sim::TsFeed::kPorts> plain{}, filtered{};
  plain[0].enabled = filtered[0].enabled = true;
  filtered[0].pidFiltering = true;
  filtered[0].passedPids.assign(std::begin(kPassed), std::end(kPassed));
  // Both streams start on one date: the clock burnt into the pictures is coded from it, so two
  // feeds started either side of a second's turn would differ in the video's clock band.
  win32::VirtualClock clock;
  win32::ScopedClock scoped{clock};
  sim::TsFeed all, some;
  for (sim::TsFeed* feed : {&all, &some}) {
    feed->setBroadcastFolder(folder);
    feed->setSource(0, [] { return sim::PortTuning{true, 557'143, 0}; });
    feed->setOwnRates(2'000'000);
  }
  Bytes expected, got;
  // Reads cut packets, as the bridge's paced chunks do.
  for (int read = 0; read < 40; ++read) {
    const Bytes a = all.read(10'000, plain);
    ASSERT_EQ(a.size(), 10'000u);
    expected.insert(expected.end(), a.begin(), a.end());
    const Bytes b = some.read(10'000, filtered);
    got.insert(got.end(), b.begin(), b.end());
  }
  std::vector<Bytes> passed;
  for (const Bytes& packet : packetsOf(expected)) {
    const unsigned pid = (packet[1] & 0x1F) << 8 | packet[2];
    if (std::find(std::begin(kPassed), std::end(kPassed), pid) != std::end(kPassed)) passed.push_back(packet);
  }
  ASSERT_GT(passed.size(), 100u);
  ASSERT_LT(passed.size(), expected.size() / 188) << "the stretch holds other PIDs too";
  const std::vector<Bytes> delivered = packetsOf(got);
  // The filtered reads end at most one packet's worth of the stretch apart from the plain ones.
  ASSERT_GE(delivered.size() + 1, passed.size());
  ASSERT_LE(delivered.size(), passed.size() + 1);
  for (std::size_t i = 0; i + 1 < passed.size() && i < delivered.size(); ++i) ASSERT_EQ(delivered[i], passed[i]) << i;
}

}  // namespace
