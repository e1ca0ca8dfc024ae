/*
 * Draws a running clock as seven-segment digits and codes it straight into MPEG-2 or H.264 syntax
 * as a band under an already coded picture. A layout places the digits on a grid of 8 x 8 blocks
 * (MPEG-2) or pixels (H.264), blocksOf() inks that grid, and the coders turn it into slices.
 * withMpeg2Band() and withH264Band() set the new height, append the band and put an announcement
 * text before the first slice. The clock's bytes keep one length for every time, so codeBand() can
 * make replacements from an announcement's values and a new time.
 */
#include "sim/broadcast/clock_band.h"

#include <algorithm>
#include <array>
#include <charconv>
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
// The dot is one stroke wide and followed by at least one blank column, rounded to an even width:
// 2 for s = 1, 4 for s = 3.
int separatorWidth(int s) { return (s + 2) & ~1; }
// Each comparison adds 1 once the digit lies past that separator: at scale 1, digit 4 starts at x0
// + 4 * 4 + 2 * 2 = x0 + 20.
int cellX(const Layout& l, int digit) {
    const int separators = (digit >= 2) + (digit >= 4) + (digit >= 6);  // after hours, minutes, seconds
    return l.x0 + digit * digitCellWidth(l.scale) + separators * separatorWidth(l.scale);
}

// Does no bounds check; the layout functions refuse sizes in which the digits would not fit the
// grid.
void fill(std::vector<uint8_t>& b, int stride, int x, int y, int w, int h) {
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) b[static_cast<size_t>(row) * stride + col] = 1;
}

// Gives the grid row by row, 1 for ink and 0 for background. Strokes of one digit overlap in the
// corners, which changes nothing because fill() only sets cells to 1.
std::vector<uint8_t> blocksOf(const Layout& l, const std::array<unsigned, 8>& digits) {
    const int s = l.scale, stride = l.blockWidth();
    std::vector<uint8_t> b(static_cast<size_t>(stride) * l.blockRows(), 0);
    for (int i = 0; i < 8; ++i) {
        const int x = cellX(l, i), y = l.y0;
        // The remainder keeps the index inside the ten patterns, as digitsOf() does not reduce the
        // tens of minutes and seconds.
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
            // The colon's lower dot sits in the fourth stroke row, the full stop in the fifth, on
            // the foot of the digits.
            fill(b, stride, sx, y + (i == 5 ? 4 : 3) * s, s, s);
        }
    }
    return b;
}

// 9:05:30 with frame 7 gives 0 9 0 5 3 0 0 7. Hours and frames above 99 keep their last two
// digits.
std::array<unsigned, 8> digitsOf(const Time& t) {
    return {t.hour / 10 % 10, t.hour % 10, t.minute / 10, t.minute % 10, t.second / 10, t.second % 10, t.frame / 10 % 10, t.frame % 10};
}

// Packs bits into bytes, highest bit first. Whole bytes go to `out_` at once and fewer than 8 bits
// wait in `acc_`, so the vector is complete only after align(). The vector is held by reference
// and must outlive the writer.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    // Up to 56 bits at once.
    void put(uint64_t value, int bits) {
        // At most 7 bits are waiting here, so 56 more still fit the 64-bit accumulator. Bits
        // already written out stay above the waiting ones and are cut off by the cast to a byte.
        acc_ = acc_ << bits | (value & ((1ull << bits) - 1));
        n_ += bits;
        bits_ += static_cast<size_t>(bits);
        while (n_ >= 8) {
            n_ -= 8;
            out_.push_back(static_cast<uint8_t>(acc_ >> n_));
        }
    }
    void align() {
        // The zeros added here count in bits() too; an aligned writer is left as it is.
        if (n_ != 0) put(0, 8 - n_);
    }
    // Exp-Golomb code: v + 1 in binary, preceded by one zero for each bit after its first. For 25
    // that is 26 = 11010 after four zeros, 000011010, nine bits in all.
    void ue(uint32_t v) {
        const uint64_t code = uint64_t{v} + 1;
        int length = 0;
        while ((code >> length) > 1) ++length;
        put(0, length);
        put(static_cast<uint32_t>(code), length + 1);
    }
    // Signed values alternate around zero: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
    void se(int32_t v) { ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
    bool aligned() const { return n_ == 0; }
    size_t bits() const { return bits_; }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int n_ = 0;
    size_t bits_ = 0;
};

// The code stands in the low `length` bits, ready for BitWriter::put().
struct Vlc {
    uint16_t code;
    uint8_t length;
};
// dct_dc_size_luminance and dct_dc_size_chrominance, by size.
constexpr Vlc kDcLuma[12] = {{0b100, 3},     {0b00, 2},       {0b01, 2},        {0b101, 3},       {0b110, 3},         {0b1110, 4},
                             {0b11110, 5},   {0b111110, 6},   {0b1111110, 7},   {0b11111110, 8},  {0b111111110, 9},   {0b111111111, 9}};
// Sizes up to 11 are enough: the largest step, between black and ink at precision 3, is 219 * 8 =
// 1752, which has 11 bits.
constexpr Vlc kDcChroma[12] = {{0b00, 2},      {0b01, 2},        {0b10, 2},         {0b110, 3},         {0b1110, 4},         {0b11110, 5},
                               {0b111110, 6},  {0b1111110, 7},   {0b11111110, 8},   {0b111111110, 9},   {0b1111111110, 10},  {0b1111111111, 10}};

