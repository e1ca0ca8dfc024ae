// The inflater and the caption bitmap and DRCS units on arbitrary bytes. Byte 0 chooses the mode:
//   0: the bytes as deflate data after a zlib header, read in pieces of (byte 1 + 1) bytes and
//      checked against zlib: both accept with the same output, or both refuse;
//   1: the bytes as a bitmap data unit inside a caption statement (with a good CRC);
//   2: the bytes as the image data of a PNG whose header (width, height, depth, colour type) is
//      taken from bytes 1-4;
//   3: the bytes as a DRCS data unit, followed by a statement that draws DRCS characters.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "libs/charcode/aribcharcode.h"
#include "libs/charcode/caption_input.h"
#include "libs/charcode/inflate.h"
#include "libs/charcode/platform_layer.h"

namespace {

using namespace charcode;
using Bytes = std::vector<BYTE>;

constexpr DWORD kFuzzOutputLimit = 8u * 1024u * 1024u;

volatile DWORD sink = 0;

DWORD onBitmap(DWORD, const BitmapRecord* r) {
  for (DWORD i = 0; i < r->RowLength * r->Height; ++i) sink = sink + r->Data[i];
  for (DWORD i = 0; i < r->FlcColourCount; ++i) sink = sink + r->FlcColours[i];
  if (r->VisibleHeight > r->Height) std::abort();
  return 0;
}
DWORD onDrcs(DWORD, const DrcsCharacterRecord* r) {
  for (DWORD i = 0; i < r->PatternLength; ++i) sink = sink + r->Pattern[i];
  return 0;
}
DWORD onCharacter(DWORD, const CharacterRecord* r) {
  sink = sink + r->Code[0];
  return 0;
}

bool zlibRaw(const Bytes& deflate, Bytes& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<BYTE*>(deflate.data());
  z.avail_in = static_cast<uInt>(deflate.size());
  int status = Z_OK;
  BYTE chunk[65536];
  do {
    z.next_out = chunk;
    z.avail_out = sizeof(chunk);
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof(chunk) - z.avail_out));
  } while (status == Z_OK && (z.avail_in > 0 || z.avail_out == 0) && out.size() <= kFuzzOutputLimit);
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

void differential(const BYTE* data, size_t size) {
  if (size < 1) return;
  const size_t piece = data[0] + 1u;
  Bytes deflate(data + 1, data + size);
  Bytes stream = {0x78, 0x9C};
  stream.insert(stream.end(), deflate.begin(), deflate.end());
  std::vector<InflateInputBuffer> buffers;
  for (size_t at = 0; at < stream.size(); at += piece) {
    buffers.push_back({stream.data() + at, static_cast<DWORD>(std::min(piece, stream.size() - at)), nullptr});
  }
  for (size_t i = 0; i + 1 < buffers.size(); ++i) buffers[i].Next = &buffers[i + 1];
  InflateOutput out{};
  const LONG result = InflateZlibStream(buffers.data(), &out, kFuzzOutputLimit);
  if (out.Used > out.Capacity || out.Used > kFuzzOutputLimit) std::abort();
  if (result != kInflateOk && result != kInflateInputExhausted && result != kInflateInvalidData &&
      result != kInflateOutOfMemory) {
    std::abort();
  }
  if (result != kInflateOutOfMemory) {
    Bytes expected;
    const bool zlibAccepts = zlibRaw(deflate, expected);
    if (zlibAccepts != (result == kInflateOk)) std::abort();
    if (zlibAccepts && (expected.size() != out.Used || !std::equal(expected.begin(), expected.end(), out.Data))) {
      std::abort();
    }
  }
  void* block = out.Data;
  FreeMemory(&block);
}

void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<BYTE>(v >> shift));
}
void chunk(Bytes& png, const char* type, const BYTE* data, size_t size) {
  put32(png, static_cast<uint32_t>(size));
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data, data + size);
  put32(png, 0);  // not checked
}

