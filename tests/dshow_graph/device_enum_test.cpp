// The system device enumerator: an empty category, a category filled by registered filters (as
// the module registration writes them) and by device providers, the property bag of each
// moniker, binding to the filter, damaged registry values, and provider removal.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/variant.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/device_provider.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/standard_filters.h"
#include "platform/win32/registry.h"
#include "tests/dshow_graph/graph_support.h"
#include "tests/dshow_kit/recording_sink.h"

namespace graphtest {
namespace {

// Fills test categories from the registry and from a fake provider, then checks what the system
// enumerator makes of them. One helper reduces every moniker of a category to three strings,
// another fetches a single moniker for binding, and both create a new enumerator, so each call
// sees the present state. Registry entries come before provider devices, and the indices used in
// the tests rest on that order. The tests expect their category to be empty when they begin.
DEFINE_GUID(CATEGORY_Test, 0x5A1F0C3E, 0x7D2B, 0x4C6A, 0x8E, 0x19, 0x20, 0x26, 0x12, 0x12, 0x00, 0x20);
DEFINE_GUID(CATEGORY_Other, 0x5A1F0C3E, 0x7D2B, 0x4C6A, 0x8E, 0x19, 0x20, 0x26, 0x12, 0x12, 0x00, 0x21);
DEFINE_GUID(CLSID_TestProxy, 0x5A1F0C3E, 0x7D2B, 0x4C6A, 0x8E, 0x19, 0x20, 0x26, 0x12, 0x12, 0x00, 0x22);

// What a moniker shows: its bag's strings (absent ones as "<absent>").
struct MonikerView {
  std::u16string friendlyName, devicePath, clsid;
};

// Asks for a string by presetting the variant's type. Any failed read shows as "<absent>",
// whatever its cause. The length comes from the BSTR itself, so an embedded null would not cut the
// text short, and the BSTR is freed once copied.
std::u16string readBag(IPropertyBag* bag, LPCOLESTR name) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  if (FAILED(bag->Read(name, &v, nullptr))) return u"<absent>";
  std::u16string text(v.bstrVal, SysStringLen(v.bstrVal));
  VariantClear(&v);
  return text;
}

// The second argument is the result wanted from CreateClassEnumerator. An empty category gives
// S_FALSE and no enumerator, so callers that expect nothing must pass S_FALSE and get an empty
// list back.
std::vector<MonikerView> list(REFGUID category, HRESULT expected = S_OK) {
  std::vector<MonikerView> out;
  ComPtr<ICreateDevEnum> devEnum;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                             devEnum.putVoid()),
            S_OK);
  ComPtr<IEnumMoniker> e;
  EXPECT_EQ(devEnum->CreateClassEnumerator(category, e.put(), 0), expected);
  if (!e) return out;
  IMoniker* m = nullptr;
  ULONG n = 0;
  while (e->Next(1, &m, &n) == S_OK) {
    // Next hands over a reference that the caller owns; adopting it takes that one over without
    // adding a second, which would leak the moniker.
    ComPtr<IMoniker> moniker = ComPtr<IMoniker>::adopt(m);
    ComPtr<IPropertyBag> bag;
    EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
    out.push_back({readBag(bag.get(), u"FriendlyName"), readBag(bag.get(), u"DevicePath"), readBag(bag.get(), u"CLSID")});
  }
  return out;
}

// The index counts registry entries first, then provider devices. The pointer comes back empty
// both for an empty category and for an index past the end, so callers that are not sure of the
// entry must test it.
ComPtr<IMoniker> monikerAt(REFGUID category, ULONG index) {
  ComPtr<ICreateDevEnum> devEnum;
  CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devEnum.putVoid());
  ComPtr<IEnumMoniker> e;
  if (devEnum->CreateClassEnumerator(category, e.put(), 0) != S_OK) return {};
  // A skip past the end needs no check of its own, because the Next that follows then fails and
  // the result is reset.
  e->Skip(index);
  ComPtr<IMoniker> m;
  ULONG n = 0;
  if (e->Next(1, m.put(), &n) != S_OK) m.reset();
  return m;
}

void writeEntry(REFGUID category, const std::u16string& entry, const std::u16string& friendlyName, REFCLSID clsid) {
  const std::u16string path = u"CLSID\\" + win32::formatGuidW(category) + u"\\Instance\\" + entry;
  HKEY key = nullptr;
  // Creates the missing parent keys on the way, so a category needs no set-up before its first
  // entry.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string clsidText = win32::formatGuidW(clsid);
  // Registry sizes are in bytes and include the terminator: "Tee one" has 7 characters and is
  // stored as (7 + 1) * 2 = 16 bytes.
  RegSetValueExW(key, u"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(friendlyName.c_str()),
                 static_cast<DWORD>((friendlyName.size() + 1) * 2));
  RegSetValueExW(key, u"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsidText.c_str()),
                 static_cast<DWORD>((clsidText.size() + 1) * 2));
  RegCloseKey(key);
}

