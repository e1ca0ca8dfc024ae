// Kernel pool: tagged allocations with per-tag accounting and fault injection, lookaside lists,
// and the Rtl memory helpers.
//
// Every block carries a small header (tag, size) so ExFreePool can find its tag. Tests read the
// outstanding blocks per tag to see leaks, and can make a given allocation fail.
#pragma once

#include <atomic>
#include <cstring>

#include "platform/kernel/ntdef.h"
#include "platform/kernel/sync.h"

enum POOL_TYPE {
  NonPagedPool = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
  NonPagedPoolNx = 512,
};

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
// A zero-filled block: a large one is zeroed as its pages are first touched, not all at once.
PVOID ExAllocatePoolZero(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
// Untagged allocation: counted under the tag "None".
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
VOID ExFreePool(PVOID p);
VOID ExFreePoolWithTag(PVOID p, ULONG tag);

#define RtlZeroMemory(d, n) std::memset((d), 0, (n))
#define RtlFillMemory(d, n, f) std::memset((d), (f), (n))
#define RtlCopyMemory(d, s, n) std::memcpy((d), (s), (n))
#define RtlMoveMemory(d, s, n) std::memmove((d), (s), (n))
#define RtlEqualMemory(a, b, n) (std::memcmp((a), (b), (n)) == 0)
SIZE_T RtlCompareMemory(const VOID* source1, const VOID* source2, SIZE_T length);

// ---- lookaside lists

using PALLOCATE_FUNCTION = PVOID (*)(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
using PFREE_FUNCTION = VOID (*)(PVOID buffer);

// Freed entries are kept on a list threaded through the entries themselves (up to Depth of them)
// and handed out again before the pool is asked; deleting the list returns them to the pool.
struct NPAGED_LOOKASIDE_LIST {
  KSPIN_LOCK Lock;
  PVOID FreeList;
  USHORT Depth;
  USHORT FreeCount;
  POOL_TYPE Type;
  ULONG Tag;
  ULONG Size;
  PALLOCATE_FUNCTION Allocate;
  PFREE_FUNCTION Free;
  ULONG TotalAllocates;
  ULONG AllocateHits;
};
using PNPAGED_LOOKASIDE_LIST = NPAGED_LOOKASIDE_LIST*;
using PAGED_LOOKASIDE_LIST = NPAGED_LOOKASIDE_LIST;
using PPAGED_LOOKASIDE_LIST = NPAGED_LOOKASIDE_LIST*;

VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside, PALLOCATE_FUNCTION allocate,
                                     PFREE_FUNCTION free, ULONG flags, SIZE_T size, ULONG tag, USHORT depth);
VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside);
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside);
VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside, PVOID entry);
VOID ExInitializePagedLookasideList(PPAGED_LOOKASIDE_LIST lookaside, PALLOCATE_FUNCTION allocate,
                                    PFREE_FUNCTION free, ULONG flags, SIZE_T size, ULONG tag, USHORT depth);
VOID ExDeletePagedLookasideList(PPAGED_LOOKASIDE_LIST lookaside);
PVOID ExAllocateFromPagedLookasideList(PPAGED_LOOKASIDE_LIST lookaside);
VOID ExFreeToPagedLookasideList(PPAGED_LOOKASIDE_LIST lookaside, PVOID entry);

namespace kernel {

struct PoolTagStats {
  std::int64_t outstandingBlocks = 0;
  std::int64_t outstandingBytes = 0;
  std::int64_t totalAllocations = 0;
  std::int64_t failedAllocations = 0;
};

PoolTagStats poolStats(ULONG tag);
// Blocks allocated and not freed, over every tag.
std::int64_t poolOutstandingBlocks();
// Tags with outstanding blocks, for a leak message.
std::string poolLeakReport();
// Forgets the statistics of every tag (the outstanding counts too; use between tests only).
void resetPoolStats();

// Fault injection. The allocation `n` calls from now (1 = the next one) fails.
void failNthAllocation(std::int64_t n);
// The next `count` allocations with `tag` fail (count < 0: all of them until cleared).
void failAllocationsWithTag(ULONG tag, std::int64_t count);
void clearPoolFaults();

}  // namespace kernel
