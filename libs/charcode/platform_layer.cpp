// Heap blocks and the 64-slot binary-semaphore table of the character decoder.
#include "libs/charcode/platform_layer.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win32/handle.h"
#include "platform/win32/sync.h"

namespace charcode {
namespace {

// The table itself is guarded by its own lock: instances may be made on several threads at once.
std::mutex& tableLock() {
  // Built on first use, so the lock is ready even for a caller that runs during static
  // initialisation.
  static std::mutex lock;
  return lock;
}

HANDLE semaphoreTable[kSemaphoreSlots] = {};

// Copies the handle out and drops the table lock before the caller uses it. Waiting with that lock
// held would deadlock, since SignalSemaphore needs it to find the same semaphore.
HANDLE slotHandle(DWORD slot) {
  if (slot >= kSemaphoreSlots) return nullptr;
  std::lock_guard<std::mutex> hold(tableLock());
  return semaphoreTable[slot];
}

}  // namespace

DWORD AllocateMemory(void** pointer, SIZE_T size) {
  if (pointer == nullptr) return 0;
  // malloc(0) may return null, which would look like a failure, so an empty request takes one
  // byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return 0;
  *pointer = block;
  return 1;
}

void FreeMemory(void** pointer) {
  if (pointer == nullptr || *pointer == nullptr) return;
  std::free(*pointer);
  *pointer = nullptr;
}

void CopyMemoryBlock(void* destination, const void* source, SIZE_T count) {
  if (destination == nullptr || source == nullptr || count == 0) return;
  // memmove, so the two ranges may overlap.
  std::memmove(destination, source, count);
}

void FillMemoryBlock(void* destination, BYTE value, SIZE_T count) {
  if (destination == nullptr || count == 0) return;
  std::memset(destination, value, count);
}

DWORD CreateBinarySemaphore(DWORD* slot) {
  if (slot == nullptr) return 0;
  // Held from the search to the store, so two threads cannot pick the same free slot. With 0, 1
  // and 3 taken, the result is 2; when the table is full or creation fails, `*slot` is left as it
  // was.
  std::lock_guard<std::mutex> hold(tableLock());
  for (DWORD index = 0; index < kSemaphoreSlots; ++index) {
    if (semaphoreTable[index] != nullptr) continue;
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    if (semaphore == nullptr) return 0;
    semaphoreTable[index] = semaphore;
    *slot = index;
    return 1;
  }
  return 0;
}

void DeleteBinarySemaphore(DWORD slot) {
  if (slot >= kSemaphoreSlots) return;
  HANDLE semaphore = nullptr;
  {
    // The handle is taken out of the table under the lock and closed after it, so of two deletes
    // of one slot only one gets the handle to close.
    std::lock_guard<std::mutex> hold(tableLock());
    semaphore = semaphoreTable[slot];
    semaphoreTable[slot] = nullptr;
  }
  if (semaphore != nullptr) CloseHandle(semaphore);
}

// An empty or out-of-range slot returns at once without holding anything. A semaphore has no
// owning thread, so a second wait by the holder blocks too.
void WaitSemaphore(DWORD slot) {
  HANDLE semaphore = slotHandle(slot);
  if (semaphore != nullptr) WaitForSingleObject(semaphore, INFINITE);
}

void SignalSemaphore(DWORD slot) {
  HANDLE semaphore = slotHandle(slot);
  // With a maximum of 1, a release without a matching wait fails and leaves the count at 1.
  if (semaphore != nullptr) ReleaseSemaphore(semaphore, 1, nullptr);
}

DWORD CheckSemaphoreValid(DWORD slot) { return slotHandle(slot) != nullptr ? 1 : 0; }

}  // namespace charcode
