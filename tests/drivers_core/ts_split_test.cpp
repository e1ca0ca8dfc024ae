// The splitter of the stream path on plain byte buffers: alignment (three tags, the 160 shortcut,
// a buffer that cannot be aligned), packets carried across reads, routing by tag with the
// same-port fallback, dropped packets, 0x47 restored, units of 816 packets, and the return-channel
// copies with their bound.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "drivers/it9300_lib/device.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/filter_context.h"
#include "tests/drivers_core/tagged_stream.h"

namespace {

using drivers_test::TaggedStream;

class TsSplitTest : public ::testing::Test {
 protected:
  static constexpr int kSlots = 5;
  // The test board's wiring: slot i on TS port kPort[i], tagged 16 * port + 0x17.
  static constexpr int kPort[kSlots] = {1, 2, 3, 4, 0};

  void SetUp() override {
    pdc_->filterCount = kSlots;
    pdc_->PacketMode = PacketMode_SYNCBYTE;
    for (int i = 0; i < kSlots; ++i) addSlot(i, kPort[i]);
  }
  void TearDown() override {
    for (auto& c : contexts_)
      if (c.framesReady) {
        BYTE packet[188];
        while (PopReturnChannelPacket(&c, packet)) {
        }
        ExDeleteNPagedLookasideList(&c.frameLookaside);
      }
  }
  void addSlot(int slot, int port) {
    FilterSlot& fs = pdc_->fc[slot];
    fs.syncByte = TaggedStream::tagOf(port);
    fs.tsPort = static_cast<ULONG>(port);
    fs.pinState = KSSTATE_RUN;
    fs.stopped = 0;
    filters_[slot].Context = &contexts_[slot];
    fs.streamingFilter = &filters_[slot];
  }

  static void collect(DeviceContext*, BYTE slot, const BYTE* unit, ULONG length, PVOID context) {
    auto* self = static_cast<TsSplitTest*>(context);
    self->units_[slot].emplace_back(unit, unit + length);
    self->unitsAt_[slot].push_back(unit);
  }
  // A new output frame for each unit of slots 0-3; slot 4 has none queued.
  static BYTE* frameFor(DeviceContext*, BYTE slot, PVOID context) {
    auto* self = static_cast<TsSplitTest*>(context);
    if (slot == 4) return nullptr;
    self->frames_.push_back(std::make_unique<std::vector<BYTE>>(kOutputFrameSize));
    self->framesGiven_[slot].push_back(self->frames_.back()->data());
    return self->frames_.back()->data();
  }
  void split(std::vector<BYTE>& buffer, BYTE defaultSlot = 0) {
    ParsingTSDataInURB(pdc_.get(), buffer.data(), static_cast<ULONG>(buffer.size()), defaultSlot, collect, this);
  }
  void splitAll(std::vector<std::vector<BYTE>>& buffers) {
    for (auto& b : buffers) split(b);
  }
  // Packets of a slot so far: those in delivered units, then those still in its unit buffer.
  std::vector<std::vector<BYTE>> packetsOf(int slot) {
    std::vector<std::vector<BYTE>> out;
    for (const auto& unit : units_[slot])
      for (std::size_t p = 0; p < unit.size(); p += 188) out.emplace_back(unit.begin() + p, unit.begin() + p + 188);
    const FilterSlot& fs = pdc_->fc[slot];
    const BYTE* unit = fs.unitFrame != nullptr ? fs.unitFrame : fs.unitBuffer;
    for (ULONG p = 0; p < fs.unittsBufferCount; ++p) out.emplace_back(unit + p * 188, unit + p * 188 + 188);
    return out;
  }
  // Every packet is the port's, in sequence from `first`, with 0x47 restored.
  void expectInOrder(int slot, int port, std::uint32_t first, std::size_t count) {
    const auto packets = packetsOf(slot);
    ASSERT_EQ(packets.size(), count) << "slot " << slot;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      ASSERT_EQ(packets[i][0], 0x47) << "slot " << slot << " packet " << i;
      const auto info = TaggedStream::parse(packets[i]);
      ASSERT_TRUE(info) << "slot " << slot << " packet " << i;
      ASSERT_EQ(info->port, port);
      ASSERT_EQ(info->sequence, first + i) << "slot " << slot;
    }
  }

