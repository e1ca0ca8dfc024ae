/*
 * Plays a transport stream file over and over as one continuous live broadcast. LoopedFile scans
 * the file once and keeps a list of patches, ordered by packet, naming the bytes that must differ
 * on each pass, along with the length of a pass and the sections of the guide. EndlessStream
 * copies packets out in file order, turns back to the start at the end of a pass, and applies the
 * patches of the packet its index stands at. Its time shift, played time and continuity shifts
 * grow with each pass, so packets have to be taken strictly in order. A file whose length cannot
 * be told from its PCRs is repeated unchanged.
 */
#include "sim/broadcast/endless_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sim/ts/atsc/tables.h"
#include "sim/ts/bytes.h"
#include "sim/ts/crc.h"
#include "sim/ts/dvb/time.h"
#include "sim/ts/pes.h"

namespace sim::broadcast {
namespace {

constexpr std::size_t kPacket = LoopedFile::kPacketSize;
constexpr std::uint8_t kSync = 0x47;
constexpr std::uint16_t kNullPid = 0x1FFF;
constexpr std::uint64_t k27MHz = 27'000'000;
constexpr std::uint64_t kPtsRange = 1ull << 33;
// A PCR is a 33-bit count of 90 kHz ticks times 300 plus a 27 MHz remainder of 0..299, so it wraps
// after 2^33 * 300 ticks, about 26.5 hours.
constexpr std::uint64_t kPcrRange = kPtsRange * 300;
constexpr std::int64_t kDaySeconds = 86'400;
// Rates a timed file may have; outside them its PCRs say nothing about its length.
constexpr std::uint64_t kMinBitRate = 10'000, kMaxBitRate = 1'000'000'000;

// Where a broadcast's tables are.
constexpr std::uint16_t kEitPid = 0x0012, kEitPid2 = 0x0026, kEitOneSegPid = 0x0027, kTimePid = 0x0014;
constexpr std::uint16_t kAtscBasePid = 0x1FFB;
constexpr std::uint8_t kTdt = 0x70, kTot = 0x73, kStt = 0xCD, kAtscEit = 0xCB;
constexpr std::uint8_t kLocalTimeOffsetTag = 0x58;

// The PID is 13 bits: the top three bits of byte 1 are flags and must be masked off.
std::uint16_t pidOf(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[1] & 0x1F) << 8 | p[2]); }

// Rounds towards minus infinity where plain division rounds towards zero: floorDiv(-1, 86400) is
// -1, so a moment just before 1970 belongs to the day before and not to day 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

unsigned fromBcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// MJD + BCD time (five bytes) to seconds since 1970.
std::int64_t readMjdBcd(const std::uint8_t* p) {
  // 40587 is the modified Julian date of 1970-01-01. The result is in whatever zone the field was
  // written in; the caller takes the offset off.
  const std::int64_t mjd = p[0] << 8 | p[1];
  return (mjd - 40587) * kDaySeconds + fromBcd(p[2]) * 3600 + fromBcd(p[3]) * 60 + fromBcd(p[4]);
}

// The table writer appends to a byte vector, so the field is built in a scratch buffer and then
// copied over the old one in place.
void writeMjdBcd(std::uint8_t* p, std::int64_t seconds) {
  ts::Bytes b;
  ts::ByteWriter w(b);
  ts::dvb::writeMjdBcd(w, seconds);
  std::copy(b.begin(), b.end(), p);
}

std::uint32_t readBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
void writeBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// `length` counts the whole section with its four CRC bytes, which are left out of the sum and
// then overwritten. It must be at least 4, or the subtraction wraps.
void writeCrc(std::uint8_t* section, std::size_t length) {
  writeBe32(section + length - 4, ts::crc32Mpeg2({section, length - 4}));
}

// The UTC a clock section states, or nothing when it is none of this network's clock tables.
std::optional<std::int64_t> clockUtc(Network n, const std::uint8_t* s, std::size_t length) {
  if (n == Network::Atsc) {
    if (s[0] != kStt || length < 14 + 4) return std::nullopt;
    // The ATSC table counts seconds from the GPS epoch without leap seconds; byte 13 holds how
    // many GPS time is ahead of UTC, so it is subtracted here and added back in rewriteClockTable.
    return static_cast<std::int64_t>(readBe32(s + 9)) + ts::atsc::kGpsEpochUnix - s[13];
  }
  if ((s[0] != kTdt && s[0] != kTot) || length < 8) return std::nullopt;
  // These tables are taken to state the network's local time, so its offset comes off to get UTC;
  // rewriteClockTable adds the same offset when it writes them.
  return readMjdBcd(s + 3) - localTimeOffsetSeconds(n);
}

// Summer time as Europe keeps it: from 01:00 UTC on the last Sunday of March to 01:00 UTC on the
// last Sunday of October.
std::int64_t lastSundayAtOne(int year, unsigned month) {
  // Starting from the 31st works because March and October both have 31 days. With Sunday as 0, 31
  // October 2024 is day 20027, (20027 + 4) % 7 = 4, a Thursday, and four days back is Sunday the
  // 27th.
  const std::int64_t last = ts::dvb::secondsFromCivil(year, month, 31);
  const std::int64_t weekday = (floorDiv(last, kDaySeconds) + 4) % 7;  // 1970-01-01 was a Thursday
  return last - weekday * kDaySeconds + 3600;
}

unsigned bcdMinutes(const std::uint8_t* p) { return fromBcd(p[0]) * 60 + fromBcd(p[1]); }

