// The broadcast files played as endless streams: over several passes every stream keeps its
// continuity, its PCR pace and rising time stamps; the clock tables give the player's date and
// tick on across the loop; the guide starts on that date; a file that wraps the 33-bit clock
// wraps on; files that cannot be timed loop byte for byte; a discontinuity is one when asked for, a
// version change none.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/endless_stream.h"
#include "sim/broadcast/lineup.h"
#include "sim/ts/dvb/time.h"
#include "sim/ts/mpeg/tables.h"
#include "sim/ts/mux.h"
#include "sim/ts/pes.h"
#include "tests/common/ts_reader.h"
#include "tests/sim_broadcast/ts_scan.h"

namespace {

using sim::broadcast::Catalogue;
using sim::broadcast::CatalogueEntry;
using sim::broadcast::EndlessStream;
using sim::broadcast::LoopedFile;
using sim::broadcast::Network;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kPcrRange = (1ull << 33) * 300;
constexpr uint64_t kPtsRange = 1ull << 33;
constexpr int64_t kDay = 86400;
constexpr int64_t kJst = 9 * 3600;

// Two dates a player may run on: a winter morning, and a summer evening that is already the next
// day in Japan.
const int64_t kWinter = sim::ts::dvb::secondsFromCivil(2026, 12, 13, 10, 0, 0);
const int64_t kSummer = sim::ts::dvb::secondsFromCivil(2027, 7, 4, 22, 30, 0);

Bytes play(EndlessStream& s, size_t packets) {
  Bytes out(packets * 188);
  for (size_t i = 0; i < packets; ++i) s.next(&out[i * 188]);
  return out;
}

std::set<unsigned> sectionPids(Network n) {
  if (n == Network::Atsc) {
    std::set<unsigned> pids{0x0000, 0x1FFB};
    for (unsigned k = 0; k < 0x40; ++k) pids.insert(0x1D00 + k);
    return pids;
  }
  return {0x0000, 0x0010, 0x0011, 0x0012, 0x0014, 0x0026, 0x0027};
}

struct PcrSeen {
  size_t packet;
  uint64_t value;
};
std::vector<PcrSeen> pcrs(const Bytes& ts) {
  std::vector<PcrSeen> out;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    if (((p[3] >> 4) & 2) && p[4] >= 7 && (p[5] & 0x10)) {
      uint64_t base = static_cast<uint64_t>(p[6]) << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7;
      out.push_back({at / 188, base * 300 + ((p[10] & 1u) << 8 | p[11])});
    }
  }
  return out;
}

// Every PCR lies where the stream's constant rate puts it, across every pass.
void expectPcrOnPace(const Bytes& ts, const LoopedFile& f) {
  auto seen = pcrs(ts);
  ASSERT_GT(seen.size(), 2u);
  for (size_t i = 1; i < seen.size(); ++i) {
    const uint64_t elapsed = (seen[i].value + kPcrRange - seen[0].value) % kPcrRange;
    const uint64_t expected = (seen[i].packet - seen[0].packet) * f.length27MHz() / f.packets();
    ASSERT_LE(elapsed > expected ? elapsed - expected : expected - elapsed, 2u) << "PCR at packet " << seen[i].packet;
    ASSERT_LT((seen[i].value + kPcrRange - seen[i - 1].value) % kPcrRange, 27'000'000u / 10) << "PCR gap";
  }
}

