// The test picture every simulated service shows: colour bars scrolling sideways, a square
// bouncing across them and a digital clock (hours, minutes, seconds and frame) drawn with a
// seven-segment font, so a viewer shows at a glance that the picture moves and what time it is.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::broadcast {

// A picture in planar YUV 4:2:0 (BT.601 studio range), chroma planes half size each way.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;

    Picture(int w, int h);
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
};

struct ClockTime {
    unsigned hour = 0, minute = 0, second = 0, frame = 0;
};

void drawTestPicture(Picture& p, unsigned frameIndex, const ClockTime& clock);
// The picture without its clock: the bars and the square, its last `blackRows` rows black (the
// services code their clock apart, see clock_band.h).
void drawTestCard(Picture& p, unsigned frameIndex, int blackRows = 0);

// A clock "hh:mm:ss" in the same seven-segment font as a mask of `width` x `height` (1 = ink), for
// subtitles drawn as bitmaps.
struct Mask {
    int width = 0, height = 0;
    std::vector<uint8_t> bits;
};
Mask clockMask(const ClockTime& clock, int digitHeight);

}  // namespace sim::broadcast