// Rewrites each entry of a local time offset descriptor whose zone keeps summer time (its current
// and next offsets differ) for the moment `utc`: the offset now, the next change and the offset
// after it.
void rewriteLocalTimeOffsets(std::uint8_t* body, std::size_t length, std::int64_t utc) {
  using namespace std::chrono;
  const int year = static_cast<int>(year_month_day{sys_days{days{floorDiv(utc, kDaySeconds)}}}.year());
  // An entry is 13 bytes: country and region in the first four, the offset now at 4, the moment of
  // change at 6 and the next offset at 11. A shorter remainder at the end is not touched.
  for (std::size_t at = 0; at + 13 <= length; at += 13) {
    std::uint8_t* e = body + at;
    std::uint8_t* now = e + 4;
    std::uint8_t* next = e + 11;
    if (now[0] == next[0] && now[1] == next[1]) continue;
    // Both offsets are copied out first because `now` and `next` point into the entry that is
    // overwritten below.
    std::uint8_t summer[2], winter[2];
    const bool nowIsSummer = bcdMinutes(now) > bcdMinutes(next);
    std::memcpy(summer, nowIsSummer ? now : next, 2);
    std::memcpy(winter, nowIsSummer ? next : now, 2);
    const std::int64_t spring = lastSundayAtOne(year, 3), autumn = lastSundayAtOne(year, 10);
    const bool inSummer = utc >= spring && utc < autumn;
    // The next change after `utc`: in February it is this March, in July this October, and in
    // December the March of the following year.
    const std::int64_t change = utc < spring ? spring : utc < autumn ? autumn : lastSundayAtOne(year + 1, 3);
    std::memcpy(now, inSummer ? summer : winter, 2);
    std::memcpy(next, inSummer ? winter : summer, 2);
    writeMjdBcd(e + 6, change);
  }
}

std::uint64_t readPcr(const std::uint8_t* p) {
  const std::uint64_t base = static_cast<std::uint64_t>(p[0]) << 25 | static_cast<std::uint64_t>(p[1]) << 17 |
                             static_cast<std::uint64_t>(p[2]) << 9 | static_cast<std::uint64_t>(p[3]) << 1 | p[4] >> 7;
  return base * 300 + ((p[4] & 1u) << 8 | p[5]);
}

// `ticks` must be below kPcrRange or the base loses its top bits; the caller takes the remainder
// first. The six reserved bits between base and extension are kept from the packet.
void writePcr(std::uint8_t* p, std::uint64_t ticks) {
  const std::uint64_t base = ticks / 300, extension = ticks % 300;
  p[0] = static_cast<std::uint8_t>(base >> 25);
  p[1] = static_cast<std::uint8_t>(base >> 17);
  p[2] = static_cast<std::uint8_t>(base >> 9);
  p[3] = static_cast<std::uint8_t>(base >> 1);
  p[4] = static_cast<std::uint8_t>((base & 1) << 7 | (p[4] & 0x7E) | extension >> 8);
  p[5] = static_cast<std::uint8_t>(extension);
}

// The 33-bit value lies in pieces of 3, 15 and 15 bits, each followed by a marker bit. The masks
// keep the markers and the leading four-bit prefix, and the sum wraps at 2^33: a stamp of 2^33 - 1
// moved by 2 becomes 1.
void addToTimeStamp(std::uint8_t* p, std::uint64_t ticks90) {
  std::uint64_t v = static_cast<std::uint64_t>((p[0] >> 1) & 7) << 30 | static_cast<std::uint64_t>(p[1]) << 22 |
                    static_cast<std::uint64_t>(p[2] >> 1) << 15 | static_cast<std::uint64_t>(p[3]) << 7 | p[4] >> 1;
  v = (v + ticks90) & (kPtsRange - 1);
  p[0] = static_cast<std::uint8_t>((p[0] & 0xF1) | ((v >> 30) & 7) << 1);
  p[1] = static_cast<std::uint8_t>(v >> 22);
  p[2] = static_cast<std::uint8_t>(((v >> 15) & 0x7F) << 1 | (p[2] & 1));
  p[3] = static_cast<std::uint8_t>(v >> 7);
  p[4] = static_cast<std::uint8_t>((v & 0x7F) << 1 | (p[4] & 1));
}

// Moves the event start times of one guide section by `days`. False when the section is not laid
// out as its table says (it is then left alone).
bool shiftGuideSection(std::vector<std::uint8_t>& s, std::int64_t days) {
  // The section must have at least four bytes; emit lets only sections with a good CRC into the
  // guide list, which ensures it.
  const std::size_t end = s.size() - 4;  // the CRC
  if (s[0] == kAtscEit) {
    if (s.size() < 10 + 4) return false;
    std::size_t p = 10;
    // ATSC events: the start time is at 2, the title's length at 9, and after the title comes a
    // 12-bit descriptor length. A false return may come after earlier events were already moved,
    // so the caller must work on a copy and drop it.
    for (unsigned k = 0, n = s[9]; k < n; ++k) {
      if (p + 10 > end) return false;
      writeBe32(&s[p + 2], static_cast<std::uint32_t>(readBe32(&s[p + 2]) + days * kDaySeconds));
      p += 10 + s[p + 9];
      if (p + 2 > end) return false;
      p += 2 + ((s[p] & 0x0F) << 8 | s[p + 1]);
    }
    return true;
  }
  // The other networks' events start after 14 bytes and have 12 fixed bytes each. Only the date at
  // 2 and 3 is moved, so the time of day stays: day 60000 moved by 3 becomes 60003.
  for (std::size_t p = 14; p + 12 <= end;) {
    const unsigned mjd = s[p + 2] << 8 | s[p + 3];
    if (mjd != 0xFFFF) {  // all ones: start time undefined
      const auto moved = static_cast<std::uint16_t>(mjd + days);
      s[p + 2] = static_cast<std::uint8_t>(moved >> 8);
      s[p + 3] = static_cast<std::uint8_t>(moved);
    }
    // The upper four bits of byte 10 are not part of the descriptor length, hence the mask.
    p += 12 + ((s[p + 10] & 0x0F) << 8 | s[p + 11]);
  }
  return true;
}

