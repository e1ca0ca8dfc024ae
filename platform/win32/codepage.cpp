/*
 * Converts text between byte code pages and UTF-16 for the two Win32 calls at the end, and keeps
 * the process's ANSI and OEM pages. A call resolves its page number to a row of kPages, checks the
 * flags against that row, converts the whole text into a temporary string and only then measures
 * or copies it. UTF-8 is converted directly, while the other pages use lookup tables built from
 * iconv at first use and then kept. The two default pages are atomics, read from the environment
 * at first use and replaced by the setters.
 */
#include "platform/win32/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/status.h"
#include "platform/win32/utf8.h"
#include "platform/win32/wstring.h"

namespace win32 {
namespace {

enum class PageKind { Utf8, SingleByte, DoubleByte };

struct PageInfo {
  UINT codePage;
  // Null for UTF-8, which must not reach tablesFor: each caller tests the kind first.
  const char* iconvName;
  PageKind kind;
  char16_t unicodeDefault;  // what an invalid sequence becomes
  bool c1Passthrough;       // undefined bytes 0x80-0x9F stand for U+0080-U+009F (as 1252 has it there)
};

// The pages of the platform that the system uses, one row per page.
constexpr PageInfo kPages[] = {
    {932, "CP932", PageKind::DoubleByte, 0x30FB, false},
    {936, "CP936", PageKind::DoubleByte, 0xFFFD, false},
    {949, "CP949", PageKind::DoubleByte, 0xFFFD, false},
    {950, "CP950", PageKind::DoubleByte, 0xFFFD, false},
    {1252, "CP1252", PageKind::SingleByte, 0xFFFD, true},
    {28591, "ISO-8859-1", PageKind::SingleByte, 0xFFFD, false},
    {28592, "ISO-8859-2", PageKind::SingleByte, 0xFFFD, false},
    {28593, "ISO-8859-3", PageKind::SingleByte, 0xFFFD, false},
    {28594, "ISO-8859-4", PageKind::SingleByte, 0xFFFD, false},
    {28595, "ISO-8859-5", PageKind::SingleByte, 0xFFFD, false},
    {28596, "ISO-8859-6", PageKind::SingleByte, 0xFFFD, false},
    {28597, "ISO-8859-7", PageKind::SingleByte, 0xFFFD, false},
    {28598, "ISO-8859-8", PageKind::SingleByte, 0xFFFD, false},
    {28599, "ISO-8859-9", PageKind::SingleByte, 0xFFFD, false},
    {28603, "ISO-8859-13", PageKind::SingleByte, 0xFFFD, false},
    {28605, "ISO-8859-15", PageKind::SingleByte, 0xFFFD, false},
    {65001, nullptr, PageKind::Utf8, 0xFFFD, false},
};

const PageInfo* findPage(UINT cp) {
  for (const auto& p : kPages) {
    if (p.codePage == cp) return &p;
  }
  return nullptr;
}

// Unset, empty, non-numeric and unlisted values all give CP_UTF8. strtoul stops at the first
// character that is no digit, so "1252x" counts as 1252.
UINT pageFromEnvironment(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == 0) return CP_UTF8;
  const unsigned long cp = std::strtoul(v, nullptr, 10);
  return findPage(static_cast<UINT>(cp)) ? static_cast<UINT>(cp) : CP_UTF8;
}

// The variable is read at the first call only; a later change of the environment has no effect,
// and setAnsiCodePage replaces the value.
std::atomic<UINT>& ansiPage() {
  static std::atomic<UINT> cp{pageFromEnvironment("DTV_ACP")};
  return cp;
}
std::atomic<UINT>& oemPage() {
  static std::atomic<UINT> cp{pageFromEnvironment("DTV_OEMCP")};
  return cp;
}

// ---- tables built from iconv, once per page

constexpr char16_t kUnmapped = 0xFFFF;  // U+FFFF is a noncharacter: no page maps to it
// Cannot clash with a real code: leads and trails stop at 0xFE, so the largest pair is 0xFEFE.
constexpr std::uint16_t kNoBytes = 0xFFFF;

struct Tables {
  std::array<char16_t, 256> single{};
  // True only for a byte that starts at least one defined pair.
  std::array<bool, 256> lead{};
  std::vector<char16_t> pair;        // [lead << 8 | trail], DoubleByte only
  std::vector<std::uint16_t> bytes;  // [UTF-16 unit] -> byte (< 0x100) or lead << 8 | trail
};

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  // The object owns its descriptor; a copy would close it twice.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts all of `in`; the output bytes, or nothing when any of it fails.
  bool convert(const char* in, std::size_t n, char* out, std::size_t cap, std::size_t& written) {
    // Puts the descriptor back in its initial state, so that an earlier conversion that failed
    // halfway cannot affect this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    std::size_t left = n;
    char* dst = out;
    std::size_t room = cap;
    if (iconv(cd_, &src, &left, &dst, &room) == static_cast<std::size_t>(-1) || left != 0) return false;
    // With no input, iconv writes out what it still holds back, so a character it had buffered is
    // counted too.
    if (iconv(cd_, nullptr, nullptr, &dst, &room) == static_cast<std::size_t>(-1)) return false;
    written = cap - room;
    return true;
  }

