/*
 * Serves pool blocks from the C heap or the zeroed-memory allocator, with a header in front of
 * each so that freeing can recover its tag, size and source. One mutex-guarded state holds the
 * counts and the armed faults; an allocation consults the faults first and is counted as
 * outstanding only once it has memory. Lookaside lists sit on top, recycling entries under their
 * own spin lock and turning to their callbacks when empty or full. The interlocked list operations
 * rely on the caller's lock instead.
 */
#include "platform/kernel/pool.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/kernel/debug.h"
#include "platform/kernel/list.h"
#include "platform/win32/zeroed_memory.h"

namespace {

constexpr ULONG kLiveMagic = 0x4C4F4F50;  // "POOL"
constexpr ULONG kFreedMagic = 0x44454546;  // "FEED"
constexpr ULONG kUntaggedTag = makePoolTag("None");
constexpr USHORT kDefaultLookasideDepth = 64;

// The size is a multiple of 16, so the caller's pointer just past the header keeps the 16-byte
// alignment of the underlying block.
struct alignas(16) BlockHeader {
  ULONG magic;
  ULONG tag;
  SIZE_T size;
  bool zeroed;  // from win32::allocateZeroed (else malloc)
};
static_assert(sizeof(BlockHeader) % 16 == 0);

struct PoolState {
  std::mutex mu;
  std::map<ULONG, kernel::PoolTagStats> tags;
  std::int64_t outstanding = 0;
  std::int64_t failCountdown = 0;  // 0: no fault armed
  // Failures left per tag; a negative count is not decremented and lasts until cleared.
  std::map<ULONG, std::int64_t> failTags;
};

PoolState& pool() {
  static PoolState s;
  return s;
}

// Decides, under the pool lock, whether this allocation is the one a test asked to fail.
bool injectedFailure(PoolState& s, ULONG tag) {
  bool fail = false;
  // Steps on each call whatever the tag: armed with 3 it goes 2, 1, 0, and the third call fails.
  // It then stays at 0, disarmed.
  if (s.failCountdown > 0 && --s.failCountdown == 0) fail = true;
  auto it = s.failTags.find(tag);
  if (it != s.failTags.end()) {
    fail = true;
    // A call that meets both kinds of fault uses up one step of each.
    if (it->second > 0 && --it->second == 0) s.failTags.erase(it);
  }
  return fail;
}

std::string tagText(ULONG tag) {
  std::string t;
  for (int i = 0; i < 4; ++i) {
    // Takes the lowest byte first, the order in which makePoolTag packs the characters.
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    t += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return t;
}

}  // namespace

namespace {

PVOID allocateBlock(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag, bool zeroed) {
  // Paged pool may be touched only where page faults are allowed.
  if (poolType == PagedPool || poolType == PagedPoolCacheAligned) ASSERT(KeGetCurrentIrql() <= APC_LEVEL);
  else ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
  PoolState& s = pool();
  {
    std::lock_guard g(s.mu);
    auto& stats = s.tags[tag];
    // The fault check comes first, so even an oversized request uses up a fault step. The size
    // limit keeps the header addition below from wrapping round to a small block.
    if (injectedFailure(s, tag) || numberOfBytes > SIZE_MAX / 2) {
      ++stats.failedAllocations;
      return nullptr;
    }
  }
  const SIZE_T bytes = sizeof(BlockHeader) + numberOfBytes;
  auto* header = static_cast<BlockHeader*>(zeroed ? win32::allocateZeroed(bytes) : std::malloc(bytes));
  std::lock_guard g(s.mu);
  // Looked up again because the lock was dropped during the allocation, and resetPoolStats may
  // have cleared the map meanwhile.
  auto& stats = s.tags[tag];
  if (!header) {
    ++stats.failedAllocations;
    return nullptr;
  }
  header->magic = kLiveMagic;
  header->tag = tag;
  header->size = numberOfBytes;
  header->zeroed = zeroed;
  ++stats.totalAllocations;
  ++stats.outstandingBlocks;
  stats.outstandingBytes += static_cast<std::int64_t>(numberOfBytes);
  ++s.outstanding;
  // The caller's memory starts right after the header, so even a zero-byte request gets a non-null
  // pointer on success.
  return header + 1;
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
  return allocateBlock(poolType, numberOfBytes, tag, false);
}

PVOID ExAllocatePoolZero(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
  return allocateBlock(poolType, numberOfBytes, tag, true);
}

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes) {
  return ExAllocatePoolWithTag(poolType, numberOfBytes, kUntaggedTag);
}

VOID ExFreePoolWithTag(PVOID p, ULONG tag) {
  ASSERT(p != nullptr);
  if (!p) return;
  auto* header = static_cast<BlockHeader*>(p) - 1;
  ASSERT(header->magic == kLiveMagic);  // not from the pool, or freed twice
  // Tag 0 means the caller states no tag, as ExFreePool does; the counts below use the tag stored
  // in the header either way.
  if (tag != 0) ASSERT(header->tag == tag);
  {
    PoolState& s = pool();
    std::lock_guard g(s.mu);
    auto& stats = s.tags[header->tag];
    --stats.outstandingBlocks;
    stats.outstandingBytes -= static_cast<std::int64_t>(header->size);
    --s.outstanding;
  }
  header->magic = kFreedMagic;
  // The block must go back to the allocator it came from, and the zeroed one also needs the full
  // size, header included.
  if (header->zeroed) win32::freeZeroed(header, sizeof(BlockHeader) + header->size);
  else std::free(header);
}

VOID ExFreePool(PVOID p) { ExFreePoolWithTag(p, 0); }

// Counts the equal leading bytes: "abcd" against "abxd" gives 2, and a result equal to length
// means a full match.
SIZE_T RtlCompareMemory(const VOID* source1, const VOID* source2, SIZE_T length) {
  auto* a = static_cast<const BYTE*>(source1);
  auto* b = static_cast<const BYTE*>(source2);
  SIZE_T i = 0;
  while (i < length && a[i] == b[i]) ++i;
  return i;
}

// ---- lookaside lists

VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside, PALLOCATE_FUNCTION allocate,
                                     PFREE_FUNCTION free, ULONG, SIZE_T size, ULONG tag, USHORT depth) {
  KeInitializeSpinLock(&lookaside->Lock);
  lookaside->FreeList = nullptr;
  lookaside->Depth = depth ? depth : kDefaultLookasideDepth;
  lookaside->FreeCount = 0;
  lookaside->Type = NonPagedPool;
  lookaside->Tag = tag;
  // Freed entries hold the free-list link, so an entry is at least a pointer wide.
  lookaside->Size = static_cast<ULONG>(size < sizeof(PVOID) ? sizeof(PVOID) : size);
  // Each default is chosen on its own, so a caller that supplies only one callback must make it
  // fit the other: ExFreePool expects a pool header before the entry.
  lookaside->Allocate = allocate ? allocate : ExAllocatePoolWithTag;
  lookaside->Free = free ? free : ExFreePool;
  lookaside->TotalAllocates = 0;
  lookaside->AllocateHits = 0;
}

VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside) {
  KIRQL irql;
  KeAcquireSpinLock(&lookaside->Lock, &irql);
  // Detaches the whole chain under the lock, so the Free callback runs without it.
  PVOID entry = lookaside->FreeList;
  lookaside->FreeList = nullptr;
  lookaside->FreeCount = 0;
  KeReleaseSpinLock(&lookaside->Lock, irql);
  while (entry) {
    // The link lives inside the entry, so it must be read before the entry is freed.
    PVOID next = *static_cast<PVOID*>(entry);
    lookaside->Free(entry);
    entry = next;
  }
}

// A recycled entry is not cleared: it still holds old data, with the former link in its first
// bytes. Only a miss reaches the Allocate callback, after the lock is released.
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside) {
  KIRQL irql;
  KeAcquireSpinLock(&lookaside->Lock, &irql);
  ++lookaside->TotalAllocates;
  PVOID entry = lookaside->FreeList;
  if (entry) {
    lookaside->FreeList = *static_cast<PVOID*>(entry);
    --lookaside->FreeCount;
    ++lookaside->AllocateHits;
  }
  KeReleaseSpinLock(&lookaside->Lock, irql);
  if (entry) return entry;
  return lookaside->Allocate(lookaside->Type, lookaside->Size, lookaside->Tag);
}

VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside, PVOID entry) {
  KIRQL irql;
  KeAcquireSpinLock(&lookaside->Lock, &irql);
  if (lookaside->FreeCount < lookaside->Depth) {
    *static_cast<PVOID*>(entry) = lookaside->FreeList;
    lookaside->FreeList = entry;
    ++lookaside->FreeCount;
    // Null marks the entry as kept. With Depth 2 and two entries already held, it stays set and
    // goes to Free below.
    entry = nullptr;
  }
  KeReleaseSpinLock(&lookaside->Lock, irql);
  if (entry) lookaside->Free(entry);
}

