// The driver's fields shared between its threads: every read and write is atomic, including one
// field set from another, while the type stays a plain aggregate for zero-filled pool records.
#include "drivers/it9300_lib/shared_value.h"

#include <atomic>
#include <thread>
#include <type_traits>

namespace {

static_assert(std::is_aggregate_v<SharedValue<unsigned>>);
static_assert(std::is_trivially_destructible_v<SharedValue<unsigned>>);

// A status poll writes two fields in one statement (signal present = locked = value) while a
// property request reads the first: ThreadSanitizer reports a race if either side is plain.
TEST(SharedValue, ChainedAssignmentIsAtomicAgainstAConcurrentReader) {
  SharedValue<unsigned> present{};
  SharedValue<unsigned> locked{};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    unsigned seen = 0;
    while (!stop.load()) seen |= static_cast<unsigned>(present);
    EXPECT_LE(seen, 1u);
  });
  for (unsigned i = 0; i < 20000; ++i) present = locked = i & 1;
  stop = true;
  reader.join();
  EXPECT_EQ(static_cast<unsigned>(present), static_cast<unsigned>(locked));
}

TEST(SharedValue, ReadsWritesAndExchanges) {
  SharedValue<unsigned char> v{};
  EXPECT_EQ(v, 0);
  v = 7;
  EXPECT_EQ(v.exchange(9), 7);
  SharedValue<unsigned char> w{};
  w = v;
  EXPECT_EQ(w, 9);
}

}  // namespace
