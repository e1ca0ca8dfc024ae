// JIS to UCS-2 conversion through the plain-string decoder.
#include "libs/charcode/jis2unicode.h"

#include <mutex>

#include "libs/charcode/decoder_body.h"
#include "libs/charcode/jis_table.h"
#include "libs/charcode/platform_layer.h"

namespace charcode {
namespace {

constexpr WORD kQuestionMark = 0x003F;
constexpr WORD kHalfWidthOffset = 0xFEC0;  // one-byte 0xA1-0xA5 -> U+FF61-U+FF65

// The conversion lock and the state of the conversion in progress, which the character callback
// (called with only an instance id) writes into.
std::mutex conversionLock;
// Zeroed whenever no conversion is running, so a character callback that arrives then finds a null
// Buffer and stores nothing.
Ucs2Output conversion{};

}  // namespace

WORD LookupJISX0208Unicode(WORD code) {
  const unsigned first = code >> 8;
  const unsigned second = code & 0xFF;
  if (first < 0x21 || first > 0x7E || second < 0x21 || second > 0x7E) return kQuestionMark;
  // Both bytes become 0-based here: 0x2422 reads row 3, cell 1. The range check above must come
  // first, as smaller bytes would wrap to huge unsigned indexes.
  const WORD unit = JisTableCell(first - 0x21, second - 0x21);
  return unit != 0 ? unit : kQuestionMark;
}

// `code` must hold at least one byte. Any length other than 2 is treated as a one-byte code, e.g.
// 0xA1 + 0xFEC0 = 0xFF61.
WORD Ucs2OfCharacterCode(const BYTE* code, DWORD codeLength) {
  if (codeLength == 2) return LookupJISX0208Unicode(static_cast<WORD>((code[0] << 8) | code[1]));
  const BYTE byte = code[0];
  return byte >= 0xA1 && byte <= 0xA5 ? static_cast<WORD>(byte + kHalfWidthOffset) : byte;
}

DWORD JIS2UnicodeCharacterCallback(DWORD, const CharacterRecord* record) {
  if (record == nullptr || record->Code == nullptr) return 0;
  const WORD unit = Ucs2OfCharacterCode(record->Code, record->CodeLength);
  // Once the buffer is full, further characters are dropped, but their unit is still returned.
  if (conversion.Buffer != nullptr && conversion.Units < conversion.Capacity) {
    conversion.Buffer[conversion.Units++] = static_cast<WCHAR>(unit);
  }
  return unit;
}

DWORD CreateConversionDecoder(DecoderInfo** out) {
  if (!AribCharCodeAPI_CreateDecoder(out)) return 0;
  DecoderInfo* info = *out;
  info->InstanceId = 0;
  info->EntryParams.InputKind = kInputPlainString;
  info->EntryParams.DataType = kDataCharacterString;
  info->EntryParams.LanguageClass = 0;
  info->EntryParams.CurrentSetLanguageID = 0;
  info->EntryParams.RequestedLanguageCode = 0;
  info->Reserved = nullptr;
  info->OnAreaChange = nullptr;
  // Stays null until ConvertStringJIS2UnicodeWithDecoder installs its callback for a conversion.
  info->OnCharacter = nullptr;
  info->OnDrcsCharacter = nullptr;
  info->OnBitmap = nullptr;
  info->OnNotify = nullptr;
  return 1;
}

DWORD ConvertStringJIS2UnicodeWithDecoder(DecoderInfo* decoder, const BYTE* input, DWORD length, WCHAR** buffer,
                                          DWORD* byteCount) {
  if (decoder == nullptr || buffer == nullptr || byteCount == nullptr || (input == nullptr && length != 0)) return 0;
  // Keeps the doubled byte count within a DWORD: 2 * 0x7FFFFFFF is 0xFFFFFFFE.
  if (length > 0x7FFFFFFF) return 0;
  // Held until return because `conversion` is shared by all instances. The mutex is not recursive,
  // so a callback run during the decode must not start another conversion.
  std::lock_guard<std::mutex> hold(conversionLock);
  void* block = nullptr;
  // Empty input still gets a one-unit block, which stays zero because the capacity set below is 0.
  const SIZE_T bytes = 2 * static_cast<SIZE_T>(length == 0 ? 1 : length);
  if (!AllocateMemory(&block, bytes)) return 0;
  FillMemoryBlock(block, 0, bytes);
  conversion = Ucs2Output{static_cast<WCHAR*>(block), length, 0};
  decoder->OnCharacter = JIS2UnicodeCharacterCallback;
  // The decode result is not passed on: the caller gets whatever units were written, and 1 means
  // only that the block was made.
  DecodeStringToUcs2(decoder, input, length, &conversion);
  *buffer = conversion.Buffer;
  *byteCount = 2 * conversion.Units;
  // The block now belongs to the caller, so the shared state must let go of it before the lock is
  // released.
  conversion = Ucs2Output{};
  return 1;
}

void ReleaseConvertedStringBuffer(WCHAR* buffer) {
  void* block = buffer;
  FreeMemory(&block);
}

}  // namespace charcode
