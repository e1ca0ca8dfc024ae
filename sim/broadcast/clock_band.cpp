#include "sim/broadcast/clock_band.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sim::broadcast::clockband {
namespace {

// Studio-range luma of the band's background and of the digits; chroma is neutral throughout.
constexpr unsigned kBlack = 16, kInk = 235, kNeutral = 128;

// Seven segments per digit, bit 0 = a (top) ... bit 6 = g (middle).
constexpr std::array<uint8_t, 10> kSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// A digit is 3 x 5 strokes; each digit's cell ends in a blank column and starts on a macroblock,
// and so do the separators', so every cell is entered with the DC predictor on the background
// (what makes a cell's coded length depend on its own digit alone).
int digitCellWidth(int s) { return (3 * s + 2) & ~1; }
int separatorWidth(int s) { return (s + 2) & ~1; }
int cellX(const Layout& l, int digit) {
    const int separators = (digit >= 2) + (digit >= 4) + (digit >= 6);  // after hours, minutes, seconds
    return l.x0 + digit * digitCellWidth(l.scale) + separators * separatorWidth(l.scale);
}

void fill(std::vector<uint8_t>& b, int stride, int x, int y, int w, int h) {
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) b[static_cast<size_t>(row) * stride + col] = 1;
}

std::vector<uint8_t> blocksOf(const Layout& l, const std::array<unsigned, 8>& digits) {
    const int s = l.scale, stride = l.blockWidth();
    std::vector<uint8_t> b(static_cast<size_t>(stride) * l.blockRows(), 0);
    for (int i = 0; i < 8; ++i) {
        const int x = cellX(l, i), y = l.y0;
        const unsigned seg = kSegments[digits[static_cast<size_t>(i)] % 10];
        if (seg & 0x01) fill(b, stride, x, y, 3 * s, s);
        if (seg & 0x02) fill(b, stride, x + 2 * s, y, s, 3 * s);
        if (seg & 0x04) fill(b, stride, x + 2 * s, y + 2 * s, s, 3 * s);
        if (seg & 0x08) fill(b, stride, x, y + 4 * s, 3 * s, s);
        if (seg & 0x10) fill(b, stride, x, y + 2 * s, s, 3 * s);
        if (seg & 0x20) fill(b, stride, x, y, s, 3 * s);
        if (seg & 0x40) fill(b, stride, x, y + 2 * s, 3 * s, s);
        if (i == 1 || i == 3 || i == 5) {
            // A colon between hours, minutes and seconds; a full stop before the frames.
            const int sx = x + digitCellWidth(s);
            if (i != 5) fill(b, stride, sx, y + s, s, s);
            fill(b, stride, sx, y + (i == 5 ? 4 : 3) * s, s, s);
        }
    }
    return b;
}

std::array<unsigned, 8> digitsOf(const Time& t) {
    return {t.hour / 10 % 10, t.hour % 10, t.minute / 10, t.minute % 10, t.second / 10, t.second % 10, t.frame / 10 % 10, t.frame % 10};
}

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t value, int bits) {
        acc_ = acc_ << bits | (value & ((1ull << bits) - 1));
        n_ += bits;
        bits_ += static_cast<size_t>(bits);
        while (n_ >= 8) {
            n_ -= 8;
            out_.push_back(static_cast<uint8_t>(acc_ >> n_));
        }
    }
    void align() {
        if (n_ != 0) put(0, 8 - n_);
    }
    size_t bits() const { return bits_; }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int n_ = 0;
    size_t bits_ = 0;
};

struct Vlc {
    uint16_t code;
    uint8_t length;
};
// dct_dc_size_luminance and dct_dc_size_chrominance, by size.
constexpr Vlc kDcLuma[12] = {{0b100, 3},     {0b00, 2},       {0b01, 2},        {0b101, 3},       {0b110, 3},         {0b1110, 4},
                             {0b11110, 5},   {0b111110, 6},   {0b1111110, 7},   {0b11111110, 8},  {0b111111110, 9},   {0b111111111, 9}};