// An ARIB caption PES (private_stream_1 with a PTS, data identifier 0x80) wholly within the
// `available` bytes from its start, and where its first data group lies.
struct CaptionPes {
  std::uint64_t pts = 0;
  std::size_t group = 0;        // offset of the first data group from the PES start
  std::size_t groupLength = 0;  // its header and data, without the CRC-16 that follows
  unsigned groupId = 0;
};
// Used twice: by analyse to find captions, and by rewriteCaptionClock on the copied packet to find
// the same group again. Every length is checked against the PES end before bytes behind it are
// read.
std::optional<CaptionPes> captionPes(const std::uint8_t* pes, std::size_t available) {
  if (available < 14 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] != ts::stream_id::kPrivateStream1) return {};
  if ((pes[6] & 0xC0) != 0x80 || !(pes[7] & 0x80)) return {};
  // The PES length counts from byte 6 on, and the data begins after nine fixed bytes plus the
  // optional header: with five bytes of PTS, at 14.
  const std::size_t end = 6 + (std::size_t{pes[4]} << 8 | pes[5]);
  const std::size_t data = 9 + std::size_t{pes[8]};
  if (end > available || data + 3 > end || pes[data] != 0x80 || pes[data + 1] != 0xFF) return {};
  CaptionPes c;
  c.pts = std::uint64_t{(pes[9] >> 1) & 7u} << 30 | std::uint64_t{pes[10]} << 22 | std::uint64_t{pes[11]} >> 1 << 15 |
          std::uint64_t{pes[12]} << 7 | (pes[13] >> 1);
  // The low four bits of the third data byte give the length of a further header before the group.
  // With data at 14 and none of it, the group starts at 17.
  c.group = data + 3 + (pes[data + 2] & 0x0F);
  if (c.group + 5 > end) return {};
  // The group's header is five bytes, the last two of them the size of its data. The check that
  // follows leaves room for the two CRC bytes as well.
  c.groupLength = 5 + (std::size_t{pes[c.group + 3]} << 8 | pes[c.group + 4]);
  if (c.group + c.groupLength + 2 > end) return {};
  c.groupId = pes[c.group] >> 2;
  return c;
}

// Where a caption statement names the time as the generator writes it: three pairs of digits of
// the alphanumeric set, each invoked by LS1 and followed by LS0, with a two-byte character (the
// hour's and the minute's sign) between them. Offset from the group's start, or none.
constexpr std::size_t kCaptionClockLength = 16;
std::optional<std::size_t> captionClockIn(const std::uint8_t* group, std::size_t length) {
  auto digit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
  // The search starts behind the five-byte group header and takes the first match. The signs
  // between the pairs are not looked at.
  for (std::size_t k = 5; k + kCaptionClockLength <= length; ++k) {
    bool found = true;
    for (std::size_t pair = 0; pair < 3 && found; ++pair) {
      const std::uint8_t* q = group + k + pair * 6;
      found = q[0] == 0x0E && digit(q[1]) && digit(q[2]) && q[3] == 0x0F;
    }
    if (found) return k;
  }
  return {};
}

}  // namespace

// Cuts off an incomplete last packet and returns null for an empty file or when any packet lacks
// its sync byte. The analysis is finished before the object is handed out as const, so streams can
// share it.
std::shared_ptr<const LoopedFile> LoopedFile::fromBytes(std::vector<std::uint8_t> bytes, Network network) {
  bytes.resize(bytes.size() / kPacket * kPacket);
  if (bytes.empty()) return nullptr;
  for (std::size_t at = 0; at < bytes.size(); at += kPacket)
    if (bytes[at] != kSync) return nullptr;
  std::shared_ptr<LoopedFile> file(new LoopedFile);
  file->bytes_ = std::move(bytes);
  file->network_ = network;
  file->analyse();
  return file;
}

// Opening at the end lets tellg give the size. Null when the file cannot be opened or read whole.
std::shared_ptr<const LoopedFile> LoopedFile::load(const std::string& path, Network network) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) return nullptr;
  // Read at once: a broadcast file is megabytes.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return nullptr;
  return fromBytes(std::move(bytes), network);
}

