// The device support library linked into the test, with the network provider built in under its
// class identifier and tuner fakes published in the BDA tuner category. The test thread holds one
// COM initialisation for the rig's life; comBalanced() says whether the library gave back every
// one it took.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filters/netprovider/netprovider.h"
#include "platform/com/com.h"
#include "platform/dshow/device_provider.h"
#include "supportlib/schedule_monitor.h"
#include "tests/netprovider/fake_tuner.h"

namespace supporttest {

class SupportRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    win32::registerBuiltinClass(CLSID_OrrelNetworkProvider, [](IUnknown* outer, REFIID riid, void** ppv) {
      HRESULT hr = S_OK;
      CUnknown* object = CNetworkProvider::OrrelNetworkProviderCreateInstance(outer, &hr);
      if (object == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
      object->NonDelegatingAddRef();
      hr = object->NonDelegatingQueryInterface(riid, ppv);
      object->NonDelegatingRelease();
      return hr;
    });
  }

  void TearDown() override {
    DestructRemoteControlFilterGraph();
    for (std::uint32_t cookie : cookies_) dshow::unregisterDeviceProvider(cookie);
    tuners_.clear();
    win32::unregisterBuiltinClass(CLSID_OrrelNetworkProvider);
    CoUninitialize();
  }

  // Publishes a tuner fake under `name`; tuners are listed in the order they were published.
  nptest::FakeBdaTuner* publish(const std::u16string& name, nptest::TunerScript script = {}) {
    tuners_.push_back(nptest::FakeBdaTuner::create(std::move(script)));
    cookies_.push_back(nptest::publishFakeTuner(tuners_.back().get(), name));
    return tuners_.back().get();
  }

  // True when the library holds no COM initialisation of this thread beyond the rig's own.
  static bool comBalanced() {
    const bool stillOurs = CoInitialize(nullptr) == S_FALSE;
    CoUninitialize();
    CoUninitialize();
    const bool nothingLeft = CoInitialize(nullptr) == S_OK;
    return stillOurs && nothingLeft;
  }

  // Whether the fake's antenna input is connected (the remote-control graph was built on it).
  static bool connected(nptest::FakeBdaTuner* tuner) {
    IPin* partner = nullptr;
    if (FAILED(tuner->antennaPin()->ConnectedTo(&partner)) || partner == nullptr) return false;
    partner->Release();
    return true;
  }

 private:
  std::vector<dshowkit::Ref<nptest::FakeBdaTuner>> tuners_;
  std::vector<std::uint32_t> cookies_;
};

}  // namespace supporttest
