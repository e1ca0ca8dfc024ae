#include "sim/broadcast/cea608.h"

namespace sim::broadcast {
namespace {

constexpr uint8_t withParity(uint8_t b) {
    b &= 0x7F;
    unsigned ones = 0;
    for (uint8_t v = b; v; v >>= 1) ones += v & 1;
    return static_cast<uint8_t>(ones % 2 ? b : b | 0x80);
}

constexpr CcPair pair(uint8_t a, uint8_t b) { return {withParity(a), withParity(b)}; }

// Control codes of data channel 1; each is sent twice, as decoders drop a lone copy on error.
constexpr CcPair kResumeCaptionLoading = pair(0x14, 0x20);   // RCL: pop-on mode
constexpr CcPair kEraseNonDisplayed = pair(0x14, 0x2E);      // ENM
constexpr CcPair kEndOfCaption = pair(0x14, 0x2F);           // EOC: show the loaded caption
constexpr CcPair kRow15White = pair(0x14, 0x60);             // preamble address: row 15, column 0

// cc_data marker bits: reserved ones, cc_valid, cc_type (0 field 1, 1 field 2).
constexpr uint8_t kField1Valid = 0xFC, kField2Valid = 0xFD;
constexpr uint8_t kNull = 0x80;  // 0x00 with odd parity

}  // namespace

std::vector<CcPair> popOnCaption(std::string_view text) {
    std::vector<CcPair> out{kResumeCaptionLoading, kResumeCaptionLoading, kEraseNonDisplayed, kEraseNonDisplayed,
                            kRow15White, kRow15White};
    for (size_t i = 0; i < text.size(); i += 2) {
        uint8_t a = static_cast<uint8_t>(text[i]);
        uint8_t b = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : 0;
        out.push_back({withParity(a), b ? withParity(b) : kNull});
    }
    out.push_back(kEndOfCaption);
    out.push_back(kEndOfCaption);
    return out;
}

std::vector<uint8_t> ccDataForPicture(const CcPair* p) {
    return {kField1Valid, p ? (*p)[0] : kNull, p ? (*p)[1] : kNull, kField2Valid, kNull, kNull};
}

}  // namespace sim::broadcast
