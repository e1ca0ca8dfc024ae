// Arbitrary broadcast bytes through the JIS conversion twice: once on the conversion's own path,
// once through the full decoder and its character callback. Both must return the same, write the
// same buffer and leave the same decoding state; the instances live across inputs, so state one
// input leaves (designations, planes, areas) reaches the next as it does in a guide scan.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/charcode/conversion_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static charcode_check::ConversionPair* pair = [] {
    auto* made = new charcode_check::ConversionPair;
    if (!made->make()) std::abort();
    return made;
  }();
  if (size > 0x10000) return 0;
  const std::string difference =
      charcode_check::conversionDifference(*pair, data, static_cast<DWORD>(size));
  if (!difference.empty()) {
    std::fprintf(stderr, "conversion paths differ: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
