// Filter and device loading: the graph and device enumerator, the fixed components by class
// identifier, the renderers, devices matched by friendly name and device path (with the BDA pins
// of a tuner prepared), and the device counting, naming and matching behind the listing exports.
// Every failure is traced under the loader's own name.
#include "medialib/filter_loading.h"

#include <algorithm>
#include <string>

#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/text_stream_picture.h"
#include "medialib/trace.h"
#include "platform/com/com.h"
#include "platform/com/propertybag.h"
#include "platform/com/variant.h"
#include "platform/dshow/audio_renderer.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/vmr.h"
#include "platform/ksproxy/bdaiface.h"
#include "platform/win32/wstring.h"

namespace medialib {
namespace {

using dshow::ComPtr;

// Each of these ends up as the first argument of QuillonTrace, so a trace line names the loader
// that failed. Lines can stack: when a renderer cannot be created, LoadFilterByCLSID traces under
// its own name first and LoadVideoRendererFilter or LoadAudioRendererFilter then adds a line under
// its own.
constexpr char kInitializeGraphBuilder[] = "MyFilterGraph::InitializeGraphBuilder";
constexpr char kLoadFilterByCLSID[] = "MyFilterGraph::LoadFilterByCLSID";
constexpr char kLoadVideoRenderer[] = "MyFilterGraph::LoadVideoRendererFilter";
constexpr char kLoadAudioRenderer[] = "MyFilterGraph::LoadAudioRendererFilter";
constexpr char kLoadTextStreamRenderer[] = "MyFilterGraph::LoadTextStreamRenderer";
constexpr char kLoadByFriendlyName[] = "MyFilterGraph::LoadFilterByFriendlyName";
constexpr char kLoadTVDevice[] = "MyFilterGraph::LoadTVDeviceFilter";
constexpr char kLoadRemoteControl[] = "MyFilterGraph::LoadTVRemoteControlDeviceFilter";
constexpr char kCounting[] = "MyFilterGraph::CountingAvailableComponent";
constexpr char kNaming[] = "MyFilterGraph::GetComponentFriendlyNameAndDisplayName";
constexpr char kCheckDedicated[] = "MyFilterGraph::CheckMediaDeviceDedicatedExist";

// The slot of the text-stream renderer's interface that takes the bitmap callback.
constexpr int kBitmapCallbackSlot = 26;
static_assert(kBitmapCallbackSlot == 26, "ITextStreamRendererControl::SetBitmapCallback");

// A BDA tuner has exactly two pin types: the antenna input and the transport output.
constexpr ULONG kTunerPinTypes = 2;

// Equal within the device-name limit, case-sensitively; a null name matches nothing.
bool sameDeviceName(const WCHAR* a, std::u16string_view b) {
  if (a == nullptr) return false;
  // The caller's string is measured with a cap of 256 units and the stored name is cut at the same
  // point, so names that first differ at unit 257 count as equal.
  const std::size_t n = win32::u16len(a, kDeviceNameCompareUnits);
  return std::u16string_view(a, n) == b.substr(0, std::min(b.size(), kDeviceNameCompareUnits));
}

// `value` is written only on success. A property of another type or a null string is turned into
// E_FAIL, so callers have a single failure path to handle.
HRESULT readBagString(IPropertyBag* bag, LPCOLESTR name, std::u16string* value) {
  VARIANT v;
  VariantInit(&v);
  // The type set on entry tells Read which type is wanted, here a string.
  v.vt = VT_BSTR;
  HRESULT hr = bag->Read(name, &v, nullptr);
  if (SUCCEEDED(hr) && (v.vt != VT_BSTR || v.bstrVal == nullptr)) hr = E_FAIL;
  if (SUCCEEDED(hr)) value->assign(v.bstrVal, SysStringLen(v.bstrVal));
  // Runs on success and failure alike, because the string that Read returns belongs to this
  // function; its text has already been copied out by now.
  VariantClear(&v);
  return hr;
}

// Binding to storage reaches the device's properties without creating its filter. Counting needs
// not even this; naming and matching stop here, and only LoadFilterByFriendlyName goes on to
// BindToObject.
ComPtr<IPropertyBag> bagOf(IMoniker* moniker) {
  ComPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()))) bag.reset();
  return bag;
}