void LoopedFile::analyse() {
  // One pass over the packets: PCRs, continuity, PES time stamps, and the sections of the clock
  // and guide tables (reassembled with the file offsets of their bytes).
  struct SectionState {
    // `total` stays 0 until the three header bytes are in. `at` holds the file offset of each
    // byte, so that a section spread over several packets can later be written back in place.
    bool active = false;
    std::size_t total = 0;
    std::vector<std::uint32_t> at;
  };
  std::unordered_map<std::uint16_t, SectionState> sections;
  std::array<bool, 8192> pes{};
  std::array<std::uint32_t, 8192> payloads{};
  std::optional<std::uint16_t> pcrPid;
  bool timed = false;
  std::uint64_t firstPcrPacket = 0, lastPcrPacket = 0, firstPcr = 0, lastPcr = 0;
  std::optional<std::pair<std::uint32_t, std::int64_t>> firstClock;  // packet, UTC

  const std::uint8_t* data = bytes_.data();
  // Video PES packets, as the file offsets of their payload bytes, searched for a clock band once
  // each is whole.
  struct VideoPes {
    bool active = false;
    std::vector<std::uint32_t> at;
  };
  std::unordered_map<std::uint16_t, VideoPes> video;
  std::unordered_map<std::uint16_t, std::uint64_t> captionBase;  // PID -> PTS of its first caption PES
  // Clearing `active` makes a second call harmless: it is called when the next PES of the PID
  // starts and again for every video PID at the end of the file.
  auto finishVideo = [&](VideoPes& v) {
    if (!v.active) return;
    v.active = false;
    findClockBand(v.at);
  };
  auto emit = [&](std::uint16_t pid, const std::vector<std::uint32_t>& at) {
    const std::uint8_t tableId = data[at[0]];
    // Clock tables are rewritten inside a single copied packet, so only those that lie wholly in
    // one packet get a patch.
    const bool single = at.front() / kPacket == at.back() / kPacket;
    std::vector<std::uint8_t> s(at.size());
    for (std::size_t i = 0; i < at.size(); ++i) s[i] = data[at[i]];
    const bool crcGood = s.size() >= 4 && ts::crc32Mpeg2(s) == 0;
    // A TDT carries no CRC, so it is accepted without one; the other clock tables must have a good
    // one.
    const bool clock = network_ == Network::Atsc ? pid == kAtscBasePid && tableId == kStt && crcGood
                                                  : pid == kTimePid && (tableId == kTdt || (tableId == kTot && crcGood));
    if (clock && single) {
      const auto packet = static_cast<std::uint32_t>(at[0] / kPacket);
      patches_.push_back({packet, PatchKind::kClockTable, static_cast<std::uint8_t>(at[0] % kPacket)});
      if (!firstClock)
        if (auto utc = clockUtc(network_, s.data(), s.size())) firstClock = {{packet, *utc}};
      return;
    }
    const bool guide = network_ == Network::Atsc
                           ? tableId == kAtscEit
                           : (pid == kEitPid || pid == kEitPid2 || pid == kEitOneSegPid) && tableId >= 0x4E && tableId <= 0x6F;
    // All byte offsets are kept, since a guide section can cross packets and its CRC has to be
    // rewritten along with its dates.
    if (guide && crcGood) guideSections_.push_back(at);
  };
  // Bytes [from, to) of a packet's payload; a section starts only where `starts` allows.
  auto consume = [&](std::uint16_t pid, SectionState& st, std::uint32_t from, std::uint32_t to, bool starts) {
    // With `starts` false and no section open it returns at once, which skips the rest of a
    // section whose beginning was not seen.
    for (std::uint32_t k = from; k < to; ++k) {
      if (!st.active) {
        if (!starts || data[k] == 0xFF) return;  // stuffing ends the packet's sections
        st.active = true;
        st.total = 0;
        st.at.clear();
      }
      st.at.push_back(k);
      // The total is known from the third byte on: a 12-bit length of 5 gives 8 bytes. It is set
      // before the test for completeness, so a section of length 0 still ends at its third byte.
      if (st.at.size() == 3) st.total = 3 + ((data[st.at[1]] & 0x0F) << 8 | data[st.at[2]]);
      if (st.total != 0 && st.at.size() == st.total) {
        emit(pid, st.at);
        st.active = false;
      }
    }
  };

  const std::size_t n = packets();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = data + i * kPacket;
    const std::uint16_t pid = pidOf(p);
    if (pid == kNullPid) continue;
    const unsigned control = (p[3] >> 4) & 3;
    std::size_t payload = 4;
    if (control & 2) {
      const std::size_t length = p[4];
      // Seven bytes are the flags and the six of the PCR; behind the four-byte header, the length
      // and the flags, the PCR starts at byte 6.
      if (length >= 7 && 5 + length <= kPacket && (p[5] & 0x10)) {
        patches_.push_back({static_cast<std::uint32_t>(i), PatchKind::kPcr, 6});
        if (!pcrPid) pcrPid = pid;
        // PCRs of every PID are patched, but only the first PID that carries one measures the
        // pace, since PCRs of different PIDs may run on different clocks.
        if (pid == *pcrPid) {
          if (!timed) {
            timed = true;
            firstPcrPacket = i;
            firstPcr = readPcr(p + 6);
          }
          lastPcrPacket = i;
          lastPcr = readPcr(p + 6);
        }
      }
      payload = 5 + length;
    }
    if (!(control & 1)) continue;
    // The continuity counter moves only on packets with a payload, so only these are counted.
    ++payloads[pid];
    if (payload >= kPacket) continue;
    const bool unitStart = (p[1] & 0x40) != 0;
    const std::uint8_t* pl = p + payload;
    const auto payloadFrom = static_cast<std::uint32_t>(i * kPacket + payload);
    const auto payloadTo = static_cast<std::uint32_t>(i * kPacket + kPacket);
    // A PES start code shows the PID carries PES packets. A section payload does not look like
    // this by chance at its start: a PAT with pointer 0 begins 00 00 and then its length byte,
    // whose top bits are set.
    if (unitStart && payload + 3 <= kPacket && pl[0] == 0 && pl[1] == 0 && pl[2] == 1) {
      pes[pid] = true;
      // From here on the PID is treated as PES only, and a section half collected on it is
      // dropped.
      sections.erase(pid);
      if (auto v = video.find(pid); v != video.end()) finishVideo(v->second);
      if (payload + 4 <= kPacket && (pl[3] & 0xF0) == 0xE0) {
        VideoPes& v = video[pid];
        v.active = true;
        v.at.clear();
        for (std::uint32_t k = payloadFrom; k < payloadTo; ++k) v.at.push_back(k);
      }
      // Time stamps sit at fixed places, PTS at 9 and DTS at 14, and are recorded only when all
      // five bytes are in this packet, since a patch addresses one packet.
      if (payload + 9 <= kPacket && !ts::pesHasNoOptionalHeader(pl[3]) && (pl[6] & 0xC0) == 0x80) {
        const unsigned flags = pl[7] >> 6;
        if ((flags & 2) && payload + 14 <= kPacket)
          patches_.push_back({static_cast<std::uint32_t>(i), PatchKind::kPts, static_cast<std::uint8_t>(payload + 9)});
        if (flags == 3 && payload + 19 <= kPacket)
          patches_.push_back({static_cast<std::uint32_t>(i), PatchKind::kDts, static_cast<std::uint8_t>(payload + 14)});
      }
      // A caption statement that names the time is re-coded on every pass; its place in the file
      // counts from the first caption PES of its PID (the management group, with the first picture).
      if (const auto caption = captionPes(pl, kPacket - payload)) {
        const std::uint64_t base = captionBase.try_emplace(pid, caption->pts).first->second;
        // The low five bits of the group id tell statements (1 to 8) from the management group
        // (0); the bit above them is ignored.
        const bool statement = (caption->groupId & 0x1F) >= 1 && (caption->groupId & 0x1F) <= 8;
        if (const auto clock = statement ? captionClockIn(pl + caption->group, caption->groupLength) : std::nullopt) {
          Patch patch{static_cast<std::uint32_t>(i), PatchKind::kCaptionClock, static_cast<std::uint8_t>(payload)};
          // For a caption patch `from` is the clock's offset from the PES start.
          patch.from = static_cast<std::uint32_t>(caption->group + *clock);
          // In a caption patch `band` is no band index but the 90 kHz ticks since the PID's first
          // caption. The mask handles a wrap: from 2^33 - 90000 to 90000 is 180000 ticks, two
          // seconds.
          patch.band = static_cast<std::uint32_t>((caption->pts - base) & ((1ull << 33) - 1));
          patches_.push_back(patch);
        }
      }
      continue;
    }
    if (pes[pid]) {
      if (auto v = video.find(pid); v != video.end() && v->second.active)
        for (std::uint32_t k = payloadFrom; k < payloadTo; ++k) v->second.at.push_back(k);
      continue;
    }
    SectionState& st = sections[pid];
    const auto base = static_cast<std::uint32_t>(i * kPacket);
    const auto end = static_cast<std::uint32_t>(base + kPacket);
    auto k = static_cast<std::uint32_t>(base + payload);
    if (!unitStart) {
      consume(pid, st, k, end, false);
      continue;
    }
    // The pointer says how many bytes still belong to the open section. They are consumed first,
    // then new sections may start; with pointer 0 the first call has nothing to do. A pointer past
    // the packet is cut to its end.
    const std::uint32_t pointer = data[k++];
    const std::uint32_t resume = std::min(end, k + pointer);
    consume(pid, st, k, resume, false);
    st.active = false;  // a section still open where the next one starts was cut short
    consume(pid, st, resume, end, true);
  }

  // The last PES of each PID has no successor in the file to finish it.
  for (auto& [pid, v] : video) finishVideo(v);

  for (std::uint16_t pid = 0; pid < kNullPid; ++pid) {
    // How far each PID's counter falls behind per pass: with 35 payload packets the next pass must
    // add 3 (35 mod 16), while a PID with 32 joins up by itself and is left off the list.
    continuitySteps_[pid] = static_cast<std::uint8_t>(payloads[pid] & 0x0F);
    if (continuitySteps_[pid] != 0) steppingPids_.push_back(pid);
  }
  // Sections and bands are only recorded once they are complete, after patches of later packets.
  // EndlessStream walks the list with one cursor that never goes back, so it must be in packet
  // order.
  std::stable_sort(patches_.begin(), patches_.end(), [](const Patch& a, const Patch& b) { return a.packet < b.packet; });

  // The length of one pass from the PCR's pace, to the nearest 90 kHz tick (a looping multiplexer
  // ends its file on one, so PCR and PTS move on by the same length).
  // The PCR may wrap inside the file.
  const std::uint64_t pcrSpan = (lastPcr + kPcrRange - firstPcr) % kPcrRange;
  if (timed && lastPcrPacket > firstPcrPacket && pcrSpan > 0) {
    using u128 = unsigned __int128;
    const u128 span = static_cast<u128>(pcrSpan) * n;
    const u128 packetsBetween = lastPcrPacket - firstPcrPacket;
    // Scales the span between first and last PCR up to all packets and rounds to a multiple of
    // 300. With PCRs 100 packets and 2,700,000 ticks apart in a file of 1000 packets, this gives
    // 90000 * 300 = 27,000,000, one second.
    const u128 length = (span + packetsBetween * 150) / (packetsBetween * 300) * 300;
    const u128 bits = static_cast<u128>(n) * kPacket * 8 * k27MHz;
    if (length > 0 && length < kPcrRange && bits / length >= kMinBitRate && bits / length <= kMaxBitRate) {
      endless_ = true;
      length27_ = static_cast<std::uint64_t>(length);
    }
  }
  // Without a pass length nothing can be moved on in time, so all patches are dropped and the file
  // is played as it is.
  if (!endless_) {
    patches_.clear();
    clockBands_.clear();
    guideSections_.clear();
    return;
  }
  if (firstClock) {
    const std::uint64_t elapsed = elapsedAt(firstClock->first);
    // The first clock is carried back to the file's first packet: one found 3 seconds into the
    // file puts the start 3 seconds earlier.
    startUtc_ = firstClock->second - static_cast<std::int64_t>(elapsed / k27MHz);
  }
}

