// Broadcast text to UCS-2: a plain-string decoder instance whose character callback maps each
// decoded character through the JIS X 0208 table with the ARIB additions.
#pragma once

#include "libs/charcode/aribcharcode.h"

namespace charcode {

// The UCS-2 unit of a two-byte JIS code (first byte * 256 + second byte); "?" (0x003F) when either
// byte is outside 0x21-0x7E or the cell is empty.
WORD LookupJISX0208Unicode(WORD code);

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
// Conversions are serialised by the conversion lock.
DWORD ConvertStringJIS2UnicodeWithDecoder(DecoderInfo* decoder, const BYTE* input, DWORD length, WCHAR** buffer,
                                          DWORD* byteCount);
void ReleaseConvertedStringBuffer(WCHAR* buffer);

}  // namespace charcode
