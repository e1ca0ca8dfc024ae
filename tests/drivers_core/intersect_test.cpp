// The pins' data-range intersect handlers: the size each format needs (64 bytes for the antenna,
// 88 for the transport stream), a buffer one byte short refused with that size reported, and the
// caller's range copied as the resulting format.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drivers/it9300_lib/filters.h"

namespace {

using Handler = NTSTATUS (*)(PVOID, PIRP, PKSP_PIN, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG);

TEST(DataRangeIntersection, ABufferShortOfTheFormatIsAnOverflowThatReportsTheSize) {
  struct Case {
    const char* what;
    Handler handler;
    ULONG formatSize;  // what the caller's range says it holds
    ULONG buffer;      // bytes offered for the result
    NTSTATUS status;
  };
  const Case cases[] = {
      {"antenna, size query", AntennaDataRangeIntersection, 64, 0, STATUS_BUFFER_OVERFLOW},
      {"antenna, 63 bytes", AntennaDataRangeIntersection, 64, 63, STATUS_BUFFER_OVERFLOW},
      {"antenna, 64 bytes", AntennaDataRangeIntersection, 64, 64, STATUS_SUCCESS},
      {"antenna, a larger buffer", AntennaDataRangeIntersection, 64, 100, STATUS_SUCCESS},
      {"antenna, a range shorter than its format", AntennaDataRangeIntersection, 40, 64, STATUS_NO_MATCH},
      {"transport, size query", TransportDataRangeIntersection, 88, 0, STATUS_BUFFER_OVERFLOW},
      {"transport, 87 bytes", TransportDataRangeIntersection, 88, 87, STATUS_BUFFER_OVERFLOW},
      {"transport, 88 bytes", TransportDataRangeIntersection, 88, 88, STATUS_SUCCESS},
      {"transport, a range shorter than its format", TransportDataRangeIntersection, 64, 88, STATUS_NO_MATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ULONG needed = c.handler == AntennaDataRangeIntersection ? 64 : 88;
    std::vector<BYTE> range(needed);
    for (ULONG i = 0; i < needed; ++i) range[i] = static_cast<BYTE>(i * 7 + 1);
    auto* dataRange = reinterpret_cast<PKSDATARANGE>(range.data());
    dataRange->FormatSize = c.formatSize;
    std::vector<BYTE> out(c.buffer + 1, 0xEE);
    ULONG dataSize = 0;
    EXPECT_EQ(c.handler(nullptr, nullptr, nullptr, dataRange, nullptr, c.buffer, c.buffer ? out.data() : nullptr,
                        &dataSize),
              c.status);
    EXPECT_EQ(dataSize, needed);
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(std::memcmp(out.data(), range.data(), needed), 0) << "the caller's range is the result";
    }
    for (ULONG i = c.status == STATUS_SUCCESS ? needed : 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], 0xEE) << "nothing written at " << i;
  }
}

}  // namespace
