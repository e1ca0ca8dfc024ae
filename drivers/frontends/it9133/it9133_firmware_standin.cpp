// A stand-in for the chip vendor's firmware: 8,275 bytes from a fixed generator in the image's
// shape (173 scatter-write segments of at most 48 bytes). It lets the download path and the
// simulated chip run end to end; it cannot drive a real IT9133. A build that names a real image and
// its segment table (IT9133_FIRMWARE_IMAGE, IT9133_FIRMWARE_SEGMENTS; see README.md) compiles them
// in place of this file.
#include <array>

#include "drivers/frontends/it9133/it9133.h"

namespace {

constexpr ULONG kFullSegments = kIT9133FirmwareSegments - 1;
constexpr ULONG kSegmentBytes = 48;

constexpr std::array<IT9133Segment, kIT9133FirmwareSegments> makeSegments() {
  std::array<IT9133Segment, kIT9133FirmwareSegments> table{};
  for (ULONG i = 0; i < table.size(); ++i)
    table[i] = {1, i < kFullSegments ? kSegmentBytes : kIT9133FirmwareLength - kFullSegments * kSegmentBytes};
  return table;
}
constexpr auto kSegments = makeSegments();

constexpr ULONG segmentSum() {
  ULONG n = 0;
  for (const IT9133Segment& s : kSegments) n += s.length;
  return n;
}
static_assert(segmentSum() == kIT9133FirmwareLength, "the segments must cover the image exactly");
static_assert(kSegments.back().length > 0 && kSegments.back().length <= kSegmentBytes);

constexpr std::array<BYTE, kIT9133FirmwareLength> makeImage() {
  std::array<BYTE, kIT9133FirmwareLength> image{};
  ULONG state = 0x91330173u;
  for (BYTE& b : image) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<BYTE>(state >> 24);
  }
  return image;
}
constexpr auto kImage = makeImage();

}  // namespace

const BYTE* const IT9133FirmwareImage = kImage.data();
const IT9133Segment* const IT9133FirmwareSegmentTable = kSegments.data();
const BYTE IT9133FirmwareSegmentCount = kIT9133FirmwareSegments;