// Each PID's decoding times rise (modulo 33 bits) and each unit arrives before it is due.
void expectTimeStampsRise(const bcscan::Scan& s) {
  std::map<unsigned, uint64_t> last;
  for (const auto& pes : s.pesStarts) {
    if (last.count(pes.pid)) {
      const uint64_t step = (pes.decodeTime + kPtsRange - last[pes.pid]) % kPtsRange;
      ASSERT_GT(step, 0u) << "PID " << pes.pid;
      ASSERT_LT(step, 90'000u * 2) << "PID " << pes.pid;
    }
    last[pes.pid] = pes.decodeTime;
    const uint64_t lead = (pes.decodeTime + kPtsRange - pes.lastPcr) % kPtsRange;
    ASSERT_GT(lead, 0u) << "PID " << pes.pid;
    ASSERT_LT(lead, 90'000u) << "PID " << pes.pid;
  }
}

// The clock tables' times in UTC, in order, by table id.
std::map<unsigned, std::vector<int64_t>> clockTimes(const bcscan::Scan& s, Network n) {
  std::map<unsigned, std::vector<int64_t>> out;
  if (n == Network::Atsc) {
    for (const auto* stt : s.table(0x1FFB, 0xCD)) {
      const auto& b = stt->bytes;
      int64_t gps = static_cast<int64_t>(b[9]) << 24 | b[10] << 16 | b[11] << 8 | b[12];
      out[0xCD].push_back(gps + 315964800 - b[13]);
    }
    return out;
  }
  const int64_t local = n == Network::DvbT2 ? 0 : kJst;
  for (unsigned id : {0x70u, 0x73u})
    for (const auto* t : s.table(0x0014, id)) out[id].push_back(bcscan::mjdBcd(&t->bytes[3]) - local);
  return out;
}

// First and last event start of the guide, in the guide's own time base.
std::pair<int64_t, int64_t> guideSpan(const bcscan::Scan& s, Network n) {
  int64_t first = INT64_MAX, last = INT64_MIN;
  for (const auto& sec : s.sections) {
    const auto& b = sec.bytes;
    if (n == Network::Atsc) {
      if (b[0] != 0xCB) continue;
      for (size_t p = 10, k = 0; k < b[9] && p + 10 <= b.size() - 4; ++k) {
        int64_t start = (static_cast<int64_t>(b[p + 2]) << 24 | b[p + 3] << 16 | b[p + 4] << 8 | b[p + 5]) + 315964800 - 18;
        first = std::min(first, start);
        last = std::max(last, start);
        p += 10 + b[p + 9];
        p += 2 + ((b[p] & 0x0F) << 8 | b[p + 1]);
      }
      continue;
    }
    if (sec.pid != 0x0012 || b[0] < 0x50 || b[0] > 0x6F) continue;  // the schedule
    for (size_t p = 14; p + 12 <= b.size() - 4; p += 12 + ((b[p + 10] & 0x0F) << 8 | b[p + 11])) {
      first = std::min(first, bcscan::mjdBcd(&b[p + 2]));
      last = std::max(last, bcscan::mjdBcd(&b[p + 2]));
    }
  }
  return {first, last};
}

class EndlessBroadcast : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    auto c = Catalogue::load(sim::broadcast::defaultBroadcastFolder(), &error);
    ASSERT_TRUE(c) << error;
    catalogue_ = new Catalogue(std::move(*c));
  }
  static void TearDownTestSuite() {
    delete catalogue_;
    catalogue_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(catalogue_, nullptr); }
  static std::shared_ptr<const LoopedFile> load(const CatalogueEntry& e) {
    return LoopedFile::load(catalogue_->path(e), e.network);
  }
  static Catalogue* catalogue_;
};
Catalogue* EndlessBroadcast::catalogue_ = nullptr;

TEST_F(EndlessBroadcast, EveryFilePlaysOnAcrossItsLoopWithoutADiscontinuity) {
  for (const CatalogueEntry& e : catalogue_->entries()) {
    SCOPED_TRACE(e.file);
    auto file = load(e);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->endless());
    EndlessStream stream(file, kWinter);
    const Bytes ts = play(stream, file->packets() * 3 + file->packets() / 2);
    EXPECT_EQ(stream.passes(), 3u);
    std::set<unsigned> sections = sectionPids(e.network);
    const auto s = bcscan::scan(ts, sections);
    EXPECT_EQ(s.syncErrors, 0u);
    EXPECT_EQ(s.continuityErrors, 0u);
    EXPECT_EQ(s.truncatedSections, 0u);
    EXPECT_EQ(s.crcErrors, 0u);
    expectPcrOnPace(ts, *file);
    expectTimeStampsRise(s);
    // The tables other than clock and guide are the file's own, version and all.
    std::set<Bytes> pats;
    for (const auto* pat : s.table(0x0000, 0x00)) pats.insert(pat->bytes);
    EXPECT_EQ(pats.size(), 1u);
  }
}