// `at` lists the file offsets of one video PES's bytes, headers included, so the picture can be
// read as one piece although packet headers interrupt it in the file.
void LoopedFile::findClockBand(const std::vector<std::uint32_t>& at) {
  // The announcement comes before the picture's first slice, after its headers.
  constexpr std::size_t kSearch = 1024;
  std::string head;
  for (std::size_t k = 0; k < std::min(at.size(), kSearch); ++k) head.push_back(static_cast<char>(bytes_[at[k]]));
  const std::size_t text = head.find("SCLK1 ");
  if (text == std::string::npos) return;
  std::size_t end = text;
  while (end < head.size() && head[end] >= 0x20 && head[end] <= 0x7E) ++end;
  const auto a = clockband::readAnnouncement(std::string_view(head).substr(text, end - text));
  // At least four bytes are needed for the start code test below. The sum is taken in 64 bits so
  // that large announced values cannot wrap past the size check.
  if (!a || a->reserved < 4 || std::uint64_t{a->reserved} + a->tail > at.size() - end) return;
  const auto layout = clockband::layoutFor(a->h264, a->width, a->height, a->interlaced);
  if (!layout) return;
  // The band is found by counting back from the end of the PES: of 10,000 bytes with 600 reserved
  // and 50 after them, it starts at 9350.
  const std::size_t first = at.size() - a->tail - a->reserved;
  // The band's own bytes are compared with the announced layout before anything is recorded,
  // because these places are overwritten on every pass.
  auto byte = [&](std::size_t k) { return bytes_[at[first + k]]; };
  if (a->h264) {
    // Samples, then the next macroblock's type.
    if (layout->mbWidth > 1 && (a->reserved < 386 || byte(384) != 0x0D || byte(385) != 0x00)) return;
  } else if (byte(0) != 0 || byte(1) != 0 || byte(2) != 1 || byte(3) != layout->firstMbRow + 1) {
    return;  // the band starts with its first slice
  }
  const auto band = static_cast<std::uint32_t>(clockBands_.size());
  clockBands_.push_back({*layout, a->coding, a->frame, a->rateNum, a->rateDen, a->reserved});
  for (std::size_t k = first; k < at.size();) {
    const std::uint32_t packet = at[k] / kPacket;
    std::size_t run = 1;
    while (k + run < at.size() && at[k + run] == at[k] + run && at[k + run] / kPacket == packet) ++run;
    // One patch covers bytes that are adjacent in the file and in one packet; `from` is where the
    // run begins in the re-coded band.
    Patch patch{packet, PatchKind::kClockBand, static_cast<std::uint8_t>(at[k] % kPacket)};
    patch.count = static_cast<std::uint8_t>(run);
    patch.band = band;
    patch.from = static_cast<std::uint32_t>(k - first);
    patches_.push_back(patch);
    k += run;
  }
}

