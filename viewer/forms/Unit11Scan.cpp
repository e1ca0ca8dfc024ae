// The menu window's scan page: the sub-panel that covers the channel list with three mode panels
// (automatic, manual, range) and the progress panel, configured for the device each time it
// opens; the request its choices make; and running a scan from its Start button, with the
// windows' controls held still while the scan pumps messages, until the channel list comes back.
#include <QProgressBar>
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/shell.h"
#include "platform/win32/codepage.h"
#include "viewer/core/channel_plans.h"
#include "viewer/core/channel_scan.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/control_state.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/text_fit.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/ScanPage.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles, flags, the page's choices

// A reception switch: its two pictures (off, on) and its label, on one mode panel's frame.
#define DTV_SWITCH(panel, kind, label, x, y, lx, ly, lw, flags)                                                       \
  {u"Image_" panel "_" kind "_DigitalRadio_Disable", Class::Image, u"Panel_Scan_" panel "_Frame", x, y, 17, 16,        \
   "Image_Scan_Switch_Disable", (flags) | kHand, kPlain},                                                              \
  {u"Image_" panel "_" kind "_DigitalRadio_Enable", Class::Image, u"Panel_Scan_" panel "_Frame", x, y, 17, 16,         \
   "Image_Scan_Switch_Enable", kHand, kPlain},                                                                         \
  {u"Label_" panel "_" label, Class::TntLabel, u"Panel_Scan_" panel "_Frame", lx, ly, lw, 16, nullptr, flags, kPlain}
// Stacks a button's three pictures in one rectangle. The _M and _P pictures carry no kVisible, so
// they start hidden and the handlers in wireScanPage show them. Because a later row lies above an
// earlier one, a shown _M or _P covers _N and _N can stay visible beneath.
#define DTV_TRIO(name, parent, x, y, w, h, picture, flagsN)                                                            \
  {u"" name "_N", Class::Image, u"" parent, x, y, w, h, picture "_N", flagsN, kPlain},                                 \
  {u"" name "_M", Class::Image, u"" parent, x, y, w, h, picture "_M", kHand, kPlain},                                  \
  {u"" name "_P", Class::Image, u"" parent, x, y, w, h, picture "_P", 0, kPlain}

// The page, in the order of its design (a later row lies above an earlier one).
const ComponentRow kScanComponents[] = {
    {u"Image_Page1_Sub_Panel", Class::Image, u"Panel_Page1_CHList_SubScanPanel", 0, 0, 268, 351, "Image_Page", kVisible, kHoverReset},
    {u"Image_Page1_Sub_Panel_BackGround", Class::Image, u"Panel_Page1_CHList_SubScanPanel", 4, 6, 260, 339, "Image_Page1_Sub_Panel_BackGround", kVisible, kHoverReset},
    {u"Image_AutoScan_Button_N", Class::Image, u"Panel_Page1_CHList_SubScanPanel", 7, 24, 85, 21, "Image_ScanMode_Button_N", kVisible | kHand, kNormal},
    {u"Image_AutoScan_Button_M", Class::Image, u"Panel_Page1_CHList_SubScanPanel", 7, 24, 85, 21, "Image_ScanMode_Button_M", kHand, kPlain},
    {u"Image_AutoScan_Button_P", Class::Image, u"Panel_Page1_CHList_SubScanPanel", 7, 24, 85, 21, "Image_ScanMode_Button_P", 0, kHoverReset},
    {u"Image_MenulScan_Button_N", Class::Image, u"Panel_Page1_CHList_SubScanPanel", 92, 24, 85, 21, "Image_ScanMode_Button_N", kVisible | kHand, kNormal},
    {u"Image_MenulScan_Button_M", Class::Image, u"Panel_Page1_CHList_SubScanPanel", 92, 24, 85, 21, "Image_ScanMode_Button_M", kHand, kPlain},
    {u"Image_MenulScan_Button_P", Class::Image, u"Panel_Page1_CHList_SubScanPanel", 92, 24, 85, 21, "Image_ScanMode_Button_P", 0, kHoverReset},
    {u"Image_RangeScan_Button_N", Class::Image, u"Panel_Page1_CHList_SubScanPanel", 177, 24, 85, 21, "Image_ScanMode_Button_N", kVisible | kHand, kNormal},
    {u"Image_RangeScan_Button_M", Class::Image, u"Panel_Page1_CHList_SubScanPanel", 177, 24, 85, 21, "Image_ScanMode_Button_M", kHand, kPlain},
    {u"Image_RangeScan_Button_P", Class::Image, u"Panel_Page1_CHList_SubScanPanel", 177, 24, 85, 21, "Image_ScanMode_Button_P", 0, kHoverReset},
    // The automatic panel.
    {u"Panel_Scan_AutoScan", Class::Panel, u"Panel_Page1_CHList_SubScanPanel", 7, 45, 255, 145, nullptr, kVisible, kPlain},
    {u"Panel_Scan_AutoScan_Frame", Class::Panel, u"Panel_Scan_AutoScan", 6, 9, 243, 128, nullptr, kVisible, kPlain},
    {u"RadioButton_Country_Slect", Class::RadioButton, u"Panel_Scan_AutoScan_Frame", 8, 1, 180, 29, nullptr, kVisible, kPlain},
    {u"ComboBox_Country_Select", Class::ComboBox, u"Panel_Scan_AutoScan_Frame", 31, 28, 196, 23, nullptr, kVisible, kPlain},
    {u"RadioButton_Full_Range", Class::RadioButton, u"Panel_Scan_AutoScan_Frame", 8, 63, 180, 26, nullptr, 0, kPlain},
    DTV_SWITCH("AutoScan", "BS", "BS", 6, 56, 39, 56, 75, kVisible),
    DTV_SWITCH("AutoScan", "CS", "CS", 118, 56, 149, 56, 90, kVisible),
    DTV_SWITCH("AutoScan", "PassThrough", "CATV_PassThrough", 6, 80, 25, 80, 210, kVisible),
    DTV_SWITCH("AutoScan", "1Seg", "1Seg", 6, 104, 25, 104, 95, kVisible),
    DTV_SWITCH("AutoScan", "3Seg", "3Seg", 123, 104, 142, 104, 95, 0),
    // The manual panel: the channel list is made after the field, so that it lies above it.
    {u"Panel_Scan_ManualScan", Class::Panel, u"Panel_Page1_CHList_SubScanPanel", 7, 45, 255, 145, nullptr, 0, kPlain},
    {u"Panel_Scan_ManualScan_Frame", Class::Panel, u"Panel_Scan_ManualScan", 6, 9, 243, 128, nullptr, kVisible, kPlain},
    {u"Label_MenulScan_BandwidthOrNetWorkType", Class::TntLabel, u"Panel_Scan_ManualScan_Frame", 10, 19, 80, 16, nullptr, kVisible, kPlain},
    {u"ComboBox_ManualScan_BandwidthOrNetWorkType", Class::ComboBox, u"Panel_Scan_ManualScan_Frame", 99, 17, 135, 21, nullptr, kVisible, kPlain},
    {u"Label_MenulScan_FrequencyOrChannel", Class::TntLabel, u"Panel_Scan_ManualScan_Frame", 10, 42, 80, 17, nullptr, kVisible, kPlain},
    {u"Edit_MenulScan_SlectFrequencyOrChannel", Class::Edit, u"Panel_Scan_ManualScan_Frame", 99, 40, 135, 21, nullptr, kVisible, kPlain},
    {u"ComboBox_ManualScan_ChannelNumber", Class::ComboBox, u"Panel_Scan_ManualScan_Frame", 99, 44, 135, 21, nullptr, 0, kPlain},
    DTV_SWITCH("ManualScan", "PassThrough", "CATV_PassThrough", 6, 80, 25, 80, 210, kVisible),
    DTV_SWITCH("ManualScan", "1Seg", "1Seg", 6, 104, 25, 104, 95, kVisible),
    DTV_SWITCH("ManualScan", "3Seg", "3Seg", 6, 104, 25, 104, 95, 0),
    {u"ComboBox_ManualScan_3SegList", Class::ComboBox, u"Panel_Scan_ManualScan_Frame", 6, 102, 170, 21, nullptr, 0, kPlain},
    // The range panel; the unit labels lie beyond the frame's right edge, which clips them.
    {u"Panel_Scan_RangeScan", Class::Panel, u"Panel_Page1_CHList_SubScanPanel", 7, 45, 255, 145, nullptr, 0, kPlain},
    {u"Panel_Scan_RangeScan_Frame", Class::Panel, u"Panel_Scan_RangeScan", 6, 9, 243, 128, nullptr, kVisible, kPlain},
    {u"Label_RangeScan_BandwidthOrRegaion", Class::TntLabel, u"Panel_Scan_RangeScan_Frame", 6, 19, 80, 16, nullptr, kVisible, kPlain},
    {u"ComboBox_RangeScan_Bandwidth", Class::ComboBox, u"Panel_Scan_RangeScan_Frame", 99, 17, 135, 21, nullptr, kVisible, kPlain},
    {u"ComboBox_RangeScan_Area", Class::ComboBox, u"Panel_Scan_RangeScan_Frame", 98, 17, 135, 21, nullptr, kVisible, kPlain},
    {u"Label_RangeScan_Frequency", Class::TntLabel, u"Panel_Scan_RangeScan_Frame", 9, 46, 80, 13, nullptr, kVisible, kPlain},
    {u"Edit_RangeScanStartFrequencyOrStartChannel", Class::Edit, u"Panel_Scan_RangeScan_Frame", 99, 44, 135, 21, nullptr, kVisible, kPlain},
    {u"Label_HzString1", Class::TntLabel, u"Panel_Scan_RangeScan_Frame", 255, 46, 16, 16, nullptr, kVisible, kPlain},
    {u"Label_ToString", Class::TntLabel, u"Panel_Scan_RangeScan_Frame", 21, 73, 70, 16, nullptr, kVisible, kPlain},
    {u"Edit_RangeScanEndFrequencyOrEndChannel", Class::Edit, u"Panel_Scan_RangeScan_Frame", 99, 71, 135, 21, nullptr, kVisible, kPlain},
    {u"Label_HzString2", Class::TntLabel, u"Panel_Scan_RangeScan_Frame", 255, 73, 16, 16, nullptr, kVisible, kPlain},
    DTV_SWITCH("RangeScan", "BS", "BS", 6, 56, 39, 56, 75, kVisible),
    DTV_SWITCH("RangeScan", "CS", "CS", 118, 56, 149, 56, 90, kVisible),
    DTV_SWITCH("RangeScan", "PassThrough", "CATV_PassThrough", 6, 80, 25, 80, 210, kVisible),
    DTV_SWITCH("RangeScan", "1Seg", "1Seg", 6, 104, 25, 104, 95, kVisible),
    DTV_SWITCH("RangeScan", "3Seg", "3Seg", 123, 104, 142, 104, 95, 0),
    // The progress panel.
    {u"Panel_Scan_Pro", Class::Panel, u"Panel_Page1_CHList_SubScanPanel", 7, 195, 255, 133, nullptr, kVisible, kPlain},
    {u"Label_ScanProgressReport", Class::TntLabel, u"Panel_Scan_Pro", 5, 7, 245, 28, nullptr, kVisible, kPlain},
    {u"ProgressBar_Scan", Class::ProgressBar, u"Panel_Scan_Pro", 10, 40, 235, 24, nullptr, kVisible, kPlain},
    DTV_TRIO("Image_Scan_StartScan", "Panel_Scan_Pro", 2, 72, 124, 34, "Image_Scan_Button", kVisible | kHand),
    DTV_TRIO("Image_Scan_StopScan", "Panel_Scan_Pro", 129, 72, 124, 34, "Image_Scan_Button", kVisible | kHand),
    {u"Label_Available_channel", Class::TntLabel, u"Panel_Scan_Pro", 7, 110, 170, 21, nullptr, 0, kPlain},
    {u"Label_Available_channel_Count", Class::TntLabel, u"Panel_Scan_Pro", 184, 110, 49, 21, nullptr, 0, kPlain},
};

