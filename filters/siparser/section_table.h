// The section table between the input pin (producer, on the upstream delivery thread) and the job
// thread (consumer): 256 slots keyed by {PID, table id, table id extension, section number}, and
// the CRC-32 of MPEG-2 systems that every collected section must pass.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "platform/win32/types.h"

namespace siparser {

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, MSB first, no final inversion.
DWORD CalculateCRC32(const BYTE* data, std::size_t length);

struct DataQueueElement {
  bool InUse = false;
  WORD SectionTablePID = 0x1FFF;
  BYTE SectionTableTID = 0;
  WORD SectionTableEX = 0;
  BYTE SectionNumber = 0;
  DWORD DataBufferSize = 0;
  std::unique_ptr<BYTE[]> pDataBuffer;  // the whole section, header and CRC included
};

struct SectionQuery {
  WORD pid = 0;
  BYTE tableId = 0;
  bool eitMode = false;
  WORD extension = 0;
  BYTE sectionNumber = 0;
};

class CStreamDataQueue {
 public:
  static constexpr int kSlots = 256;

  // Takes `element`'s buffer. Refused (false, buffer freed) when the table is full or the
  // element is empty. A slot with the same key is replaced.
  bool PutDataIntoQueue(DataQueueElement element);
  // The same with a copy of `data`.
  bool PutCopyIntoQueue(WORD pid, BYTE tableId, WORD extension, BYTE sectionNumber, const BYTE* data, DWORD size);
  // Hands out the slot the query names, discarding on the way the slots the query makes stale:
  // earlier-numbered sections of the same table, and (outside EIT mode) every other table's
  // section ahead of the match. An empty element when nothing matches.
  DataQueueElement GetDataFromQueue(const SectionQuery& query);
  void Clear();
  DWORD Count();

 private:
  std::mutex m_lock;
  std::array<DataQueueElement, kSlots> m_slots;
  DWORD DataElementInQueueCounter = 0;
};

}  // namespace siparser
