// A module's classes: the class objects DllGetClassObject makes from g_Templates, aggregation
// rules, DllCanUnloadNow, and the registration AMovieDllRegisterServer2 writes and removes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/propertypage.h"
#include "platform/win32/registry.h"
#include "platform/win32/wstring.h"
#include "tests/dshow_kit/ref.h"

namespace {

// The three ids differ only in their first field. CLSID_Unknown is left out of g_Templates on
// purpose, to test the lookup that fails.
DEFINE_GUID(CLSID_TestFilter, 0x3F0A6E21, 0x1B7C, 0x4D42, 0x8E, 0x55, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F);
DEFINE_GUID(CLSID_TestPage, 0x3F0A6E22, 0x1B7C, 0x4D42, 0x8E, 0x55, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F);
DEFINE_GUID(CLSID_Unknown, 0x3F0A6E23, 0x1B7C, 0x4D42, 0x8E, 0x55, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F);

// The least a filter needs to be created through the class factory: no pins, and a lock for the
// base class. A non-null outer makes it the inner object of an aggregate.
class TestFilter final : public CBaseFilter {
 public:
  explicit TestFilter(LPUNKNOWN outer) : CBaseFilter(NAME("Test filter"), outer, &m_lock, CLSID_TestFilter) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new TestFilter(outer); }

 private:
  CCritSec m_lock;
};

class TestPage final : public CBasePropertyPage {
 public:
  explicit TestPage(LPUNKNOWN outer) : CBasePropertyPage(NAME("Test page"), outer, 103, 1) {}
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new TestPage(outer); }
};

// One exact subtype and one GUID_NULL wildcard; the registration test expects them back in this
// order.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT},
    {&MEDIATYPE_Stream, &GUID_NULL},
};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, nullptr}};
// The input pin has all its flags off and the output pin has output, zero and many on, so a flag
// lost in encoding shows up. The counts 2 and 1 must match the lengths of the type arrays.
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 2, kInputTypes},
    {u"Output", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_TestFilter, u"Test Filter", MERIT_DO_NOT_USE, 2, kPins};

int g_loads = 0;
int g_unloads = 0;
// Init routine of the page's template alone, so it must be called with that class's id and no
// other. ModuleEntry checks the two counters.
void countLoads(BOOL loading, const CLSID* clsid) {
  EXPECT_EQ(*clsid, CLSID_TestPage);
  (loading ? g_loads : g_unloads)++;
}

}  // namespace

// The module code finds this table and its count by name, so both need external linkage and stay
// outside the unnamed namespace. Only the first entry carries filter setup data; the page is
// registered as a plain class.
CFactoryTemplate g_Templates[] = {
    {u"Test Filter", &CLSID_TestFilter, TestFilter::CreateInstance, nullptr, &kFilterSetup},
    {u"Test Filter Page", &CLSID_TestPage, TestPage::CreateInstance, countLoads, nullptr},
};
// Must be kept equal to the number of entries above.
int g_cTemplates = 2;

namespace {

using dshowkit::Ref;

// Gives each test a registry of its own in a temporary folder. The process id and test name in the
// folder name keep parallel runs apart.
struct Module : ::testing::Test {
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("dshow-factory-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder / "config");
    std::filesystem::create_directories(folder / "runtime");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    // Has to follow the environment changes, so that the registry is loaded from the new folders
    // and not kept from an earlier state.
    win32::registryReload();
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    // Reloading after the folder is gone keeps this test's keys from reaching the next one.
    win32::registryReload();
  }

  // The string value of HKEY_CLASSES_ROOT\<path>, or "<absent>".
  std::u16string readString(const std::u16string& path, LPCWSTR name) {
    // A missing key, a missing value and a value that is not a string all read as absent. A null
    // name reads the key's default value.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<absent>";
    WCHAR buffer[512] = {};
    // The size is in bytes, not characters: 1024 for the 512 characters here.
    DWORD type = 0, size = sizeof(buffer);
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return u"<absent>";
    return std::u16string(buffer);
  }

