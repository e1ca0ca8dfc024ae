#include "platform/ks/device_provider.h"

namespace ks {

HostDeviceProvider::HostDeviceProvider(DriverHost& host, FilterCreationHook createFilter)
    : host_(host), createFilter_(std::move(createFilter)) {}

std::vector<dshow::PublishedDevice> HostDeviceProvider::listDevices(REFGUID category) {
  std::vector<dshow::PublishedDevice> out;
  for (const FilterInfo& f : host_.filters()) {
    if (!(f.category == category)) continue;
    out.push_back({f.category, f.friendlyName, f.devicePath, CLSID_Proxy, f.filterId});
  }
  return out;
}

HRESULT HostDeviceProvider::createFilter(const dshow::PublishedDevice& device, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const FilterInfo& f : host_.filters()) {
    if (f.filterId != device.key || !(f.category == device.category)) continue;
    if (!createFilter_) return E_NOTIMPL;
    return createFilter_(host_, f, riid, ppv);
  }
  return VFW_E_NOT_FOUND;
}

std::uint32_t publishHostFilters(DriverHost& host, FilterCreationHook createFilter) {
  return dshow::registerDeviceProvider(std::make_shared<HostDeviceProvider>(host, std::move(createFilter)));
}

}  // namespace ks