#undef DTV_SWITCH
#undef DTV_TRIO

// The mode panels' colour (RGB 186, 206, 235).
constexpr TColor kModePanelColor = 0xEBCEBA;
// Text colours of the mode buttons and of Start and Stop: normal, mouse-over, pressed.
constexpr TColor kModeTextColors[3] = {0x000000, 0x8A4A1D, 0xF5F1EE};
// TColor keeps blue in the high byte and red in the low one, the same layout as a COLORREF, which
// is why drawButtonText can cast these values directly. 0xAE917D is therefore red 125, green 145,
// blue 174.
constexpr TColor kStartStopTextColors[3] = {0xF5F1EE, 0xFFFFFF, 0xAE917D};
// Fields' tops as percentages of the frame's height (128), integer division.
constexpr int kFrameHeight = 128;
// The division drops the remainder: 34 gives 4352 / 100 = 43, 35 gives 44, 13 gives 16 and 63
// gives 80. UpdateScanOptions places a label one to three percent lower than its field so that the
// two texts look level.
constexpr int percentOfFrame(int percent) { return kFrameHeight * percent / 100; }

// Name endings in the order normal, mouse-over, pressed. The two text colour arrays are indexed
// with the same number, so the orders have to stay the same.
const char16_t* const kStates[3] = {u"_N", u"_M", u"_P"};
// The index is the scan mode: 0 automatic, 1 manual, 2 range. The panel names, caption lines,
// kSwitchPanels and kAuto, kManual and kRange share it, and ReadScanPageChoices casts it to
// forms::ScanMode. The spelling "MenulScan" is part of the component names in the table and must
// match them.
const char16_t* const kModeStems[3] = {u"Image_AutoScan_Button", u"Image_MenulScan_Button", u"Image_RangeScan_Button"};
const char16_t* const kModePanels[3] = {u"Panel_Scan_AutoScan", u"Panel_Scan_ManualScan", u"Panel_Scan_RangeScan"};
constexpr viewer::TextLine kModeTextLines[3] = {87, 88, 89};

// The switches: the panels carry each kind as the table says; a switch that is on adds its bit.
constexpr int kAuto = 0, kManual = 1, kRange = 2;
// The middle part of the switches' component names. Here the manual panel is spelled "ManualScan",
// unlike the stem of its mode button.
const char16_t* const kSwitchPanels[3] = {u"AutoScan", u"ManualScan", u"RangeScan"};
// Ties one kind of switch to its component names, its request bit and its caption. Picture and
// label have separate name parts because they differ for pass-through: "PassThrough" in the
// pictures, "CATV_PassThrough" in the label.
struct SwitchKind {
  const char16_t* picture;
  const char16_t* label;
  DWORD bit;
  viewer::TextLine line;
  bool on[3];  // carried by the automatic, manual, range panel
};
// These values index kSwitches, so both lists must keep the same order; kSwitchKinds, the last
// one, is the count that sizes the array and ends the loops.
enum { kOneSeg, kThreeSeg, kPassThrough, kBS, kCS, kSwitchKinds };
constexpr SwitchKind kSwitches[kSwitchKinds] = {
    {u"1Seg", u"1Seg", kScanOneSegment, 946, {true, true, true}},
    {u"3Seg", u"3Seg", kScanThreeSegment, 947, {true, true, true}},
    {u"PassThrough", u"CATV_PassThrough", kScanPassThrough, 945, {true, true, true}},
    {u"BS", u"BS", kScanBS, 948, {true, false, true}},
    {u"CS", u"CS", kScanCS, 949, {true, false, true}},
};

// Fixed lists.
const char16_t* const kBandwidths[4] = {u"Bandwidth 5", u"Bandwidth 6", u"Bandwidth 7", u"Bandwidth 8"};
constexpr int kDefaultBandwidth = 1;  // "Bandwidth 6"
// The position in this list is sent as the CountryID of an automatic DVB scan: the first line is
// country 0, the twelfth country 11. Reordering the lines would change which country the scan
// uses, not just how the list looks.
constexpr viewer::TextLine kDvbCountryLines[12] = {183, 200, 229, 311, 215, 218, 227, 237, 272, 287, 294, 303};
// The position of the chosen line goes into the request as JapanRegionType, so the order of the
// run matters as well as its texts.
constexpr auto kAreaLines = viewer::TextLineRun<366, 47>();
// The three-segment list: block and segment of each entry of the core's three-segment plan.
const char16_t* const kThreeSegmentFormats[9] = {u"CH A`.2 %d KHZ", u"CH A`.5 %d KHZ", u"CH A`.8 %d KHZ",
                                                 u"CH B.2 %d KHZ",  u"CH B.5 %d KHZ",  u"CH B.8 %d KHZ",
                                                 u"CH C.2 %d KHZ",  u"CH C.5 %d KHZ",  u"CH C.8 %d KHZ"};
// The country line of each ISDB-T location 2 to 6, and their field defaults.
constexpr viewer::TextLine kLocationCountryLines[7] = {0, 240, 312, 199, 269, 952, 270};

const char16_t kGraphFailedText[] = u"Construct Digital TV Filter Graph Failed !";

// The font name in the bytes of the language's code page, as the text measuring and drawing calls
// take it. The buffer starts as zeros and the conversion is told of 127 of its 128 bytes, so a
// terminating zero remains.
std::string languageFace() {
  char face[128] = {};
  WideCharToMultiByte(viewer::LanguageCodePage, 0, viewer::LanguageFontName.c_str(), -1, face, 127, nullptr, nullptr);
  return face;
}

// Widens byte by byte with no code page, which is right for ASCII only. It serves the formatted
// three-segment entries and the transponder names.
UnicodeString asciiText(const char* s) { return UnicodeString(s, s + std::char_traits<char>::length(s)); }

bool isJapaneseBsCs(DWORD t) { return t == 14 || t == 15; }
// For these two network types BuildScanRequest uses kScanOneSegment as the base terrestrial bit in
// place of kScanFullSegment.
bool isOneSegmentOnly(DWORD t) { return t == 11 || t == 12; }

// A decimal number that fits `maximum`; false for an empty text, anything but digits, or more.
bool readNumber(const std::u16string& text, unsigned long long maximum, unsigned long long* value) {
  // An empty field is refused here; otherwise the loop would not run and the field would be read
  // as 0.
  if (text.empty()) return false;
  unsigned long long n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    // The limit is tested after each digit, so n cannot run far past `maximum` and the 64-bit sum
    // cannot overflow however long the text is. With a maximum of 65535, "65536" reaches 6553,
    // then 65536, and is refused. Leading zeros are accepted: "0013" is 13. On failure *value
    // keeps its former content.
    n = n * 10 + static_cast<unsigned>(c - u'0');
    if (n > maximum) return false;
  }
  *value = n;
  return true;
}

// Turns a position in kBandwidths into megahertz: 0 is 5, 1 is 6, 2 is 7. Position 3 and -1, a
// list without a selection, both give 8.
BYTE bandwidthOf(int selection) {
  // Anything but the first three entries is 8 MHz.
  return selection >= 0 && selection <= 2 ? static_cast<BYTE>(5 + selection) : BYTE{8};
}

}  // namespace