TEST_F(EndlessBroadcast, PlayingInRunsGivesTheSameStreamAsPacketByPacket) {
  const CatalogueEntry* e = catalogue_->find(Network::IsdbT, 551'142'857, 1'000'000);
  ASSERT_NE(e, nullptr);
  auto file = load(*e);
  EndlessStream one(file, kWinter), runs(file, kWinter);
  const Bytes expected = play(one, file->packets() * 2 + 500);
  Bytes got;
  for (size_t n : {1u, 816u, 5000u, 12000u, 6683u}) runs.append(got, n);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < file->packets() * 2 + 500; ++i)
    ASSERT_TRUE(std::equal(got.begin() + i * 188, got.begin() + i * 188 + 188, expected.begin() + i * 188)) << "packet " << i;
}

TEST_F(EndlessBroadcast, ClockTablesGiveThePlayersTimeAndTickOnAcrossTheLoop) {
  for (int64_t date : {kWinter, kSummer}) {
    for (const CatalogueEntry& e : catalogue_->entries()) {
      SCOPED_TRACE(testing::Message() << e.file << " at " << date);
      auto file = load(e);
      ASSERT_TRUE(file);
      EndlessStream stream(file, date);
      const Bytes ts = play(stream, file->packets() * 3);
      const auto times = clockTimes(bcscan::scan(ts, sectionPids(e.network)), e.network);
      ASSERT_FALSE(times.empty());
      for (const auto& [table, list] : times) {
        SCOPED_TRACE(table);
        ASSERT_GE(list.size(), 5u);
        for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], date + static_cast<int64_t>(i));
      }
    }
  }
}

// The captions' "hh時mm分ss秒" (the digits in the alphanumeric set) as seconds of the day; -1
// when the text has no such time.
int64_t captionSecondOfDay(const Bytes& group) {
  for (size_t k = 0; k + 16 <= group.size(); ++k) {
    const uint8_t* q = group.data() + k;
    if (q[0] != 0x0E || q[3] != 0x0F || q[6] != 0x0E || q[9] != 0x0F || q[12] != 0x0E || q[15] != 0x0F) continue;
    auto two = [](const uint8_t* d) { return (d[0] - '0') * 10 + (d[1] - '0'); };
    return two(q + 1) * 3600 + two(q + 7) * 60 + two(q + 13);
  }
  return -1;
}

