/*
 * Serialises captions from the inside out: data units go into a management or statement body, that
 * body becomes the data of a DataGroup, and built groups are joined behind a three-byte header as
 * a PES payload. The caller passes the bytes of one step to the next, so lengths and CRCs are
 * computed over content that is already final. No state is kept between calls.
 */
#include "sim/ts/isdb/caption.h"

#include "sim/ts/crc.h"

namespace sim::ts::isdb {

Bytes writeDataUnits(const std::vector<DataUnit>& units) {
    ByteWriter w;
    for (const auto& u : units) w.u8(data_unit::kSeparator).u8(u.parameter).u24(static_cast<uint32_t>(u.data.size())).bytes(u.data);
    return w.take();
}

Bytes drcsData(const std::vector<DrcsCharacter>& characters) {
    ByteWriter w;
    w.u8(static_cast<uint8_t>(characters.size()));
    for (const auto& c : characters) {
        w.u16(c.characterCode).u8(static_cast<uint8_t>(c.fonts.size()));
        for (const auto& f : c.fonts) {
            w.bits(4, f.fontId).bits(4, f.mode);
            // Modes 0 and 1 write no pattern length, so a reader derives it from the dimensions:
            // 16 x 18 at depth 0 is 288 bits, and pattern must then hold 36 bytes. Other modes
            // write a 16-bit length.
            if (f.mode <= 1) {
                w.u8(f.depth).u8(f.width).u8(f.height).bytes(f.pattern);
            } else {
                w.u8(f.regionX).u8(f.regionY).u16(static_cast<unsigned>(f.pattern.size())).bytes(f.pattern);
            }
        }
    }
    return w.take();
}

Bytes CaptionManagement::build() const {
    ByteWriter w;
    w.bits(2, tmd).bits(6, 0x3F);
    // 36 time bits and 4 filler bits make five whole bytes, keeping what follows byte-aligned.
    if (tmd == 2) w.bits(36, otm).bits(4, 0xF);
    w.u8(static_cast<uint8_t>(languages.size()));
    for (const auto& l : languages) {
        w.bits(3, l.languageTag).bits(1, 1).bits(4, l.dmf);
        // An unset dc still goes out as 0, because a DMF in this range tells the reader the byte
        // is present.
        if (l.dmf >= 0x0C && l.dmf <= 0x0E) w.u8(l.dc.value_or(0));
        w.lang(l.lang).bits(4, l.format).bits(2, l.tcs).bits(2, l.rollupMode);
    }
    Bytes unitBytes = writeDataUnits(units);
    w.u24(static_cast<uint32_t>(unitBytes.size())).bytes(unitBytes);
    return w.take();
}

Bytes CaptionStatement::build() const {
    ByteWriter w;
    w.bits(2, tmd).bits(6, 0x3F);
    if (tmd == 1 || tmd == 2) w.bits(36, stm).bits(4, 0xF);
    Bytes unitBytes = writeDataUnits(units);
    w.u24(static_cast<uint32_t>(unitBytes.size())).bytes(unitBytes);
    return w.take();
}

Bytes DataGroup::build() const {
    ByteWriter w;
    w.bits(6, id).bits(2, version).u8(linkNumber).u8(lastLinkNumber).u16(static_cast<unsigned>(data.size())).bytes(data);
    Bytes out = w.take();
    // The CRC covers the five header bytes and the data, so it is taken before its own two bytes
    // are appended.
    uint16_t crc = crc16Ccitt(out);
    if (corruptCrc) crc ^= 1;
    ByteWriter(out).u16(crc);
    return out;
}

Bytes pesDataPacket(const std::vector<Bytes>& dataGroups, uint8_t dataIdentifier) {
    ByteWriter w;
    w.u8(dataIdentifier).u8(0xFF).bits(4, 0xF).bits(4, 0);
    for (const auto& g : dataGroups) w.bytes(g);
    return w.take();
}

PesPacket captionPes(const std::vector<Bytes>& dataGroups, uint64_t pts) {
    PesPacket p;
    p.streamId = stream_id::kPrivateStream1;
    p.pts = pts;
    p.dataAlignment = true;
    p.payload = pesDataPacket(dataGroups);
    return p;
}

PesPacket captionPes(const Bytes& dataGroup, uint64_t pts) { return captionPes(std::vector<Bytes>{dataGroup}, pts); }

PesPacket superimposePes(const std::vector<Bytes>& dataGroups) {
    PesPacket p;
    p.streamId = stream_id::kPrivateStream2;
    p.payload = pesDataPacket(dataGroups, kSuperimposeDataIdentifier);
    return p;
}

}  // namespace sim::ts::isdb
