// The system device enumerator's first-query hook: the owner of the devices starts them on the
// first CreateClassEnumerator after arming it, once, with concurrent first queries waiting until
// it is done, and again only when armed again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/device_provider.h"

namespace {

DEFINE_GUID(CATEGORY_Hooked, 0x5A1F0C3E, 0x7D2B, 0x4C6A, 0x8E, 0x19, 0x20, 0x26, 0x12, 0x13, 0x00, 0x01);

std::atomic<int> g_runs{0};
std::atomic<bool> g_published{false};

class OneDevice final : public dshow::DeviceProvider {
 public:
  std::vector<dshow::PublishedDevice> listDevices(REFGUID category) override {
    if (category != CATEGORY_Hooked) return {};
    return {{CATEGORY_Hooked, u"Hooked Device", u"\\\\?\\hooked#1", GUID_NULL, 1}};
  }
  HRESULT createFilter(const dshow::PublishedDevice&, REFIID, void**) override { return E_NOTIMPL; }
};

// Publishes one device, slowly enough that a second first query arrives while it runs.
void startDevices() {
  ++g_runs;
  std::this_thread::yield();
  dshow::registerDeviceProvider(std::make_shared<OneDevice>());
  g_published = true;
}

// How many devices a query finds, and whether the device was there when it did.
std::size_t query() {
  dshow::ComPtr<ICreateDevEnum> devEnum;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              devEnum.putVoid())))
    return 0;
  dshow::ComPtr<IEnumMoniker> monikers;
  if (devEnum->CreateClassEnumerator(CATEGORY_Hooked, monikers.put(), 0) != S_OK) return 0;
  std::size_t n = 0;
  IMoniker* m = nullptr;
  ULONG fetched = 0;
  while (monikers->Next(1, &m, &fetched) == S_OK) {
    m->Release();
    ++n;
  }
  return n;
}

TEST(FirstEnumerationHook, RunsOnceBeforeTheFirstQueriesListAndAgainOnlyWhenArmedAgain) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  EXPECT_EQ(query(), 0u) << "nothing armed yet";
  EXPECT_EQ(g_runs, 0);

  dshow::setFirstEnumerationHook(&startDevices);
  EXPECT_EQ(g_runs, 0) << "arming runs nothing";
  std::vector<std::thread> programs;
  std::atomic<int> sawDevice{0};
  for (int i = 0; i < 4; ++i)
    programs.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      sawDevice += query() == 1;
      CoUninitialize();
    });
  for (std::thread& t : programs) t.join();
  EXPECT_EQ(g_runs, 1);
  EXPECT_EQ(sawDevice, 4) << "every first query waited for the devices";
  EXPECT_EQ(query(), 1u);
  EXPECT_EQ(g_runs, 1);

  // Armed again (the devices were stopped), the next query runs it again; disarmed, it does not.
  dshow::setFirstEnumerationHook(&startDevices);
  EXPECT_EQ(query(), 2u);
  EXPECT_EQ(g_runs, 2);
  dshow::setFirstEnumerationHook(&startDevices);
  dshow::setFirstEnumerationHook(nullptr);
  EXPECT_EQ(query(), 2u);
  EXPECT_EQ(g_runs, 2);
  CoUninitialize();
}

}  // namespace
