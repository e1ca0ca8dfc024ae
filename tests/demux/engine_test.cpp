// The engine: the packet walk with its resynchronisation, the sync miss counter, the program
// clock reference time base, and routing by PID to data pins and the PID-filtered record output.
#include <gtest/gtest.h>

#include <thread>

#include "filters/demux/packet_walk.h"
#include "sim/ts/chunker.h"
#include "sim/ts/pes.h"
#include "sim/ts/section.h"
#include "tests/dshow_kit/fake_clock.h"
#include "tests/demux/stream_graph.h"
#include "tests/demux/test_streams.h"

namespace demuxtest {
namespace {

std::vector<BYTE> walkAll(const std::vector<sim::ts::Bytes>& chunks, demux::PacketWalk& walk) {
  std::vector<BYTE> out;
  for (const auto& chunk : chunks)
    walk.walk(chunk.data(), chunk.size(), [&](const BYTE* p) { out.insert(out.end(), p, p + 188); });
  return out;
}

TEST(PacketWalk, EveryChunkingGivesThePacketsInOrder) {
  const auto stream = mixedPackets(300);
  for (const auto& plan : {sim::ts::ChunkPlan::fixedSize(1), sim::ts::ChunkPlan::fixedSize(187),
                           sim::ts::ChunkPlan::fixedSize(188), sim::ts::ChunkPlan::fixedSize(189),
                           sim::ts::ChunkPlan::fixedSize(sim::ts::kUnit272Packets),
                           sim::ts::ChunkPlan::list({0, 5, 400, 0, 1000}), sim::ts::ChunkPlan::random(3, 1, 3000)}) {
    demux::PacketWalk walk;
    EXPECT_EQ(walkAll(sim::ts::chunk(stream, plan), walk), stream);
  }
}

TEST(PacketWalk, FindsTheOffsetBehindGarbageAndHoldsTheCutPacket) {
  auto sample = mixedPackets(10);
  sample.insert(sample.begin(), 20, 0x11);
  sample.resize(10 * 188);
  demux::PacketWalk walk;
  int packets = 0;
  walk.walk(sample.data(), sample.size(), [&](const BYTE*) { ++packets; });
  EXPECT_EQ(packets, 9);
  EXPECT_TRUE(walk.synchronised());
  EXPECT_EQ(walk.TransportStreamOffset(), 20u);
  EXPECT_EQ(walk.TransportStreamRemainingSize(), 168u);
  // A sample shorter than the missing bytes only adds to the held packet.
  const auto rest = mixedPackets(10);
  walk.walk(rest.data() + 168, 5, [&](const BYTE*) { ++packets; });
  EXPECT_EQ(packets, 9);
  EXPECT_EQ(walk.TransportStreamOffset(), 15u);
  walk.walk(rest.data() + 173, 15, [&](const BYTE*) { ++packets; });
  EXPECT_EQ(packets, 10);
}

TEST(PacketWalk, ResynchronisesAfterABrokenSyncByte) {
  auto stream = mixedPackets(100);
  sim::ts::breakSyncByte(stream, 30);
  const auto chunks = sim::ts::chunk(stream, sim::ts::ChunkPlan::fixedSize(188 * 10));
  demux::PacketWalk walk;
  const auto out = walkAll(chunks, walk);
  // The third sample is lost from its broken packet on; the fourth finds the phase again.
  std::vector<BYTE> expected(stream.begin(), stream.begin() + 30 * 188);
  expected.insert(expected.end(), stream.begin() + 40 * 188, stream.end());
  EXPECT_EQ(out, expected);
}

TEST(PacketWalk, OffsetSearchNeedsEverySyncByteOfTheSample) {
  auto sample = mixedPackets(8);
  sample[5 * 188] = 0x00;
  EXPECT_EQ(demux::ObtainTheTransportStreamOffset(sample.data(), sample.size()), -1);
  EXPECT_EQ(demux::ObtainTheTransportStreamOffset(sample.data(), 5 * 188), 0);
  const BYTE shortSample[3] = {0x00, 0x47, 0x00};
  EXPECT_EQ(demux::ObtainTheTransportStreamOffset(shortSample, 3), 1);
  EXPECT_EQ(demux::ObtainTheTransportStreamOffset(shortSample, 0), -1);
}

class EngineOnFilter : public ::testing::Test {
 protected:
  // The engine runs on the test thread here: no input is connected, so the input thread is idle.
  void feed(const std::vector<BYTE>& bytes) { demux->TransportStreamDemultiplexer(bytes.data(), bytes.size()); }
  ComScope com;
  DemuxHandle demux;
};

TEST_F(EngineOnFilter, SyncMissCounterGrowsOnPacketWiseNetworksAndResetsWhenRead) {
  const std::vector<BYTE> noise(400, 0x00);
  demux->SetDTVNetworkType(13);
  for (int i = 0; i < 3; ++i) feed(noise);
  DWORD value = 0;
  ASSERT_EQ(demux->GetDataSyncMissCounter(&value), S_OK);
  EXPECT_EQ(value, 0x90000000u);
  ASSERT_EQ(demux->GetDataSyncMissCounter(&value), S_OK);
  EXPECT_EQ(value, 0u);
  feed(noise);
  feed(noise);
  ASSERT_EQ(demux->GetDataSyncMissCounter(&value), S_OK);
  EXPECT_EQ(value, 0x60000000u);
  ASSERT_EQ(demux->GetDataSyncMissCounter(&value), S_OK);
  EXPECT_EQ(value, 0x60000000u);  // below the reset mark it stays
  feed(mixedPackets(3));
  ASSERT_EQ(demux->GetDataSyncMissCounter(&value), S_OK);
  EXPECT_EQ(value, 0u);
  demux->SetDTVNetworkType(4);
  demux->walkResetForTest();
  for (int i = 0; i < 3; ++i) feed(noise);
  ASSERT_EQ(demux->GetDataSyncMissCounter(&value), S_OK);
  EXPECT_EQ(value, 0u);
}

TEST_F(EngineOnFilter, TimeBaseFromTheFirstPcrOnTheGraphClockAndRebuiltOnAPcrPidChange) {
  auto clock = dshowkit::FakeReferenceClock::create(30'000'000);
  ASSERT_EQ(demux.filter()->SetSyncSource(clock.get()), S_OK);
  demux->startNewRun(10'000'000);
  demux->SetElementaryStreamSyncPCRPID(0x100);
  feed(pcrPacket(0x100, 500'000, false, true));  // an errored packet feeds no PCR
  EXPECT_EQ(demux->shared().basePcr.load(), 0);
  feed(pcrPacket(0x100, 500'000, true));
  EXPECT_EQ(demux->shared().basePcr.load(), 500'000);
  EXPECT_EQ(demux->shared().baseStreamTime.load(), 20'000'000);
  feed(pcrPacket(0x100, 503'000, false));
  EXPECT_EQ(demux->shared().basePcr.load(), 500'000);
  EXPECT_EQ(demux->shared().currentPcr.load(), 503'000);
  EXPECT_EQ(demux->shared().previousSyncPcrPid.load(), 0x100);

  // A new PCR PID: its first PCR packet clears the time base, the second builds it again.
  demux->SetElementaryStreamSyncPCRPID(0x200);
  clock->setTime(40'000'000);
  feed(pcrPacket(0x200, 900'000, true));
  EXPECT_EQ(demux->shared().basePcr.load(), 0);
  EXPECT_EQ(demux->shared().currentPcr.load(), 0);
  EXPECT_EQ(demux->shared().previousSyncPcrPid.load(), 0x200);
  feed(pcrPacket(0x200, 903'000, true));
  EXPECT_EQ(demux->shared().basePcr.load(), 903'000);
  EXPECT_EQ(demux->shared().baseStreamTime.load(), 30'000'000);
  ASSERT_EQ(demux.filter()->SetSyncSource(nullptr), S_OK);
}

TEST_F(EngineOnFilter, ATuneToAnotherTransportStreamRebuildsTheTimeBaseOnce) {
  auto clock = dshowkit::FakeReferenceClock::create(30'000'000);
  ASSERT_EQ(demux.filter()->SetSyncSource(clock.get()), S_OK);
  demux->SetProgramTuningFrequencyAndTSID(557'143, 0x7FE0);
  demux->startNewRun(10'000'000);  // a run starts clean: no flush is left over from set-up
  demux->SetElementaryStreamSyncPCRPID(0x100);
  std::uint64_t pcr = 500'000;
  auto nextPcr = [&](USHORT pid) {
    feed(pcrPacket(pid, pcr += 3000, true));
    return demux->shared().basePcr.load();
  };
  ASSERT_EQ(nextPcr(0x100), 503'000);

  struct Case {
    const char* what;
    DWORD frequencyKhz;
    USHORT transportStreamId;
    USHORT pcrPid;
    bool rebuilt;
  };
  const Case cases[] = {
      {"the same stream again", 557'143, 0x7FE0, 0x100, false},
      {"another frequency, the same PIDs", 563'143, 0x7FE0, 0x100, true},
      {"another transport stream id only", 563'143, 0x7FE1, 0x100, true},
      {"another frequency and PCR PID", 569'143, 0x7FE2, 0x200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old stream plays on for a while before the tune.
    clock->advance(50'000'000);
    pcr += 450'000;
    const LONGLONG before = demux->shared().basePcr.load();
    demux->SetProgramTuningFrequencyAndTSID(c.frequencyKhz, c.transportStreamId);
    if (c.pcrPid != demux->shared().syncPcrPid.load()) demux->SetElementaryStreamSyncPCRPID(c.pcrPid);
    if (!c.rebuilt) {
      EXPECT_EQ(nextPcr(c.pcrPid), before);
      continue;
    }
    EXPECT_EQ(nextPcr(c.pcrPid), 0);  // the first PCR of the new stream flushes and clears
    const LONGLONG rebuilt = static_cast<LONGLONG>(pcr) + 3000;
    EXPECT_EQ(nextPcr(c.pcrPid), rebuilt);
    EXPECT_EQ(nextPcr(c.pcrPid), rebuilt);  // once only, even with the PCR PID changed as well
  }
  ASSERT_EQ(demux.filter()->SetSyncSource(nullptr), S_OK);
}

// The news of a tune comes after the tune's waits; by then the new stream's first PCR has run
// backwards and the time base has been rebuilt on it. A base built on the new stream moments
// before the news, which its PCR still fits, is kept (flushing it would throw away the new
// stream's first pictures); any other is rebuilt.
TEST_F(EngineOnFilter, ATimeBaseRebuiltOnTheNewStreamBeforeTheNewsOfTheTuneIsKept) {
  struct Case {
    const char* what;
    REFERENCE_TIME newsAfter;  // graph clock from the rebuild to the news of the tune
    LONGLONG pcrAfter;  // the PCR's move over that time (90 kHz)
    bool kept;
  };
  const Case cases[] = {
      {"rebuilt 0.6 s before, the PCR fits", 6'000'000, 54'000, true},
      {"rebuilt 0.6 s before, the PCR jumped 3 s further", 6'000'000, 54'000 + 270'000, false},
      {"rebuilt 5 s before", 50'000'000, 450'000, false},
  };
  auto clock = dshowkit::FakeReferenceClock::create(30'000'000);
  ASSERT_EQ(demux.filter()->SetSyncSource(clock.get()), S_OK);
  DWORD frequencyKhz = 557'143;
  demux->SetProgramTuningFrequencyAndTSID(frequencyKhz, 0x7FE0);
  demux->startNewRun(10'000'000);
  demux->SetElementaryStreamSyncPCRPID(0x100);
  feed(pcrPacket(0x100, 5'000'000, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clock->advance(50'000'000);
    // The tune: the new stream's PCR runs backwards, the PES check clears the PCR PID, the next
    // PCR packet flushes and the one after it builds the base.
    demux->shared().previousSyncPcrPid.store(demux::kNoPcrPid);
    feed(pcrPacket(0x100, 1'000'000, true));
    ASSERT_EQ(demux->shared().basePcr.load(), 0);
    feed(pcrPacket(0x100, 1'003'000, true));
    ASSERT_EQ(demux->shared().basePcr.load(), 1'003'000);
    clock->advance(c.newsAfter);
    demux->SetProgramTuningFrequencyAndTSID(frequencyKhz += 6'000, 0x7FE0);
    feed(pcrPacket(0x100, 1'003'000 + static_cast<std::uint64_t>(c.pcrAfter), true));
    EXPECT_EQ(demux->shared().basePcr.load(), c.kept ? 1'003'000 : 0);
    EXPECT_FALSE(demux->shared().transportStreamChanged.load());
    // The stream goes on to a PCR of 5 s again for the next case.
    feed(pcrPacket(0x100, 5'000'000, true));
  }
  ASSERT_EQ(demux.filter()->SetSyncSource(nullptr), S_OK);
}

TEST(EngineRouting, TransportPacketPinsReceiveExactlyTheMappedPidsAcrossMisalignedSamples) {
  ComScope com;
  StreamGraph graph;
  IPin* raw = nullptr;
  auto sink = graph.addDataPin(u"Raw", MEDIATYPE_Stream, &raw);
  ASSERT_TRUE(sink);
  ASSERT_EQ(mapPids(raw, {0x101, 0x000, 0x1FFF}, MEDIA_TRANSPORT_PACKET), S_OK);
  graph.demux->SetDTVNetworkType(13);
  // Errored and scrambled packets: errored ones reach no data pin, scrambled ones still reach
  // raw packet pins.
  auto stream = mixedPackets(240);
  sim::ts::TsWriter extra;
  sim::ts::PayloadUnit unit;
  unit.data.assign(184, 0x3C);
  sim::ts::PacketHeader errored;
  errored.transportError = true;
  extra.write(0x101, unit, errored);
  sim::ts::PacketHeader scrambled;
  scrambled.scrambling = 2;
  extra.write(0x101, unit, scrambled);
  const auto tail = extra.take();
  stream.insert(stream.end(), tail.begin(), tail.end());
  graph.source->setData(stream, dshowkit::Chunking::list({1000, 77, 3001}));
  ASSERT_EQ(graph.run(), S_OK);
  ASSERT_EQ(graph.source->deliverAll(), S_OK);
  auto expected = packetsOf(std::vector<BYTE>(stream.begin(), stream.end() - 2 * 188), {0x101, 0x000});
  expected.insert(expected.end(), tail.begin() + 188, tail.end());
  sink->waitForSamples(expected.size() / 188);
  graph.live->waitForSamples(dshowkit::Chunking::list({1000, 77, 3001}).cut(stream.size()).size());
  EXPECT_EQ(sink->bytes(), expected);
  EXPECT_EQ(graph.live->bytes(), stream);  // the live output keeps even the errored packet
}

TEST(EngineRouting, PesAndSectionPinsOfARunningGraph) {
  ComScope com;
  StreamGraph graph;
  auto clock = dshowkit::FakeReferenceClock::create(10'000'000);
  ASSERT_EQ(graph.demux.filter()->SetSyncSource(clock.get()), S_OK);
  IPin* video = nullptr;
  IPin* psi = nullptr;
  auto videoSink = graph.addDataPin(u"Video", MEDIATYPE_Video, &video);
  auto psiSink = graph.addDataPin(u"PSI", MEDIATYPE_Stream, &psi);
  ASSERT_TRUE(videoSink && psiSink);
  ASSERT_EQ(mapPids(video, {0x100}, MEDIA_ELEMENTARY_STREAM), S_OK);
  ASSERT_EQ(mapPids(psi, {0x000, 0x011}, MEDIA_MPEG2_PSI), S_OK);
  graph.demux->SetElementaryStreamSyncPCRPID(0x100);

  sim::ts::TsWriter w;
  std::vector<std::vector<BYTE>> payloads;
  std::vector<sim::ts::Bytes> sections;
  const std::uint64_t pcr0 = 2'000'000;
  for (int i = 0; i < 6; ++i) {
    sim::ts::AdaptationField af;
    af.pcr = sim::ts::Pcr{pcr0 + static_cast<std::uint64_t>(i) * 3003, 0};
    w.writeAdaptationOnly(0x100, af);
    sim::ts::PesPacket pes;
    pes.streamId = sim::ts::stream_id::kVideo;
    pes.unboundedLength = true;
    pes.pts = pcr0 + 9000 + static_cast<std::uint64_t>(i) * 3003;
    pes.payload.resize(900 + static_cast<std::size_t>(i) * 50);
    for (std::size_t b = 0; b < pes.payload.size(); ++b) pes.payload[b] = static_cast<std::uint8_t>(b * 3 + i);
    payloads.push_back(pes.payload);
    w.writeAll(0x100, sim::ts::packetisePes(pes.build()));
    sim::ts::LongSection s;
    s.tableId = static_cast<std::uint8_t>(i % 2 ? 0x42 : 0x00);
    s.extension = static_cast<std::uint16_t>(i);
    s.body.assign(30 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
    s.corruptCrc = i == 3;
    sections.push_back(s.build());
    const std::vector<sim::ts::Bytes> one = {sections.back()};
    w.writeAll(i % 2 ? 0x011 : 0x000, sim::ts::packetiseSections(one));
  }
  const auto stream = w.take();
  graph.source->setData(stream, dshowkit::Chunking::fixed(700));
  ASSERT_EQ(graph.run(), S_OK);
  ASSERT_EQ(graph.source->deliverAll(), S_OK);
  videoSink->waitForSamples(6);  // the sixth PES at the end of the stream
  psiSink->waitForSamples(5);
  const auto videoSamples = videoSink->samples();
  ASSERT_EQ(videoSamples.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(videoSamples[i].data, payloads[i]) << i;
    ASSERT_EQ(videoSamples[i].timeResult, S_OK);
    // Stream time 1 s at the first PCR, plus the PTS offset, plus half a second.
    const REFERENCE_TIME start = (9000 + static_cast<REFERENCE_TIME>(i) * 3003) * 10000 / 90 + 10'000'000 + 5'000'000;
    EXPECT_EQ(videoSamples[i].start, start) << i;
    EXPECT_EQ(videoSamples[i].discontinuity, i == 0);
  }
  const auto psiSamples = psiSink->samples();
  ASSERT_EQ(psiSamples.size(), 5u);
  std::size_t next = 0;
  for (int i = 0; i < 6; ++i) {
    if (i == 3) continue;
    EXPECT_EQ(psiSamples[next].data, sections[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(psiSamples[next].mediaTimeResult == S_OK, i % 2 == 1);  // PID 0 gives no media time
    ++next;
  }
  ASSERT_EQ(graph.stop(), S_OK);
  ASSERT_EQ(graph.demux.filter()->SetSyncSource(nullptr), S_OK);
}

// Channels that share their PCR and video PIDs: the old stream's unfinished picture is dropped
// and the new stream's first sample is marked as a break, so that the decoder starts afresh.
TEST(EngineRouting, ATuneDropsTheOldStreamsPendingSampleAndMarksTheNewStreamsFirst) {
  ComScope com;
  StreamGraph graph;
  auto clock = dshowkit::FakeReferenceClock::create(10'000'000);
  ASSERT_EQ(graph.demux.filter()->SetSyncSource(clock.get()), S_OK);
  IPin* video = nullptr;
  auto videoSink = graph.addDataPin(u"Video", MEDIATYPE_Video, &video);
  ASSERT_TRUE(videoSink);
  ASSERT_EQ(mapPids(video, {0x100}, MEDIA_ELEMENTARY_STREAM), S_OK);
  graph.demux->SetProgramTuningFrequencyAndTSID(557'143, 0x7FE0);
  ASSERT_EQ(graph.run(), S_OK);
  graph.demux->SetElementaryStreamSyncPCRPID(0x100);

  // The engine is fed on the test thread: the source delivers nothing, so the input thread idles.
  auto feed = [&](const std::vector<BYTE>& bytes) {
    graph.demux->TransportStreamDemultiplexer(bytes.data(), bytes.size());
  };
  auto pictures = [](std::uint64_t pcr0, int count, std::uint8_t fill, bool leadingPcr) {
    sim::ts::TsWriter w;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t pcr = pcr0 + static_cast<std::uint64_t>(i) * 3003;
      if (leadingPcr || i != 0) {
        sim::ts::AdaptationField af;
        af.pcr = sim::ts::Pcr{pcr, 0};
        w.writeAdaptationOnly(0x100, af);
      }
      sim::ts::PesPacket pes;
      pes.streamId = sim::ts::stream_id::kVideo;
      pes.unboundedLength = true;
      pes.pts = pcr + 9000;
      pes.payload.assign(700, static_cast<std::uint8_t>(fill + i));
      w.writeAll(0x100, sim::ts::packetisePes(pes.build()));
    }
    return w.take();
  };
  // The old channel: picture 0x10 goes out when 0x11 starts; 0x11 is still being gathered.
  feed(pictures(2'000'000, 2, 0x10, true));
  videoSink->waitForSamples(1);
  auto& videoQueue = graph.demux->dataPinAt(0)->worker().queue();
  while (videoQueue.count() != 0) std::this_thread::yield();
  const int flushes = videoSink->endFlushCount();  // the first sample's buffer resize flushes too

  graph.demux->SetProgramTuningFrequencyAndTSID(563'143, 0x7FE0);
  // The new channel's clock runs two seconds ahead. Its first PCR flushes every output.
  sim::ts::TsWriter first;
  sim::ts::AdaptationField af;
  af.pcr = sim::ts::Pcr{2'180'000, 0};
  first.writeAdaptationOnly(0x100, af);
  feed(first.take());
  ASSERT_EQ(graph.demux->shared().basePcr.load(), 0);
  while (videoSink->endFlushCount() == flushes) std::this_thread::yield();  // the video pin let go
  // Picture 0x20 meets no time base yet (the pin has taken it before the next PCR comes); 0x21
  // and 0x22 are the first ones shown.
  feed(pictures(2'180'000, 1, 0x20, false));
  while (videoQueue.count() != 0) std::this_thread::yield();
  feed(pictures(2'183'003, 3, 0x21, true));
  videoSink->waitForSamples(3);

  const auto samples = videoSink->samples();
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].data, std::vector<BYTE>(700, 0x10));
  EXPECT_EQ(samples[1].data, std::vector<BYTE>(700, 0x21));
  EXPECT_TRUE(samples[1].discontinuity);
  EXPECT_EQ(samples[2].data, std::vector<BYTE>(700, 0x22));
  EXPECT_FALSE(samples[2].discontinuity);
  EXPECT_EQ(videoSink->endFlushCount(), flushes + 1);
  ASSERT_EQ(graph.stop(), S_OK);
  ASSERT_EQ(graph.demux.filter()->SetSyncSource(nullptr), S_OK);
}

// A section half gathered when the tune comes is dropped: the packets that follow (here the rest
// of that very section, in order, as a new stream on the same PID could continue it) never
// complete it; the new stream's own sections come through.
TEST(EngineRouting, ATuneDropsTheSectionBeingGathered) {
  ComScope com;
  StreamGraph graph;
  IPin* psi = nullptr;
  auto psiSink = graph.addDataPin(u"PSI", MEDIATYPE_Stream, &psi);
  ASSERT_TRUE(psiSink);
  // PID 0x013 goes to the same pin: its one-packet section, queued behind the first packet of
  // the old section, shows when the pin's worker has processed that packet.
  ASSERT_EQ(mapPids(psi, {0x012, 0x013}, MEDIA_MPEG2_PSI), S_OK);
  ASSERT_EQ(graph.run(), S_OK);
  auto feed = [&](const BYTE* bytes, std::size_t n) { graph.demux->TransportStreamDemultiplexer(bytes, n); };
  auto& queue = graph.demux->dataPinAt(0)->worker().queue();

  sim::ts::TsWriter w;
  sim::ts::LongSection old;
  old.tableId = 0x4E;
  old.body.assign(400, 0x11);  // three packets
  const std::vector<sim::ts::Bytes> oldSection = {old.build()};
  w.writeAll(0x012, sim::ts::packetiseSections(oldSection));
  const auto oldPackets = w.take();
  ASSERT_EQ(oldPackets.size(), 3u * 188);
  sim::ts::LongSection marker;
  marker.tableId = 0x4E;
  marker.extension = 3;
  marker.body.assign(20, 0x33);
  const std::vector<sim::ts::Bytes> markerSection = {marker.build()};
  w.writeAll(0x013, sim::ts::packetiseSections(markerSection));
  const auto markerPackets = w.take();
  ASSERT_EQ(markerPackets.size(), 188u);
  feed(oldPackets.data(), 188);
  feed(markerPackets.data(), markerPackets.size());
  // The tune comes after the first packet of the old section has been gathered, not merely taken.
  psiSink->waitForSamples(1);

  graph.demux->SetProgramTuningFrequencyAndTSID(563'143, 0x7FE1);
  feed(oldPackets.data() + 188, 2 * 188);
  sim::ts::LongSection fresh;
  fresh.tableId = 0x4E;
  fresh.extension = 2;
  fresh.body.assign(40, 0x22);
  const std::vector<sim::ts::Bytes> freshSection = {fresh.build()};
  w.writeAll(0x012, sim::ts::packetiseSections(freshSection));
  const auto freshPackets = w.take();
  feed(freshPackets.data(), freshPackets.size());
  psiSink->waitForSamples(2);
  while (queue.count() != 0) std::this_thread::yield();
  ASSERT_EQ(graph.stop(), S_OK);
  const auto samples = psiSink->samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].data, markerSection[0]);
  EXPECT_EQ(samples[1].data, freshSection[0]);
}

}  // namespace
}  // namespace demuxtest
