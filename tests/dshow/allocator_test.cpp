// The memory allocator and its samples: commit and decommit, the blocking GetBuffer, property
// changes while buffers are out, alignment and prefix, and the sample's times and flags.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/dshow/allocator.h"
#include "platform/win32/clock.h"
#include "tests/dshow_kit/ref.h"

namespace {

using dshowkit::Ref;

// The query takes the reference that the returned Ref owns, so the allocator lives until the last
// Ref or outstanding sample lets go of it.
Ref<IMemAllocator> makeAllocator() {
  Ref<IMemAllocator> a;
  HRESULT hr = S_OK;
  auto* object = CMemAllocator::CreateInstance(nullptr, &hr);
  EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IMemAllocator, a.putVoid()), S_OK);
  return a;
}

// Defaults to byte alignment and no prefix, so the buffer size needs no rounding. The granted
// values are dropped; a test that needs them calls SetProperties itself.
HRESULT setProps(IMemAllocator* a, LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
  ALLOCATOR_PROPERTIES want{count, size, align, prefix}, actual{};
  return a->SetProperties(&want, &actual);
}

// Leak check around each test: the live object count must be back at its starting value once the
// test body's locals are gone. Comparing with a baseline instead of zero tolerates objects that
// were alive before the test.
struct Allocator : ::testing::Test {
  void SetUp() override { baseline = CBaseObject::ObjectsActive(); }
  void TearDown() override { EXPECT_EQ(CBaseObject::ObjectsActive(), baseline); }
  LONG baseline = 0;
};