 private:
  iconv_t cd_;
};

// One character of the page to one UTF-16 unit, or kUnmapped.
char16_t decodeOne(Iconv& cv, const char* bytes, std::size_t n) {
  char out[8];
  std::size_t written = 0;
  // Two bytes of UTF-16 are exactly one unit. A code that decodes to a surrogate pair or to
  // several characters counts as unmapped, since the tables hold one unit per code.
  if (!cv.convert(bytes, n, out, sizeof out, written) || written != 2) return kUnmapped;
  const auto u = static_cast<char16_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
  return u == kUnmapped ? kUnmapped : u;
}

// Gives null when iconv lacks either direction. The forward tables are filled first, and the
// reverse table is then derived from them, so both directions cover the same characters.
std::unique_ptr<Tables> buildTables(const PageInfo& page) {
  auto t = std::make_unique<Tables>();
  Iconv toUnicode("UTF-16LE", page.iconvName);
  Iconv fromUnicode(page.iconvName, "UTF-16LE");
  if (!toUnicode.ok() || !fromUnicode.ok()) return nullptr;
  t->single.fill(kUnmapped);
  // One entry for each possible UTF-16 unit, so encode can index by any unit without a range
  // check.
  t->bytes.assign(0x10000, kNoBytes);
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    t->single[b] = decodeOne(toUnicode, &c, 1);
    // If iconv leaves byte 0x81 undefined, for instance, it becomes U+0081 here, and the reverse
    // table then maps U+0081 back to 0x81.
    if (t->single[b] == kUnmapped && page.c1Passthrough && b >= 0x80 && b <= 0x9F) t->single[b] = static_cast<char16_t>(b);
  }
  if (page.kind == PageKind::DoubleByte) {
    t->pair.assign(0x10000, kUnmapped);
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      // A byte that is a character by itself is never a lead: in 932, 0xB1 is a half-width
      // katakana and must not swallow the byte after it.
      if (t->single[lead] != kUnmapped) continue;
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        const char two[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const char16_t u = decodeOne(toUnicode, two, 2);
        if (u == kUnmapped) continue;
        // Lead 0x82 and trail 0xA0 give index 0x82A0, which is also the code the reverse table
        // stores.
        t->pair[lead << 8 | trail] = u;
        t->lead[lead] = true;
      }
    }
  }
  // The reverse table: a character that several byte codes decode to (the platform's duplicate
  // NEC and IBM rows of 932, say) goes back to the one the page prefers, which iconv knows.
  auto addReverse = [&](char16_t u, std::uint16_t code) {
    if (u == kUnmapped) return;
    // The first code to claim a character is stored without asking iconv; only a second one makes
    // iconv decide.
    if (t->bytes[u] == kNoBytes) {
      t->bytes[u] = code;
      return;
    }
    char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    char out[8];
    std::size_t written = 0;
    // When iconv gives no answer of one or two bytes, the code entered first stays.
    if (fromUnicode.convert(in, 2, out, sizeof out, written) && written >= 1 && written <= 2) {
      const auto b0 = static_cast<unsigned char>(out[0]);
      t->bytes[u] = written == 1 ? b0 : static_cast<std::uint16_t>(b0 << 8 | static_cast<unsigned char>(out[1]));
    }
  };
  // Single bytes go in before pairs, and pairs in rising order, so without an answer from iconv a
  // single byte wins over a pair and a lower pair over a higher one.
  for (unsigned b = 0; b < 256; ++b) addReverse(t->single[b], static_cast<std::uint16_t>(b));
  for (std::size_t code = 0; code < t->pair.size(); ++code) addReverse(t->pair[code], static_cast<std::uint16_t>(code));
  return t;
}

