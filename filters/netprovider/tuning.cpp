// Tuning, signal status and network-type detection: each call finds the tuner filter again by
// walking the graph the provider's filter belongs to, in the graph's filter order.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "filters/netprovider/graph_walk.h"
#include "filters/netprovider/netprovider.h"
#include "filters/netprovider/private_sets.h"
#include "filters/netprovider/trace.h"
#include "outside/bda2800/bda2800.h"
#include "platform/ksproxy/ksproxy.h"

using netprovider::FilterList;
using netprovider::Held;
using netprovider::NetworkProviderTrace;

namespace {

// These limits size the local arrays and are also passed to the driver as the room available, so
// the two uses must stay equal.
constexpr ULONG kMaxNodeTypes = 10;
constexpr ULONG kMaxNodeInterfaces = 10;
constexpr ULONG kMaxNodeDescriptors = 3;
// Node type numbers given to findControlNode, which relies on the tuner being 0 and the
// demodulator 1.
constexpr ULONG kRfTunerNode = 0;
constexpr ULONG kDemodulatorNode = 1;
// ATSC tuning subtracts the pilot offset, 1.75 MHz, from the requested frequency.
constexpr std::uint64_t kAtscPilotOffsetHz = 1'750'000;

using netprovider::kEmpiaInstanceBytes;
using netprovider::KSPROPSETID_EmpiaBdaExtension;
constexpr ULONG kEmpiaNetworkModeId = netprovider::kEmpiaNetworkMode;

// The Empia bridge's network-mode code of `filter`, from the first output pin that gives a known
// value.
std::optional<DWORD> empiaBridgeMode(IBaseFilter* filter) {
  Held<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put())) || !pins) return std::nullopt;
  IPin* raw = nullptr;
  ULONG fetched = 0;
  while (pins->Next(1, &raw, &fetched) == S_OK && raw) {
    // The holder takes over the reference from Next, so every continue below lets the pin go.
    // Clearing raw makes the loop condition test what the next call delivers, not the previous
    // pin.
    Held<IPin> pin(raw);
    raw = nullptr;
    PIN_DIRECTION dir{};
    if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
    Held<IKsPropertySet> set;
    if (FAILED(pin->QueryInterface(IID_IKsPropertySet, set.putVoid())) || !set) continue;
    ULONG support = 0;
    // Either support bit is enough to try the read; if Get then fails, the search moves on to the
    // next pin.
    if (FAILED(set->QuerySupported(KSPROPSETID_EmpiaBdaExtension, kEmpiaNetworkModeId, &support)) ||
        (support & (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET)) == 0)
      continue;
    BYTE instance[kEmpiaInstanceBytes] = {};
    DWORD value = 0;
    ULONG returned = 0;
    if (FAILED(set->Get(KSPROPSETID_EmpiaBdaExtension, kEmpiaNetworkModeId, instance, sizeof instance, &value,
                        sizeof value, &returned)))
      continue;
    // A value that bridgeModeCode does not know does not end the search, since a later output pin
    // may still give a known one.
    if (auto code = netprovider::bridgeModeCode(value)) return code;
  }
  return std::nullopt;
}

}  // namespace

// QueryFilterInfo adds a reference to the graph it returns, and that reference passes to the
// caller, which is why the callers put the result straight into a Held. Null means there is no
// filter or it is not in a graph.
IFilterGraph* CNetworkProvider::graph() {
  if (!m_filter) return nullptr;
  FILTER_INFO info{};
  if (FAILED(m_filter->QueryFilterInfo(&info))) return nullptr;
  return info.pGraph;
}

// Returns the first filter in graph order whose device control answers CheckChanges with exactly
// S_OK. Another success code such as S_FALSE counts as a refusal and is recorded as E_FAIL. If no
// filter qualifies, the caller gets the last filter's failure, or E_FAIL for an empty list.
HRESULT CNetworkProvider::findChangeControl(IBDA_DeviceControl** control) {
  *control = nullptr;
  Held<IFilterGraph> g(graph());
  if (!g) return E_FAIL;
  FilterList list(g.p);
  HRESULT last = E_FAIL;
  for (IBaseFilter* f : list.filters) {
    Held<IBDA_DeviceControl> device;
    HRESULT hr = f->QueryInterface(IID_IBDA_DeviceControl, device.putVoid());
    if (FAILED(hr) || !device) {
      last = FAILED(hr) ? hr : E_FAIL;
      continue;
    }
    hr = device->CheckChanges();
    if (hr == S_OK) {
      *control = std::exchange(device.p, nullptr);
      return S_OK;
    }
    last = FAILED(hr) ? hr : E_FAIL;
  }
  return last;
}