// Codes the number of bits in the difference, then the difference itself; zero has a size code and
// nothing after it.
void putDc(BitWriter& w, int diff, bool chroma) {
    int size = 0;
    for (int a = std::abs(diff); a != 0; a >>= 1) ++size;
    const Vlc& v = (chroma ? kDcChroma : kDcLuma)[size];
    w.put(v.code, v.length);
    // A negative difference is sent as diff + 2^size - 1, whose leading bit is 0, which is how a
    // decoder tells the sign. -219 has size 8 and is sent as 36, while 219 is sent as 219.
    if (size != 0) w.put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
}

// One intra macroblock of DC-only blocks; the luma predictor after it.
template <typename Ink>
int codeMacroblock(BitWriter& w, const Mpeg2Coding& c, Ink ink, int pred) {
    // With p extra bits of precision, a flat block's DC value is its luma shifted left by p: black
    // is 16 at p = 0 and 128 at p = 3.
    const int p = static_cast<int>(c.dcPrecision);
    {
        w.put(1, 1);  // macroblock_address_increment 1
        if (c.pictureType == 1)
            w.put(1, 1);  // intra
        else
            w.put(0b00011, 5);  // intra in a P or B picture
        if (c.dctType) w.put(0, 1);  // frame DCT
        for (int k = 0; k < 4; ++k) {
            // Each block is coded against the one before it in the order top left, top right,
            // bottom left, bottom right, so equal neighbours cost a difference of 0.
            const int value = static_cast<int>(ink(k) ? kInk : kBlack) << p;
            putDc(w, value - pred, false);
            pred = value;
            if (c.intraVlc) w.put(0b0110, 4); else w.put(0b10, 2);  // end of block
        }
        for (int k = 0; k < 2; ++k) {
            // Neutral chroma equals the chroma predictors' start value: a difference of 0 throughout.
            putDc(w, static_cast<int>(kNeutral << p) - (1 << (7 + p)), true);
            if (c.intraVlc) w.put(0b0110, 4); else w.put(0b10, 2);
        }
    }
    // The caller must pass this on to the next macroblock of the slice, whose first block is
    // predicted from this one's last.
    return pred;
}

// One macroblock row as one slice; `mbEnds` (when given) gets the bit count after each macroblock.
void codeRow(const Layout& l, const Mpeg2Coding& c, const std::vector<uint8_t>& blocks, int row, BitWriter& w,
             std::vector<size_t>* mbEnds) {
    // The slice's position is the row within the whole picture, not within the band.
    const int mbRow = l.firstMbRow + row;
    w.put(0x000001, 24);
    w.put(static_cast<uint32_t>(mbRow + 1), 8);  // slice_vertical_position
    w.put(8, 5);                                 // quantiser_scale_code: DC-only blocks do not use it
    w.put(0, 1);                                 // extra_bit_slice
    const int p = static_cast<int>(c.dcPrecision);
    // Every slice resets the prediction to mid-grey, 128 at p = 0, so a row can be coded without
    // knowing the one above.
    int pred = 1 << (7 + p);  // the luma predictor's value at a slice's start
    const int stride = l.blockWidth();
    const int black = static_cast<int>(kBlack) << p;
    // Most of the band is background: a black macroblock after a black block always codes the same.
    static thread_local struct {
        // Precision 9 cannot come from a two-bit field, so the first row coded on a thread fills
        // the cache.
        Mpeg2Coding coding{0, 9, false, false};
        uint64_t bits = 0;
        int length = 0;
    } blackMb;
    // Every field that changes a macroblock's bits takes part in this comparison; a new coding
    // option would have to be added here, or stale bits would be reused.
    if (blackMb.coding.pictureType != c.pictureType || blackMb.coding.dcPrecision != c.dcPrecision ||
        blackMb.coding.intraVlc != c.intraVlc || blackMb.coding.dctType != c.dctType) {
        std::vector<uint8_t> scratch;
        BitWriter s(scratch);
        codeMacroblock(s, c, [](int) { return false; }, black);
        blackMb.length = static_cast<int>(s.bits());
        s.align();
        blackMb.bits = 0;
        for (uint8_t byte : scratch) blackMb.bits = blackMb.bits << 8 | byte;
        // Drops the alignment zeros at the end: 30 bits fill four bytes, so the value moves down
        // by 2.
        blackMb.bits >>= scratch.size() * 8 - static_cast<size_t>(blackMb.length);
        blackMb.coding = c;
    }
    for (int mb = 0; mb < l.mbWidth; ++mb) {
        // k counts the four luma blocks of the macroblock: its high bit picks the block row, its
        // low bit the column.
        auto ink = [&](int k) { return blocks[static_cast<size_t>(2 * row + (k >> 1)) * stride + 2 * mb + (k & 1)] != 0; };
        // The first macroblock of a row is coded in full, as pred starts at 128 << p and not at 16
        // << p. After the cached bits pred needs no update, because a black macroblock also ends
        // on black.
        if (pred == black && !ink(0) && !ink(1) && !ink(2) && !ink(3)) {
            w.put(blackMb.bits, blackMb.length);
        } else {
            pred = codeMacroblock(w, c, ink, pred);
        }
        if (mbEnds) mbEnds->push_back(w.bits());
    }
    // The next slice's start code must begin on a byte, and zero bits before it are allowed.
    w.align();
}

}  // namespace

