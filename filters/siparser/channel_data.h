// The parser's channel data store: the program list (one MPEG2_PROGRAM_INFO per program), the EPG
// list (one EPG_PROGRAM_INFO per event), and the few per-stream values the table parsers share.
//
// Nodes own their record and the record's name buffers. The job thread builds the lists while
// the interface methods may read them (the EPG ones at any time), so every change and every read
// happens under the store's lock: the job thread holds it for the parse of one section
// (LockedSection), a reader for one call.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "filters/siparser/records.h"

namespace siparser {

struct ChannelDataInfoNode {
  ChannelDataInfoNode();
  ~ChannelDataInfoNode();
  ChannelDataInfoNode(const ChannelDataInfoNode&) = delete;
  ChannelDataInfoNode& operator=(const ChannelDataInfoNode&) = delete;

  DWORD Index = 0;  // 1-based
  WORD ServiceID = 0;
  WORD TransportStreamID = 0;
  WORD OriginalNetworkID = 0;
  WORD NITPID = 0xFFFF;
  WORD PMTPID = 0xFFFF;
  WORD PATProgramNumber = 0xFFFF;  // the program number the PAT gave for this node's PMT
  MPEG2_PROGRAM_INFO Info;
};

struct EPGInfoNode {
  EPGInfoNode();
  ~EPGInfoNode();
  EPGInfoNode(const EPGInfoNode&) = delete;
  EPGInfoNode& operator=(const EPGInfoNode&) = delete;

  DWORD Index = 0;
  EPG_PROGRAM_INFO Info;
};

// Replaces an owned byte buffer with a copy of `src`; when memory runs out (or n is 0) the length
// is 0 and the pointer null, so a length never promises bytes that are not there.
void assignBytes(BYTE*& buffer, WORD& length, const BYTE* src, std::size_t n);

struct ATSCTableDirectoryEntry {
  WORD EITPID = 0;
  WORD ETTPID = 0;
};

class CMyChannelDataInformation {
 public:
  static constexpr int kATSCTables = 128;
  static constexpr int kATSCEvents = 256;

  CMyChannelDataInformation() = default;
  ~CMyChannelDataInformation();
  CMyChannelDataInformation(const CMyChannelDataInformation&) = delete;
  CMyChannelDataInformation& operator=(const CMyChannelDataInformation&) = delete;

  std::recursive_mutex& lock() { return m_lock; }

  // ---- program list (callers hold lock())
  ChannelDataInfoNode* CreateNewChannelDataInfoList();
  void InitialChannelDataInfoList();
  ChannelDataInfoNode* FindChannelDataInfoByServiceID(WORD serviceId);
  ChannelDataInfoNode* FindChannelDataInfoByIndex(DWORD index);
  ChannelDataInfoNode* CurrentNode() { return m_current; }
  void SetCurrentNode(ChannelDataInfoNode* node) { m_current = node; }
  // The node after `node` in creation order, or null.
  ChannelDataInfoNode* NextNode(const ChannelDataInfoNode* node);
  std::size_t ProgramNodeCount() const { return m_programs.size(); }

  DWORD ProgramCounter = 0;
  WORD TransportStreamID = 0;
  WORD NITPID = 0;
  WORD ReservedPID = 0x1FFF;  // what GetProgramInfo delivers at ReservedPID2

  // ---- EPG list (callers hold lock())
  EPGInfoNode* CreateNewProgramEPGInfoList();
  void InitialEPGDataInfoList();
  EPGInfoNode* FindEPGDataInfoByIndex(DWORD index);
  std::size_t EPGNodeCount() const { return m_events.size(); }

  WORD EPGEventCounter = 0;
  WORD ReportTotalChannelProgramEPGItem = 0;

  // ---- ATSC
  std::array<ATSCTableDirectoryEntry, kATSCTables> ATSCTableDirectory{};
  BYTE ATSCEITTableCount = 0;
  WORD ATSCEventCount = 0;
  std::array<WORD, kATSCEvents> ATSCEventID{};
  std::array<DWORD, kATSCEvents> ATSCExtendedTextFlag{};
  std::array<WORD, kATSCEvents> AssociatedEPGProgramInfoEPGItem{};
  WORD CurrentAssociatedEPGParsingEPGItem = 0;
  WORD AwaitedATSCEventID = 0;

 private:
  std::recursive_mutex m_lock;
  std::vector<std::unique_ptr<ChannelDataInfoNode>> m_programs;
  ChannelDataInfoNode* m_current = nullptr;
  std::vector<std::unique_ptr<EPGInfoNode>> m_events;
};

}  // namespace siparser
