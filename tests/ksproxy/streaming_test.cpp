// The driver's frames as media samples in a graph: running, stopping and running again, removing
// the filter, releasing a running graph, unplugging the device mid-stream, and a host that says
// its frames are larger than their buffers.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "tests/ksproxy/proxy_fixture.h"

namespace ksproxytest {
namespace {

constexpr ULONG kFrameTag = makePoolTag("KSfr");

ULONG sequenceOf(const dshowkit::RecordedSample& s) {
  if (s.data.size() < 4) return 0xFFFFFFFF;
  return ULONG{s.data[0]} | ULONG{s.data[1]} << 8 | ULONG{s.data[2]} << 16 | ULONG{s.data[3]} << 24;
}

// Every sample is one whole chunk of the device's stream, in order from `first`.
void expectChunksInOrder(const std::vector<dshowkit::RecordedSample>& samples, ULONG first) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(samples[i].data, toy::chunk(first + static_cast<ULONG>(i))) << "sample " << i;
  }
}

class StreamingTest : public ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    ASSERT_EQ(g.build(tuner()), S_OK);
  }
  void TearDown() override {
    g.release();
    ProxyTest::TearDown();
  }
  TunerGraph g;
};

TEST_F(StreamingTest, FramesArriveAsSamplesAndStopEndsTheStream) {
  EXPECT_EQ(g.antenna->registeredCount(), 1u) << "the tuner registered with its network provider";
  ASSERT_EQ(g.control()->Run(), S_OK);
  g.sink->waitForSamples(20);
  ASSERT_GE(g.sink->sampleCount(), 20u);
  ASSERT_EQ(g.control()->Stop(), S_OK);

  auto samples = g.sink->samples();
  expectChunksInOrder(samples, 0);
  EXPECT_TRUE(samples.front().discontinuity) << "the first sample of a run";
  EXPECT_FALSE(samples[1].discontinuity);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    ASSERT_EQ(samples[i].timeResult, S_OK);
    EXPECT_GE(samples[i].start, samples[i - 1].start) << "presentation times never go back";
  }
  // Stopped: nothing more arrives, the driver saw the whole state walk, no frame is left queued.
  const std::size_t atStop = g.sink->sampleCount();
  EXPECT_EQ(g.sink->sampleCount(), atStop);
  EXPECT_EQ(kernel::poolStats(kFrameTag).outstandingBlocks, 0);
  ULONG log[16] = {};
  ULONG returned = 0;
  auto props = query<IKsPropertySet>(g.tuner.get(), IID_IKsPropertySet);
  ASSERT_EQ(props->Get(toy::KSPROPSETID_ToyControl, toy::kStateLog, nullptr, 0, log, sizeof log, &returned), S_OK);
  EXPECT_EQ(std::vector<ULONG>(log, log + returned / 4), (std::vector<ULONG>{0x01, 0x12, 0x23, 0x32, 0x21, 0x10}));

  // Running again resumes the stream where the device is.
  ASSERT_EQ(g.control()->Run(), S_OK);
  g.sink->waitForSamples(atStop + 5);
  ASSERT_EQ(g.control()->Stop(), S_OK);
  samples = g.sink->samples();
  ASSERT_GT(samples.size(), atStop);
  EXPECT_TRUE(samples[atStop].discontinuity);
  EXPECT_GT(sequenceOf(samples[atStop]), sequenceOf(samples[atStop - 1]));
}