  std::filesystem::path folder;
};

TEST_F(Module, ClassObjectsCreateTheTemplatesClasses) {
  const LONG baseline = CBaseObject::ObjectsActive();
  {
    // The inner scope releases every Ref before the object count is compared below.
    Ref<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_TestFilter, IID_IClassFactory, factory.putVoid()), S_OK);
    // A live class object is enough to keep the module loaded, before any filter exists.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    Ref<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.putVoid()), S_OK);
    CLSID clsid{};
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestFilter);

    void* none = nullptr;
    // The filter made for this failed request must be destroyed again, or the count at the end is
    // off by one.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, &none), E_NOINTERFACE);
    // An aggregated object may be requested only as IUnknown, so an outer together with any other
    // interface is refused.
    EXPECT_EQ(factory->CreateInstance(filter.get(), IID_IBaseFilter, &none), CLASS_E_NOAGGREGATION);
    // An outer object gets the inner object's own IUnknown.
    Ref<IUnknown> inner;
    ASSERT_EQ(factory->CreateInstance(filter.get(), IID_IUnknown, inner.putVoid()), S_OK);

    // With all three references dropped, the lock alone must keep the module loaded.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.reset();
    filter.reset();
    inner.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a server lock is held";
    Ref<IClassFactory> again;
    ASSERT_EQ(DllGetClassObject(CLSID_TestPage, IID_IClassFactory, again.putVoid()), S_OK);
    // The lock belongs to the module and not to one factory: the filter's factory took it, the
    // page's factory releases it.
    again->LockServer(FALSE);
  }
  EXPECT_EQ(CBaseObject::ObjectsActive(), baseline);
  // DllCanUnloadNow looks at the whole process, so it can answer S_OK only if nothing was alive
  // before the test.
  if (baseline == 0) {
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
  }
  void* none = nullptr;
  EXPECT_EQ(DllGetClassObject(CLSID_Unknown, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(Module, RegistrationWritesTheClassesAndTheFilterAndRemovesThem) {
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  const std::u16string filterKey = u"CLSID\\" + win32::formatGuidW(CLSID_TestFilter);
  const std::u16string pageKey = u"CLSID\\" + win32::formatGuidW(CLSID_TestPage);
  EXPECT_EQ(readString(filterKey, nullptr), u"Test Filter");
  EXPECT_EQ(readString(pageKey, nullptr), u"Test Filter Page");
  EXPECT_EQ(readString(filterKey + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  // The default value names the file that holds the class, so it has to be an existing path.
  const std::u16string server = readString(filterKey + u"\\InprocServer32", nullptr);
  EXPECT_TRUE(std::filesystem::exists(win32::toUtf8(server))) << win32::toUtf8(server);

  // This is the DirectShow filter category; the graph builder finds filters through the Instance
  // keys below it.
  const std::u16string instance =
      u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + win32::formatGuidW(CLSID_TestFilter);
  EXPECT_EQ(readString(instance, u"FriendlyName"), u"Test Filter");
  EXPECT_EQ(readString(instance, u"CLSID"), win32::formatGuidW(CLSID_TestFilter));
  const std::u16string pageInstance =
      u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + win32::formatGuidW(CLSID_TestPage);
  EXPECT_EQ(readString(pageInstance, u"FriendlyName"),
            u"<absent>")
      << "a class without filter data is no filter";

  // FilterData is binary, which readString would report as absent, so it is read directly.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, instance.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE data[1024];
  DWORD type = 0, size = sizeof(data);
  ASSERT_EQ(RegQueryValueExW(key, u"FilterData", nullptr, &type, data, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_BINARY);
  const auto filter = dshow::decodeFilterData(data, size);
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(filter->merit, MERIT_DO_NOT_USE);
  // From here the decoded pins are compared with kPins, in the same order.
  ASSERT_EQ(filter->pins.size(), 2u);
  EXPECT_EQ(filter->pins[0].name, u"Input");
  EXPECT_FALSE(filter->pins[0].output);
  ASSERT_EQ(filter->pins[0].mediaTypes.size(), 2u);
  EXPECT_EQ(filter->pins[0].mediaTypes[0].second, MEDIASUBTYPE_MPEG2_TRANSPORT);
  EXPECT_EQ(filter->pins[0].mediaTypes[1].second, GUID_NULL);
  EXPECT_TRUE(filter->pins[1].output && filter->pins[1].zero && filter->pins[1].many);
  EXPECT_EQ(filter->pins[1].mediaTypes[0].first, MEDIATYPE_Video);

  // Removal must cover both class keys and the category instance.
  ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_EQ(readString(filterKey, nullptr), u"<absent>");
  EXPECT_EQ(readString(pageKey, nullptr), u"<absent>");
  EXPECT_EQ(readString(instance, u"FriendlyName"), u"<absent>");
  // Unregistering what is not there is no error.
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
}

TEST(ModuleEntry, RunsTheInitRoutinesOnLoadAndUnload) {
  // The reason codes are those of DllMain: 1 process attach, 2 thread attach, 0 process detach.
  // The counters are never reset, so the expected 1 and 1 rely on no other test here calling the
  // entry point.
  EXPECT_TRUE(DllEntryPoint(nullptr, 1, nullptr));
  EXPECT_TRUE(DllEntryPoint(nullptr, 2, nullptr));  // a thread attaching: nothing to do
  EXPECT_TRUE(DllEntryPoint(nullptr, 0, nullptr));
  EXPECT_EQ(g_loads, 1);
  EXPECT_EQ(g_unloads, 1);
}

TEST(FilterData, RejectsEveryTruncationAndTrailingBytes) {
  const auto data = dshow::encodeFilterData(kFilterSetup);
  ASSERT_TRUE(dshow::decodeFilterData(data.data(), data.size()).has_value());
  // Tries each shorter length from empty to one byte missing. The full length was accepted just
  // above, so the cut alone causes the refusal.
  for (std::size_t n = 0; n < data.size(); ++n) EXPECT_FALSE(dshow::decodeFilterData(data.data(), n).has_value()) << n;
  auto longer = data;
  longer.push_back(0);
  EXPECT_FALSE(dshow::decodeFilterData(longer.data(), longer.size()).has_value());
  // A pin count far past anything real is refused before any pin is read.
  auto huge = data;
  // Overwrites the low three bytes of the little-endian count: 2 becomes 0x00FFFFFF, or 16,777,215
  // pins.
  huge[8] = huge[9] = huge[10] = 0xFF;
  EXPECT_FALSE(dshow::decodeFilterData(huge.data(), huge.size()).has_value());
}

}  // namespace