std::optional<Layout> layoutH264(int width, int height) {
    // The digits in the last macroblock row but one, 15 pixels tall; the last row, mostly cropped
    // away, and the row above the digits stay black.
    if (width < 96 || height < 48 || width > 4096 || height > 4096) return std::nullopt;
    Layout l;
    l.width = width;
    l.height = height;
    l.h264 = true;
    l.guardRows = 8;
    l.unit = 1;
    l.scale = 3;
    l.y0 = 1;
    l.mbWidth = (width + 15) / 16;
    l.firstMbRow = (height + 15) / 16 - 3;
    l.mbRows = 3;
    l.digitTop = 16;
    // At least two rows of picture must remain above the band, which makes 65 lines the least
    // height in effect.
    if (l.firstMbRow < 2) return std::nullopt;
    // 8 * 10 + 3 * 4 = 92 pixels, so a width of 320 puts the first digit at column 114.
    const int total = 8 * digitCellWidth(l.scale) + 3 * separatorWidth(l.scale);
    if (total > width) return std::nullopt;
    l.x0 = ((width - total) / 2) & ~1;
    return l;
}

std::optional<Layout> layoutFor(bool h264, int width, int height, bool interlaced) {
    return h264 ? layoutH264(width, height) : layout(width, height, interlaced);
}

std::optional<Layout> layout(int width, int height, bool interlaced) {
    if (width < 64 || height < 64 || width > 4096 || height > 2800) return std::nullopt;
    Layout l;
    l.width = width;
    l.height = height;
    l.mbWidth = (width + 15) / 16;
    l.scale = std::max(1, height / 270);
    const int s = l.scale;
    l.y0 = std::max(1, s / 2);
    // Blank blocks above the digits plus the five strokes, in lines, with 4 lines to spare. For
    // 1080 lines s is 4 and y0 is 2: (2 + 20) * 8 + 4 = 180 lines, so the band starts at row 900 /
    // 16 = 56.
    const int needRows = (l.y0 + 5 * s) * 8 + 4;
    // Interlaced pictures have a whole number of macroblock rows in each field, so their rows come
    // in pairs of 32 lines; 1080 lines make 68 rows, of which the band takes 12.
    const int totalMbRows = interlaced ? 2 * ((height + 31) / 32) : (height + 15) / 16;
    l.firstMbRow = (height - needRows) / 16;
    // Starts the band on a whole pair of rows, leaving the picture above it a whole number of
    // pairs as well.
    if (interlaced) l.firstMbRow &= ~1;
    if (l.firstMbRow < 2) return std::nullopt;
    l.mbRows = totalMbRows - l.firstMbRow;
    const int total = 8 * digitCellWidth(s) + 3 * separatorWidth(s);
    if (total > l.blockWidth()) return std::nullopt;
    // An even column starts the first digit on a macroblock. The cells have even widths, so the
    // others follow suit, and the bound in mpeg2Reserve() depends on it.
    l.x0 = ((l.blockWidth() - total) / 2) & ~1;
    return l;
}

std::vector<uint8_t> blocks(const Layout& l, const Time& t) { return blocksOf(l, digitsOf(t)); }

// Gives the picture position that tells whether a segment is lit. Segments count as in kSegments,
// so seven samples gathered as bits form the argument of digitOfSegments().
PixelAt segmentPixel(const Layout& l, int digit, int segment) {
    const int s = l.scale, x = cellX(l, digit), y = l.y0;
    // A square of a stroke only this segment covers.
    static constexpr int kAt[7][2] = {{1, 0}, {2, 1}, {2, 3}, {1, 4}, {0, 3}, {0, 1}, {1, 2}};
    // Half a stroke is added in both directions to land in the middle of the square, away from
    // edges that coding may blur.
    return {(x + kAt[segment][0] * s) * l.unit + s * l.unit / 2,
            l.mainHeight() + l.digitTop + (y + kAt[segment][1] * s) * l.unit + s * l.unit / 2};
}

// Only an exact pattern counts; a blank cell or a single misread segment gives -1.
int digitOfSegments(unsigned segments) {
    for (int d = 0; d < 10; ++d)
        if (kSegments[static_cast<size_t>(d)] == segments) return d;
    return -1;
}

// Codes the band's rows in turn and fills up to exactly `reserved` bytes, so the result can
// replace a band made earlier for another time. An empty result means that the rows did not fit.
std::vector<uint8_t> codeMpeg2(const Layout& l, const Mpeg2Coding& c, const Time& t, std::size_t reserved) {
    std::vector<uint8_t> out;
    out.reserve(reserved);
    const std::vector<uint8_t> b = blocks(l, t);
    BitWriter w(out);
    for (int row = 0; row < l.mbRows; ++row) codeRow(l, c, b, row, w, nullptr);
    if (out.size() > reserved) return {};
    // Zero bytes may stand between a slice and the next start code, so a decoder passes over the
    // filling.
    out.resize(reserved, 0);
    return out;
}

// Codes the band ten times, with the same digit in all eight cells, and adds up the longest form
// of each macroblock. The result suits any time, but only for this layout and coding.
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
            // codeRow() ends on a whole byte, so the row's 24 + 8 + 5 + 1 = 38 header bits start
            // at the present count; they are left out of the first macroblock's cost.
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
            // Taking the worst digit for each macroblock separately allows for digits that are
            // long in different places.
            for (const auto& cost : costs) worst = std::max(worst, cost[static_cast<size_t>(row) * l.mbWidth + mb]);
            bits += worst;
        }
        // Rounds up row by row, as each slice is aligned by itself.
        bytes += (bits + 7) / 8;
    }
    return bytes;
}

