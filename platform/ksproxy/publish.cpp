// The in-process transport to the driver host, proxy creation, and publishing the host's filters
// to the system device enumerator with the proxy as their filter.
#include "platform/com/com.h"
#include "platform/com/propertybag.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/device_provider.h"
#include "platform/ksproxy/internal.h"

namespace ksproxy {

namespace {

class InProcessTransport final : public KsTransport {
 public:
  explicit InProcessTransport(ks::DriverHost& host) : m_host(host) {}
  NTSTATUS deviceIoControl(ULONG handle, ULONG code, const void* input, ULONG inputLength, void* output,
                           ULONG outputLength, ULONG* bytesReturned) override {
    return m_host.deviceIoControl(handle, code, input, inputLength, output, outputLength, bytesReturned);
  }

 private:
  ks::DriverHost& m_host;
};

}  // namespace

std::shared_ptr<KsTransport> inProcessTransport(ks::DriverHost& host) {
  return std::make_shared<InProcessTransport>(host);
}

HRESULT createProxyFilter(std::shared_ptr<KsTransport> transport, const ks::FilterInfo& filter, REFIID riid,
                          void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  detail::CKsProxyFilter* proxy = nullptr;
  HRESULT hr = detail::CKsProxyFilter::Create(std::move(transport), filter, &proxy);
  if (FAILED(hr)) return hr;
  hr = proxy->NonDelegatingQueryInterface(riid, ppv);
  proxy->NonDelegatingRelease();
  return hr;
}

std::uint32_t publishHostFilters(ks::DriverHost& host) { return publishHostFilters(host, inProcessTransport(host)); }

std::uint32_t publishHostFilters(ks::DriverHost& host, std::shared_ptr<KsTransport> transport) {
  return ks::publishHostFilters(host, [transport](ks::DriverHost&, const ks::FilterInfo& filter, REFIID riid,
                                                  void** ppv) { return createProxyFilter(transport, filter, riid, ppv); });
}

namespace {

std::u16string readString(IPropertyBag* bag, LPCOLESTR name) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  if (FAILED(bag->Read(name, &v, nullptr))) return {};
  std::u16string text = v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"";
  VariantClear(&v);
  return text;
}

}  // namespace

HRESULT bindPublishedFilter(REFGUID category, const std::u16string& friendlyName, IBaseFilter** filter,
                            std::u16string* devicePath) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  dshow::ComPtr<ICreateDevEnum> devEnum;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devEnum.putVoid());
  if (FAILED(hr)) return hr;
  dshow::ComPtr<IEnumMoniker> monikers;
  if (devEnum->CreateClassEnumerator(category, monikers.put(), 0) != S_OK) return VFW_E_NOT_FOUND;
  IMoniker* m = nullptr;
  ULONG fetched = 0;
  while (monikers->Next(1, &m, &fetched) == S_OK) {
    auto moniker = dshow::ComPtr<IMoniker>::adopt(m);
    dshow::ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()))) continue;
    if (readString(bag.get(), u"FriendlyName") != friendlyName) continue;
    if (devicePath) *devicePath = readString(bag.get(), u"DevicePath");
    return moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  }
  return VFW_E_NOT_FOUND;
}

}  // namespace ksproxy