  std::unique_ptr<DeviceContext> pdc_ = std::make_unique<DeviceContext>();
  KSFILTER filters_[kMaxFilterSlots]{};
  FilterContext contexts_[kMaxFilterSlots]{};
  std::map<int, std::vector<std::vector<BYTE>>> units_;
  std::map<int, std::vector<const BYTE*>> unitsAt_;  // where each unit was handed over
  std::vector<std::unique_ptr<std::vector<BYTE>>> frames_;
  std::map<int, std::vector<const BYTE*>> framesGiven_;
};

TEST_F(TsSplitTest, EachSlotGetsItsOwnPortsPacketsInUnitsOf816) {
  TaggedStream stream;
  stream.addPackets({1, 2, 3, 4, 0}, 900);  // 900 rounds of the five ports
  auto buffers = stream.chunks(816 * 188);
  splitAll(buffers);
  for (int slot = 0; slot < kSlots; ++slot) {
    ASSERT_EQ(units_[slot].size(), 1u) << slot;
    EXPECT_EQ(units_[slot][0].size(), 816u * 188);
    EXPECT_EQ(pdc_->fc[slot].unittsBufferCount, 900u - 816) << slot;
    expectInOrder(slot, kPort[slot], 0, 900);
  }
  EXPECT_EQ(pdc_->ShiftByte, 0u);
}

// Where an output frame is queued, a unit is written into the frame taken at its first packet and
// the sink is handed that frame, filled; a slot without one gathers its units in the unit buffer.
TEST_F(TsSplitTest, UnitsAreWrittenStraightIntoTheFramesTakenForThem) {
  TaggedStream stream;
  stream.addPackets({1, 2, 3, 4, 0}, 2 * kPacketsPerUnit + 50);
  auto buffers = stream.chunks(816 * 188);
  for (auto& b : buffers)
    ParsingTSDataInURB(pdc_.get(), b.data(), static_cast<ULONG>(b.size()), 0, collect, this, frameFor);
  for (int slot = 0; slot < kSlots; ++slot) {
    SCOPED_TRACE(slot);
    ASSERT_EQ(units_[slot].size(), 2u);
    if (slot == 4) {
      EXPECT_EQ(unitsAt_[slot], (std::vector<const BYTE*>(2, pdc_->fc[slot].unitBuffer)));
      EXPECT_EQ(pdc_->fc[slot].unitFrame, nullptr);
    } else {
      ASSERT_EQ(framesGiven_[slot].size(), 3u) << "one frame for each unit begun";
      EXPECT_EQ(unitsAt_[slot], (std::vector<const BYTE*>{framesGiven_[slot][0], framesGiven_[slot][1]}));
      EXPECT_EQ(pdc_->fc[slot].unitFrame, framesGiven_[slot][2]) << "the third unit is being written";
    }
    expectInOrder(slot, kPort[slot], 0, 2 * kPacketsPerUnit + 50);
  }
}

TEST_F(TsSplitTest, OneSourcesPacketsInARowFillUnitAfterUnitAcrossReads) {
  // Reads of 300 packets, cut 100 bytes into a packet: the rows of one slot's packets cross unit
  // boundaries and read boundaries.
  TaggedStream stream;
  stream.addFiller(100);
  stream.addPackets({3}, 3 * kPacketsPerUnit + 10);
  auto buffers = stream.chunks(300 * 188);
  splitAll(buffers);
  EXPECT_EQ(units_[2].size(), 3u);
  const auto packets = packetsOf(2);
  // The last packet is still cut (the first read's zero-filled carry went to the first slot).
  ASSERT_EQ(packets.size(), 3 * kPacketsPerUnit + 9);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i][0], 0x47) << i;
    const auto info = TaggedStream::parse(packets[i]);
    ASSERT_TRUE(info) << i;
    ASSERT_EQ(info->port, 3);
    ASSERT_EQ(info->sequence, i);
  }
}

