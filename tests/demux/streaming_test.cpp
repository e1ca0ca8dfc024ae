// The live and record outputs: every input sample goes out whole and in order, the record output
// by its record type, and the allocators follow the input's sample size.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/demux/stream_graph.h"
#include "tests/demux/test_streams.h"

namespace demuxtest {
namespace {

using dshowkit::Chunking;

struct ChunkCase {
  const char* name;
  Chunking chunking;
};

class LiveAndRecord : public ::testing::TestWithParam<ChunkCase> {
 protected:
  // Built before the test body's graph and destroyed after it, since a fixture outlives the locals
  // of its test.
  ComScope com;
};

TEST_P(LiveAndRecord, DeliverTheInputByteExactInOrder) {
  StreamGraph graph;
  auto stream = mixedPackets(200);
  // Garbage in front: the outputs pass the input on whatever it holds.
  stream.insert(stream.begin(), {0x12, 0x47, 0x00, 0x99, 0x47});
  // 200 packets and the 5 bytes in front are 37,605 bytes: 29 samples of 1,316 bytes, or 38 of
  // 1,000, the last one short in both.
  const auto chunks = GetParam().chunking.cut(stream.size());
  ASSERT_LE(chunks.size(), 60u);  // within the input queue
  graph.source->setData(stream, GetParam().chunking);
  ASSERT_EQ(graph.run(), S_OK);
  ASSERT_EQ(graph.source->deliverAll(), S_OK);
  // Each sink is waited for before anything is compared, because a return from deliverAll does not
  // mean the outputs have passed everything on.
  graph.live->waitForSamples(chunks.size());
  graph.record->waitForBytes(stream.size());
  EXPECT_EQ(graph.live->bytes(), stream);
  EXPECT_EQ(graph.record->bytes(), stream);
  const auto samples = graph.live->samples();
  ASSERT_EQ(samples.size(), chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(samples[i].data.size(), chunks[i]) << i;
  EXPECT_EQ(graph.record->sampleSizes(), chunks);
  DWORD received = 0;
  ASSERT_EQ(graph.demux->GetReceivingDataCounter(&received), S_OK);
  // The counter goes by input samples, not by transport packets: 38 for the misaligned chunks,
  // although 200 packets went in.
  EXPECT_EQ(received, chunks.size());
}

INSTANTIATE_TEST_SUITE_P(Chunkings, LiveAndRecord,
                         ::testing::Values(ChunkCase{"WholeUnits", Chunking::fixed(188 * 7)},
                                           ChunkCase{"Misaligned", Chunking::fixed(1000)},
                                           ChunkCase{"Ragged", Chunking::list({1, 187, 500, 3000, 77})}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RecordCase {
  const char* name;
  DWORD type;
  std::vector<USHORT> pids;
  std::vector<USHORT> expectedPids;  // empty with wholeStream: the input as it came
  bool wholeStream;
};

class RecordOutput : public ::testing::TestWithParam<RecordCase> {
 protected:
  ComScope com;
};

TEST_P(RecordOutput, CarriesWhatItsRecordTypeSays) {
  const RecordCase& c = GetParam();
  StreamGraph graph;
  const auto stream = mixedPackets(120);
  graph.demux->SetTransportStreamRecordOutputType(c.type);
  graph.demux->SetTransportStreamRecordOutputFilterPID(static_cast<DWORD>(c.pids.size()),
                                                       const_cast<USHORT*>(c.pids.data()));
  // Samples of 1,000 bytes cut across the 188-byte packets, so filtering has to join packets over
  // sample borders.
  graph.source->setData(stream, Chunking::fixed(1000));
  ASSERT_EQ(graph.run(), S_OK);
  ASSERT_EQ(graph.source->deliverAll(), S_OK);
  graph.live->waitForSamples(Chunking::fixed(1000).cut(stream.size()).size());
  std::vector<BYTE> expected;
  if (c.wholeStream) {
    expected = stream;
  } else {
    // The generated stream begins on a packet, so steps of 188 visit each header. The mask drops
    // the error, unit start and priority bits: bytes 0x41 0x01 give PID 0x101. 120 packets over 4
    // PIDs leave 30 packets, 5,640 bytes, for each PID listed.
    for (std::size_t at = 0; at < stream.size(); at += 188) {
      const USHORT pid = static_cast<USHORT>(((stream[at + 1] & 0x1F) << 8) | stream[at + 2]);
      if (std::find(c.expectedPids.begin(), c.expectedPids.end(), pid) != c.expectedPids.end())
        expected.insert(expected.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + 188));
    }
  }
  // Where nothing is expected this asks for zero bytes and cannot hold the test up, so the graph
  // is stopped before the recorded bytes are compared.
  graph.record->waitForBytes(expected.size());
  ASSERT_EQ(graph.stop(), S_OK);
  EXPECT_EQ(graph.record->bytes(), expected);
  // A filtered recording comes as one packet a sample; an empty one passes this loop without a
  // check.
  if (!c.wholeStream) {
    for (std::size_t size : graph.record->sampleSizes()) EXPECT_EQ(size, 188u);
  }
}

// Types 0 and 4 record the whole input, type 1 the listed PIDs, and type 7 nothing: its list names
// 0x100, which the stream does carry, so the empty result comes from the type and not from the
// list.
INSTANTIATE_TEST_SUITE_P(
    Types, RecordOutput,
    ::testing::Values(RecordCase{"Whole", 0, {}, {}, true}, RecordCase{"WholeAlt", 4, {}, {}, true},
                      RecordCase{"Unknown", 7, {0x100}, {}, false},
                      RecordCase{"PidFilteredEmptyList", 1, {}, {}, false},
                      RecordCase{"PidFiltered", 1, {0x101, 0x000}, {0x101, 0x000}, false},
                      // A PID listed twice (the PCR PID is often the video PID) is recorded once.
                      RecordCase{"PidListedTwice", 1, {0x100, 0x100}, {0x100}, false},
                      RecordCase{"NullPacketsWhenListed", 1, {0x1FFF}, {0x1FFF}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordOutputConnection, RefusesAFilterWithoutFileSink) {
  ComScope com;
  StreamGraph graph(false);
  auto plain = dshowkit::RecordingSink::create();
  EXPECT_TRUE(FAILED(dshowkit::connectPins(graph.demux.pin(2), plain->inputPin())));
  EXPECT_FALSE(graph.demux.pin(2)->ConnectedTo(nullptr) == S_OK);
  EXPECT_EQ(dshowkit::connectPins(graph.demux.pin(2), graph.record->inputPin()), S_OK);
  // Joined here and not through the graph, so the pair is missing from its links and has to be
  // taken apart by hand.
  dshowkit::disconnectPins(graph.demux.pin(2), graph.record->inputPin());
}

TEST(LiveOutputAllocator, FollowsTheInputSampleSizeAndFlushesOnEachChange) {
  ComScope com;
  StreamGraph graph;
  const auto stream = mixedPackets(60);
  const auto chunking = Chunking::list({1000, 1000, 2000});
  const auto chunks = chunking.cut(stream.size());
  graph.source->setData(stream, chunking);
  ASSERT_EQ(graph.run(), S_OK);
  ASSERT_EQ(graph.source->deliverAll(), S_OK);
  graph.live->waitForSamples(chunks.size());
  // Counts what the allocator has to follow: from 8,192, the sizes 1,000, 1,000 and 2,000 are two
  // changes, since the repeated size needs none.
  int changes = 0;
  std::size_t size = 8192;  // the allocator's first buffer size
  for (std::size_t c : chunks) {
    if (c != size) ++changes;
    size = c;
  }
  EXPECT_EQ(graph.live->beginFlushCount(), changes);
  EXPECT_EQ(graph.live->endFlushCount(), changes);
  EXPECT_EQ(graph.live->bytes(), stream);
}

// Nothing is connected to the input here: enumeration has no upstream to ask and fails, while
// QueryAccept still judges a type by itself, taking a stream and refusing video.
TEST(LiveOutputTypes, OffersTheUpstreamTypesOnlyOnceTheInputIsConnected) {
  ComScope com;
  DemuxHandle demux;
  Ref<IEnumMediaTypes> types;
  EXPECT_EQ(demux.pin(1)->EnumMediaTypes(types.put()), VFW_E_NOT_CONNECTED);
  CMediaType video(&MEDIATYPE_Video);
  EXPECT_EQ(demux.pin(1)->QueryAccept(&video), S_FALSE);
  CMediaType stream(&MEDIATYPE_Stream);
  EXPECT_EQ(demux.pin(1)->QueryAccept(&stream), S_OK);
}

}  // namespace
}  // namespace demuxtest
