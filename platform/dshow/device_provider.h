// How a component that owns devices (the driver host) publishes their filters to the system
// device enumerator (CLSID_SystemDeviceEnum). The enumerator asks every registered provider for
// the devices of a category each time a program calls ICreateDevEnum::CreateClassEnumerator, and
// lists them after the filters registered in the registry under that category. Each device shows
// as a moniker whose property bag holds "FriendlyName", "DevicePath" and "CLSID"; binding the
// moniker to an object asks the provider to create the device's filter.
//
// A provider is held by shared_ptr: a moniker handed out before the provider was unregistered
// keeps it alive and still reaches createFilter, which then answers for a device that has gone
// (VFW_E_NOT_FOUND, say). Calls into a provider are made without any enumerator lock held, from
// any thread, so a provider may itself register, unregister or enumerate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

namespace dshow {

// One device filter as a provider publishes it.
struct PublishedDevice {
  GUID category;               // the device category (KSCATEGORY_BDA_NETWORK_TUNER, say)
  std::u16string friendlyName; // "FriendlyName" in the property bag
  std::u16string devicePath;   // "DevicePath": unique per device and category, stable while it is present
  CLSID clsid;                 // "CLSID": the class of the object that stands for the device
  std::uint64_t key = 0;       // the provider's own identifier, handed back to createFilter
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class DeviceProvider {
 public:
  virtual ~DeviceProvider() = default;
  // The devices present now in `category` (entries of another category are ignored), in the
  // order programs should see them.
  virtual std::vector<PublishedDevice> listDevices(REFGUID category) = 0;
  // Creates the filter for `device` (an entry listDevices gave) and hands out its interface
  // `riid` (usually IID_IBaseFilter) with one reference. A failure is passed to the caller of
  // IMoniker::BindToObject unchanged.
  virtual HRESULT createFilter(const PublishedDevice& device, REFIID riid, void** ppv) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Adds a provider; returns a cookie (never 0) for unregisterDeviceProvider, or 0 for a null one.
std::uint32_t registerDeviceProvider(std::shared_ptr<DeviceProvider> provider);
// Removes the provider; later enumerations no longer list its devices. S_FALSE for an unknown
// cookie.
HRESULT unregisterDeviceProvider(std::uint32_t cookie);

// A routine the enumerator runs once, on the first CreateClassEnumerator after it is set, before it
// lists anything: the component that owns the devices starts them there rather than when the
// program loads. Concurrent first queries wait for it; it must not enumerate itself. Setting it
// again arms it again (after the devices were stopped); null disarms it.
void setFirstEnumerationHook(void (*hook)());

}  // namespace dshow