// The next moniker of `e`, or empty at the end.
ComPtr<IMoniker> nextMoniker(IEnumMoniker* e) {
  IMoniker* m = nullptr;
  ULONG fetched = 0;
  // Next returns S_FALSE at the end of the list. A failure code gives the same empty pointer, so
  // the loops built on this function stop either way and cannot tell the two apart.
  if (e->Next(1, &m, &fetched) != S_OK || m == nullptr) {
    if (m != nullptr) m->Release();
    return {};
  }
  return ComPtr<IMoniker>::adopt(m);
}

// Whether the moniker's device has exactly these names; a device whose bag or names cannot be
// read does not match.
bool deviceMatches(IMoniker* moniker, LPCWSTR friendlyName, LPCWSTR devicePath, std::u16string* friendlyOut) {
  ComPtr<IPropertyBag> bag = bagOf(moniker);
  if (!bag) return false;
  std::u16string name;
  // Both names must match, as two identical tuners can share a friendly name and differ only in
  // path. The path is read only once the friendly name fits, and a device with no DevicePath
  // property is never a match.
  if (FAILED(readBagString(bag.get(), u"FriendlyName", &name)) || !sameDeviceName(friendlyName, name)) return false;
  std::u16string path;
  if (FAILED(readBagString(bag.get(), u"DevicePath", &path)) || !sameDeviceName(devicePath, path)) return false;
  // The name goes out at full length, not cut to the comparison limit; LoadFilterByFriendlyName
  // uses it as the filter's name in the graph.
  if (friendlyOut) *friendlyOut = name;
  return true;
}

}  // namespace

// Creates whichever of the two members is still empty, so a repeated call changes nothing and
// returns S_OK. It has to succeed before filters are loaded: openCategory can make up for a
// missing enumerator, but without a graph the loaders end in E_FAIL. If the enumerator fails, the
// graph created before it stays in its member and a later call carries on from there.
HRESULT MyFilterGraph::InitializeGraphBuilder() {
  HRESULT hr = S_OK;
  if (Components[indexOf(Component::FilterGraph)] == nullptr) {
    IGraphBuilder* graph = nullptr;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    if (FAILED(hr)) {
      QuillonTrace(kInitializeGraphBuilder, "Could not create the instance of Filter Graph Manager !");
      return hr;
    }
    if (graph == nullptr) {
      QuillonTrace(kInitializeGraphBuilder, "pIFilterGraph_IGraphBuilder == NULL");
      return E_FAIL;
    }
    setComponent(Component::FilterGraph, graph);
    graph->Release();
  }
  if (Components[indexOf(Component::DeviceEnumerator)] == nullptr) {
    ICreateDevEnum* devEnum = nullptr;
    hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                          reinterpret_cast<void**>(&devEnum));
    if (FAILED(hr)) {
      QuillonTrace(kInitializeGraphBuilder, "Cannot create the instance of ICreateDevEnum !");
      return hr;
    }
    if (devEnum == nullptr) {
      QuillonTrace(kInitializeGraphBuilder, "pIUnKnown_ICreateDevEnum == NULL");
      return E_FAIL;
    }
    setComponent(Component::DeviceEnumerator, devEnum);
    devEnum->Release();
  }
  return hr;
}

// Creates the filter, stores it in `member`, then adds it to the graph. A failed creation empties
// the member, but a failed AddFilter leaves the new filter there, which is why the video and audio
// loaders check the member after a failure. A null or CLSID_NULL identifier returns before the
// member is touched.
HRESULT MyFilterGraph::LoadFilterByCLSID(const CLSID* clsid, Component member, LPCWSTR name) {
  if (clsid == nullptr || *clsid == CLSID_NULL) return E_FAIL;
  IBaseFilter* filter = nullptr;
  HRESULT hr =
      CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  if (FAILED(hr) || filter == nullptr) {
    QuillonTrace(kLoadFilterByCLSID, "Could not Create Instance !");
    releaseComponent(member);
    return FAILED(hr) ? hr : E_FAIL;
  }
  setComponent(member, filter);
  // Drops the local reference. `filter` is still used below, so setComponent must hold a reference
  // of its own by now.
  filter->Release();
  auto* graph = component<IGraphBuilder>(Component::FilterGraph);
  hr = graph != nullptr ? graph->AddFilter(filter, name) : E_FAIL;
  // AddFilter may return VFW_S_DUPLICATE_NAME, a success code, when the name was taken and the
  // graph chose another. Test the result with FAILED or SUCCEEDED, not against S_OK.
  if (FAILED(hr)) QuillonTrace(kLoadFilterByCLSID, "Unable to add filter to graph");
  return hr;
}

