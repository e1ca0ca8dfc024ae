// Broadcast text conversion on the library's own build of the character decoder, and the analog
// TV country tables in this library's copy.
#include <cstdio>
#include <mutex>
#include <string_view>

#include "libs/charcode/aribcharcode.h"
#include "libs/charcode/jis2unicode.h"
#include "medialib/analog_country_tables.h"
#include "platform/win32/trace.h"
#include "supportlib/schedule_monitor.h"

namespace {

// How the decoder's trace texts that carry a value are written; texts not listed are written as
// they are (their value says nothing).
enum class TraceFormat { Plain, Hex, Decimal };

struct TraceRow {
  std::string_view text;
  TraceFormat format;
};

// A row applies only when the whole text is equal, so a change in the decoder's wording makes that
// line fall back to plain output without its value.
constexpr TraceRow kTraceFormats[] = {
    {"(AribCharCodeLib)(ParserPrivateStream) Crc Error", TraceFormat::Hex},
    {"************************ Length Check Failed ! *************************", TraceFormat::Decimal},
    {"************************** Length Check ok ! ***************************", TraceFormat::Decimal},
    {"(AribCharCode Lib)(C0ControlSet) 0x1c APS X", TraceFormat::Decimal},
    {"(AribCharCode Lib)(C0ControlSet) 0x1c APS Y", TraceFormat::Decimal},
    {"(AribCharCode Lib)(C1CSIControlSet) 0x67 SCR pDecoderInfo->LocalInfo.CurrentScrollMode", TraceFormat::Hex},
    {"(AribCharCode Lib)(C1CSIControlSet) 0x67 SCR pDecoderInfo->LocalInfo.CurrentScrollSpeed", TraceFormat::Decimal},
};

// The decoder's trace lines go to the debug output, formatted into 256 bytes.
void decoderTrace(const char* text, DWORD value) {
  if (text == nullptr) return;
  TraceFormat format = TraceFormat::Plain;
  for (const TraceRow& row : kTraceFormats) {
    // string_view compares the characters, not the addresses, so the decoder may pass its own copy
    // of the text.
    if (row.text == text) format = row.format;
  }
  // snprintf cuts longer lines to 255 characters and always ends them with a null.
  char line[256];
  switch (format) {
    case TraceFormat::Plain:
      // The text goes in as an argument, so a percent sign in it is printed and not taken as a
      // format.
      std::snprintf(line, sizeof line, "%s", text);
      break;
    case TraceFormat::Hex:
      // A value of 26 is appended as ": 0x1a".
      std::snprintf(line, sizeof line, "%s: 0x%x", text, static_cast<unsigned>(value));
      break;
    case TraceFormat::Decimal:
      // The cast makes the value signed, so 0xFFFFFFFF is shown as -1.
      std::snprintf(line, sizeof line, "%s: %d", text, static_cast<int>(value));
      break;
  }
  OutputDebugStringA(line);
}

// The conversion instance, made on the first conversion and freed when the library unloads.
class Conversion {
 public:
  ~Conversion() {
    std::lock_guard g(lock_);
    if (decoder_ != nullptr) charcode::AribCharCodeAPI_DestroyDecoder(&decoder_);
  }

  BOOL convert(const BYTE* source, DWORD length, WCHAR** buffer, DWORD* byteCount) {
    // Held for the whole conversion: there is one decoder for all callers, so conversions on
    // several threads run one after another.
    std::lock_guard g(lock_);
    if (decoder_ == nullptr) {
      // Set before the decoder is created, so anything it traces while being created already
      // reaches decoderTrace.
      charcode::SetAribCharCodeTrace(&decoderTrace);
      if (!charcode::CreateConversionDecoder(&decoder_)) {
        // Back to null after a failed creation, so the next call tries again and the destructor
        // has nothing to destroy.
        decoder_ = nullptr;
        return FALSE;
      }
    }
    return charcode::ConvertStringJIS2UnicodeWithDecoder(decoder_, source, length, buffer, byteCount) ? TRUE : FALSE;
  }

 private:
  std::mutex lock_;
  charcode::DecoderInfo* decoder_ = nullptr;
};

Conversion g_conversion;

}  // namespace

BOOL ConvertStringJIS2Unicode(const BYTE* source, DWORD length, WCHAR** buffer, DWORD* byteCount) {
  // Refused arguments leave both outputs unwritten, and the decoder is not created for them.
  if (source == nullptr || length == 0 || buffer == nullptr || byteCount == nullptr) return FALSE;
  return g_conversion.convert(source, length, buffer, byteCount);
}

// Takes the address of the caller's pointer so that it can be set to null; a second release of the
// same variable then does nothing.
void ReleaseConvertedStringBuffer(WCHAR** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return;
  charcode::ReleaseConvertedStringBuffer(*buffer);
  *buffer = nullptr;
}

DWORD InquireAnalogTelevisionChannelFrequency(DWORD country, DWORD receptionType, DWORD channel) {
  return medialib::analogChannelFrequencyHz(country, receptionType, channel);
}

// Returns just the video standard of the country's entry. The table copy named here must match the
// one in the function below, or the two exports could describe a country differently.
DWORD ATVGetCountryTVFormate(DWORD country) {
  return medialib::analogCountry(country, medialib::AnalogTableCopy::DeviceSupportLibrary).videoStandard;
}

// Each output is optional: a null pointer skips that value and the others are still written. The
// result is TRUE for every country, so it does not tell whether the country is known.
BOOL ATVGetCountryTVBandwidthMinMaxChannelNumber(DWORD country, DWORD* bandwidthMHz, WORD* firstBroadcastChannel,
                                                 WORD* lastBroadcastChannel, WORD* firstCableChannel,
                                                 WORD* lastCableChannel) {
  const medialib::AnalogCountry entries =
      medialib::analogCountry(country, medialib::AnalogTableCopy::DeviceSupportLibrary);
  // Generic because the bandwidth is a DWORD and the channel numbers are WORDs.
  const auto put = [](auto* out, auto value) {
    if (out != nullptr) *out = value;
  };
  put(bandwidthMHz, entries.bandwidthMHz);
  put(firstBroadcastChannel, entries.broadcast.firstChannel);
  put(lastBroadcastChannel, entries.broadcast.lastChannel);
  put(firstCableChannel, entries.cable.firstChannel);
  put(lastCableChannel, entries.cable.lastChannel);
  return TRUE;
}