constexpr Vlc kDcChroma[12] = {{0b00, 2},      {0b01, 2},        {0b10, 2},         {0b110, 3},         {0b1110, 4},         {0b11110, 5},
                               {0b111110, 6},  {0b1111110, 7},   {0b11111110, 8},   {0b111111110, 9},   {0b1111111110, 10},  {0b1111111111, 10}};

void putDc(BitWriter& w, int diff, bool chroma) {
    int size = 0;
    for (int a = std::abs(diff); a != 0; a >>= 1) ++size;
    const Vlc& v = (chroma ? kDcChroma : kDcLuma)[size];
    w.put(v.code, v.length);
    if (size != 0) w.put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
}

// One macroblock row as one slice; `mbEnds` (when given) gets the bit count after each macroblock.
void codeRow(const Layout& l, const Mpeg2Coding& c, const std::vector<uint8_t>& blocks, int row, BitWriter& w,
             std::vector<size_t>* mbEnds) {
    const int mbRow = l.firstMbRow + row;
    w.put(0x000001, 24);
    w.put(static_cast<uint32_t>(mbRow + 1), 8);  // slice_vertical_position
    w.put(8, 5);                                 // quantiser_scale_code: DC-only blocks do not use it
    w.put(0, 1);                                 // extra_bit_slice
    const int p = static_cast<int>(c.dcPrecision);
    int pred = 1 << (7 + p);  // the luma predictor's value at a slice's start
    const int stride = l.blockWidth();
    for (int mb = 0; mb < l.mbWidth; ++mb) {
        w.put(1, 1);  // macroblock_address_increment 1
        if (c.pictureType == 1)
            w.put(1, 1);  // intra
        else
            w.put(0b00011, 5);  // intra in a P or B picture
        if (c.dctType) w.put(0, 1);  // frame DCT
        for (int k = 0; k < 4; ++k) {
            const int bx = 2 * mb + (k & 1), by = 2 * row + (k >> 1);
            const int value = static_cast<int>(blocks[static_cast<size_t>(by) * stride + bx] ? kInk : kBlack) << p;
            putDc(w, value - pred, false);
            pred = value;
            if (c.intraVlc) w.put(0b0110, 4); else w.put(0b10, 2);  // end of block
        }
        for (int k = 0; k < 2; ++k) {
            // Neutral chroma equals the chroma predictors' start value: a difference of 0 throughout.
            putDc(w, static_cast<int>(kNeutral << p) - (1 << (7 + p)), true);
            if (c.intraVlc) w.put(0b0110, 4); else w.put(0b10, 2);
        }
        if (mbEnds) mbEnds->push_back(w.bits());
    }
    w.align();
}

}  // namespace

std::optional<Layout> layout(int width, int height, bool interlaced) {
    if (width < 64 || height < 64 || width > 4096 || height > 2800) return std::nullopt;
    Layout l;
    l.width = width;
    l.height = height;
    l.mbWidth = (width + 15) / 16;
    l.scale = std::max(1, height / 270);
    const int s = l.scale;
    l.y0 = std::max(1, s / 2);
    const int needRows = (l.y0 + 5 * s) * 8 + 4;
    const int totalMbRows = interlaced ? 2 * ((height + 31) / 32) : (height + 15) / 16;
    l.firstMbRow = (height - needRows) / 16;
    if (interlaced) l.firstMbRow &= ~1;
    if (l.firstMbRow < 2) return std::nullopt;
    l.mbRows = totalMbRows - l.firstMbRow;
    const int total = 8 * digitCellWidth(s) + 3 * separatorWidth(s);
    if (total > l.blockWidth()) return std::nullopt;
    l.x0 = ((l.blockWidth() - total) / 2) & ~1;
    return l;
}

std::vector<uint8_t> blocks(const Layout& l, const Time& t) { return blocksOf(l, digitsOf(t)); }