// Writes the values needed to build the layout and code the band again, as in "SCLK1 c=2 w=320
// h=180 i=0 ...". The order of the fields is fixed, because readAnnouncement() expects it.
std::string announce(const Announcement& a) {
    char text[160];
    std::snprintf(text, sizeof text, "SCLK1 c=%d w=%d h=%d i=%d t=%u p=%u v=%d d=%d f=%u r=%u/%u b=%u e=%u", a.h264 ? 4 : 2, a.width,
                  a.height, a.interlaced ? 1 : 0, a.coding.pictureType, a.coding.dcPrecision, a.coding.intraVlc ? 1 : 0,
                  a.coding.dctType ? 1 : 0, a.frame, a.rateNum, a.rateDen, a.reserved, a.tail);
    return text;
}

// Accepts the text only as a whole: a missing, misplaced or non-decimal field, or a value out of
// range, gives nullopt.
std::optional<Announcement> readAnnouncement(std::string_view userData) {
    constexpr std::string_view kTag = "SCLK1 ";
    if (userData.substr(0, kTag.size()) != kTag || userData.size() > 159) return std::nullopt;
    // "key=value" fields, blank-separated, each once and in this order; numbers in decimal.
    constexpr std::string_view kKeys[] = {"c", "w", "h", "i", "t", "p", "v", "d", "f", "r", "b", "e"};
    // Slots 0 to 11 follow kKeys; slot 12 takes the frame rate's denominator, the second number of
    // the r field.
    uint32_t v[13] = {};
    std::string_view rest = userData.substr(kTag.size());
    auto number = [](std::string_view text, uint32_t& out) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        return ec == std::errc() && end == text.data() + text.size();
    };
    for (size_t k = 0; k < std::size(kKeys); ++k) {
        const size_t blank = rest.find(' ');
        std::string_view field = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        // When the text runs out early the field is empty and fails the length test, which comes
        // first so that the index behind the key stays within the field.
        if (field.size() < 2 || field.substr(0, kKeys[k].size()) != kKeys[k] || field[kKeys[k].size()] != '=') return std::nullopt;
        field.remove_prefix(kKeys[k].size() + 1);
        if (kKeys[k] == "r") {
            const size_t slash = field.find('/');
            if (slash == std::string_view::npos || !number(field.substr(0, slash), v[9]) || !number(field.substr(slash + 1), v[12]))
                return std::nullopt;
        } else if (!number(field, v[k])) {
            return std::nullopt;
        }
    }
    if (!rest.empty()) return std::nullopt;
    Announcement a;
    // The sizes are bounded before they are cast to int.
    if ((v[0] != 2 && v[0] != 4) || v[1] > 4096 || v[2] > 4096) return std::nullopt;
    a.h264 = v[0] == 4;
    a.width = static_cast<int>(v[1]);
    a.height = static_cast<int>(v[2]);
    a.interlaced = v[3] != 0;
    a.coding.pictureType = v[4];
    a.coding.dcPrecision = v[5];
    a.coding.intraVlc = v[6] != 0;
    a.coding.dctType = v[7] != 0;
    a.frame = v[8];
    a.rateNum = v[9];
    a.rateDen = v[12];
    a.reserved = v[10];
    a.tail = v[11];
    // The zero tests come before the division. Precision above 3 would lead putDc() past the end
    // of its tables.
    if (a.coding.pictureType < 1 || a.coding.pictureType > 3 || a.coding.dcPrecision > 3 || a.rateNum == 0 || a.rateDen == 0 ||
        a.rateNum / a.rateDen > 240 || a.reserved > (1u << 22) || a.tail > (1u << 22))
        return std::nullopt;
    return a;
}

namespace {

// Counts bits from the highest of p[0] and checks no length; callers make sure that enough bytes
// follow.
uint32_t readBits(const uint8_t* p, size_t bit, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k, ++bit) v = v << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1u);
    return v;
}
// Changes n bits in place and leaves their neighbours as they were, so the data keeps its length.
void writeBits(uint8_t* p, size_t bit, int n, uint32_t v) {
    for (int k = n - 1; k >= 0; --k, ++bit) {
        const auto mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        p[bit / 8] = static_cast<uint8_t>((v >> k) & 1u ? p[bit / 8] | mask : p[bit / 8] & ~mask);
    }
}

}  // namespace