// Tries each filter in turn: topology, node types, the node's interfaces, its control object, and
// finally the wanted interface on that object. A failure at any step only moves on to the next
// filter, so the result is the first complete match or else the last failure seen. On success the
// caller owns the reference in *node.
HRESULT CNetworkProvider::findControlNode(ULONG nodeType, REFIID iid, void** node) {
  *node = nullptr;
  Held<IFilterGraph> g(graph());
  if (!g) return E_FAIL;
  FilterList list(g.p);
  HRESULT last = E_FAIL;
  for (IBaseFilter* f : list.filters) {
    Held<IBDA_Topology> topology;
    HRESULT hr = f->QueryInterface(IID_IBDA_Topology, topology.putVoid());
    if (FAILED(hr) || !topology) {
      last = FAILED(hr) ? hr : E_FAIL;
      continue;
    }
    ULONG types[kMaxNodeTypes] = {};
    ULONG typeCount = 0;
    hr = topology->GetNodeTypes(&typeCount, kMaxNodeTypes, types);
    if (FAILED(hr)) {
      last = hr;
      continue;
    }
    // A filter with fewer than two node types has no separate demodulator node, so its node 0 is
    // asked instead. With nodeType 1, a typeCount of 1 gives type 0 and a typeCount of 2 gives
    // type 1.
    const ULONG type = (nodeType == kDemodulatorNode && typeCount < 2) ? kRfTunerNode : nodeType;
    GUID interfaces[kMaxNodeInterfaces] = {};
    ULONG interfaceCount = 0;
    // The returned list is not examined; the call only has to succeed for this node type before
    // its control object is requested.
    hr = topology->GetNodeInterfaces(type, &interfaceCount, kMaxNodeInterfaces, interfaces);
    if (FAILED(hr)) {
      last = hr;
      continue;
    }
    Held<IUnknown> control;
    // The first two arguments are the input and output pin ids, here fixed at 0 and 1, between
    // which the node lies.
    hr = topology->GetControlNode(0, 1, type, control.put());
    if (FAILED(hr) || !control) {
      last = FAILED(hr) ? hr : E_FAIL;
      continue;
    }
    hr = control->QueryInterface(iid, node);
    if (SUCCEEDED(hr) && *node) return S_OK;
    last = FAILED(hr) ? hr : E_FAIL;
  }
  return last;
}

// Gathers what the network-type rules need to know about the device. Only an Empia device with a
// bridge is asked for its ids, and GetDeviceVIDPID reports success as 0; otherwise bridgeVidPid is
// not assigned here.
netprovider::DeviceIdentity CNetworkProvider::deviceIdentity() const {
  netprovider::DeviceIdentity d;
  d.companyType = m_companyType;
  d.vendorId = m_vendorId;
  d.productId = m_productId;
  d.friendlyName = friendlyName();
  if (m_companyType == BDA_COMPANY_EMPIA && m_bridge) {
    WORD vendor = 0;
    WORD product = 0;
    if (m_bridge->GetDeviceVIDPID(&vendor, &product) == 0) d.bridgeVidPid = std::pair<WORD, WORD>{vendor, product};
  }
  return d;
}

// Takes the answer of the first filter whose node descriptors are recognised. Finding none is
// still S_OK with DTV_NETWORK_UNKNOWN, so callers must look at the value as well as the result.
// Without a graph the call fails and leaves *networkType untouched.
HRESULT CNetworkProvider::GetBDADeviceNetworkType(DWORD* networkType) {
  if (!networkType) return E_POINTER;
  Held<IFilterGraph> g(graph());
  if (!g) return E_FAIL;
  *networkType = DTV_NETWORK_UNKNOWN;
  FilterList list(g.p);
  const netprovider::DeviceIdentity device = deviceIdentity();
  for (IBaseFilter* f : list.filters) {
    Held<IBDA_Topology> topology;
    if (FAILED(f->QueryInterface(IID_IBDA_Topology, topology.putVoid())) || !topology) continue;
    BDANODE_DESCRIPTOR descriptors[kMaxNodeDescriptors] = {};
    ULONG count = 0;
    if (FAILED(topology->GetNodeDescriptors(&count, kMaxNodeDescriptors, descriptors))) continue;
    // The count is the filter's whole number of nodes; only the room given was filled.
    const ULONG filled = std::min(count, kMaxNodeDescriptors);
    // Left uninitialised beyond `filled`, so the span passed on must be cut to that length.
    GUID functions[kMaxNodeDescriptors];
    for (ULONG i = 0; i < filled; ++i) functions[i] = descriptors[i].guidFunction;
    // The bridge query is passed as a callable, so the walk over the filter's pins happens only if
    // the rules ask for it. It captures f by value and is meant for use during this call.
    const auto code = netprovider::networkTypeOfDescriptors(std::span<const GUID>(functions, filled), device,
                                                            [f] { return empiaBridgeMode(f); });
    if (code) {
      *networkType = *code;
      break;
    }
  }
  return S_OK;
}

