/*
 * Serialises ATSC multiple string structures, each count and length ahead of what it describes,
 * and cuts Latin text into segments for them.
 */
#include "sim/ts/atsc/tables.h"

namespace sim::ts::atsc {

Bytes multipleStringStructure(const std::vector<MultipleString>& strings) {
    ByteWriter w;
    w.u8(static_cast<uint8_t>(strings.size()));
    for (const auto& s : strings) {
        w.lang(s.lang).u8(static_cast<uint8_t>(s.segments.size()));
        for (const auto& seg : s.segments) w.u8(seg.compression).u8(seg.mode).u8(static_cast<uint8_t>(seg.bytes.size())).bytes(seg.bytes);
    }
    return w.take();
}

MultipleString latinString(std::string_view lang, std::string_view text) {
    MultipleString s;
    // lang is a view, so the caller's characters must outlive the returned value.
    s.lang = lang;
    // A segment holds at most 255 bytes: longer texts take several segments.
    for (size_t pos = 0; pos < text.size() || s.segments.empty(); pos += 255) {
        // 600 characters give segments of 255, 255 and 90; empty text gives one empty segment.
        std::string_view part = text.substr(std::min(pos, text.size()), 255);
        s.segments.push_back({0, 0, Bytes(part.begin(), part.end())});
        if (text.empty()) break;
    }
    return s;
}

}  // namespace sim::ts::atsc