// Takes the packets as evenly spread over the pass: packet 500 of 1000 in a one-second file is at
// 13,500,000 ticks. The product is formed in 128 bits so that it cannot overflow.
std::uint64_t LoopedFile::elapsedAt(std::uint64_t packet) const {
  if (bytes_.empty()) return 0;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(packet) * length27_ / packets());
}

std::uint64_t LoopedFile::bytesPerSecond() const {
  if (!endless_ || length27_ == 0) return 0;
  using u128 = unsigned __int128;
  return static_cast<std::uint64_t>((static_cast<u128>(bytes_.size()) * k27MHz + length27_ / 2) / length27_);
}

// Keeps one shifted copy, for the last number of days asked for, shared by the streams of this
// file. The lock is held while it is built, so a second caller waits for it. A stream that still
// holds an older copy keeps it alive through its own pointer.
std::shared_ptr<const std::vector<std::uint8_t>> LoopedFile::guideShiftedBy(std::int64_t days) const {
  std::lock_guard g(shiftedMu_);
  if (shifted_ && shiftedDays_ == days) return shifted_;
  auto shifted = std::make_shared<std::vector<std::uint8_t>>(bytes_);
  std::vector<std::uint8_t>& out = *shifted;
  std::vector<std::uint8_t> s;
  for (const auto& at : guideSections_) {
    s.resize(at.size());
    // The bytes come from a fresh copy of the file, so `days` always counts from the file's own
    // dates and shifts do not add up.
    for (std::size_t i = 0; i < at.size(); ++i) s[i] = out[at[i]];
    if (!shiftGuideSection(s, days)) continue;
    writeCrc(s.data(), s.size());
    for (std::size_t i = 0; i < at.size(); ++i) out[at[i]] = s[i];
  }
  shiftedDays_ = days;
  shifted_ = std::move(shifted);
  return shifted_;
}

EndlessStream::EndlessStream(std::shared_ptr<const LoopedFile> file, std::int64_t utcNow) : file_(std::move(file)) {
  startOver(utcNow);
}

