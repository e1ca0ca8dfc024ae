// Program association, program map, network information and service description tables into
// the program list. Bodies come without the 8-byte section header and without the CRC; every
// count and length inside them is checked against the body's size.
#include <algorithm>

#include "filters/siparser/descriptors.h"
#include "filters/siparser/mpeg2_data_parser.h"
#include "filters/siparser/trace.h"

namespace siparser {
namespace {

// Builds the program list in stages: ParsePAT adds a node per program, ParsePMT fills the nodes
// one after another, ParseNIT adds channel numbers and ParseSDT names and flags. Each stage asks
// for the next once its last section is in. The store's current node says which program an
// arriving PMT belongs to, so it is moved before the next PMT is requested. For kISDBTOneSeg,
// ParsePMT creates the node itself and goes straight on to the NIT.
constexpr std::size_t kOneSegMaxPrograms = 8;

// The top three bits are not part of the PID: E1 00 gives 0x0100.
WORD pid13(const BYTE* p) { return static_cast<WORD>(((p[0] & 0x1F) << 8) | p[1]); }
// The top four bits are masked off: F0 12 gives 18.
std::size_t len12(const BYTE* p) { return ((p[0] & 0x0F) << 8) | p[1]; }

// Stream-type codes of the program record by PMT stream_type.
struct StreamTypeCode {
  BYTE streamType;
  DWORD code;
};
constexpr StreamTypeCode kVideoTypes[] = {
    {0x01, STREAM_TYPE_MPEG1_VIDEO},
    {0x02, STREAM_TYPE_MPEG2_VIDEO},
    {0x1B, STREAM_TYPE_H264_VIDEO},
};
constexpr StreamTypeCode kAudioTypes[] = {
    {0x03, STREAM_TYPE_MPEG1_AUDIO},
    {0x04, STREAM_TYPE_MPEG2_AUDIO},
    {0x0F, STREAM_TYPE_AAC_ADTS_AUDIO},
    {0x11, STREAM_TYPE_AAC_LATM_AUDIO},
    {0x81, STREAM_TYPE_AC3_AUDIO},
};
constexpr StreamTypeCode kDSMCCTypes[] = {
    {0x0A, DSMCC_TYPE_A},
    {0x0B, DSMCC_TYPE_B},
    {0x0C, DSMCC_TYPE_C},
    {0x0D, DSMCC_TYPE_D},
};

// Null means the type is not in this table, which lets ParsePMT try one table after another.
const StreamTypeCode* findType(const StreamTypeCode* begin, const StreamTypeCode* end, BYTE streamType) {
  const StreamTypeCode* it = std::find_if(begin, end, [streamType](const StreamTypeCode& e) { return e.streamType == streamType; });
  return it == end ? nullptr : it;
}

// ISDB component tags of caption and superimpose streams, in the order they are tested.
struct ComponentTagRule {
  BYTE componentTag;
  bool caption;  // else superimpose
};
// Two tags stand for captions and two for superimpose. ParsePMT tries all four on a stream, so one
// stream can be entered as both.
constexpr ComponentTagRule kISDBComponentTags[] = {
    {0x30, true},
    {0x38, false},
    {0x87, true},
    {0x88, false},
};

// Fills the record of one program from its elementary streams, keeping the per-kind counts.
class ProgramStreams {
 public:
  explicit ProgramStreams(MPEG2_PROGRAM_INFO& info) : m_info(info) {}

