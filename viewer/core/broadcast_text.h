// Broadcast text for display: service, provider and event names as the PSI/SI parser hands them
// over, in ARIB STD-B24 8-unit code (Japan) or DVB text with its character-table selector
// (ETSI EN 300 468 Annex A), turned into UTF-16; and the digit formatting of dates and times.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

// Converts `length` bytes of broadcast text by the "ISDBT Location" setting (see IsdbtLocation)
// and leaves the code page the text used in BroadcastCodePage. `scratch` holds at least
// length + 2 bytes, `output` at least length + 2 characters; the output is cleared first and is
// always terminated. Null pointers or a zero length leave an empty output and the code page as
// it was. The input bytes are never changed.
void ConvertString(const BYTE* input, WORD length, BYTE* scratch, WCHAR* output);

// JIS X 0208 pairs to Shift_JIS, written at output + offset; 0 (nothing written) for an odd count.
DWORD ConvertJisToSjis(const BYTE* jis, DWORD count, BYTE* output, WORD offset);

// The start date of an event as the parser keeps it.
struct BroadcastDate {
  WORD year;
  BYTE month;
  BYTE day;
};

// Clears `size` characters of `output`; with room for 12 writes "MM?DD?YYYY" (? = separator).
void FormatDateDigits(const BroadcastDate* date, DWORD size, WCHAR* output, WCHAR separator);
// `time` is hour, minute, second. Clears `size` characters; with room for 10 writes "hh?mm?ss".
void FormatTimeDigits(const BYTE* time, DWORD size, WCHAR* output, WCHAR separator);

// The primary screen in pixels.
void GetScreenSize(DWORD* width, DWORD* height);

}  // namespace viewer
