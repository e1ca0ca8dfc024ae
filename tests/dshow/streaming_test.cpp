// A transport-stream source connected straight to a recording sink: every sample arrives, in
// order, through run, pause, stop and flush, on the caller's thread and on a streaming thread.
#include <gtest/gtest.h>


#include "platform/win32/clock.h"
#include "tests/dshow_kit/graph.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/dshow_kit/ts_source.h"

namespace {

using dshowkit::Chunking;
using dshowkit::FilterSet;
using dshowkit::RecordingSink;
using dshowkit::TsPushSource;

// Joins a push source to a recording sink by a real pin connection and compares what the sink
// recorded with what the source was given. Delivery runs either through deliverAll on the test's
// own thread or through startStreaming, whose outcome joinStreaming returns. The threaded tests
// first park the stream at a known point, a closed gate or an exhausted buffer pool, so that a
// stop or flush meets a thread that is really blocked. The test data shifts by one every 251
// bytes: byte 256 is 1 where byte 0 is 0, so misplaced blocks do not compare equal by chance.
std::vector<BYTE> pattern(std::size_t n) {
  std::vector<BYTE> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>((i * 7 + i / 251) & 0xFF);
  return v;
}

// The live-object count is taken before either filter exists and compared once both are gone, so a
// test in this fixture must give back every sample and reference it took.
struct SourceToSink : ::testing::Test {
  void SetUp() override {
    baseline = CBaseObject::ObjectsActive();
    source = TsPushSource::create();
    sink = RecordingSink::create();
  }
  void connect() { ASSERT_EQ(dshowkit::connectPins(source->outputPin(), sink->inputPin()), S_OK); }
  void TearDown() override {
    if (source) {
      // Also serves a test that a failed ASSERT ended early, with the filters still running and
      // the pins joined. Results are not checked, since most tests have stopped or disconnected
      // nothing by themselves.
      graph().stop();
      dshowkit::disconnectPins(source->outputPin(), sink->inputPin());
    }
    // Both references go before the count is compared, as the filters themselves are counted
    // objects.
    source.reset();
    sink.reset();
    EXPECT_EQ(CBaseObject::ObjectsActive(), baseline) << "a filter, pin, allocator or sample was left alive";
  }
  // Builds a new set from the raw pointers at each call, so TearDown can stop the same two filters
  // without the set the test used.
  FilterSet graph() { return FilterSet({source.get(), sink.get()}); }

  LONG baseline = 0;
  dshowkit::Ref<TsPushSource> source;
  dshowkit::Ref<RecordingSink> sink;
};

struct ChunkCase {
  const char* name;
  std::size_t bytes;
  Chunking chunking;
};

TEST(SourceToSinkChunking, DeliversEveryChunkInOrderForEachChunking) {
  // At 1000 bytes a chunk, 7525 bytes leave a shorter last sample of 525. The size list adds up to
  // 5564, so 10,000 bytes outlast one pass over it. The last case has less data than one chunk.
  const ChunkCase cases[] = {
      {"whole packets", 188 * 40, Chunking::fixed(188)},
      {"not a packet multiple", 188 * 40 + 5, Chunking::fixed(1000)},
      {"size list, repeated", 10'000, Chunking::list({1, 187, 376, 5000})},
      {"one chunk", 3000, Chunking::fixed(4096)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case makes its own pair of filters and its own leak check; the inner block ends their
    // lifetime before the count is read again.
    const LONG baseline = CBaseObject::ObjectsActive();
    {
      auto source = TsPushSource::create();
      auto sink = RecordingSink::create();
      const auto data = pattern(c.bytes);
      source->setData(data, c.chunking);
      ASSERT_EQ(dshowkit::connectPins(source->outputPin(), sink->inputPin()), S_OK);
      FilterSet g({source.get(), sink.get()});
      ASSERT_EQ(g.run(), S_OK);
      ASSERT_EQ(source->deliverAll(), S_OK);
      EXPECT_EQ(sink->bytes(), data);
      // Equal bytes alone would not show merged or split samples, so the lengths are checked
      // against the cut that the same chunking gives.
      const auto lengths = c.chunking.cut(c.bytes);
      const auto got = sink->samples();
      ASSERT_EQ(got.size(), lengths.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].data.size(), lengths[i]) << "sample " << i;
        // Only the first sample after the start is marked as a discontinuity.
        EXPECT_EQ(got[i].discontinuity, i == 0);
        EXPECT_TRUE(got[i].syncPoint);
      }
      EXPECT_EQ(sink->endOfStreamCount(), 1);
      ASSERT_EQ(g.stop(), S_OK);
      ASSERT_EQ(dshowkit::disconnectPins(source->outputPin(), sink->inputPin()), S_OK);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), baseline);
  }
}

