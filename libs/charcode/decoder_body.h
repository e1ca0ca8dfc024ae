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