  void addAudio(WORD pid, DWORD code) {
    // Further audio streams are dropped without notice.
    if (m_audio >= kMaxAudio) return;
    m_info.AudioPID[m_audio] = pid;
    m_info.AudioStreamType[m_audio] = code;
    ++m_audio;
  }
  // Returns the caption index used, or -1 when the eight entries are full.
  int addCaption(WORD pid) {
    // Set before the limit is tested, so the flag holds even for a caption that finds no room.
    m_info.CaptionPresent = 1;
    if (m_caption >= kMaxCaption) return -1;
    m_info.CaptionPID[m_caption] = pid;
    return m_caption++;
  }
  // There is one superimpose PID, so a later stream replaces an earlier one.
  void setSuperimpose(WORD pid) {
    m_info.SuperimposePID = pid;
    m_info.SuperimposePresent = 1;
  }
  void addPrivateData(WORD pid) {
    if (m_private < kMaxPrivateData) m_info.PrivateDataPID[m_private++] = pid;
    // Set even when the PID no longer fits; the same goes for DSM-CC below.
    m_info.PrivateDataPresent = 1;
  }
  void addDSMCC(WORD pid, DWORD type) {
    if (m_dsmcc < kMaxDSMCC) {
      m_info.DSMCCPID[m_dsmcc] = pid;
      m_info.DSMCCType[m_dsmcc] = type;
      ++m_dsmcc;
    }
    m_info.DSMCCPresent = 1;
  }
  // Also the index the next addCaption will use while there is room.
  int captionCount() const { return m_caption; }
  // Has to run after the last stream is added, or the record keeps its old counts.
  void writeCounts() {
    m_info.AudioCount = static_cast<WORD>(m_audio);
    m_info.CaptionCount = static_cast<WORD>(m_caption);
    m_info.PrivateDataCount = static_cast<WORD>(m_private);
    m_info.DSMCCCount = static_cast<WORD>(m_dsmcc);
  }

