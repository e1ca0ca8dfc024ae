// Publishes the driver host's filters to the system device enumerator: each filter of a present
// device shows, in each of its categories, with its friendly name and device path. Binding a
// device's moniker goes to a filter-creation hook, which the kernel-streaming proxy supplies; the
// hook receives the host's record of the filter (its host filter id opens it).
#pragma once

#include <functional>
#include <memory>

#include "platform/dshow/device_provider.h"
#include "platform/ks/host.h"

namespace ks {

// The class that stands for a kernel-streaming filter in user mode (the proxy).
DEFINE_GUID(CLSID_Proxy, 0x17CCA71B, 0xECD7, 0x11D0, 0xB9, 0x08, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);

using FilterCreationHook = std::function<HRESULT(DriverHost& host, const FilterInfo& filter, REFIID riid, void** ppv)>;

class HostDeviceProvider final : public dshow::DeviceProvider {
 public:
  // The host must outlive the provider's registration (unregister before destroying the host).
  explicit HostDeviceProvider(DriverHost& host, FilterCreationHook createFilter = {});

  std::vector<dshow::PublishedDevice> listDevices(REFGUID category) override;
  // VFW_E_NOT_FOUND once the device has gone; E_NOTIMPL while no hook is installed.
  HRESULT createFilter(const dshow::PublishedDevice& device, REFIID riid, void** ppv) override;

 private:
  DriverHost& host_;
  FilterCreationHook createFilter_;
};

// Registers a provider for `host` with the system device enumerator; returns its cookie.
std::uint32_t publishHostFilters(DriverHost& host, FilterCreationHook createFilter = {});

}  // namespace ks
