// Elementary-stream and transport-packet processors: PES payload out of packets with time stamps
// from the program clock reference, the thresholds that rebuild the time base, data PES lengths,
// malformed headers, and raw packets one per sample or packed.
#include <gtest/gtest.h>

#include "tests/demux/processor_rig.h"

namespace demuxtest {
namespace {

using sim::ts::PesPacket;

// Builds PES packets, cuts them into transport packets and feeds them to one processor, whose
// finished samples land in `rig.sink.delivered`. `feed` returns one result per transport packet,
// so `results[0]` belongs to the packet that carries the first PES header. The tests write the
// time base (`basePcr`, `currentPcr`, `previousPcr`, `previousSyncPcrPid`) straight into
// `rig.shared` in place of PCR packets. It must be set before feeding, since the elementary-stream
// processor discards data until a base exists. Failures that spoil the time base show as
// `previousSyncPcrPid` falling back to 0x1FFF.
PesPacket videoPes(std::optional<std::uint64_t> pts, std::size_t payload, std::uint8_t seed) {
  return pesPacket(sim::ts::stream_id::kVideo, pts, payload, seed);
}

TEST(PesExtraction, NothingBeforeTheFirstPcrThenTimedSamplesFromPesStartToPesStart) {
  ProcessorRig rig(MEDIA_ELEMENTARY_STREAM);
  // With no base yet, this PES must be dropped without opening a sample; otherwise its bytes would
  // lead the first delivered one.
  const auto early = pesStream(0x100, {videoPes(kBasePcr, 500, 1)});
  rig.feed(early);
  EXPECT_TRUE(rig.sink.delivered.empty());
  EXPECT_FALSE(rig.sink.isOpen());

  rig.shared.basePcr = kBasePcr;
  rig.shared.currentPcr = kBasePcr;
  // Four PES make two samples: seeds 2 and 3 join, seed 4 stands alone, and seed 5 closes it but
  // stays open itself.
  const auto stream = pesStream(0x100, {videoPes(kBasePcr + 90000, 1000, 2), videoPes(std::nullopt, 300, 3),
                                        videoPes(kBasePcr + 93003, 700, 4), videoPes(kBasePcr + 96006, 10, 5)});
  for (HRESULT hr : rig.feed(stream)) EXPECT_EQ(hr, S_OK);
  ASSERT_EQ(rig.sink.delivered.size(), 2u);
  const auto& first = rig.sink.delivered[0];
  // A PES start without PTS continues the open sample.
  auto expected = payloadBytes(1000, 2);
  const auto more = payloadBytes(300, 3);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(first.data, expected);
  EXPECT_TRUE(first.timeValid);
  EXPECT_EQ(first.start, 15'000'000);  // one second after the base, plus half a second
  EXPECT_EQ(first.stop, 15'000'001);
  EXPECT_TRUE(first.syncPoint);
  EXPECT_TRUE(first.discontinuity);
  const auto& second = rig.sink.delivered[1];
  EXPECT_EQ(second.data, payloadBytes(700, 4));
  // 93003 ticks of 90 kHz are 10,333,666 units of 100 ns, and half a second more gives 15,333,666.
  // Multiplying before dividing keeps the fraction of a millisecond.
  EXPECT_EQ(second.start, (93003LL * 10000) / 90 + 5'000'000);
  EXPECT_FALSE(second.discontinuity);
  EXPECT_TRUE(rig.sink.isOpen());  // the last PES waits for the next start
}

// One PTS distance for one kind of pin, and whether the packet must be refused.
struct ThresholdCase {
  demux::PinMajorKind major;
  LONGLONG ptsAfterBase;  // 90 kHz
  bool fails;
};

class PesThreshold : public ::testing::TestWithParam<ThresholdCase> {};

// A PTS too far ahead of stream time fails its packet and resets the PCR PID, so the next PCR
// starts a new base. One within the limit leaves both alone.
TEST_P(PesThreshold, TimeStampsFarFromStreamTimeClearTheTimeBase) {
  const auto& c = GetParam();
  ProcessorRig rig(MEDIA_ELEMENTARY_STREAM, c.major);
  rig.shared.basePcr = kBasePcr;
  rig.shared.currentPcr = kBasePcr;
  rig.shared.previousSyncPcrPid = 0x100;
  rig.clock.present = true;
  rig.clock.now = 10'000'000;  // stream time 1 s
  // The 14 header bytes and 100 payload bytes fit in one packet, so `results[0]` is the whole
  // outcome.
  const auto results = rig.feed(pesStream(0x100, {videoPes(kBasePcr + c.ptsAfterBase, 100, 1)}));
  EXPECT_EQ(FAILED(results[0]), c.fails);
  EXPECT_EQ(rig.shared.previousSyncPcrPid.load(), c.fails ? 0x1FFF : 0x100);
}

// Video passes at 5 s and fails at 6 s, and audio also fails at 6 s. Other pins are more tolerant:
// they pass at 6 s and fail at 11 s.
INSTANTIATE_TEST_SUITE_P(
    Pins, PesThreshold,
    ::testing::Values(ThresholdCase{demux::PinMajorKind::Video, 90000 * 5, false},   // start 6.5 s
                      ThresholdCase{demux::PinMajorKind::Video, 90000 * 6, true},    // start 7.5 s
                      ThresholdCase{demux::PinMajorKind::Audio, 90000 * 6, true},
                      ThresholdCase{demux::PinMajorKind::Other, 90000 * 6, false},
                      ThresholdCase{demux::PinMajorKind::Other, 90000 * 11, true}));

TEST(PesExtraction, PcrRunningBackwardsFailsAndAsksForANewTimeBase) {
  ProcessorRig rig(MEDIA_ELEMENTARY_STREAM);
  rig.shared.basePcr = kBasePcr;
  rig.shared.currentPcr = kBasePcr;
  // One tick above the current PCR is enough to count as running backwards.
  rig.shared.previousPcr = kBasePcr + 1;
  rig.shared.previousSyncPcrPid = 0x100;
  const auto results = rig.feed(pesStream(0x100, {videoPes(kBasePcr, 100, 1)}));
  EXPECT_EQ(results[0], E_FAIL);
  EXPECT_EQ(rig.shared.previousSyncPcrPid.load(), 0x1FFF);
}

TEST(PesExtraction, DataPesEndsWithItsOwnLength) {
  ProcessorRig rig(MEDIA_ELEMENTARY_STREAM, demux::PinMajorKind::Other);
  rig.shared.basePcr = kBasePcr;
  rig.shared.currentPcr = kBasePcr;
  PesPacket pes;
  pes.streamId = sim::ts::stream_id::kPrivateStream1;
  pes.pts = kBasePcr + 900;
  pes.payload = payloadBytes(392, 9);  // PES_packet_length 400 with a 5-byte header
  // 6 bytes of start code, stream id and length field, plus the 400 that the length counts: 3 flag
  // bytes, 5 of PTS and 392 of payload.
  ASSERT_EQ(pes.build().size(), 406u);
  // No further PES start follows, so the sample can only have been closed by the declared length
  // being reached.
  rig.feed(pesStream(0x130, {pes}));
  ASSERT_EQ(rig.sink.delivered.size(), 1u);
  EXPECT_EQ(rig.sink.delivered[0].data, payloadBytes(392, 9));
}

TEST(PesExtraction, ASampleFilledExactlyLeavesTheRestOfThePesToTheNextSample) {
  ProcessorRig rig(MEDIA_ELEMENTARY_STREAM);
  rig.shared.basePcr = kBasePcr;
  rig.shared.currentPcr = kBasePcr;
  // The first packet carries 184 - 14 header bytes of payload, each further one 184.
  rig.processor.setContentKind(MEDIA_ELEMENTARY_STREAM, 170 + 184);
  // The 722 payload bytes fill four packets. Packets one and two fill the first sample with 170 +
  // 184; packets three and four bring 368, of which 14 spill into a third sample. The second PES
  // is there to close that one.
  const auto stream =
      pesStream(0x100, {videoPes(kBasePcr + 900, 170 + 184 * 3, 1), videoPes(kBasePcr + 1800, 20, 2)});
  for (HRESULT hr : rig.feed(stream)) EXPECT_EQ(hr, S_OK);
  std::vector<BYTE> out;
  for (const auto& s : rig.sink.delivered) out.insert(out.end(), s.data.begin(), s.data.end());
  EXPECT_EQ(out, payloadBytes(170 + 184 * 3, 1));
  // 354 bytes filled exactly by the second packet, 354 more, then the last 14.
  ASSERT_EQ(rig.sink.delivered.size(), 3u);
  EXPECT_EQ(rig.sink.delivered[0].data.size(), 354u);
  EXPECT_EQ(rig.sink.delivered[1].data.size(), 354u);
  EXPECT_TRUE(rig.sink.delivered[0].timeValid);
  // The PTS belongs to the start of the PES, so samples that continue it carry no time.
  EXPECT_FALSE(rig.sink.delivered[1].timeValid);
  EXPECT_FALSE(rig.sink.delivered[2].timeValid);
}

TEST(PesExtraction, MalformedHeadersFailWithoutReadingPastThePacket) {
  ProcessorRig rig(MEDIA_ELEMENTARY_STREAM, demux::PinMajorKind::Other);
  rig.shared.basePcr = kBasePcr;
  rig.shared.currentPcr = kBasePcr;
  auto header = [](std::vector<BYTE> pesHead) { return rawPacket({.unitStart = true, .payload = pesHead}); };
  // Each head breaks one rule. In the last, the declared length 4 is less than the 8 bytes taken
  // by the flags and the PTS.
  const std::vector<std::vector<BYTE>> bad = {
      {0x00, 0x00, 0x02, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05},                         // start code
      {0x00, 0x00, 0x01, 0xB0, 0x00, 0x00, 0x80, 0x80, 0x05},                         // stream id
      {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x40, 0x80, 0x05},                         // marker bits
      {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x80, 0x40, 0x05, 0x21, 0, 1, 0, 1},       // PTS_DTS 1
      {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x80, 0x80, 0x00},                         // PTS, no room
      {0x00, 0x00, 0x01, 0xBD, 0x00, 0x04, 0x80, 0x80, 0x05, 0x21, 0, 1, 0, 1},       // length < header
  };
  for (const auto& head : bad) {
    const auto results = rig.feed(header(head));
    EXPECT_EQ(results[0], E_FAIL);
  }
  // A header length that runs past the packet.
  std::vector<BYTE> longHeader = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00, 0x80, 0x00, 0xFF};
  // Fills the packet's payload to 184 bytes, while the header claims 9 + 255 = 264. No PTS is
  // flagged, so the length is the fault under test.
  longHeader.resize(184, 0xAA);
  EXPECT_EQ(rig.feed(header(longHeader))[0], E_FAIL);
  EXPECT_TRUE(rig.sink.delivered.empty());
}

TEST(PesExtraction, ContinuityGapsFailDataPinsButNotAvPinsOutsideAServiceChange) {
  for (auto major : {demux::PinMajorKind::Other, demux::PinMajorKind::Video}) {
    for (DWORD serviceChanged : {0u, 1u}) {
      ProcessorRig rig(MEDIA_ELEMENTARY_STREAM, major);
      rig.shared.basePcr = kBasePcr;
      rig.shared.currentPcr = kBasePcr;
      rig.shared.programServiceChanged = serviceChanged;
      sim::ts::TsWriter w;
      auto units = sim::ts::packetisePes(videoPes(kBasePcr + 900, 600, 1).build());
      w.write(0x100, units[0]);
      // Skips one counter value, so the second packet looks as if one before it was lost.
      w.counters().skip(0x100);
      for (std::size_t i = 1; i < units.size(); ++i) w.write(0x100, units[i]);
      const auto results = rig.feed(w.take());
      // Data pins fail on a gap in both cases; the video pin fails only while a service change is
      // pending.
      const bool fails = major == demux::PinMajorKind::Other || serviceChanged == 1;
      EXPECT_EQ(FAILED(results[1]), fails) << static_cast<int>(major) << serviceChanged;
    }
  }
}

TEST(TransportPackets, OnePerSampleOnPacketWiseNetworksElsePackedByFortyThree) {
  sim::ts::TsWriter w;
  // The seed differs per packet, so a swapped or repeated packet shows up in the comparisons.
  for (int i = 0; i < 100; ++i) {
    sim::ts::PayloadUnit unit;
    unit.data = payloadBytes(184, static_cast<std::uint8_t>(i));
    w.write(0x200, unit);
  }
  const auto stream = w.take();
  {
    ProcessorRig rig(MEDIA_TRANSPORT_PACKET);
    rig.shared.networkType = 13;
    rig.feed(stream);
    ASSERT_EQ(rig.sink.delivered.size(), 100u);
    EXPECT_TRUE(rig.sink.delivered[0].discontinuity);
    // Packet 7 spans bytes 1316 to 1503 and must arrive whole, header included.
    EXPECT_EQ(rig.sink.delivered[7].data, std::vector<BYTE>(stream.begin() + 7 * 188, stream.begin() + 8 * 188));
  }
  {
    ProcessorRig rig(MEDIA_TRANSPORT_PACKET);
    rig.shared.networkType = 4;
    rig.feed(stream);
    ASSERT_EQ(rig.sink.delivered.size(), 2u);  // the third waits for its 44th packet
    EXPECT_EQ(rig.sink.delivered[0].data.size(), 43u * 188);
    // The second sample begins at byte 8084, right where the first ended, so no packet is lost at
    // the seam.
    EXPECT_EQ(rig.sink.delivered[1].data,
              std::vector<BYTE>(stream.begin() + 43 * 188, stream.begin() + 86 * 188));
  }
}

TEST(TransportPackets, ErrorIndicatorCountsAndFails) {
  ProcessorRig rig(MEDIA_TRANSPORT_PACKET);
  sim::ts::TsWriter w;
  sim::ts::PacketHeader flags;
  flags.transportError = true;
  sim::ts::PayloadUnit unit;
  unit.data = payloadBytes(184, 1);
  w.write(0x200, unit, flags);
  // A second bad packet shows that each one is counted.
  w.write(0x200, unit, flags);
  const auto results = rig.feed(w.take());
  EXPECT_EQ(results[0], E_FAIL);
  EXPECT_EQ(rig.shared.errorContinuityCounter.load(), 2u);
  sim::ts::TsWriter ok;
  ok.write(0x200, unit);
  rig.feed(ok.take());
  // One good packet brings the counter back to zero: it holds the current run of errors, not a
  // total.
  EXPECT_EQ(rig.shared.errorContinuityCounter.load(), 0u);
}

}  // namespace
}  // namespace demuxtest