// Opens and commits an empty change set, then opens a second one that carries the new values. The
// tuner node and network type are looked up inside that second set. A device call that fails
// returns at once, while a failed lookup or a bad frequency is kept in `pending` until the set is
// closed.
HRESULT CNetworkProvider::TuneChannel(const TuneChannelRequest* request) {
  if (!request) return E_POINTER;
  Held<IBDA_DeviceControl> device;
  HRESULT hr = findChangeControl(device.put());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = device->StartChanges())) return hr;
  if (FAILED(hr = device->CommitChanges())) return hr;
  if (FAILED(hr = device->StartChanges())) return hr;

  // A failure found before anything is written still closes the change set; the call then
  // reports that failure, not the commit's success.
  HRESULT pending = S_OK;
  Held<IBDA_FrequencyFilter> frequency;
  DWORD type = DTV_NETWORK_UNKNOWN;
  pending = findControlNode(kRfTunerNode, IID_IBDA_FrequencyFilter, frequency.putVoid());
  if (SUCCEEDED(pending)) pending = GetBDADeviceNetworkType(&type);
  if (SUCCEEDED(pending)) {
    TuneChannelRequest stored = *request;
    if (type == DTV_NETWORK_ATSC) {
      // A frequency at or below the pilot offset, or one whose hertz do not fit, names no channel.
      const std::uint64_t hz = std::uint64_t{request->Multiplier} * request->Frequency;
      if (hz < kAtscPilotOffsetHz || hz - kAtscPilotOffsetHz > 0xFFFFFFFFu)
        pending = E_INVALIDARG;
      else
        stored = {static_cast<DWORD>(hz - kAtscPilotOffsetHz), 1, kNoBandwidth};
    }
    if (SUCCEEDED(pending)) {
      // Recorded before the driver is called, so GetTuneChannelRequest reports this request even
      // if one of the writes below fails. For ATSC it is the converted form, not the caller's
      // numbers.
      m_request = stored;
      hr = frequency->put_FrequencyMultiplier(stored.Multiplier);
      // A tuner without a multiplier property may still accept the frequency, so this one code is
      // passed over; any other failure ends the call.
      if (hr == E_PROP_ID_UNSUPPORTED) {
        NetworkProviderTrace("(CNetworkProvider::TuneChannel) Result : E_PROP_ID_UNSUPPORTED !");
        hr = S_OK;
      }
      if (FAILED(hr)) return hr;
      if (FAILED(hr = frequency->put_Frequency(stored.Frequency))) return hr;
      if (FAILED(hr = frequency->put_Bandwidth(stored.Bandwidth))) return hr;
    }
  }
  if (FAILED(hr = device->CheckChanges())) return hr;
  hr = device->CommitChanges();
  return FAILED(pending) ? pending : hr;
}

// Uses the same empty commit and second change set as TuneChannel. If no filter offers a
// demodulator control, nothing is written and the set is still committed, so success does not
// prove that the modulation was set.
HRESULT CNetworkProvider::SetModulationType(DWORD modulationType) {
  Held<IBDA_DeviceControl> device;
  HRESULT hr = findChangeControl(device.put());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = device->StartChanges())) return hr;
  if (FAILED(hr = device->CommitChanges())) return hr;
  if (FAILED(hr = device->StartChanges())) return hr;
  Held<IBDA_DigitalDemodulator> demodulator;
  if (SUCCEEDED(findControlNode(kDemodulatorNode, IID_IBDA_DigitalDemodulator, demodulator.putVoid()))) {
    ModulationType modulation = static_cast<ModulationType>(modulationType);
    if (FAILED(hr = demodulator->put_ModulationType(&modulation))) return hr;
  }
  if (FAILED(hr = device->CheckChanges())) return hr;
  return device->CommitChanges();
}

// Answers from the last request TuneChannel stored; the device is not asked.
HRESULT CNetworkProvider::GetTuneChannelRequest(TuneChannelRequest* request) {
  if (!request) return E_POINTER;
  *request = m_request;
  return S_OK;
}

// Reads through the tuner node and keeps the values in m_status. Without a statistics interface
// the caller gets the last known status together with the failure code. If presence, lock or
// strength cannot be read, *status is not written, though values read before that point are
// already stored.
HRESULT CNetworkProvider::GetTuningChannelStatus(TuningChannelStatus* status) {
  if (!status) return E_POINTER;
  Held<IBDA_SignalStatistics> stats;
  HRESULT hr = findControlNode(kRfTunerNode, IID_IBDA_SignalStatistics, stats.putVoid());
  if (FAILED(hr)) {
    *status = m_status;
    return hr;
  }
  BOOLEAN present = 0;
  if (FAILED(hr = stats->get_SignalPresent(&present))) return hr;
  m_status.TunerLock = present;
  BOOLEAN locked = 0;
  if (FAILED(hr = stats->get_SignalLocked(&locked))) return hr;
  m_status.DemodulatorLock = locked;
  LONG strength = 0;
  if (FAILED(hr = stats->get_SignalStrength(&strength))) return hr;
  // The signed reading keeps its bits as a DWORD, so the page can cast it back: a strength of -60
  // is shown as -60.
  m_status.Strength = static_cast<DWORD>(strength);
  LONG quality = 0;
  // A failed quality read does not stop the delivery: *status gets the three fresh values with the
  // previous quality, and the failure code is returned.
  const HRESULT qualityResult = stats->get_SignalQuality(&quality);
  if (SUCCEEDED(qualityResult)) m_status.Quality = static_cast<DWORD>(quality);
  *status = m_status;
  return qualityResult;
}
