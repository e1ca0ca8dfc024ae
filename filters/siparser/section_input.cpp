/*
 * Cuts transport stream samples of any size into packets and joins their payloads into complete
 * PSI/SI sections. The demultiplexer finds the packet alignment, carries a split packet over to
 * the next sample and offers each packet to three collectors: one queues the sections the parser
 * requested, one checks the PAT and PMT for a program change, and one hands time tables to the
 * parser. They run the same assembly walk but keep separate pending sections, so their packets may
 * interleave. Samples must arrive in stream order, because carried bytes and pending sections
 * outlive a call.
 */
#include "filters/siparser/section_input.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filters/siparser/trace.h"

namespace siparser {
namespace {

constexpr BYTE kSyncByte = 0x47;
constexpr WORD kPatPid = 0x0000;
constexpr WORD kScheduleEitPid = 0x0012;
constexpr WORD kTimeAndDatePid = 0x0014;

// `data` points into the packet itself, so a Payload is valid only as long as the packet's bytes.
struct Payload {
  WORD pid;
  bool unitStart;
  BYTE continuity;
  const BYTE* data;
  std::size_t length;
};

// The payload of a packet, or false for a packet the collectors drop.
bool packetPayload(const BYTE* p, Payload* out, const char* who) {
  if (p[1] & 0x80) {
    SIParserTrace(who, "transport_error_indicator == TRUE");
    return false;
  }
  out->pid = static_cast<WORD>(((p[1] & 0x1F) << 8) | p[2]);
  out->unitStart = (p[1] & 0x40) != 0;
  out->continuity = p[3] & 0x0F;
  switch ((p[3] >> 4) & 0x03) {
    case 3: {
      // Byte 4 counts the adaptation bytes after it. A length of 7 puts the payload at byte 12 and
      // leaves 176 bytes; 182 leaves one. Anything above 183 would make the subtraction below
      // wrap.
      const std::size_t adaptationLength = p[4];
      if (adaptationLength > 182) {
        SIParserTrace(who, "adaptation_field_length >= 183");
        return false;
      }
      out->data = p + 5 + adaptationLength;
      out->length = 183 - adaptationLength;
      return true;
    }
    case 1:
      out->data = p + 4;
      out->length = 184;
      return true;
    default:
      SIParserTrace(who, "adaptation_field_control == 0x00 or 0x20");
      return false;
  }
}

enum class HeaderAction { Collect, Skip, EndPacket };
// The default action is EndPacket, so a header function that returns an untouched verdict gives up
// the rest of the packet. `skip` counts from the section's first byte.
struct HeaderVerdict {
  HeaderAction action = HeaderAction::EndPacket;
  std::size_t skip = 0;
  WORD extension = 0;
  BYTE sectionNumber = 0;
};

// The 12-bit length counts the bytes after the length field, so a section is 3 bytes longer:
// length 0x00D means 16 bytes.
WORD sectionLength(const BYTE* s) { return static_cast<WORD>(((s[1] & 0x0F) << 8) | s[2]); }

// The walk both collectors share: continuation of a pending section, the pointer field, then the
// sections that start in this packet. `header` judges a section start (at least 8 bytes in view);
// `complete` gets every finished section, either its assembly buffer or the bytes in place.
template <typename Header, typename Complete>
void assemble(const Payload& pl, SectionAssembly& st, const char* who, Header header, Complete complete) {
  const BYTE* d = pl.data;
  const std::size_t n = pl.length;
  if (!pl.unitStart) {
    if (!st.Assembling || st.Pid != pl.pid) return;
    // The 4-bit counter wraps from 15 to 0, hence the mask. On a mismatch the new bytes may not
    // follow those held, so the partial section is dropped.
    if (pl.continuity != ((st.LastContinuityCounter + 1) & 0x0F)) {
      SIParserTrace(who, st.LastContinuityCounter == 15 ? "Continuity Counter Check Fail !(3)"
                                                         : "Continuity Counter Check Fail !(2)");
      st.Abandon();
      return;
    }
    st.LastContinuityCounter = pl.continuity;
    // The count of bytes held is also the offset for the next ones. A 400-byte section that began
    // with 183 bytes lacks 217; a 184-byte payload leaves 33, which then go to offset 367.
    const std::size_t have = st.TotalSectionLength - st.MissingBytes;
    if (n < st.MissingBytes) {
      std::memcpy(st.Buffer.get() + have, d, n);
      st.MissingBytes = static_cast<WORD>(st.MissingBytes - n);
      return;
    }
    std::memcpy(st.Buffer.get() + have, d, st.MissingBytes);
    // The buffer moves to `complete`, so the state has to be abandoned afterwards; a later packet
    // must not be appended to a buffer that is gone.
    complete(st.Pid, st.TableID, st.TableExtension, st.SectionNumber, std::move(st.Buffer), nullptr,
             static_cast<std::size_t>(st.TotalSectionLength));
    st.Abandon();
    return;
  }
  // One pointer byte plus 8 header bytes is the least that can be used; this also keeps n - 9 from
  // wrapping.
  if (n < 9) return;
  const std::size_t pointer = d[0];
  if (pointer > n - 9) {
    SIParserTrace(who, "(Limitation - 8) < point_field_length");
    return;
  }
  if (st.Assembling) {
    // The bytes ahead of the first new section must be exactly the missing tail. Whatever the
    // outcome, the pending section is given up before the walk goes on, since a new section that
    // overruns this packet needs the same state.
    if (st.Pid == pl.pid && pointer == st.MissingBytes) {
      if (pl.continuity == ((st.LastContinuityCounter + 1) & 0x0F)) {
        const std::size_t have = st.TotalSectionLength - st.MissingBytes;
        std::memcpy(st.Buffer.get() + have, d + 1, pointer);
        complete(st.Pid, st.TableID, st.TableExtension, st.SectionNumber, std::move(st.Buffer), nullptr,
                 static_cast<std::size_t>(st.TotalSectionLength));
      } else {
        SIParserTrace(who, "Continuity Counter Check Fail !(1)");
      }
    }
    st.Abandon();
  }
  std::size_t pos = 1 + pointer;
  std::size_t remaining = n - pos;
  while (remaining > 7) {
    const BYTE* s = d + pos;
    const HeaderVerdict v = header(pl.pid, s);
    if (v.action == HeaderAction::EndPacket) return;
    if (v.action == HeaderAction::Skip) {
      // The unwanted section runs on into later packets. With nothing pending, the branch for
      // continuation packets ignores the rest of it.
      if (v.skip > remaining) return;
      pos += v.skip;
      remaining -= v.skip;
      continue;
    }
    const std::size_t total = sectionLength(s) + 3u;
    if (total > remaining) {
      // Allocated for the whole section, so later packets only append. If memory runs out, this
      // section is lost and collection can resume at a later unit start.
      st.Buffer.reset(new (std::nothrow) BYTE[total]);
      if (!st.Buffer) {
        st.Abandon();
        return;
      }
      std::memcpy(st.Buffer.get(), s, remaining);
      st.Assembling = true;
      st.Pid = pl.pid;
      st.LastContinuityCounter = pl.continuity;
      st.TableID = s[0];
      st.TableExtension = v.extension;
      st.SectionNumber = v.sectionNumber;
      st.TotalSectionLength = static_cast<WORD>(total);
      st.MissingBytes = static_cast<WORD>(total - remaining);
      return;
    }
    complete(pl.pid, s[0], v.extension, v.sectionNumber, nullptr, s, total);
    pos += total;
    remaining -= total;
  }
}

// The last 4 bytes hold the CRC, high byte first, over everything before them. The size test keeps
// size - 4 from wrapping.
bool crcMatches(const BYTE* section, std::size_t size) {
  if (size < 4) return false;
  const DWORD stored = (static_cast<DWORD>(section[size - 4]) << 24) | (static_cast<DWORD>(section[size - 3]) << 16) |
                       (static_cast<DWORD>(section[size - 2]) << 8) | section[size - 1];
  return CalculateCRC32(section, size - 4) == stored;
}

}  // namespace

// Returns the smallest offset with a sync byte at every packet step to the end of the buffer, or
// -1. With 188-byte packets and 400 bytes, offset 5 needs 0x47 at 5, 193 and 381. Data shorter
// than a packet is accepted on a single match.
int ObtainTheTransportStreamOffset(const BYTE* data, std::size_t length) {
  for (std::size_t o = 0; o < kPacketSize && o < length; ++o) {
    bool all = true;
    for (std::size_t i = o; i < length; i += kPacketSize) {
      if (data[i] != kSyncByte) {
        all = false;
        break;
      }
    }
    if (all) return static_cast<int>(o);
  }
  return -1;
}

// Drops alignment, carried bytes and partial sections, so data from before and after a reset is
// not joined. The request needs no clearing, as each sample fetches it anew.
void CSectionInput::Reset() {
  m_synchronised = false;
  m_carried = 0;
  m_missing = 0;
  m_requested.Abandon();
  m_watchPat.Abandon();
  m_watchPmt.Abandon();
  m_watchClock.Abandon();
}

void CSectionInput::TransportStreamDemultiplexer(const BYTE* data, std::size_t length) {
  if (data == nullptr || length == 0) return;
  // Fetched once per sample, so its packets are all judged by the same request and watched
  // program.
  m_request = m_parser->collectorRequest();
  m_watched = m_parser->watchedProgram();
  std::size_t pos = 0;
  if (!m_synchronised) {
    const int offset = ObtainTheTransportStreamOffset(data, length);
    if (offset < 0) {
      SIParserTrace("CSIParserInputPIN::TransportStreamDemultiplexer", "Unable to calculate Offset !");
      return;
    }
    m_synchronised = true;
    m_carried = 0;
    m_missing = 0;
    pos = static_cast<std::size_t>(offset);
  } else if (m_missing > 0) {
    // Completes the packet cut off by the previous sample. With 60 of 188 bytes carried, 128 are
    // missing; a 100-byte sample leaves 28 still to come, while a longer one continues with whole
    // packets at `take`.
    const std::size_t take = std::min(m_missing, length);
    std::memcpy(m_carry.data() + m_carried, data, take);
    m_carried += take;
    m_missing -= take;
    pos = take;
    if (m_missing > 0) return;  // a sample shorter than the rest of the packet
    m_carried = 0;
    if (m_carry[0] != kSyncByte) {
      m_synchronised = false;
      return;
    }
    ProcessPacket(m_carry.data());
  }
  while (pos + kPacketSize <= length) {
    // Alignment is lost: the rest of the sample is dropped and the next sample begins with a new
    // offset search.
    if (data[pos] != kSyncByte) {
      m_synchronised = false;
      m_carried = 0;
      m_missing = 0;
      return;
    }
    ProcessPacket(data + pos);
    pos += kPacketSize;
  }
  const std::size_t tail = length - pos;
  if (tail > 0) {
    std::memcpy(m_carry.data(), data + pos, tail);
    m_carried = tail;
    m_missing = kPacketSize - tail;
  } else {
    m_carried = 0;
    m_missing = 0;
  }
}

// Each collector tests the PID itself, and one packet may serve several, such as a PMT that is
// both requested and watched.
void CSectionInput::ProcessPacket(const BYTE* packet) {
  ExtractPSIPacketToQueue(packet, m_request);
  ExtractPSIPacketForParserDynamicCheck(packet, m_watched);
  ExtractTimeAndDatePacket(packet);
}

void CSectionInput::ExtractPSIPacketToQueue(const BYTE* packet, const CollectorRequest& request) {
  static constexpr const char* kWho = "CSIParserInputPIN::ExtractPSIPacketToQueue";
  const WORD pid = static_cast<WORD>(((packet[1] & 0x1F) << 8) | packet[2]);
  if (pid != request.pid) return;
  Payload pl{};
  if (!packetPayload(packet, &pl, kWho)) return;
  auto header = [&request](WORD, const BYTE* s) {
    HeaderVerdict v;
    const BYTE tableId = s[0];
    if (tableId == 0xFF) return v;  // stuffing: no further section in this packet
    const WORD length = sectionLength(s);
    // In EIT mode a request for 0x50 accepts table ids 0x50 to 0xFE, whereas a request for 0x4E
    // accepts only 0x4E.
    const bool accepted = tableId == request.tableId ||
                          (request.eitMode && request.tableId >= 0x50 && tableId > request.tableId);
    // The key keeps the real table id extension, so the PMTs of programs that share a PMT PID
    // stay apart in the section table.
    v.extension = static_cast<WORD>((s[3] << 8) | s[4]);
    if (!accepted || (request.eitMode && v.extension != request.epgServiceId)) {
      // Another table (or service) shares the PID and the packet: step over its section, as the
      // wanted one may follow it in the same packet.
      v.action = HeaderAction::Skip;
      v.skip = length + 3u;
      return v;
    }
    v.sectionNumber = s[6];
    if (v.sectionNumber < request.sectionNumber) {
      v.action = HeaderAction::Skip;
      v.skip = length + 3u;
      return v;
    }
    if (length == 0) {
      v.action = HeaderAction::Skip;
      v.skip = 8;
      return v;
    }
    if (length > (request.eitMode ? 4096 : 1024)) {
      SIParserTrace(kWho, request.eitMode ? "section_length > 4096" : "section_length > 1024");
      return v;
    }
    v.action = HeaderAction::Collect;
    return v;
  };
  auto complete = [this, &request](WORD p, BYTE tableId, WORD extension, BYTE sectionNumber,
                                   std::unique_ptr<BYTE[]> buffer, const BYTE* inPlace, std::size_t size) {
    FinishRequestedSection(p, tableId, extension, sectionNumber, std::move(buffer), inPlace, size, request);
  };
  assemble(pl, m_requested, kWho, header, complete);
}

// Nothing is queued unless its CRC matches. A section joined from several packets comes in
// `buffer`, one that lay within a single packet in `inPlace`.
void CSectionInput::FinishRequestedSection(WORD pid, BYTE tableId, WORD extension, BYTE sectionNumber,
                                           std::unique_ptr<BYTE[]> buffer, const BYTE* inPlace, std::size_t size,
                                           const CollectorRequest& request) {
  const BYTE* section = buffer ? buffer.get() : inPlace;
  if (!crcMatches(section, size)) {
    SIParserTrace("CSIParserInputPIN::ExtractPSIPacketToQueue", "CRC Check Error !");
    return;
  }
  // Done before the hand-over, while `section` still belongs to this call. The search ends once
  // the parser has its reference section, and the section is queued whatever the result.
  if (pid == kScheduleEitPid && tableId >= 0x50 && tableId <= 0x6F && request.referenceSearch &&
      request.referenceTimeSet && !m_parser->scheduleReferenceFound()) {
    SYSTEMTIME start{};
    if (FastParseDVBEIT_StartTime(section, size, &start) && IsSystemTimeNotEarlier(request.referenceTime, start))
      m_parser->ReportScheduleReferenceSection(sectionNumber);
  }
  if (buffer) {
    DataQueueElement e;
    e.SectionTablePID = pid;
    e.SectionTableTID = tableId;
    e.SectionTableEX = extension;
    e.SectionNumber = sectionNumber;
    e.DataBufferSize = static_cast<DWORD>(size);
    e.pDataBuffer = std::move(buffer);
    m_queue->PutDataIntoQueue(std::move(e));
  } else {
    // These bytes lie in the sample or in m_carry, so ownership cannot be passed on.
    m_queue->PutCopyIntoQueue(pid, tableId, extension, sectionNumber, inPlace, static_cast<DWORD>(size));
  }
}

void CSectionInput::ExtractPSIPacketForParserDynamicCheck(const BYTE* packet, const WatchedProgram& watched) {
  static constexpr const char* kWho = "CSIParserInputPIN::ExtractPSIPacketForParserDynamicCheck";
  // Without a watched program (a channel scan) there is nothing that could change.
  if (watched.pmtPid == 0xFFFF) return;
  const WORD pid = static_cast<WORD>(((packet[1] & 0x1F) << 8) | packet[2]);
  if (pid != kPatPid && pid != watched.pmtPid) return;
  Payload pl{};
  if (!packetPayload(packet, &pl, kWho)) return;
  auto header = [](WORD p, const BYTE* s) {
    HeaderVerdict v;
    if (s[0] == 0xFF) return v;
    const WORD length = sectionLength(s);
    if (s[0] != (p == kPatPid ? 0x00 : 0x02)) {
      v.action = HeaderAction::Skip;
      v.skip = length + 3u;
      return v;
    }
    if (length > 1024) {
      SIParserTrace(kWho, "section_length > 1024");
      return v;
    }
    if (length == 0) {
      v.action = HeaderAction::Skip;
      v.skip = 8;
      return v;
    }
    v.extension = static_cast<WORD>((s[3] << 8) | s[4]);
    v.sectionNumber = s[6];
    v.action = HeaderAction::Collect;
    return v;
  };
  auto complete = [this, &watched](WORD p, BYTE, WORD, BYTE, std::unique_ptr<BYTE[]> buffer, const BYTE* inPlace,
                                   std::size_t size) {
    FinishWatchedSection(p, buffer ? buffer.get() : inPlace, size, watched);
  };
  // PAT and PMT packets have separate continuity counters and may interleave, so each has its own
  // pending section.
  assemble(pl, pid == kPatPid ? m_watchPat : m_watchPmt, kWho, header, complete);
}

// Collects tables 0x70 and 0x73. No CRC is tested here, as a time and date section (0x70) carries
// none. The bytes are only lent to the parser for the call.
void CSectionInput::ExtractTimeAndDatePacket(const BYTE* packet) {
  static constexpr const char* kWho = "CSIParserInputPIN::ExtractTimeAndDatePacket";
  const WORD pid = static_cast<WORD>(((packet[1] & 0x1F) << 8) | packet[2]);
  if (pid != kTimeAndDatePid) return;
  Payload pl{};
  if (!packetPayload(packet, &pl, kWho)) return;
  auto header = [](WORD, const BYTE* s) {
    HeaderVerdict v;
    if (s[0] == 0xFF) return v;
    const WORD length = sectionLength(s);
    if (s[0] != 0x70 && s[0] != 0x73) {
      v.action = HeaderAction::Skip;
      v.skip = length + 3u;
      return v;
    }
    if (length > 1024) {
      SIParserTrace(kWho, "section_length > 1024");
      return v;
    }
    v.action = HeaderAction::Collect;
    return v;
  };
  auto complete = [this](WORD, BYTE, WORD, BYTE, std::unique_ptr<BYTE[]> buffer, const BYTE* inPlace,
                         std::size_t size) { m_parser->TakeTimeAndDate(buffer ? buffer.get() : inPlace, size); };
  assemble(pl, m_watchClock, kWho, header, complete);
}

// The CRC test comes first, so a damaged section cannot raise the change flag. Once the flag is
// set, further sections are not parsed, as they could not alter it here.
void CSectionInput::FinishWatchedSection(WORD pid, const BYTE* section, std::size_t size,
                                         const WatchedProgram& watched) {
  if (!crcMatches(section, size)) {
    SIParserTrace("CSIParserInputPIN::ExtractPSIPacketForParserDynamicCheck", "CRC Check Error !");
    return;
  }
  if (m_parser->ProgramChangedFlag() != 0) return;
  const DWORD same = pid == kPatPid ? m_parser->FastParsePATForCheckProgramChange(section, size, watched)
                                    : m_parser->FastParsePMTForCheckProgramChange(section, size, watched);
  if (same == 0) m_parser->SetProgramChanged();
}

}  // namespace siparser
