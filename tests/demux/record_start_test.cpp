// Where a recording that joins a running stream begins (record_start.h), on streams built with the
// simulator's TS builder: a programme's PAT and PMT, then video pictures of which some are pictures
// a decoder can start from, and sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "filters/demux/record_start.h"
#include "sim/ts/mpeg/tables.h"
#include "sim/ts/packet.h"
#include "sim/ts/pes.h"
#include "sim/ts/section.h"
#include "tests/demux/test_streams.h"

namespace {

constexpr std::uint16_t kPmtPid = 0x0100;
constexpr std::uint16_t kVideoPid = 0x0111;
constexpr std::uint16_t kAudioPid = 0x0112;

struct Stream {
  std::vector<BYTE> bytes;
  // The packet index of each picture written, and whether it starts a picture to start from.
  std::vector<std::pair<std::size_t, bool>> pictures;
};

class Builder {
 public:
  explicit Builder(std::uint8_t videoType) : videoType_(videoType) {}
  void tables() {
    sim::ts::mpeg::Pat pat;
    pat.programs = {{1, kPmtPid}};
    sim::ts::mpeg::Pmt pmt;
    pmt.programNumber = 1;
    pmt.pcrPid = kVideoPid;
    pmt.streams = {{videoType_, kVideoPid, {}}, {0x0F, kAudioPid, {}}};
    writer_.writeAll(0x0000, sim::ts::packetiseSections(pat.sections()));
    const std::vector<sim::ts::Bytes> pmtSections{pmt.build()};
    writer_.writeAll(kPmtPid, sim::ts::packetiseSections(pmtSections));
  }
  // A picture of two packets; `startable` puts the codec's start point at its payload's start.
  void picture(bool startable) {
    std::vector<BYTE> es;
    if (videoType_ == 0x1B) es = {0, 0, 1, static_cast<BYTE>(startable ? 0x65 : 0x41)};  // IDR / non-IDR slice
    else es = {0, 0, 1, 0x00, 0x00, static_cast<BYTE>(startable ? 0x08 : 0x10)};        // I / P picture header
    es.resize(300, 0xAA);
    sim::ts::PesPacket pes;
    pes.streamId = 0xE0;
    pes.pts = 90000;
    pes.payload = es;
    stream_.pictures.emplace_back(writer_.packets(), startable);
    writer_.writeAll(kVideoPid, sim::ts::packetisePes(pes.build()));
  }
  void sound() {
    sim::ts::PesPacket pes;
    pes.streamId = 0xC0;
    pes.pts = 90000;
    pes.payload = std::vector<std::uint8_t>(100, 0x55);
    writer_.writeAll(kAudioPid, sim::ts::packetisePes(pes.build()));
  }
  Stream take() {
    stream_.bytes = writer_.take();
    return stream_;
  }

 private:
  std::uint8_t videoType_;
  sim::ts::TsWriter writer_;
  Stream stream_;
};

std::uint16_t pidOf(const BYTE* p) { return static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

// What the gate hands on for the stream, packet by packet, with the PIDs it keeps.
std::vector<std::vector<BYTE>> recorded(const Stream& s, const std::set<std::uint16_t>& keeps = {}) {
  demux::RecordStartGate gate;
  gate.restart();
  std::vector<std::vector<BYTE>> out;
  for (std::size_t at = 0; at + 188 <= s.bytes.size(); at += 188)
    gate.offer(
        s.bytes.data() + at, [&](USHORT pid) { return keeps.empty() || keeps.count(pid) > 0; },
        [&](const BYTE* p) { out.emplace_back(p, p + 188); });
  return out;
}

TEST(RecordStart, BeginsWithTheTablesAndThePictureToStartFromWhicheverTheCodec) {
  for (std::uint8_t type : {std::uint8_t{0x02}, std::uint8_t{0x1B}}) {
    SCOPED_TRACE(static_cast<int>(type));
    Builder b(type);
    // Joined mid-picture: sound and pictures that depend on earlier ones go by first.
    b.picture(false);
    b.sound();
    b.tables();
    b.picture(false);
    b.sound();
    b.picture(true);
    b.sound();
    b.picture(false);
    const Stream s = b.take();
    const auto out = recorded(s);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(pidOf(out[0].data()), 0x0000);
    EXPECT_EQ(pidOf(out[1].data()), kPmtPid);
    EXPECT_EQ(out[2], std::vector<BYTE>(s.bytes.begin() + s.pictures[2].first * 188,
                                        s.bytes.begin() + (s.pictures[2].first + 1) * 188));
    // Everything after the start point follows, in order.
    const std::size_t rest = s.bytes.size() / 188 - s.pictures[2].first;
    EXPECT_EQ(out.size(), 2 + rest);
  }
}

TEST(RecordStart, AListWithoutTheVideoBeginsAtTheTablesAndKeepsOnlyItsPids) {
  Builder b(0x1B);
  b.sound();
  b.tables();
  b.picture(false);
  b.sound();
  const auto out = recorded(b.take(), {0x0000, kPmtPid, kAudioPid});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(pidOf(out[0].data()), 0x0000);
  EXPECT_EQ(pidOf(out[1].data()), kPmtPid);
  EXPECT_EQ(pidOf(out[2].data()), kAudioPid);
  // A list of no PIDs keeps nothing (the tables are learnt all the same).
  Builder none(0x1B);
  none.tables();
  none.picture(true);
  EXPECT_TRUE(recorded(none.take(), {0x1FFE}).empty());
}

TEST(RecordStart, WaitsForTheTablesAndGivesUpWaitingForAStartPointAfterAWhile) {
  Builder b(0x02);
  b.picture(true);  // a start point before the tables are known
  b.tables();
  for (int i = 0; i <= demux::RecordStartGate::kGiveUpPictures; ++i) b.picture(false);
  const Stream s = b.take();
  const auto out = recorded(s);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(pidOf(out[0].data()), 0x0000);
  EXPECT_EQ(pidOf(out[1].data()), kPmtPid);
  // The picture after the last one let pass.
  const std::size_t opened = s.pictures.back().first;
  EXPECT_EQ(out.size(), 2 + s.bytes.size() / 188 - opened);
}

TEST(RecordStart, TheRandomAccessFlagMarksAStartPointOfAnyCodec) {
  demuxtest::RawPacket p;
  p.pid = kVideoPid;
  p.unitStart = true;
  p.control = 3;
  p.adaptationLength = 1;
  p.adaptation = {0x40};
  p.payload = {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0, 0, 0, 1, 0x41};
  EXPECT_TRUE(demux::startsDecodablePicture(demuxtest::rawPacket(p).data(), 0x1B));
  p.adaptation = {0x00};
  EXPECT_FALSE(demux::startsDecodablePicture(demuxtest::rawPacket(p).data(), 0x1B));
  // An adaptation field that fills the packet leaves no payload to look at.
  p.adaptationLength = 183;
  p.adaptation.assign(183, 0x00);
  p.payload.clear();
  EXPECT_FALSE(demux::startsDecodablePicture(demuxtest::rawPacket(p).data(), 0x02));
}

}  // namespace
