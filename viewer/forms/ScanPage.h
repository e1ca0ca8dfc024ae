// The menu window's scan page as data: what the user has chosen on it, and the scan request
// those choices make. The request is built from the choices alone, so it can be checked case by
// case without the page.
#pragma once

#include <string>

#include "platform/win32/types.h"
#include "viewer/core/channel_scan.h"

namespace forms {

enum class ScanMode { Automatic = 0, Manual = 1, Range = 2 };

// Reception switches: the bit each adds to ISDBScanDtvType.
inline constexpr DWORD kScanOneSegment = 0x01;
inline constexpr DWORD kScanThreeSegment = 0x02;
inline constexpr DWORD kScanFullSegment = 0x04;
inline constexpr DWORD kScanPassThrough = 0x08;
inline constexpr DWORD kScanBS = 0x10;
inline constexpr DWORD kScanCS = 0x20;

struct ScanPageChoices {
  DWORD isdb = 0;         // IsISDBNetwork: 0 on DVB devices
  DWORD location = 1;     // the "ISDBT Location" setting
  DWORD networkType = 0;  // QLN_CheckDigitalTVNetworkType
  ScanMode mode = ScanMode::Automatic;
  int country = 0;                  // selection of the country list
  bool networkListShown = false;    // the manual panel's network-type list
  int networkSelection = 0;
  int transponderSelection = 0;     // the manual panel's BS/CS list
  DWORD switchesOn = 0;             // bits of the switches on, read on the shown panel
  int threeSegmentSelection = 0;
  int manualBandwidth = 1;          // selections of the bandwidth lists (0..3: 5..8 MHz)
  int rangeBandwidth = 1;
  int area = 0;
  std::u16string manualField, rangeStartField, rangeEndField;
};

// The field a request could not be built from.
enum class ScanField { None, Manual, RangeStart, RangeEnd };

// Fills `request` (zeroed first) from the choices. A field the request reads must hold a decimal
// number that fits the request's field (a channel 0..65535, a frequency 0..4294967295 Hz);
// otherwise the field is named and the request must not be sent.
ScanField BuildScanRequest(const ScanPageChoices& choices, viewer::PROGRAM_SCAN_PARAMETER* request);

// The size a mode button's text is drawn at: from 7 x 14 down until it is no wider than
// `maxWidth`, never below kMinModeTextWidth (twice that high).
inline constexpr WORD kMinModeTextWidth = 4;
struct FittedText {
  WORD charWidth, charHeight;  // the font
  WORD width, height;          // the text's extent in it
};
FittedText FitModeButtonText(const char* face, const std::u16string& text, int maxWidth);

}  // namespace forms
