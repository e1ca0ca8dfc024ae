// Stand-ins for the chip vendor's three patch images: bytes of each image's exact shape from a fixed
// generator (17-byte records with counts of 0 to 16, some of them 0; 8-byte lines). They let the
// patch path and the simulated chip run end to end; they cannot patch a real chip. A build that
// names a real image (see README.md) compiles it in place of its stand-in here.
#include <array>
#include <cstddef>

#include "drivers/frontends/si2168b/si2168b_patch.h"

namespace {

class Generator {
 public:
  constexpr explicit Generator(ULONG seed) : state_(seed) {}
  constexpr BYTE next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<BYTE>(state_ >> 24);
  }

 private:
  ULONG state_;
};

// Every 37th record counts nothing; the others count 1 to 16 bytes, the rest of the record is 0.
template <std::size_t Records>
constexpr std::array<BYTE, Records * kSi2168BRecordSize> makeRecords(ULONG seed) {
  std::array<BYTE, Records * kSi2168BRecordSize> image{};
  Generator g(seed);
  for (std::size_t r = 0; r < Records; ++r) {
    BYTE* record = image.data() + r * kSi2168BRecordSize;
    const BYTE count = r % 37 == 5 ? 0 : static_cast<BYTE>(1 + g.next() % kSi2168BRecordMaxCount);
    record[0] = count;
    for (BYTE i = 0; i < count; ++i) record[1 + i] = g.next();
  }
  return image;
}

template <std::size_t N>
constexpr bool someRecordCountsNothing(const std::array<BYTE, N>& image) {
  for (std::size_t i = 0; i < N; i += kSi2168BRecordSize)
    if (image[i] == 0) return true;
  return false;
}

template <std::size_t Lines>
constexpr std::array<BYTE, Lines * kSi2168BLineSize> makeLines(ULONG seed) {
  std::array<BYTE, Lines * kSi2168BLineSize> image{};
  Generator g(seed);
  for (BYTE& b : image) b = g.next();
  return image;
}

}  // namespace

#ifndef SI2168B_PATCH16_4_0B2_GIVEN
namespace {
constexpr auto kPatch16_4_0b2 = makeRecords<kSi2168BPatch16_4_0b2Records>(0x21684002u);
static_assert(Si2168B_RecordCountsValid(kPatch16_4_0b2.data(), kSi2168BPatch16_4_0b2Records) && someRecordCountsNothing(kPatch16_4_0b2));
}  // namespace
const BYTE* const Si2168B_PATCH16_4_0b2 = kPatch16_4_0b2.data();
#endif

#ifndef SI2168B_PATCH16_5_5B11_GIVEN
namespace {
constexpr auto kPatch16_5_5b11 = makeRecords<kSi2168BPatch16_5_5b11Records>(0x21685511u);
static_assert(Si2168B_RecordCountsValid(kPatch16_5_5b11.data(), kSi2168BPatch16_5_5b11Records) && someRecordCountsNothing(kPatch16_5_5b11));
}  // namespace
const BYTE* const Si2168B_PATCH16_5_5b11 = kPatch16_5_5b11.data();
#endif

#ifndef SI2168_PATCH_3_0B18_GIVEN
namespace {
constexpr auto kPatch3_0b18 = makeLines<kSi2168BPatch3_0b18Lines>(0x21683018u);
}  // namespace
const BYTE* const Si2168_PATCH_3_0b18 = kPatch3_0b18.data();
#endif