// `page` must be the element of kPages itself, not a copy, because its address gives the slot.
// Threads that ask while the tables are being built wait for them. A null result is kept as well,
// so a page iconv does not know is not tried again.
const Tables* tablesFor(const PageInfo& page) {
  struct Slot {
    std::once_flag once;
    std::unique_ptr<Tables> tables;
  };
  static std::array<Slot, std::size(kPages)> slots;
  auto& slot = slots[static_cast<std::size_t>(&page - kPages)];
  std::call_once(slot.once, [&] { slot.tables = buildTables(page); });
  return slot.tables.get();
}

// ---- canonical decompositions (MB_COMPOSITE, best fit, WC_COMPOSITECHECK)

struct Decomposition {
  char16_t precomposed;
  char16_t base;
  char16_t mark;
};
// The rows must be sorted by precomposed character, as decompositionOf searches them by halves.
constexpr Decomposition kDecompositions[] = {
#include "platform/win32/decomposition_table.inc"
};

const Decomposition* decompositionOf(char16_t u) {
  auto it = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), u,
                             [](const Decomposition& d, char16_t v) { return d.precomposed < v; });
  return it != std::end(kDecompositions) && it->precomposed == u ? &*it : nullptr;
}

// Splits the base again before adding the mark, so marks come out innermost first: if U+01D5
// splits into U+00DC and U+0304, and U+00DC into U+0055 and U+0308, the result is 0055 0308 0304.
// The depth limit bounds the recursion whatever the table holds.
void appendDecomposed(std::u16string& out, char16_t u, int depth = 0) {
  const Decomposition* d = depth < 8 ? decompositionOf(u) : nullptr;
  if (!d) {
    out += u;
    return;
  }
  appendDecomposed(out, d->base, depth + 1);
  out += d->mark;
}

char16_t composed(char16_t base, char16_t mark) {
  // A scan of the whole table, as it is sorted by the result and not by base and mark. The first
  // match wins.
  for (const auto& d : kDecompositions) {
    if (d.base == base && d.mark == mark) return d.precomposed;
  }
  return 0;
}

// The base character an accented one falls back to (best fit), or 0.
char16_t baseLetter(char16_t u) {
  char16_t base = 0;
  // Follows the chain down to a base with no decomposition of its own and drops every mark on the
  // way. The table must therefore hold no cycle.
  for (const Decomposition* d = decompositionOf(u); d; d = decompositionOf(d->base)) base = d->base;
  return base;
}

// ---- the two directions

bool decode(const PageInfo& page, const unsigned char* p, std::size_t n, bool failOnInvalid, std::u16string& out) {
  out.reserve(n);
  if (page.kind == PageKind::Utf8) {
    for (std::size_t i = 0; i < n;) {
      const char32_t cp = utf8::next(p, n, i);
      // The loop has no step of its own: it relies on utf8::next to move i on, also past an
      // invalid sequence.
      if (cp == utf8::kInvalid) {
        if (failOnInvalid) return false;
        out += page.unicodeDefault;
      } else {
        utf16::append(out, cp);
      }
    }
    return true;
  }
  const Tables* t = tablesFor(page);
  if (!t) return false;
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    char16_t u = kUnmapped;
    if (page.kind == PageKind::DoubleByte && t->lead[b]) {
      if (i + 1 < n) {
        const unsigned char trail = p[i + 1];
        u = t->pair[b << 8 | trail];
        // A byte in the trail range goes with its lead even when the pair is undefined; any
        // other byte starts a character of its own.
        const bool trailRange = trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
        // With an undefined pair, a following 0x20 is left to be decoded as a space of its own,
        // while a following 0x80 is consumed with the lead and the two give one default character.
        i += (u != kUnmapped || trailRange) ? 2 : 1;
      } else {
        // A lead as the last byte has no trail; u stays unmapped and is handled as invalid below.
        ++i;
      }
    } else {
      u = t->single[b];
      ++i;
    }
    if (u == kUnmapped) {
      if (failOnInvalid) return false;
      u = page.unicodeDefault;
    }
    out += u;
  }
  return true;
}

struct EncodeOptions {
  bool failOnInvalid = false;
  bool bestFit = true;
  bool compositeCheck = false;
  std::string defaultChar = "?";
};