TEST_F(EndlessBroadcast, CaptionsNameTheSecondOfTheStreamsLocalTimeTheyArePresentedIn) {
  for (const CatalogueEntry& e : catalogue_->entries()) {
    if (e.network != Network::IsdbT && e.network != Network::IsdbS) continue;
    SCOPED_TRACE(e.file);
    auto file = load(e);
    ASSERT_TRUE(file);
    // A summer evening in Europe: already the next day in Japan.
    EndlessStream stream(file, kSummer);
    const Bytes ts = play(stream, file->packets() * 3);
    const auto s = bcscan::scan(ts, {}, {0x0130, 0x0187});
    std::vector<Bytes> all = s.pes.count(0x0130) ? s.pes.at(0x0130) : std::vector<Bytes>{};
    ASSERT_FALSE(all.empty());
    int statements = 0;
    std::optional<uint64_t> first;
    for (const Bytes& p : all) {
      ASSERT_GT(p.size(), 14u);
      const uint64_t pts = uint64_t{(p[9] >> 1) & 7u} << 30 | uint64_t{p[10]} << 22 | uint64_t{p[11]} >> 1 << 15 |
                           uint64_t{p[12]} << 7 | (p[13] >> 1);
      if (!first) first = pts;
      const size_t data = 9 + p[8];
      const size_t group = data + 3 + (p[data + 2] & 0x0F);
      const size_t length = 5 + (p[group + 3] << 8 | p[group + 4]);
      ASSERT_LE(group + length + 2, p.size());
      EXPECT_EQ(tsread::crc16Bitwise(std::span(p).subspan(group, length + 2)), 0u) << "the data group's CRC-16";
      if ((p[group] >> 2) == 0) continue;  // the management group
      ++statements;
      const int64_t presented = kSummer + kJst + static_cast<int64_t>((pts - *first) / 90'000);
      EXPECT_EQ(captionSecondOfDay(Bytes(p.begin() + group, p.begin() + group + length)), presented % kDay)
          << "statement " << statements;
    }
    EXPECT_GE(statements, 6) << "a statement a second over three passes";
  }
}

TEST_F(EndlessBroadcast, TheGuideStartsOnThePlayersDayAndCoversThreeDays) {
  for (int64_t date : {kWinter, kSummer}) {
    for (const CatalogueEntry& e : catalogue_->entries()) {
      SCOPED_TRACE(testing::Message() << e.file << " at " << date);
      auto file = load(e);
      ASSERT_TRUE(file);
      EndlessStream stream(file, date);
      const Bytes ts = play(stream, file->packets());
      const int64_t local = e.network == Network::IsdbT || e.network == Network::IsdbS ? kJst : 0;
      const int64_t day0 = (date + local) / kDay * kDay;
      auto [first, last] = guideSpan(bcscan::scan(ts, sectionPids(e.network)), e.network);
      EXPECT_GE(first, day0);
      EXPECT_LT(first, day0 + kDay);
      EXPECT_GE(last, day0 + 2 * kDay);
      EXPECT_LT(last, day0 + 3 * kDay);
    }
  }
}

TEST_F(EndlessBroadcast, SummerTimeOfTheDvbOffsetFollowsTheDate) {
  struct Case {
    int64_t date;
    unsigned offsetNow, offsetNext;  // hhmm
    int64_t change;
  };
  const Case kCases[] = {
      {kWinter, 0x0000, 0x0100, sim::ts::dvb::secondsFromCivil(2027, 3, 28, 1)},
      {kSummer, 0x0100, 0x0000, sim::ts::dvb::secondsFromCivil(2027, 10, 31, 1)},
  };
  const CatalogueEntry* e = nullptr;
  for (const auto& entry : catalogue_->entries())
    if (entry.network == Network::DvbT2) e = &entry;
  ASSERT_NE(e, nullptr);
  auto file = load(*e);
  for (const Case& c : kCases) {
    EndlessStream stream(file, c.date);
    const auto s = bcscan::scan(play(stream, file->packets()), {0x0014});
    auto tot = s.table(0x0014, 0x73);
    ASSERT_FALSE(tot.empty());
    const auto& b = tot[0]->bytes;
    auto d = bcscan::descriptors(std::span(b).subspan(10, (b[8] & 0x0F) << 8 | b[9]));
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].first, 0x58u);
    const Bytes& entry = d[0].second;
    ASSERT_EQ(entry.size(), 13u);
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + 3), "GBR");
    EXPECT_EQ(static_cast<unsigned>(entry[4] << 8 | entry[5]), c.offsetNow);
    EXPECT_EQ(bcscan::mjdBcd(&entry[6]), c.change);
    EXPECT_EQ(static_cast<unsigned>(entry[11] << 8 | entry[12]), c.offsetNext);
  }
}

