/*
 * Holds back a packet stream until a point where playback can begin, then only filters it by PID.
 * While the gate is closed, offer sends table packets to gather, and each completed section goes
 * on to learnPat or learnPmt, which refresh the list of video PIDs. That list decides which
 * packets are tested as start points. openWith replays the stored table packets and opens the
 * gate. The state has no lock, so calls on one gate must not overlap.
 */
#include "filters/demux/record_start.h"

#include <algorithm>

namespace demux {
namespace {

constexpr USHORT kPatPid = 0x0000;
constexpr BYTE kPatTableId = 0x00;
constexpr BYTE kPmtTableId = 0x02;
// A section is at most this long (its 12-bit length field's limit for these tables, with its header).
constexpr std::size_t kMaxSection = 1024;
// Packets one table's section may take.
constexpr std::size_t kMaxTablePackets = (kMaxSection + kTsPacketSize - 1) / (kTsPacketSize - 4) + 1;

// Where the packet's payload begins; -1 when it has none.
int payloadOffset(const BYTE* p) {
  // Control 1 is payload only and 3 is an adaptation field followed by payload. With 3 and a field
  // length of 7 the payload begins at 4 + 1 + 7 = 12; a length of 183 or more reaches 188 and
  // gives -1.
  const unsigned control = tsAdaptationControl(p);
  if (control == 0 || control == 2) return -1;
  int offset = 4;
  if (control == 3) offset += 1 + tsAdaptationLength(p);
  return offset < static_cast<int>(kTsPacketSize) ? offset : -1;
}

bool isVideoType(BYTE type) {
  // MPEG-1 and MPEG-2 video, MPEG-4 visual, H.264, H.265.
  return type == 0x01 || type == 0x02 || type == 0x10 || type == 0x1B || type == 0x24;
}

// The length field counts the bytes after itself, so the three bytes up to its end are added:
// 0xB0, 0x0D gives 3 + 13 = 16. Zero means those three bytes have not all arrived.
std::size_t sectionTotal(const std::vector<BYTE>& s) {
  return s.size() < 3 ? 0 : 3 + ((static_cast<std::size_t>(s[1] & 0x0F) << 8) | s[2]);
}

}  // namespace

bool startsDecodablePicture(const BYTE* p, BYTE streamType) {
  const unsigned control = tsAdaptationControl(p);
  // The random-access indicator.
  if ((control == 2 || control == 3) && tsAdaptationLength(p) > 0 && (p[5] & 0x40) != 0) return true;
  const int offset = payloadOffset(p);
  if (offset < 0) return false;
  const BYTE* pes = p + offset;
  const std::size_t n = kTsPacketSize - static_cast<std::size_t>(offset);
  if (n < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return false;
  // Nine fixed PES header bytes come first, then as many optional ones as byte 8 states: a value
  // of 5 starts the scan at 14. A header that fills the packet leaves nothing to scan.
  const std::size_t begin = 9 + static_cast<std::size_t>(pes[8]);
  for (std::size_t i = begin; i + 4 <= n; ++i) {
    if (pes[i] != 0 || pes[i + 1] != 0 || pes[i + 2] != 1) continue;
    const BYTE code = pes[i + 3];
    switch (streamType) {
      case 0x01:
      case 0x02:
        // A sequence header or a group of pictures, or an I-picture's header.
        if (code == 0xB3 || code == 0xB8) return true;
        // The coding type follows the 10-bit temporal reference: 0x0F here gives 1, an I-picture,
        // while 0x17 gives 2 and the scan goes on.
        if (code == 0x00 && i + 5 < n && ((pes[i + 5] >> 3) & 0x07) == 1) return true;
        break;
      case 0x1B: {
        const BYTE nal = code & 0x1F;
        if (nal == 5 || nal == 7) return true;  // an IDR picture or a sequence parameter set
        break;
      }
      case 0x24: {
        // H.265 keeps the type in bits 6 to 1, so 0x40 gives 32, a VPS, and 0x26 gives 19, an IDR
        // picture.
        const BYTE nal = (code >> 1) & 0x3F;
        if ((nal >= 16 && nal <= 21) || (nal >= 32 && nal <= 34)) return true;  // IRAP, VPS/SPS/PPS
        break;
      }
      default:
        return true;  // no way to tell: every picture start will do
    }
  }
  return false;
}

void RecordStartGate::restart() {
  m_open = false;
  m_pat = Table{};
  m_pmts.clear();
  m_videos.clear();
  m_pictures = 0;
  m_packets = 0;
}

// The pointer may lead into m_pmts, so it must not be used after learnPat has replaced that
// vector.
RecordStartGate::Table* RecordStartGate::tableFor(USHORT pid) {
  if (pid == kPatPid) return &m_pat;
  for (Table& t : m_pmts)
    if (t.pid == pid) return &t;
  return nullptr;
}

bool RecordStartGate::gather(Table& table, const BYTE* packet) {
  const int offset = payloadOffset(packet);
  if (offset < 0) return false;
  const BYTE* payload = packet + offset;
  std::size_t n = kTsPacketSize - static_cast<std::size_t>(offset);
  if (tsUnitStart(packet)) {
    // The first payload byte says how many bytes precede the new section; 0 starts it at
    // payload[1]. A pointer that leaves no section byte in the packet is refused before anything
    // gathered is cleared.
    const std::size_t pointer = payload[0];
    if (pointer + 1 >= n) return false;
    table.gathering.clear();
    table.partial.clear();
    payload += pointer + 1;
    n -= pointer + 1;
  } else if (table.gathering.empty()) {
    return false;  // the middle of a section whose start went by
  }
  // The bound is (1024 + 187) / 184 + 1 = 7 packets. Once gathering is emptied, further packets
  // are ignored until the next unit start.
  if (table.gathering.size() >= kMaxTablePackets) {
    table.gathering.clear();
    return false;
  }
  std::array<BYTE, kTsPacketSize> copy;
  std::copy_n(packet, kTsPacketSize, copy.begin());
  table.gathering.push_back(copy);
  table.partial.insert(table.partial.end(), payload, payload + n);
  const std::size_t total = sectionTotal(table.partial);
  if (total == 0 || table.partial.size() < total) return false;
  if (total > kMaxSection) {
    table.gathering.clear();
    return false;
  }
  // Swapped in only when whole, so the last complete copy stays available while a newer one is
  // gathered. The resize cuts off whatever followed the section in its last packet.
  table.gathering.swap(table.packets);
  table.gathering.clear();
  table.partial.resize(total);
  table.partial.swap(table.section);
  table.partial.clear();
  table.complete = true;
  return true;
}

void RecordStartGate::learnPat(const std::vector<BYTE>& s) {
  if (s.empty() || s[0] != kPatTableId || s.size() < 12) return;
  std::vector<Table> pmts;
  // Entries lie between the 8-byte header and the 4-byte CRC: a 16-byte section holds one, at 8.
  // The size check above keeps the subtraction from wrapping.
  for (std::size_t i = 8; i + 4 <= s.size() - 4; i += 4) {
    const unsigned program = (static_cast<unsigned>(s[i]) << 8) | s[i + 1];
    const USHORT pid = static_cast<USHORT>(((s[i + 2] & 0x1F) << 8) | s[i + 3]);
    // Program 0 names the network PID, not a map table. PID 0 would make tableFor return m_pat
    // itself.
    if (program == 0 || pid == kPatPid) continue;
    Table* known = tableFor(pid);
    if (known) {
      // A table already known keeps its stored section and any half-gathered one, so a repeated
      // PAT loses no progress.
      pmts.push_back(*known);
    } else {
      Table t;
      t.pid = pid;
      pmts.push_back(std::move(t));
    }
  }
  m_pmts.swap(pmts);
  m_videos.clear();
  for (const Table& t : m_pmts)
    if (t.complete) learnPmt(t.section);
}

void RecordStartGate::learnPmt(const std::vector<BYTE>& s) {
  if (s.size() < 16 || s[0] != kPmtTableId) return;
  const std::size_t end = s.size() - 4;
  // Twelve fixed bytes, then the programme descriptors: with a descriptor length of 6 the first
  // stream entry is at 18. Each entry takes 5 bytes plus its own descriptors.
  std::size_t i = 12 + ((static_cast<std::size_t>(s[10] & 0x0F) << 8) | s[11]);
  while (i + 5 <= end) {
    const BYTE type = s[i];
    const USHORT pid = static_cast<USHORT>(((s[i + 1] & 0x1F) << 8) | s[i + 2]);
    const std::size_t info = (static_cast<std::size_t>(s[i + 3] & 0x0F) << 8) | s[i + 4];
    if (isVideoType(type) && !videoFor(pid)) m_videos.push_back({pid, type});
    i += 5 + info;
  }
}

bool RecordStartGate::tablesKnown() const {
  return m_pat.complete && std::any_of(m_pmts.begin(), m_pmts.end(), [](const Table& t) { return t.complete; });
}

const RecordStartGate::Video* RecordStartGate::videoFor(USHORT pid) const {
  for (const Video& v : m_videos)
    if (v.pid == pid) return &v;
  return nullptr;
}

void RecordStartGate::openWith(const BYTE* packet, const Keeps& keeps, const Emit& emit) {
  m_open = true;
  if (keeps(kPatPid))
    for (const auto& p : m_pat.packets) emit(p.data());
  for (const Table& t : m_pmts)
    if (t.complete && keeps(t.pid))
      for (const auto& p : t.packets) emit(p.data());
  // A table packet is in the tables just handed on, or starts a newer copy of them.
  const USHORT pid = tsPid(packet);
  if (pid != kPatPid && !tableFor(pid) && keeps(pid)) emit(packet);
}

void RecordStartGate::offer(const BYTE* packet, const Keeps& keeps, const Emit& emit) {
  const USHORT pid = tsPid(packet);
  if (m_open) {
    if (keeps(pid)) emit(packet);
    return;
  }
  if (Table* table = tableFor(pid)) {
    if (gather(*table, packet)) {
      if (pid == kPatPid) {
        learnPat(table->section);
      } else {
        // m_videos merges the streams of all map tables, so a change in one means rebuilding it
        // from every complete section.
        m_videos.clear();
        for (const Table& t : m_pmts)
          if (t.complete) learnPmt(t.section);
      }
    }
  }
  if (!tablesKnown()) {
    // Counts only packets offered while the tables are unknown; the 20001st opens the gate.
    if (++m_packets > kGiveUpPackets) openWith(packet, keeps, emit);
    return;
  }
  const bool keptVideo = std::any_of(m_videos.begin(), m_videos.end(), [&](const Video& v) { return keeps(v.pid); });
  if (!keptVideo) {
    openWith(packet, keeps, emit);
    return;
  }
  const Video* video = videoFor(pid);
  if (!video || !keeps(pid) || !tsUnitStart(packet)) return;
  // The counter moves only when the first test fails, so it counts rejected picture starts, and
  // the 65th opens the gate.
  if (startsDecodablePicture(packet, video->streamType) || ++m_pictures > kGiveUpPictures)
    openWith(packet, keeps, emit);
}

}  // namespace demux