BlockAt segmentBlock(const Layout& l, int digit, int segment) {
    const int s = l.scale, x = cellX(l, digit), y = l.y0;
    // A block only this segment covers.
    static constexpr int kAt[7][2] = {{1, 0}, {2, 1}, {2, 3}, {1, 4}, {0, 3}, {0, 1}, {1, 2}};
    return {x + kAt[segment][0] * s, y + kAt[segment][1] * s};
}

int digitOfSegments(unsigned segments) {
    for (int d = 0; d < 10; ++d)
        if (kSegments[static_cast<size_t>(d)] == segments) return d;
    return -1;
}

std::vector<uint8_t> codeMpeg2(const Layout& l, const Mpeg2Coding& c, const Time& t, std::size_t reserved) {
    std::vector<uint8_t> out;
    out.reserve(reserved);
    const std::vector<uint8_t> b = blocks(l, t);
    BitWriter w(out);
    for (int row = 0; row < l.mbRows; ++row) codeRow(l, c, b, row, w, nullptr);
    if (out.size() > reserved) return {};
    out.resize(reserved, 0);
    return out;
}

std::size_t mpeg2Reserve(const Layout& l, const Mpeg2Coding& c) {
    // Each macroblock's longest over the ten digits in every cell: a cell is entered on the
    // background whatever the digit before it, so the sum bounds every clock.
    std::vector<std::vector<size_t>> costs;  // per digit, per macroblock of the band
    for (unsigned d = 0; d < 10; ++d) {
        std::array<unsigned, 8> digits;
        digits.fill(d);
        const std::vector<uint8_t> b = blocksOf(l, digits);
        std::vector<uint8_t> scratch;
        BitWriter w(scratch);
        std::vector<size_t> ends;
        std::vector<size_t> cost;
        for (int row = 0; row < l.mbRows; ++row) {
            ends.clear();
            const size_t start = w.bits() + 38;  // after the slice header
            codeRow(l, c, b, row, w, &ends);
            for (size_t k = 0; k < ends.size(); ++k) cost.push_back(ends[k] - (k == 0 ? start : ends[k - 1]));
        }
        costs.push_back(std::move(cost));
    }
    std::size_t bytes = 0;
    for (int row = 0; row < l.mbRows; ++row) {
        size_t bits = 38;
        for (int mb = 0; mb < l.mbWidth; ++mb) {
            size_t worst = 0;
            for (const auto& cost : costs) worst = std::max(worst, cost[static_cast<size_t>(row) * l.mbWidth + mb]);
            bits += worst;
        }
        bytes += (bits + 7) / 8;
    }
    return bytes;
}

std::string announce(const Announcement& a) {
    char text[160];
    std::snprintf(text, sizeof text, "SCLK1 w=%d h=%d i=%d t=%u p=%u v=%d d=%d f=%u r=%u/%u b=%u", a.width, a.height, a.interlaced ? 1 : 0,
                  a.coding.pictureType, a.coding.dcPrecision, a.coding.intraVlc ? 1 : 0, a.coding.dctType ? 1 : 0, a.frame, a.rateNum,
                  a.rateDen, a.reserved);
    return text;
}

std::optional<Announcement> readAnnouncement(std::string_view userData) {
    constexpr std::string_view kTag = "SCLK1 ";
    if (userData.substr(0, kTag.size()) != kTag || userData.size() > 159) return std::nullopt;
    const std::string text(userData);
    Announcement a;
    int interlaced = 0, intraVlc = 0, dctType = 0, used = 0;
    if (std::sscanf(text.c_str(), "SCLK1 w=%d h=%d i=%d t=%u p=%u v=%d d=%d f=%u r=%u/%u b=%u%n", &a.width, &a.height, &interlaced,
                    &a.coding.pictureType, &a.coding.dcPrecision, &intraVlc, &dctType, &a.frame, &a.rateNum, &a.rateDen, &a.reserved,
                    &used) != 11)
        return std::nullopt;
    if (a.coding.pictureType < 1 || a.coding.pictureType > 3 || a.coding.dcPrecision > 3 || a.rateNum == 0 || a.rateDen == 0 ||
        a.rateNum / a.rateDen > 240 || a.reserved > (1u << 22))
        return std::nullopt;
    a.interlaced = interlaced != 0;
    a.coding.intraVlc = intraVlc != 0;
    a.coding.dctType = dctType != 0;
    return a;
}