 private:
  MPEG2_PROGRAM_INFO& m_info;
  int m_audio = 0;
  int m_caption = 0;
  int m_private = 0;
  int m_dsmcc = 0;
};

}  // namespace

void CMPEG2DataParser::ParsePAT(const BYTE* body, std::size_t size) {
  if (size == 0) {
    SIParserTrace("MPEG2DataParse::ParsePAT", "************* SectionLength == 0 *************");
    return;
  }
  std::vector<WORD> pids;
  std::vector<WORD> programNumbers;
  const bool skipOneSeg = m_parsingType == 9 || m_parsingType == 10 || m_parsingType == 13;
  // Entries are four bytes long; a shorter rest at the end is ignored.
  for (std::size_t pos = 0; pos + 4 <= size; pos += 4) {
    const WORD programNumber = u16(body + pos);
    const WORD pid = pid13(body + pos + 2);
    // Program number 0 is no program: its PID is that of the network information table.
    if (programNumber == 0) {
      m_store->NITPID = pid;
      continue;
    }
    if (skipOneSeg && pid >= 0x1FC8) continue;  // one-segment services of the partial-reception layer
    ChannelDataInfoNode* node = m_store->CreateNewChannelDataInfoList();
    if (node == nullptr) {
      m_stop = true;
      return;
    }
    node->PMTPID = pid;
    node->Info.PMTPID = pid;
    node->PATProgramNumber = programNumber;
    node->Index = ++m_store->ProgramCounter;
    // The two lists run in parallel: the same index is the same program.
    pids.push_back(pid);
    programNumbers.push_back(programNumber);
  }
  // Without a program there is no PMT to ask for, so parsing stops.
  if (pids.empty()) {
    m_stop = true;
    return;
  }
  m_patPmtPids = std::move(pids);
  m_patProgramNumbers = std::move(programNumbers);
  m_patParsed = true;
  // PMT requests wait until the last PAT section has added its programs.
  if (m_req.sectionNumber < m_req.lastSectionNumber) {
    ++m_req.sectionNumber;
    return;
  }
  m_pmtDeadline = deadlineAfter(kPMTWait);
  m_store->TransportStreamID = m_req.tableExt;
  // Starts the chain; ParsePMT then moves from node to node by itself.
  if (ChannelDataInfoNode* first = m_store->CurrentNode()) RequestPMTOf(first);
}

void CMPEG2DataParser::ParsePMT(const BYTE* body, std::size_t size, WORD programNumber) {
  if (m_parsingType == parsing_type::kISDBTOneSeg) {
    ChannelDataInfoNode* node = m_store->CreateNewChannelDataInfoList();
    if (node == nullptr) {
      m_stop = true;
      m_patPmtPids.clear();
      m_patProgramNumbers.clear();
      return;
    }
    // Makes the new node current, so the common code below fills it like any other.
    m_store->SetCurrentNode(node);
    node->PMTPID = m_req.pid;
    node->Info.PMTPID = m_req.pid;
    node->Index = ++m_store->ProgramCounter;
    // Limits just the two lists: a further program still gets its node.
    if (m_patPmtPids.size() < kOneSegMaxPrograms) {
      m_patPmtPids.push_back(m_req.pid);
      m_patProgramNumbers.push_back(programNumber);
    }
  }
  ChannelDataInfoNode* node = m_store->CurrentNode();
  if (node == nullptr || size < 4) return;
  MPEG2_PROGRAM_INFO& info = node->Info;
  info.PCRPID = pid13(body);
  ProgramStreams streams(info);
  const bool isdb = isISDBType(m_parsingType);
  // The fixed part is the PCR PID and the length, two bytes each. A length beyond the body leaves
  // pos past the end, and the loop never starts.
  std::size_t pos = 4 + len12(body + 2);  // program_info descriptors are skipped
  while (pos + 5 <= size) {
    const BYTE streamType = body[pos];
    const WORD pid = pid13(body + pos + 1);
    const std::size_t infoLength = len12(body + pos + 3);
    const BYTE* loop = body + pos + 5;
    const std::size_t loopLength = std::min(infoLength, size - pos - 5);
    // Moved on here so that the `continue` below reaches the next stream.
    pos += 5 + infoLength;
    if (m_parsingType == parsing_type::kISDBS) {
      // Starts as a pass; the stream is left out only if the check sets it to 0.
      DWORD pass = 1;
      CheckHierarchicalTransmissionDescriptor(FindDescriptor(descriptor_tag::kHierarchicalTransmission, loop, loopLength),
                                              &pass);
      if (pass == 0) continue;
    }
    // With several video streams, the last one listed stays in the record.
    if (const StreamTypeCode* v = findType(std::begin(kVideoTypes), std::end(kVideoTypes), streamType)) {
      info.VideoPID = pid;
      info.VideoStreamType = v->code;
    } else if (const StreamTypeCode* a = findType(std::begin(kAudioTypes), std::end(kAudioTypes), streamType)) {
      streams.addAudio(pid, a->code);
    } else if (streamType == 0x05) {
      streams.addPrivateData(pid);
    } else if (const StreamTypeCode* c = findType(std::begin(kDSMCCTypes), std::end(kDSMCCTypes), streamType)) {
      streams.addDSMCC(pid, c->code);
    } else if (streamType == 0x06) {
      if (isdb) {
        for (const ComponentTagRule& rule : kISDBComponentTags) {
          if (!CheckStreamIdentifierComponentTag(rule.componentTag, loop, loopLength)) continue;
          if (rule.caption)
            streams.addCaption(pid);
          else
            streams.setSuperimpose(pid);
        }
      } else {
        // Teletext shares the superimpose fields of the record.
        if (HasDescriptor(descriptor_tag::kTeletext, loop, loopLength)) streams.setSuperimpose(pid);
        if (DescriptorView sub = FindDescriptor(descriptor_tag::kSubtitling, loop, loopLength)) {
          // Read before addCaption raises the count, so the subtitle details land at the same
          // index as the PID. When the entries are full, no details are stored.
          const int index = streams.captionCount();
          if (streams.addCaption(pid) >= 0) ExtractDvbSubtitleInfoFromSubtitlingDescriptor(sub, node, index);
        }
      }
      // Tested apart from the caption checks, since private streams also carry AC-3 and DTS audio.
      if (HasDescriptor(descriptor_tag::kAC3, loop, loopLength) ||
          HasDescriptor(descriptor_tag::kEnhancedAC3, loop, loopLength))
        streams.addAudio(pid, STREAM_TYPE_AC3_AUDIO);
      if (HasDescriptor(descriptor_tag::kDTS, loop, loopLength)) streams.addAudio(pid, STREAM_TYPE_DTS_AUDIO);
    }
  }
  node->ServiceID = programNumber;
  node->TransportStreamID = m_store->TransportStreamID;
  node->NITPID = m_store->NITPID;
  info.ProgramNumber = programNumber;
  streams.writeCounts();

  ChannelDataInfoNode* next = m_parsingType == parsing_type::kISDBTOneSeg ? nullptr : m_store->NextNode(node);
  if (next != nullptr) {
    // Each PMT gets a full waiting time of its own.
    m_pmtDeadline = deadlineAfter(kPMTWait);
    m_store->SetCurrentNode(next);
    RequestPMTOf(next);
    return;
  }
  // No further PMT is awaited, so the deadline is cleared before the NIT is requested.
  m_pmtDeadline = 0;
  RequestNIT();
  // ParsePAT sets this flag for the other types; here the finished PMT does.
  if (m_parsingType == parsing_type::kISDBTOneSeg) m_patParsed = true;
}

void CMPEG2DataParser::ParseNIT(const BYTE* body, std::size_t size) {
  if (size < 2) return;
  std::size_t pos = 2 + len12(body);  // network descriptors are skipped
  if (pos + 2 <= size) {
    // The loop ends at its stated length or at the end of the body, whichever comes first.
    const std::size_t loopEnd = std::min(size, pos + 2 + len12(body + pos));
    pos += 2;
    // An entry starts with two 2-byte ids and the descriptor length, 6 bytes in all.
    while (pos + 6 <= loopEnd) {
      const std::size_t descriptorsLength = len12(body + pos + 4);
      const BYTE* loop = body + pos + 6;
      const std::size_t loopLength = std::min(descriptorsLength, loopEnd - pos - 6);
      pos += 6 + descriptorsLength;
      // Every entry is applied whatever its transport stream id: services are found by id in
      // this stream's program list, so only this stream's programs change.
      if (isISDBType(m_parsingType)) {
        ExtractVirtualChannelNumberAndTransportNameFromTransportInformationDescriptor(
            FindDescriptor(descriptor_tag::kTSInformation, loop, loopLength), m_store);
      } else if (m_lcnFlag != 0) {
        if (DescriptorView lcn = FindDescriptor(descriptor_tag::kLogicalChannel, loop, loopLength))
          ExtractVirtualChannelNumberFromDVBLogicalChannelNumberDescriptor(lcn, m_store);
      }
    }
  }
  if (m_req.sectionNumber < m_req.lastSectionNumber)
    ++m_req.sectionNumber;
  else
    RequestSDT();
}

void CMPEG2DataParser::ParseSDT(const BYTE* body, std::size_t size) {
  if (size >= 3) {
    const WORD originalNetworkId = u16(body);
    // The network id takes two bytes; the third is skipped.
    std::size_t pos = 3;
    while (pos + 5 <= size) {
      const WORD serviceId = u16(body + pos);
      const BYTE flags = body[pos + 2];
      const BYTE status = body[pos + 3];
      // Byte 3 is shared: its low four bits begin the length and bit 4 is the CA mode. 90 20 gives
      // a length of 32 and FreeCAMode 1.
      const std::size_t descriptorsLength = len12(body + pos + 3);
      const BYTE* loop = body + pos + 5;
      const std::size_t loopLength = std::min(descriptorsLength, size - pos - 5);
      pos += 5 + descriptorsLength;
      ChannelDataInfoNode* node = m_store->FindChannelDataInfoByServiceID(serviceId);
      // This table never adds programs; services the list doesn't hold are passed over.
      if (node == nullptr) continue;
      node->OriginalNetworkID = originalNetworkId;
      // Bit 1 is the schedule flag and bit 0 present/following: FD gives 0 and 1.
      node->Info.EITScheduleFlag = (flags >> 1) & 1;
      node->Info.EITPresentFollowingFlag = flags & 1;
      node->Info.FreeCAMode = (status >> 4) & 1;
      ExtractServiceProviderNameAndServiceNameFromServiceDescriptor(
          FindDescriptor(descriptor_tag::kService, loop, loopLength), node, m_parsingType);
      // A number already set is kept, so the service id only fills a gap.
      if (m_parsingType == parsing_type::kISDBS && node->Info.VirtualChannelNumber == 0)
        node->Info.VirtualChannelNumber = serviceId;
    }
  }
  // Reached for a body that is too short as well, so such a section doesn't hold up the sequence.
  StepSection();
}

}  // namespace siparser
