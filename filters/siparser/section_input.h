// What the input pin does with the stream while a job runs: cuts each sample into 188-byte
// packets (keeping the tail of a packet split between samples) and passes every packet through
// three section collectors: the requested-section collector, which stores the sections the job asked
// for in the section table once their CRC matches, the program-change watch, which reads the
// PAT and the watched program's PMT and raises the parser's program-changed flag, and the clock
// watch, which hands every time and date or time offset section to the parser.
//
// Runs on the upstream delivery thread, one sample at a time (the pin's receive lock); no thread
// of its own, so tests and the fuzzer drive it directly.
#pragma once

#include <array>
#include <memory>

#include "filters/siparser/mpeg2_data_parser.h"
#include "filters/siparser/section_table.h"

namespace siparser {

inline constexpr std::size_t kPacketSize = 188;

// Assembly of one section over several packets.
struct SectionAssembly {
  bool Assembling = false;
  WORD Pid = 0x1FFF;
  BYTE LastContinuityCounter = 0;
  BYTE TableID = 0;
  WORD TableExtension = 0;
  BYTE SectionNumber = 0;
  WORD TotalSectionLength = 0;  // section_length + 3
  WORD MissingBytes = 0;
  std::unique_ptr<BYTE[]> Buffer;

  void Abandon() {
    Assembling = false;
    Buffer.reset();
    MissingBytes = 0;
    TotalSectionLength = 0;
  }
};

// The sync offset (0 to 187) of a sample: the first offset whose byte and every 188th byte after
// it up to the end of the sample are 0x47; -1 when there is none.
int ObtainTheTransportStreamOffset(const BYTE* data, std::size_t length);

class CSectionInput {
 public:
  CSectionInput(CMPEG2DataParser* parser, CStreamDataQueue* queue) : m_parser(parser), m_queue(queue) {}

  // One sample of any length.
  void TransportStreamDemultiplexer(const BYTE* data, std::size_t length);
  // One 188-byte packet through both collectors.
  void ProcessPacket(const BYTE* packet);
  void ExtractPSIPacketToQueue(const BYTE* packet, const CollectorRequest& request);
  void ExtractPSIPacketForParserDynamicCheck(const BYTE* packet, const WatchedProgram& watched);
  void ExtractTimeAndDatePacket(const BYTE* packet);
  // Forgets the packet walk and every assembly (a new job, a flush).
  void Reset();

  bool Synchronised() const { return m_synchronised; }

 private:
  // Completes a collected section: CRC check, reference search, into the section table.
  void FinishRequestedSection(WORD pid, BYTE tableId, WORD extension, BYTE sectionNumber,
                              std::unique_ptr<BYTE[]> buffer, const BYTE* inPlace, std::size_t size,
                              const CollectorRequest& request);
  void FinishWatchedSection(WORD pid, const BYTE* section, std::size_t size, const WatchedProgram& watched);

  CMPEG2DataParser* m_parser;
  CStreamDataQueue* m_queue;

  // Packet walk.
  bool m_synchronised = false;
  std::array<BYTE, kPacketSize> m_carry{};
  std::size_t m_carried = 0;
  std::size_t m_missing = 0;

  // Per-sample snapshot of what the job wants.
  CollectorRequest m_request;
  WatchedProgram m_watched;

  SectionAssembly m_requested;
  // The watch keeps one assembly per PID it reads (PAT and PMT), so an interleaved PAT packet
  // never breaks a PMT that spans packets.
  SectionAssembly m_watchPat;
  SectionAssembly m_watchPmt;
  SectionAssembly m_watchClock;
};

}  // namespace siparser
