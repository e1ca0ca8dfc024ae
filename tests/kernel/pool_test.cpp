// Tagged pool accounting, injected allocation failures and lookaside lists.
#include <algorithm>
#include <cstring>

#include "tests/kernel/kernel_fixture.h"

namespace {

// Checks the pool's bookkeeping by tag: blocks and bytes in use, allocations that are made to
// fail, zeroed blocks and lookaside lists. The counters belong to the whole process, so the tests
// mostly compare them with a snapshot taken at their start. Injected failures are armed just
// before the calls meant to hit them and are used up by those calls. Every block has to be freed
// again, because the fixture compares the number of outstanding blocks when a test ends.
constexpr ULONG kTagA = makePoolTag("TstA");
constexpr ULONG kTagB = makePoolTag("TstB");

class KernelPool : public kerneltest::KernelTest {};

TEST_F(KernelPool, CountsOutstandingBlocksPerTag) {
  const auto before = kernel::poolStats(kTagA);
  PVOID a1 = ExAllocatePoolWithTag(NonPagedPool, 100, kTagA);
  PVOID a2 = ExAllocatePoolWithTag(PagedPool, 28, kTagA);
  PVOID b = ExAllocatePoolWithTag(NonPagedPool, 7, kTagB);
  ASSERT_TRUE(a1 && a2 && b);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a1) % 16, 0u);
  auto stats = kernel::poolStats(kTagA);
  EXPECT_EQ(stats.outstandingBlocks - before.outstandingBlocks, 2);
  // 100 and 28 bytes make 128: requested sizes are counted, without rounding, and the 7 bytes
  // under the other tag stay out.
  EXPECT_EQ(stats.outstandingBytes - before.outstandingBytes, 128);
  // The leak report names the tag that still holds memory.
  EXPECT_NE(kernel::poolLeakReport().find("TstA: 2 blocks, 128 bytes"), std::string::npos);
  ExFreePoolWithTag(a1, kTagA);
  // Freed without naming a tag, yet the block is still taken off the count of the tag it was
  // allocated with.
  ExFreePool(a2);
  ExFreePool(b);
  EXPECT_EQ(kernel::poolStats(kTagA).outstandingBlocks, before.outstandingBlocks);
  // Unlike the outstanding counts, this total does not go down when blocks are freed.
  EXPECT_EQ(kernel::poolStats(kTagA).totalAllocations - before.totalAllocations, 2);
}

TEST_F(KernelPool, InjectedFailures) {
  // The third allocation from now fails, whatever its tag.
  kernel::failNthAllocation(3);
  PVOID p1 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  PVOID p2 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagB);
  PVOID p3 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  PVOID p4 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  // p4 succeeds because the injection hits one allocation and is then spent.
  EXPECT_TRUE(p1 && p2 && p4);
  EXPECT_EQ(p3, nullptr);
  // Two allocations of one tag fail, other tags are untouched.
  kernel::failAllocationsWithTag(kTagB, 2);
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, kTagB), nullptr);
  // Sits between the two failures to show that another tag's allocation neither fails nor uses one
  // of them up.
  PVOID a = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, kTagB), nullptr);
  PVOID b = ExAllocatePoolWithTag(NonPagedPool, 8, kTagB);
  EXPECT_NE(b, nullptr);
  EXPECT_GE(kernel::poolStats(kTagB).failedAllocations, 2);
  // p3 is left out, being null.
  for (PVOID p : {p1, p2, p4, a, b}) ExFreePool(p);
}

TEST_F(KernelPool, ZeroedBlocksAreCountedAndFailLikeTheOthers) {
  const auto before = kernel::poolStats(kTagA);
  // Small blocks come from reused memory, large ones from fresh pages: both read as zeros.
  for (SIZE_T bytes : {SIZE_T{24}, SIZE_T{3} << 20}) {
    // Filled with a non-zero pattern and freed first, so that a zeroed block which reuses this
    // memory must really have been cleared. The sizes are 24 bytes and 3 MiB.
    PVOID dirty = ExAllocatePoolWithTag(NonPagedPool, bytes, kTagB);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xA5, bytes);
    ExFreePool(dirty);
    auto* p = static_cast<const BYTE*>(ExAllocatePoolZero(NonPagedPool, bytes, kTagA));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::count(p, p + bytes, 0), static_cast<std::ptrdiff_t>(bytes)) << bytes;
    EXPECT_EQ(kernel::poolStats(kTagA).outstandingBytes - before.outstandingBytes, static_cast<std::int64_t>(bytes));
    ExFreePoolWithTag(const_cast<BYTE*>(p), kTagA);
  }
  kernel::failAllocationsWithTag(kTagA, 1);
  EXPECT_EQ(ExAllocatePoolZero(NonPagedPool, 8, kTagA), nullptr);
  // The failed request must leave no trace in the outstanding count.
  EXPECT_EQ(kernel::poolStats(kTagA).outstandingBlocks, before.outstandingBlocks);
}

TEST_F(KernelPool, LookasideReusesEntriesAndReturnsThemOnDelete) {
  NPAGED_LOOKASIDE_LIST list;
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 64, kTagA, 0);
  // Taken after the list is set up, so only the entries themselves are counted.
  const auto base = kernel::poolStats(kTagA);
  PVOID e1 = ExAllocateFromNPagedLookasideList(&list);
  PVOID e2 = ExAllocateFromNPagedLookasideList(&list);
  ASSERT_TRUE(e1 && e2);
  ExFreeToNPagedLookasideList(&list, e1);
  // The freed entry comes back without a new pool allocation.
  EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), e1);
  // Three allocations from the list cost two from the pool, as the second use of e1 came from the
  // cache.
  EXPECT_EQ(kernel::poolStats(kTagA).totalAllocations - base.totalAllocations, 2);
  ExFreeToNPagedLookasideList(&list, e1);
  ExFreeToNPagedLookasideList(&list, e2);
  EXPECT_EQ(kernel::poolStats(kTagA).outstandingBlocks - base.outstandingBlocks, 2);  // cached, still pool
  // Gives cached entries back to the pool, so each entry must have been returned to the list
  // beforehand.
  ExDeleteNPagedLookasideList(&list);
  EXPECT_EQ(kernel::poolStats(kTagA).outstandingBlocks, base.outstandingBlocks);
  // A failing pool shows through the list.
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 64, kTagA, 0);
  kernel::failAllocationsWithTag(kTagA, 1);
  // The new list has no cached entry, so it must ask the pool and passes the failure on as null.
  EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), nullptr);
  ExDeleteNPagedLookasideList(&list);
}

}  // namespace