namespace forms {

// Works on a plain copy of the page's choices and touches no control. It first settles country and
// reception types, then lets the mode add frequencies or channels and, for DVB, replace the
// country. The first field that cannot be read is returned at once with the request partly filled,
// so the request is usable only when the result is ScanField::None.
ScanField BuildScanRequest(const ScanPageChoices& c, viewer::PROGRAM_SCAN_PARAMETER* r) {
  *r = {};
  const DWORD t = c.networkType;
  unsigned long long value = 0;
  // Both readers leave their number in the one variable `value`, so a result must be copied into
  // the request before the next read. Their limits are those of the WORD and DWORD fields they
  // feed, which makes the later casts lossless.
  const auto channel = [&value](const std::u16string& text) { return readNumber(text, 0xFFFF, &value); };
  const auto hertz = [&value](const std::u16string& text) { return readNumber(text, 0xFFFFFFFFull, &value); };

  if (c.isdb == 0) {
    r->CountryID = static_cast<DWORD>(c.country);
    r->ISDBScanDtvType = 0;
  } else {
    // Indexed by location: 1 gives 12, 2 gives 13, 3 gives 15. The numbers skip 14, so they cannot
    // be computed from the location. A location outside 1 to 6 keeps the 0 from the clearing
    // above.
    constexpr DWORD kCountryOfLocation[7] = {0, 12, 13, 15, 16, 17, 18};
    if (c.location >= 1 && c.location <= 6) r->CountryID = kCountryOfLocation[c.location];
    // The base terrestrial bit is added whatever the switches say, so a terrestrial scan with each
    // switch off still asks for one reception type.
    const DWORD terrestrial = isOneSegmentOnly(t) ? kScanOneSegment : kScanFullSegment;
    // With the network list shown, the list decides and not the switches alone. For types other
    // than 9 it holds three entries: terrestrial, BS, CS. Only the terrestrial entry takes the
    // switches into account; BS and CS each stand alone. A selection outside these keeps 0.
    if (c.mode == ScanMode::Manual && c.networkListShown) {
      if (t != 9) {
        if (c.networkSelection == 0)
          r->ISDBScanDtvType = (c.switchesOn & (kScanOneSegment | kScanThreeSegment | kScanPassThrough)) | terrestrial;
        else if (c.networkSelection == 1)
          r->ISDBScanDtvType = kScanBS;
        else if (c.networkSelection == 2)
          r->ISDBScanDtvType = kScanCS;
      } else {
        // For type 9 the list has no terrestrial entry, so its positions are one lower: 0 is BS
        // and 1 is CS.
        r->ISDBScanDtvType = c.networkSelection == 0 ? kScanBS : c.networkSelection == 1 ? kScanCS : 0;
      }
    } else if (t == 9) {
      // Type 9 outside the manual list asks for both satellite kinds, whatever the BS and CS
      // switches show.
      r->ISDBScanDtvType = kScanBS | kScanCS;
    } else {
      // The manual panel carries no BS or CS switch, so those bits are masked out there even if
      // the choices contain them. Example: automatic mode, type 14, with 1Seg and BS on gives
      // kScanOneSegment, kScanBS and kScanFullSegment together.
      const DWORD offered = c.mode == ScanMode::Manual ? (kScanOneSegment | kScanThreeSegment | kScanPassThrough)
                                                       : (kScanOneSegment | kScanThreeSegment | kScanPassThrough |
                                                          kScanBS | kScanCS);
      r->ISDBScanDtvType = (c.switchesOn & offered) | terrestrial;
    }
  }

  switch (c.mode) {
    case ScanMode::Automatic:
      r->ScanType = viewer::kFullScan;
      break;
    case ScanMode::Manual:
      r->ScanType = viewer::kSingleScan;
      if (c.isdb == 0) {
        // A typed DVB frequency belongs to no listed country: 19 replaces the list position stored
        // above. Range mode does the same.
        r->CountryID = 19;
        r->ISDBScanDtvType = 0;
        if (!hertz(c.manualField)) return ScanField::Manual;
        r->ScanFrequencyMajor = static_cast<DWORD>(value);
        r->ScanBandWidth = bandwidthOf(c.manualBandwidth);
      } else if (c.networkListShown && (c.networkSelection == 1 || c.networkSelection == 2 || t == 9)) {
        // For a satellite network the number is the position in the transponder list, not
        // something the user typed, so the hidden manual field is not read and cannot stop the
        // scan.
        r->ScanChannelNumberMajor = static_cast<WORD>(c.transponderSelection);
      } else {
        if (!channel(c.manualField)) return ScanField::Manual;
        r->ScanChannelNumberMajor = static_cast<WORD>(value);
        r->ScanBandWidth = 6;
        // The index is one-based in the request: the list's first entry, position 0, is sent as 1.
        // With the switch off the field keeps the 0 from the clearing.
        if (!c.networkListShown && (c.switchesOn & kScanThreeSegment))
          r->Scan3SegmentIndex = static_cast<WORD>(c.threeSegmentSelection + 1);
      }
      break;
    case ScanMode::Range:
      r->ScanType = viewer::kRegionScan;
      if (c.isdb == 0) {
        r->CountryID = 19;
        r->ISDBScanDtvType = 0;
        if (!hertz(c.rangeStartField)) return ScanField::RangeStart;
        r->ScanFrequencyMajor = static_cast<DWORD>(value);
        if (!hertz(c.rangeEndField)) return ScanField::RangeEnd;
        r->ScanFrequencyEnd = static_cast<DWORD>(value);
        r->ScanBandWidth = bandwidthOf(c.rangeBandwidth);
      } else {
        r->ScanBandWidth = 6;
        // At location 1 a range is an area from the list, so the two channel fields, which
        // UpdateScanOptions hides there, are not read. The other locations need both a start and
        // an end channel.
        if (c.location == 1) {
          r->CountryID = 12;
          r->JapanRegionType = static_cast<DWORD>(c.area);
        } else {
          if (!channel(c.rangeStartField)) return ScanField::RangeStart;
          r->ScanChannelNumberMajor = static_cast<WORD>(value);
          if (!channel(c.rangeEndField)) return ScanField::RangeEnd;
          r->ScanChannelNumberEnd = static_cast<WORD>(value);
        }
      }
      break;
  }
  return ScanField::None;
}

// Finds the character cell for a mode button's caption by measuring it, starting at 7 by 14. The
// returned width and height are those of the final cell, and drawButtonText centres the text with
// them.
FittedText FitModeButtonText(const char* face, const std::u16string& text, int maxWidth) {
  HDC dc = CreateCompatibleDC(nullptr);
  FittedText f{7, 14, 0, 0};
  viewer::MeasureText(dc, face, f.charWidth, f.charHeight, text.c_str(), &f.width, &f.height);
  // Smaller until it fits, but not past the smallest readable size: a text that never fits is
  // drawn there and clipped by its button.
  while (f.width > maxWidth && f.charWidth > kMinModeTextWidth) {
    // The height is kept at twice the width, so the shape of the letters stays the same: 7 by 14
    // becomes 6 by 12, then 5 by 10. The text is measured again after each step because the loop
    // tests the new width.
    --f.charWidth;
    f.charHeight = static_cast<WORD>(2 * f.charWidth);
    viewer::MeasureText(dc, face, f.charWidth, f.charHeight, text.c_str(), &f.width, &f.height);
  }
  DeleteDC(dc);
  return f;
}

}  // namespace forms

// ---- the components

namespace {

// Builds names such as "Image_AutoScan_BS_DigitalRadio_Enable". These must match what DTV_SWITCH
// put in the table. The manual panel has no BS or CS pictures, so callers test `on` for the panel
// first.
TImage* switchPicture(const forms::FormBuilder* skin, int panel, int kind, bool enable) {
  return skin->image(std::u16string(u"Image_") + kSwitchPanels[panel] + u"_" + kSwitches[kind].picture +
                     (enable ? u"_DigitalRadio_Enable" : u"_DigitalRadio_Disable"));
}
TLabel* switchLabel(const forms::FormBuilder* skin, int panel, int kind) {
  return skin->get<TLabel>(std::u16string(u"Label_") + kSwitchPanels[panel] + u"_" + kSwitches[kind].label);
}
// A switch has no stored state: its pictures are the state. Neither picture visible means not
// offered, the Disable picture means offered and off, the Enable picture means on. Code that
// changes one picture must therefore change the other with it.
bool switchOffered(const forms::FormBuilder* skin, int panel, int kind) {
  return kSwitches[kind].on[panel] &&
         (switchPicture(skin, panel, kind, false)->GetVisible() || switchPicture(skin, panel, kind, true)->GetVisible());
}
bool switchOn(const forms::FormBuilder* skin, int panel, int kind) {
  return kSwitches[kind].on[panel] && switchPicture(skin, panel, kind, true)->GetVisible();
}
// Offers a switch, off; or takes it away with its label.
void offerSwitch(const forms::FormBuilder* skin, int panel, int kind, bool offered) {
  // Panels without this kind are skipped, since the lookups below would ask for components that
  // the table does not have.
  if (!kSwitches[kind].on[panel]) return;
  switchPicture(skin, panel, kind, false)->Visible = offered;
  // Offering a switch also turns it off. UpdateScanOptions goes through here on each opening of
  // the page, so switches it offers start off again, unlike the typed fields, which are kept.
  switchPicture(skin, panel, kind, true)->Visible = false;
  switchLabel(skin, panel, kind)->Visible = offered;
}
void offerOnEveryPanel(const forms::FormBuilder* skin, int kind) {
  for (int panel = 0; panel < 3; ++panel) offerSwitch(skin, panel, kind, true);
}

// A name the skin does not know is ignored here and in setTop, so neither needs a test by its
// caller.
void setVisible(const forms::FormBuilder* skin, const char16_t* name, bool visible) {
  if (auto* c = skin->get<TControl>(name)) c->Visible = visible;
}
void setTop(const forms::FormBuilder* skin, const char16_t* name, int top) {
  if (auto* c = skin->get<TControl>(name)) c->Top = top;
}

}  // namespace

// Has to run before SetupScanPage, which looks the components up by name and uses them without a
// null test.
void TForm11::buildScanPage() { Skin->build(kScanComponents); }

namespace {

// The configuration the scan fields were last filled for, per menu window (none after the page is
// set up).
struct FieldConfiguration {
  // Compared with the current window only and not dereferenced, so the pointer does not keep the
  // window alive or need it to be.
  const TForm11* form = nullptr;
  // ISDB flag, location and network type, in the order UpdateScanOptions passes them. A change in
  // one of the three counts as a new configuration.
  std::array<DWORD, 3> key{};
};
// Holds one record, that of the last filling. If another window fills its page in between, the
// first one gets the starting values at its next opening.
FieldConfiguration lastFieldConfiguration;

// The scan fields' texts, put back when the page is filled again for the configuration it was
// filled for last.
class KeptScanFields {
 public:
  // Takes the texts before UpdateScanOptions overwrites them, so the object must be created ahead
  // of the first assignment to a field. Whether they are put back is decided here, by comparing
  // the configuration with that of the last filling.
  KeptScanFields(const TForm11* form, std::initializer_list<TEdit*> fields, std::array<DWORD, 3> configuration)
      : form_(form), configuration_(configuration) {
    same_ = lastFieldConfiguration.form == form && lastFieldConfiguration.key == configuration;
    for (TEdit* field : fields) fields_.emplace_back(field, field->GetText());
  }
  // Runs on each way out of UpdateScanOptions, including the early return for DVB. Example: the
  // user typed 600000000 and reopens the page; the DVB branch writes 533000000 and this puts
  // 600000000 back. After a change of configuration the new starting values stay, and the
  // configuration is recorded for next time.
  ~KeptScanFields() {
    if (same_)
      for (const auto& [field, text] : fields_) field->Text = text;
    lastFieldConfiguration = {form_, configuration_};
  }
  // A copy would write the texts back a second time when it is destroyed, so copying is ruled out.
  KeptScanFields(const KeptScanFields&) = delete;
  KeptScanFields& operator=(const KeptScanFields&) = delete;