// Returns false only for an invalid character when failOnInvalid.
bool encode(const PageInfo& page, std::u16string_view text, const EncodeOptions& opt, std::string& out,
            bool& usedDefault) {
  out.reserve(text.size());
  // This branch never touches usedDefault or the default character, as UTF-8 can encode every
  // character.
  if (page.kind == PageKind::Utf8) {
    for (std::size_t i = 0; i < text.size();) {
      bool unpaired = false;
      const char32_t cp = utf16::next(text, i, &unpaired);
      if (unpaired && opt.failOnInvalid) return false;
      utf8::append(out, cp);
    }
    return true;
  }
  const Tables* t = tablesFor(page);
  if (!t) return false;
  auto put = [&](std::uint16_t code) {
    // A pair's lead is at least 0x81, so its code is never below 0x100: 0x82A0 goes out as 0x82,
    // then 0xA0, and 0x41 as one byte.
    if (code < 0x100) {
      out += static_cast<char>(code);
    } else {
      out += static_cast<char>(code >> 8);
      out += static_cast<char>(code & 0xFF);
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (opt.compositeCheck && i + 1 < text.size()) {
      const char16_t c = composed(u, text[i + 1]);
      // Joins the two only when the page has the result: "e" and U+0301 become U+00E9, byte 0xE9
      // in 1252. Otherwise base and mark are encoded one by one. Just one mark is joined; a second
      // is handled by the next round.
      if (c != 0 && t->bytes[c] != kNoBytes) {
        u = c;
        ++i;
      }
    }
    std::uint16_t code = t->bytes[u];
    if (code == kNoBytes && opt.bestFit) {
      const char16_t base = baseLetter(u);
      // A page without U+0101 gets the byte of plain "a" if the table leads there. This does not
      // count as use of the default character, so usedDefault stays as it was.
      if (base != 0) code = t->bytes[base];
    }
    if (code == kNoBytes) {
      if (utf16::isHigh(u) && i + 1 < text.size() && utf16::isLow(text[i + 1])) ++i;  // one character, one default
      usedDefault = true;
      out += opt.defaultChar;
      continue;
    }
    put(code);
  }
  return true;
}

struct Resolved {
  const PageInfo* page = nullptr;
  bool strictUtf8 = false;  // 65001 asked for by number: the platform's narrow flag rules apply
};

Resolved resolve(UINT cp) {
  Resolved r;
  // UTF-8 reached through a default page leaves strictUtf8 false, so programs that pass CP_ACP may
  // still give the flags and default character that 65001 by number refuses. An unlisted number
  // leaves page null.
  if (cp == CP_ACP || cp == CP_THREAD_ACP) {
    r.page = findPage(ansiPage().load());
  } else if (cp == CP_OEMCP) {
    r.page = findPage(oemPage().load());
  } else {
    r.page = findPage(cp);
    r.strictUtf8 = r.page && r.page->kind == PageKind::Utf8;
  }
  return r;
}

// Zero always means failure to the callers of the two converters: empty input is refused, and any
// other input yields at least one unit or byte.
int fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

bool setAnsiCodePage(UINT codePage) {
  // Only numbers listed in kPages are taken, so the stored page can always be found again; on
  // refusal the old one stays. Whether iconv knows the page shows only at the first conversion.
  if (!findPage(codePage)) return false;
  ansiPage().store(codePage);
  return true;
}

bool setOemCodePage(UINT codePage) {
  if (!findPage(codePage)) return false;
  oemPage().store(codePage);
  return true;
}

}  // namespace win32

