// Arbitrary broadcast bytes through the decoder: every input kind, data type, language class and
// plane size, then the same bytes through the JIS conversion (at most one unit per input byte).
// Byte 0 chooses the input kind (bits 0-1), data type (bits 2-3) and language class (bit 4);
// byte 1 the display area; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "libs/charcode/aribcharcode.h"
#include "libs/charcode/jis2unicode.h"

namespace {

using namespace charcode;

// Touch every field a caller may read, so that a bad record shows up under the sanitizers.
volatile DWORD sink = 0;

DWORD onCharacter(DWORD, const CharacterRecord* r) {
  for (BYTE i = 0; i < r->CodeLength; ++i) sink = sink + r->Code[i];
  if (r->CodeLength < 1 || r->CodeLength > 2) std::abort();
  sink = sink + r->X + r->Y + r->CellWidth + r->CellHeight;
  return 0;
}
DWORD onDrcs(DWORD, const DrcsCharacterRecord* r) {
  for (DWORD i = 0; i < r->PatternLength; ++i) sink = sink + r->Pattern[i];
  return 0;
}
DWORD onBitmap(DWORD, const BitmapRecord* r) {
  if (r->Data != nullptr && r->Height != 0) {
    for (DWORD i = 0; i < r->RowLength * r->Height; ++i) sink = sink + r->Data[i];
  }
  return 0;
}
DWORD onArea(DWORD, const AreaRecord* r) {
  sink = sink + r->AreaWidth;
  return 0;
}
DWORD onNotify(DWORD, const NotifyRecord* r) {
  sink = sink + r->Kind;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static DecoderInfo* converter = [] {
    DecoderInfo* info = nullptr;
    if (!CreateConversionDecoder(&info)) std::abort();
    return info;
  }();
  DecoderInfo* info = nullptr;
  if (!AribCharCodeAPI_CreateDecoder(&info)) std::abort();
  info->EntryParams.InputKind = data[0] & 3;
  info->EntryParams.DataType = (data[0] >> 2) & 3;
  info->EntryParams.LanguageClass = (data[0] >> 4) & 1;
  info->OnCharacter = onCharacter;
  info->OnDrcsCharacter = onDrcs;
  info->OnBitmap = onBitmap;
  info->OnAreaChange = onArea;
  info->OnNotify = onNotify;
  AribCharCodeAPI_SetDisplayArea(info, 0, data[1] * 8u, data[1] * 4u);
  const BYTE* input = data + 2;
  const DWORD length = static_cast<DWORD>(size - 2);
  AribCharCodeAPI_Decoder(info, input, length, 0, 0);
  AribCharCodeAPI_DestroyDecoder(&info);

  WCHAR* buffer = nullptr;
  DWORD count = 0;
  if (ConvertStringJIS2UnicodeWithDecoder(converter, input, length, &buffer, &count) != 1) std::abort();
  if (count > 2 * length || (count & 1) != 0) std::abort();
  ReleaseConvertedStringBuffer(buffer);
  return 0;
}