// Walks the start codes once to set the height and learn how the picture was coded, then inserts
// the announcement and appends the band. The band's slices simply follow the existing ones, so the
// given picture must end above l.firstMbRow.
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
                // The vertical size follows the 4-bit id, the 3-bit format, a flag with 24
                // optional colour bits, the 14-bit width and a marker bit: it starts at bit 23, or
                // at 47 with colours.
                const size_t size = 4 + 3 + 1 + (readBits(&data[p + 4], 7, 1) ? 24 : 0) + 14 + 1;
                writeBits(&data[p + 4], size, 14, static_cast<uint32_t>(l.height));  // display_vertical_size
            } else if (id == 8 && left >= 9) {  // picture coding extension
                c.dcPrecision = readBits(&data[p + 4], 20, 2);
                const uint32_t structure = readBits(&data[p + 4], 22, 2);
                const bool framePredFrameDct = readBits(&data[p + 4], 25, 1) != 0;
                const bool concealment = readBits(&data[p + 4], 26, 1) != 0;
                c.intraVlc = readBits(&data[p + 4], 28, 1) != 0;
                // codeMacroblock() writes no motion vectors, which concealment would demand, and
                // codeRow() counts rows of a full frame.
                if (structure != 3 || concealment)
                    throw std::runtime_error("the clock band needs frame pictures without concealment vectors");
                // The dct_type bit is present in a macroblock only when the picture does not
                // promise frame DCT throughout.
                c.dctType = !framePredFrameDct;
                sawCoding = true;
            }
        } else if (code >= 0x01 && code <= 0xAF && firstSlice == data.size()) {
            firstSlice = p;
        }
        // With the loop's own step this passes the whole four-byte start code.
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
    a.tail = 0;
    const std::string text = announce(a);
    std::vector<uint8_t> userData = {0x00, 0x00, 0x01, 0xB2};
    userData.insert(userData.end(), text.begin(), text.end());
    // User data belongs after the picture's extensions and before its first slice. The text has no
    // zero bytes, so it cannot be taken for a start code.
    data.insert(data.begin() + static_cast<std::ptrdiff_t>(firstSlice), userData.begin(), userData.end());
    // The reserve was worked out for this same layout and coding, so the band fits whatever the
    // time.
    const std::vector<uint8_t> band = codeMpeg2(l, c, t, a.reserved);
    data.insert(data.end(), band.begin(), band.end());
    return data;
}

namespace {

// H.264: emulation prevention off and on, and a reader of RBSP bits.
std::vector<uint8_t> unescape(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n);
    int zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        // 00 00 03 01 becomes 00 00 01: the 3 was inserted to keep a start code from appearing
        // within the payload.
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = p[i] == 0 ? zeros + 1 : 0;
        out.push_back(p[i]);
    }
    return out;
}

