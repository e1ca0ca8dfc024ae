// Providers come and go (a device plugged in or out) while programs enumerate on other threads:
// every enumeration sees whole provider lists, and nothing is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dshow/device_enum.h"
#include "platform/dshow/device_provider.h"
#include "tests/dshow_graph/graph_support.h"

namespace graphtest {
namespace {

// Two reader threads enumerate one category over and over while the test thread adds and removes
// two providers 200 times. Each provider lists exactly two devices, so a sound enumeration finds
// 0, 2 or 4 monikers, and an odd count means a torn list. Readers only raise an atomic counter,
// which is judged after they have joined.
DEFINE_GUID(CATEGORY_Churn, 0x5A1F0C3E, 0x7D2B, 0x4C6A, 0x8E, 0x19, 0x20, 0x26, 0x12, 0x12, 0x00, 0x30);

class TwoDevices final : public dshow::DeviceProvider {
 public:
  std::vector<dshow::PublishedDevice> listDevices(REFGUID category) override {
    if (category != CATEGORY_Churn) return {};
    return {{CATEGORY_Churn, u"One", u"path-1", GUID_NULL, 1}, {CATEGORY_Churn, u"Two", u"path-2", GUID_NULL, 2}};
  }
  HRESULT createFilter(const dshow::PublishedDevice&, REFIID, void**) override { return VFW_E_NOT_FOUND; }
};

using DeviceEnumChurn = GraphTest;

TEST_F(DeviceEnumChurn, EnumeratesWhileProvidersComeAndGo) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      // COM is initialised per thread, so each reader does it for itself.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      ComPtr<ICreateDevEnum> devEnum;
      CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devEnum.putVoid());
      while (!stop) {
        ComPtr<IEnumMoniker> e;
        // S_FALSE must go with a count of 0 and success with at least one moniker; either without
        // the other is counted as bad.
        const HRESULT hr = devEnum->CreateClassEnumerator(CATEGORY_Churn, e.put(), 0);
        int count = 0;
        if (e) {
          ComPtr<IMoniker> m;
          ULONG n = 0;
          while (e->Next(1, m.put(), &n) == S_OK) ++count;
        }
        // Each provider lists two devices: never a half list.
        if ((hr == S_FALSE) != (count == 0) || count % 2 != 0) ++bad;
      }
      CoUninitialize();
    });
  }
  for (int i = 0; i < 200; ++i) {
    const auto a = dshow::registerDeviceProvider(std::make_shared<TwoDevices>());
    const auto b = dshow::registerDeviceProvider(std::make_shared<TwoDevices>());
    // The device count passes through 2, 4, 2 and 0 in each round. EXPECT lets the loop go on to
    // the joins, where an early return would destroy running threads and end the process.
    EXPECT_EQ(dshow::unregisterDeviceProvider(a), S_OK);
    EXPECT_EQ(dshow::unregisterDeviceProvider(b), S_OK);
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace graphtest