TEST_F(StreamingTest, ADriverThatRefusesToRunFailsTheRunAndALaterRunStreams) {
  auto props = query<IKsPropertySet>(g.tuner.get(), IID_IKsPropertySet);
  ULONG refuse = 1;
  ASSERT_EQ(props->Set(toy::KSPROPSETID_ToyControl, toy::kRefuseRun, nullptr, 0, &refuse, sizeof refuse), S_OK);
  EXPECT_EQ(g.control()->Run(), HRESULT_FROM_WIN32(31)) << "STATUS_UNSUCCESSFUL as ERROR_GEN_FAILURE";
  ASSERT_EQ(g.control()->Stop(), S_OK);

  refuse = 0;
  ASSERT_EQ(props->Set(toy::KSPROPSETID_ToyControl, toy::kRefuseRun, nullptr, 0, &refuse, sizeof refuse), S_OK);
  ASSERT_EQ(g.control()->Run(), S_OK);
  g.sink->waitForSamples(3);
  ASSERT_EQ(g.control()->Stop(), S_OK);
  expectChunksInOrder(g.sink->samples(), 0);
  EXPECT_GE(g.sink->sampleCount(), 3u);
}

TEST_F(StreamingTest, ConnectedPinsFollowTheFilterStateThroughTheirOwnPropertySets) {
  ComPtr<IPin> pins[] = {pinOf(g.tuner.get(), PINDIR_INPUT), pinOf(g.tuner.get(), PINDIR_OUTPUT)};
  auto stateOf = [](IPin* pin) {
    auto props = query<IKsPropertySet>(pin, IID_IKsPropertySet);
    ULONG state = 99, returned = 0;
    if (!props || FAILED(props->Get(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, nullptr, 0, &state,
                                    sizeof state, &returned)))
      return ULONG{99};
    return state;
  };
  struct Step {
    HRESULT (IMediaControl::*change)();
    ULONG state;
  };
  const Step steps[] = {{&IMediaControl::Pause, KSSTATE_PAUSE},
                        {&IMediaControl::Run, KSSTATE_RUN},
                        {&IMediaControl::Pause, KSSTATE_PAUSE},
                        {&IMediaControl::Stop, KSSTATE_STOP}};
  for (ComPtr<IPin>& pin : pins) EXPECT_EQ(stateOf(pin.get()), ULONG{KSSTATE_STOP});
  for (const Step& step : steps) {
    ASSERT_EQ((g.control().get()->*step.change)(), S_OK);
    for (ComPtr<IPin>& pin : pins) EXPECT_EQ(stateOf(pin.get()), step.state);
  }
  // A pin that is not connected has no instance to ask.
  ASSERT_EQ(g.graph->Disconnect(pins[1].get()), S_OK);
  ULONG state = 0, returned = 0;
  EXPECT_EQ(query<IKsPropertySet>(pins[1].get(), IID_IKsPropertySet)
                ->Get(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, nullptr, 0, &state, sizeof state, &returned),
            VFW_E_NOT_CONNECTED);
}

TEST_F(StreamingTest, TheFilterIsRemovedOnceStoppedAndItsPinsAreClosed) {
  ASSERT_EQ(g.control()->Run(), S_OK);
  g.sink->waitForSamples(3);
  EXPECT_EQ(g.graph->RemoveFilter(g.tuner.get()), VFW_E_NOT_STOPPED);
  ASSERT_EQ(g.control()->Stop(), S_OK);
  ASSERT_EQ(g.graph->RemoveFilter(g.tuner.get()), S_OK);
  EXPECT_EQ(g.antenna->registeredCount(), 0u) << "disconnecting unregisters";
  g.tuner.reset();
  EXPECT_EQ(kernel::poolStats(kFrameTag).outstandingBlocks, 0);
  // The driver filter is free again: a second proxy opens it and streams.
  TunerGraph again;
  ASSERT_EQ(again.build(tuner()), S_OK);
  ASSERT_EQ(again.control()->Run(), S_OK);
  again.sink->waitForSamples(2);
  EXPECT_GE(again.sink->sampleCount(), 2u);
  EXPECT_EQ(again.control()->Stop(), S_OK);
}

TEST_F(StreamingTest, ReleasingARunningGraphStopsTheStream) {
  ASSERT_EQ(g.control()->Run(), S_OK);
  g.sink->waitForSamples(3);
  g.graph.reset();
  g.tuner.reset();
  EXPECT_GE(g.sink->sampleCount(), 3u);
  EXPECT_EQ(kernel::poolStats(kFrameTag).outstandingBlocks, 0);
}

