// Closed captions of the ATSC services: CEA-608 pop-on captions on the first channel (CC1),
// carried as cc_data in the pictures' ATSC user data, one byte pair per picture.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sim::broadcast {

using CcPair = std::array<uint8_t, 2>;

// The byte pairs (with odd parity) that put `text` (printable ASCII) on the bottom row and show it.
std::vector<CcPair> popOnCaption(std::string_view text);

// The cc_data triplets of one picture: the pair for field 1 (or padding when there is none) and
// padding for field 2.
std::vector<uint8_t> ccDataForPicture(const CcPair* pair);

}  // namespace sim::broadcast