// A provider publishing a fixed list; its filters are recording sinks.
class FakeProvider final : public dshow::DeviceProvider {
 public:
  std::vector<dshow::PublishedDevice> devices;
  // Counts the filters handed out, so a test can tell that a bind really reached the provider.
  int created = 0;
  // Every answer ends with a stray entry of CATEGORY_Other, whichever category was asked for. The
  // enumerator must hide it from CATEGORY_Test, yet it rightly shows when CATEGORY_Other itself is
  // listed.
  std::vector<dshow::PublishedDevice> listDevices(REFGUID category) override {
    std::vector<dshow::PublishedDevice> out;
    for (auto& d : devices)
      if (d.category == category) out.push_back(d);
    // An entry of another category slipped in must not show.
    out.push_back({CATEGORY_Other, u"stray", u"\\\\?\\stray", CLSID_TestProxy, 99});
    return out;
  }
  // A device with key 2 fails before the count goes up, so a refused bind leaves it unchanged.
  // QueryInterface adds the caller's reference before the local one is dropped, which keeps the
  // new filter alive.
  HRESULT createFilter(const dshow::PublishedDevice& device, REFIID riid, void** ppv) override {
    if (device.key == 2) return VFW_E_NOT_FOUND;  // unplugged since it was listed
    ++created;
    auto sink = dshowkit::RecordingSink::create();
    return sink->QueryInterface(riid, ppv);
  }
};

using DeviceEnum = GraphTest;

TEST_F(DeviceEnum, AnEmptyCategoryAnswersSFalseWithNoEnumerator) {
  EXPECT_TRUE(list(CATEGORY_Test, S_FALSE).empty());
  ComPtr<ICreateDevEnum> devEnum;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                             devEnum.putVoid()),
            S_OK);
  // Starts as something other than null, to show that the call clears the pointer itself when
  // there is nothing to enumerate.
  IEnumMoniker* e = reinterpret_cast<IEnumMoniker*>(1);
  EXPECT_EQ(devEnum->CreateClassEnumerator(CATEGORY_Test, &e, 0), S_FALSE);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(devEnum->CreateClassEnumerator(CATEGORY_Test, nullptr, 0), E_POINTER);
}

TEST_F(DeviceEnum, ListsRegisteredFiltersAndBindsToThem) {
  // Written as {B} then {A}, so that key order and writing order differ and the list shows which
  // one counts.
  writeEntry(CATEGORY_Test, u"{B}", u"Null one", CLSID_NullRenderer);
  writeEntry(CATEGORY_Test, u"{A}", u"Tee one", CLSID_InfTee);
  const auto views = list(CATEGORY_Test);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].friendlyName, u"Tee one");  // registry key order
  EXPECT_EQ(views[0].clsid, win32::formatGuidW(CLSID_InfTee));
  EXPECT_EQ(views[0].devicePath, u"<absent>");
  EXPECT_EQ(views[1].friendlyName, u"Null one");

  auto moniker = monikerAt(CATEGORY_Test, 1);
  ASSERT_TRUE(moniker);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid()), S_OK);
  CLSID clsid{};
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NullRenderer);
  LPOLESTR name = nullptr;
  ASSERT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
  // The display name is built from the category and the registry key name, not from the friendly
  // name or the filter's CLSID.
  EXPECT_EQ(std::u16string(name), u"@device:sw:" + win32::formatGuidW(CATEGORY_Test) + u"\\{B}");
  CoTaskMemFree(name);
  // Storage gives out the property bag, not the filter, which is reached through BindToObject.
  EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IBaseFilter, filter.putVoid()), E_NOINTERFACE);
}

TEST_F(DeviceEnum, ListsWhatModuleRegistrationWrites) {
  // The set-up names no category, and the entry lands in the legacy filter category. The module
  // path leads nowhere and the template has no create function, so the listing can rest on the
  // registry alone.
  static const AMOVIESETUP_FILTER setup = {&CLSID_NullRenderer, u"Registered null", MERIT_NORMAL, 0, nullptr};
  static const CFactoryTemplate templates[] = {{u"Registered null", &CLSID_NullRenderer, nullptr, nullptr, &setup}};
  ASSERT_EQ(RegisterTemplates(templates, 1, u"/nonexistent/module.so", TRUE), S_OK);
  const auto views = list(CLSID_LegacyAmFilterCategory);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].friendlyName, u"Registered null");
  EXPECT_EQ(views[0].clsid, win32::formatGuidW(CLSID_NullRenderer));
  ASSERT_EQ(RegisterTemplates(templates, 1, u"/nonexistent/module.so", FALSE), S_OK);
  EXPECT_TRUE(list(CLSID_LegacyAmFilterCategory, S_FALSE).empty());
}