TEST_F(EndlessBroadcast, ADiscontinuityStartsTheFileOverWithItsOwnTimeStamps) {
  const CatalogueEntry* e = catalogue_->find(Network::IsdbT, 551'142'857, 1'000'000);
  ASSERT_NE(e, nullptr);
  auto file = load(*e);
  EndlessStream stream(file, kWinter);
  play(stream, file->packets() + 100);
  stream.discontinuityNow(kWinter);
  const Bytes after = play(stream, file->packets());
  // Packet for packet the file again (its guide on the stream's days), apart from the rewritten
  // clock tables and the pictures' and captions' clocks (coded for the stream's time).
  const Bytes expected = *file->guideShiftedBy(stream.guideDayShift());
  std::set<uint32_t> pictureClocks;
  for (const auto& p : file->patches())
    if (p.kind == LoopedFile::PatchKind::kClockBand || p.kind == LoopedFile::PatchKind::kCaptionClock)
      pictureClocks.insert(p.packet);
  EXPECT_FALSE(pictureClocks.empty());
  size_t differing = 0;
  for (size_t i = 0; i < file->packets(); ++i)
    differing += !pictureClocks.count(static_cast<uint32_t>(i)) &&
                 !std::equal(after.begin() + i * 188, after.begin() + i * 188 + 188, expected.begin() + i * 188);
  EXPECT_LE(differing, 3u) << "the TOT copies";
  // Seen across the cut, the stream jumps.
  EndlessStream cut(file, kWinter);
  Bytes across = play(cut, file->packets() + 100);
  cut.discontinuityNow(kWinter);
  const Bytes more = play(cut, 2000);
  across.insert(across.end(), more.begin(), more.end());
  EXPECT_GT(bcscan::scan(across, {}).continuityErrors, 0u);
}

// A version change of UHF 26 asked for in the middle of a pass: that pass ends on the first
// version, the next ones are the second's, and across the change every stream keeps its continuity,
// its PCR pace and rising time stamps, the clock ticks on and the guide stays on the player's days.
TEST_F(EndlessBroadcast, AVersionChangeTakesTheNewFileAtThePassEndWithoutADiscontinuity) {
  const CatalogueEntry* e = catalogue_->find(Network::IsdbT, 551'142'857, 1'000'000);
  ASSERT_NE(e, nullptr);
  auto first = load(*e);
  auto second = LoopedFile::load(catalogue_->folder() + "/" + std::string(sim::broadcast::kUhf26SecondVersionFile),
                                 Network::IsdbT);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->endless());
  EndlessStream stream(first, kSummer);
  Bytes ts = play(stream, first->packets() / 2);
  stream.changeFileAtPassEnd(second);
  const Bytes more = play(stream, first->packets() / 2 + second->packets() * 2);
  ts.insert(ts.end(), more.begin(), more.end());
  EXPECT_EQ(stream.passes(), 2u);
  EXPECT_EQ(&stream.file(), second.get());

  std::set<unsigned> pids = sectionPids(Network::IsdbT);
  pids.insert(0x01F0);  // the main service's PMT PID, which the added service's PMT shares
  const auto s = bcscan::scan(ts, pids);
  EXPECT_EQ(s.continuityErrors, 0u);
  EXPECT_EQ(s.crcErrors, 0u);
  EXPECT_EQ(s.truncatedSections, 0u);
  expectPcrOnPace(ts, *first);
  expectTimeStampsRise(s);
  // The PAT of version 0 with two programs until the pass ends, then version 1 with the added one.
  const size_t turn = first->packets();
  for (const auto* pat : s.table(0x0000, 0x00)) {
    const unsigned version = (pat->bytes[5] >> 1) & 0x1F;
    const size_t programs = (pat->bytes.size() - 8 - 4) / 4 - 1;  // less the network PID
    SCOPED_TRACE(testing::Message() << "PAT at packet " << pat->packet);
    EXPECT_EQ(version, pat->packet < turn ? 0u : 1u);
    EXPECT_EQ(programs, pat->packet < turn ? 2u : 3u);
  }
  std::vector<const bcscan::Section*> added;
  for (const auto* pmt : s.table(0x01F0, 0x02))
    if (pmt->extension() == 0x0421) added.push_back(pmt);
  ASSERT_FALSE(added.empty());
  EXPECT_GE(added.front()->packet, turn);
  const auto times = clockTimes(s, Network::IsdbT);
  for (const auto& [table, list] : times)
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], kSummer + static_cast<int64_t>(i));
  auto [from, to] = guideSpan(s, Network::IsdbT);
  const int64_t day0 = (kSummer + kJst) / kDay * kDay;
  EXPECT_GE(from, day0);
  EXPECT_LT(to, day0 + 3 * kDay);
}

