// The clock band of an MPEG-2 service: the burnt-in clock's macroblock rows at the foot of the
// picture, coded apart from what the encoder sees. The encoder codes the test card above it; the
// generator appends the band's slices to every picture (intra macroblocks of DC-only blocks, in I,
// P and B pictures alike), each picture's slices in a space reserved for the longest any clock can
// code to and padded with zero bytes (stuffing before a start code). Nothing the encoder coded
// predicts from the band (MPEG-2 vectors stay inside the picture the encoder saw), so a looping
// player can re-code the band for the time of each pass and write it in place: the clock runs on
// while the picture loops.
//
// A picture with a band carries a user data ("SCLK1 ...", ASCII, so no start code can appear in
// it) before its first slice that says how its band is laid out and how long it is; the band is
// the picture's last bytes.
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
    int scale = 1;       // 8x8 blocks per stroke of a digit
    int x0 = 0, y0 = 0;  // the first digit's top left, in blocks from the band's top left
    int mainHeight() const { return firstMbRow * 16; }
    int blockWidth() const { return mbWidth * 2; }
    int blockRows() const { return mbRows * 2; }
};
// Nothing for a picture too small to carry a band.
std::optional<Layout> layout(int width, int height, bool interlaced);

// The band's 8x8 luma blocks, row by row (blockWidth() x blockRows()), 1 where a digit's ink is.
std::vector<uint8_t> blocks(const Layout& l, const Time& t);

// The first block of segment `segment` (0 = a, the top ... 6 = g, the middle) of digit `digit`
// (0..7: hours, minutes, seconds, frames) inside the band: where a reader samples it.
struct BlockAt {
    int x, y;
};
BlockAt segmentBlock(const Layout& l, int digit, int segment);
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
    uint32_t reserved = 0;  // the band's bytes, at the picture's end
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

}  // namespace sim::broadcast::clockband