// Loads whatever the table row describes, so a new fixed filter needs a row and an enumerator but
// no code here.
HRESULT MyFilterGraph::LoadFixedFilter(FixedFilter which) {
  const FixedFilterRow& row = fixedFilterRow(which);
  const HRESULT hr = LoadFilterByCLSID(&row.clsid, row.member, row.graphName);
  if (FAILED(hr)) {
    // The loader name is put together from the row, for example
    // "MyFilterGraph::LoadSIParserFilter". The temporary string lives until the call returns,
    // which keeps the c_str() pointer valid for the trace.
    QuillonTrace((std::string("MyFilterGraph::") + row.loader).c_str(), row.failure);
    return hr;
  }
  Loaded[indexOf(row.member)] = 1;
  return hr;
}

HRESULT MyFilterGraph::LoadVideoRendererFilter() {
  // Reset before the first attempt, so that when both renderers fail the kind reads None and not
  // the result of an earlier load.
  RendererKind = RendererKindCode::None;
  HRESULT hr = LoadFilterByCLSID(&CLSID_VideoMixingRenderer9, Component::VideoRenderer, kVideoRendererName);
  if (SUCCEEDED(hr)) {
    RendererKind = RendererKindCode::Vmr9;
    Loaded[indexOf(Component::VideoRenderer)] = 1;
    QuillonTrace(kLoadVideoRenderer, "Succeed Load VMR9 Video Renderer !");
    return hr;
  }
  QuillonTrace(kLoadVideoRenderer, "Couldn't Load VMR9 Video Renderer !");
  // A VMR9 that was made but not added is let go before the older generation takes the member.
  if (Components[indexOf(Component::VideoRenderer)] != nullptr) {
    if (auto* graph = component<IGraphBuilder>(Component::FilterGraph))
      graph->RemoveFilter(component<IBaseFilter>(Component::VideoRenderer));
    releaseComponent(Component::VideoRenderer);
  }
  // The second attempt reuses the same member and graph name, which is why the VMR9 had to leave
  // both first. From here on the returned code is that of the VMR7; the VMR9's code is not passed
  // on.
  hr = LoadFilterByCLSID(&CLSID_VideoMixingRenderer, Component::VideoRenderer, kVideoRendererName);
  if (SUCCEEDED(hr)) {
    RendererKind = RendererKindCode::Vmr7;
    Loaded[indexOf(Component::VideoRenderer)] = 1;
    QuillonTrace(kLoadVideoRenderer, "Succeed Load VMR7 Video Renderer !");
    return hr;
  }
  QuillonTrace(kLoadVideoRenderer, "Couldn't Load VMR7 Video Renderer !");
  return hr;
}

// The result is S_OK whether or not a renderer was loaded, so callers must look at
// AudioRendererPresent to learn if there is sound.
HRESULT MyFilterGraph::LoadAudioRendererFilter() {
  const HRESULT hr = LoadFilterByCLSID(&CLSID_DSoundRender, Component::AudioRenderer, kAudioRendererName);
  if (SUCCEEDED(hr)) {
    AudioRendererPresent = 1;
    Loaded[indexOf(Component::AudioRenderer)] = 1;
  } else {
    // The member is still filled here only when the renderer was created but AddFilter failed; a
    // failed creation has already emptied it.
    if (Components[indexOf(Component::AudioRenderer)] != nullptr) {
      if (auto* graph = component<IGraphBuilder>(Component::FilterGraph))
        graph->RemoveFilter(component<IBaseFilter>(Component::AudioRenderer));
    }
    releaseComponent(Component::AudioRenderer);
    AudioRendererPresent = 0;
    QuillonTrace(kLoadAudioRenderer, "Couldn't Load Audio Renderer !");
  }
  // A machine without sound still shows pictures: the audio decoders stay unconnected.
  return S_OK;
}

