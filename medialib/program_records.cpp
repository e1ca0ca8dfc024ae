/*
 * Builds a record in one block, then hangs a separate heap block on it for each non-zero length.
 * Every allocation goes through one replaceable function pointer, while every release goes
 * straight to std::free. A constructor that fails midway hands its partial record to the matching
 * free function, so both paths share one cleanup.
 */
#include "medialib/program_records.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace medialib {
namespace {

void* heapAllocate(std::size_t bytes) { return std::malloc(bytes); }

// Atomic, and read afresh for each allocation, so a swap can take effect between two buffers of
// one record.
std::atomic<RecordAllocator> gAllocator{&heapAllocate};

void* allocate(std::size_t bytes) { return gAllocator.load()(bytes); }

// A buffer of exactly `length` bytes for a non-zero length; false when it cannot be made.
bool makeBuffer(WORD length, WORD& lengthField, BYTE*& pointerField) {
  // Zero counts as success without calling the allocator, and both fields keep their defaults.
  if (length == 0) return true;
  auto* buffer = static_cast<BYTE*>(allocate(length));
  if (buffer == nullptr) return false;
  // Set only once the buffer exists; its bytes are still uninitialised.
  lengthField = length;
  pointerField = buffer;
  return true;
}

void freeBuffer(BYTE*& pointerField) {
  std::free(pointerField);
  pointerField = nullptr;
}

}  // namespace

// A replacement must return memory that std::free accepts.
void setRecordAllocator(RecordAllocator allocator) { gAllocator = allocator != nullptr ? allocator : &heapAllocate; }

MPEG2_PROGRAM_INFO* newProgramRecord(WORD transportStreamNameLength, WORD providerNameLength, WORD serviceNameLength) {
  auto* record = static_cast<MPEG2_PROGRAM_INFO*>(allocate(sizeof(MPEG2_PROGRAM_INFO)));
  if (record == nullptr) return nullptr;
  std::memset(static_cast<void*>(record), 0, sizeof(MPEG2_PROGRAM_INFO));
  *record = defaultProgramInfo();
  if (!makeBuffer(transportStreamNameLength, record->TransportStreamNameLength, record->pTransportStreamName) ||
      !makeBuffer(providerNameLength, record->ServiceProviderNameLength, record->pServiceProviderName) ||
      !makeBuffer(serviceNameLength, record->ServiceNameLength, record->pServiceName)) {
    // Relies on unfilled pointers being null: with lengths 5, 0, 7 and the last allocation
    // failing, only the 5-byte buffer and the record are released.
    freeProgramRecord(record);
    return nullptr;
  }
  return record;
}

EPG_PROGRAM_INFO* newEpgRecord(WORD eventNameLength, WORD eventTextLength) {
  auto* record = static_cast<EPG_PROGRAM_INFO*>(allocate(sizeof(EPG_PROGRAM_INFO)));
  if (record == nullptr) return nullptr;
  std::memset(static_cast<void*>(record), 0, sizeof(EPG_PROGRAM_INFO));
  *record = defaultEPGProgramInfo();
  if (!makeBuffer(eventNameLength, record->EventNameLength, record->pEventName) ||
      !makeBuffer(eventTextLength, record->EventTextLength, record->pEventText)) {
    freeEpgRecord(record);
    return nullptr;
  }
  return record;
}

void freeProgramRecord(MPEG2_PROGRAM_INFO* record) {
  if (record == nullptr) return;
  freeBuffer(record->pTransportStreamName);
  freeBuffer(record->pServiceProviderName);
  freeBuffer(record->pServiceName);
  std::free(record);
}

void freeEpgRecord(EPG_PROGRAM_INFO* record) {
  if (record == nullptr) return;
  freeBuffer(record->pEventName);
  freeBuffer(record->pEventText);
  std::free(record);
}

}  // namespace medialib