TEST_F(SourceToSink, AgreesOnTheTransportStreamType) {
  connect();
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(sink->inputPin()->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG2_TRANSPORT);
  FreeMediaType(mt);
}

// Pausing is enough to commit the allocator, so samples flow without a run. With a first start of
// 1000 and a length of 500, the third sample spans 2000 to 2500. Media times are a separate pair
// that the source leaves unset.
TEST_F(SourceToSink, CarriesTimesAndDeliversWhilePaused) {
  source->setData(pattern(188 * 3), Chunking::fixed(188));
  source->setTimestamps(1000, 500);
  connect();
  FilterSet g = graph();
  ASSERT_EQ(g.pause(), S_OK);
  ASSERT_EQ(source->deliverAll(), S_OK);
  const auto got = sink->samples();
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].timeResult, S_OK);
    EXPECT_EQ(got[i].start, 1000 + 500 * static_cast<REFERENCE_TIME>(i));
    EXPECT_EQ(got[i].stop, 1500 + 500 * static_cast<REFERENCE_TIME>(i));
    EXPECT_EQ(got[i].mediaTimeResult, VFW_E_MEDIA_TIME_NOT_SET);
  }
}

TEST_F(SourceToSink, RunPauseStopRunAgainKeepsDelivering) {
  const auto data = pattern(188 * 10);
  source->setData(data, Chunking::fixed(188));
  connect();
  FilterSet g = graph();
  FILTER_STATE state;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(g.run(round * 1000), S_OK);
    // A time-out of 0 means the state change must be complete when run returns, not still pending.
    ASSERT_EQ(sink->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(source->deliverAll(), S_OK);
    ASSERT_EQ(g.pause(), S_OK);
    ASSERT_EQ(source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(g.stop(), S_OK);
    // Stopped: the allocator is decommitted, so the source gets no buffer.
    EXPECT_EQ(source->deliverAll(), VFW_E_NOT_COMMITTED);
  }
  std::vector<BYTE> expected;
  // The sink keeps its record across stops and each round sends the data from its beginning, so
  // three rounds give three copies. The refused delivery after each stop must add nothing.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(sink->bytes(), expected);
}

TEST_F(SourceToSink, FlushDropsSamplesUntilEndFlush) {
  source->setData(pattern(188 * 4), Chunking::fixed(188));
  // The data is sent twice within one run, and no sample may follow an end of stream.
  source->setEndOfStream(false);
  connect();
  FilterSet g = graph();
  ASSERT_EQ(g.run(), S_OK);
  ASSERT_EQ(source->pin().DeliverBeginFlush(), S_OK);
  // A flushing pin answers S_FALSE; the source carries on, nothing is kept.
  EXPECT_EQ(source->deliverAll(), S_OK);
  EXPECT_EQ(sink->sampleCount(), 0u);
  ASSERT_EQ(source->pin().DeliverEndFlush(), S_OK);
  ASSERT_EQ(source->deliverAll(), S_OK);
  // Four, not eight: the samples sent during the flush are dropped for good, not kept for later.
  EXPECT_EQ(sink->sampleCount(), 4u);
  EXPECT_EQ(sink->beginFlushCount(), 1);
  EXPECT_EQ(sink->endFlushCount(), 1);
}

TEST_F(SourceToSink, SinkFailureStopsTheSourceWithThatCode) {
  source->setData(pattern(188 * 6), Chunking::fixed(188));
  connect();
  sink->failWith(E_ABORT, 1, 2);
  FilterSet g = graph();
  ASSERT_EQ(g.run(), S_OK);
  // Two samples get through and the third is refused, so source and sink both count 2 of the 6,
  // and the source does not try the rest.
  EXPECT_EQ(source->deliverAll(), E_ABORT);
  EXPECT_EQ(sink->sampleCount(), 2u);
  EXPECT_EQ(source->chunksDelivered(), 2u);
}

TEST_F(SourceToSink, StreamingThreadDeliversInOrderToASlowSink) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  const auto data = pattern(188 * 50);
  // 9400 bytes in chunks of 564 make 17 samples through only two buffers, so the order must
  // survive buffers being used again.
  source->setData(data, Chunking::fixed(188 * 3));
  source->setBuffers(2);
  connect();
  FilterSet g = graph();
  ASSERT_EQ(g.run(), S_OK);
  // Closed before the thread starts, so the first sample is sure to be caught and the count of 0
  // below does not depend on timing.
  sink->closeGate();
  source->startStreaming();
  sink->waitUntilWaiting(1);
  EXPECT_EQ(sink->sampleCount(), 0u);
  sink->openGate();
  EXPECT_EQ(source->joinStreaming(), S_OK);
  EXPECT_EQ(sink->bytes(), data);
}

