// The infrared frame decoder as a pure function over duration arrays, the receive record around it
// (ByteCount from the device, both record layouts), and the three-key ring, also with a pushing and
// a taking thread at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "filters/netprovider/ir_receiver.h"
#include "sim/irreceiver/ir_receiver_model.h"

namespace {

using namespace netprovider;

// Tests the infrared path in three separate steps: decoding durations to a key, reading a receive
// record around those durations, and queueing keys in a ring. with() alters one duration of a
// valid frame so that a case tests a single bound, and record() packs durations and a byte count
// the way the device delivers them. The last key is kept by the caller and passed through each
// decode, since a repeat frame carries no key itself.
std::vector<std::int32_t> with(std::vector<std::int32_t> s, std::size_t at, std::int32_t value) {
  s[at] = value;
  return s;
}

struct FrameCase {
  const char* name;
  std::vector<std::int32_t> durations;
  std::size_t count;  // 0: the number of durations
  // The decoder both reads and updates the last key; a case gives its value before and after the
  // call.
  DWORD lastBefore;
  DWORD result;
  DWORD lastAfter;
};

TEST(RemoteFrameDecoder, FullAndRepeatFramesWithTheirStrictBounds) {
  // A key packs the second byte above the third: 0x1D << 16 | 0x23 is 0x1D0023.
  const auto key23 = sim::necKey(0x00, 0x1D, 0x23);
  const auto repeat = sim::necRepeat();
  // A full frame that fails leaves the last key alone, while a failed repeat clears it. Bounds are
  // exclusive: marks of -8901 and -9199 pass, -8900 and -9200 do not. Durations 1 and 2 are the
  // leader and each bit takes two more, so index 20 is the space of bit 8, the lowest bit of the
  // second byte; making it a 0 turns 0x1D into 0x1C.
  const FrameCase cases[] = {
      {"key 0x1D/0x23", key23, 0, 0, 0x1D0023, 0x1D0023},
      {"the first byte is not used", sim::necKey(0xA5, 0x1D, 0x27), 0, 0, 0x1D0027, 0x1D0027},
      {"another address decodes", sim::necKey(0x00, 0x1E, 0x10), 0, 0, 0x1E0010, 0x1E0010},
      {"fourth byte not the complement", sim::necFrame(0x00, 0x1D, 0x23, 0x23), 0, 0x1D0027, 0, 0x1D0027},
      {"leader mark -8900", with(key23, 1, -8900), 0, 0x1D0027, 0, 0x1D0027},
      {"leader mark -9200", with(key23, 1, -9200), 0, 0x1D0027, 0, 0x1D0027},
      {"leader mark -8901", with(key23, 1, -8901), 0, 0, 0x1D0023, 0x1D0023},
      {"leader mark -9199", with(key23, 1, -9199), 0, 0, 0x1D0023, 0x1D0023},
      {"leader space 4300", with(key23, 2, 4300), 0, 0, 0, 0},
      {"leader space 4700", with(key23, 2, 4700), 0, 0, 0, 0},
      {"a space of exactly 1000 is a 0", with(sim::necKey(0x00, 0x1D, 0x00), 20, 1000), 0, 0, 0x1C0000, 0x1C0000},
      {"68 durations are a repeat frame", key23, 68, 0x1D0023, 0, 0},
      {"repeat of 0x1D0023", repeat, 0, 0x1D0023, 0x1D0023, 0x1D0023},
      {"repeat of 0x1D0027", repeat, 0, 0x1D0027, 0x1D0027, 0x1D0027},
      {"repeat of another key clears it", repeat, 0, 0x1D0010, 0, 0},
      {"repeat with nothing before", repeat, 0, 0, 0, 0},
      {"repeat space 2100", with(repeat, 2, 2100), 0, 0x1D0023, 0, 0},
      {"repeat space 2400", with(repeat, 2, 2400), 0, 0x1D0023, 0, 0},
      {"repeat gap 15000", with(repeat, 4, 15000), 0, 0x1D0023, 0, 0},
      {"repeat leader mark -8900", with(repeat, 1, -8900), 0, 0x1D0023, 0, 0},
      {"nothing at all", {}, 0, 0x1D0023, 0, 0},
  };
  for (const FrameCase& c : cases) {
    // The buffer has its full length, zero-filled, however few durations a case gives.
    std::int32_t s[kRemoteDurations] = {};
    std::copy_n(c.durations.begin(), std::min(c.durations.size(), kRemoteDurations), s);
    DWORD last = c.lastBefore;
    const std::size_t count = c.count ? c.count : c.durations.size();
    EXPECT_EQ(decodeRemoteFrame(s, count, last), c.result) << c.name;
    EXPECT_EQ(last, c.lastAfter) << c.name;
  }
}

std::vector<std::uint8_t> record(const std::vector<std::int32_t>& durations, std::uint64_t byteCount,
                                 std::size_t field = sizeof(void*)) {
  std::vector<std::uint8_t> r(remoteRecordSize(field), 0);
  // Writes the count little-endian into the second field: 4 * 69 = 276 = 0x114 gives the bytes
  // 0x14, 0x01. With a 4-byte field the upper half of byteCount is dropped.
  for (std::size_t i = 0; i < field; ++i) r[field + i] = static_cast<std::uint8_t>(byteCount >> (8 * i));
  // The durations follow the two header fields, and those beyond the record's capacity are left
  // out.
  std::memcpy(r.data() + 2 * field, durations.data(), 4 * std::min(durations.size(), kRemoteDurations));
  return r;
}

TEST(RemoteReceiveRecord, ByteCountGivesTheSamplesAndNeverReachesPastTheRecord) {
  const auto key = sim::necKey(0x00, 0x1D, 0x23);
  // The byte count is divided by 4 and the remainder dropped: 4 * 511 + 3 still means 511 samples,
  // of which the record holds 128. The case with bit 40 set would decode as 69 samples if only the
  // low 32 bits were read.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t field;
    DWORD result;
  } cases[] = {
      {"the frame's own count", record(key, 4 * 69), sizeof(void*), 0x1D0023},
      {"520-byte layout", record(key, 4 * 69, 4), 4, 0x1D0023},
      {"a count of 68 makes it a repeat", record(key, 4 * 68), sizeof(void*), 0},
      {"511 samples decode the record's 128", record(key, 4 * 511 + 3), sizeof(void*), 0x1D0023},
      {"512 samples or more are not decoded", record(key, 4 * 512), sizeof(void*), 0},
      {"a count in the high half", record(key, (std::uint64_t{1} << 40) | (4 * 69)), 8, 0},
      {"a record cut short", std::vector<std::uint8_t>(remoteRecordSize(8) - 1, 0), 8, 0},
  };
  for (const Case& c : cases) {
    DWORD last = 0x1D0027;
    EXPECT_EQ(decodeReceiveRecord(c.bytes, c.field, last), c.result) << c.name;
  }
  // A record not decoded leaves the last value alone; 68 samples of a full frame clear it.
  DWORD last = 0x1D0027;
  decodeReceiveRecord(record(key, 4 * 600), 8, last);
  EXPECT_EQ(last, 0x1D0027u);
  decodeReceiveRecord(record(key, 4 * 68), 8, last);
  EXPECT_EQ(last, 0u);
}