TEST_F(Allocator, RefusesWhatThePlatformRefuses) {
  auto a = makeAllocator();
  Ref<IMediaSample> s;
  // No size has been set yet, so Commit fails and the allocator stays decommitted. That is why the
  // blocking GetBuffer after it returns an error at once instead of waiting.
  EXPECT_EQ(a->Commit(), VFW_E_SIZENOTSET);
  EXPECT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  // An alignment must be a power of two: 3 is not one, and 0 is refused as well. The valid call
  // that follows shows that a refusal does no lasting harm.
  EXPECT_EQ(setProps(a.get(), 2, 100, 3), VFW_E_BADALIGN);
  EXPECT_EQ(setProps(a.get(), 2, 100, 0), VFW_E_BADALIGN);
  ASSERT_EQ(setProps(a.get(), 2, 100), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  EXPECT_EQ(setProps(a.get(), 3, 100), VFW_E_ALREADY_COMMITTED);
  // These two take the whole pool. A third GetBuffer without AM_GBF_NOWAIT would wait forever on
  // this thread; with the flag it times out and leaves the pointer null.
  Ref<IMediaSample> s1, s2;
  ASSERT_EQ(a->GetBuffer(s1.put(), nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(a->GetBuffer(s2.put(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(s.get(), nullptr);
  ASSERT_EQ(a->Decommit(), S_OK);
  // Decommitted with buffers out: a resize is refused until they come back.
  EXPECT_EQ(setProps(a.get(), 4, 200), VFW_E_BUFFERS_OUTSTANDING);
  // One of two buffers back is not enough; the resize goes through only after the second returns.
  s1.reset();
  EXPECT_EQ(setProps(a.get(), 4, 200), VFW_E_BUFFERS_OUTSTANDING);
  s2.reset();
  EXPECT_EQ(setProps(a.get(), 4, 200), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  ASSERT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(s->GetSize(), 200);
}

TEST_F(Allocator, DecommitFreesTheMemoryWhenTheLastSampleReturns) {
  auto a = makeAllocator();
  // Taken after the allocator exists, so it counts the allocator too: three samples make it before
  // + 3, and everything gone makes it before - 1.
  const LONG before = CBaseObject::ObjectsActive();
  ASSERT_EQ(setProps(a.get(), 3, 64), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 3);
  Ref<IMediaSample> s;
  ASSERT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(a->Decommit(), S_OK);
  // The two idle samples are not freed early: one outstanding sample keeps all three alive after
  // Decommit.
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 3);
  // The sample keeps the allocator alive past its last outside reference.
  a.reset();
  // This last release frees three samples and then the allocator, four objects in one step.
  s.reset();
  EXPECT_EQ(CBaseObject::ObjectsActive(), before - 1);
}

TEST_F(Allocator, BuffersStartOnTheAlignmentAfterTheirPrefix) {
  auto a = makeAllocator();
  ALLOCATOR_PROPERTIES want{4, 100, 64, 12}, actual{};
  ASSERT_EQ(a->SetProperties(&want, &actual), S_OK);
  EXPECT_GE(actual.cbBuffer, 100);
  // Prefix and buffer together fill whole alignment units, so buffers laid end to end keep their
  // alignment. Here 12 + 100 = 112, and the smallest fit is 128, which leaves 116 bytes for the
  // buffer.
  EXPECT_EQ((actual.cbBuffer + actual.cbPrefix) % 64, 0);
  ASSERT_EQ(a->Commit(), S_OK);
  Ref<IMediaSample> samples[4];
  for (auto& s : samples) {
    ASSERT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    ASSERT_EQ(s->GetPointer(&p), S_OK);
    // The data pointer is what is aligned, not the start of the prefix, which lies in the 12 bytes
    // before it.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    std::fill(p - 12, p + s->GetSize(), BYTE{0xAB});  // prefix and buffer are ours to write
  }
}

TEST_F(Allocator, GetBufferWaitsForAReturnedBuffer) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  auto a = makeAllocator();
  ASSERT_EQ(setProps(a.get(), 1, 16), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  Ref<IMediaSample> held;
  ASSERT_EQ(a->GetBuffer(held.put(), nullptr, nullptr, 0), S_OK);
  // E_FAIL marks a call that has not returned yet, since neither expected outcome uses that value.
  std::atomic<HRESULT> result{E_FAIL};
  std::thread waiter([&] {
    win32::ClockThread registered;
    IMediaSample* s = nullptr;
    result = a->GetBuffer(&s, nullptr, nullptr, 0);
    // The waiter gives its buffer back itself; a reference left here would keep the sample and the
    // allocator alive and fail the fixture's count.
    if (s) s->Release();
  });
  // Waits until the other thread is really blocked in GetBuffer, so the check below cannot pass
  // merely because that thread was slow to start.
  clock.waitForBlocked(1);
  EXPECT_EQ(result.load(), E_FAIL);
  // Must come before the join: the pool has one buffer, and the waiter cannot finish until it
  // returns.
  held.reset();
  waiter.join();
  EXPECT_EQ(result.load(), S_OK);
}

TEST_F(Allocator, DecommitWakesEveryWaiterWithNotCommitted) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  auto a = makeAllocator();
  ASSERT_EQ(setProps(a.get(), 1, 16), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  Ref<IMediaSample> held;
  ASSERT_EQ(a->GetBuffer(held.put(), nullptr, nullptr, 0), S_OK);
  std::atomic<HRESULT> results[2] = {E_FAIL, E_FAIL};
  std::thread waiters[2];
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop changes it while the thread runs.
    waiters[i] = std::thread([&, i] {
      win32::ClockThread registered;
      IMediaSample* s = nullptr;
      results[i] = a->GetBuffer(&s, nullptr, nullptr, 0);
      if (s) s->Release();
    });
  }
  clock.waitForBlocked(2);
  // The only buffer is still held, so nothing but Decommit can release the waiters. If it woke
  // just one, the join would hang.
  ASSERT_EQ(a->Decommit(), S_OK);
  for (auto& w : waiters) w.join();
  EXPECT_EQ(results[0].load(), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(results[1].load(), VFW_E_NOT_COMMITTED);
  // A commit before the last buffer came back keeps the buffers.
  ASSERT_EQ(a->Commit(), S_OK);
  held.reset();
  Ref<IMediaSample> again;
  // This call has no NOWAIT flag, so it returns only if the released buffer went back to the free
  // list instead of being freed.
  EXPECT_EQ(a->GetBuffer(again.put(), nullptr, nullptr, 0), S_OK);
}

TEST_F(Allocator, SampleTimesAndFlagsFollowThePlatformRules) {
  auto a = makeAllocator();
  ASSERT_EQ(setProps(a.get(), 1, 32), S_OK);
  ASSERT_EQ(a->Commit(), S_OK);
  Ref<IMediaSample> s;
  ASSERT_EQ(a->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME start = -1, stop = -1;
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME t0 = 500;
  // With a start but no stop, GetTime still succeeds and reports a stop one unit later: 500 gives
  // 501.
  ASSERT_EQ(s->SetTime(&t0, nullptr), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 500);
  EXPECT_EQ(stop, 501);
  REFERENCE_TIME t1 = 900;
  ASSERT_EQ(s->SetTime(&t0, &t1), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(stop, 900);
  // A null start clears both times, including the stop of 900 set just before.
  ASSERT_EQ(s->SetTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

  LONGLONG m0 = 7, m1 = 8, g0 = 0, g1 = 0;
  EXPECT_EQ(s->GetMediaTime(&g0, &g1), VFW_E_MEDIA_TIME_NOT_SET);
  ASSERT_EQ(s->SetMediaTime(&m0, &m1), S_OK);
  EXPECT_EQ(s->GetMediaTime(&g0, &g1), S_OK);
  EXPECT_EQ(g0, 7);
  ASSERT_EQ(s->SetMediaTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(s->GetMediaTime(&g0, &g1), VFW_E_MEDIA_TIME_NOT_SET);

  // The limit is the buffer size itself: 33 is refused for a 32-byte buffer, 32 is accepted.
  EXPECT_EQ(s->SetActualDataLength(33), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(32), S_OK);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(s->IsPreroll(), S_FALSE);
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(s->GetMediaType(&mt), S_FALSE);

  CMediaType video(&MEDIATYPE_Video);
  // Sets every property away from its default so that the reuse below can show each one being
  // reset.
  s->SetSyncPoint(TRUE);
  s->SetDiscontinuity(TRUE);
  s->SetPreroll(TRUE);
  s->SetTime(&t0, &t1);
  s->SetActualDataLength(3);
  ASSERT_EQ(s->SetMediaType(&video), S_OK);
  ASSERT_EQ(s->GetMediaType(&mt), S_OK);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
  // GetMediaType hands out a copy that the caller must free.
  DeleteMediaType(mt);

  // Back in the allocator and out again: a clean sample.
  s.reset();
  // The pool has one buffer, so this is the same sample again. Its times come from the GetBuffer
  // arguments: start 900 and no stop. The data length is back from 3 to the full 32.
  ASSERT_EQ(a->GetBuffer(s.put(), &t1, nullptr, 0), S_OK);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(s->IsPreroll(), S_FALSE);
  EXPECT_EQ(s->GetActualDataLength(), 32);
  EXPECT_EQ(s->GetMediaType(&mt), S_FALSE);
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 900);
}

}  // namespace