// Begins at the file's first packet with all shifts at zero, which makes the output jump in time
// and continuity. A file waiting in nextFile_ stays there and is taken at the end of the pass.
void EndlessStream::startOver(std::int64_t utcNow) {
  index_ = 0;
  bandCoded_ = kNoBand;
  pass_ = 0;
  patch_ = 0;
  shift27_ = 0;
  played27_ = 0;
  continuityShift_.fill(0);
  anchorUtc_ = utcNow;
  const LoopedFile& f = *file_;
  std::int64_t days = 0;
  if (f.endless() && f.startUtc() != 0) {
    const std::int64_t local = localTimeOffsetSeconds(f.network());
    // Counts calendar days in local time, not spans of 24 hours: from 23:00 on the 1st to 01:00 on
    // the 3rd is 2 days, so the guide's dates match the day being shown. A start time of 0 counts
    // as unknown.
    days = floorDiv(utcNow + local, kDaySeconds) - floorDiv(f.startUtc() + local, kDaySeconds);
  }
  if (days != dayShift_ || (days != 0 && !shifted_)) shifted_ = days != 0 ? f.guideShiftedBy(days) : nullptr;
  dayShift_ = days;
}

void EndlessStream::discontinuityNow(std::int64_t utcNow) { startOver(utcNow); }

void EndlessStream::changeFileAtPassEnd(std::shared_ptr<const LoopedFile> file) {
  // Null is ignored, and a second call before the pass ends replaces the file that was waiting.
  if (file) nextFile_ = std::move(file);
}

// Does nothing until every packet of the pass is out. It runs before a packet is copied, so a file
// set after the last packet of a pass still comes into use at once.
void EndlessStream::turn() {
  const LoopedFile& f = *file_;
  if (index_ != f.packets()) return;
  index_ = 0;
  patch_ = 0;
  ++pass_;
  // A band index means another time on the next pass, and another picture in the next file, so the
  // coded band must not be reused.
  bandCoded_ = kNoBand;
  if (f.endless()) {
    // The shift wraps like the PCR it is added to; played27_ does not, because the wall clock is
    // worked out from it.
    shift27_ = (shift27_ + f.length27MHz()) % kPcrRange;
    played27_ += f.length27MHz();
    const auto& steps = f.continuitySteps();
    for (std::uint16_t pid : f.steppingPids())
      continuityShift_[pid] = static_cast<std::uint8_t>((continuityShift_[pid] + steps[pid]) & 0x0F);
  }
  if (!nextFile_) return;
  // The next version from here on: its first pass is moved on by what has played so far, and its
  // guide by the stream's days.
  file_ = std::move(nextFile_);
  nextFile_.reset();
  // The shifted copy replaces the file's bytes as the source, so one made from the previous file
  // must not survive the change.
  shifted_ = dayShift_ != 0 ? file_->guideShiftedBy(dayShift_) : nullptr;
}

void EndlessStream::next(std::uint8_t* packet) {
  turn();
  // Chosen after turn(), which may have changed both the file and the shifted copy.
  const std::vector<std::uint8_t>& source = shifted_ ? *shifted_ : file_->bytes();
  std::memcpy(packet, source.data() + index_ * kPacket, kPacket);
  rewrite(packet);
  // Advanced last, because rewrite finds the packet's patches and its time by index_.
  ++index_;
}

void EndlessStream::append(std::vector<std::uint8_t>& out, std::size_t packets) {
  while (packets > 0) {
    turn();  // may change the file
    const LoopedFile& f = *file_;
    const std::vector<std::uint8_t>& source = shifted_ ? *shifted_ : f.bytes();
    // Copies at most to the end of the pass: asked for 10 packets with 3 left, it takes 3, turns,
    // and takes 7.
    const std::size_t run = std::min<std::size_t>(packets, f.packets() - index_);
    const std::size_t first = out.size();
    const auto from = source.begin() + static_cast<std::ptrdiff_t>(index_ * kPacket);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(run * kPacket));
    if (f.endless()) {
      // out.data() is read after the insert, which may have moved the buffer.
      for (std::size_t k = 0; k < run; ++k, ++index_) rewrite(out.data() + first + k * kPacket);
    } else {
      index_ += run;
    }
    packets -= run;
  }
}

// Expects packet index_ of the file, once and in order, since patch_ only moves forward within a
// pass.
void EndlessStream::rewrite(std::uint8_t* packet) {
  const LoopedFile& f = *file_;
  if (!f.endless()) return;
  // The first pass keeps the file's own counters. Later the shift is added modulo 16, so a counter
  // of 14 with a shift of 3 becomes 1; null packets are left out.
  if (pass_ != 0) {
    const std::uint16_t pid = pidOf(packet);
    if (pid != kNullPid)
      packet[3] = static_cast<std::uint8_t>((packet[3] & 0xF0) | ((packet[3] + continuityShift_[pid]) & 0x0F));
  }
  const auto& patches = f.patches();
  for (; patch_ < patches.size() && patches[patch_].packet == index_; ++patch_) {
    const LoopedFile::Patch& at = patches[patch_];
    switch (at.kind) {
      case LoopedFile::PatchKind::kPcr:
        if (shift27_ != 0) writePcr(packet + at.at, (readPcr(packet + at.at) + shift27_) % kPcrRange);
        break;
      case LoopedFile::PatchKind::kPts:
      case LoopedFile::PatchKind::kDts:
        // The division is exact, as the pass length and the PCR range are both multiples of 300;
        // PCR and time stamps therefore move by the same amount.
        if (shift27_ != 0) addToTimeStamp(packet + at.at, shift27_ / 300);
        break;
      case LoopedFile::PatchKind::kClockTable:
        rewriteClockTable(packet, at.at);
        break;
      case LoopedFile::PatchKind::kClockBand:
        // A band is spread over many packets, so it is coded at its first patch and kept for the
        // others.
        if (at.band != bandCoded_) codeClockBand(at.band);
        if (std::size_t{at.from} + at.count <= bandBytes_.size()) std::memcpy(packet + at.at, bandBytes_.data() + at.from, at.count);
        break;
      case LoopedFile::PatchKind::kCaptionClock:
        rewriteCaptionClock(packet, at);
        break;
    }
  }
}

