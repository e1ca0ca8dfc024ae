// Broadcast text to UCS-2: a plain-string decoder instance whose character callback maps each
// decoded character through the JIS X 0208 table with the ARIB additions.
#pragma once

#include "libs/charcode/aribcharcode.h"

namespace charcode {

// The UCS-2 unit of a two-byte JIS code (first byte * 256 + second byte); "?" (0x003F) when either
// byte is outside 0x21-0x7E or the cell is empty.
WORD LookupJISX0208Unicode(WORD code);

// The UCS-2 unit of a decoded character's code bytes (1 or 2 of them): a two-byte code through the
// table, one of 0xA1-0xA5 as the half-width symbols U+FF61-U+FF65, any other byte as itself.
WORD Ucs2OfCharacterCode(const BYTE* code, DWORD codeLength);

// The conversion's character callback: maps the character and appends it to the conversion
// buffer (while room is left). Returns the UCS-2 unit.
DWORD JIS2UnicodeCharacterCallback(DWORD instanceId, const CharacterRecord* record);

// Makes an instance set up for conversions: instance id 0, plain strings, string designations,
// Japanese sets, any language, no callbacks. 1/0 as AribCharCodeAPI_CreateDecoder.
DWORD CreateConversionDecoder(DecoderInfo** out);

// Converts `length` bytes of 8-unit code to UCS-2 with `decoder` (a conversion instance). On
// success *buffer is a zero-filled heap block of 2 * length bytes (at least one unit) that the
// caller frees with ReleaseConvertedStringBuffer, and *byteCount is 2 * the units written; at most
// `length` units are written. Returns 0, outputs untouched, without a decoder or memory.
// Conversions are serialised by the conversion lock. An instance set up by CreateConversionDecoder
// is decoded without the character records and cell layout that nothing here reads; one that a
// caller has given further callbacks goes through the full decoder, so that they are still called.
DWORD ConvertStringJIS2UnicodeWithDecoder(DecoderInfo* decoder, const BYTE* input, DWORD length, WCHAR** buffer,
                                          DWORD* byteCount);
void ReleaseConvertedStringBuffer(WCHAR* buffer);

}  // namespace charcode
