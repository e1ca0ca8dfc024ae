// Subtitles of the DVB services: one display set a second (display definition, page and region
// composition, colour table, a bitmap object with the time, end of display set) in a
// private_stream_1 PES, as DVB subtitling carries them.
#pragma once

#include <cstdint>

#include "sim/broadcast/picture.h"
#include "sim/ts/bytes.h"

namespace sim::broadcast {

constexpr uint16_t kSubtitlePageId = 1;

// The PES data field of one display set showing `clock` for `timeoutSeconds` on a display of
// `width` x `height`.
ts::Bytes dvbSubtitleDisplaySet(const ClockTime& clock, int width, int height, uint8_t version, uint8_t timeoutSeconds);

}  // namespace sim::broadcast
