// The small platform layer under the character decoder: heap blocks and a table of 64 binary
// semaphores addressed by slot index. Results are 1 for success and 0 for failure.
#pragma once

#include "platform/win32/types.h"

namespace charcode {

inline constexpr DWORD kSemaphoreSlots = 64;

DWORD AllocateMemory(void** pointer, SIZE_T size);
void FreeMemory(void** pointer);
void CopyMemoryBlock(void* destination, const void* source, SIZE_T count);
void FillMemoryBlock(void* destination, BYTE value, SIZE_T count);

// Takes the lowest free slot and puts a new semaphore (count 1, maximum 1) in it.
DWORD CreateBinarySemaphore(DWORD* slot);
// Closes the slot's semaphore and frees the slot, so that destroyed instances give their slots back.
void DeleteBinarySemaphore(DWORD slot);
void WaitSemaphore(DWORD slot);
void SignalSemaphore(DWORD slot);
DWORD CheckSemaphoreValid(DWORD slot);

// Holds a slot's semaphore for a scope.
class SemaphoreHold {
 public:
  explicit SemaphoreHold(DWORD slot) : slot_(slot) { WaitSemaphore(slot_); }
  ~SemaphoreHold() { SignalSemaphore(slot_); }
  SemaphoreHold(const SemaphoreHold&) = delete;
  SemaphoreHold& operator=(const SemaphoreHold&) = delete;

 private:
  DWORD slot_;
};

}  // namespace charcode