TEST_F(StreamingTest, UnpluggingMidStreamEndsTheStreamWithAnError) {
  ASSERT_EQ(g.control()->Run(), S_OK);
  g.sink->waitForSamples(3);
  ASSERT_EQ(host_->unplug(deviceId_), STATUS_SUCCESS);

  {
    auto events = query<IMediaEventEx>(g.graph.get(), IID_IMediaEventEx);
    ASSERT_TRUE(events);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 5000), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(static_cast<HRESULT>(p1), HRESULT_FROM_WIN32(55)) << "ERROR_DEV_NOT_EXIST";
    events->FreeEventParams(code, p1, p2);
  }
  EXPECT_EQ(g.sink->endOfStreamCount(), 1);

  EXPECT_EQ(g.control()->Stop(), S_OK);
  g.graph.reset();
  g.tuner.reset();
  EXPECT_EQ(kernel::poolStats(kFrameTag).outstandingBlocks, 0);
  EXPECT_EQ(host_->unplug(deviceId_), STATUS_NO_SUCH_DEVICE) << "the device went with its last handle";
}

// ---- a host that says it returned more than the buffer held

constexpr ULONG kImpostorReturned = 0x7FFFFFFF;

// A transport whose every frame says it is far larger than the buffer it came in, in its header
// and in the bytes returned.
class Impostor final : public ksproxy::KsTransport {
 public:
  explicit Impostor(ks::DriverHost& host) : inner_(ksproxy::inProcessTransport(host)) {}
  NTSTATUS deviceIoControl(ULONG handle, ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                           ULONG* returned) override {
    const NTSTATUS s = inner_->deviceIoControl(handle, code, in, inLength, out, outLength, returned);
    if (code != ks::IOCTL_KSHOST_COLLECT_FRAME || s != STATUS_SUCCESS || outLength < ks::kStreamHeaderWireSize)
      return s;
    KSSTREAM_HEADER h = ks::decodeStreamHeader(static_cast<const BYTE*>(out));
    // (A frame a stop ended empty stays empty: what it would deliver is not the device's.)
    if (h.DataUsed > 0) {
      h.DataUsed = kImpostorReturned;
      const std::vector<BYTE> wire = ks::encodeStreamHeader(h);
      std::memcpy(out, wire.data(), wire.size());
      *returned = kImpostorReturned;
      ++inflated;
    }
    return s;
  }
  std::atomic<int> inflated{0};

 private:
  std::shared_ptr<ksproxy::KsTransport> inner_;
};

class ImpostorStream : public ProxyTest {
 protected:
  std::shared_ptr<ksproxy::KsTransport> transport() override {
    impostor_ = std::make_shared<Impostor>(*host_);
    return impostor_;
  }
  std::shared_ptr<Impostor> impostor_;
};

// The playing program's stream takes no more of a frame than its buffer holds.
TEST_F(ImpostorStream, FramesThatClaimMoreThanTheirBufferAreDeliveredAsFarAsTheBufferGoes) {
  TunerGraph g;
  ASSERT_EQ(g.build(tuner()), S_OK);
  ASSERT_EQ(g.control()->Run(), S_OK);
  g.sink->waitForSamples(5);
  ASSERT_EQ(g.control()->Stop(), S_OK);
  const auto samples = g.sink->samples();
  ASSERT_GE(samples.size(), 5u);
  EXPECT_GT(impostor_->inflated, 0);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Each frame's own chunk at its head, and nothing from past its buffer.
    ASSERT_GE(samples[i].data.size(), toy::kChunkSize) << "sample " << i;
    EXPECT_LE(samples[i].data.size(), 4096u) << "sample " << i << ": the driver's frames are of 4,096 bytes";
    EXPECT_TRUE(std::equal(samples[i].data.begin(), samples[i].data.begin() + toy::kChunkSize,
                           toy::chunk(static_cast<ULONG>(i)).begin()))
        << "sample " << i;
  }
  g.release();
}

}  // namespace
}  // namespace ksproxytest
