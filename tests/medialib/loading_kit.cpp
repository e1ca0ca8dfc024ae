/*
 * Supplies the filters, classes, devices and registry that tests build graphs from. A sample that
 * reaches a kit input passes the base class's checks, is copied into the owning filter's list and
 * wakes whoever waits for it. Pins and created pin types are guarded by the filter's critical
 * section, received samples by a mutex of their own. Classes and devices are entered with the
 * platform as factories that make kit filters on demand, and their owners' destructors take them
 * out again, so those owners must outlive the code that looks them up.
 */
#include "tests/medialib/loading_kit.h"

#include <unistd.h>

#include <atomic>

#include "platform/com/com.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/com_ptr.h"
#include "platform/win32/registry.h"

namespace loadingkit {
namespace {

// The pointer to the filter is a plain one: the filter owns its pins, so it is there as long as
// they are.
class KitInputPin final : public CBaseInputPin {
 public:
  KitInputPin(KitFilter* filter, CCritSec* lock, const PinSpec& spec)
      : CBaseInputPin(NAME("Kit input"), filter, lock, nullptr, spec.name.c_str()), filter_(filter), spec_(spec) {}
  HRESULT Receive(IMediaSample* sample) override {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // Anything but S_OK stops here, S_FALSE included, which the base class returns while flushing.
    // Such samples are not recorded.
    if (hr != S_OK) return hr;
    filter_->record(sample);
    return S_OK;
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt == nullptr) return E_POINTER;
    // A rule given as a function decides alone, and the major type is then not looked at.
    if (spec_.accepts) return spec_.accepts(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return spec_.major == GUID_NULL || pmt->majortype == spec_.major ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

 private:
  KitFilter* filter_;
  PinSpec spec_;
};

class KitOutputPin final : public CBaseOutputPin {
 public:
  KitOutputPin(CBaseFilter* filter, CCritSec* lock, const PinSpec& spec)
      : CBaseOutputPin(NAME("Kit output"), filter, lock, nullptr, spec.name.c_str()), major_(spec.major) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt == nullptr) return E_POINTER;
    return pmt->majortype == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
    if (iPosition < 0) return E_INVALIDARG;
    // There is one type to offer, at position 0. Any later position ends the enumeration.
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pMediaType->InitMediaType();
    pMediaType->SetType(&major_);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override {
    // These are lower bounds: a request of 0 bytes becomes 4096, while one of 8192 stays as it is.
    request->cBuffers = std::max<LONG>(request->cBuffers, 1);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, 4096);
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(request, &actual);
  }

 private:
  GUID major_;
};

}  // namespace

Ref<KitFilter> KitFilter::create(std::vector<PinSpec> pins, REFCLSID clsid,
                                 std::optional<std::vector<ULONG>> pinTypes) {
  auto filter = Ref<KitFilter>::share(new KitFilter(clsid, std::move(pinTypes)));
  // Pins are added in the order of the list, which is also the index GetPin takes.
  for (const PinSpec& spec : pins) filter->addPin(spec);
  return filter;
}

KitFilter::KitFilter(REFCLSID clsid, std::optional<std::vector<ULONG>> pinTypes)
    : CBaseFilter(NAME("Kit filter"), nullptr, &lock_, clsid), pinTypes_(std::move(pinTypes)) {}

KitFilter::~KitFilter() = default;