TEST_F(SourceToSink, StopWhileTheSourceWaitsForABufferEndsItsThreadAtOnce) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  source->setData(pattern(188 * 20), Chunking::fixed(188));
  source->setBuffers(2);
  connect();
  sink->holdSamples(true);  // the sink keeps both buffers: the third GetBuffer waits
  FilterSet g = graph();
  ASSERT_EQ(g.run(), S_OK);
  source->startStreaming();
  sink->waitForSamples(2);
  // Two recorded samples do not yet prove that the third GetBuffer has begun to wait. Stopping
  // before that would test an ordinary refusal instead of the waking of a blocked thread.
  clock.waitForBlocked(1);
  ASSERT_EQ(g.stop(), S_OK);
  EXPECT_EQ(source->joinStreaming(), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sink->sampleCount(), 2u);
  // Held samples keep their buffers and allocator alive, which TearDown would count as left over.
  sink->releaseHeld();
}

TEST_F(SourceToSink, StopReleasesAReceiveWaitingAtTheGate) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  source->setData(pattern(188 * 4), Chunking::fixed(188));
  connect();
  FilterSet g = graph();
  ASSERT_EQ(g.run(), S_OK);
  sink->closeGate();
  source->startStreaming();
  sink->waitUntilWaiting(1);
  ASSERT_EQ(g.stop(), S_OK);
  const HRESULT hr = source->joinStreaming();
  // Either code may end the thread: the stopped pin refusing the sample, or the decommitted
  // allocator refusing the next buffer.
  EXPECT_TRUE(hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED) << std::hex << hr;
  EXPECT_EQ(sink->sampleCount(), 0u);
}

TEST_F(SourceToSink, FlushReleasesAReceiveWaitingAtTheGate) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  source->setData(pattern(188 * 4), Chunking::fixed(188));
  source->setEndOfStream(false);
  connect();
  FilterSet g = graph();
  ASSERT_EQ(g.run(), S_OK);
  sink->closeGate();
  source->startStreaming();
  sink->waitUntilWaiting(1);
  // Called from this thread while the streaming thread sits inside Receive, so BeginFlush must get
  // through without waiting for that Receive to finish.
  ASSERT_EQ(sink->inputPin()->BeginFlush(), S_OK);
  // Every sample is refused with S_FALSE while flushing, which is no failure for the source.
  EXPECT_EQ(source->joinStreaming(), S_OK);
  EXPECT_EQ(sink->sampleCount(), 0u);
  ASSERT_EQ(sink->inputPin()->EndFlush(), S_OK);
  // The next delivery runs on this thread, and a closed gate would block the test itself.
  sink->openGate();
  ASSERT_EQ(source->deliverAll(), S_OK);
  EXPECT_EQ(sink->sampleCount(), 4u);
}

}  // namespace