void EndlessStream::codeClockBand(std::uint32_t band) {
  // The picture shows the local time the stream is at when it is presented: this pass's start
  // plus the picture's place in the file.
  const LoopedFile& f = *file_;
  const LoopedFile::ClockBand& b = f.clockBands()[band];
  using u128 = unsigned __int128;
  // The picture's index becomes time through the frame rate: frame 50 at 25/1 is 54,000,000 ticks,
  // two seconds into the pass.
  const std::uint64_t elapsed27 =
      played27_ + static_cast<std::uint64_t>(static_cast<u128>(b.frame) * k27MHz * b.rateDen / b.rateNum);
  const std::int64_t local = anchorUtc_ + localTimeOffsetSeconds(f.network()) + static_cast<std::int64_t>(elapsed27 / k27MHz);
  const std::int64_t ofDay = local - floorDiv(local, kDaySeconds) * kDaySeconds;
  // Rounded up, so 30000/1001 counts as 30 and the frame digits run from 0 to 29.
  const std::uint64_t framesPerSecond = (b.rateNum + b.rateDen - 1) / b.rateDen;
  const clockband::Time t{static_cast<unsigned>(ofDay / 3600), static_cast<unsigned>(ofDay / 60 % 60), static_cast<unsigned>(ofDay % 60),
                          static_cast<unsigned>(elapsed27 % k27MHz * framesPerSecond / k27MHz)};
  bandBytes_ = clockband::codeBand(b.layout, b.coding, t, b.reserved);
  bandCoded_ = band;
}

void EndlessStream::rewriteCaptionClock(std::uint8_t* packet, const LoopedFile::Patch& at) const {
  // The caption names the second of the stream's local time it is presented in, as the pictures
  // presented with it do.
  std::uint8_t* pes = packet + at.at;
  const auto caption = captionPes(pes, kPacket - at.at);
  // The packet is parsed again because the patch holds only the clock's place, while the group's
  // bounds are needed for the CRC.
  if (!caption || at.from + kCaptionClockLength > caption->group + caption->groupLength) return;
  const LoopedFile& f = *file_;
  const std::uint64_t elapsed27 = played27_ + std::uint64_t{at.band} * 300;
  const std::int64_t local = anchorUtc_ + localTimeOffsetSeconds(f.network()) + static_cast<std::int64_t>(elapsed27 / k27MHz);
  const std::int64_t ofDay = local - floorDiv(local, kDaySeconds) * kDaySeconds;
  const std::int64_t fields[3] = {ofDay / 3600, ofDay / 60 % 60, ofDay % 60};
  for (std::size_t k = 0; k < 3; ++k) {
    // Skips the LS1 byte of each pair and overwrites its two digits only. The length stays the
    // same, so nothing but the CRC has to follow.
    pes[at.from + k * 6 + 1] = static_cast<std::uint8_t>('0' + fields[k] / 10);
    pes[at.from + k * 6 + 2] = static_cast<std::uint8_t>('0' + fields[k] % 10);
  }
  std::uint8_t* group = pes + caption->group;
  const std::uint16_t crc = ts::crc16Ccitt(std::span<const std::uint8_t>(group, caption->groupLength));
  group[caption->groupLength] = static_cast<std::uint8_t>(crc >> 8);
  group[caption->groupLength + 1] = static_cast<std::uint8_t>(crc);
}

void EndlessStream::rewriteClockTable(std::uint8_t* packet, std::size_t at) const {
  const LoopedFile& f = *file_;
  std::uint8_t* s = packet + at;
  const std::size_t length = 3 + ((s[1] & 0x0F) << 8 | s[2]);
  if (at + length > kPacket) return;
  // Uses the packet's place in the pass, so the table states the time at which it is sent and not
  // that of a picture.
  const std::uint64_t elapsed27 = played27_ + f.elapsedAt(index_);
  const std::int64_t utc = anchorUtc_ + static_cast<std::int64_t>(elapsed27 / k27MHz);
  switch (s[0]) {
    case kTdt:
      // A TDT has no CRC to renew, unlike the two tables below.
      if (length >= 8) writeMjdBcd(s + 3, utc + localTimeOffsetSeconds(f.network()));
      return;
    case kTot: {
      if (length < 10 + 4) return;
      writeMjdBcd(s + 3, utc + localTimeOffsetSeconds(f.network()));
      const std::size_t loop = (s[8] & 0x0F) << 8 | s[9];
      // The loop stops before the CRC even if the stated descriptor length runs past it, and a
      // descriptor that would reach into it ends the walk.
      for (std::size_t d = 10; d + 2 <= std::min(10 + loop, length - 4);) {
        const std::size_t body = s[d + 1];
        if (d + 2 + body > length - 4) break;
        if (s[d] == kLocalTimeOffsetTag) rewriteLocalTimeOffsets(s + d + 2, body, utc);
        d += 2 + body;
      }
      writeCrc(s, length);
      return;
    }
    case kStt:
      if (length < 14 + 4) return;
      // The reverse of clockUtc. The leap seconds in byte 13 stay as the file has them.
      writeBe32(s + 9, static_cast<std::uint32_t>(utc - ts::atsc::kGpsEpochUnix + s[13]));
      writeCrc(s, length);
      return;
    default:
      return;
  }
}

}  // namespace sim::broadcast
