// The remote-control graph: the system's network provider in front of one tuner filter, with the
// provider's driver family set to the one that carries that tuner's remote keys.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "platform/com/com.h"
#include "platform/ks/ks.h"
#include "platform/ksproxy/bdaiface.h"
#include "supportlib/schedule_monitor.h"
#include "supportlib/support_state.h"

using supportlib::state;
using supportlib::SupportTrace;

namespace supportlib {
namespace {

// These names label the trace lines; the tuner and provider steps trace under their own, so a
// failed construct shows which step gave up.
constexpr char kConstruct[] = "ConstructRemoteControlFilterGraph";
constexpr char kLoadRemoteControl[] = "LoadTVRemoteControlDeviceFilter";
constexpr char kLoadNetworkProvider[] = "LoadNetworkProvider";
constexpr WCHAR kNetworkProviderGraphName[] = u"Orrel's Network Provider";

// A BDA tuner has exactly two pin types: the antenna input and the transport output.
constexpr ULONG kTunerPinTypes = 2;

// Tuners whose remote keys each kind carries, by exact friendly name. The kinds are tried in this
// order, so a name on two lists takes the first.
constexpr std::array<std::u16string_view, 10> kKind0Tuners{
    u"ISDB-T Alps Nim receiver",          u"ISDB-T Alps TDPJ4 Nim receiver",  u"ISDB-T NewPort Media Nim receiver",
    u"ISDB-T Japan Fujitsu Nim receiver", u"ISDB-T Brazil Fujitsu Nim receiver", u"ISDB-T Toshiba Nim receiver",
    u"ISDB-T 1 Segment Fujitsu Tuner",    u"ISDB-T 13 Segment Fujitsu Tuner", u"CDMB-T LGS8GL5 receiver",
    u"ATSC LGDT3303 receiver"};
constexpr std::array<std::u16string_view, 4> kKind1Tuners{u"Newport Media DVB-T TV Tuner",
                                                          u"ISDB-T 1 Segment Fujitsu Tuner",
                                                          u"ISDB-T 13 Segment Fujitsu Tuner",
                                                          u"Solvane USB adapter BDA Tuner"};
constexpr std::array<std::u16string_view, 1> kKind4Tuners{u"XK206 BDA Tuner Filter"};

template <std::size_t N>
bool listed(const std::array<std::u16string_view, N>& names, std::u16string_view name) {
  // Names are compared in at most kNameUnits units, so a list entry longer than that could never
  // match. The comparison is exact, including case and spaces.
  name = name.substr(0, std::min(name.size(), kNameUnits));
  for (std::u16string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

bool CheckSolvaneSupportRemoteControlDevice(std::u16string_view name) { return listed(kKind0Tuners, name); }
bool CheckEmpiaSupportRemoteControlDevice(std::u16string_view name) { return listed(kKind1Tuners, name); }
bool CheckRemoteControlKindFourDevice(std::u16string_view name) { return listed(kKind4Tuners, name); }

// Sets the flag of the tuner's kind; false when the tuner carries no kind.
bool chooseKind(std::u16string_view name) {
  SupportState& s = state();
  // The assignment yields true, so one statement both sets the flag and reports success.
  if (CheckSolvaneSupportRemoteControlDevice(name)) return s.kind0 = true;
  if (CheckEmpiaSupportRemoteControlDevice(name)) return s.kind1 = true;
  if (CheckRemoteControlKindFourDevice(name)) return s.kind4 = true;
  return false;
}

// Gives the tuner an input pin of its first and an output pin of its second pin type where it
// has none yet.
HRESULT prepareTunerPins(IBaseFilter* tuner) {
  ComPtr<IBDA_Topology> topology = queryInterface<IBDA_Topology>(tuner, IID_IBDA_Topology);
  if (!topology) {
    SupportTrace(kLoadRemoteControl, "Query IBDA_Topology Interface Failed !");
    return E_FAIL;
  }
  ULONG types[kTunerPinTypes] = {};
  ULONG typeCount = 0;
  HRESULT hr = topology->GetPinTypes(&typeCount, kTunerPinTypes, types);
  // The types array holds two entries and the loop below uses both, so any other count is refused.
  if (FAILED(hr) || typeCount != kTunerPinTypes) {
    SupportTrace(kLoadRemoteControl, "NumberOfPinType != 2");
    // A wrong count can come with a success code, which must become a failure or the caller would
    // carry on.
    return FAILED(hr) ? hr : E_FAIL;
  }
  ComPtr<IEnumPins> pins;
  if (FAILED(tuner->EnumPins(pins.put())) || !pins) return E_FAIL;
  // Each pass takes the next existing pin, whatever its direction. With one pin present, pass 0
  // finds it and pass 1 creates one of types[1]; with none, both are created.
  for (ULONG i = 0; i < kTunerPinTypes; ++i) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (pins->Next(1, &pin, &fetched) == S_OK && pin != nullptr) {
      // Next hands over a reference; only the pin's existence matters here, so it is given back at
      // once.
      pin->Release();
      continue;
    }
    ULONG pinId = 0;
    hr = topology->CreatePin(types[i], &pinId);
    if (FAILED(hr)) {
      SupportTrace(kLoadRemoteControl, i == 0 ? "Create Input PIN Failed !" : "Create Output PIN Failed !");
      return hr;
    }
  }
  return S_OK;
}

HRESULT LoadTVRemoteControlDeviceFilter(LPCWSTR friendlyName) {
  SupportState& s = state();
  HRESULT hr = addTunerByFriendlyName(friendlyName, &s.tuner);
  if (FAILED(hr)) {
    SupportTrace(kLoadRemoteControl, "Load TV Device Filter Failed !");
    return hr;
  }
  // Set before the pins are prepared: if that step fails, the filter is already in the graph and
  // the cleanup in BuildRemoteControlGraph must know to remove it.
  s.tunerAdded = true;
  return prepareTunerPins(s.tuner.get());
}

HRESULT LoadNetworkProvider() {
  SupportState& s = state();
  HRESULT hr = CoCreateInstance(CLSID_OrrelNetworkProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                s.networkProvider.putVoid());
  if (FAILED(hr) || !s.networkProvider) {
    // Covers a success code without an object too, which the return below turns into E_FAIL.
    s.networkProvider.reset();
    SupportTrace(kLoadNetworkProvider, "Couldn't Load Orrel Vane Network Provider Filter !");
    return FAILED(hr) ? hr : E_FAIL;
  }
  hr = s.graph->AddFilter(s.networkProvider.get(), kNetworkProviderGraphName);
  if (FAILED(hr)) {
    // The filter never entered the graph, so dropping the reference is all the cleanup it needs;
    // networkProviderAdded stays unset.
    s.networkProvider.reset();
    return hr;
  }
  s.networkProviderAdded = true;
  return S_OK;
}

// The pins of `filter` in `direction` that are not connected.
std::vector<ComPtr<IPin>> freePins(IBaseFilter* filter, PIN_DIRECTION direction) {
  std::vector<ComPtr<IPin>> out;
  ComPtr<IEnumPins> e;
  // Failure gives an empty list, so the connecting loops simply find nothing to try.
  if (FAILED(filter->EnumPins(e.put())) || !e) return out;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (e->Next(1, &pin, &fetched) == S_OK && pin != nullptr) {
    // adopt takes over the reference Next returned, so a pin that is not kept is released at the
    // end of the pass.
    ComPtr<IPin> p = ComPtr<IPin>::adopt(pin);
    pin = nullptr;
    PIN_DIRECTION d;
    ComPtr<IPin> partner;
    // ConnectedTo fails on a pin without a partner, and that failure is what marks it as free.
    if (SUCCEEDED(p->QueryDirection(&d)) && d == direction && FAILED(p->ConnectedTo(partner.put()))) {
      out.push_back(std::move(p));
    }
  }
  return out;
}

// Tries each free output with each free input and stops at the first pair that connects. The null
// media type leaves the format to the pins.
HRESULT AutoConnectFilterEachOther(IBaseFilter* upstream, IBaseFilter* downstream) {
  SupportState& s = state();
  for (const ComPtr<IPin>& out : freePins(upstream, PINDIR_OUTPUT)) {
    for (const ComPtr<IPin>& in : freePins(downstream, PINDIR_INPUT)) {
      if (SUCCEEDED(s.graph->ConnectDirect(out.get(), in.get(), nullptr))) return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT BuildRemoteControlGraph(LPCWSTR friendlyName) {
  SupportState& s = state();
  HRESULT hr = InitializeGraphBuilder();
  if (SUCCEEDED(hr)) hr = LoadTVRemoteControlDeviceFilter(friendlyName);
  if (SUCCEEDED(hr)) hr = LoadNetworkProvider();
  // Undoes everything, including the CoInitialize made by ConstructRemoteControlFilterGraph, so
  // that caller must not uninitialise again. The provider needs no removal: it is the last step
  // that can fail, and it drops its own reference when it does.
  if (FAILED(hr)) {
    if (s.tunerAdded && s.graph) s.graph->RemoveFilter(s.tuner.get());
    s.tunerAdded = false;
    s.tuner.reset();
    UnInitializeGraphBuilder();
    CoUninitialize();
    return hr;
  }
  // A graph whose pins do not connect still counts as built: the keys of kind 4 do not travel
  // through the tuner.
  AutoConnectFilterEachOther(s.networkProvider.get(), s.tuner.get());
  // Set only once the tuner and provider are in the graph, because
  // DestructRemoteControlFilterGraph takes it as proof that there is a COM initialisation to
  // return.
  s.RemoteControlGraphBuilt = 1;
  return S_OK;
}

void TearRemoteControlGraph() {
  SupportState& s = state();
  if (s.graph) {
    // Filters leave the graph while their references are still held, and every reference is
    // dropped before CoUninitialize. Releasing a COM object after that call could run code that is
    // already unloaded.
    if (s.tunerAdded) s.graph->RemoveFilter(s.tuner.get());
    if (s.networkProviderAdded) s.graph->RemoveFilter(s.networkProvider.get());
  }
  s.tunerAdded = false;
  s.networkProviderAdded = false;
  s.tuner.reset();
  s.networkProvider.reset();
  UnInitializeGraphBuilder();
  CoUninitialize();
}

// Queried for each call and not stored, so teardown has no extra reference to release.
ComPtr<IOrrelNetworkProvider> providerInterface() {
  return queryInterface<IOrrelNetworkProvider>(state().networkProvider.get(), IID_IOrrelNetworkProvider);
}

HRESULT SetRemoteControlKind(DWORD kind) {
  ComPtr<IOrrelNetworkProvider> provider = providerInterface();
  if (!provider) return DTV_NETWORK_UNKNOWN;
  return provider->SetBDADeviceDriverCompanyType(kind);
}

HRESULT GetRemoteControlInputKey(DWORD kind, WORD* code, BYTE* key) {
  ComPtr<IOrrelNetworkProvider> provider = providerInterface();
  if (!provider) return E_FAIL;
  return provider->GetRemoteControlKey(kind, code, key);
}

}  // namespace
}  // namespace supportlib

BOOL ConstructRemoteControlFilterGraph() {
  using namespace supportlib;
  SupportState& s = state();
  // A second construct would leak the first graph and its receive thread: tear it down first.
  if (s.RemoteControlGraphBuilt != 0) DestructRemoteControlFilterGraph();
  // From here on each failing exit must balance this call: the two early ones below do it
  // themselves, and BuildRemoteControlGraph does it for the last. On success it stays open until
  // the graph is torn down.
  if (FAILED(CoInitialize(nullptr))) return FALSE;
  WORD count = 0;
  if (!countDevices(KSCATEGORY_BDA_NETWORK_TUNER, &count)) {
    CoUninitialize();
    return FALSE;
  }
  std::u16string chosen;
  // Device indexes start at 1. The search ends at the first tuner with a known kind: with three
  // tuners and the second one listed, the third is never looked at.
  for (DWORD index = 1; index <= count && chosen.empty(); ++index) {
    std::u16string name = digitalTunerName(index);
    if (chooseKind(name)) chosen = std::move(name);
  }
  if (chosen.empty()) {
    CoUninitialize();
    return FALSE;
  }
  if (FAILED(BuildRemoteControlGraph(chosen.c_str()))) {
    SupportTrace(kConstruct, "CreateRemoteControlFilterGraph Fail");
    // No CoUninitialize here, since the failed build has already called it. The flags must go, or
    // GetRemoteControl would ask a provider that is not there.
    s.kind0 = s.kind1 = s.kind4 = false;
    return FALSE;
  }
  // chooseKind has set one flag, so the last branch means kind4. The result is not checked: the
  // graph stays built and the call succeeds even if the provider refuses the kind.
  SetRemoteControlKind(s.kind0 ? kRemoteKindPrivateSet : s.kind1 ? kRemoteKindEmpia : kRemoteKindInfrared);
  return TRUE;
}

BOOL DestructRemoteControlFilterGraph() {
  using namespace supportlib;
  SupportState& s = state();
  s.kind0 = s.kind1 = s.kind4 = false;
  // Read before the flag is cleared, because the choice of teardown below depends on the old
  // value.
  const bool built = s.RemoteControlGraphBuilt != 0;
  s.RemoteControlGraphBuilt = 0;
  // Only a built graph holds a COM initialisation to give back.
  if (built) {
    TearRemoteControlGraph();
  } else {
    // The power-state exports also call InitializeGraphBuilder, so there can be a graph to drop
    // without a built one. No COM initialisation belongs to it here.
    UnInitializeGraphBuilder();
  }
  return TRUE;
}

BOOL GetRemoteControl(WORD* code, BYTE* key) {
  using namespace supportlib;
  if (code == nullptr || key == nullptr) return FALSE;
  const SupportState& s = state();
  DWORD kind;
  // Turns the flag chosen at construct time into the kind the provider expects, the same mapping
  // as in ConstructRemoteControlFilterGraph; the two must stay in step.
  if (s.kind0) {
    kind = kRemoteKindPrivateSet;
  } else if (s.kind1) {
    kind = kRemoteKindEmpia;
  } else if (s.kind4) {
    kind = kRemoteKindInfrared;
  } else {
    // No flag is set before a successful construct or after a destruct, so the provider is not
    // queried then.
    return FALSE;
  }
  return SUCCEEDED(GetRemoteControlInputKey(kind, code, key)) ? TRUE : FALSE;
}