TEST_F(DeviceEnum, KeepsDamagedValuesOutOfTheBag) {
  const std::u16string path = u"CLSID\\" + win32::formatGuidW(CATEGORY_Test) + u"\\Instance\\{Bad}";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Three bytes hold one whole UTF-16 unit, 'A', and half of another. The half is dropped, so the
  // bag shows "A" and nothing beyond the stored bytes is read.
  const BYTE oddBytes[] = {'A', 0, 'B'};  // an odd byte count, no terminator
  RegSetValueExW(key, u"FriendlyName", 0, REG_SZ, oddBytes, sizeof(oddBytes));
  // A REG_DWORD needs four bytes and gets two, so reading it must fail rather than return a number
  // made up in part.
  const BYTE shortNumber[] = {1, 2};
  RegSetValueExW(key, u"Merit", 0, REG_DWORD, shortNumber, sizeof(shortNumber));
  // Text that is no GUID does not keep the entry out of the list; it only makes the later bind
  // fail as an unregistered class.
  const char16_t notAGuid[] = u"{zzz}";
  RegSetValueExW(key, u"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(notAGuid), sizeof(notAGuid));
  RegCloseKey(key);

  const auto views = list(CATEGORY_Test);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].friendlyName, u"A");
  auto moniker = monikerAt(CATEGORY_Test, 0);
  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(bag->Read(u"Merit", &v, nullptr), E_INVALIDARG);
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid()), REGDB_E_CLASSNOTREG);
}

TEST_F(DeviceEnum, ListsPublishedDevicesAfterRegisteredFilters) {
  writeEntry(CATEGORY_Test, u"{A}", u"Registered", CLSID_NullRenderer);
  auto provider = std::make_shared<FakeProvider>();
  provider->devices = {
      {CATEGORY_Test, u"Tuner A", u"\\\\?\\usb#vid_0511&pid_0250#1#{a}", CLSID_TestProxy, 1},
      {CATEGORY_Test, u"Tuner B", u"\\\\?\\usb#vid_0511&pid_0250#2#{a}", CLSID_TestProxy, 2},
      {CATEGORY_Other, u"Receiver", u"\\\\?\\usb#vid_0511&pid_0250#1#{b}", CLSID_TestProxy, 3},
  };
  const std::uint32_t cookie = dshow::registerDeviceProvider(provider);
  ASSERT_NE(cookie, 0u);

  const auto views = list(CATEGORY_Test);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].friendlyName, u"Registered");
  EXPECT_EQ(views[1].friendlyName, u"Tuner A");
  EXPECT_EQ(views[1].devicePath, u"\\\\?\\usb#vid_0511&pid_0250#1#{a}");
  EXPECT_EQ(views[1].clsid, win32::formatGuidW(CLSID_TestProxy));
  EXPECT_EQ(views[2].friendlyName, u"Tuner B");
  ASSERT_EQ(list(CATEGORY_Other).size(), 2u);  // the receiver and the stray entry of its own category

  // Index 0 is the registered filter, so the provider's devices start at 1.
  auto tunerA = monikerAt(CATEGORY_Test, 1);
  auto tunerB = monikerAt(CATEGORY_Test, 2);
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(tunerA->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid()), S_OK);
  EXPECT_TRUE(filter);
  EXPECT_EQ(provider->created, 1);
  EXPECT_EQ(tunerB->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid()), VFW_E_NOT_FOUND);
  EXPECT_EQ(tunerA->IsEqual(tunerB.get()), S_FALSE);
  // The second moniker comes from a new enumeration, so equality goes by the device and not by the
  // object.
  EXPECT_EQ(tunerA->IsEqual(monikerAt(CATEGORY_Test, 1).get()), S_OK);

  // The graph adds a device through its moniker.
  auto graph = newGraph();
  auto graph2 = dshow::queryInterface<IFilterGraph2>(graph.get(), IID_IFilterGraph2);
  ComPtr<IBaseFilter> added;
  EXPECT_EQ(graph2->AddSourceFilterForMoniker(tunerA.get(), nullptr, u"Tuner A", added.put()), S_OK);
  // Two creations in all: the direct bind of the first tuner and the graph's own. The failed bind
  // of the second tuner added none.
  EXPECT_EQ(provider->created, 2);

  // Gone from the list; a moniker handed out before still reaches its provider.
  EXPECT_EQ(dshow::unregisterDeviceProvider(cookie), S_OK);
  EXPECT_EQ(dshow::unregisterDeviceProvider(cookie), S_FALSE);
  EXPECT_EQ(list(CATEGORY_Test).size(), 1u);
  // The stray entry goes too, since it came from the same provider, while the registered filter
  // above stays listed.
  EXPECT_TRUE(list(CATEGORY_Other, S_FALSE).empty());
  EXPECT_EQ(tunerA->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid()), S_OK);
}

}  // namespace
}  // namespace graphtest