// One caption statement of language 1 holding a single data unit, as a PES payload.
Bytes statementPayload(BYTE parameter, const Bytes& unit, const Bytes& body = {}) {
  Bytes units = {0x1F, parameter, static_cast<BYTE>(unit.size() >> 16), static_cast<BYTE>(unit.size() >> 8),
                 static_cast<BYTE>(unit.size())};
  units.insert(units.end(), unit.begin(), unit.end());
  if (!body.empty()) {
    units.insert(units.end(), {0x1F, 0x20, 0, 0, static_cast<BYTE>(body.size())});
    units.insert(units.end(), body.begin(), body.end());
  }
  Bytes group = {0x04, 0, 0, 0, 0, 0x3F, static_cast<BYTE>(units.size() >> 16), static_cast<BYTE>(units.size() >> 8),
                 static_cast<BYTE>(units.size())};
  group.insert(group.end(), units.begin(), units.end());
  const DWORD size = static_cast<DWORD>(group.size() - 5);
  group[3] = static_cast<BYTE>(size >> 8);
  group[4] = static_cast<BYTE>(size);
  const WORD crc = CalculateCrc16(group.data(), static_cast<DWORD>(group.size()));
  group.push_back(static_cast<BYTE>(crc >> 8));
  group.push_back(static_cast<BYTE>(crc));
  Bytes payload = {0x80, 0xFF, 0xF0};
  payload.insert(payload.end(), group.begin(), group.end());
  return payload;
}

void decodeCaption(const Bytes& payload) {
  DecoderInfo* info = nullptr;
  if (!AribCharCodeAPI_CreateDecoder(&info)) std::abort();
  info->EntryParams.InputKind = kInputCaptionPayload;
  info->EntryParams.DataType = kDataCaption;
  info->OnBitmap = onBitmap;
  info->OnDrcsCharacter = onDrcs;
  info->OnCharacter = onCharacter;
  if (AribCharCodeAPI_Decoder(info, payload.data(), static_cast<DWORD>(payload.size()), 0, 0) != 1) std::abort();
  AribCharCodeAPI_DestroyDecoder(&info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 60000) return 0;
  const BYTE mode = data[0] & 3;
  const BYTE* rest = data + 1;
  const size_t restSize = size - 1;
  switch (mode) {
    case 0:
      differential(rest, restSize);
      break;
    case 1:
      decodeCaption(statementPayload(0x35, Bytes(rest, rest + restSize)));
      break;
    case 2: {
      if (restSize < 4) return 0;
      static const BYTE kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
      Bytes unit = {0xFF, 0xF0, 0x00, 0x10, 0x02, 0x11, 0x22};
      unit.insert(unit.end(), kSignature, kSignature + 8);
      Bytes header;
      put32(header, rest[0] + 1u);
      put32(header, rest[1]);
      header.push_back(rest[2]);
      header.push_back(rest[3]);
      header.insert(header.end(), {0, 0, 0});
      chunk(unit, "IHDR", header.data(), header.size());
      const BYTE zlibHeader[2] = {0x78, 0x9C};
      chunk(unit, "IDAT", zlibHeader, 2);  // the stream continues in the next chunk
      chunk(unit, "IDAT", rest + 4, restSize - 4);
      chunk(unit, "IEND", nullptr, 0);
      decodeCaption(statementPayload(0x35, unit));
      break;
    }
    default: {
      // SSM 16;18, DRCS-1 into G0 and two characters; two-byte DRCS into G1 and one character.
      const Bytes body = {0x9B, '1', '6', ';', '1', '8', 0x20, 0x57, 0x1B, 0x28, 0x20, 0x41, 0x21, 0x22,
                          0x1B, 0x24, 0x29, 0x20, 0x40, 0x0E, 0x21, 0x21};
      decodeCaption(statementPayload(0x30, Bytes(rest, rest + restSize), body));
      break;
    }
  }
  return 0;
}
