// The clock band of a service: the burnt-in clock's macroblock rows at the foot of the picture,
// coded apart from what the encoder sees.

// MPEG-2:  The encoder codes the test card above it; the
// generator appends the band's slices to every picture (intra macroblocks of DC-only blocks, in I,
// P and B pictures alike), each picture's slices in a space reserved for the longest any clock can
// code to and padded with zero bytes (stuffing before a start code). Nothing the encoder coded
// predicts from the band (MPEG-2 vectors stay inside the picture the encoder saw), so a looping
// player can re-code the band for the time of each pass and write it in place: the clock runs on
// while the picture loops.
//
// H.264: the band is a macroblock row of I_PCM macroblocks (raw samples at fixed places) in an I
// slice of its own, in every picture, between two black rows (above it a guard, below it a row the
// picture's crop mostly hides): I_PCM in an IDR picture, skipped in a P slice in the others (a copy
// of the black of the picture before). The encoder codes with CAVLC, so the band's slices share its parameter sets; samples of
// 16..235 never need an emulation prevention byte, so re-coding the clock is writing samples. The
// band's slices do not deblock, so the picture above is decoded as the encoder made it.
//
// A picture with a band carries an announcement ("SCLK1 ...", ASCII, so no start code can appear in
// it: MPEG-2 user data before the first slice, an H.264 unregistered user data SEI) that says how
// its band is laid out, how long the part re-coded on each pass is and how many bytes follow it up
// to the picture's end (none for MPEG-2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::broadcast::clockband {

struct Time {
    unsigned hour = 0, minute = 0, second = 0, frame = 0;
};

// Where the band sits and how big its digits are, from the picture's size alone.
struct Layout {
    int width = 0, height = 0;
    int mbWidth = 0;
    int firstMbRow = 0;  // the band's first macroblock row: the encoder's picture is 16 x this tall
    int mbRows = 0;      // the band's macroblock rows, up to the coded picture's last
    int unit = 8;        // pixels of a unit of the digits' grid: a block (MPEG-2) or a pixel (H.264)
    int scale = 1;       // units per stroke of a digit
    int x0 = 0, y0 = 0;  // the first digit's top left, in units from the band's top left
    bool h264 = false;
    // Rows at the foot of the encoder's picture kept black: an H.264 encoder's vectors may reach a
    // little past the picture's edge, where it sees the edge row repeated and the decoder sees the
    // band; black there and in the band's top row, they see the same.
    int guardRows = 0;
    int digitTop = 0;  // pixel rows of the band above the digits' grid
    int mainHeight() const { return firstMbRow * 16; }
    int blockWidth() const { return mbWidth * 16 / unit; }
    int blockRows() const { return (h264 ? 1 : mbRows) * 16 / unit; }  // the rows the digits are drawn in
};
// Nothing for a picture too small to carry a band.
std::optional<Layout> layout(int width, int height, bool interlaced);
std::optional<Layout> layoutH264(int width, int height);
std::optional<Layout> layoutFor(bool h264, int width, int height, bool interlaced);

// The band's units, row by row (blockWidth() x blockRows()), 1 where a digit's ink is.
std::vector<uint8_t> blocks(const Layout& l, const Time& t);

// A pixel of the picture in the middle of segment `segment` (0 = a, the top ... 6 = g, the
// middle) of digit `digit` (0..7: hours, minutes, seconds, frames): where a reader samples it.
struct PixelAt {
    int x, y;
};
PixelAt segmentPixel(const Layout& l, int digit, int segment);
// The digit the seven segments spell (bit 0 = a), or -1.
int digitOfSegments(unsigned segments);

// What of a picture's coding the band's macroblocks follow.
struct Mpeg2Coding {
    unsigned pictureType = 1;  // 1 I, 2 P, 3 B
    unsigned dcPrecision = 0;  // intra_dc_precision
    bool intraVlc = false;     // intra_vlc_format
    bool dctType = false;      // a frame picture with field or frame DCT per macroblock
};

// The band's slices for `t`. Empty when it is longer than `reserved` bytes; else exactly
// `reserved` bytes, zero-padded.
std::vector<uint8_t> codeMpeg2(const Layout& l, const Mpeg2Coding& c, const Time& t, std::size_t reserved);
// The longest the band's slices can be for any clock.
std::size_t mpeg2Reserve(const Layout& l, const Mpeg2Coding& c);

// The user data that announces a picture's band, and its reading.
struct Announcement {
    int width = 0, height = 0;
    bool interlaced = false;
    Mpeg2Coding coding;
    uint32_t frame = 0;  // the picture's index in the file, in presentation order
    uint32_t rateNum = 0, rateDen = 1;
    uint32_t reserved = 0;  // the bytes re-coded on each pass
    uint32_t tail = 0;      // bytes after them to the picture's end
    bool h264 = false;
};
std::string announce(const Announcement& a);  // the user data's bytes after its start code
std::optional<Announcement> readAnnouncement(std::string_view userData);

}  // namespace sim::broadcast::clockband

namespace sim::broadcast::clockband {

// A coded picture of the encoder (the main picture, 16 x firstMbRow rows tall) made whole: its
// sequence header (and display extension) give the full height, the announcement goes before its
// first slice and the band, coded for `t`, after its last. Throws when the picture is not coded
// as the band needs (a frame picture, no concealment vectors).
std::vector<uint8_t> withMpeg2Band(const std::vector<uint8_t>& picture, const Layout& l, bool interlaced, uint32_t frame,
                                   uint32_t rateNum, uint32_t rateDen, const Time& t);

// An H.264 access unit of the encoder (CAVLC, the main picture 16 x firstMbRow rows tall) made
// whole: its sequence parameter set gives the full height, the announcement SEI and the band's two
// slices follow. Throws when the access unit is not coded as the band needs.
// What the slices need of the stream's parameter sets (the encoder repeats them at key pictures
// only): kept from one access unit to the next.
struct H264Headers {
    struct Sps {
        int log2MaxFrameNum = 4, pocType = 0, log2MaxPocLsb = 4;
    } sps;
    struct Pps {
        uint32_t id = 0;
        bool bottomFieldPocPresent = false, weightedPred = false, deblockingControl = false, redundantPicCnt = false;
        uint32_t weightedBipred = 0;
    } pps;
    bool haveSps = false, havePps = false;
};
std::vector<uint8_t> withH264Band(const std::vector<uint8_t>& accessUnit, const Layout& l, H264Headers& headers, uint32_t frame,
                                  uint32_t rateNum, uint32_t rateDen, const Time& t);
// The re-coded part of an H.264 band: the digit row's I_PCM samples with the two bytes of each
// next macroblock's type between them.
std::vector<uint8_t> codeH264(const Layout& l, const Time& t);
// What re-codes the band of an announced picture (empty when it does not fit `reserved`).
std::vector<uint8_t> codeBand(const Layout& l, const Mpeg2Coding& c, const Time& t, std::size_t reserved);

}  // namespace sim::broadcast::clockband