// Escapes `rbsp` into `out`; `mark` (an index of rbsp) gets its index in the output.
void escapeInto(std::vector<uint8_t>& out, const std::vector<uint8_t>& rbsp, size_t mark, size_t* marked) {
    int zeros = 0;
    for (size_t i = 0; i < rbsp.size(); ++i) {
        // After two zeros, a byte of 0 to 3 could be read as a start code or an escape, so 00 00
        // 01 is written as 00 00 03 01.
        if (zeros >= 2 && rbsp[i] <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        if (i == mark && marked) *marked = out.size();
        out.push_back(rbsp[i]);
        zeros = rbsp[i] == 0 ? zeros + 1 : 0;
    }
}

// Reads header fields from unescaped bytes, highest bit first, and throws where the data ends. It
// refers to the caller's vector, which must outlive it.
class RbspReader {
public:
    explicit RbspReader(const std::vector<uint8_t>& b) : b_(b) {}
    uint32_t u(int n) {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k, ++bit_) {
            if (bit_ / 8 >= b_.size()) throw std::runtime_error("an H.264 header ends early");
            v = v << 1 | ((b_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
        }
        return v;
    }
    uint32_t ue() {
        int zeros = 0;
        while (u(1) == 0)
            if (++zeros > 31) throw std::runtime_error("an H.264 header has a bad code");
        // 00101 has two zeros, then the 1 and the bits 01: 3 + 1 = 4. The limit of 31 zeros keeps
        // the shift and the sum within 32 bits.
        return zeros == 0 ? 0 : (1u << zeros) - 1 + u(zeros);
    }
    int32_t se() {
        const uint32_t k = ue();
        return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    size_t bit() const { return bit_; }
    // The bits before the RBSP's stop bit.
    size_t end() const {
        // The lowest set bit of the last byte that is not zero is the stop bit. With 0x90 that is
        // bit 3 of the byte, so three bits of content come before it.
        for (size_t i = b_.size(); i-- > 0;)
            if (b_[i] != 0) return i * 8 + 7 - static_cast<size_t>(__builtin_ctz(b_[i]));
        return 0;
    }

private:
    const std::vector<uint8_t>& b_;
    size_t bit_ = 0;
};

void copyBits(BitWriter& w, const std::vector<uint8_t>& from, size_t begin, size_t end) {
    // Goes bit by bit because source and destination seldom stand at the same offset within a
    // byte.
    for (size_t b = begin; b < end; ++b) w.put((from[b / 8] >> (7 - b % 8)) & 1u, 1);
}

void trailing(BitWriter& w) {
    w.put(1, 1);
    w.align();
}

using Sps = H264Headers::Sps;
using Pps = H264Headers::Pps;

// The sequence parameter set with the picture `l.height` tall; reads what slices need.
std::vector<uint8_t> rewriteSps(const std::vector<uint8_t>& rbsp, const Layout& l, Sps& sps) {
    RbspReader r(rbsp);
    std::vector<uint8_t> out;
    BitWriter w(out);
    const uint32_t profile = r.u(8);
    // Other profiles may carry further fields after the parameter set's id, which this parser does
    // not read.
    if (profile != 66 && profile != 77 && profile != 88) throw std::runtime_error("the clock band needs H.264 baseline or main profile");
    w.put(profile, 8);
    w.put(r.u(8), 8);  // constraint flags
    w.put(r.u(8), 8);  // level
    w.ue(r.ue());      // seq_parameter_set_id
    const uint32_t log2FrameNum = r.ue();
    w.ue(log2FrameNum);
    sps.log2MaxFrameNum = static_cast<int>(log2FrameNum) + 4;
    sps.pocType = static_cast<int>(r.ue());
    w.ue(static_cast<uint32_t>(sps.pocType));
    if (sps.pocType == 0) {
        const uint32_t v = r.ue();
        w.ue(v);
        sps.log2MaxPocLsb = static_cast<int>(v) + 4;
    } else if (sps.pocType == 1) {
        throw std::runtime_error("the clock band does not take picture order count type 1");
    }
    w.ue(r.ue());       // max_num_ref_frames
    w.put(r.u(1), 1);   // gaps_in_frame_num_value_allowed_flag
    w.ue(r.ue());       // pic_width_in_mbs_minus1
    // The old height is read only to move past it; the new one counts the picture's rows and the
    // band's.
    r.ue();             // pic_height_in_map_units_minus1: the encoder's
    const int rows = l.firstMbRow + l.mbRows;
    w.ue(static_cast<uint32_t>(rows - 1));
    // With field coding allowed, the height would count pairs of rows and a further flag would
    // follow.
    if (r.u(1) != 1) throw std::runtime_error("the clock band needs frame macroblocks only");
    w.put(1, 1);
    w.put(r.u(1), 1);  // direct_8x8_inference_flag
    uint32_t crop[4] = {0, 0, 0, 0};
    if (r.u(1))
        for (auto& c : crop) c = r.ue();
    // 180 lines in 12 rows leave 12 lines to hide, so 6 is written. The other three sides keep the
    // encoder's cropping.
    crop[3] = static_cast<uint32_t>((rows * 16 - l.height) / 2);  // bottom, in pairs of rows
    w.put(1, 1);
    for (uint32_t c : crop) w.ue(c);
    // The end excludes the old stop bit; trailing() writes a new one for the changed length.
    copyBits(w, rbsp, r.bit(), r.end());  // the VUI as it is
    trailing(w);
    return out;
}

// Takes from the picture parameter set what decides which fields a slice header has. The set
// itself goes to the output unchanged, so the band must be coded with tools it allows.
Pps readPps(const std::vector<uint8_t>& rbsp) {
    RbspReader r(rbsp);
    Pps p;
    p.id = r.ue();
    r.ue();  // sps id
    // The band's macroblock types and skip runs are written as Exp-Golomb codes, which exist only
    // without arithmetic coding.
    if (r.u(1) != 0) throw std::runtime_error("the clock band needs CAVLC");
    p.bottomFieldPocPresent = r.u(1) != 0;
    if (r.ue() != 0) throw std::runtime_error("the clock band needs one slice group");
    r.ue();
    r.ue();
    p.weightedPred = r.u(1) != 0;
    p.weightedBipred = r.u(2);
    r.se();
    r.se();
    r.se();
    p.deblockingControl = r.u(1) != 0;
    r.u(1);
    p.redundantPicCnt = r.u(1) != 0;
    // Explicit weights would add a table to P slice headers that sliceHeader() does not write.
    if (p.weightedPred) throw std::runtime_error("the clock band needs explicit weighted prediction off");
    return p;
}

// What a band slice repeats of the picture's first slice.
struct PictureSlice {
    uint8_t nalHeader = 0;
    uint32_t frameNum = 0, idrPicId = 0, pocLsb = 0;
    int32_t deltaPocBottom = 0;
    // Kept because sliceHeader() later copies the marking bits out of it.
    std::vector<uint8_t> rbsp;
    size_t markingBegin = 0, markingEnd = 0;  // dec_ref_pic_marking's bits
    bool idr() const { return (nalHeader & 0x1F) == 5; }
    bool reference() const { return (nalHeader & 0x60) != 0; }
};

// Walks the slice header only as far as the reference marking. Fields that the band does not
// repeat are still read, as their lengths vary and decide where the next one starts.
PictureSlice readSlice(uint8_t nalHeader, std::vector<uint8_t> rbsp, const Sps& sps, const Pps& pps) {
    PictureSlice s;
    s.nalHeader = nalHeader;
    s.rbsp = std::move(rbsp);
    RbspReader r(s.rbsp);
    r.ue();  // first_mb_in_slice
    // Types 5 to 9 mean the same as 0 to 4, with the promise that the whole picture has that type.
    const uint32_t type = r.ue() % 5;
    r.ue();  // pps id
    s.frameNum = r.u(sps.log2MaxFrameNum);
    if (s.idr()) s.idrPicId = r.ue();
    if (sps.pocType == 0) {
        s.pocLsb = r.u(sps.log2MaxPocLsb);
        if (pps.bottomFieldPocPresent) s.deltaPocBottom = r.se();
    }
    if (pps.redundantPicCnt) r.ue();
    const bool b = type == 1, p = type == 0 || type == 3;
    if (b) r.u(1);  // direct_spatial_mv_pred_flag
    if (p || b) {
        if (r.u(1)) {
            r.ue();
            if (b) r.ue();
        }
    }
    for (int list = 0; list < (b ? 2 : p ? 1 : 0); ++list) {
        if (!r.u(1)) continue;
        for (uint32_t idc = r.ue(); idc != 3; idc = r.ue()) {
            if (idc > 5) throw std::runtime_error("an H.264 slice has a bad reference list modification");
            r.ue();
        }
    }
    if (b && pps.weightedBipred == 1) throw std::runtime_error("the clock band needs explicit weighted prediction off");
    // A picture not used for reference has no marking, so the range stays empty and nothing is
    // copied.
    s.markingBegin = s.markingEnd = r.bit();
    if (s.reference()) {
        if (s.idr()) {
            r.u(2);
        } else if (r.u(1)) {
            // Operation 0 ends the list; 3 carries two numbers, 5 none and the others one.
            for (uint32_t op = r.ue(); op != 0; op = r.ue()) {
                if (op > 6) throw std::runtime_error("an H.264 slice has a bad memory management operation");
                if (op == 1 || op == 3) r.ue();
                if (op == 2) r.ue();
                if (op == 3 || op == 6) r.ue();
                if (op == 4) r.ue();
            }
        }
        s.markingEnd = r.bit();
    }
    return s;
}

void sliceHeader(BitWriter& w, const PictureSlice& pic, const Sps& sps, const Pps& pps, uint32_t firstMb, bool intra) {
    w.ue(firstMb);
    w.ue(intra ? 2 : 0);
    w.ue(pps.id);
    w.put(pic.frameNum, sps.log2MaxFrameNum);
    if (pic.idr()) w.ue(pic.idrPicId);
    if (sps.pocType == 0) {
        w.put(pic.pocLsb, sps.log2MaxPocLsb);
        if (pps.bottomFieldPocPresent) w.se(pic.deltaPocBottom);
    }
    if (pps.redundantPicCnt) w.ue(0);
    if (!intra) {
        w.put(1, 1);  // num_ref_idx_active_override_flag: the nearest picture alone
        w.ue(0);
        w.put(0, 1);  // ref_pic_list_modification_flag_l0
    }
    copyBits(w, pic.rbsp, pic.markingBegin, pic.markingEnd);
    w.se(0);  // slice_qp_delta
    if (pps.deblockingControl) w.ue(1);  // the band is not deblocked, nor the picture's edge above it
}

// 256 luma samples and two chroma blocks of 64 for one 16 x 16 macroblock.
constexpr size_t kPcmBytes = 384;

// A row of I_PCM macroblocks after the slice header; the index of the first sample in `rbsp`.
size_t pcmRow(BitWriter& w, std::vector<uint8_t>& rbsp, const Layout& l, const std::vector<uint8_t>* ink) {
    size_t first = 0;
    for (int mb = 0; mb < l.mbWidth; ++mb) {
        w.ue(25);  // I_PCM
        // Samples start on a whole byte. They are pushed straight into the writer's own vector,
        // which keeps the order only while no bits are waiting in the writer.
        w.align();
        if (mb == 0) first = rbsp.size();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool on = ink && (*ink)[static_cast<size_t>(y) * l.blockWidth() + mb * 16 + x];
                rbsp.push_back(static_cast<uint8_t>(on ? kInk : kBlack));
            }
        rbsp.insert(rbsp.end(), 128, static_cast<uint8_t>(kNeutral));
    }
    return first;
}

}  // namespace

// Gives the bytes from the first macroblock's first sample to the last one's last. The first
// macroblock's type is left out, as its bits depend on where the slice header ends.
std::vector<uint8_t> codeH264(const Layout& l, const Time& t) {
    const std::vector<uint8_t> ink = blocks(l, t);
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(l.mbWidth) * (kPcmBytes + 2));
    for (int mb = 0; mb < l.mbWidth; ++mb) {
        if (mb != 0) {
            // Between macroblocks the writer is aligned, so the nine bits 000011010 and seven
            // zeros are these same two bytes each time.
            out.push_back(0x0D);  // ue(25), I_PCM, and the alignment to the samples
            out.push_back(0x00);
        }
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) out.push_back(static_cast<uint8_t>(ink[static_cast<size_t>(y) * l.blockWidth() + mb * 16 + x] ? kInk : kBlack));
        out.insert(out.end(), 128, static_cast<uint8_t>(kNeutral));
    }
    // The length is mbWidth * 386 - 2 for every time. No two zero bytes meet in it, so it needs no
    // escaping.
    return out;
}

