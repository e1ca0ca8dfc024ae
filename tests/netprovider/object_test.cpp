// The provider as a COM object: its interfaces and where each query lands, the device filters
// that register with it, and the friendly name it keeps.
#include <gtest/gtest.h>

#include <string>

#include "filters/netprovider/netprovider.h"
#include "platform/com/memory.h"
#include "tests/dshow_kit/ref.h"

namespace {

using dshowkit::Ref;

// Checks the provider from outside as a COM client sees it: which pointer each query returns, how
// reference counts move, which ids registrations get and which friendly name is kept. Provider
// owns one non-delegating reference for the length of a test; the interfaces a test queries are
// declared after it and so are released before it. Counted objects play the device filters, so
// their count shows when the provider takes or drops a reference.
struct Provider {
  Provider() {
    HRESULT hr = E_FAIL;
    object = static_cast<CNetworkProvider*>(CNetworkProvider::OrrelNetworkProviderCreateInstance(nullptr, &hr));
    EXPECT_EQ(hr, S_OK);
    // By the DirectShow base-class convention a new object starts with no reference. This one
    // keeps it alive, and the destructor gives it back.
    object->NonDelegatingAddRef();
  }
  ~Provider() { object->NonDelegatingRelease(); }
  template <typename T>
  Ref<T> query(REFIID iid) {
    Ref<T> r;
    // The HRESULT is dropped, so a caller learns of a refused interface only from the Ref being
    // empty.
    object->NonDelegatingQueryInterface(iid, r.putVoid());
    return r;
  }
  CNetworkProvider* object = nullptr;
};

// An object that counts its references.
struct Counted final : IUnknown {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Nothing is deleted at zero: these objects live on a test's stack, and their count can still be
  // read after the provider has gone.
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  // Starts at 1 for the test's own hold, so a registered object reads 2.
  int refs = 1;
};

TEST(ProviderObject, AnswersItsInterfacesAndTheInnerFilterLeadsBackToTheOuterObject) {
  Provider p;
  auto provider = p.query<IOrrelNetworkProvider>(IID_IOrrelNetworkProvider);
  auto name = p.query<IOrrelDeviceFilterName>(IID_IOrrelDeviceFilterName);
  auto network = p.query<IBDA_NetworkProvider>(IID_IBDA_NetworkProvider);
  auto pages = p.query<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
  auto filter = p.query<IBaseFilter>(IID_IBaseFilter);
  ASSERT_TRUE(provider && name && network && pages && filter);
  // The inner cast picks the IBaseFilter part of the filter object first; comparing raw addresses
  // without it could fail for one and the same object.
  EXPECT_EQ(static_cast<void*>(filter.get()), static_cast<void*>(static_cast<IBaseFilter*>(p.object->filter())));

  // The inner filter's other interfaces are not the object's.
  void* none = reinterpret_cast<void*>(1);
  // The pointer starts as a non-null value, so the null check that follows proves that the refusal
  // wrote to it.
  EXPECT_EQ(p.object->NonDelegatingQueryInterface(IID_IMediaFilter, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // Through the inner filter's pointer, the outer object answers.
  Ref<IOrrelNetworkProvider> viaFilter;
  ASSERT_EQ(filter->QueryInterface(IID_IOrrelNetworkProvider, viaFilter.putVoid()), S_OK);
  EXPECT_EQ(viaFilter.get(), provider.get());

  CLSID clsid{};
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_OrrelNetworkProvider);
  ASSERT_EQ(p.query<IPersist>(IID_IPersist)->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_OrrelNetworkProvider);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_OrrelNetworkProviderProperty);
  // GetPages allocates the array, and by the COM rule for CAUUID the caller frees it.
  CoTaskMemFree(list.pElems);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);

