// The conversion against the full statement decoder. A conversion instance whose only callback is
// its character callback takes the conversion's own path; the same instance with a notification
// callback as well goes through the full decoder and the character callback, as every conversion
// once did. Fed the same bytes, both must return the same, write the same buffer and leave the
// same decoding state for the next conversion.
#pragma once

#include <cstdio>
#include <string>

#include "libs/charcode/jis2unicode.h"

namespace charcode_check {

using namespace charcode;

inline DWORD ignoreNotification(DWORD, const NotifyRecord*) { return 0; }

// A pair of conversion instances, the second one made to take the full decoder.
struct ConversionPair {
  DecoderInfo* fast = nullptr;
  DecoderInfo* full = nullptr;
  bool make() {
    if (!CreateConversionDecoder(&fast) || !CreateConversionDecoder(&full)) return false;
    full->OnNotify = ignoreNotification;
    return true;
  }
  ~ConversionPair() {
    AribCharCodeAPI_DestroyDecoder(&fast);
    AribCharCodeAPI_DestroyDecoder(&full);
  }
};

// The first field of the decoding state that differs, or null. Field by field: the records have
// padding that a copy need not keep.
inline const char* firstStateDifference(const DecoderInfo& a, const DecoderInfo& b) {
#define CHARCODE_SAME(field) \
  if (!(a.field == b.field)) return #field;
  CHARCODE_SAME(LocalInfo.G[0])
  CHARCODE_SAME(LocalInfo.G[1])
  CHARCODE_SAME(LocalInfo.G[2])
  CHARCODE_SAME(LocalInfo.G[3])
  CHARCODE_SAME(LocalInfo.GL)
  CHARCODE_SAME(LocalInfo.GR)
  CHARCODE_SAME(LocalInfo.SingleShiftSavedGL)
  CHARCODE_SAME(LocalInfo.SingleShift)
  CHARCODE_SAME(LocalInfo.ActivePositionX)
  CHARCODE_SAME(LocalInfo.ActivePositionY)
  CHARCODE_SAME(LocalInfo.CellWidth)
  CHARCODE_SAME(LocalInfo.CellHeight)
  CHARCODE_SAME(LocalInfo.DisplayFormat)
  CHARCODE_SAME(LocalInfo.WritingDirection)
  CHARCODE_SAME(LocalInfo.FormatWidth)
  CHARCODE_SAME(LocalInfo.FormatHeight)
  CHARCODE_SAME(LocalInfo.DisplayAreaWidth)
  CHARCODE_SAME(LocalInfo.DisplayAreaHeight)
  CHARCODE_SAME(LocalInfo.DisplayOriginX)
  CHARCODE_SAME(LocalInfo.DisplayOriginY)
  CHARCODE_SAME(LocalInfo.CharacterWidth)
  CHARCODE_SAME(LocalInfo.CharacterHeight)
  CHARCODE_SAME(LocalInfo.HorizontalSpacing)
  CHARCODE_SAME(LocalInfo.VerticalSpacing)
  CHARCODE_SAME(LocalInfo.HorizontalScale)
  CHARCODE_SAME(LocalInfo.VerticalScale)
  CHARCODE_SAME(LocalInfo.ForegroundColor)
  CHARCODE_SAME(LocalInfo.BackgroundColor)
  CHARCODE_SAME(LocalInfo.HalfToneForegroundColor)
  CHARCODE_SAME(LocalInfo.HalfToneBackgroundColor)
  CHARCODE_SAME(LocalInfo.Palette)
  CHARCODE_SAME(LocalInfo.ClearScreen)
  CHARCODE_SAME(LocalInfo.FlashingMode)
  CHARCODE_SAME(LocalInfo.ConcealMode)
  CHARCODE_SAME(LocalInfo.HighlightMode)
  CHARCODE_SAME(LocalInfo.PatternPolarity)
  CHARCODE_SAME(LocalInfo.WritingMode)
  CHARCODE_SAME(LocalInfo.Underline)
  CHARCODE_SAME(LocalInfo.RasterColor)
  CHARCODE_SAME(LocalInfo.RepeatCount)
  CHARCODE_SAME(LocalInfo.CurrentScrollMode)
  CHARCODE_SAME(LocalInfo.CurrentScrollSpeed)
  CHARCODE_SAME(LocalInfo.PreScanFlag)
  CHARCODE_SAME(LocalInfo.TimeHigh)
  CHARCODE_SAME(LocalInfo.TimeLow)
  CHARCODE_SAME(GlobalInfo.CurrentDataGroupSet)
  CHARCODE_SAME(GlobalInfo.CurrentPlane)
  CHARCODE_SAME(GlobalInfo.PreScanLayoutOverflow)
  CHARCODE_SAME(GlobalInfo.PreScanLineCount)
  CHARCODE_SAME(GlobalInfo.StatementMarked)
  for (DWORD i = 0; i < kPlaneCount; ++i) {
    CHARCODE_SAME(GlobalInfo.Plane[i].DisplayFormat)
    CHARCODE_SAME(GlobalInfo.Plane[i].WritingDirection)
    CHARCODE_SAME(GlobalInfo.Plane[i].FormatWidth)
    CHARCODE_SAME(GlobalInfo.Plane[i].FormatHeight)
    CHARCODE_SAME(GlobalInfo.Plane[i].DisplayAreaWidth)
    CHARCODE_SAME(GlobalInfo.Plane[i].DisplayAreaHeight)
    CHARCODE_SAME(GlobalInfo.Plane[i].DisplayOriginX)
    CHARCODE_SAME(GlobalInfo.Plane[i].DisplayOriginY)
    CHARCODE_SAME(GlobalInfo.Plane[i].CharacterWidth)
    CHARCODE_SAME(GlobalInfo.Plane[i].CharacterHeight)
    CHARCODE_SAME(GlobalInfo.Plane[i].HorizontalSpacing)
    CHARCODE_SAME(GlobalInfo.Plane[i].VerticalSpacing)
    CHARCODE_SAME(GlobalInfo.Plane[i].Coding)
    CHARCODE_SAME(GlobalInfo.Plane[i].BitmapShown)
  }
#undef CHARCODE_SAME
  return nullptr;
}

// Empty when both paths agree on `data`; otherwise what differed.
inline std::string conversionDifference(ConversionPair& pair, const BYTE* data, DWORD length) {
  WCHAR* fastBuffer = nullptr;
  WCHAR* fullBuffer = nullptr;
  DWORD fastCount = 0xDEAD;
  DWORD fullCount = 0xDEAD;
  const DWORD fastResult = ConvertStringJIS2UnicodeWithDecoder(pair.fast, data, length, &fastBuffer, &fastCount);
  const DWORD fullResult = ConvertStringJIS2UnicodeWithDecoder(pair.full, data, length, &fullBuffer, &fullCount);
  std::string difference;
  char text[160];
  if (fastResult != fullResult || fastCount != fullCount) {
    std::snprintf(text, sizeof(text), "result %u/%u, byte count %u/%u; ", fastResult, fullResult, fastCount,
                  fullCount);
    difference += text;
  } else if (fastResult == 1) {
    // The whole buffer: the units written and the zeros after them.
    const DWORD units = length == 0 ? 1 : length;
    for (DWORD i = 0; i < units; ++i) {
      if (fastBuffer[i] == fullBuffer[i]) continue;
      std::snprintf(text, sizeof(text), "unit %u: %04X/%04X; ", i, unsigned{fastBuffer[i]}, unsigned{fullBuffer[i]});
      difference += text;
      break;
    }
  }
  if (const char* field = firstStateDifference(*pair.fast, *pair.full)) {
    difference += "decoding state ";
    difference += field;
    difference += "; ";
  }
  if (fastResult == 1) ReleaseConvertedStringBuffer(fastBuffer);
  if (fullResult == 1) ReleaseConvertedStringBuffer(fullBuffer);
  return difference;
}

}  // namespace charcode_check
