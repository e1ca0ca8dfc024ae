// The host's filters as devices of the system device enumerator.
#include "platform/ks/device_provider.h"
#include "tests/ks/host_fixture.h"

namespace {

using kstest::HostTest;

TEST_F(HostTest, ProviderListsTheHostFiltersOfACategory) {
  ks::HostDeviceProvider provider(*host_);
  auto tuners = provider.listDevices(KSCATEGORY_BDA_NETWORK_TUNER);
  ASSERT_EQ(tuners.size(), 1u);
  EXPECT_EQ(tuners[0].friendlyName, u"Toy BDA Tuner");
  EXPECT_EQ(tuners[0].clsid, ks::CLSID_Proxy);
  EXPECT_EQ(tuners[0].devicePath, host_->filters()[1].devicePath);
  EXPECT_EQ(provider.listDevices(KSCATEGORY_BDA_RECEIVER_COMPONENT).size(), 1u);
  EXPECT_TRUE(provider.listDevices(KSCATEGORY_BDA_NETWORK_PROVIDER).empty());
}

TEST_F(HostTest, BindingGoesToTheHookUntilTheDeviceGoes) {
  ULONG opened = 0;
  ks::HostDeviceProvider provider(*host_, [&](ks::DriverHost& host, const ks::FilterInfo& f, REFIID, void** ppv) {
    ULONG handle = 0;
    NTSTATUS s = host.deviceIoControl(0, ks::IOCTL_KSHOST_CREATE_FILTER, &f.filterId, sizeof f.filterId, &handle,
                                      sizeof handle, nullptr);
    if (!NT_SUCCESS(s)) return E_FAIL;
    opened = handle;
    *ppv = nullptr;
    return S_OK;
  });
  auto tuners = provider.listDevices(KSCATEGORY_BDA_NETWORK_TUNER);
  ASSERT_EQ(tuners.size(), 1u);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(provider.createFilter(tuners[0], IID_IUnknown, &object), S_OK);
  ASSERT_NE(opened, 0u);
  EXPECT_EQ(close(opened), STATUS_SUCCESS);

  ks::HostDeviceProvider withoutHook(*host_);
  EXPECT_EQ(withoutHook.createFilter(tuners[0], IID_IUnknown, &object), E_NOTIMPL);
  EXPECT_EQ(object, nullptr);

  ASSERT_EQ(host_->unplug(deviceId_), STATUS_SUCCESS);
  EXPECT_EQ(provider.createFilter(tuners[0], IID_IUnknown, &object), VFW_E_NOT_FOUND);
}

TEST_F(HostTest, PublishingRegistersWithTheEnumerator) {
  const std::uint32_t cookie = ks::publishHostFilters(*host_);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(dshow::unregisterDeviceProvider(cookie), S_OK);
}

}  // namespace