 private:
  const TForm11* form_;
  std::array<DWORD, 3> configuration_;
  bool same_ = false;
  std::vector<std::pair<TEdit*, UnicodeString>> fields_;
};

}  // namespace

// Prepares the page once its components exist: colours, captions, lists, starting values and the
// automatic mode, then the handlers. The button captions are painted into the pictures' own
// bitmaps, and nothing here restores the bare pictures first, so a second run would paint over the
// first captions.
void TForm11::SetupScanPage() {
  const std::string face = languageFace();
  const auto combo = [this](const char16_t* name) { return Skin->get<TComboBox>(name); };
  const auto label = [this](const char16_t* name) { return Skin->get<TLabel>(name); };
  const auto edit = [this](const char16_t* name) { return Skin->get<TEdit>(name); };

  for (const char16_t* name : kModePanels) Skin->get<TControl>(name)->Color = kModePanelColor;
  for (const char16_t* name : {u"Panel_Scan_AutoScan_Frame", u"Panel_Scan_ManualScan_Frame", u"Panel_Scan_RangeScan_Frame",
                               u"Panel_Scan_Pro"})
    Skin->get<TControl>(name)->Color = kModePanelColor;
  Skin->get<TProgressBar>(u"ProgressBar_Scan")->Smooth = true;

  // 1-3. The texts of the mode buttons, fitted to their 85 pixels, and of Start and Stop.
  const auto drawButtonText = [this, &face](const std::u16string& stem, const UnicodeString& text,
                                            const forms::FittedText& f, const TColor (&colors)[3], bool lowered) {
    for (int state = 0; state < 3; ++state) {
      TImage* picture = Skin->image(stem + kStates[state]);
      // Centres the text. A caption that is still too wide at the smallest size makes this
      // negative: (85 - 91) / 2 is -3.
      const int x = (picture->GetWidth() - f.width) / 2;
      // A mode button's face starts below its three-row rim, and its pressed picture is the tab
      // that stands up: the caption lowered by two rows (three ran a "g" onto the bottom edge).
      const int y = (picture->Picture->Height() - f.height) / 2 + (lowered && state != 2 ? 2 : 0);
      // The text goes into the picture's bitmap, so later changes of state need no drawing, only
      // showing and hiding of pictures.
      HDC dc = picture->Picture->Bitmap->Canvas->Handle();
      SetTextColor(dc, static_cast<COLORREF>(colors[state]));
      SetBkMode(dc, TRANSPARENT);
      // The position is passed as a WORD, so a negative one is raised to 0 first; cast as it
      // stands, -3 would become 65533 and the caption would fall outside the button.
      DrawTextOnCanvas(dc, static_cast<WORD>(std::max(0, x)), f.charHeight, f.charWidth, face.c_str(),
                       static_cast<WORD>(text.size()), text.c_str(), static_cast<WORD>(std::max(0, y)));
      forms::TouchImage(picture);
    }
  };
  for (int mode = 0; mode < 3; ++mode) {
    const UnicodeString text = forms::LanguageLine(kModeTextLines[mode], 50);
    const std::u16string stem = kModeStems[mode];
    // The fit is made once, for the width of the normal picture, and used for all three states, so
    // the caption does not change size as the pointer moves over the button.
    drawButtonText(stem, text, forms::FitModeButtonText(face.c_str(), text, Skin->image(stem + u"_N")->GetWidth()),
                   kModeTextColors, true);
  }
  for (const auto& [stem, line] :
       {std::pair{u"Image_Scan_StartScan", viewer::TextLine(85)}, std::pair{u"Image_Scan_StopScan", viewer::TextLine(86)}}) {
    const UnicodeString text = forms::LanguageLine(line, 50);
    // Start and Stop use the fixed 7 by 14 cell and are measured only to be centred; their
    // captions are not made smaller to fit.
    forms::FittedText f{7, 14, 0, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    viewer::MeasureText(dc, face.c_str(), 7, 14, text.c_str(), &f.width, &f.height);
    DeleteDC(dc);
    // Start and Stop side by side: their captions level in every state (Start stays pressed while
    // a scan runs).
    drawButtonText(stem, text, f, kStartStopTextColors, false);
  }

  // 4. Captions.
  Skin->get<TRadioButton>(u"RadioButton_Country_Slect")->Caption = forms::LanguageLine(90);
  label(u"Label_ScanProgressReport")->Caption = forms::LanguageLine(84);
  label(u"Label_ToString")->Caption = forms::LanguageLine(92);
  label(u"Label_Available_channel")->Caption = forms::LanguageLine(83);
  label(u"Label_Available_channel_Count")->Caption = u"0";
  for (int panel = 0; panel < 3; ++panel)
    for (int kind = 0; kind < kSwitchKinds; ++kind)
      if (kSwitches[kind].on[panel]) {
        switchLabel(Skin, panel, kind)->Caption = forms::LanguageLine(kSwitches[kind].line);
        switchLabel(Skin, panel, kind)->Layout = tlCenter;  // level with its box
      }
  Skin->get<TRadioButton>(u"RadioButton_Country_Slect")->Checked = true;
  Skin->get<TRadioButton>(u"RadioButton_Full_Range")->Checked = false;

  // 5-9. The lists and the fields.
  for (const char16_t* name : {u"ComboBox_RangeScan_Bandwidth", u"ComboBox_ManualScan_BandwidthOrNetWorkType"}) {
    combo(name)->Items->Clear();
    for (const char16_t* b : kBandwidths) combo(name)->Items->Add(b);
    combo(name)->ItemIndex = kDefaultBandwidth;
  }
  TComboBox* threeSegments = combo(u"ComboBox_ManualScan_3SegList");
  threeSegments->Items->Clear();
  for (int i = 0; i < 9; ++i) {
    char entry[100] = {};
    // Narrows the UTF-16 format to bytes for snprintf, which works because the formats are ASCII.
    // Entry i takes frequency i of the core's plan, so both must list the segments in the same
    // order.
    std::string format(kThreeSegmentFormats[i], kThreeSegmentFormats[i] + std::char_traits<char16_t>::length(kThreeSegmentFormats[i]));
    std::snprintf(entry, sizeof entry, format.c_str(), static_cast<int>(viewer::ThreeSegmentFrequencyPlan.Frequency[i]));
    threeSegments->Items->Add(asciiText(entry));
  }
  // The three-segment list stays hidden until setScanSwitch shows it together with its switch.
  threeSegments->ItemIndex = 0;
  threeSegments->Visible = false;
  for (const char16_t* name : {u"Edit_RangeScanStartFrequencyOrStartChannel", u"Edit_RangeScanEndFrequencyOrEndChannel",
                               u"Edit_MenulScan_SlectFrequencyOrChannel"})
    edit(name)->ImeName = u"";
  edit(u"Edit_RangeScanStartFrequencyOrStartChannel")->Text = u"533000000";
  edit(u"Edit_RangeScanEndFrequencyOrEndChannel")->Text = u"593000000";
  edit(u"Edit_MenulScan_SlectFrequencyOrChannel")->Text = u"533000000";
  TComboBox* areas = combo(u"ComboBox_RangeScan_Area");
  areas->Items->Clear();
  for (viewer::TextLine line : kAreaLines) areas->Items->Add(forms::LanguageLine(line));
  areas->ItemIndex = 0;

  // 10. The automatic mode.
  for (int mode = 0; mode < 3; ++mode) {
    Skin->image(std::u16string(kModeStems[mode]) + u"_P")->Visible = mode == 0;
    Skin->get<TControl>(kModePanels[mode])->Visible = mode == 0;
  }
  // The texts in the fields are now set-up values and not the user's. Forgetting the last
  // configuration makes the next opening start from the configuration's own values instead of
  // keeping these.
  lastFieldConfiguration = {};
  wireScanPage();
}

// Connects the controls to their handlers. The scan state is kept in the visibility of pictures
// and panels, so most handlers only show and hide components, and the Start click later reads the
// result back from them.
void TForm11::wireScanPage() {
  // The page's surfaces reset the hover.
  for (const char16_t* name : {u"Panel_Scan_AutoScan", u"Panel_Scan_ManualScan", u"Panel_Scan_RangeScan",
                               u"Panel_Scan_AutoScan_Frame", u"Panel_Scan_ManualScan_Frame",
                               u"Panel_Scan_RangeScan_Frame", u"Panel_Scan_Pro"}) {
    TControl* surface = Skin->get<TControl>(name);
    surface->OnMouseMove = [this, surface](TObject*, TShiftState, int, int) { HideHoverImagesExcept(surface); };
  }
  // Mode buttons: the press selects (the mouse-over pictures' press).
  Skin->image(u"Image_AutoScan_Button_M")->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    Image_AutoScan_Button_MMouseDown(s, b, sh, x, y);
  };
  Skin->image(u"Image_MenulScan_Button_M")->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    Image_MenulScan_Button_MMouseDown(s, b, sh, x, y);
  };
  Skin->image(u"Image_RangeScan_Button_M")->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    Image_RangeScan_Button_MMouseDown(s, b, sh, x, y);
  };
  // Switches: a click on either picture of a kind switches it on every panel that offers it.
  for (int panel = 0; panel < 3; ++panel)
    for (int kind = 0; kind < kSwitchKinds; ++kind) {
      if (!kSwitches[kind].on[panel]) continue;
      // `enable` tells which picture was clicked, and that picture shows the state before the
      // click. Clicking the Enable picture therefore asks for off, and clicking the Disable
      // picture asks for on.
      for (bool enable : {false, true})
        switchPicture(Skin, panel, kind, enable)->OnClick = [this, kind, enable, panel](TObject*) {
          setScanSwitch(kind, !enable, panel);
        };
    }
  Skin->get<TComboBox>(u"ComboBox_ManualScan_BandwidthOrNetWorkType")->OnChange = [this](TObject* s) {
    ComboBox_ManualScan_BandwidthOrNetWorkTypeChange(s);
  };
  // The fields take digits and Backspace only.
  const TKeyPressEvent digitsOnly = [](TObject*, WCHAR& key) {
    // Setting the key to 0 discards it; 8 is Backspace. This limits single characters only:
    // whether the number is present and in range is tested by readNumber when the user presses
    // Start.
    if (key != 8 && (key < u'0' || key > u'9')) key = 0;
  };
  for (const char16_t* name : {u"Edit_MenulScan_SlectFrequencyOrChannel", u"Edit_RangeScanStartFrequencyOrStartChannel",
                               u"Edit_RangeScanEndFrequencyOrEndChannel"})
    Skin->get<TEdit>(name)->OnKeyPress = digitsOnly;

  // Start: the press and release belong to the mouse-over picture, as its click.
  TImage* startN = Skin->image(u"Image_Scan_StartScan_N");
  TImage* startM = Skin->image(u"Image_Scan_StartScan_M");
  TImage* startP = Skin->image(u"Image_Scan_StartScan_P");
  // The mouse-over picture does not appear while the pressed one shows. During a scan
  // UpdateScanProgress keeps the pressed picture visible, so the picture that carries the Start
  // click cannot come up and start a second scan.
  startN->OnMouseMove = [this, startN, startM, startP](TObject*, TShiftState, int, int) {
    HideHoverImagesExcept(startN);
    if (!startP->GetVisible()) startM->Visible = true;
  };
  startM->OnMouseDown = [startM, startP](TObject*, TMouseButton b, TShiftState, int, int) {
    if (b != mbLeft) return;
    startP->Visible = true;
    startM->Visible = false;
  };
  startM->OnMouseUp = [startN, startP](TObject*, TMouseButton b, TShiftState, int, int) {
    if (b != mbLeft) return;
    startN->Visible = true;
    startP->Visible = false;
  };
  startM->OnClick = [this](TObject* s) { Image_Scan_StartScan_MClick(s); };
  // Stop: the press and release belong to the normal picture, the click to the mouse-over one.
  TImage* stopN = Skin->image(u"Image_Scan_StopScan_N");
  TImage* stopM = Skin->image(u"Image_Scan_StopScan_M");
  TImage* stopP = Skin->image(u"Image_Scan_StopScan_P");
  // Stop is tested the same way, but its pressed picture belongs to the button press alone and is
  // not held by a running scan, so Stop can still be reached then.
  stopN->OnMouseMove = [this, stopN, stopM, stopP](TObject*, TShiftState, int, int) {
    HideHoverImagesExcept(stopN);
    if (!stopP->GetVisible()) stopM->Visible = true;
  };
  stopN->OnMouseDown = [stopM, stopP](TObject*, TMouseButton b, TShiftState, int, int) {
    if (b != mbLeft) return;
    stopP->Visible = true;
    stopM->Visible = false;
  };
  stopN->OnMouseUp = [stopP](TObject*, TMouseButton b, TShiftState, int, int) {
    if (b == mbLeft) stopP->Visible = false;
  };
  stopM->OnClick = [this](TObject* s) { Image_Scan_StopScan_MClick(s); };

  // The Scan tab.
  Skin->image(u"Image_Scan_M")->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    Image_Scan_MMouseDown(s, b, sh, x, y);
  };
  // The tab acts in two steps: the press swaps the tab pictures and the click changes the page.
  Skin->image(u"Image_Scan_M")->OnClick = [this](TObject* s) { Image_Scan_MClick(s); };
  Skin->image(u"Image_Scan_S")->OnMouseMove = [this](TObject* s, TShiftState, int, int) { HideHoverImagesExcept(s); };
}

