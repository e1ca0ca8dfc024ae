// A test runs the kernel layer on a virtual clock that advances by itself when every registered
// thread waits; at the end every kernel thread has finished and the pool holds nothing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/kernel/wdm.h"
#include "platform/win32/clock.h"

namespace kerneltest {

inline LARGE_INTEGER relativeMs(std::int64_t ms) {
  LARGE_INTEGER t;
  t.QuadPart = -ms * win32::kTicksPerMs;
  return t;
}

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.setAutoAdvance(true);
    kernel::clearPoolFaults();
    poolAtStart_ = kernel::poolOutstandingBlocks();
  }
  void TearDown() override {
    kernel::waitForWorkItems();
    kernel::waitForKernelThreads();
    kernel::clearPoolFaults();
    EXPECT_EQ(kernel::poolOutstandingBlocks(), poolAtStart_) << kernel::poolLeakReport();
  }
  std::int64_t virtualMs() const { return win32::monotonicNow() / win32::kTicksPerMs; }

  win32::VirtualClock clock_;
  win32::ScopedClock useClock_{clock_};
  std::int64_t poolAtStart_ = 0;
};

}  // namespace kerneltest