TEST(RemoteReceiveRecord, AFreshRequestIsZeroedAndAsksFor512Bytes) {
  for (std::size_t field : {std::size_t{4}, std::size_t{8}}) {
    // The 0xEE filling exposes a byte that the preparation fails to overwrite.
    std::vector<std::uint8_t> r(remoteRecordSize(field), 0xEE);
    prepareReceiveRecord(r, field);
    std::vector<std::uint8_t> want(r.size(), 0);
    want[field] = 0x00;
    // 0x0200 is 512, the room for 128 durations of 4 bytes.
    want[field + 1] = 0x02;
    EXPECT_EQ(r, want) << field;
  }
  static_assert(remoteRecordSize(8) == 528 && remoteRecordSize(4) == 520);
}

TEST(RemoteKeyRing, HandsOutTheThreeNewestKeysOldestFirst) {
  RemoteKeyRing ring;
  // 0 means that the ring is empty, so it cannot stand for a key.
  EXPECT_EQ(ring.take(), 0u);
  for (DWORD k : {1u, 2u, 3u, 4u}) ring.push(k);
  EXPECT_EQ(ring.take(), 2u);
  EXPECT_EQ(ring.take(), 3u);
  EXPECT_EQ(ring.take(), 4u);
  EXPECT_EQ(ring.take(), 0u);
  // Across the wrap, with takes in between.
  ring.push(5);
  EXPECT_EQ(ring.take(), 5u);
  for (DWORD k : {6u, 7u, 8u, 9u, 10u}) ring.push(k);
  // Five pushes into three places lose 6 and 7. Taking 8 frees a place, so 11 then goes in without
  // pushing out 9.
  EXPECT_EQ(ring.take(), 8u);
  ring.push(11);
  EXPECT_EQ(ring.take(), 9u);
  EXPECT_EQ(ring.take(), 10u);
  EXPECT_EQ(ring.take(), 11u);
  EXPECT_EQ(ring.take(), 0u);
}

TEST(RemoteKeyRing, APusherAndATakerAtOnceSeeKeysInOrderAndNoneTwice) {
  RemoteKeyRing ring;
  constexpr DWORD kKeys = 20000;
  std::atomic<bool> done{false};
  std::vector<DWORD> taken;
  std::thread taker([&] {
    for (;;) {
      // The flag is read before draining. If it was already set, every push is over and this last
      // drain finds what remains; read afterwards, a key pushed in between could be missed.
      const bool last = done.load();
      while (const DWORD k = ring.take()) taken.push_back(k);
      if (last) return;
      std::this_thread::yield();
    }
  });
  for (DWORD k = 1; k <= kKeys; ++k) ring.push(k);
  done = true;
  taker.join();
  ASSERT_FALSE(taken.empty());
  // Sorted order still allows equal neighbours, so the next check rules those out. Gaps are fine,
  // because a fast pusher overwrites keys not yet taken.
  EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
  EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end());
  // Nothing is pushed after the last key, so it cannot be overwritten and has to arrive.
  EXPECT_EQ(taken.back(), kKeys);
  EXPECT_LE(taken.front(), kKeys);
}

}  // namespace
