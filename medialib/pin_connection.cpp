// Connections the library makes itself, pin by pin: it never lets the graph render on its own.
// The first free output of the upstream filter goes to the first free input of the downstream
// filter that takes it (mode 0 through the graph's intelligent connect, which may put filters
// already in the graph between them; any other mode directly, with no media type).
#include <string>

#include "medialib/graph_manager.h"
#include "medialib/trace.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/taskmem.h"
#include "platform/win32/wstring.h"

namespace medialib {
namespace {

using dshow::ComPtr;

// Pin names are compared within this many characters.
constexpr std::size_t kPinNameCompareUnits = 256;

bool samePinName(const WCHAR* pinName, LPCWSTR wanted) {
  if (wanted == nullptr) return false;
  const std::size_t a = win32::u16len(pinName, kPinNameCompareUnits);
  const std::size_t b = win32::u16len(wanted, kPinNameCompareUnits);
  return std::u16string_view(pinName, a) == std::u16string_view(wanted, b);
}

ComPtr<IPin> nextPin(IEnumPins* e) {
  IPin* p = nullptr;
  ULONG fetched = 0;
  if (e->Next(1, &p, &fetched) != S_OK || p == nullptr) {
    if (p != nullptr) p->Release();
    return {};
  }
  return ComPtr<IPin>::adopt(p);
}

// The pin's direction and name; the info's filter reference is let go at once.
HRESULT pinInfo(IPin* pin, PIN_DIRECTION* dir, std::u16string* name) {
  PIN_INFO info{};
  const HRESULT hr = pin->QueryPinInfo(&info);
  if (FAILED(hr)) return hr;
  if (info.pFilter != nullptr) info.pFilter->Release();
  *dir = info.dir;
  name->assign(info.achName, win32::u16len(info.achName, MAX_PIN_NAME));
  return S_OK;
}

bool isConnected(IPin* pin) {
  IPin* peer = nullptr;
  const HRESULT hr = pin->ConnectedTo(&peer);
  if (peer != nullptr) peer->Release();
  return SUCCEEDED(hr);
}

void writePinId(IPin* pin, LPWSTR* out) {
  LPWSTR id = nullptr;
  if (FAILED(pin->QueryId(&id))) id = nullptr;
  if (out != nullptr) {
    *out = id;
  } else if (id != nullptr) {
    CoTaskMemFree(id);
  }
}

// The search both connect helpers share; `name` (when not null) restricts the upstream pins to
// that name, and a connected upstream pin of that name ends the search.
HRESULT connectFirstFreePair(MyFilterGraph& gm, const char* who, DWORD mode, LPCWSTR name, IBaseFilter* upstream,
                             IBaseFilter* downstream, LPWSTR* upstreamPinId, LPWSTR* downstreamPinId) {
  auto trace = [who](const char* text) { QuillonTrace(who, text); };
  if (upstreamPinId != nullptr) *upstreamPinId = nullptr;
  if (downstreamPinId != nullptr) *downstreamPinId = nullptr;
  auto* graph = gm.component<IGraphBuilder>(Component::FilterGraph);
  if (graph == nullptr || upstream == nullptr || downstream == nullptr) return E_FAIL;
  ComPtr<IEnumPins> upPins;
  HRESULT hr = upstream->EnumPins(upPins.put());
  if (FAILED(hr) || !upPins) {
    trace("Cannot Enumerate Upstream Filter's Pins !");
    return FAILED(hr) ? hr : E_FAIL;
  }
  for (ComPtr<IPin> up = nextPin(upPins.get()); up; up = nextPin(upPins.get())) {
    PIN_DIRECTION dir;
    std::u16string upName;
    hr = pinInfo(up.get(), &dir, &upName);
    if (FAILED(hr)) {
      trace("Cannot Obtain Upstream Filter's PIN_INFO");
      return hr;
    }
    if (dir != PINDIR_OUTPUT) continue;
    if (name != nullptr && !samePinName(upName.c_str(), name)) continue;
    if (isConnected(up.get())) {
      if (name != nullptr) break;  // the named pin is taken
      continue;
    }
    ComPtr<IEnumPins> downPins;
    hr = downstream->EnumPins(downPins.put());
    if (FAILED(hr) || !downPins) {
      trace("Cannot enumerate pins on downstream filter");
      return FAILED(hr) ? hr : E_FAIL;
    }
    for (ComPtr<IPin> down = nextPin(downPins.get()); down; down = nextPin(downPins.get())) {
      PIN_DIRECTION downDir;
      std::u16string downName;
      if (FAILED(pinInfo(down.get(), &downDir, &downName))) continue;
      IPin* peer = nullptr;
      const HRESULT connected = down->ConnectedTo(&peer);
      if (peer != nullptr) peer->Release();
      if (FAILED(connected) && connected != VFW_E_NOT_CONNECTED) {
        trace("Failed in pIPinDownstream->ConnectedTo()");
        continue;
      }
      if (SUCCEEDED(connected) || downDir != PINDIR_INPUT) continue;
      hr = mode == 0 ? graph->Connect(up.get(), down.get()) : graph->ConnectDirect(up.get(), down.get(), nullptr);
      if (SUCCEEDED(hr)) {
        writePinId(up.get(), upstreamPinId);
        writePinId(down.get(), downstreamPinId);
        return hr;
      }
    }
  }
  trace("Failed to connect filters");
  return E_FAIL;
}

}  // namespace

HRESULT MyFilterGraph::AutoConnectFilterEachOther(DWORD mode, IBaseFilter* upstream, IBaseFilter* downstream,
                                                  LPWSTR* upstreamPinId, LPWSTR* downstreamPinId) {
  return connectFirstFreePair(*this, "MyFilterGraph::AutoConnectFilterEachOther", mode, nullptr, upstream, downstream,
                              upstreamPinId, downstreamPinId);
}

HRESULT MyFilterGraph::AutoConnectFilterEachOtherBySpecifyPinName(DWORD mode, LPCWSTR upstreamPinName,
                                                                  IBaseFilter* upstream, IBaseFilter* downstream,
                                                                  LPWSTR* upstreamPinId, LPWSTR* downstreamPinId) {
  // A null name names no pin.
  if (upstreamPinName == nullptr) return E_FAIL;
  return connectFirstFreePair(*this, "MyFilterGraph::AutoConnectFilterEachOtherBySpecifyPinName", mode, upstreamPinName,
                              upstream, downstream, upstreamPinId, downstreamPinId);
}

HRESULT MyFilterGraph::AutoDisconnectFilterBySpecifyPinName(IBaseFilter* filter, LPCWSTR pinName) {
  constexpr char kWho[] = "MyFilterGraph::AutoDisconnectFilterBySpecifyPinName";
  auto* graph = component<IGraphBuilder>(Component::FilterGraph);
  if (graph == nullptr || filter == nullptr) return E_FAIL;
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.put());
  if (FAILED(hr) || !pins) {
    QuillonTrace(kWho, "Cannot Enumerate Filter's Pins !");
    return FAILED(hr) ? hr : E_FAIL;
  }
  for (ComPtr<IPin> pin = nextPin(pins.get()); pin; pin = nextPin(pins.get())) {
    PIN_DIRECTION dir;
    std::u16string name;
    hr = pinInfo(pin.get(), &dir, &name);
    if (FAILED(hr)) {
      QuillonTrace(kWho, "Cannot Obtain Filter's PIN_INFO");
      return hr;
    }
    // Only this side lets go; the peer keeps its half until it is disconnected or removed.
    if (samePinName(name.c_str(), pinName)) return graph->Disconnect(pin.get());
  }
  return E_FAIL;
}

}  // namespace medialib