namespace {

uint32_t readBits(const uint8_t* p, size_t bit, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k, ++bit) v = v << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1u);
    return v;
}
void writeBits(uint8_t* p, size_t bit, int n, uint32_t v) {
    for (int k = n - 1; k >= 0; --k, ++bit) {
        const auto mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        p[bit / 8] = static_cast<uint8_t>((v >> k) & 1u ? p[bit / 8] | mask : p[bit / 8] & ~mask);
    }
}

}  // namespace

std::vector<uint8_t> withMpeg2Band(const std::vector<uint8_t>& picture, const Layout& l, bool interlaced, uint32_t frame,
                                   uint32_t rateNum, uint32_t rateDen, const Time& t) {
    std::vector<uint8_t> data = picture;
    Mpeg2Coding c;
    bool sawPicture = false, sawCoding = false;
    size_t firstSlice = data.size();
    for (size_t p = 0; p + 4 <= data.size(); ++p) {
        if (data[p] != 0 || data[p + 1] != 0 || data[p + 2] != 1) continue;
        const uint8_t code = data[p + 3];
        const size_t left = data.size() - p;
        if (code == 0xB3 && left >= 8) {
            writeBits(&data[p + 4], 12, 12, static_cast<uint32_t>(l.height));  // vertical_size_value
        } else if (code == 0x00 && left >= 6) {
            c.pictureType = readBits(&data[p + 4], 10, 3);
            sawPicture = true;
        } else if (code == 0xB5 && left >= 5) {
            const uint32_t id = data[p + 4] >> 4;
            if (id == 2 && left >= 12) {  // sequence display extension
                const size_t size = 4 + 3 + 1 + (readBits(&data[p + 4], 7, 1) ? 24 : 0) + 14 + 1;
                writeBits(&data[p + 4], size, 14, static_cast<uint32_t>(l.height));  // display_vertical_size
            } else if (id == 8 && left >= 9) {  // picture coding extension
                c.dcPrecision = readBits(&data[p + 4], 20, 2);
                const uint32_t structure = readBits(&data[p + 4], 22, 2);
                const bool framePredFrameDct = readBits(&data[p + 4], 25, 1) != 0;
                const bool concealment = readBits(&data[p + 4], 26, 1) != 0;
                c.intraVlc = readBits(&data[p + 4], 28, 1) != 0;
                if (structure != 3 || concealment)
                    throw std::runtime_error("the clock band needs frame pictures without concealment vectors");
                c.dctType = !framePredFrameDct;
                sawCoding = true;
            }
        } else if (code >= 0x01 && code <= 0xAF && firstSlice == data.size()) {
            firstSlice = p;
        }
        p += 3;
    }
    if (!sawPicture || !sawCoding || firstSlice == data.size())
        throw std::runtime_error("the clock band needs a coded MPEG-2 picture with its coding extension");
    Announcement a;
    a.width = l.width;
    a.height = l.height;
    a.interlaced = interlaced;
    a.coding = c;
    a.frame = frame;
    a.rateNum = rateNum;
    a.rateDen = rateDen;
    a.reserved = static_cast<uint32_t>(mpeg2Reserve(l, c));
    const std::string text = announce(a);
    std::vector<uint8_t> userData = {0x00, 0x00, 0x01, 0xB2};
    userData.insert(userData.end(), text.begin(), text.end());
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(firstSlice), userData.begin(), userData.end());
    const std::vector<uint8_t> band = codeMpeg2(l, c, t, a.reserved);
    data.insert(data.end(), band.begin(), band.end());
    return data;
}

}  // namespace sim::broadcast::clockband