  // The standard network-provider calls are accepted and leave their outputs alone.
  EXPECT_EQ(network->PutSignalSource(7), S_OK);
  // A marker value: an output left alone can be told from one set to 0. The CLSID preset in type
  // serves the same purpose.
  ULONG source = 99;
  EXPECT_EQ(network->GetSignalSource(&source), S_OK);
  EXPECT_EQ(source, 99u);
  GUID type = CLSID_OrrelNetworkProvider;
  EXPECT_EQ(network->GetNetworkType(&type), S_OK);
  EXPECT_EQ(type, CLSID_OrrelNetworkProvider);

  // The pin: "Antenna Pin", an output that counts its own references.
  PIN_INFO info{};
  IPin* pin = p.object->filter()->GetPin(0);
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(p.object->filter()->GetPin(1), nullptr);
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Antenna Pin");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  // QueryPinInfo returns pFilter with a reference added, which has to be given back here.
  info.pFilter->Release();
  EXPECT_EQ(pin->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin->EndFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin->Release(), 0u);  // never below zero
}

TEST(ProviderObject, CreationWithoutAResultPointerMakesNoObject) {
  EXPECT_EQ(CNetworkProvider::OrrelNetworkProviderCreateInstance(nullptr, nullptr), nullptr);
}

TEST(ProviderObject, RegistrationsGetIdsZeroAndOneAndHoldTheirFilterUntilRemoved) {
  Counted a, b;
  {
    Provider p;
    auto network = p.query<IBDA_NetworkProvider>(IID_IBDA_NetworkProvider);
    ULONG id = 99;
    EXPECT_EQ(network->RegisterDeviceFilter(nullptr, &id), E_POINTER);
    EXPECT_EQ(network->RegisterDeviceFilter(&a, nullptr), E_POINTER);
    // Neither refusal wrote the id, and the first accepted registration still gets 0, so a refusal
    // uses up no id.
    EXPECT_EQ(id, 99u);
    ASSERT_EQ(network->RegisterDeviceFilter(&a, &id), S_OK);
    EXPECT_EQ(id, 0u);
    ASSERT_EQ(network->RegisterDeviceFilter(&b, &id), S_OK);
    EXPECT_EQ(id, 1u);
    // One reference is the test's own and one is the registration's.
    EXPECT_EQ(a.refs, 2);
    EXPECT_EQ(network->UnRegisterDeviceFilter(0), S_OK);
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(network->UnRegisterDeviceFilter(0), S_OK);  // an unknown id changes nothing
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(p.object->registrations(), std::vector<ULONG>{1});
    // Ids are never reused.
    ASSERT_EQ(network->RegisterDeviceFilter(&a, &id), S_OK);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(b.refs, 2);
  }
  // The object releases what is still registered when it goes.
  EXPECT_EQ(a.refs, 1);
  EXPECT_EQ(b.refs, 1);
}

TEST(ProviderObject, FriendlyNamesAreKeptWithinTheirFieldAndAnEmptyOneKeepsThePrevious) {
  Provider p;
  auto name = p.query<IOrrelDeviceFilterName>(IID_IOrrelDeviceFilterName);
  EXPECT_EQ(name->SetDeviceFilterFriendlyName(u"Tuner A"), S_OK);
  EXPECT_EQ(p.object->friendlyName(), u"Tuner A");
  EXPECT_EQ(name->SetDeviceFilterFriendlyName(u""), S_OK);
  EXPECT_EQ(name->SetDeviceFilterFriendlyName(nullptr), S_OK);
  EXPECT_EQ(p.object->friendlyName(), u"Tuner A");

  struct Case {
    std::size_t units;
    std::size_t kept;
  };
  // At most 256 UTF-16 units are kept: 255 and 256 survive whole, 300 is cut to 256. The 3-unit
  // name comes last to show that a shorter name leaves no tail of the longer one before it.
  for (const Case c : {Case{255, 255}, Case{256, 256}, Case{300, 256}, Case{3, 3}}) {
    const std::u16string text(c.units, u'N');
    EXPECT_EQ(name->SetDeviceFilterFriendlyName(text.c_str()), S_OK);
    EXPECT_EQ(p.object->friendlyName(), text.substr(0, c.kept)) << c.units << " units";
  }
}

}  // namespace
