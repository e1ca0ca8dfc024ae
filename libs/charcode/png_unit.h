// Bitmap data units of captions: a position, flashing colours and a PNG image whose image data the
// library inflates and hands to OnBitmap as scanlines (each still led by its filter byte).
#pragma once

#include "libs/charcode/aribcharcode.h"

namespace charcode {

enum PngChunkType : DWORD {
  kChunkIHDR = 0,
  kChunkPLTE = 1,
  kChunkIDAT = 2,
  kChunkIEND = 3,
  kChunkbKGD = 4,
  kChunkcHRM = 5,
  kChunkgAMA = 6,
  kChunkhIST = 7,
  kChunkpHYs = 8,
  kChunksBIT = 9,
  kChunktEXt = 10,
  kChunktIME = 11,
  kChunktRNS = 12,
  kChunkzTXt = 13,
  kChunkOther = 14,
};

DWORD GetPngChunkType(const BYTE* tag);
DWORD CheckPngSignature(const BYTE* data, DWORD length);
void DecodePngDataUnit(DecoderInfo* info, const BYTE* data, DWORD length);

}  // namespace charcode