HRESULT MyFilterGraph::LoadTextStreamRenderer() {
  HRESULT hr = LoadFilterByCLSID(&CLSID_TextStreamRenderer, Component::TextStreamRenderer, kTextStreamRendererName);
  if (FAILED(hr)) {
    QuillonTrace(kLoadTextStreamRenderer, "Couldn't Load Kesp Text Stream Renderer Filter !");
    return hr;
  }
  // The flag stands for the filter being in the graph, not for the callback being registered: if a
  // step below fails, the method returns an error while the flag stays 1.
  Loaded[indexOf(Component::TextStreamRenderer)] = 1;
  auto control = dshow::queryInterface<ITextStreamRendererControl>(Components[indexOf(Component::TextStreamRenderer)],
                                                                   IID_ITextStreamRendererControl);
  if (!control) {
    QuillonTrace(kLoadTextStreamRenderer, "Query the renderer's control interface failed !");
    return E_NOINTERFACE;
  }
  hr = control->SetBitmapCallback(&ReceiveTextStreamPicture);
  if (FAILED(hr)) QuillonTrace(kLoadTextStreamRenderer, "Register the bitmap callback failed !");
  return hr;
}

namespace {

// The monikers of `category` for `who`, creating the device enumerator when needed; the failure
// (traced) when there are none to walk. An empty category is a failure, and so is an
// enumerator that says it succeeded but gives nothing.
HRESULT openCategory(MyFilterGraph& gm, REFGUID category, const char* who, ComPtr<IEnumMoniker>* out) {
  if (gm.Components[indexOf(Component::DeviceEnumerator)] == nullptr) {
    ICreateDevEnum* devEnum = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devEnum));
    if (FAILED(hr) || devEnum == nullptr) {
      QuillonTrace(who, "Cannot create the instance of ICreateDevEnum !");
      return FAILED(hr) ? hr : E_FAIL;
    }
    gm.setComponent(Component::DeviceEnumerator, devEnum);
    devEnum->Release();
  }
  auto* devEnum = gm.component<ICreateDevEnum>(Component::DeviceEnumerator);
  const HRESULT hr = devEnum->CreateClassEnumerator(category, out->put(), 0);
  // For a category with no devices CreateClassEnumerator returns S_FALSE, which SUCCEEDED would
  // accept, and sets no enumerator. Comparing with S_OK catches that case along with real errors,
  // and both reach the caller as E_FAIL.
  if (hr != S_OK) {
    QuillonTrace(who, "Can not CreateClassEnumerator");
    out->reset();
    return E_FAIL;
  }
  if (!*out) {
    QuillonTrace(who, "pIEnumMoniker == NULL");
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace

// Walks the category and loads the first device whose two names match. Each path sets the flag, to
// 1 only when the filter was created and added, so an old value never outlasts a new attempt. When
// nothing matches, E_FAIL is returned without a trace of its own.
HRESULT MyFilterGraph::LoadFilterByFriendlyName(REFGUID category, Component member, LPCWSTR friendlyName,
                                                LPCWSTR devicePath, DWORD* loaded) {
  DWORD ignored = 0;
  // Binding the reference to a local when `loaded` is null lets the paths below write the flag
  // without testing the pointer.
  DWORD& flag = loaded != nullptr ? *loaded : ignored;
  ComPtr<IEnumMoniker> monikers;
  HRESULT hr = openCategory(*this, category, kLoadByFriendlyName, &monikers);
  if (FAILED(hr)) {
    flag = 0;
    return hr;
  }
  std::u16string name;
  for (ComPtr<IMoniker> moniker = nextMoniker(monikers.get()); moniker; moniker = nextMoniker(monikers.get())) {
    if (!deviceMatches(moniker.get(), friendlyName, devicePath, &name)) continue;
    IBaseFilter* filter = nullptr;
    // This is where the device's filter is actually created. A failure ends the search instead of
    // trying later monikers, and `member` keeps what it held before.
    hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr) || filter == nullptr) {
      QuillonTrace(kLoadByFriendlyName, "Cannot add filter");
      flag = 0;
      return FAILED(hr) ? hr : E_FAIL;
    }
    setComponent(member, filter);
    filter->Release();
    auto* graph = component<IGraphBuilder>(Component::FilterGraph);
    hr = graph != nullptr ? graph->AddFilter(filter, name.c_str()) : E_FAIL;
    flag = SUCCEEDED(hr) ? 1 : 0;
    return hr;
  }
  flag = 0;
  return E_FAIL;
}

