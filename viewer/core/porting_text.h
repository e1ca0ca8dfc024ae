// How the porting layer turns broadcast names into the texts of list rows: conversion by the
// device's network and the "ISDBT Location" setting, the language line for a missing name, digit
// blanking, the one-segment suffix and the channel-number prefixes.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32/types.h"

namespace viewer {

// Row texts are kept to 511 characters, as in the rows' 512-character buffers.
inline constexpr std::size_t kRowTextUnits = 511;

struct RowName {
  std::u16string text;
  bool converted = false;  // a broadcast text was converted (else: empty, or the language line)
};

// Converts `length` raw bytes: with the device on an ISDB network and location 1 through the
// media library's JIS conversion, otherwise through ConvertString; afterwards picks the broadcast
// font for the code page the conversion used. No bytes give language line 314 when
// `lineForMissing`, else an empty text.
RowName convertBroadcastName(const BYTE* bytes, std::size_t length, bool lineForMissing);

// Every ASCII and full-width digit becomes a blank.
void blankDigits(std::u16string& text);
// name + "(1" + language line 753 + ")".
void appendOneSegmentSuffix(std::u16string& text);

// "CH %d %s", "CH %d.%d %s" (high and low byte): `name` may be empty, which gives "CH %d " /
// "CH %d.%d ".
std::u16string channelPrefixed(WORD number, const std::u16string& name);
std::u16string channelDotPrefixed(WORD virtualChannel, const std::u16string& name);

// ASCII text as UTF-16.
std::u16string asciiText(const char* text);

}  // namespace viewer
