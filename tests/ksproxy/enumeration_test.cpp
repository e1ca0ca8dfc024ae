// The host's filters found through the system device enumerator and bound to proxy filters.
#include "tests/ksproxy/proxy_fixture.h"

namespace ksproxytest {
namespace {

TEST_F(ProxyTest, TheTunerIsFoundByCategoryAndFriendlyNameInBothBdaCategories) {
  const GUID categories[] = {KSCATEGORY_BDA_NETWORK_TUNER, KSCATEGORY_BDA_RECEIVER_COMPONENT};
  for (const GUID& category : categories) {
    FoundFilter f = findFilter(category, u"Toy BDA Tuner");
    ASSERT_TRUE(f.filter) << win32::formatGuid(category);
    EXPECT_EQ(f.devicePath.rfind(u"\\\\?\\usb#vid_1d19&pid_0100#", 0), 0u) << "device path names the device";
    CLSID clsid{};
    EXPECT_EQ(f.filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, ks::CLSID_Proxy);
  }
  EXPECT_FALSE(findFilter(KSCATEGORY_BDA_NETWORK_TUNER, u"Another Tuner").filter);
}

TEST_F(ProxyTest, ThePinsAreTheDriversPinFactories) {
  ComPtr<IBaseFilter> filter = tuner();
  ASSERT_TRUE(filter);
  struct Expected {
    PIN_DIRECTION dir;
    std::u16string name;
  };
  const Expected expected[] = {{PINDIR_INPUT, u"Antenna In"}, {PINDIR_OUTPUT, u"MPEG2 Transport"}};
  ComPtr<IEnumPins> e;
  ASSERT_EQ(filter->EnumPins(e.put()), S_OK);
  for (const Expected& x : expected) {
    IPin* p = nullptr;
    ULONG n = 0;
    ASSERT_EQ(e->Next(1, &p, &n), S_OK);
    auto pin = ComPtr<IPin>::adopt(p);
    PIN_INFO info{};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.dir, x.dir);
    EXPECT_EQ(std::u16string(info.achName), x.name);
    info.pFilter->Release();
    // The pin offers the driver's data range as its media type.
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin->EnumMediaTypes(types.put()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(types->Next(1, &mt, &n), S_OK);
    EXPECT_EQ(mt->majortype, x.dir == PINDIR_INPUT ? KSDATAFORMAT_TYPE_BDA_ANTENNA : MEDIATYPE_Stream);
    if (x.dir == PINDIR_OUTPUT) {
      EXPECT_EQ(mt->subtype, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT);
    }
    DeleteMediaType(mt);
  }
  IPin* extra = nullptr;
  ULONG n = 0;
  EXPECT_EQ(e->Next(1, &extra, &n), S_FALSE);
}

TEST_F(ProxyTest, AnUnpluggedTunerIsNoLongerListedAndItsProxyFailsCleanly) {
  ComPtr<IBaseFilter> filter = tuner();
  ASSERT_TRUE(filter);
  ASSERT_EQ(host_->unplug(deviceId_), STATUS_SUCCESS);
  EXPECT_FALSE(findFilter(KSCATEGORY_BDA_NETWORK_TUNER, u"Toy BDA Tuner").filter);
  auto control = query<IKsPropertySet>(filter.get(), IID_IKsPropertySet);
  ASSERT_TRUE(control);
  ULONG gain = 0, returned = 0;
  EXPECT_EQ(control->Get(toy::KSPROPSETID_ToyControl, toy::kGain, nullptr, 0, &gain, sizeof gain, &returned),
            HRESULT_FROM_WIN32(55)) << "ERROR_DEV_NOT_EXIST";
}

TEST_F(ProxyTest, ATunerPluggedOutAndInAgainKeepsItsDevicePath) {
  const std::u16string before = findFilter(KSCATEGORY_BDA_NETWORK_TUNER, u"Toy BDA Tuner").devicePath;
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(host_->unplug(deviceId_), STATUS_SUCCESS);
  ASSERT_EQ(host_->plug(device_, &deviceId_), STATUS_SUCCESS);
  EXPECT_EQ(findFilter(KSCATEGORY_BDA_NETWORK_TUNER, u"Toy BDA Tuner").devicePath, before);
}

}  // namespace
}  // namespace ksproxytest
