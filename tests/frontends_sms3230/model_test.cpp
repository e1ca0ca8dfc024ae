// The receiver model's own rules, straight through its I2C face: the ROM starts only a whole,
// gap-free download, and a malformed write is ignored.
#include "tests/frontends_sms3230/sms3230_on_bridge.h"

namespace sms3230_test {
namespace {

std::vector<std::uint8_t> chunk(std::uint32_t address, std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> m = message(660, 0, {address});
  m.insert(m.end(), data.begin(), data.end());
  m[4] = static_cast<std::uint8_t>(m.size());
  return m;
}

TEST(Sms3230ModelDownload, StartsOnlyAWholeImageSentWithoutGaps) {
  // A ten-byte image at 0x100: twelve bytes once padded.
  const sim::Sms3230Model::Config config{.loadAddress = 0x100, .imageLength = 10};
  const auto first = chunk(0x100, {1, 2, 3, 4, 5, 6, 7, 8});
  const auto last = chunk(0x108, {9, 10, 0, 0});
  const auto end = message(662, 0, {0x100, 12, 0});
  const auto start = message(664, 0, {0x100, 6, 512, 0, 4});
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> writes;
    bool runs;
  };
  const Case cases[] = {
      {"whole", {first, last, end, start}, true},
      {"gap", {first, chunk(0x10C, {9, 10, 0, 0}), end, start}, false},
      {"first address", {chunk(0x104, {1, 2, 3, 4, 5, 6, 7, 8}), last, end, start}, false},
      {"short", {first, end, start}, false},
      {"unpadded length", {first, last, message(662, 0, {0x100, 10, 0}), start}, false},
      {"no end", {first, last, start}, false},
      {"chunk after end", {first, end, last, start}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::I2cBus bus;
    sim::Sms3230Model chip(bus, 3, 0xD0, nullptr, config);
    for (const auto& w : c.writes) ASSERT_EQ(bus.write(3, 0xD0, w), sim::I2cResult::Ok);
    EXPECT_EQ(chip.running(), c.runs);
    EXPECT_EQ(chip.refusedStarts(), c.runs ? 0 : 1);
    // Every request but a refused start is answered.
    EXPECT_EQ(chip.queuedMessages(), c.writes.size() - (c.runs ? 0 : 1));
  }
}

TEST(Sms3230ModelWire, IgnoresAWriteWhoseLengthFieldIsWrongAndReadsZerosWhenNothingWaits) {
  sim::I2cBus bus;
  sim::Sms3230Model chip(bus, 3, 0xD0, nullptr);
  std::vector<std::uint8_t> m = message(668, 150, {});
  m.push_back(0);  // nine bytes, length field 8
  ASSERT_EQ(bus.write(3, 0xD0, m), sim::I2cResult::Ok);
  EXPECT_EQ(chip.badWrites(), 1);
  EXPECT_TRUE(chip.requests().empty());
  std::vector<std::uint8_t> head(32, 0x11);
  ASSERT_EQ(bus.read(3, 0xD1, head), sim::I2cResult::Ok);
  EXPECT_EQ(head, std::vector<std::uint8_t>(32, 0));
  // A version request: its answer is read as head, then body, then it is gone.
  ASSERT_EQ(bus.write(3, 0xD0, message(668, 150, {})), sim::I2cResult::Ok);
  ASSERT_EQ(bus.read(3, 0xD1, head), sim::I2cResult::Ok);
  EXPECT_EQ(head[0] | (head[1] << 8), 669);
  EXPECT_EQ(head[2], 11);
  EXPECT_EQ(head[3], 150);
  const std::size_t length = head[4] | (head[5] << 8);
  std::vector<std::uint8_t> body(length - 8);
  ASSERT_EQ(bus.read(3, 0xD1, body), sim::I2cResult::Ok);
  EXPECT_EQ(body[0] | (body[1] << 8), 0x3230);
  EXPECT_EQ(chip.queuedMessages(), 0u);
}

}  // namespace
}  // namespace sms3230_test
