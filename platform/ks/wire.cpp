// What travels through the host entry as bytes: stream headers, the filter list, the driver
// manifests the host reads, and the messages of the per-user host's socket.
#include "platform/ks/wire.h"

#include <algorithm>
#include <cstring>

#include "platform/ks/host.h"
#include "platform/ks/text_bound.h"

namespace ks {

namespace {

// Integers go out lowest byte first whatever the machine's own byte order: 0x12345678 becomes 78
// 56 34 12. get32 reverses this.
void put32(std::vector<BYTE>& out, ULONG v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void put64(std::vector<BYTE>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
// Each byte is widened to ULONG before its shift, so a top byte of 0x80 or more does not shift
// into the sign of an int. The caller must have four readable bytes at `p`; nothing is checked
// here.
ULONG get32(const BYTE* p) { return ULONG{p[0]} | ULONG{p[1]} << 8 | ULONG{p[2]} << 16 | ULONG{p[3]} << 24; }
std::uint64_t get64(const BYTE* p) { return std::uint64_t{get32(p)} | std::uint64_t{get32(p + 4)} << 32; }

// The count written is in UTF-16 code units, not bytes, and no terminator follows: "AB" becomes 02
// 00 00 00 41 00 42 00. Readers must double the count to find the end.
void putString(std::vector<BYTE>& out, const std::u16string& s) {
  put32(out, static_cast<ULONG>(s.size()));
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
}

// A line feed is not stripped, since parseManifest has already split on it; dropping '\r' is what
// lets lines ending in CR LF parse like the others.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits off the first word.
std::string_view firstWord(std::string_view& s) {
  // Trimming here and again after the cut leaves `s` either empty or starting at the next word, so
  // callers can test `s.empty()` to learn whether anything follows. Both views still point into
  // the caller's text.
  s = trim(s);
  std::size_t n = 0;
  while (n < s.size() && s[n] != ' ' && s[n] != '\t') ++n;
  std::string_view w = s.substr(0, n);
  s = trim(s.substr(n));
  return w;
}

std::optional<USHORT> parseHex16(std::string_view s) {
  // Four digits at most means the sum cannot pass 0xFFFF, so the final cast loses nothing. "1aF"
  // gives 1, then 26, then 431 (0x1AF). A "0x" prefix is refused because 'x' is no digit.
  if (s.empty() || s.size() > 4) return std::nullopt;
  ULONG v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<ULONG>(d);
  }
  return static_cast<USHORT>(v);
}

// Manifest names are UTF-8 text; ill-formed bytes become U+FFFD.
std::u16string fromUtf8(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the number of continuation bytes to expect; -1 marks a byte
    // that cannot start a character, such as a stray continuation byte.
    const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0;
    for (int k = 1; ok && k <= extra; ++k) {
      // The bounds test comes first, so a character cut short by the end of the text fails without
      // reading past it.
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) ok = false;
      else cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // Surrogate code points and values past U+10FFFF are refused as well. Only one byte is skipped
    // on failure, so the bytes after it are examined afresh: E2 82 41 gives U+FFFD, U+FFFD, 'A'.
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    // Above the 16-bit range a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose top
    // bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

// Fields are written one by one rather than copied from memory, so the wire form does not depend
// on the struct's padding or pointer size. The order fixes the offsets decodeStreamHeader reads
// at, so both must change together.
std::vector<BYTE> encodeStreamHeader(const KSSTREAM_HEADER& h) {
  std::vector<BYTE> out;
  out.reserve(kStreamHeaderWireSize);
  put32(out, kStreamHeaderWireSize);
  put32(out, h.TypeSpecificFlags);
  put64(out, static_cast<std::uint64_t>(h.PresentationTime.Time));
  put32(out, h.PresentationTime.Numerator);
  put32(out, h.PresentationTime.Denominator);
  put64(out, static_cast<std::uint64_t>(h.Duration));
  put32(out, h.FrameExtent);
  put32(out, h.DataUsed);
  // The pointer itself is not sent, as it would mean nothing to the receiver; the four zero bytes
  // hold its place so that OptionsFlags lands at offset 44.
  put32(out, 0);  // data pointer slot
  put32(out, h.OptionsFlags);
  return out;
}

// The caller must supply 48 readable bytes, because no length is passed in.
KSSTREAM_HEADER decodeStreamHeader(const BYTE* w) {
  KSSTREAM_HEADER h{};
  // Size is that of the struct in this process, not the wire's size word, which is not read. The
  // slot at offset 40 is skipped too, so the data pointer stays null until the caller sets it.
  h.Size = sizeof(KSSTREAM_HEADER);
  h.TypeSpecificFlags = get32(w + 4);
  h.PresentationTime.Time = static_cast<LONGLONG>(get64(w + 8));
  h.PresentationTime.Numerator = get32(w + 16);
  h.PresentationTime.Denominator = get32(w + 20);
  h.Duration = static_cast<LONGLONG>(get64(w + 24));
  h.FrameExtent = get32(w + 32);
  h.DataUsed = get32(w + 36);
  h.OptionsFlags = get32(w + 44);
  return h;
}

// A record is the id, two 16-byte GUIDs and two counted UTF-16 strings, the order decodeFilterList
// expects.
std::vector<BYTE> encodeFilterList(const std::vector<FilterInfo>& filters) {
  std::vector<BYTE> out;
  put32(out, static_cast<ULONG>(filters.size()));
  for (const FilterInfo& f : filters) {
    put32(out, f.filterId);
    auto c = win32::guidBytes(f.category);
    out.insert(out.end(), c.begin(), c.end());
    auto r = win32::guidBytes(f.referenceGuid);
    out.insert(out.end(), r.begin(), r.end());
    putString(out, f.friendlyName);
    putString(out, f.devicePath);
  }
  return out;
}

std::optional<std::vector<FilterInfo>> decodeFilterList(const BYTE* data, std::size_t length) {
  std::size_t pos = 0;
  // Compares against what is left instead of adding to `pos`, so a large `n` cannot wrap the sum.
  // It relies on `pos` never passing `length`, which holds because `pos` moves only after a check.
  auto need = [&](std::size_t n) { return length - pos >= n; };
  auto getString = [&](std::u16string& s) {
    if (!need(4)) return false;
    const ULONG n = get32(data + pos);
    pos += 4;
    // Dividing what is left avoids overflow in 2 * n, and the test comes before the resize, so a
    // false count allocates nothing. With 7 bytes left, at most 3 units are accepted.
    if (n > (length - pos) / 2) return false;
    s.resize(n);
    for (ULONG i = 0; i < n; ++i) s[i] = static_cast<char16_t>(data[pos + 2 * i] | data[pos + 2 * i + 1] << 8);
    pos += 2 * std::size_t{n};
    return true;
  };
  if (!data || !need(4)) return std::nullopt;
  const ULONG count = get32(data);
  pos = 4;
  std::vector<FilterInfo> out;
  // `count` comes from the data, so it is not used to reserve memory; a count too large ends at
  // the first record that does not fit.
  for (ULONG i = 0; i < count; ++i) {
    FilterInfo f;
    // The fixed part is 36 bytes: the id at 0, the category at 4 and the reference GUID at 20.
    if (!need(36)) return std::nullopt;
    f.filterId = get32(data + pos);
    f.category = win32::guidFromBytes(data + pos + 4);
    f.referenceGuid = win32::guidFromBytes(data + pos + 20);
    pos += 36;
    if (!getString(f.friendlyName) || !getString(f.devicePath)) return std::nullopt;
    out.push_back(std::move(f));
  }
  return out;
}

// One statement a line, led by its keyword. `usb` and `filter` lines add up, while a repeated
// `driver` or `devices` line replaces the earlier one. The first bad line ends the parse, and no
// partial manifest is returned.
std::optional<DriverManifest> parseManifest(std::string_view text, std::string* error) {
  DriverManifest m;
  int lineNumber = 0;
  auto fail = [&](const char* what) -> std::optional<DriverManifest> {
    // `error` may be null when the caller wants no reason, and it is left untouched on success.
    if (error) *error = "line " + std::to_string(lineNumber) + ": " + what;
    return std::nullopt;
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed is still handled: substr takes the rest, and `text` becomes
    // empty to end the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // one an editor shows.
    ++lineNumber;
    line = trim(line);
    // '#' starts a comment only at the front of a line; further on it is part of a name.
    if (line.empty() || line.front() == '#') continue;
    std::string_view keyword = firstWord(line);
    if (keyword == "driver") {
      if (line.empty()) return fail("driver needs a name");
      // The whole remainder is the name, so blanks inside it are kept.
      m.driverName = std::string(line);
    } else if (keyword == "usb") {
      std::string_view ids = firstWord(line);
      const std::size_t colon = ids.find(':');
      if (colon == std::string_view::npos) return fail("usb ids are vid:pid");
      // An empty half, as in "1234:", passes the colon test but is refused by parseHex16.
      auto vid = parseHex16(ids.substr(0, colon));
      auto pid = parseHex16(ids.substr(colon + 1));
      if (!vid || !pid) return fail("bad usb id");
      if (line.empty()) return fail("usb needs a device name");
      m.devices.push_back({*vid, *pid, fromUtf8(line)});
    } else if (keyword == "filter") {
      auto guid = win32::parseGuid(firstWord(line));
      if (!guid) return fail("bad filter reference guid");
      if (line.empty()) return fail("filter needs a name");
      m.filterNames.push_back({*guid, fromUtf8(line)});
    } else if (keyword == "devices") {
      const std::string_view n = firstWord(line);
      int value = 0;
      for (char c : n) {
        // Stopping once the value has passed 1000 keeps a long run of digits from overflowing the
        // int: "99999" reaches 9999, then the next digit resets it to 0. Zero is also what a
        // missing or non-numeric count leaves, and the range test below refuses it.
        if (c < '0' || c > '9' || value > 1000) {
          value = 0;
          break;
        }
        value = value * 10 + (c - '0');
      }
      // The first test refuses extra words after the count.
      if (!line.empty() || value < 1 || value > 1000) return fail("devices needs a count from 1 to 1000");
      m.maxDevices = value;
    } else {
      return fail("unknown keyword");
    }
  }
  if (m.devices.empty()) {
    lineNumber = 0;
    return fail("no usb device");
  }
  return m;
}

namespace wire {

namespace {

// Reads a message through one cursor: a read past the end yields zeros and marks it bad.
class Reader {
 public:
  // Null data counts as an empty message whatever length is given, so the first read of any bytes
  // fails instead of touching the pointer.
  Reader(const BYTE* data, std::size_t length) : p_(data), left_(data ? length : 0) {}
  std::uint32_t u32() {
    // take has already moved the cursor on, so the value lies just behind it; the other readers
    // look back in the same way.
    if (!take(4)) return 0;
    const std::uint32_t v = get32(p_ - 4);
    return v;
  }
  std::uint64_t u64() {
    // The low half is read in its own statement because C++ does not fix the order in which the
    // operands of `|` are evaluated.
    const std::uint64_t lo = u32();
    return lo | std::uint64_t{u32()} << 32;
  }
  std::vector<BYTE> bytes(std::size_t n) {
    if (!take(n)) return {};
    return std::vector<BYTE>(p_ - n, p_);
  }
  std::string string() {
    const std::uint32_t n = u32();
    // The limit is tested first, and since take is then not called, bad_ has to be set here by
    // hand.
    if (n > kMaxString || !take(n)) {
      bad_ = true;
      return {};
    }
    return std::string(reinterpret_cast<const char*>(p_ - n), n);
  }
  std::u16string wstring() {
    const std::uint32_t n = u32();
    // The count is in UTF-16 units, so the same kMaxString allows twice as many bytes as in
    // string(). Widening to size_t before doubling keeps a 32-bit product from wrapping where
    // size_t is wider.
    if (n > kMaxString || !take(2 * std::size_t{n})) {
      bad_ = true;
      return {};
    }
    std::u16string s(n, u'\0');
    const BYTE* b = p_ - 2 * std::size_t{n};
    for (std::uint32_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(b[2 * i] | b[2 * i + 1] << 8);
    return s;
  }
  // Nothing read past the end, and nothing left over.
  bool whole() const { return !bad_ && left_ == 0; }
  // For use midway through a message, before values already read are relied on; whole() is the
  // test for its end.
  bool ok() const { return !bad_; }

 private:
  bool take(std::size_t n) {
    // Failure sticks: after one short read, later ones fail too, even if they would fit. Decoders
    // can thus read a run of fields and test once.
    if (bad_ || left_ < n) {
      bad_ = true;
      return false;
    }
    p_ += n;
    left_ -= n;
    return true;
  }
  const BYTE* p_;
  std::size_t left_;
  bool bad_ = false;
};

// The count here is in bytes. This overload would hide the UTF-16 one of the outer namespace,
// hence the using-declaration that follows.
void putString(std::vector<BYTE>& out, const std::string& s) {
  put32(out, static_cast<ULONG>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}
using ks::putString;  // and the UTF-16 one

bool knownKind(std::uint32_t k) {
  // This is a range test, so a kind numbered past kLastKind is refused until kLastKind is moved.
  return k >= static_cast<std::uint32_t>(Kind::kHello) && k <= static_cast<std::uint32_t>(kLastKind);
}

}  // namespace

std::vector<BYTE> encodeHeader(std::uint32_t word, std::uint32_t length) {
  std::vector<BYTE> out;
  out.reserve(kHeaderSize);
  put32(out, kMagic);
  put32(out, word);
  put32(out, length);
  return out;
}

// Needs twelve readable bytes and judges nothing; requestHeaderValid must be asked before the
// length is used to size a read.
Header decodeHeader(const BYTE* b) { return {get32(b), get32(b + 4), get32(b + 8)}; }

bool requestHeaderValid(const Header& h) { return h.magic == kMagic && knownKind(h.word) && h.length <= kMaxPayload; }

// The payload is built first because the header carries its length. No limits are checked here, so
// a request past those in decodeRequest is encoded but refused on arrival.
std::vector<BYTE> encodeRequest(const Request& r) {
  std::vector<BYTE> payload;
  switch (r.kind) {
    case Kind::kHello:
      put32(payload, r.version);
      put64(payload, r.session);
      break;
    case Kind::kIoctl:
      put32(payload, r.handle);
      put32(payload, r.code);
      put32(payload, static_cast<ULONG>(r.input.size()));
      put32(payload, r.outputLength);
      put32(payload, r.flags);
      payload.insert(payload.end(), r.input.begin(), r.input.end());
      // The receiver takes exactly outputLength bytes here, so `r.output` must have that size when
      // kSendOutput is set; otherwise the whole request is refused.
      if (r.flags & kSendOutput) payload.insert(payload.end(), r.output.begin(), r.output.end());
      break;
    case Kind::kOpenRing:
      put32(payload, r.handle);
      put32(payload, r.ringBytes);
      break;
    case Kind::kPlug:
      putString(payload, r.model);
      putString(payload, r.serial);
      break;
    case Kind::kUnplug:
      putString(payload, r.serial);
      break;
    case Kind::kDevices:
      // With no flags the payload stays empty, since decodeRequest refuses a flags word of zero.
      if (r.flags) put32(payload, r.flags);
      break;
    case Kind::kMessages:
    case Kind::kStatus:
    case Kind::kStarting:
      break;
    case Kind::kInterfaces:
      // `r.input` must hold exactly 16 bytes, as the bytes go out with no count before them.
      payload.insert(payload.end(), r.input.begin(), r.input.end());
      break;
    case Kind::kDeviceOpen:
      putString(payload, r.path);
      break;
    case Kind::kDeviceIoctl:
      put32(payload, r.handle);
      put64(payload, r.request);
      put32(payload, r.code);
      put32(payload, static_cast<ULONG>(r.input.size()));
      put32(payload, r.outputLength);
      payload.insert(payload.end(), r.input.begin(), r.input.end());
      break;
    case Kind::kDeviceCancel:
      put32(payload, r.handle);
      put64(payload, r.request);
      break;
    case Kind::kDeviceClose:
      put32(payload, r.handle);
      break;
    case Kind::kInfrared:
      putString(payload, r.serial);
      put32(payload, static_cast<ULONG>(r.input.size()));
      payload.insert(payload.end(), r.input.begin(), r.input.end());
      break;
  }
  std::vector<BYTE> out = encodeHeader(static_cast<std::uint32_t>(r.kind), static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

namespace {

// The words before a call's input (kIoctl, kDeviceIoctl); their input length returned.
std::uint32_t readCallHead(Kind kind, Reader& in, Request& r) {
  // The order is that of encodeRequest. A kIoctl head is five words, 20 bytes; a kDeviceIoctl head
  // has the 64-bit request number after the handle and no flags, 24 bytes. The caller must check
  // ok(), since a short head yields zeros.
  r.handle = in.u32();
  if (kind == Kind::kDeviceIoctl) r.request = in.u64();
  r.code = in.u32();
  const std::uint32_t inputLength = in.u32();
  r.outputLength = in.u32();
  if (kind == Kind::kIoctl) r.flags = in.u32();
  return inputLength;
}

}  // namespace

// Reads only the head, so it works on a payload whose input has not been checked or does not fit.
// Other kinds and a head cut short give 0, and the result is capped at kMaxOutput even though
// decodeRequest would refuse a larger one.
std::uint32_t requestOutputLength(Kind kind, const BYTE* payload, std::size_t length) {
  if (kind != Kind::kIoctl && kind != Kind::kDeviceIoctl) return 0;
  Reader in(payload, length);
  Request r;
  readCallHead(kind, in, r);
  return in.ok() ? std::min(r.outputLength, kMaxOutput) : 0;
}

std::optional<Request> decodeRequest(Kind kind, const BYTE* payload, std::size_t length) {
  if (length > kMaxPayload) return std::nullopt;
  Reader in(payload, length);
  Request r;
  r.kind = kind;
  switch (kind) {
    case Kind::kHello:
      r.version = in.u32();
      r.session = in.u64();
      break;
    case Kind::kIoctl: {
      const std::uint32_t inputLength = readCallHead(kind, in, r);
      // The sizes are checked before any buffer is made from them, so the zero-filled output
      // cannot grow past kMaxOutput. Unknown flag bits are refused rather than ignored.
      if (!in.ok() || inputLength > kMaxInput || r.outputLength > kMaxOutput || (r.flags & ~kSendOutput))
        return std::nullopt;
      r.input = in.bytes(inputLength);
      // Either way `r.output` ends up outputLength bytes long, unless the message is too short,
      // and then whole() refuses it below.
      if (r.flags & kSendOutput) r.output = in.bytes(r.outputLength);
      else r.output.assign(r.outputLength, 0);
      break;
    }
    case Kind::kOpenRing:
      r.handle = in.u32();
      r.ringBytes = in.u32();
      // Refuses an empty ring as well as one past the output limit.
      if (r.ringBytes == 0 || r.ringBytes > kMaxOutput) return std::nullopt;
      break;
    case Kind::kPlug:
      r.model = in.string();
      r.serial = in.string();
      break;
    case Kind::kUnplug:
      r.serial = in.string();
      break;
    case Kind::kDevices:
      if (length != 0) {
        // Said only when set: no flags is the empty payload, one form for each request.
        r.flags = in.u32();
        if (r.flags == 0 || (r.flags & ~kEnumerateWithoutWaitingForStarts)) return std::nullopt;
      }
      break;
    case Kind::kMessages:
    case Kind::kStatus:
    case Kind::kStarting:
      break;
    case Kind::kInterfaces:
      // A shorter payload gives an empty vector here and a longer one leaves bytes over; whole()
      // refuses both.
      r.input = in.bytes(16);
      break;
    case Kind::kDeviceOpen:
      r.path = in.wstring();
      break;
    case Kind::kDeviceIoctl: {
      const std::uint32_t inputLength = readCallHead(kind, in, r);
      if (!in.ok() || inputLength > kMaxInput || r.outputLength > kMaxOutput) return std::nullopt;
      r.input = in.bytes(inputLength);
      // Output bytes are not carried for this kind, so the buffer starts as zeros.
      r.output.assign(r.outputLength, 0);
      break;
    }
    case Kind::kDeviceCancel:
      r.handle = in.u32();
      r.request = in.u64();
      break;
    case Kind::kDeviceClose:
      r.handle = in.u32();
      break;
    case Kind::kInfrared: {
      r.serial = in.string();
      const std::uint32_t n = in.u32();
      // The data must be whole four-byte units; a count of 6 is refused, while 0 is accepted.
      if (!in.ok() || n > kMaxInfraredBytes || n % 4 != 0) return std::nullopt;
      r.input = in.bytes(n);
      break;
    }
    default:
      return std::nullopt;
  }
  // The common last check: a payload too short for its kind and one with bytes left over are both
  // refused, so a new field must be added to encoder and decoder together.
  if (!in.whole()) return std::nullopt;
  return r;
}

// Records carry no size of their own, so decodeDevices must read the fields in exactly this order;
// one field out of step would shift all that follow.
std::vector<BYTE> encodeDevices(const std::vector<DeviceRecord>& devices) {
  std::vector<BYTE> out;
  put32(out, static_cast<ULONG>(devices.size()));
  for (const DeviceRecord& d : devices) {
    putString(out, d.model);
    putString(out, d.serial);
    put32(out, d.vendorId);
    put32(out, d.productId);
    putString(out, d.driver);
    put32(out, d.hostDeviceId);
    put32(out, d.present ? 1 : 0);
    put32(out, d.firmwareDownloads);
    put32(out, d.starting ? 1 : 0);
  }
  return out;
}

std::optional<std::vector<DeviceRecord>> decodeDevices(const BYTE* data, std::size_t length) {
  Reader in(data, length);
  const std::uint32_t count = in.u32();
  std::vector<DeviceRecord> out;
  // Testing ok() in the loop ends it at the first short read, so a huge count over little data
  // does not keep it running.
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    DeviceRecord d;
    d.model = in.string();
    d.serial = in.string();
    // The ids travel as 32-bit words, and only the low 16 bits are kept.
    d.vendorId = static_cast<std::uint16_t>(in.u32());
    d.productId = static_cast<std::uint16_t>(in.u32());
    d.driver = in.string();
    d.hostDeviceId = in.u32();
    d.present = in.u32() != 0;
    d.firmwareDownloads = in.u32();
    d.starting = in.u32() != 0;
    // A record cut short is not added, though the check after the loop would discard the list in
    // that case anyway.
    if (in.ok()) out.push_back(std::move(d));
  }
  if (!in.whole()) return std::nullopt;
  return out;
}

std::vector<BYTE> encodeInterfaces(const std::vector<InterfaceRecord>& interfaces) {
  std::vector<BYTE> out;
  put32(out, static_cast<ULONG>(interfaces.size()));
  for (const InterfaceRecord& i : interfaces) {
    const auto c = win32::guidBytes(i.interfaceClass);
    out.insert(out.end(), c.begin(), c.end());
    // Cut to the limit that Reader::wstring enforces, in the same units; a longer path would
    // otherwise make the receiver refuse the entire list.
    putString(out, i.devicePath.substr(0, kMaxString));
    put32(out, static_cast<ULONG>(i.hardwareIds.size()));
    for (const std::u16string& id : i.hardwareIds) putString(out, id.substr(0, kMaxString));
  }
  return out;
}

std::optional<std::vector<InterfaceRecord>> decodeInterfaces(const BYTE* data, std::size_t length) {
  Reader in(data, length);
  const std::uint32_t count = in.u32();
  std::vector<InterfaceRecord> out;
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    InterfaceRecord r;
    const std::vector<BYTE> c = in.bytes(16);
    // A failed read returns an empty vector, and guidFromBytes must not be handed its pointer, so
    // the loop ends before the conversion.
    if (!in.ok()) break;
    r.interfaceClass = win32::guidFromBytes(c.data());
    r.devicePath = in.wstring();
    const std::uint32_t ids = in.u32();
    // The inner count is also unverified input, so this loop too stops at the first failed read.
    for (std::uint32_t k = 0; k < ids && in.ok(); ++k) r.hardwareIds.push_back(in.wstring());
    if (in.ok()) out.push_back(std::move(r));
  }
  if (!in.whole()) return std::nullopt;
  return out;
}

// Bounding each string to kMaxString bytes keeps within what Reader::string accepts; one message
// over the limit would cost the receiver all the others.
std::vector<BYTE> encodeStrings(const std::vector<std::string>& strings) {
  std::vector<BYTE> out;
  put32(out, static_cast<ULONG>(strings.size()));
  // A message past the bound keeps its step and its advice: the middle of its longest path goes.
  for (const std::string& s : strings) putString(out, boundText(s, kMaxString));
  return out;
}

std::optional<std::vector<std::string>> decodeStrings(const BYTE* data, std::size_t length) {
  Reader in(data, length);
  const std::uint32_t count = in.u32();
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    std::string s = in.string();
    if (in.ok()) out.push_back(std::move(s));
  }
  // It is all or nothing: strings already read are dropped if the message is short or has bytes
  // left over. An empty list is a valid result, distinct from nullopt.
  if (!in.whole()) return std::nullopt;
  return out;
}

}  // namespace wire

}  // namespace ks
