// The end of the stream: each data pin first delivers what it holds open (the last PES with its
// pending time stamp, the packets packed so far), and every output passes the end of stream on
// only behind the samples still queued for it, so no downstream filter sees data after its end
// of stream.
#include <gtest/gtest.h>

#include <functional>

#include "sim/ts/section.h"
#include "tests/demux/processor_rig.h"
#include "tests/demux/stream_graph.h"

namespace demuxtest {
namespace {

using sim::ts::PesPacket;

PesPacket pes(std::uint8_t streamId, std::optional<std::uint64_t> pts, std::size_t payload, std::uint8_t seed) {
  return pesPacket(streamId, pts, payload, seed);
}

// The first `packets` packets of a stream.
std::vector<BYTE> firstPackets(std::vector<BYTE> stream, std::size_t packets) {
  stream.resize(std::min(stream.size(), packets * 188));
  return stream;
}

struct HeldCase {
  const char* name;
  DWORD contentKind;
  demux::PinMajorKind major;
  std::function<std::vector<BYTE>()> stream;
  std::vector<std::size_t> deliveredAtEnd;  // sample sizes the end of stream delivers
  bool incompletePesTraced;
  bool flushedFirst;  // a flush before the end drops what was held
};

class EndOfStreamHeld : public ::testing::TestWithParam<HeldCase> {};

TEST_P(EndOfStreamHeld, WhatThePinHoldsOpenGoesOutFirst) {
  const HeldCase& c = GetParam();
  TraceCapture trace;
  ProcessorRig rig(c.contentKind, c.major);
  rig.shared.basePcr = kBasePcr;
  rig.shared.currentPcr = kBasePcr;
  for (HRESULT hr : rig.feed(c.stream())) ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(rig.sink.delivered.empty());
  if (c.flushedFirst) rig.processor.reset();
  bool delivered = false;
  EXPECT_EQ(rig.processor.endOfStream(&delivered), S_OK);
  EXPECT_EQ(delivered, !c.deliveredAtEnd.empty());
  std::vector<std::size_t> sizes;
  for (const auto& sample : rig.sink.delivered) sizes.push_back(sample.data.size());
  EXPECT_EQ(sizes, c.deliveredAtEnd);
  EXPECT_FALSE(rig.sink.isOpen());
  EXPECT_EQ(trace.count("PES shorter than its PES_packet_length"), c.incompletePesTraced ? 1 : 0);

  // Afterwards a PES pin starts afresh: a continuation packet alone makes nothing.
  rig.sink.delivered.clear();
  auto more = c.stream();
  if (c.contentKind == MEDIA_ELEMENTARY_STREAM && more.size() >= 2 * 188) {
    more.erase(more.begin(), more.begin() + 188);
    rig.feed(firstPackets(more, 1));
    EXPECT_TRUE(rig.sink.delivered.empty());
    EXPECT_FALSE(rig.sink.isOpen());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pins, EndOfStreamHeld,
    ::testing::Values(
        // The last video PES: its payload with the time stamp it was opened with.
        HeldCase{"LastVideoPes", MEDIA_ELEMENTARY_STREAM, demux::PinMajorKind::Video,
                 [] { return pesStream(0x100, {pes(sim::ts::stream_id::kVideo, kBasePcr + 90000, 1000, 1)}); },
                 {1000}, false, false},
        // A data PES whose declared 400 bytes never all came: what arrived, traced as short.
        HeldCase{"ShortDataPes", MEDIA_ELEMENTARY_STREAM, demux::PinMajorKind::Other,
                 [] {
                   return firstPackets(
                       pesStream(0x130, {pes(sim::ts::stream_id::kPrivateStream1, kBasePcr + 900, 386, 2)}), 1);
                 },
                 {184 - 14}, true, false},
        HeldCase{"PackedPackets", MEDIA_TRANSPORT_PACKET, demux::PinMajorKind::Other,
                 [] { return pesStream(0x102, {pes(sim::ts::stream_id::kVideo, std::nullopt, 500, 3)}); },
                 {3 * 188}, false, false},
        // A section still being gathered cannot be checked: nothing.
        HeldCase{"SectionHalfGathered", MEDIA_MPEG2_PSI, demux::PinMajorKind::Other,
                 [] {
                   sim::ts::LongSection s;
                   s.tableId = 0x4E;
                   s.body = payloadBytes(400, 4);
                   sim::ts::TsWriter w;
                   const sim::ts::Bytes built = s.build();
                   w.writeAll(0x12, sim::ts::packetiseSections(std::span<const sim::ts::Bytes>(&built, 1)));
                   return firstPackets(w.take(), 1);
                 },
                 {}, false, false},
        HeldCase{"FlushedBeforeTheEnd", MEDIA_ELEMENTARY_STREAM, demux::PinMajorKind::Video,
                 [] { return pesStream(0x100, {pes(sim::ts::stream_id::kVideo, kBasePcr + 90000, 1000, 1)}); },
                 {}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndOfStreamHeld, TheLastVideoSampleKeepsItsPendingTimeStamp) {
  ProcessorRig rig(MEDIA_ELEMENTARY_STREAM);
  rig.shared.basePcr = kBasePcr;
  rig.shared.currentPcr = kBasePcr;
  rig.feed(pesStream(0x100, {pes(sim::ts::stream_id::kVideo, kBasePcr + 90000, 700, 5)}));
  bool delivered = false;
  ASSERT_EQ(rig.processor.endOfStream(&delivered), S_OK);
  ASSERT_EQ(rig.sink.delivered.size(), 1u);
  const auto& last = rig.sink.delivered[0];
  EXPECT_EQ(last.data, payloadBytes(700, 5));
  EXPECT_TRUE(last.timeValid);
  EXPECT_EQ(last.start, 15'000'000);
  EXPECT_EQ(last.stop, 15'000'001);
  EXPECT_TRUE(last.syncPoint);
  EXPECT_TRUE(last.discontinuity);
}

// ---- through the filter

class EndOfStreamOrder : public ::testing::TestWithParam<std::size_t> {
 protected:
  ComScope com;
};

// A PCR, three video PES, three audio PES and raw packets of a third PID, interleaved.
std::vector<BYTE> smallProgram() {
  sim::ts::TsWriter w;
  for (int i = 0; i < 3; ++i) {
    sim::ts::PesPacketiseOptions options;
    if (i == 0) options.pcr = sim::ts::Pcr{static_cast<std::uint64_t>(kBasePcr), 0};
    const auto video = pes(sim::ts::stream_id::kVideo, kBasePcr + 3003 * i, 2000 + 300 * i, static_cast<std::uint8_t>(i));
    w.writeAll(0x100, sim::ts::packetisePes(video.build(), options));
    const auto audio = pes(sim::ts::stream_id::kAudio, kBasePcr + 3003 * i, 400, static_cast<std::uint8_t>(i + 10));
    w.writeAll(0x101, sim::ts::packetisePes(audio.build()));
    for (int k = 0; k < 20; ++k) {
      sim::ts::PayloadUnit unit;
      unit.data = payloadBytes(184, static_cast<std::uint8_t>(i * 20 + k));
      w.write(0x102, unit);
    }
  }
  return w.take();
}

std::vector<BYTE> concatenated(std::initializer_list<std::vector<BYTE>> parts) {
  std::vector<BYTE> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The filter between a push source and a sink on every output (live, record, a video, an audio and
// a raw-packet pin), each sink keeping the order of its samples and its end of stream.
struct SinkOnEveryOutput {
  SinkOnEveryOutput() {
    source->setBuffers(4, 64 * 1024);
    link(source->outputPin(), demux.pin(0));
    link(demux.pin(1), live->inputPin());
    link(demux.pin(2), record->inputPin());
    struct PinPlan {
      const char16_t* name;
      const GUID* major;
      EndOfStreamSink* sink;
      ULONG pid;
      MEDIA_SAMPLE_CONTENT kind;
    };
    const PinPlan plans[] = {{u"Video", &MEDIATYPE_Video, video.get(), 0x100, MEDIA_ELEMENTARY_STREAM},
                             {u"Audio", &MEDIATYPE_Audio, audio.get(), 0x101, MEDIA_ELEMENTARY_STREAM},
                             {u"Raw", &MEDIATYPE_Stream, raw.get(), 0x102, MEDIA_TRANSPORT_PACKET}};
    for (const PinPlan& plan : plans) {
      CMediaType type(plan.major);
      Ref<IPin> pin;
      EXPECT_EQ(demux->CreateOutputPin(&type, const_cast<LPWSTR>(plan.name), pin.put()), S_OK);
      if (!pin) continue;
      link(pin.get(), plan.sink->inputPin());
      EXPECT_EQ(mapPids(pin.get(), {plan.pid}, plan.kind), S_OK);
    }
    demux->SetElementaryStreamSyncPCRPID(0x100);
  }
  ~SinkOnEveryOutput() {
    for (auto* sink : sinks) sink->openGate();
    graph.pause();
    graph.stop();
    for (auto& [out, in] : links) dshowkit::disconnectPins(out, in);
  }
  void link(IPin* out, IPin* in) {
    EXPECT_EQ(dshowkit::connectPins(out, in), S_OK);
    links.emplace_back(out, in);
  }
  // Busy downstream filters: what is delivered waits in the pins' queues.
  void closeGates() {
    for (auto* sink : sinks) sink->closeGate();
  }
  void openGates() {
    for (auto* sink : sinks) sink->openGate();
  }

  DemuxHandle demux;
  Ref<dshowkit::TsPushSource> source = dshowkit::TsPushSource::create();
  Ref<EndOfStreamSink> live = EndOfStreamSink::create(MEDIATYPE_Stream);
  Ref<EndOfStreamSink> record = EndOfStreamSink::create(MEDIATYPE_Stream, true);
  Ref<EndOfStreamSink> video = EndOfStreamSink::create(MEDIATYPE_Video);
  Ref<EndOfStreamSink> audio = EndOfStreamSink::create(MEDIATYPE_Audio);
  Ref<EndOfStreamSink> raw = EndOfStreamSink::create(MEDIATYPE_Stream);
  EndOfStreamSink* sinks[5] = {live.get(), record.get(), video.get(), audio.get(), raw.get()};
  std::vector<std::pair<IPin*, IPin*>> links;
  dshowkit::FilterSet graph{{source.get(), demux.filter(), live.get(), record.get(), video.get(), audio.get(),
                             raw.get()}};
};

TEST_P(EndOfStreamOrder, EveryOutputHasItsLastSampleBeforeItsEndOfStream) {
  const auto stream = smallProgram();
  const std::size_t sampleSize = GetParam();
  ASSERT_LE(dshowkit::Chunking::fixed(sampleSize).cut(stream.size()).size(), 60u);  // within every queue
  SinkOnEveryOutput g;
  ASSERT_EQ(g.graph.run(0), S_OK);
  g.closeGates();
  g.source->setData(stream, dshowkit::Chunking::fixed(sampleSize));
  g.source->setEndOfStream(true);
  ASSERT_EQ(g.source->deliverAll(), S_OK);
  g.openGates();
  for (auto* sink : g.sinks) {
    ASSERT_TRUE(sink->waitForEndOfStream());
    EXPECT_EQ(sink->endOfStreamCount(), 1);
    EXPECT_EQ(sink->lateSamples(), 0u);
  }
  EXPECT_EQ(g.live->bytes(), stream);
  EXPECT_EQ(g.record->bytes(), stream);
  EXPECT_EQ(g.video->bytes(), concatenated({payloadBytes(2000, 0), payloadBytes(2300, 1), payloadBytes(2600, 2)}));
  EXPECT_EQ(g.audio->bytes(), concatenated({payloadBytes(400, 10), payloadBytes(400, 11), payloadBytes(400, 12)}));
  EXPECT_EQ(g.raw->bytes(), packetsOf(stream, {0x102}));
  EXPECT_EQ(g.video->sampleCount(), 3u);  // the last one at the end of the stream
}

TEST(EndOfStreamOrder, AFlushCancelsAnEndOfStreamStillOnItsWay) {
  ComScope com;
  const auto stream = smallProgram();
  SinkOnEveryOutput g;
  ASSERT_EQ(g.graph.run(0), S_OK);
  g.closeGates();
  g.source->setData(stream, dshowkit::Chunking::fixed(1000));
  g.source->setEndOfStream(true);
  ASSERT_EQ(g.source->deliverAll(), S_OK);
  // A seek upstream: the end of stream still queued behind the data no longer holds.
  g.source->pin().DeliverBeginFlush();
  g.source->pin().DeliverEndFlush();
  g.openGates();
  // The stream goes on and ends again: one end of stream, after its last sample.
  ASSERT_EQ(g.source->deliverAll(), S_OK);
  for (auto* sink : g.sinks) {
    ASSERT_TRUE(sink->waitForEndOfStream());
    EXPECT_EQ(sink->lateSamples(), 0u);
  }
  // Samples of the first pass still on their way when the flush came may be dropped by it; every
  // sample of the second pass arrives.
  const std::size_t chunks = dshowkit::Chunking::fixed(1000).cut(stream.size()).size();
  EXPECT_GE(g.live->sampleCount(), chunks);
  EXPECT_LE(g.live->sampleCount(), 2 * chunks);
  for (auto* sink : g.sinks) EXPECT_EQ(sink->endOfStreamCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(SampleSizes, EndOfStreamOrder, ::testing::Values(377, 1000, 188 * 7, 65536),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

TEST(EndOfStreamOrder, RunWithTheInputUnconnectedEndsEveryOutput) {
  ComScope com;
  DemuxHandle demux;
  auto source = dshowkit::TsPushSource::create();
  auto live = EndOfStreamSink::create(MEDIATYPE_Stream);
  auto video = EndOfStreamSink::create(MEDIATYPE_Video);
  // The outputs take their media type while the input is connected; then the input goes.
  ASSERT_EQ(dshowkit::connectPins(source->outputPin(), demux.pin(0)), S_OK);
  ASSERT_EQ(dshowkit::connectPins(demux.pin(1), live->inputPin()), S_OK);
  CMediaType type(&MEDIATYPE_Video);
  Ref<IPin> pin;
  ASSERT_EQ(demux->CreateOutputPin(&type, const_cast<LPWSTR>(u"Video"), pin.put()), S_OK);
  ASSERT_EQ(dshowkit::connectPins(pin.get(), video->inputPin()), S_OK);
  ASSERT_EQ(dshowkit::disconnectPins(source->outputPin(), demux.pin(0)), S_OK);
  dshowkit::FilterSet graph({demux.filter(), live.get(), video.get()});
  ASSERT_EQ(graph.run(0), S_OK);
  EXPECT_TRUE(live->waitForEndOfStream());
  EXPECT_TRUE(video->waitForEndOfStream());
  graph.pause();
  graph.stop();
  dshowkit::disconnectPins(pin.get(), video->inputPin());
  dshowkit::disconnectPins(demux.pin(1), live->inputPin());
}

}  // namespace
}  // namespace demuxtest