namespace {

// Gives a BDA device filter an input pin of its first and an output pin of its second pin type
// where it has none yet. `who` names the loader in the trace.
HRESULT prepareBdaPins(IBaseFilter* filter, const std::string& who) {
  if (filter == nullptr) return E_FAIL;
  ComPtr<IBDA_Topology> topology;
  HRESULT hr = filter->QueryInterface(IID_IBDA_Topology, topology.putVoid());
  if (FAILED(hr)) {
    QuillonTrace(who.c_str(), "Query IBDA_Topology Interface Failed !");
    return hr;
  }
  if (!topology) {
    QuillonTrace(who.c_str(), "pIBDA_Topology == NULL !");
    return E_FAIL;
  }
  ULONG types[kTunerPinTypes] = {};
  ULONG typeCount = 0;
  // The array has room for two types, and the count is checked next because the loop below reads
  // both entries.
  hr = topology->GetPinTypes(&typeCount, kTunerPinTypes, types);
  if (FAILED(hr)) {
    QuillonTrace(who.c_str(), "Get PIN Types Failed !");
    return hr;
  }
  if (typeCount != kTunerPinTypes) {
    QuillonTrace(who.c_str(), "NumberOfPinType != 2");
    return E_FAIL;
  }
  ComPtr<IEnumPins> pins;
  hr = filter->EnumPins(pins.put());
  if (FAILED(hr)) {
    QuillonTrace(who.c_str(), "Get Enumerate PIN Interface Failed !");
    return hr;
  }
  if (!pins) {
    QuillonTrace(who.c_str(), "pIEnumPins == NULL !");
    return E_FAIL;
  }
  const char* const failures[kTunerPinTypes] = {"Create DownStream Filter Input PIN Failed !",
                                                "Create DownStream Filter Output PIN Failed !"};
  // Existing pins are matched to types by position alone; their direction is not looked at. With
  // one pin present, the first pass finds it and moves on, and the second finds none and creates a
  // pin of types[1]. With no pins, both are created.
  for (ULONG i = 0; i < kTunerPinTypes; ++i) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (pins->Next(1, &pin, &fetched) == S_OK && pin != nullptr) {
      pin->Release();
      continue;
    }
    ULONG pinId = 0;
    // A failed CreatePin is traced but does not stop the loop or change the result, so S_OK does
    // not prove that both pins exist.
    if (FAILED(topology->CreatePin(types[i], &pinId))) QuillonTrace(who.c_str(), failures[i]);
  }
  return S_OK;
}

}  // namespace

// GraphKind picks the device category and the member. Kinds other than digital and analog TV need
// no tuner and return S_OK with nothing loaded.
HRESULT MyFilterGraph::LoadTVDeviceFilter() {
  switch (static_cast<GraphKindCode>(GraphKind)) {
    case GraphKindCode::DigitalTv: {
      DWORD& flag = Loaded[indexOf(Component::DigitalTuner)];
      const HRESULT hr = LoadFilterByFriendlyName(KSCATEGORY_BDA_NETWORK_TUNER, Component::DigitalTuner,
                                                  TunerFriendlyName, TunerDevicePath, &flag);
      if (FAILED(hr)) {
        QuillonTrace(kLoadTVDevice, "Load TV Device Filter Failed !");
        return hr;
      }
      // Pins are prepared only after the tuner is in the graph. If this step fails, its error is
      // returned while the tuner stays in its member with its flag at 1.
      return prepareBdaPins(component<IBaseFilter>(Component::DigitalTuner), kLoadTVDevice);
    }
    case GraphKindCode::AnalogTv:
      return LoadFilterByFriendlyName(AM_KSCATEGORY_TVTUNER, Component::AnalogTuner, TunerFriendlyName, TunerDevicePath,
                                      &Loaded[indexOf(Component::AnalogTuner)]);
    default:
      return S_OK;
  }
}

