// Inside the library: the 8-unit code statement decoder and the plane set-up it shares with the
// caption input paths.
#pragma once

#include "libs/charcode/aribcharcode.h"

namespace charcode {

// Graphic-set codes held in G0 to G3.
enum GraphicSet : DWORD {
  kSetKanji = 0,
  kSetAlphanumeric = 1,
  kSetHiragana = 2,
  kSetKatakana = 3,
  kSetMosaicA = 4,
  kSetMosaicD = 7,
  kSetProportionalAlphanumeric = 8,
  kSetProportionalHiragana = 9,
  kSetProportionalKatakana = 10,
  kSetJisKatakana = 11,
  kSetDrcs0 = 12,
  kSetDrcs1 = 13,
  kSetDrcs15 = 27,
  kSetMacro = 28,
  kSetLatin1 = 29,
  kSetLatin2 = 30,
  kSetLatinReserved = 31,
};

// Decodes one run of 8-unit code (a plain string, or one caption statement body). `dataGroupId`
// 0 is a plain string; otherwise the statement is decoded only when its language and set are the
// ones the instance follows. Returns 1 when the run was decoded, 0 when it was skipped.
DWORD AribCharCodeDecoderBody(DecoderInfo* info, const BYTE* data, DWORD length, DWORD timeHigh,
                              DWORD timeLow, DWORD dataGroupId);

// Where a conversion writes the UCS-2 unit of each character: at most `Capacity` units, counted
// in `Units`.
struct Ucs2Output {
  WCHAR* Buffer;
  DWORD Capacity;
  DWORD Units;
};

// Decodes a plain string exactly as AribCharCodeDecoderBody does with group 0 (the same state
// changes, the same characters in the same order), but writes each character's UCS-2 unit into
// `output` in place of building a character record for OnCharacter: the work of a conversion,
// whose callback keeps only the code. Characters with a DRCS glyph write nothing, as the
// conversion has no DRCS callback. OnAreaChange is still told of clear screens and area changes.
DWORD AribCharCodeConvertBody(DecoderInfo* info, const BYTE* data, DWORD length, Ucs2Output* output);

// The decode of a conversion: the same checks, serialisation and results as
// AribCharCodeAPI_Decoder. A plain-string instance whose only callback is the character callback
// (the shape of a conversion instance) is decoded with AribCharCodeConvertBody into `output`;
// any other instance is decoded as AribCharCodeAPI_Decoder decodes it, its callbacks seeing what
// they always saw (the conversion's character callback then fills the same buffer).
DWORD DecodeStringToUcs2(DecoderInfo* instance, const BYTE* data, DWORD length, Ucs2Output* output);

// 1 when a caption statement of this data group is to be shown: its set is the current one and
// its language is the one followed (or the instance follows any).
DWORD DataGroupFollowed(const DecoderInfo* info, DWORD dataGroupId);

// G0-G3 by DataType and LanguageClass; GL = G0, GR = G2, no single shift.
void SetDefaultDesignation(DecoderInfo* info);
// Sets a plane's format, writing direction, area and spacing from a display-format code.
void SetupPlaneDisplayFormat(DecoderInfo* info, DWORD plane, DWORD format);
// Starts a statement (or SWF): designations, the current plane's layout, colours and position.
void ResetPlane(DecoderInfo* info);
// Sends the area record of the current layout to OnAreaChange.
void NotifyAreaChange(DecoderInfo* info);

// The library's trace hook.
void AribTrace(const char* text, DWORD value);

}  // namespace charcode