VOID ExInitializePagedLookasideList(PPAGED_LOOKASIDE_LIST lookaside, PALLOCATE_FUNCTION allocate,
                                    PFREE_FUNCTION free, ULONG flags, SIZE_T size, ULONG tag, USHORT depth) {
  ExInitializeNPagedLookasideList(lookaside, allocate, free, flags, size, tag, depth);
  // Overrides the type set by the shared initializer; with the default allocator, a miss then
  // asserts APC_LEVEL or below.
  lookaside->Type = PagedPool;
}
VOID ExDeletePagedLookasideList(PPAGED_LOOKASIDE_LIST lookaside) { ExDeleteNPagedLookasideList(lookaside); }
PVOID ExAllocateFromPagedLookasideList(PPAGED_LOOKASIDE_LIST lookaside) {
  return ExAllocateFromNPagedLookasideList(lookaside);
}
VOID ExFreeToPagedLookasideList(PPAGED_LOOKASIDE_LIST lookaside, PVOID entry) {
  ExFreeToNPagedLookasideList(lookaside, entry);
}

// ---- lists under spin locks

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
  KIRQL irql;
  KeAcquireSpinLock(lock, &irql);
  // Read before the insertion changes the list: adding B to a list holding A returns A, and adding
  // to an empty list returns nullptr.
  PLIST_ENTRY previousFirst = IsListEmpty(head) ? nullptr : head->Flink;
  InsertTailList(head, entry);
  KeReleaseSpinLock(lock, irql);
  return previousFirst;
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
  KIRQL irql;
  KeAcquireSpinLock(lock, &irql);
  PLIST_ENTRY previousFirst = IsListEmpty(head) ? nullptr : head->Flink;
  InsertHeadList(head, entry);
  KeReleaseSpinLock(lock, irql);
  return previousFirst;
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock) {
  KIRQL irql;
  KeAcquireSpinLock(lock, &irql);
  // The test and the removal share one hold of the lock, so no other user of that lock can empty
  // the list between them.
  PLIST_ENTRY entry = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
  KeReleaseSpinLock(lock, irql);
  return entry;
}

// ---- accounting for tests

namespace kernel {

PoolTagStats poolStats(ULONG tag) {
  PoolState& s = pool();
  std::lock_guard g(s.mu);
  // Uses find so that asking about an unknown tag does not add it to the map.
  auto it = s.tags.find(tag);
  return it == s.tags.end() ? PoolTagStats{} : it->second;
}

std::int64_t poolOutstandingBlocks() {
  PoolState& s = pool();
  std::lock_guard g(s.mu);
  return s.outstanding;
}

std::string poolLeakReport() {
  PoolState& s = pool();
  std::lock_guard g(s.mu);
  std::ostringstream out;
  for (const auto& [tag, stats] : s.tags) {
    // Tags stay in the map after their last block is freed, so zero counts are skipped.
    if (stats.outstandingBlocks != 0)
      out << tagText(tag) << ": " << stats.outstandingBlocks << " blocks, " << stats.outstandingBytes << " bytes\n";
  }
  return out.str();
}

// Armed faults survive this. A block still live here takes the counts below zero when it is freed
// later, so free everything first.
void resetPoolStats() {
  PoolState& s = pool();
  std::lock_guard g(s.mu);
  s.tags.clear();
  s.outstanding = 0;
}

void failNthAllocation(std::int64_t n) {
  PoolState& s = pool();
  std::lock_guard g(s.mu);
  // Zero or a negative n disarms the countdown.
  s.failCountdown = n > 0 ? n : 0;
}

void failAllocationsWithTag(ULONG tag, std::int64_t count) {
  PoolState& s = pool();
  std::lock_guard g(s.mu);
  // A count of 0 must remove the entry, because its mere presence in the map makes allocations
  // fail.
  if (count == 0) s.failTags.erase(tag);
  else s.failTags[tag] = count;
}

void clearPoolFaults() {
  PoolState& s = pool();
  std::lock_guard g(s.mu);
  s.failCountdown = 0;
  s.failTags.clear();
}

}  // namespace kernel