using namespace win32;

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  // A length of -1 means the text ends at its terminator. An output size of 0 asks for the needed
  // size, and the output pointer is then not looked at.
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && (lpWideCharStr == nullptr ||
                           static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)))) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const Resolved r = resolve(CodePage);
  if (!r.page) return fail(ERROR_INVALID_PARAMETER);
  constexpr DWORD kKnown = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  // MB_PRECOMPOSED and MB_COMPOSITE exclude each other, and 65001 by number takes
  // MB_ERR_INVALID_CHARS alone.
  if ((dwFlags & ~kKnown) != 0 || (dwFlags & (MB_PRECOMPOSED | MB_COMPOSITE)) == (MB_PRECOMPOSED | MB_COMPOSITE) ||
      (r.strictUtf8 && (dwFlags & ~MB_ERR_INVALID_CHARS) != 0)) {
    return fail(ERROR_INVALID_FLAGS);
  }
  // Tested before decode, whose false would otherwise report missing tables as
  // ERROR_NO_UNICODE_TRANSLATION.
  if (r.page->kind != PageKind::Utf8 && tablesFor(*r.page) == nullptr) return fail(ERROR_INVALID_PARAMETER);
  // The terminator is converted and counted too: "abc" with -1 gives 4, but with a length of 3
  // gives 3 and no terminator is written.
  const std::size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  std::u16string text;
  if (!decode(*r.page, reinterpret_cast<const unsigned char*>(lpMultiByteStr), length,
              (dwFlags & MB_ERR_INVALID_CHARS) != 0, text)) {
    return fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  // Done before any size is looked at, because the text can grow: one accented letter may become
  // two units.
  if (dwFlags & MB_COMPOSITE) {
    std::u16string decomposed;
    decomposed.reserve(text.size());
    for (char16_t u : text) appendDecomposed(decomposed, u);
    text = std::move(decomposed);
  }
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return fail(ERROR_INVALID_PARAMETER);
  if (cchWideChar == 0) return static_cast<int>(text.size());
  // A buffer that is too small is left untouched; nothing is written in part.
  if (text.size() > static_cast<std::size_t>(cchWideChar)) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(text.begin(), text.end(), lpWideCharStr);
  return static_cast<int>(text.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && (lpMultiByteStr == nullptr ||
                           static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)))) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const Resolved r = resolve(CodePage);
  if (!r.page) return fail(ERROR_INVALID_PARAMETER);
  const bool utf8 = r.page->kind == PageKind::Utf8;
  constexpr DWORD kKnown =
      WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_ERR_INVALID_CHARS | WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS;
  // WC_ERR_INVALID_CHARS is accepted for UTF-8 only, so failOnInvalid is never set for a table
  // page.
  if ((dwFlags & ~kKnown) != 0 || (r.strictUtf8 && (dwFlags & ~WC_ERR_INVALID_CHARS) != 0) ||
      (!utf8 && (dwFlags & WC_ERR_INVALID_CHARS) != 0)) {
    return fail(ERROR_INVALID_FLAGS);
  }
  if (r.strictUtf8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr)) return fail(ERROR_INVALID_PARAMETER);
  if (!utf8 && tablesFor(*r.page) == nullptr) return fail(ERROR_INVALID_PARAMETER);
  const std::size_t length =
      cchWideChar == -1 ? win32::u16len(lpWideCharStr) + 1 : static_cast<std::size_t>(cchWideChar);
  EncodeOptions opt;
  opt.failOnInvalid = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
  opt.bestFit = (dwFlags & WC_NO_BEST_FIT_CHARS) == 0;
  opt.compositeCheck = (dwFlags & WC_COMPOSITECHECK) != 0;
  // An empty default string leaves "?" in force. For UTF-8 reached through a default page the
  // argument is accepted but ignored.
  if (lpDefaultChar != nullptr && lpDefaultChar[0] != 0 && !utf8) {
    const Tables* t = tablesFor(*r.page);
    // The second byte is taken only after a lead byte of this page, so a longer string is cut to
    // one character.
    const bool twoBytes = t && t->lead[static_cast<unsigned char>(lpDefaultChar[0])] && lpDefaultChar[1] != 0;
    opt.defaultChar.assign(lpDefaultChar, twoBytes ? 2 : 1);
  }
  std::string bytes;
  bool usedDefault = false;
  if (!encode(*r.page, std::u16string_view(lpWideCharStr, length), opt, bytes, usedDefault)) {
    return fail(opt.failOnInvalid ? ERROR_NO_UNICODE_TRANSLATION : ERROR_INVALID_PARAMETER);
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail(ERROR_INVALID_PARAMETER);
  if (cbMultiByte != 0 && bytes.size() > static_cast<std::size_t>(cbMultiByte)) return fail(ERROR_INSUFFICIENT_BUFFER);
  // Also set when only the size is asked for, but left alone on every failure above.
  if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  if (cbMultiByte == 0) return static_cast<int>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), lpMultiByteStr);
  return static_cast<int>(bytes.size());
}

UINT GetACP() { return ansiPage().load(); }
UINT GetOEMCP() { return oemPage().load(); }

// The symbolic CP_ACP and CP_OEMCP are not rows of kPages, so they give FALSE here although the
// converters accept them.
BOOL IsValidCodePage(UINT CodePage) { return findPage(CodePage) != nullptr ? TRUE : FALSE; }