// ---- switches and modes

void TForm11::setScanSwitch(int kind, bool on, int fromPanel) {
  // Keeps a kind of switch in step across the panels, so a choice survives a change of mode.
  // Turning on 1Seg on the automatic panel turns on the manual and range copies too, if they are
  // offered. The clicked panel is exempt from that test because a click on its picture shows that
  // it is offered.
  for (int panel = 0; panel < 3; ++panel) {
    // A copy the current configuration does not offer stays away.
    if (panel != fromPanel && !switchOffered(Skin, panel, kind)) continue;
    if (!kSwitches[kind].on[panel]) continue;
    switchPicture(Skin, panel, kind, false)->Visible = !on;
    switchPicture(Skin, panel, kind, true)->Visible = on;
  }
  // The list stands on the manual panel, yet it follows the switch whichever panel was clicked, so
  // it is already right when the user changes to manual mode.
  if (kind == kThreeSeg) Skin->get<TControl>(u"ComboBox_ManualScan_3SegList")->Visible = on;
}

// Leaves exactly one pressed button picture and one mode panel visible. No mode number is stored:
// ReadScanPageChoices later finds the mode from the visible panel, so the two must change
// together.
void TForm11::selectScanMode(int mode, TObject* pressed, TMouseButton button) {
  if (button != mbLeft) return;
  HideHoverImagesExcept(pressed);
  for (int m = 0; m < 3; ++m) {
    Skin->image(std::u16string(kModeStems[m]) + u"_P")->Visible = m == mode;
    Skin->get<TControl>(kModePanels[m])->Visible = m == mode;
  }
}

void TForm11::Image_AutoScan_Button_MMouseDown(TObject* Sender, TMouseButton Button, TShiftState, int, int) {
  selectScanMode(0, Sender, Button);
}
void TForm11::Image_MenulScan_Button_MMouseDown(TObject* Sender, TMouseButton Button, TShiftState, int, int) {
  selectScanMode(1, Sender, Button);
}
void TForm11::Image_RangeScan_Button_MMouseDown(TObject* Sender, TMouseButton Button, TShiftState, int, int) {
  selectScanMode(2, Sender, Button);
}

// ---- configuration

void TForm11::ComboBox_ManualScan_BandwidthOrNetWorkTypeChange(TObject*) {
  // Makes the manual panel fit the chosen network: a typed channel for terrestrial, a transponder
  // list for BS and CS. It reads the list's selection itself, so it can also be called directly
  // once the selection is set. A list without a selection changes nothing.
  const DWORD t = viewer::QLN_CheckDigitalTVNetworkType();
  const int selection = Skin->get<TComboBox>(u"ComboBox_ManualScan_BandwidthOrNetWorkType")->ItemIndex;
  auto* channels = Skin->get<TComboBox>(u"ComboBox_ManualScan_ChannelNumber");
  auto* field = Skin->get<TControl>(u"Edit_MenulScan_SlectFrequencyOrChannel");
  const auto listTransponders = [&](bool bs) {
    channels->Items->Clear();
    const WORD count = bs ? viewer::GetBsTransponderCount() : viewer::GetCsTransponderCount();
    for (WORD i = 0; i < count; ++i) {
      // The buffer is zeroed and has one byte more than the size passed on, so the name ends in a
      // zero even if it fills the whole size.
      BYTE name[viewer::kTransponderNameBytes + 1] = {};
      if (bs)
        viewer::GetBsTransponderName(i, name, static_cast<BYTE>(viewer::kTransponderNameBytes));
      else
        viewer::GetCsTransponderName(i, name, static_cast<BYTE>(viewer::kTransponderNameBytes));
      channels->Items->Add(asciiText(reinterpret_cast<const char*>(name)));
    }
    // The first transponder is selected because the position goes straight into the request as its
    // channel number.
    channels->ItemIndex = 0;
    channels->Visible = true;
  };
  if (isJapaneseBsCs(t) && viewer::IsISDBNetwork == 1 && viewer::IsdbtLocation == 1) {
    if (selection == 0) {
      channels->Visible = false;
      field->Visible = true;
      // The BS and CS choices take these switches off the manual panel, and setScanSwitch passes
      // over copies that are away. Their state is therefore fetched from the automatic panel,
      // which kept following the user's clicks.
      for (int kind : {kOneSeg, kPassThrough}) {
        switchLabel(Skin, kManual, kind)->Visible = true;
        const bool on = switchOn(Skin, kAuto, kind);
        switchPicture(Skin, kManual, kind, true)->Visible = on;
        switchPicture(Skin, kManual, kind, false)->Visible = !on;
      }
    } else if (selection == 1 || selection == 2) {
      // Selection 1 is BS and 2 is CS. The typed field gives way to the transponder list, and the
      // terrestrial switches leave because a satellite scan does not use them.
      listTransponders(selection == 1);
      field->Visible = false;
      for (int kind : {kOneSeg, kPassThrough}) offerSwitch(Skin, kManual, kind, false);
    }
  } else if (t == 9) {
    // Type 9 has no terrestrial entry, so here position 0 is already BS and position 1 is CS.
    if (selection == 0 || selection == 1) listTransponders(selection == 0);
  }
}

