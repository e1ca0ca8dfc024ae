#include "sim/broadcast/dvb_subtitle.h"

namespace sim::broadcast {
namespace {

namespace segment {
constexpr uint8_t kPageComposition = 0x10;
constexpr uint8_t kRegionComposition = 0x11;
constexpr uint8_t kClutDefinition = 0x12;
constexpr uint8_t kObjectData = 0x13;
constexpr uint8_t kDisplayDefinition = 0x14;
constexpr uint8_t kEndOfDisplaySet = 0x80;
}  // namespace segment

constexpr uint8_t kRegionId = 0, kClutId = 0;
constexpr uint16_t kObjectId = 0;
// Colour table entries (4-bit): 1 black box, 2 white ink. Y = 0 would mean transparent, so black
// is studio black.
constexpr uint8_t kBoxColour = 1, kInkColour = 2;

void writeSegment(ts::ByteWriter& w, uint8_t type, const ts::Bytes& body) {
    w.u8(0x0F).u8(type).u16(kSubtitlePageId).u16(static_cast<unsigned>(body.size())).bytes(body);
}

// One field of the object: per line a 4-bit pixel-code string (every pixel a non-zero code, so no
// run codes are needed), its end signal, alignment, and the end-of-line code.
ts::Bytes pixelLines(const Mask& m) {
    ts::ByteWriter w;
    for (int y = 0; y < m.height; ++y) {
        w.u8(0x11);  // 4-bit/pixel code string
        for (int x = 0; x < m.width; ++x) w.bits(4, m.bits[static_cast<size_t>(y) * m.width + x] ? kInkColour : kBoxColour);
        w.bits(8, 0x00);  // '0000' '0' '000': end of string
        if (!w.aligned()) w.bits(4, 0);
        w.u8(0xF0);
    }
    return w.take();
}

}  // namespace

ts::Bytes dvbSubtitleDisplaySet(const ClockTime& clock, int width, int height, uint8_t version, uint8_t timeoutSeconds) {
    // The object holds the top field only; with no bottom-field data each line shows on both
    // fields, so the box is twice as tall on screen.
    const Mask mask = clockMask(clock, std::max(10, height / 12));
    const int regionW = mask.width, regionH = mask.height * 2;
    const int regionX = std::max(0, (width - regionW) / 2), regionY = std::max(0, height / 10);

    ts::ByteWriter w;
    w.u8(0x20).u8(0x00);  // data_identifier, subtitle_stream_id

    ts::ByteWriter dds;
    dds.bits(4, version).bits(1, 0).bits(3, 7).u16(static_cast<unsigned>(width - 1)).u16(static_cast<unsigned>(height - 1));
    writeSegment(w, segment::kDisplayDefinition, dds.take());

    ts::ByteWriter page;
    page.u8(timeoutSeconds).bits(4, version).bits(2, 2).bits(2, 3);  // mode change: a complete new page
    page.u8(kRegionId).u8(0xFF).u16(static_cast<unsigned>(regionX)).u16(static_cast<unsigned>(regionY));
    writeSegment(w, segment::kPageComposition, page.take());

    ts::ByteWriter region;
    region.u8(kRegionId).bits(4, version).bits(1, 1).bits(3, 7);
    region.u16(static_cast<unsigned>(regionW)).u16(static_cast<unsigned>(regionH));
    region.bits(3, 2).bits(3, 2).bits(2, 3);                        // 4-bit compatible, 4-bit deep
    region.u8(kClutId).u8(0).bits(4, kBoxColour).bits(2, 0).bits(2, 3);  // fill with the box colour
    region.u16(kObjectId).bits(2, 0).bits(2, 0).bits(12, 0).bits(4, 0xF).bits(12, 0);
    writeSegment(w, segment::kRegionComposition, region.take());

    ts::ByteWriter clut;
    clut.u8(kClutId).bits(4, version).bits(4, 0xF);
    struct Entry { uint8_t id, y, cr, cb, t; };
    const Entry entries[] = {{kBoxColour, 16, 128, 128, 0}, {kInkColour, 235, 128, 128, 0}};
    for (const auto& e : entries) clut.u8(e.id).bits(3, 0b010).bits(4, 0xF).bits(1, 1).u8(e.y).u8(e.cr).u8(e.cb).u8(e.t);
    writeSegment(w, segment::kClutDefinition, clut.take());

    ts::Bytes top = pixelLines(mask);
    ts::ByteWriter object;
    object.u16(kObjectId).bits(4, version).bits(2, 0).bits(1, 0).bits(1, 1);
    object.u16(static_cast<unsigned>(top.size())).u16(0).bytes(top);
    if ((top.size() & 1) == 0) object.u8(0);  // 8 stuffing bits keep the segment word-aligned
    writeSegment(w, segment::kObjectData, object.take());

    writeSegment(w, segment::kEndOfDisplaySet, {});
    w.u8(0xFF);  // end of PES data field
    return w.take();
}

}  // namespace sim::broadcast