// A small timed stream whose 33-bit clock wraps half a second in: one PID with PCR and PES.
Bytes wrappingStream() {
  constexpr uint64_t kStart = kPcrRange - 27'000'000 / 2;
  sim::ts::MuxOptions o;
  o.bitrate = 1'000'000;
  o.pcrPid = 0x0100;
  o.pcrStart27MHz = kStart;
  o.loopable = true;
  sim::ts::Mux mux(o);
  sim::ts::mpeg::Pat pat;
  pat.transportStreamId = 1;
  pat.programs.push_back({1, 0x0020});
  mux.addTable(0x0000, pat.sections(), 100);
  std::vector<sim::ts::MuxEsUnit> units;
  for (unsigned k = 0; k < 30; ++k) {
    sim::ts::PesPacket pes;
    pes.pts = (kStart / 300 + 20'000 + k * 3000) % kPtsRange;
    pes.dts = (*pes.pts + kPtsRange - 1500) % kPtsRange;
    pes.payload.assign(500, static_cast<uint8_t>(k));
    units.push_back({pes.build(), k * 3000, k == 0});
  }
  mux.addStream(0x0100, std::move(units));
  return mux.run(1000);
}

TEST(EndlessStreamFile, AStreamThatWrapsTheClockPlaysOnAcrossTheWrapAndTheLoop) {
  auto file = LoopedFile::fromBytes(wrappingStream(), Network::DvbT2);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->endless());
  EndlessStream stream(file, kWinter);
  const Bytes ts = play(stream, file->packets() * 4);
  const auto s = bcscan::scan(ts, {0x0000});
  EXPECT_EQ(s.continuityErrors, 0u);
  expectPcrOnPace(ts, *file);
  expectTimeStampsRise(s);
  EXPECT_EQ(s.pesStarts.size(), 4 * 30u);
}

TEST(EndlessStreamFile, FilesThatCannotBeTimedLoopByteForByte) {
  // No PCR at all; PCRs whose pace gives no believable rate; PCRs that do not move.
  auto packet = [](uint8_t cc, bool pcr, uint64_t base) {
    Bytes p(188, 0xAB);
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    p[3] = static_cast<uint8_t>((pcr ? 0x30 : 0x10) | (cc & 0x0F));
    if (pcr) {
      p[4] = 7;
      p[5] = 0x10;
      p[6] = static_cast<uint8_t>(base >> 25);
      p[7] = static_cast<uint8_t>(base >> 17);
      p[8] = static_cast<uint8_t>(base >> 9);
      p[9] = static_cast<uint8_t>(base >> 1);
      p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E);
      p[11] = 0;
    }
    return p;
  };
  struct Case {
    const char* name;
    uint64_t pcrStep;  // 90 kHz per packet; 0: none
    bool pcr;
  };
  const Case kCases[] = {{"no PCR", 0, false}, {"absurd pace", 90'000 * 60, true}, {"still PCR", 0, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes bytes;
    for (uint8_t i = 0; i < 5; ++i) {
      Bytes p = packet(i, c.pcr, 1000 + i * c.pcrStep);
      bytes.insert(bytes.end(), p.begin(), p.end());
    }
    auto file = LoopedFile::fromBytes(bytes, Network::DvbT2);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->endless());
    EndlessStream stream(file, kWinter);
    const Bytes out = play(stream, 12);
    for (size_t i = 0; i < 12; ++i)
      EXPECT_TRUE(std::equal(out.begin() + i * 188, out.begin() + i * 188 + 188, bytes.begin() + (i % 5) * 188)) << i;
  }
  // What is no stream at all is refused.
  EXPECT_FALSE(LoopedFile::fromBytes(Bytes(100, 0x47), Network::DvbT2));
  Bytes unsynced(188 * 2, 0x47);
  unsynced[188] = 0x00;
  EXPECT_FALSE(LoopedFile::fromBytes(unsynced, Network::DvbT2));
}

}  // namespace