// Fits the page to the device's current configuration: switches are taken away, one branch sets up
// DVB, Japan, another named location or an unnamed one, and the ISDB branches share the last step.
// The components are reused from one configuration to the next, so a branch must undo what another
// may have hidden or moved.
void TForm11::UpdateScanOptions() {
  const forms::FormBuilder* skin = Skin;
  const auto combo = [skin](const char16_t* name) { return skin->get<TComboBox>(name); };
  const auto label = [skin](const char16_t* name) { return skin->get<TLabel>(name); };
  const auto edit = [skin](const char16_t* name) { return skin->get<TEdit>(name); };
  TComboBox* countries = combo(u"ComboBox_Country_Select");
  TComboBox* networks = combo(u"ComboBox_ManualScan_BandwidthOrNetWorkType");
  TEdit* manualField = edit(u"Edit_MenulScan_SlectFrequencyOrChannel");
  TEdit* rangeStart = edit(u"Edit_RangeScanStartFrequencyOrStartChannel");
  TEdit* rangeEnd = edit(u"Edit_RangeScanEndFrequencyOrEndChannel");
  // What the user typed in the fields stays from one opening of the page to the next while the
  // device's configuration is the same: the configuration's first values are only a start.
  KeptScanFields kept(this, {manualField, rangeStart, rangeEnd},
                      {viewer::IsISDBNetwork, viewer::IsdbtLocation, viewer::QLN_CheckDigitalTVNetworkType()});

  // 1. Every switch but the three-segment ones is taken away; the configuration offers some.
  for (int kind : {kOneSeg, kBS, kCS, kPassThrough})
    for (int panel = 0; panel < 3; ++panel) offerSwitch(skin, panel, kind, false);

  // This branch sets its own captions and positions and returns before the shared ISDB step, which
  // would hide the bandwidth list and move the range fields.
  if (viewer::IsISDBNetwork == 0) {
    // 7. DVB: country list, bandwidth lists and frequency fields; no switch.
    countries->Items->Clear();
    for (viewer::TextLine line : kDvbCountryLines) countries->Items->Add(forms::LanguageLine(line));
    countries->ItemIndex = 0;
    label(u"Label_RangeScan_Frequency")->Caption = forms::LanguageLine(46);
    label(u"Label_MenulScan_FrequencyOrChannel")->Caption = forms::LanguageLine(46);
    label(u"Label_RangeScan_BandwidthOrRegaion")->Caption = forms::LanguageLine(47);
    label(u"Label_MenulScan_BandwidthOrNetWorkType")->Caption = forms::LanguageLine(47);
    for (const char16_t* name : {u"RadioButton_Full_Range", u"ComboBox_RangeScan_Area", u"ComboBox_ManualScan_ChannelNumber"})
      setVisible(skin, name, false);
    for (const char16_t* name : {u"Label_RangeScan_Frequency", u"Edit_RangeScanStartFrequencyOrStartChannel",
                                 u"Edit_RangeScanEndFrequencyOrEndChannel", u"ComboBox_RangeScan_Bandwidth",
                                 u"ComboBox_ManualScan_BandwidthOrNetWorkType", u"Label_ToString"})
      setVisible(skin, name, true);
    networks->Items->Clear();
    for (const char16_t* b : kBandwidths) networks->Items->Add(b);
    // The refilled list shows the set-up's choice again rather than none (read as 8 MHz).
    networks->ItemIndex = kDefaultBandwidth;
    setTop(skin, u"Label_MenulScan_FrequencyOrChannel", percentOfFrame(35));
    setTop(skin, u"Edit_MenulScan_SlectFrequencyOrChannel", percentOfFrame(34));
    setTop(skin, u"Label_RangeScan_Frequency", percentOfFrame(35));
    setTop(skin, u"Edit_RangeScanStartFrequencyOrStartChannel", percentOfFrame(34));
    setTop(skin, u"Edit_RangeScanEndFrequencyOrEndChannel", percentOfFrame(60));
    setTop(skin, u"Label_ToString", percentOfFrame(63));
    setTop(skin, u"Label_HzString1", percentOfFrame(34));
    setTop(skin, u"Label_HzString2", percentOfFrame(63));
    label(u"Label_HzString1")->Caption = u"Hz";
    label(u"Label_HzString2")->Caption = u"Hz";
    rangeStart->Text = u"533000000";
    rangeEnd->Text = u"593000000";
    manualField->Text = u"533000000";
    return;
  }

  countries->Items->Clear();
  const DWORD t = viewer::QLN_CheckDigitalTVNetworkType();
  const DWORD location = viewer::IsdbtLocation;
  if (location == 1) {
    // 3. Japan.
    countries->Items->Add(forms::LanguageLine(240));
    // The type decides what is offered in Japan. 14 and 15 have terrestrial and satellite: BS, CS,
    // pass-through and 1Seg. 13 and 17 have pass-through and 1Seg only. 9 is satellite only, and
    // its range button is hidden.
    const bool bsCs = isJapaneseBsCs(t);
    const bool terrestrial = bsCs || t == 13 || t == 17;
    if (bsCs) {
      offerSwitch(skin, kAuto, kBS, true);
      offerSwitch(skin, kAuto, kCS, true);
      setVisible(skin, u"ComboBox_RangeScan_Area", true);
    }
    if (t == 9) {
      setVisible(skin, u"ComboBox_RangeScan_Area", false);
      setVisible(skin, u"Image_RangeScan_Button_N", false);
    }
    if (bsCs || t == 9) {
      offerSwitch(skin, kRange, kBS, true);
      offerSwitch(skin, kRange, kCS, true);
    }
    if (terrestrial) {
      // Shown again explicitly, because an earlier configuration, such as type 9, may have left
      // the range button and the area list hidden.
      for (const char16_t* name : {u"ComboBox_Country_Select", u"ComboBox_RangeScan_Area", u"Image_RangeScan_Button_N"})
        setVisible(skin, name, true);
      offerOnEveryPanel(skin, kPassThrough);
      label(u"Label_RangeScan_BandwidthOrRegaion")->Caption = forms::LanguageLine(321);
      offerOnEveryPanel(skin, kOneSeg);
    }
    if (bsCs || t == 9) {
      networks->Visible = true;
      networks->Items->Clear();
      if (bsCs) {
        for (viewer::TextLine line : {viewer::TextLine(944), viewer::TextLine(948), viewer::TextLine(949)})
          networks->Items->Add(forms::LanguageLine(line));
        networks->ItemIndex = 0;
        setVisible(skin, u"ComboBox_ManualScan_ChannelNumber", false);
        manualField->Text = u"13";
        manualField->Top = percentOfFrame(34);
        manualField->Visible = true;
        setVisible(skin, u"Label_RangeScan_BandwidthOrRegaion", true);
        setVisible(skin, u"ComboBox_RangeScan_Area", true);
      } else {
        for (viewer::TextLine line : {viewer::TextLine(948), viewer::TextLine(949)})
          networks->Items->Add(forms::LanguageLine(line));
        networks->ItemIndex = 0;
        offerSwitch(skin, kManual, kPassThrough, false);
        offerSwitch(skin, kManual, kOneSeg, false);
        // The handler is called directly so that the BS transponders are listed from the start. It
        // reads the selection, so it must come after the position is set to 0.
        ComboBox_ManualScan_BandwidthOrNetWorkTypeChange(networks);
        setVisible(skin, u"ComboBox_ManualScan_ChannelNumber", true);
        manualField->Visible = false;
        setVisible(skin, u"Label_RangeScan_BandwidthOrRegaion", false);
        setVisible(skin, u"ComboBox_RangeScan_Area", false);
      }
      label(u"Label_MenulScan_BandwidthOrNetWorkType")->Caption = forms::LanguageLine(960);
      setVisible(skin, u"Label_MenulScan_BandwidthOrNetWorkType", true);
      setTop(skin, u"Label_MenulScan_FrequencyOrChannel", percentOfFrame(35));
    } else {
      // Without satellite there is no network to choose. The list is hidden, which also tells
      // BuildScanRequest to use the switches, and the channel field moves up into the free place,
      // from 43 to 16 pixels.
      networks->Visible = false;
      setVisible(skin, u"ComboBox_ManualScan_ChannelNumber", false);
      manualField->Top = percentOfFrame(13);
      manualField->Text = u"13";
      manualField->Visible = true;
      setVisible(skin, u"Label_MenulScan_BandwidthOrNetWorkType", false);
      setTop(skin, u"Label_MenulScan_FrequencyOrChannel", percentOfFrame(15));
    }
    for (const char16_t* name : {u"Label_RangeScan_Frequency", u"Label_HzString1", u"Label_HzString2", u"Label_ToString",
                                 u"Edit_RangeScanStartFrequencyOrStartChannel", u"Edit_RangeScanEndFrequencyOrEndChannel"})
      setVisible(skin, name, false);
  } else if (location >= 2 && location <= 6) {
    // 4. The other ISDB-T locations: channel numbers.
    if (t == 14 || t == 15 || t == 13 || t == 9 || t == 17) offerOnEveryPanel(skin, kOneSeg);
    // The branch admits only 2 to 6, which keeps the index inside the table; its entries 0 and 1
    // are fillers.
    countries->Items->Add(forms::LanguageLine(kLocationCountryLines[location]));
    // Location 2 starts with channels 7 to 69, the others with 14 to 59. These are starting values
    // for the fields; the range is not enforced when the request is built.
    const bool brazil = location == 2;
    rangeStart->Text = brazil ? u"7" : u"14";
    rangeEnd->Text = brazil ? u"69" : u"59";
    manualField->Text = brazil ? u"7" : u"14";
    for (const char16_t* name : {u"Label_RangeScan_BandwidthOrRegaion", u"Label_RangeScan_Frequency",
                                 u"ComboBox_ManualScan_BandwidthOrNetWorkType", u"ComboBox_ManualScan_ChannelNumber",
                                 u"ComboBox_RangeScan_Area", u"Label_MenulScan_BandwidthOrNetWorkType"})
      setVisible(skin, name, false);
    rangeStart->Visible = true;
    rangeEnd->Visible = true;
    manualField->Top = percentOfFrame(13);
    setTop(skin, u"Label_MenulScan_FrequencyOrChannel", percentOfFrame(15));
    for (const char16_t* name : {u"Label_HzString1", u"Label_HzString2", u"Label_ToString"}) setVisible(skin, name, true);
    label(u"Label_HzString1")->Caption = u"Ch";
    label(u"Label_HzString2")->Caption = u"Ch";
  } else {
    // 5. A location the setting does not name: the four country names, channel numbers typed in
    // the manual field as at the other locations.
    for (viewer::TextLine line : {viewer::TextLine(240), viewer::TextLine(312), viewer::TextLine(199), viewer::TextLine(269)})
      countries->Items->Add(forms::LanguageLine(line));
    for (const char16_t* name : {u"ComboBox_ManualScan_BandwidthOrNetWorkType", u"ComboBox_ManualScan_ChannelNumber"})
      setVisible(skin, name, false);
    manualField->Visible = true;
    setVisible(skin, u"Label_RangeScan_BandwidthOrRegaion", false);
    for (const char16_t* name : {u"Label_RangeScan_Frequency", u"Label_HzString1", u"Label_HzString2", u"Label_ToString"})
      setVisible(skin, name, true);
    label(u"Label_HzString1")->Caption = u"Ch";
    label(u"Label_HzString2")->Caption = u"Ch";
    // Starting values 13 to 62. For a configuration unchanged since the last opening, the kept
    // texts replace them on return.
    rangeStart->Text = u"13";
    rangeEnd->Text = u"62";
    manualField->Text = u"13";
    rangeStart->Visible = true;
    rangeEnd->Visible = true;
    setVisible(skin, u"ComboBox_RangeScan_Area", false);
    setVisible(skin, u"Label_MenulScan_BandwidthOrNetWorkType", false);
    // The same height that percentOfFrame(15) gives at the other locations: 128 * 15 / 100 is 19.
    setTop(skin, u"Label_MenulScan_FrequencyOrChannel", 19);
  }
  // 6. Every ISDB configuration.
  label(u"Label_RangeScan_Frequency")->Caption = forms::LanguageLine(131);
  label(u"Label_MenulScan_FrequencyOrChannel")->Caption = forms::LanguageLine(131);
  // For ISDB the country list only displays a name: BuildScanRequest takes the country from the
  // location setting and not from this selection.
  countries->ItemIndex = 0;
  setVisible(skin, u"RadioButton_Full_Range", false);
  setVisible(skin, u"ComboBox_RangeScan_Bandwidth", false);
  // With the bandwidth list hidden the range fields move up, from the DVB places at 43 and 76 to
  // 17 and 44. The start field now lies where the area list stands; the branches that show the
  // fields hide that list.
  rangeStart->Top = 17;
  rangeEnd->Top = 44;
  setTop(skin, u"Label_ToString", 46);
  setTop(skin, u"Label_HzString1", 17);
  setTop(skin, u"Label_HzString2", 46);
}