std::vector<uint8_t> codeBand(const Layout& l, const Mpeg2Coding& c, const Time& t, std::size_t reserved) {
    if (!l.h264) return codeMpeg2(l, c, t, reserved);
    std::vector<uint8_t> out = codeH264(l, t);
    // There is no room for filling among raw samples, so H.264 demands the exact length where
    // MPEG-2 accepts a larger one.
    if (out.size() != reserved) return {};
    return out;
}

// Copies the access unit with a taller sequence parameter set and adds three band slices: black,
// digits, black. `headers` carries the parameter sets from call to call, so pictures must come in
// stream order, starting with one that has both sets.
std::vector<uint8_t> withH264Band(const std::vector<uint8_t>& accessUnit, const Layout& l, H264Headers& headers, uint32_t frame,
                                  uint32_t rateNum, uint32_t rateDen, const Time& t) {
    // The access unit's NAL units.
    struct Nal {
        size_t begin, end;
    };
    std::vector<Nal> nals;
    const std::vector<uint8_t>& a = accessUnit;
    for (size_t p = 0; p + 3 <= a.size(); ++p) {
        if (a[p] != 0 || a[p + 1] != 0 || a[p + 2] != 1) continue;
        if (!nals.empty()) {
            size_t end = p;
            while (end > nals.back().begin && a[end - 1] == 0) --end;
            // Cuts off zeros before the next start code, among them the first byte of a four-byte
            // one.
            nals.back().end = end;
        }
        nals.push_back({p + 3, a.size()});
        p += 2;
    }
    Sps& sps = headers.sps;
    Pps& pps = headers.pps;
    std::optional<PictureSlice> slice;
    std::vector<uint8_t> out;
    std::vector<uint8_t> sei;
    size_t seiAt = 0;
    for (const Nal& n : nals) {
        if (n.end <= n.begin) continue;
        const uint8_t header = a[n.begin];
        const int type = header & 0x1F;
        std::vector<uint8_t> rbsp = unescape(&a[n.begin + 1], n.end - n.begin - 1);
        out.insert(out.end(), {0, 0, 0, 1});
        if (type == 7) {
            out.push_back(header);
            escapeInto(out, rewriteSps(rbsp, l, sps), 0, nullptr);
            headers.haveSps = true;
            continue;
        }
        if (type == 8) {
            pps = readPps(rbsp);
            // No `continue` here: the set is copied below like any other unit.
            headers.havePps = true;
        }
        if ((type == 1 || type == 5) && !slice) {
            if (!headers.haveSps || !headers.havePps) throw std::runtime_error("an H.264 picture comes before its parameter sets");
            slice = readSlice(header, std::move(rbsp), sps, pps);
            // Points at the start code just written, so that the announcement goes in front of the
            // picture's first slice.
            seiAt = out.size() - 4;
        }
        out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(n.begin), a.begin() + static_cast<std::ptrdiff_t>(n.end));
    }
    if (!slice) throw std::runtime_error("the clock band needs a coded H.264 picture");

    // A black row: I_PCM where there is nothing to copy, else skipped.
    auto blackRow = [&](std::vector<uint8_t>& out, int row) {
        std::vector<uint8_t> rbsp;
        BitWriter w(rbsp);
        // An IDR picture may not refer to earlier ones, so its black rows are sent as samples.
        // Elsewhere a skipped row copies the same black row of the reference: a slice one row tall
        // has no neighbour above, so the skip's motion is zero.
        const bool intra = slice->idr();
        sliceHeader(w, *slice, sps, pps, static_cast<uint32_t>(row * l.mbWidth), intra);
        if (intra)
            pcmRow(w, rbsp, l, nullptr);
        else
            w.ue(static_cast<uint32_t>(l.mbWidth));  // mb_skip_run
        trailing(w);
        out.insert(out.end(), {0, 0, 0, 1, slice->nalHeader});
        escapeInto(out, rbsp, 0, nullptr);
    };
    std::vector<uint8_t> band;
    blackRow(band, l.firstMbRow);

    // The digit row: an I slice of I_PCM macroblocks.
    std::vector<uint8_t> rbsp;
    {
        BitWriter w(rbsp);
        sliceHeader(w, *slice, sps, pps, static_cast<uint32_t>((l.firstMbRow + 1) * l.mbWidth), true);
        const std::vector<uint8_t> ink = blocks(l, t);
        pcmRow(w, rbsp, l, &ink);
        trailing(w);
    }
    // Must equal the length of codeH264(): 20 macroblocks give 20 * 386 - 2 = 7718 bytes.
    const size_t samples = static_cast<size_t>(l.mbWidth) * (kPcmBytes + 2) - 2;
    band.insert(band.end(), {0, 0, 0, 1, slice->nalHeader});
    size_t firstSample = 0;
    const size_t rbspFirst = rbsp.size() - 1 - samples;  // the samples end before the stop bit's byte
    escapeInto(band, rbsp, rbspFirst, &firstSample);
    // One byte, the stop bit's, follows the samples. A larger count would mean an inserted escape,
    // after which replacing the bytes in place would no longer work.
    if (band.size() - firstSample != samples + 1) throw std::runtime_error("the clock band's samples need escaping");
    const std::vector<uint8_t> check = codeH264(l, t);
    if (!std::equal(check.begin(), check.end(), band.begin() + static_cast<std::ptrdiff_t>(firstSample)))
        throw std::runtime_error("the clock band's samples are not where they are re-coded");
    blackRow(band, l.firstMbRow + 2);

    Announcement an;
    an.h264 = true;
    an.width = l.width;
    an.height = l.height;
    an.frame = frame;
    an.rateNum = rateNum;
    an.rateDen = rateDen;
    an.reserved = static_cast<uint32_t>(samples);
    // What follows the samples: the stop byte and the last black row. The clock's bytes thus start
    // reserved + tail bytes before the end of the output.
    an.tail = static_cast<uint32_t>(band.size() - firstSample - samples);
    const std::string text = announce(an);
    // An unregistered user data SEI: its UUID, then the text.
    constexpr std::string_view kUuid = "SimClockBand-v1.";
    // Unit type 6, payload type 5 and a size in one byte, enough for 16 bytes of UUID and at most
    // 159 of text.
    sei = {0, 0, 0, 1, 0x06, 0x05, static_cast<uint8_t>(kUuid.size() + text.size())};
    sei.insert(sei.end(), kUuid.begin(), kUuid.end());
    sei.insert(sei.end(), text.begin(), text.end());
    sei.push_back(0x80);
    // The text goes in before the band is appended, while seiAt still counts from the same start;
    // the band's end stays the end of the output.
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(seiAt), sei.begin(), sei.end());
    out.insert(out.end(), band.begin(), band.end());
    return out;
}

}  // namespace sim::broadcast::clockband