TEST_F(TsSplitTest, AMisalignedStreamIsAlignedOnceAndCarriesCutPacketsAcrossReads) {
  TaggedStream stream;
  stream.addFiller(128);
  stream.addPackets({1, 3}, 1000);
  auto buffers = stream.chunks(816 * 188);
  split(buffers[0]);
  EXPECT_EQ(pdc_->ShiftByte, 128u);
  EXPECT_EQ(pdc_->carryFlag, 1);
  // The first 128 bytes complete the (zero-filled) carry buffer, which goes to the last filter.
  auto first = packetsOf(0);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0][0], 0x00);
  EXPECT_EQ(first[0][59], 0x00);
  EXPECT_EQ(first[0][60], TaggedStream::kFiller);
  for (std::size_t i = 1; i < buffers.size(); ++i) split(buffers[i]);
  EXPECT_EQ(pdc_->ShiftByte, 128u) << "later buffers keep the alignment without a new search";
  // Slot 0 (port 1) and slot 2 (port 3) have every packet, the cut ones rebuilt from two reads.
  auto slot0 = packetsOf(0);
  slot0.erase(slot0.begin());
  ASSERT_GE(slot0.size(), 900u);
  for (std::size_t i = 0; i < slot0.size(); ++i) {
    ASSERT_EQ(slot0[i][0], 0x47);
    auto info = TaggedStream::parse(slot0[i]);
    ASSERT_TRUE(info) << i;
    ASSERT_EQ(info->sequence, i);
  }
  const auto slot2 = packetsOf(2);
  ASSERT_GE(slot2.size(), 900u);
  for (std::size_t i = 0; i < slot2.size(); ++i) {
    auto info = TaggedStream::parse(slot2[i]);
    ASSERT_TRUE(info) << i;
    ASSERT_EQ(info->sequence, i);
  }
}

TEST_F(TsSplitTest, FrameStartIsFoundByThreeTagsOrTheShortcut) {
  struct Case {
    const char* name;
    std::vector<std::pair<ULONG, BYTE>> bytes;  // offset, value in a 2 * 188 * 3 buffer of 0xAA
    ULONG expected;
  };
  const BYTE t = TaggedStream::tagOf(1);
  const BYTE u = TaggedStream::tagOf(0);
  const Case cases[] = {
      {"no tag at all", {}, 0},
      {"three tags 188 apart", {{5, t}, {193, u}, {381, t}}, 5},
      {"two tags only", {{5, t}, {193, t}}, 0},
      {"the 160 shortcut needs no tag at 160", {{348, t}, {536, u}}, 160},
      {"a lone tag near the end at a packet boundary", {{940, t}}, 940},
      {"a lone tag near the end off a boundary", {{941, t}}, 0},
      {"the first triple wins", {{7, t}, {195, t}, {383, t}, {9, t}, {197, t}, {385, t}}, 7},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> buffer(6 * 188, 0xAA);
    for (auto [offset, value] : c.bytes) buffer[offset] = value;
    EXPECT_EQ(FindTsFrameStart(pdc_.get(), buffer.data(), static_cast<ULONG>(buffer.size())), c.expected) << c.name;
  }
}

TEST_F(TsSplitTest, ABufferThatCannotBeAlignedInItsFirstPacketIsDroppedWhole) {
  TaggedStream stream;
  stream.addFiller(200);
  stream.addPackets({1}, 20);
  auto buffers = stream.chunks(10 * 188);
  split(buffers[0]);
  EXPECT_TRUE(packetsOf(0).empty());
  EXPECT_EQ(pdc_->ShiftByte, 0u);
}

TEST_F(TsSplitTest, PacketsOfStoppedSlotsAndUnknownTagsAreDropped) {
  pdc_->fc[1].stopped = 1;
  TaggedStream stream;
  stream.addPackets({1, 2}, 10);
  stream.addForeignPackets(0x99, 3);
  stream.addPackets({1, 2}, 10, 10);
  auto buffers = stream.chunks(stream.size());
  split(buffers[0]);
  expectInOrder(0, 1, 0, 20);
  EXPECT_TRUE(packetsOf(1).empty());
}

TEST_F(TsSplitTest, ASlotNotRunningHandsItsPacketsToALaterSlotOnTheSamePort) {
  // Slot 5 shares port 2 (and its tag) with slot 1.
  pdc_->filterCount = 6;
  addSlot(5, 2);
  pdc_->fc[1].pinState = KSSTATE_PAUSE;
  TaggedStream stream;
  stream.addPackets({2}, 10);
  auto a = stream.chunks(stream.size());
  split(a[0]);
  EXPECT_TRUE(packetsOf(1).empty());
  expectInOrder(5, 2, 0, 10);

  pdc_->fc[1].pinState = KSSTATE_RUN;
  TaggedStream more;
  more.addPackets({2}, 5, 10);
  auto b = more.chunks(more.size());
  split(b[0]);
  expectInOrder(1, 2, 10, 5);
  // Nobody running on the port: dropped.
  pdc_->fc[1].pinState = KSSTATE_PAUSE;
  pdc_->fc[5].pinState = KSSTATE_PAUSE;
  TaggedStream last;
  last.addPackets({2}, 5, 15);
  auto c = last.chunks(last.size());
  split(c[0]);
  EXPECT_EQ(packetsOf(5).size(), 10u);
  EXPECT_EQ(packetsOf(1).size(), 5u);
}

