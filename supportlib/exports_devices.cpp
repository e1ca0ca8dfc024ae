// Counting and naming the digital and analog tuners, and a digital tuner's power state through
// the private-set driver family's property 0.
#include <string>

#include "filters/netprovider/private_sets.h"
#include "platform/com/com.h"
#include "platform/com/propertybag.h"
#include "platform/com/variant.h"
#include "platform/dshow/standard_classes.h"
#include "platform/ks/ks.h"
#include "platform/ksproxy/bdaiface.h"
#include "platform/ksproxy/ksproxy.h"
#include "supportlib/schedule_monitor.h"
#include "supportlib/support_state.h"

using dshow::ComPtr;
using dshow::queryInterface;
using supportlib::kUnknownName;
using supportlib::putName;
using supportlib::state;

namespace {

// Both power exports trace under this name.
constexpr char kPowerState[] = "GetDevicePowerState";
constexpr ULONG kPowerStateProperty = 0;

BOOL countCategory(REFGUID category, WORD* count) {
  // Refused before the category is enumerated, so a null count costs no device access.
  if (count == nullptr) return FALSE;
  return supportlib::countDevices(category, count) ? TRUE : FALSE;
}

// The names of the device at 1-based `index`; `devicePath` null for a category without paths.
BOOL nameDevice(REFGUID category, DWORD index, LPWSTR friendlyName, LPWSTR devicePath) {
  ComPtr<ICreateDevEnum> devEnum = supportlib::makeDeviceEnumerator();
  ComPtr<IEnumMoniker> monikers = supportlib::openCategory(devEnum.get(), category);
  // The only case that returns FALSE. The devicePath buffer is not written here, so callers cannot
  // rely on its contents.
  if (!monikers) {
    putName(friendlyName, kUnknownName);
    return FALSE;
  }
  ComPtr<IMoniker> moniker;
  // Monikers are taken one by one, so index 2 takes two and keeps the second. Index 0 never enters
  // the loop and leaves the moniker null, as does running off the end.
  for (DWORD position = 1; index != 0 && position <= index; ++position) {
    moniker = supportlib::nextMoniker(monikers.get());
    if (!moniker) break;
  }
  ComPtr<IPropertyBag> bag;
  if (!moniker || FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid())) || !bag) {
    // Index 0, past the last device, or a device whose names cannot be reached.
    putName(friendlyName, kUnknownName);
    // TRUE tells only that the category could be opened; a caller recognises a missing device by
    // the unknown name, and devicePath is again left alone.
    return TRUE;
  }
  const struct {
    LPCOLESTR property;
    LPWSTR buffer;
  } names[] = {{u"FriendlyName", friendlyName}, {u"DevicePath", devicePath}};
  // Each property stands on its own: one that cannot be read gets the unknown name while the other
  // is still filled in. A null buffer is skipped, which is how the analog export leaves out the
  // path.
  for (const auto& n : names) {
    if (n.buffer == nullptr) continue;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The type is checked again after Read, because the bag may have changed the variant. The
    // length comes from the BSTR itself, not from a search for a terminator.
    if (SUCCEEDED(bag->Read(n.property, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal != nullptr) {
      putName(n.buffer, std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
    } else {
      putName(n.buffer, kUnknownName);
    }
    // Frees the string on both branches; v is made anew for the next property.
    VariantClear(&v);
  }
  return TRUE;
}

// Adds the named tuner, gets or sets its power DWORD and takes the tuner out again.
BOOL powerState(LPCWSTR tunerFriendlyName, bool get, DWORD* value) {
  auto& s = state();
  // The tuner is added to the same shared graph the remote-control functions use, so power access
  // is refused while that graph is built.
  if (s.RemoteControlGraphBuilt != 0) return FALSE;
  if (tunerFriendlyName == nullptr || value == nullptr) return FALSE;
  if (FAILED(supportlib::InitializeGraphBuilder())) {
    supportlib::SupportTrace(kPowerState, "Could not create the instance of Filter Graph Manager !");
    return FALSE;
  }
  ComPtr<IBaseFilter> tuner;
  if (FAILED(supportlib::addTunerByFriendlyName(tunerFriendlyName, &tuner))) {
    supportlib::SupportTrace(kPowerState, "Load Tuner Filter Failed !");
    return FALSE;
  }
  // Starts as a failure so that the branches which only trace still fall through to RemoveFilter
  // and then return FALSE.
  HRESULT hr = E_FAIL;
  ComPtr<IBDA_Topology> topology = queryInterface<IBDA_Topology>(tuner.get(), IID_IBDA_Topology);
  ComPtr<IKsPropertySet> properties = queryInterface<IKsPropertySet>(tuner.get(), IID_IKsPropertySet);
  ULONG support = 0;
  // Both interfaces are required, although the power value itself travels through the property set
  // alone.
  if (!topology || !properties) {
    supportlib::SupportTrace(kPowerState, "Query IKsPropertySet Interface Failed !");
  } else if (FAILED(properties->QuerySupported(netprovider::KSPROPSETID_DevicePrivate, kPowerStateProperty,
                                               &support))) {
    supportlib::SupportTrace(kPowerState, "Power state property is not supported !");
  } else if (get) {
    ULONG returned = 0;
    hr = properties->Get(netprovider::KSPROPSETID_DevicePrivate, kPowerStateProperty, nullptr, 0, value,
                         sizeof(DWORD), &returned);
  } else {
    hr = properties->Set(netprovider::KSPROPSETID_DevicePrivate, kPowerStateProperty, nullptr, 0, value,
                         sizeof(DWORD));
  }
  // Runs on every path after the tuner was added, so the next call does not find it still in the
  // graph. The graph itself is not released here.
  if (s.graph) s.graph->RemoveFilter(tuner.get());
  return SUCCEEDED(hr) ? TRUE : FALSE;
}

}  // namespace

BOOL CountingAvailableDigitalTVComponent(WORD* count) { return countCategory(KSCATEGORY_BDA_NETWORK_TUNER, count); }

BOOL GetDigitalTVComponentFriendlyNameAndDisplayName(DWORD index, LPWSTR friendlyName, LPWSTR devicePath) {
  return nameDevice(KSCATEGORY_BDA_NETWORK_TUNER, index, friendlyName, devicePath);
}

BOOL CountingAvailableAnalogTVComponent(WORD* count) { return countCategory(AM_KSCATEGORY_TVTUNER, count); }

BOOL GetAnalogTVComponentFriendlyName(DWORD index, LPWSTR friendlyName) {
  return nameDevice(AM_KSCATEGORY_TVTUNER, index, friendlyName, nullptr);
}

// The parameter hides the imported state() inside this function; the shared state is reached only
// in powerState().
BOOL GetDTVDevicePowerState(LPCWSTR tunerFriendlyName, DWORD* state) {
  return powerState(tunerFriendlyName, true, state);
}

// The value arrives by copy and its address is passed on, so both directions can share one pointer
// parameter; Set reads through it where Get writes.
BOOL SetDTVDevicePowerState(LPCWSTR tunerFriendlyName, DWORD state) {
  return powerState(tunerFriendlyName, false, &state);
}
