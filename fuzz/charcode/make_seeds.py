#!/usr/bin/env python3
"""Writes the seed inputs of the caption fuzz targets (run by hand; the seeds are checked in).

charcode_decoder_fuzz: byte 0 = input kind | data type << 2, byte 1 = display area, then the input.
charcode_bitmap_fuzz:  byte 0 = mode (0 inflate, 1 bitmap unit, 2 PNG image data, 3 DRCS unit).
"""
import binascii
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(data):
    return binascii.crc_hqx(data, 0)


def units(*pairs):
    out = b""
    for parameter, body in pairs:
        out += bytes([0x1F, parameter]) + len(body).to_bytes(3, "big") + body
    return out


def group(group_id, data):
    g = bytes([group_id << 2, 0, 0]) + struct.pack(">H", len(data)) + data
    return g + struct.pack(">H", crc16(g))


def management(languages=(b"jpn",), set_b=False):
    data = bytes([0x3F, len(languages)])
    for tag, code in enumerate(languages):
        data += bytes([(tag << 5) | 0x10 | 0x0A]) + code + bytes([0x80])
    data += (0).to_bytes(3, "big")
    return group(0x20 if set_b else 0x00, data)


def statement(number, *pairs):
    u = units(*pairs)
    return group(number, bytes([0x3F]) + len(u).to_bytes(3, "big") + u)


def payload(*groups, identifier=0x80):
    return bytes([identifier, 0xFF, 0xF0]) + b"".join(groups)


def pes(body, stream_id=0xBD, pts=0x123456789):
    if stream_id == 0xBF:
        return b"\x00\x00\x01\xBF" + struct.pack(">H", len(body)) + body
    p = pts
    pts_bytes = bytes([0x21 | ((p >> 29) & 0x0E), (p >> 22) & 0xFF, 0x01 | ((p >> 14) & 0xFE), (p >> 7) & 0xFF,
                       0x01 | ((p << 1) & 0xFE)])
    header = bytes([0x84, 0x80, 5]) + pts_bytes
    return b"\x00\x00\x01\xBD" + struct.pack(">H", len(header) + len(body)) + header + body


def packets(p, pid=0x130):
    out = b""
    counter = 0
    for at in range(0, len(p), 184):
        chunk = p[at:at + 184]
        start = 0x40 if at == 0 else 0
        head = bytes([0x47, start | (pid >> 8), pid & 0xFF])
        if len(chunk) == 184:
            out += head + bytes([0x10 | counter]) + chunk
        else:
            stuffing = 183 - len(chunk)
            af = bytes([stuffing]) + (bytes([0x00]) + b"\xFF" * (stuffing - 1) if stuffing > 0 else b"")
            out += head + bytes([0x30 | counter]) + af + chunk
        counter = (counter + 1) & 0x0F
    return out


def png_unit(x=0xFFFB, y=3, flc=b"\x11", width=10, height=10, depth=8, colour=0, split=1):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    row = 1 + (width * depth * {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour] + 7) // 8
    raw = bytes((i * 37) & 0xFF if i % row else (i // row) % 5 for i in range(row * height))
    z = zlib.compress(raw, 9)
    image = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    piece = (len(z) + split - 1) // split
    for at in range(0, len(z), piece):
        image += chunk(b"IDAT", z[at:at + piece])
    image += chunk(b"IEND", b"")
    return struct.pack(">HHB", x, y, len(flc)) + flc + image


DRCS = bytes([1]) + struct.pack(">HB", 0x4121, 1) + bytes([0x00, 0, 16, 18]) + b"\xA5" * 36
DRAW_DRCS = bytes([0x9B]) + b"16;18" + bytes([0x20, 0x57, 0x1B, 0x28, 0x20, 0x41, 0x21])
TEXT = bytes([0x0C, 0x30, 0x21, 0x30, 0x22, 0x0E, 0x41, 0x42, 0x0F, 0xA4, 0xA2])


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    captions = payload(management((b"jpn", b"eng")), statement(1, (0x30, DRCS), (0x20, DRAW_DRCS + TEXT)),
                       statement(2, (0x20, TEXT)), statement(1, (0x35, png_unit())))
    caption_pes = pes(captions)
    write("charcode_decoder_fuzz", "caption_ts", bytes([0 | 2 << 2, 120]) + packets(caption_pes))
    write("charcode_decoder_fuzz", "caption_pes", bytes([1 | 2 << 2, 120]) + caption_pes)
    write("charcode_decoder_fuzz", "caption_set_b", bytes([2 | 2 << 2, 120]) +
          payload(management(set_b=True), statement(0x21, (0x20, TEXT)), statement(1, (0x20, TEXT))))
    write("charcode_decoder_fuzz", "superimpose_pes", bytes([1 | 1 << 2, 120]) +
          pes(payload(management(), statement(1, (0x20, TEXT)), identifier=0x81), stream_id=0xBF))

    data = bytes((i * i) & 0xFF for i in range(3000)) + b"caption " * 200
    for level in (0, 1, 9):
        write("charcode_bitmap_fuzz", "inflate_level%d" % level, bytes([0, 63]) + zlib.compress(data, level)[2:])
    fixed = zlib.compressobj(6, zlib.DEFLATED, -15, 8, zlib.Z_FIXED)
    write("charcode_bitmap_fuzz", "inflate_fixed", bytes([0, 0]) + fixed.compress(data) + fixed.flush())
    write("charcode_bitmap_fuzz", "bitmap_gray", bytes([1]) + png_unit())
    write("charcode_bitmap_fuzz", "bitmap_rgba_split", bytes([1]) + png_unit(7, 0xFFFF, b"", 5, 4, 16, 6, 3))
    write("charcode_bitmap_fuzz", "bitmap_palette", bytes([1]) + png_unit(0, 0, b"\x01\x02", 13, 7, 2, 3))
    write("charcode_bitmap_fuzz", "image_data", bytes([2, 9, 10, 8, 0]) + zlib.compress(bytes(110), 9)[2:])
    write("charcode_bitmap_fuzz", "drcs", bytes([3]) + DRCS)


if __name__ == "__main__":
    main()
