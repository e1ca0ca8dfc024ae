/*
 * Holds finished sections in a fixed table that one thread fills and another drains, and computes
 * the CRC-32 with a lookup table. Buffers move in under their key, and a query moves one out while
 * clearing the slots it makes stale. One mutex guards slots and counter, which must change
 * together because the full and empty tests read only the counter.
 */
#include "filters/siparser/section_table.h"

#include <cstring>

namespace siparser {
namespace {

constexpr std::array<DWORD, 256> makeCrcTable() {
  std::array<DWORD, 256> t{};
  for (DWORD i = 0; i < 256; ++i) {
    DWORD c = i << 24;
    // For i = 1, seven shifts turn 0x01000000 into 0x80000000; the eighth drops the top bit and
    // leaves 0x04C11DB7.
    for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<DWORD, 256> kCrcTable = makeCrcTable();

bool sameKey(const DataQueueElement& a, const DataQueueElement& b) {
  return a.SectionTablePID == b.SectionTablePID && a.SectionTableTID == b.SectionTableTID &&
         a.SectionTableEX == b.SectionTableEX && a.SectionNumber == b.SectionNumber;
}

}  // namespace

DWORD CalculateCRC32(const BYTE* data, std::size_t length) {
  DWORD crc = 0xFFFFFFFFu;
  // Run over a whole section with its stored CRC included, the result is 0 when the section is
  // intact.
  for (std::size_t i = 0; i < length; ++i) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

bool CStreamDataQueue::PutDataIntoQueue(DataQueueElement element) {
  if (!element.pDataBuffer || element.DataBufferSize == 0) return false;
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& slot : m_slots) {
    // Replacement comes before the full test, so a repeated section still gets in when all slots
    // are taken, and the counter stays as it is.
    if (slot.InUse && sameKey(slot, element)) {
      slot.DataBufferSize = element.DataBufferSize;
      slot.pDataBuffer = std::move(element.pDataBuffer);
      return true;
    }
  }
  if (DataElementInQueueCounter >= kSlots) return false;
  for (int i = kSlots - 1; i >= 0; --i) {
    if (!m_slots[i].InUse) {
      element.InUse = true;
      m_slots[i] = std::move(element);
      ++DataElementInQueueCounter;
      return true;
    }
  }
  return false;
}

bool CStreamDataQueue::PutCopyIntoQueue(WORD pid, BYTE tableId, WORD extension, BYTE sectionNumber, const BYTE* data,
                                        DWORD size) {
  if (data == nullptr || size == 0) return false;
  DataQueueElement e;
  e.SectionTablePID = pid;
  e.SectionTableTID = tableId;
  e.SectionTableEX = extension;
  e.SectionNumber = sectionNumber;
  e.DataBufferSize = size;
  e.pDataBuffer.reset(new (std::nothrow) BYTE[size]);
  if (!e.pDataBuffer) return false;
  std::memcpy(e.pDataBuffer.get(), data, size);
  return PutDataIntoQueue(std::move(e));
}

DataQueueElement CStreamDataQueue::GetDataFromQueue(const SectionQuery& q) {
  DataQueueElement out;
  std::lock_guard<std::mutex> lock(m_lock);
  if (DataElementInQueueCounter == 0) return out;
  for (auto& slot : m_slots) {
    if (!slot.InUse) continue;
    const bool samePidTable = slot.SectionTablePID == q.pid && slot.SectionTableTID == q.tableId;
    // Only EIT mode compares the extension; otherwise PID, table id and section number decide the
    // match.
    const bool otherService = q.eitMode && slot.SectionTableEX != q.extension;
    bool discard = false;
    if (samePidTable && slot.SectionNumber == q.sectionNumber) {
      if (!otherService) {
        out = std::move(slot);
        // The move empties only the buffer pointer, so the slot is reset to clear InUse and the
        // key as well.
        slot = DataQueueElement{};
        --DataElementInQueueCounter;
        return out;
      }
      discard = true;
    } else if (samePidTable && slot.SectionNumber > q.sectionNumber) {
      discard = otherService;
    } else if (!q.eitMode) {
      discard = true;
    } else {
      // With an EIT query for table 0x50, section 3, a slot of table 0x51 on the same PID stays,
      // while table 0x4F or section 2 of 0x50 is dropped.
      discard = !(slot.SectionTablePID == q.pid && slot.SectionTableTID > q.tableId);
    }
    if (discard) {
      slot = DataQueueElement{};
      --DataElementInQueueCounter;
    }
  }
  return out;
}

void CStreamDataQueue::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& slot : m_slots) slot = DataQueueElement{};
  DataElementInQueueCounter = 0;
}

DWORD CStreamDataQueue::Count() {
  std::lock_guard<std::mutex> lock(m_lock);
  return DataElementInQueueCounter;
}

}  // namespace siparser