HRESULT KitFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // The class has the interface in any case, but it is handed out only when pin types were given.
  // Otherwise the base class answers, and the filter does not pass for a BDA device.
  if (riid == IID_IBDA_Topology && pinTypes_) return GetInterface(static_cast<IBDA_Topology*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int KitFilter::GetPinCount() {
  CAutoLock lock(&lock_);
  return static_cast<int>(pins_.size());
}

CBasePin* KitFilter::GetPin(int n) {
  CAutoLock lock(&lock_);
  // An index out of range gives null, which tells a pin enumerator that it has reached the end.
  // The pointer is borrowed from the filter.
  return n >= 0 && n < static_cast<int>(pins_.size()) ? pins_[static_cast<std::size_t>(n)].get() : nullptr;
}

void KitFilter::addPin(const PinSpec& spec) {
  CAutoLock lock(&lock_);
  if (spec.dir == PINDIR_INPUT) {
    pins_.push_back(std::make_unique<KitInputPin>(this, &lock_, spec));
  } else {
    pins_.push_back(std::make_unique<KitOutputPin>(this, &lock_, spec));
  }
  // Tells enumerators already open that the set of pins has changed.
  IncrementPinVersion();
}

IPin* KitFilter::pin(const std::u16string& name) {
  CAutoLock lock(&lock_);
  for (auto& p : pins_) {
    PIN_INFO info{};
    p->QueryPinInfo(&info);
    // QueryPinInfo hands out a counted reference to the filter. Without this release each lookup
    // would keep the filter alive for good.
    if (info.pFilter) info.pFilter->Release();
    // The first pin of that name wins, and it is returned without a reference of its own, so the
    // caller must keep the filter.
    if (name == info.achName) return p.get();
  }
  return nullptr;
}

std::vector<ULONG> KitFilter::createdPinTypes() {
  CAutoLock lock(&lock_);
  return created_;
}

HRESULT KitFilter::GetPinTypes(ULONG* pulcPinTypes, ULONG ulcPinTypesMax, ULONG rgulPinTypes[]) {
  if (!pinTypes_ || pulcPinTypes == nullptr) return E_POINTER;
  *pulcPinTypes = static_cast<ULONG>(pinTypes_->size());
  // The count above is the full one even when the room is smaller: with three types and room for
  // two, it says 3 and two are written.
  for (ULONG i = 0; i < ulcPinTypesMax && i < pinTypes_->size(); ++i) rgulPinTypes[i] = (*pinTypes_)[i];
  return S_OK;
}

HRESULT KitFilter::CreatePin(ULONG ulPinType, ULONG* pulPinId) {
  if (!pinTypes_ || pulPinId == nullptr) return E_POINTER;
  {
    // The id is the index the new pin will take, so it is read before addPin appends: with two
    // pins present it is 2.
    CAutoLock lock(&lock_);
    created_.push_back(ulPinType);
    *pulPinId = static_cast<ULONG>(pins_.size());
  }
  // The first type in the list stands for the input side. With an empty list each created pin is
  // an output.
  const bool input = !pinTypes_->empty() && ulPinType == pinTypes_->front();
  // The name ends in the type's last decimal digit, so types 2 and 12 give the same name, and a
  // lookup by name finds the earlier pin.
  addPin(input
             ? in(u"Antenna " + std::u16string(1, u'0' + static_cast<char16_t>(ulPinType % 10)))
             : out(u"Transport " + std::u16string(1, u'0' + static_cast<char16_t>(ulPinType % 10)), MEDIATYPE_Stream));
  return S_OK;
}

void KitFilter::record(IMediaSample* sample) {
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  {
    std::lock_guard g(receivedMu_);
    // The bytes are copied because the allocator reuses the buffer once the sample is released. A
    // negative length counts as empty.
    received_.push_back({sample->GetSize(), std::vector<BYTE>(data, data + std::max<LONG>(length, 0))});
  }
  // Notified after the lock is dropped, so a woken waiter does not run straight into it.
  receivedCv_.notify_all();
}

std::vector<ReceivedSample> KitFilter::received() {
  std::lock_guard g(receivedMu_);
  return received_;
}

bool KitFilter::waitForSamples(std::size_t n) {
  std::unique_lock g(receivedMu_);
  // The condition is tested before waiting, so samples that came earlier count. At the timeout the
  // result is that of one last test.
  return receivedCv_.wait_for(g, std::chrono::minutes(1), [&] { return received_.size() >= n; });
}

ClassTable::~ClassTable() {
  // The test's entries go first and the platform's are entered again after them, since a test may
  // have taken over the identifier of a built-in class.
  for (const CLSID& clsid : added_) win32::unregisterBuiltinClass(clsid);
  dshow::registerBuiltinClasses();
}

void ClassTable::add(REFCLSID clsid, Make make) {
  const CLSID id = clsid;
  // The factory is called after add has returned, so it keeps its own copies of the identifier and
  // of the maker.
  win32::registerBuiltinClass(clsid, [id, make](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Ref<KitFilter> filter = make ? make() : KitFilter::create({}, id);
    // The local reference ends with the return. The one from QueryInterface keeps the filter
    // alive, and if that fails the filter goes with it, unless the maker kept one.
    return filter->QueryInterface(riid, ppv);
  });
  added_.push_back(clsid);
}

class TestDevices::Provider final : public dshow::DeviceProvider {
 public:
  explicit Provider(std::vector<TestDevice> devices) : devices_(std::move(devices)) {}
  std::vector<dshow::PublishedDevice> listDevices(REFGUID category) override {
    std::vector<dshow::PublishedDevice> out;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (devices_[i].category != category) continue;
      // The key is the place in the full list, not among the matches: with categories A, B, A a
      // listing of A gives keys 0 and 2, and createFilter looks the device up by that key.
      out.push_back({devices_[i].category, devices_[i].friendlyName, devices_[i].devicePath, GUID_NULL, i});
    }
    return out;
  }
  HRESULT createFilter(const dshow::PublishedDevice& device, REFIID riid, void** ppv) override {
    const TestDevice& d = devices_.at(device.key);
    Ref<KitFilter> filter = d.make ? d.make() : KitFilter::create({});
    {
      std::lock_guard g(mu_);
      // A reference is kept so that a test can still inspect the filter after the graph has let it
      // go. The lock covers the list alone, not the making of the filter.
      made_.push_back(filter);
    }
    return filter->QueryInterface(riid, ppv);
  }
  std::vector<Ref<KitFilter>> made() {
    std::lock_guard g(mu_);
    return made_;
  }

 private:
  std::vector<TestDevice> devices_;
  std::mutex mu_;
  std::vector<Ref<KitFilter>> made_;
};