// ---- opening and closing

void TForm11::ShowScanPanel() {
  // The options are brought up to date before the panel is shown, so the user does not see the
  // controls of a former configuration.
  UpdateScanOptions();
  Panel_Page1_CHList_SubScanPanel->Visible = true;
  ScanPanelVisible = 1;
}

// Uncovers the channel list and gives the tab place back to it. If the channel-list tab is already
// the selected one, the pictures are right and stay as they are.
void TForm11::ShowChannelListPanel() {
  Panel_Page1_CHList_SubScanPanel->Visible = false;
  ScanPanelVisible = 0;
  TImage* listSelected = Skin->image(u"Image_ChList_S");
  if (listSelected->GetVisible()) return;
  // The channel-list tab takes its place back, selected only when the page it stands for shows.
  const bool selected = Skin->image(u"Image_Scan_S")->GetVisible();
  // The Scan tab's selected picture was read just above because it is hidden here. If another page
  // is showing, the channel-list tab returns unselected.
  Skin->image(u"Image_Scan_S")->Visible = false;
  Skin->image(u"Image_Scan_N")->Visible = false;
  Skin->image(u"Image_ChList_N")->Visible = true;
  listSelected->Visible = selected;
}

void TForm11::Image_Info_Main_ScanButton_MClick(TObject*) {
  // The two tabs share one place, and their pictures are swapped only while the channel-list page
  // is the selected one. On another page the panel opens behind it and the tabs stay.
  if (ScanPanelVisible == 0) {
    if (Skin->image(u"Image_ChList_S")->GetVisible()) {
      Skin->image(u"Image_Scan_S")->Visible = true;
      Skin->image(u"Image_Scan_N")->Visible = true;
      Skin->image(u"Image_ChList_S")->Visible = false;
      Skin->image(u"Image_ChList_N")->Visible = false;
    }
    ShowScanPanel();
  }
  UpdateInfoMainButtons();
}

void TForm11::Image_Info_Main_Ch_List_Button_MClick(TObject*) {
  if (ScanPanelVisible == 1) ShowChannelListPanel();
  UpdateInfoMainButtons();
}

void TForm11::Image_Scan_MMouseDown(TObject*, TMouseButton Button, TShiftState, int, int) {
  if (Button != mbLeft) return;
  Skin->image(u"Image_Scan_M")->Visible = false;
  Skin->image(u"Image_Scan_S")->Visible = true;
  Skin->image(u"Image_ChList_N")->Visible = false;
  for (const char16_t* name : {u"Image_EPG_S", u"Image_Tool_S", u"Image_SchRec_S", u"Image_Play_S", u"Image_BML_S"})
    Skin->image(name)->Visible = false;
}

// Shows the first page and hides the other five. The page flags are set together with the panels,
// since they record the same fact separately.
void TForm11::Image_Scan_MClick(TObject*) {
  Panel_Page1_CHList->Visible = true;
  for (TPanel* page : {Panel_Page2_EPG, Panel_Page3_Tool, Panel_Page4_SchRec, Panel_Page5_RceFile, Panel_Page6_BML})
    page->Visible = false;
  Panel_Page1_CHList->Invalidate();
  ChannelListPageVisible = 1;
  ScanPanelVisible = 1;
  EPGListState.PageVisible = 0;
  ToolsPageVisible = 0;
  ScheduleListState.PageVisible = 0;
  RecordFileListState.PageVisible = 0;
  BMLPageVisible = 0;
  UpdateInfoMainButtons();
  if (Form1) Form1->ShowChannelInformation();
}

// ---- the request

forms::ScanPageChoices TForm11::ReadScanPageChoices() {
  // Copies the page's state into plain values, so that BuildScanRequest can work without the
  // window. The fields are taken as raw text and are not checked here.
  forms::ScanPageChoices c;
  c.isdb = viewer::IsISDBNetwork;
  c.location = viewer::IsdbtLocation;
  c.networkType = viewer::QLN_CheckDigitalTVNetworkType();
  // The mode is recognised by its visible panel; with neither the manual nor the range panel
  // visible it is automatic. The cast requires the values of forms::ScanMode to follow the panel
  // numbers.
  int panel = kAuto;
  if (Skin->get<TControl>(u"Panel_Scan_ManualScan")->GetVisible()) panel = kManual;
  if (Skin->get<TControl>(u"Panel_Scan_RangeScan")->GetVisible()) panel = kRange;
  c.mode = static_cast<forms::ScanMode>(panel);
  c.country = Skin->get<TComboBox>(u"ComboBox_Country_Select")->ItemIndex;
  auto* networks = Skin->get<TComboBox>(u"ComboBox_ManualScan_BandwidthOrNetWorkType");
  c.networkListShown = networks->GetVisible();
  c.networkSelection = networks->ItemIndex;
  // One list box serves two purposes, bandwidth for DVB and network for ISDB, so its position is
  // stored under both names and BuildScanRequest uses the one that applies.
  c.manualBandwidth = networks->ItemIndex;
  c.transponderSelection = Skin->get<TComboBox>(u"ComboBox_ManualScan_ChannelNumber")->ItemIndex;
  // Only the switches of the visible mode's panel count. A kind that this panel does not carry
  // adds no bit, even if it is on elsewhere.
  for (int kind = 0; kind < kSwitchKinds; ++kind)
    if (switchOn(Skin, panel, kind)) c.switchesOn |= kSwitches[kind].bit;
  c.threeSegmentSelection = Skin->get<TComboBox>(u"ComboBox_ManualScan_3SegList")->ItemIndex;
  c.rangeBandwidth = Skin->get<TComboBox>(u"ComboBox_RangeScan_Bandwidth")->ItemIndex;
  c.area = Skin->get<TComboBox>(u"ComboBox_RangeScan_Area")->ItemIndex;
  c.manualField = Skin->get<TEdit>(u"Edit_MenulScan_SlectFrequencyOrChannel")->Text;
  c.rangeStartField = Skin->get<TEdit>(u"Edit_RangeScanStartFrequencyOrStartChannel")->Text;
  c.rangeEndField = Skin->get<TEdit>(u"Edit_RangeScanEndFrequencyOrEndChannel")->Text;
  return c;
}

// ---- running a scan

namespace {

// Builds the request from the page; a field it cannot be built from takes the focus, so the user
// sees what to correct. False then.
bool buildRequest(TForm11* form, viewer::PROGRAM_SCAN_PARAMETER* request) {
  const forms::ScanField bad = forms::BuildScanRequest(form->ReadScanPageChoices(), request);
  const char16_t* name = nullptr;
  switch (bad) {
    case forms::ScanField::None: return true;
    case forms::ScanField::Manual: name = u"Edit_MenulScan_SlectFrequencyOrChannel"; break;
    case forms::ScanField::RangeStart: name = u"Edit_RangeScanStartFrequencyOrStartChannel"; break;
    case forms::ScanField::RangeEnd: name = u"Edit_RangeScanEndFrequencyOrEndChannel"; break;
  }
  // `name` is set here, because the one case that leaves it null has already returned.
  if (auto* field = form->Skin->get<TEdit>(name)) field->SetFocus();
  return false;
}

}  // namespace

// Runs a whole scan inside one click: read the page, free the device from recording or playback,
// hold the controls still, scan, then restore the picture and the controls. The scan call returns
// only when the scan is over, so what follows it is the clean-up for a finished and for a stopped
// scan alike.
void TForm11::Image_Scan_StartScan_MClick(TObject*) {
  viewer::PROGRAM_SCAN_PARAMETER request{};
  // A field the request cannot be read from stops the start before anything changes.
  if (!buildRequest(this, &request)) return;

  // Live television already has the graph the scan needs, so only a running recording has to end
  // first. From another source the television graph must be built before scanning.
  const DWORD source = viewer::GetCurrentQuillonSource();
  if (source == viewer::kSourceLive) {
    if (viewer::GetCurrentRecordStatus() == 1) {
      if (!Form10) return;
      // The question is shown and its answer awaited by pumping messages until it is no longer
      // pending or the application ends. Answer 0 leaves the recording running and gives up the
      // scan; nothing has been stopped by then.
      Form10->AskRecordingStopForOperation();
      while (Question3Pending == 1 && !Application->Terminated) Application->ProcessMessages();
      if (Question3Answer == 0) return;
      viewer::StopRecord();
      viewer::FinishActiveSchedule();
      viewer::SetLiveTVControlPanel();
    }
  } else {
    if (source == viewer::kSourceFile) {
      viewer::Stop();
      const LONG playing = viewer::GetPlayingRecordIndex();
      // -1 means that the file being played is not a row of the record list, so there is no icon
      // to change.
      if (playing != -1) {
        viewer::UnmarkRecordPlaying(static_cast<DWORD>(playing));
        // The cell is wiped before the other icon is drawn: the icons are transparent and of
        // different heights, 23 and 25 pixels, so parts of the playing icon would show through.
        ClearRecordFileStateIcon(static_cast<WORD>(playing));
        DrawRecordFileStateIcon(static_cast<WORD>(playing), 0);
        UpdateInfoMainButtons();
      }
    }
    // A failure here needs no unlocking of controls, because UpdateScanProgress(1) has not run
    // yet. The message is waited for first, then the partly built graph is taken down.
    if (!viewer::ConstructDigitalTelevisionDirectShowFilterGraph(viewer::CurrentDeviceFriendlyName,
                                                                viewer::CurrentDevicePath)) {
      // The skinned box over the menu window, waited for as the questions are.
      if (Form10) {
        Form10->ShowMessageOver(kGraphFailedText, this);
        while (QuestionBoxShowing == 1 && !Application->Terminated) Application->ProcessMessages();
      } else {
        MessageBoxW(nullptr, kGraphFailedText, u"Error", MB_OK | MB_TOPMOST);
      }
      viewer::DestructDirectShowFilterGraphic();
      return;
    }
  }

  // From here the controls are held still, so the ways out below must call UpdateScanProgress(0),
  // apart from the one for a closing application.
  UpdateScanProgress(1);
  // The network type may have come with the graph just built: the request is made again from it.
  if (!buildRequest(this, &request)) {
    UpdateScanProgress(0);
    return;
  }
  // The disabled controls paint before the scan takes the thread.
  Application->ProcessMessages();
  // Blocks until the scan has ended. It pumps messages meanwhile, which is how a click on Stop
  // gets through and why the other controls had to be disabled first.
  viewer::DigitalTVScanProcedure(&request);
  viewer::SetupChannelListTabs();
  // When the user closed the application during the scan, the windows are on their way out, so
  // neither playback nor the controls are restored.
  if (ApplicationClosing == 1) return;
  // The picture comes back where the current display mode shows it.
  HWND surface = nullptr;
  viewer::GetVideoWindowHandle(&surface);
  viewer::Play(surface);
  UpdateScanProgress(0);
  // With no channel found the scan panel stays open, so the user can change the choices and try
  // again.
  if (viewer::GetDigitalTVTotalChannelNumber() > 0) {
    ShowChannelListPanel();
    ReloadEPGRows(0);
  }
  UpdateInfoMainButtons();
  if (Form1) Form1->ShowChannelInformation();
}