TEST_F(TsSplitTest, OutsideTheTagModeEveryPacketGoesToTheDefaultSlotUnlessItIsStopped) {
  pdc_->PacketMode = PacketMode_NONE;
  pdc_->lastFilterIdx = 4;
  TaggedStream stream;
  stream.addPackets({1, 2}, 10);
  auto a = stream.chunks(stream.size());
  split(a[0], 2);
  const auto packets = packetsOf(2);
  ASSERT_EQ(packets.size(), 20u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i][0], 0x47) << i;
    const auto info = TaggedStream::parse(packets[i]);
    ASSERT_TRUE(info) << i;
    EXPECT_EQ(info->port, i % 2 == 0 ? 1 : 2) << i;
    EXPECT_EQ(info->sequence, i / 2) << i;
  }
  for (int slot : {0, 1, 3, 4}) EXPECT_TRUE(packetsOf(slot).empty()) << slot;
  EXPECT_EQ(pdc_->lastFilterIdx, 4) << "tags name no slot outside the tag mode";

  pdc_->fc[2].stopped = 1;
  TaggedStream more;
  more.addPackets({1}, 5, 10);
  auto b = more.chunks(more.size());
  split(b[0], 2);
  EXPECT_EQ(packetsOf(2).size(), 20u);
}

TEST_F(TsSplitTest, ACarryForAStoppedSlotIsDiscardedWithoutLosingTheNextPacket) {
  TaggedStream stream;
  stream.addFiller(100);
  stream.addPackets({1, 2}, 40);
  auto buffers = stream.chunks(20 * 188);
  split(buffers[0]);
  ASSERT_EQ(pdc_->carryFlag, 1);
  const BYTE carrySlot = pdc_->carryFilterIdx;
  pdc_->fc[carrySlot].stopped = 1;
  const std::size_t otherBefore = packetsOf(carrySlot == 0 ? 1 : 0).size();
  split(buffers[1]);
  // The buffer's first whole packet belongs to the other slot and still arrives.
  EXPECT_EQ(packetsOf(carrySlot == 0 ? 1 : 0).size(), otherBefore + 10);
}

TEST_F(TsSplitTest, ReturnChannelPacketsAreCopiedWithTheReceiverIdAndBounded) {
  InitializeFrameLists(&contexts_[0]);
  contexts_[0].returnChannelCopyOn = 1;
  contexts_[0].RxDeviceID_ReturnChannel = 0x1234;
  TaggedStream stream;
  stream.addPidPacket(1, 0x0201, 0x11);
  stream.addPidPacket(1, 0x1FED, 0x22);
  stream.addPidPacket(1, 0x0300, 0x33);
  auto a = stream.chunks(stream.size());
  split(a[0]);
  BYTE packet[188];
  ASSERT_TRUE(PopReturnChannelPacket(&contexts_[0], packet));
  EXPECT_EQ(packet[0], 0x47);
  EXPECT_EQ(packet[5], 0x12);
  EXPECT_EQ(packet[6], 0x34);
  EXPECT_EQ(packet[7], 0x11);
  ASSERT_TRUE(PopReturnChannelPacket(&contexts_[0], packet));
  EXPECT_EQ(packet[5], 0x22) << "a broadcast packet is copied unchanged";
  EXPECT_FALSE(PopReturnChannelPacket(&contexts_[0], packet));

  TaggedStream flood;
  for (int i = 0; i < 300; ++i) flood.addPidPacket(1, 0x1FED, static_cast<BYTE>(i));
  auto b = flood.chunks(flood.size());
  split(b[0]);
  EXPECT_EQ(contexts_[0].returnChannelCount, kMaxReturnChannelPackets);
  ASSERT_TRUE(PopReturnChannelPacket(&contexts_[0], packet));
  EXPECT_EQ(packet[5], static_cast<BYTE>(300 - kMaxReturnChannelPackets)) << "the oldest make room";
}

}  // namespace