// The provider is made before it is registered, which relies on provider_ being declared ahead of
// cookie_.
TestDevices::TestDevices(std::vector<TestDevice> devices)
    : provider_(std::make_shared<Provider>(std::move(devices))), cookie_(dshow::registerDeviceProvider(provider_)) {}

TestDevices::~TestDevices() { dshow::unregisterDeviceProvider(cookie_); }

std::vector<Ref<KitFilter>> TestDevices::made() const { return provider_->made(); }

IsolatedRegistry::IsolatedRegistry() {
  static std::atomic<int> serial{0};
  // The process id keeps test programs running side by side apart, and the serial number keeps
  // instances within one program apart.
  folder_ = std::filesystem::temp_directory_path() /
            ("medialib-loading-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  std::filesystem::create_directories(folder_ / "config");
  std::filesystem::create_directories(folder_ / "runtime");
  ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
  // Has to follow the two environment settings, so that the registry is read again with the new
  // folder in force.
  win32::registryReload();
}

IsolatedRegistry::~IsolatedRegistry() {
  std::error_code ec;
  // The form with an error code does not throw on a failed removal, which matters inside a
  // destructor.
  std::filesystem::remove_all(folder_, ec);
  win32::registryReload();
}

std::vector<std::u16string> filterNames(IUnknown* graph) {
  std::vector<std::u16string> names;
  auto fg = dshow::queryInterface<IFilterGraph>(graph, IID_IFilterGraph);
  // An object that is no filter graph gives an empty list, the same answer as a graph without
  // filters.
  if (!fg) return names;
  dshow::ComPtr<IEnumFilters> e;
  if (FAILED(fg->EnumFilters(e.put())) || !e) return names;
  IBaseFilter* f = nullptr;
  ULONG n = 0;
  while (e->Next(1, &f, &n) == S_OK) {
    FILTER_INFO info{};
    if (SUCCEEDED(f->QueryFilterInfo(&info))) {
      names.emplace_back(info.achName);
      // QueryFilterInfo adds a reference to the graph, which has to be given back as well as the
      // filter's own below.
      if (info.pGraph) info.pGraph->Release();
    }
    f->Release();
  }
  return names;
}

}  // namespace loadingkit