// Arrives while Image_Scan_StartScan_MClick is still waiting in the scan call. It only asks the
// scan to end; the controls are restored there, once that call returns.
void TForm11::Image_Scan_StopScan_MClick(TObject*) { viewer::ForceStopDigitalTVScan(); }

// Values above 100 are ignored and leave the bar where it is, while negative ones count as 0: 101
// changes nothing, -5 empties the bar.
void TForm11::SetScanProgress(LONG position) {
  if (position > 100) return;
  auto* bar = Skin->get<TProgressBar>(u"ProgressBar_Scan");
  bar->Position = std::max<LONG>(position, 0);
  // repaint() paints at once, whereas update() would wait for the event loop, which the running
  // scan may not reach for a while.
  if (QWidget* w = bar->widget()) w->repaint();
}

// An empty text brings back the idle line that SetupScanPage put there; UpdateScanProgress uses
// this when a scan ends.
void TForm11::ShowScanProgressReport(const std::u16string& text) {
  auto* report = Skin->get<TLabel>(u"Label_ScanProgressReport");
  report->Caption = text.empty() ? UnicodeString(forms::LanguageLine(84)) : UnicodeString(text);
}

namespace {

// The controls a scan holds still, window by window, in the order they are changed.
enum class Window { Menu, Main, FullScreen };
// Names a control by window and component name instead of by pointer, so it is looked up at the
// time of use and the tables can be constants.
struct ScanControl {
  Window window;
  const char16_t* name;
};
const ScanControl kDisabledDuringScan[] = {
    {Window::Menu, u"Image_EPG_N"},          {Window::Menu, u"Image_Tool_N"},
    {Window::Menu, u"Image_SchRec_N"},       {Window::Menu, u"Image_Play_N"},
    {Window::Menu, u"Image_BML_N"},          {Window::Menu, u"Image_Info_Background"},
    {Window::Main, u"Image_MinFrame_N"},     {Window::Main, u"Image_MaxFrame_N"},
    {Window::Main, u"Image_ModeChange_N"},   {Window::Menu, u"Image_Info_Main_Ch_List_Button_N"},
};
// The three mode panels are disabled as a whole, which also blocks the fields, lists and switches
// on them without naming each one.
const ScanControl kModeControls[] = {
    {Window::Menu, u"Image_AutoScan_Button_N"}, {Window::Menu, u"Image_MenulScan_Button_N"},
    {Window::Menu, u"Image_RangeScan_Button_N"}, {Window::Menu, u"Image_Info_Main_ScanButton_N"},
    {Window::Menu, u"Panel_Scan_AutoScan"},      {Window::Menu, u"Panel_Scan_ManualScan"},
    {Window::Menu, u"Panel_Scan_RangeScan"},
};
// Hidden while a scan runs: the live controls and the signal and stream indicators.
const ScanControl kHiddenDuringScan[] = {
    {Window::Main, u"Image_Live_ChUp_N"},
    {Window::Main, u"Image_Live_ChDown_N"},
    {Window::Main, u"Image_Live_Record_N"},
    {Window::Main, u"Image_Live_Record_PN"},
    {Window::Main, u"Image_Live_VolumeBar"},
    {Window::Main, u"Image_Live_Volume_N"},
    {Window::Main, u"Image_VolumeBar_Pad_N"},
    {Window::Main, u"Image_Live_MTS_N"},
    {Window::FullScreen, u"Image_FullScreenLiveMenu_MTS_N"},
    {Window::Main, u"Image_Live_Capture_N"},
    {Window::FullScreen, u"Image_FullScreenLiveMenu_CAP_N"},
};
// Hidden in a separate pass, after DisableBMLTab. UpdateScanProgress(0) sets only the four Guid
// pictures again; the rest of this table and kHiddenDuringScan are not shown again by it.
const ScanControl kHiddenAfterBML[] = {
    {Window::Main, u"Image_Live_Guid_On_N"},
    {Window::Main, u"Image_Live_Guid_Off_N"},
    {Window::Main, u"Image_Play_Guid_On_N"},
    {Window::Main, u"Image_Play_Guid_Off_N"},
    {Window::Main, u"Image_Live_SubTitle_On_N"},
    {Window::Main, u"Image_Live_SubTitle_Off_N"},
    {Window::Main, u"Image_TV_SignalLevel1"},
    {Window::Main, u"Image_TV_SignalLevel2"},
    {Window::Main, u"Image_TV_SignalLevel3"},
    {Window::Main, u"Image_TV_SignalLevel4"},
    {Window::Main, u"Image_TV_SignalLevel5"},
    {Window::FullScreen, u"Image_FullScreen_TV_SignalLevel5"},
    {Window::FullScreen, u"Image_FullScreen_TV_SignalLevel4"},
    {Window::FullScreen, u"Image_FullScreen_TV_SignalLevel3"},
    {Window::FullScreen, u"Image_FullScreen_TV_SignalLevel2"},
    {Window::FullScreen, u"Image_FullScreen_TV_SignalLevel1"},
    {Window::Main, u"Image_SelectVoiceButton_M_S_JAP_N"},
    {Window::Main, u"Image_SelectVoiceButton_Main_JAP_N"},
    {Window::Main, u"Image_SelectVoiceButton_Sub_JAP_N"},
    {Window::FullScreen, u"Image_FullScreen_SelectVoiceButton_M_S_JAP_N"},
    {Window::FullScreen, u"Image_FullScreen_SelectVoiceButton_Main_JAP_N"},
    {Window::FullScreen, u"Image_FullScreen_SelectVoiceButton_Sub_JAP_N"},
    {Window::Main, u"Image_Info_Audio"},
    {Window::Main, u"Image_Info_CC"},
    {Window::Main, u"Image_Info_TTX"},
    {Window::Main, u"Image_Info_Video"},
};
const char16_t* const kMainLabelsEmptied[] = {
    u"Label_TTXCountNumber", u"Label_VideoCountNumber", u"Label_CCCountNumber", u"Label_AudioCountNumber",
    u"Label_EPG",            u"Label_EPGText",          u"Label_StartDateTime", u"Label_StopDateTime",
    u"Label_MessageOrFileNameOrChAndServiceName"};

// Gives null when the main or full-screen window does not exist or has no component of that name.
// setEnabled and hide pass over such entries.
TControl* controlOf(const TForm11* menu, const ScanControl& c) {
  const forms::FormBuilder* skin = c.window == Window::Menu ? menu->Skin
                                   : c.window == Window::Main ? (Form1 ? Form1->Skin : nullptr)
                                                              : (Form2 ? Form2->Skin : nullptr);
  return skin ? skin->get<TControl>(c.name) : nullptr;
}

// Taking the table by reference gives the template its length, so no count has to be kept beside
// the tables.
template <std::size_t N>
void setEnabled(const TForm11* menu, const ScanControl (&controls)[N], bool enabled) {
  for (const ScanControl& c : controls)
    if (TControl* control = controlOf(menu, c)) control->Enabled = enabled;
}
template <std::size_t N>
void hide(const TForm11* menu, const ScanControl (&controls)[N]) {
  for (const ScanControl& c : controls)
    if (TControl* control = controlOf(menu, c)) control->Visible = false;
}

}  // namespace

// 1 puts the windows into the scanning state; any other value ends it. Both halves use the same
// tables for enabling, so a control added to one of those tables is also released again.
void TForm11::UpdateScanProgress(DWORD value) {
  TImage* startN = Skin->image(u"Image_Scan_StartScan_N");
  TImage* startP = Skin->image(u"Image_Scan_StartScan_P");
  TLabel* found = Skin->get<TLabel>(u"Label_Available_channel");
  if (value == 1) {
    setEnabled(this, kDisabledDuringScan, false);
    // Start keeps its pressed look for the whole scan. The visible pressed picture also stops the
    // mouse-over picture from appearing, and with it a second Start click.
    startP->Visible = true;
    startN->Enabled = false;
    setEnabled(this, kModeControls, false);
    hide(this, kHiddenDuringScan);
    DisableBMLTab();
    hide(this, kHiddenAfterBML);
    if (Form1) {
      for (const char16_t* name : kMainLabelsEmptied)
        if (auto* label = Form1->Skin->get<TLabel>(name)) label->Caption = u"";
      Form1->Label_EPG->Hint = u"";
      Form1->Label_MessageOrFileNameOrChAndServiceName->Invalidate();
      Form1->Label_EPG->Invalidate();
    }
    // The count of the previous scan is cleared before the label is shown, so the new scan starts
    // from 0.
    Label_Available_channel_Count->Caption = u"0";
    found->Visible = true;
    Label_Available_channel_Count->Visible = true;
    return;
  }
  if (Form1) {
    // The On pictures stand for a visible menu window and the Off pictures for a hidden one. The
    // table hid all four, so the right pair is worked out again from the window's present state.
    const bool menuShown = GetVisible();
    Form1->Image_Live_Guid_On_N->Visible = menuShown;
    Form1->Image_Play_Guid_On_N->Visible = menuShown;
    Form1->Image_Live_Guid_Off_N->Visible = !menuShown;
    Form1->Image_Play_Guid_Off_N->Visible = !menuShown;
  }
  setEnabled(this, kDisabledDuringScan, true);
  // The bottom-bar refresh that follows decides which of Scan and Ch_List shows.
  Skin->image(u"Image_Info_Main_Ch_List_Button_N")->Visible = false;
  startP->Visible = false;
  startN->Enabled = true;
  setEnabled(this, kModeControls, true);
  // Empties the bar and restores the idle text, so the next scan does not open with the results of
  // this one.
  SetScanProgress(0);
  ShowScanProgressReport({});
  found->Visible = false;
  Label_Available_channel_Count->Visible = false;
}
