// A driver deliverable in the driver host with its simulated board plugged, on the virtual clock,
// its filters published to the system device enumerator through the kernel-streaming proxy: what
// a program sees of a tuner device. The test is value-parameterised over boardskit::deliverables():
//
//   class MyTest : public boardskit::BoardHostTest {};
//   TEST_P(MyTest, Something) { auto tuner = bindTuner(0); ... }
//   INSTANTIATE_TEST_SUITE_P(Boards, MyTest, boardskit::allDeliverables(), boardskit::deliverableName);
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/device_enum.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/timer.h"
#include "platform/ks/host.h"
#include "platform/ksproxy/ksproxy.h"
#include "tests/boards_kit/board_deliverable.h"
#include "tests/kernel/kernel_fixture.h"

namespace boardskit {

inline auto allDeliverables() { return ::testing::ValuesIn(deliverables()); }
inline std::string deliverableName(const ::testing::TestParamInfo<BoardDeliverable>& info) { return info.param.name; }

class BoardHostTest : public kerneltest::KernelTest, public ::testing::WithParamInterface<BoardDeliverable> {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    kernel::clearMachineValues();
    const BoardDeliverable& d = GetParam();
    board_ = d.makeBoard();
    host_ = std::make_unique<ks::DriverHost>();
    auto manifest = ks::parseManifest(d.manifest);
    ASSERT_TRUE(manifest);
    ASSERT_EQ(host_->loadDriver(d.driverModule, *manifest), STATUS_SUCCESS);
    const auto& prepare = satellite() ? d.prepareSatelliteDriver : d.prepareDriver;
    if (satellite() && !prepare) GTEST_SKIP() << d.name << " has no satellite tuner";
    if (prepare) {
      void* module = dlopen(d.driverModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
      ASSERT_NE(module, nullptr);
      prepare(module);
      dlclose(module);
    }
    beforePlug();
    const NTSTATUS plugged = host_->plug(board_->device(), &deviceId_);
    if (plugFails()) {
      EXPECT_FALSE(NT_SUCCESS(plugged)) << "the device's start fails";
    } else {
      ASSERT_EQ(plugged, STATUS_SUCCESS);
    }
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    comInitialised_ = true;
    cookie_ = ksproxy::publishHostFilters(*host_);
    ASSERT_NE(cookie_, 0u);
  }
  void TearDown() override {
    beforeTeardown();
    if (cookie_) dshow::unregisterDeviceProvider(cookie_);
    if (comInitialised_) CoUninitialize();
    host_.reset();
    if (board_) board_->detach();
    board_.reset();
    kernel::clearMachineValues();
    KernelTest::TearDown();
  }
  // Board settings a test needs before the device starts.
  virtual void beforePlug() {}
  // True for a fixture whose device fails to start (beforePlug made it so).
  virtual bool plugFails() const { return false; }
  // True for a fixture that wants the deliverable's set-up with a satellite tuner.
  virtual bool satellite() const { return false; }
  // Releases what the test holds on the proxy's filters before the host goes.
  virtual void beforeTeardown() {}

  // Lets `ms` of virtual time pass for the driver's threads and timers.
  static void sleepMs(std::int64_t ms) {
    LARGE_INTEGER t = kerneltest::relativeMs(ms);
    KeDelayExecutionThread(KernelMode, FALSE, &t);
  }

  // The deliverable's first tuner filter through the proxy, as a program binds it.
  dshow::ComPtr<IBaseFilter> bindTuner() {
    dshow::ComPtr<IBaseFilter> tuner;
    EXPECT_EQ(ksproxy::bindPublishedFilter(KSCATEGORY_BDA_NETWORK_TUNER, GetParam().tunerName, tuner.put()), S_OK);
    return tuner;
  }
  // Its tuner filter at `position` in the device enumerator's order (null past the end).
  dshow::ComPtr<IBaseFilter> bindTuner(std::size_t position) {
    dshow::ComPtr<ICreateDevEnum> devEnum;
    dshow::ComPtr<IEnumMoniker> monikers;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devEnum.putVoid())) ||
        devEnum->CreateClassEnumerator(KSCATEGORY_BDA_NETWORK_TUNER, monikers.put(), 0) != S_OK)
      return {};
    IMoniker* m = nullptr;
    ULONG fetched = 0;
    for (std::size_t i = 0; monikers->Next(1, &m, &fetched) == S_OK; ++i) {
      auto moniker = dshow::ComPtr<IMoniker>::adopt(m);
      if (i != position) continue;
      dshow::ComPtr<IBaseFilter> filter;
      moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid());
      return filter;
    }
    return {};
  }

  std::unique_ptr<SimulatedBoard> board_;
  std::unique_ptr<ks::DriverHost> host_;
  ULONG deviceId_ = 0;
  std::uint32_t cookie_ = 0;
  bool comInitialised_ = false;
};

}  // namespace boardskit