HRESULT MyFilterGraph::LoadTVRemoteControlDeviceFilter(DWORD kind) {
  // Any kind but 1 is refused before the member or its flag is touched, and without a trace. Kind
  // 1 is searched for in the same category as the digital tuner, but under the Remote names and
  // into a separate member.
  if (kind != 1) return E_FAIL;
  const HRESULT hr =
      LoadFilterByFriendlyName(KSCATEGORY_BDA_NETWORK_TUNER, Component::RemoteControlDevice, RemoteFriendlyName,
                               RemoteDevicePath, &Loaded[indexOf(Component::RemoteControlDevice)]);
  if (FAILED(hr)) {
    QuillonTrace(kLoadRemoteControl, "Load TV Device Filter Failed !");
    return hr;
  }
  return prepareBdaPins(component<IBaseFilter>(Component::RemoteControlDevice), kLoadRemoteControl);
}

void MyFilterGraph::CountingAvailableComponent(REFGUID category, WORD* count) {
  if (count == nullptr) return;
  *count = 0;
  ComPtr<IEnumMoniker> monikers;
  if (FAILED(openCategory(*this, category, kCounting, &monikers))) return;
  // The cap keeps the WORD from wrapping to 0 at 65536 devices. Monikers are counted without
  // reading their names, so the total can include devices that the naming method reports as
  // unknown.
  WORD n = 0;
  while (n < 0xFFFF && nextMoniker(monikers.get())) ++n;
  *count = n;
}

void MyFilterGraph::GetComponentFriendlyNameAndDisplayName(REFGUID category, WORD index, LPWSTR friendlyName,
                                                           LPWSTR displayName) {
  // Either buffer may be null and is then skipped; one that is given needs room for 256 units.
  auto put = [](LPWSTR buffer, std::u16string_view text) {
    if (buffer != nullptr) win32::copyBounded(buffer, kDeviceNameCompareUnits, text);
  };
  ComPtr<IEnumMoniker> monikers;
  if (FAILED(openCategory(*this, category, kNaming, &monikers))) {
    put(friendlyName, kUnknownDeviceName);
    put(displayName, kUnknownDeviceName);
    return;
  }
  // `index` counts from 1. For index 2 the loop fetches twice and keeps the second moniker; with a
  // single device the second fetch comes back empty and ends the loop.
  ComPtr<IMoniker> moniker;
  for (WORD i = 1; index != 0 && i <= index; ++i) {
    moniker = nextMoniker(monikers.get());
    if (!moniker) break;
  }
  ComPtr<IPropertyBag> bag = moniker ? bagOf(moniker.get()) : ComPtr<IPropertyBag>();
  if (!bag) {
    // Past the last device (or index 0), or a device whose names cannot be reached: only the
    // friendly name says so; the display name is left as the caller had it.
    put(friendlyName, kUnknownDeviceName);
    return;
  }
  // What callers receive as the display name is the DevicePath property, the same text that
  // deviceMatches compares, so a listed pair can be handed back to find the device.
  const struct {
    LPCOLESTR property;
    LPWSTR buffer;
  } names[] = {{u"FriendlyName", friendlyName}, {u"DevicePath", displayName}};
  // Each property falls back to the unknown name on its own, so a device without a path still
  // shows its friendly name.
  for (const auto& n : names) {
    std::u16string text;
    if (FAILED(readBagString(bag.get(), n.property, &text))) {
      QuillonTrace(kNaming, "IPropertyBag->Read method failed");
      text = kUnknownDeviceName;
    }
    put(n.buffer, text);
  }
}

// TRUE means that a device with both names is listed in the category. Its filter is not created,
// so loading it may still fail. An unknown selector, an empty category and a missing device all
// give FALSE.
BOOL MyFilterGraph::CheckMediaDeviceDedicatedExist(DWORD selector, LPCWSTR friendlyName, LPCWSTR devicePath) {
  const GUID* category = dedicatedDeviceCategory(selector);
  if (category == nullptr) {
    QuillonTrace(kCheckDedicated, "has not supported device category,yet !");
    return FALSE;
  }
  ComPtr<IEnumMoniker> monikers;
  if (FAILED(openCategory(*this, *category, kCheckDedicated, &monikers))) return FALSE;
  for (ComPtr<IMoniker> moniker = nextMoniker(monikers.get()); moniker; moniker = nextMoniker(monikers.get())) {
    if (deviceMatches(moniker.get(), friendlyName, devicePath, nullptr)) return TRUE;
  }
  return FALSE;
}

}  // namespace medialib
