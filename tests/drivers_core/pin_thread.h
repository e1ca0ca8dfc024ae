// The driver's streaming thread started and stopped as the pin's state changes do, for tests that
// drive a device context's stream directly; and a wait on the kernel's clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "drivers/it9300_lib/device.h"
#include "drivers/it9300_lib/device_context.h"
#include "platform/kernel/thread.h"

namespace drivertest {

inline void startPinThread(DeviceContext* pdc) {
  ASSERT_EQ(StartTs(pdc), STATUS_SUCCESS);
  KeResetEvent(&pdc->stopEvent);
  HANDLE handle = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, PinProcessThread, pdc),
            STATUS_SUCCESS);
  PVOID thread = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  ZwClose(handle);
  pdc->streamingThread = static_cast<PKTHREAD>(thread);
}

inline void stopPinThread(DeviceContext* pdc) {
  StopWorkerThread(pdc);
  StopTs(pdc);
}

inline void sleepMs(std::int64_t ms) {
  LARGE_INTEGER t;
  t.QuadPart = -ms * 10'000;
  KeDelayExecutionThread(KernelMode, FALSE, &t);
}

}  // namespace drivertest
