// Ten minutes of virtual time of the simulated broadcast through the whole receiving chain: the
// bridge model streaming a channel at its own rate, the test driver in the driver host, the
// kernel-streaming proxy's tuner filter and the demultiplexer with a pin for each elementary
// stream of the service. The loop of the broadcast file is never seen: no pin is flushed, no
// continuity error is counted, and every pin's time stamps rise from the first sample to the last.
#include <gtest/gtest.h>

#include "sim/broadcast/catalogue.h"
#include "tests/drivers_core/proxy_graph_fixture.h"
#include "tests/sim_continuity/chain_demux.h"

namespace {

using drivers_test::pinOf;
using drivers_test::query;

// ISDB-T channel 26 (6 Mbit/s): its full-segment service's video, audio and caption streams.
constexpr std::uint32_t kChannelKHz = 551'143;
constexpr std::uint64_t kChannelBytesPerSecond = 4'000 * 188;
constexpr std::uint16_t kPcrPid = 0x01FF;
constexpr int kIsdbT = 13;
using Kind = chaintest::ElementaryPin::Kind;
const std::vector<chaintest::ElementaryPin> kStreams = {
    {u"Video", Kind::Video, 0x0100},
    {u"Audio", Kind::Audio, 0x0110},
    {u"Caption", Kind::Other, 0x0130},
};
constexpr std::int64_t kMinutes = 10;
constexpr std::int64_t kSettleMs = 5'000;

class ChainContinuity : public drivers_test::DriverHostTest {
 protected:
  void beforePlug() override {
    // The generated broadcast on the first tuner's port, at the multiplex's own rate.
    model_.setBroadcastFolder(sim::broadcast::defaultBroadcastFolder());
    sim::TestFrontendChip* chip = &chips_[0];
    model_.setPortSource(drivers_test::kSourcePort[0], [chip] {
      return sim::PortTuning{chip->tuned().powered, kChannelKHz, 0};
    });
    device_.setStreamRate(kChannelBytesPerSecond);
  }
  void SetUp() override {
    DriverHostTest::SetUp();
    if (HasFatalFailure()) return;
    const auto catalogue = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
    ASSERT_TRUE(catalogue) << "no generated broadcast: build sim_broadcast_files";
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    cookie_ = ksproxy::publishHostFilters(*host_);
    ASSERT_NE(cookie_, 0u);
    ASSERT_EQ(ksproxy::bindPublishedFilter(KSCATEGORY_BDA_NETWORK_TUNER, u"Test BDA Receiver", tuner_.put()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.putVoid()),
              S_OK);
    ASSERT_EQ(graph_->AddFilter(antenna_.get(), u"Antenna"), S_OK);
    ASSERT_EQ(graph_->AddFilter(tuner_.get(), u"Tuner"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(antenna_->outputPin(), pinOf(tuner_.get(), PINDIR_INPUT).get(), nullptr), S_OK);
    ASSERT_TRUE(demux_.build(graph_.get(), pinOf(tuner_.get(), PINDIR_OUTPUT).get(), kStreams, kIsdbT, kPcrPid));
  }
  void TearDown() override {
    if (graph_) {
      if (auto c = query<IMediaControl>(graph_.get(), IID_IMediaControl)) c->Stop();
      demux_.teardown(graph_.get());
    }
    graph_.reset();
    tuner_.reset();
    if (cookie_ != 0) dshow::unregisterDeviceProvider(cookie_);
    CoUninitialize();
    DriverHostTest::TearDown();
  }
  void runAndTune() {
    ASSERT_EQ(query<IMediaControl>(graph_.get(), IID_IMediaControl)->Run(), S_OK);
    auto topology = query<IBDA_Topology>(tuner_.get(), IID_IBDA_Topology);
    ASSERT_TRUE(topology);
    dshow::ComPtr<IUnknown> node;
    ASSERT_EQ(topology->GetControlNode(0, 1, drivers_test::kRfTunerNodeType, node.put()), S_OK);
    auto frequency = query<IBDA_FrequencyFilter>(node.get(), IID_IBDA_FrequencyFilter);
    auto device = query<IBDA_DeviceControl>(tuner_.get(), IID_IBDA_DeviceControl);
    ASSERT_TRUE(frequency && device);
    ASSERT_EQ(device->StartChanges(), S_OK);
    ASSERT_EQ(frequency->put_Bandwidth(6), S_OK);
    ASSERT_EQ(frequency->put_Frequency(kChannelKHz), S_OK);
    ASSERT_EQ(device->CommitChanges(), S_OK);
  }

  std::uint32_t cookie_ = 0;
  dshow::ComPtr<IBaseFilter> tuner_;
  dshow::ComPtr<IGraphBuilder> graph_;
  dshowkit::Ref<ksproxytest::AntennaSource> antenna_ = ksproxytest::AntennaSource::create();
  chaintest::DemuxSide demux_;
};

TEST_F(ChainContinuity, TenMinutesOfTheBroadcastReachEveryPinWithoutADiscontinuity) {
  runAndTune();
  if (HasFatalFailure()) return;
  const std::int64_t start = virtualMs();
  // The first seconds are the demultiplexer's start: the pins' first samples, and the time base
  // built from the first PCR. From there on nothing may break the run.
  sleepMs(kSettleMs);
  const auto settled = demux_.reports();
  sleepMs(kMinutes * 60 * 1000 - kSettleMs);
  EXPECT_GE(virtualMs() - start, kMinutes * 60 * 1000);
  // Read while the graph runs: stopping flushes every pin.
  const auto reports = demux_.reports();
  ASSERT_EQ(query<IMediaControl>(graph_.get(), IID_IMediaControl)->Stop(), S_OK);

  SCOPED_TRACE("the demultiplexer's trace:\n" + demux_.traces());
  EXPECT_EQ(demux_.continuityErrors(), 0u);
  // Ten minutes of a file of seconds: the loop went by some two hundred times.
  const std::uint64_t bytes = model_.streamPacketsSent(drivers_test::kSourcePort[0]) * 188;
  EXPECT_GE(bytes, kChannelBytesPerSecond * 60 * kMinutes * 9 / 10);
  ASSERT_EQ(reports.size(), kStreams.size());
  ASSERT_EQ(settled.size(), kStreams.size());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const auto& r = reports[i];
    SCOPED_TRACE(testing::Message() << "pin " << std::string(r.name.begin(), r.name.end()) << ": " << r.samples
                                    << " samples, " << r.stamped << " stamped");
    EXPECT_EQ(r.flushes, settled[i].flushes) << "a flush after the start";
    EXPECT_LE(r.flushes, 1);
    EXPECT_GT(r.stamped, 100u);
    EXPECT_EQ(r.outOfOrder, 0u);
    EXPECT_EQ(r.refused, 0u) << "copies the pin's queue refused";
    EXPECT_EQ(r.discontinuities, 1u) << "only the first sample starts a new run";
    // The stamped samples span (nearly) the whole ten minutes.
    EXPECT_GT(r.lastStart - r.firstStart, (kMinutes * 60 - 5) * 10'000'000LL);
  }
}

}  // namespace
