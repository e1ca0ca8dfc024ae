// The filter lock is recursive (a filter's Run, holding its lock, reaches code that takes it
// again) and still excludes other threads; CAMEvent's manual and automatic reset.
#include <gtest/gtest.h>

#include <thread>

#include "platform/dshow/lock.h"
#include "platform/win32/clock.h"

namespace {

// Whether another thread could take the lock right now.
bool freeForOthers(CCritSec& lock) {
  bool got = false;
  std::thread([&] {
    got = lock.try_lock();
    if (got) lock.unlock();
  }).join();
  return got;
}

TEST(CCritSec, TheOwnerMayEnterAgainAndOthersWaitForTheLastLeave) {
  CCritSec lock;
  {
    CAutoLock outer(&lock);
    {
      CAutoLock inner(&lock);  // would deadlock on a plain mutex
      EXPECT_FALSE(freeForOthers(lock));
    }
    EXPECT_FALSE(freeForOthers(lock)) << "the lock was free while its owner still held it once";
  }
  EXPECT_TRUE(freeForOthers(lock));
}

TEST(CAMEvent, ManualResetStaysSetAutoResetLetsOneThrough) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  CAMEvent manual(TRUE);
  EXPECT_FALSE(manual.Check());
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Check());

  CAMEvent automatic;
  automatic.Set();
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));
  // A timed wait runs on the clock: 100 ms pass in virtual time only.
  clock.setAutoAdvance(true);
  const auto t0 = win32::monotonicNow();
  EXPECT_FALSE(automatic.Wait(100));
  EXPECT_EQ(win32::monotonicNow() - t0, 100 * win32::kTicksPerMs);
}

}  // namespace
