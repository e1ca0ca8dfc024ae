#include "sim/broadcast/picture.h"

#include <algorithm>
#include <array>

namespace sim::broadcast {
namespace {

struct Yuv {
    uint8_t y, u, v;
};

// 75 % colour bars in BT.601 studio range: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Yuv kBars[] = {
    {180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
    {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128},
};
constexpr Yuv kClockBackground = {16, 128, 128};
constexpr Yuv kClockDigit = {235, 128, 128};
constexpr Yuv kSquare = {210, 16, 146};

// Seven segments per digit, bit 0 = a (top) ... bit 6 = g (middle), in the usual lettering:
// a top, b upper right, c lower right, d bottom, e lower left, f upper left, g middle.
constexpr std::array<uint8_t, 10> kSegments = {
    0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F,
};

void fillRect(Picture& p, int x0, int y0, int w, int h, Yuv c) {
    int x1 = std::min(p.width, x0 + w), y1 = std::min(p.height, y0 + h);
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) p.y[static_cast<size_t>(y) * p.width + x] = c.y;
    for (int y = y0 / 2; y < (y1 + 1) / 2; ++y)
        for (int x = x0 / 2; x < (x1 + 1) / 2; ++x) {
            size_t at = static_cast<size_t>(y) * p.chromaWidth() + x;
            p.u[at] = c.u;
            p.v[at] = c.v;
        }
}

// One digit in a cell of w x h pixels with strokes t pixels thick.
void drawDigit(Picture& p, int x, int y, int w, int h, int t, unsigned digit) {
    uint8_t s = kSegments[digit % 10];
    int mid = y + (h - t) / 2;
    if (s & 0x01) fillRect(p, x, y, w, t, kClockDigit);
    if (s & 0x02) fillRect(p, x + w - t, y, t, h / 2, kClockDigit);
    if (s & 0x04) fillRect(p, x + w - t, y + h / 2, t, h - h / 2, kClockDigit);
    if (s & 0x08) fillRect(p, x, y + h - t, w, t, kClockDigit);
    if (s & 0x10) fillRect(p, x, y + h / 2, t, h - h / 2, kClockDigit);
    if (s & 0x20) fillRect(p, x, y, t, h / 2, kClockDigit);
    if (s & 0x40) fillRect(p, x, mid, w, t, kClockDigit);
}

}  // namespace

Picture::Picture(int w, int h)
    : width(w), height(h), y(static_cast<size_t>(w) * h), u(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2)), v(u.size()) {}

void drawTestCard(Picture& p, unsigned frameIndex, int blackRows) {
    // Bars scroll left by two pixels a frame.
    const int barWidth = std::max(1, p.width / 8);
    const int shift = static_cast<int>(frameIndex * 2 % static_cast<unsigned>(barWidth * 8));
    for (int x = 0; x < p.width; x += 2) {
        const Yuv& c = kBars[((x + shift) / barWidth) % 8];
        fillRect(p, x, 0, 2, p.height, c);
    }
    // A square bouncing left and right across the upper half.
    const int side = std::max(4, p.height / 6);
    const int travel = std::max(1, p.width - side);
    int pos = static_cast<int>(frameIndex * 3 % static_cast<unsigned>(2 * travel));
    if (pos > travel) pos = 2 * travel - pos;
    fillRect(p, pos, p.height / 6, side, side, kSquare);
    if (blackRows > 0) fillRect(p, 0, p.height - blackRows, p.width, blackRows, kClockBackground);
}

void drawTestPicture(Picture& p, unsigned frameIndex, const ClockTime& clock) {
    drawTestCard(p, frameIndex);
    // The clock: HH:MM:SS FF in a black band in the lower third.
    const int digitH = std::max(7, p.height / 6);
    const int digitW = std::max(4, digitH / 2);
    const int stroke = std::max(1, digitH / 8);
    const int gap = std::max(1, digitW / 3);
    const unsigned digits[] = {clock.hour / 10, clock.hour % 10, clock.minute / 10, clock.minute % 10,
                               clock.second / 10, clock.second % 10, clock.frame / 10 % 10, clock.frame % 10};
    const int groupGap = digitW / 2 + gap;
    const int totalW = 8 * digitW + 7 * gap + 3 * groupGap;
    int x = std::max(0, (p.width - totalW) / 2);
    const int y = p.height - digitH - p.height / 8;
    fillRect(p, x - gap, y - gap, totalW + 2 * gap, digitH + 2 * gap, kClockBackground);
    for (int i = 0; i < 8; ++i) {
        drawDigit(p, x, y, digitW, digitH, stroke, digits[i]);
        x += digitW + gap;
        if (i % 2 == 1 && i < 7) {
            // Colon between the groups (a single dot before the frame count).
            int dot = std::max(1, stroke);
            fillRect(p, x + (groupGap - dot) / 2 - gap / 2, y + digitH - dot - 1, dot, dot, kClockDigit);
            if (i < 5) fillRect(p, x + (groupGap - dot) / 2 - gap / 2, y + digitH / 3, dot, dot, kClockDigit);
            x += groupGap;
        }
    }
}

Mask clockMask(const ClockTime& clock, int digitHeight) {
    const int digitH = std::max(7, digitHeight);
    const int digitW = std::max(4, digitH / 2);
    const int stroke = std::max(1, digitH / 8);
    const int gap = std::max(1, digitW / 3);
    const int colonW = digitW / 2 + gap;
    const unsigned digits[] = {clock.hour / 10, clock.hour % 10, clock.minute / 10, clock.minute % 10, clock.second / 10, clock.second % 10};
    Mask m;
    m.width = 2 * gap + 6 * digitW + 5 * gap + 2 * colonW;
    m.height = digitH + 2 * gap;
    Picture p(m.width, m.height);
    std::fill(p.y.begin(), p.y.end(), kClockBackground.y);
    int x = gap;
    for (int i = 0; i < 6; ++i) {
        drawDigit(p, x, gap, digitW, digitH, stroke, digits[i]);
        x += digitW + gap;
        if (i == 1 || i == 3) {
            int dotX = x + (colonW - stroke) / 2 - gap / 2;
            fillRect(p, dotX, gap + digitH / 3, stroke, stroke, kClockDigit);
            fillRect(p, dotX, gap + digitH - stroke - 1, stroke, stroke, kClockDigit);
            x += colonW;
        }
    }
    m.bits.resize(p.y.size());
    for (size_t i = 0; i < p.y.size(); ++i) m.bits[i] = p.y[i] > 128;
    return m;
}

}  // namespace sim::broadcast
