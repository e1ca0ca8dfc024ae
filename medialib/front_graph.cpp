// The front of a digital TV graph, which lives as long as the device is in use: tuner and network
// provider, an optional BDA receiver component, the demultiplexer with the PSI/SI parser on its
// live output, the caption and data-broadcast pins with their consumers, and the two renderers
// the rear graph feeds. Two smaller graphs share the mechanism: the base of the non-digital
// graphs and the graph the device's I2C tools use. Each builder stops at the first failure and
// returns it; the caller tears down what was built.
#include <string>
#include <string_view>

#include "medialib/demux_pins.h"
#include "medialib/filter_loading.h"
#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/trace.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/mpeg2.h"

namespace medialib {
namespace {

using dshow::ComPtr;

constexpr char kFront[] = "MyFilterGraph::AutoCreateFrontMyDigitalTvFilterGraph";
constexpr char kConfigure[] = "MyFilterGraph::ConfigureDefaultDemuxFilterOutpin";
constexpr char kI2CTool[] = "MyFilterGraph::ConstructFilterGraphForDeviceI2CTool";

// Connections the library makes itself are direct (kConnectDirect): no filter may come between.

// Receiver components that only serve other networks' data and never belong in a TV graph.
constexpr std::u16string_view kSkippedReceiverComponents[] = {u"BDA MPE Filter", u"BDA Slip De-Framer"};

// The default demultiplexer outputs: captions and teletext as transport packets, data
// broadcasting as sections.
constexpr DWORD kCaptionPinMediaIndex = 12;
constexpr ULONG kCaptionPinInitialPid = 0xFFFF;
constexpr DWORD kDataBroadcastPinMediaIndex = 10;
constexpr ULONG kDataBroadcastPinInitialPid = 0x1FC8;

// The components the digital front graph loads before it connects anything, in order, with the
// text traced when one fails.
using FrontLoader = HRESULT (*)(MyFilterGraph&);
struct FrontLoadStep {
  FrontLoader load;
  const char* failure;
};
constexpr FrontLoadStep kFrontLoads[] = {
    {[](MyFilterGraph& gm) { return gm.LoadTVDeviceFilter(); }, "LoadTVDeviceFilter() ----- Failed !"},
    {[](MyFilterGraph& gm) { return gm.LoadFixedFilter(FixedFilter::NetworkProvider); },
     "LoadNetworkProvider() ----- Failed !"},
    {[](MyFilterGraph& gm) { return gm.LoadFixedFilter(FixedFilter::SIParser); }, "LoadSIParserFilter() ----- Failed !"},
    {[](MyFilterGraph& gm) { return gm.LoadFixedFilter(FixedFilter::TransportStreamDecryptDemux); },
     "LoadTransportStreamDecryptDemuxFilter() ----- Failed !"},
    {[](MyFilterGraph& gm) { return gm.LoadFixedFilter(FixedFilter::BMLBrowser); },
     "LoadBMLBrowserFilter() ----- Failed !"},
    {[](MyFilterGraph& gm) { return gm.LoadTextStreamRenderer(); }, "LoadTextStreamRenderer() ----- Failed !"},
};

// Tries the installed receiver components in order; the first that loads and takes the tuner's
// output stays and feeds the demultiplexer. Returns that connection's result, or nothing tried
// (kept false) when none stayed.
HRESULT keepReceiverComponent(MyFilterGraph& gm, bool* kept) {
  *kept = false;
  WORD count = 0;
  gm.CountingAvailableComponent(KSCATEGORY_BDA_RECEIVER_COMPONENT, &count);
  auto* graph = gm.component<IFilterGraph>(Component::FilterGraph);
  DWORD& loaded = gm.Loaded[indexOf(Component::ReceiverComponent)];
  for (WORD index = 1; index <= count && index != 0; ++index) {
    WCHAR friendlyName[kDeviceNameUnits] = {};
    WCHAR devicePath[kDeviceNameUnits] = {};
    gm.GetComponentFriendlyNameAndDisplayName(KSCATEGORY_BDA_RECEIVER_COMPONENT, index, friendlyName, devicePath);
    const std::u16string_view name(friendlyName);
    bool skipped = false;
    for (std::u16string_view s : kSkippedReceiverComponents) skipped = skipped || name == s;
    if (skipped) continue;

    auto dropComponent = [&] {
      if (loaded && graph != nullptr && gm.Components[indexOf(Component::ReceiverComponent)] != nullptr)
        graph->RemoveFilter(gm.component<IBaseFilter>(Component::ReceiverComponent));
      gm.releaseComponent(Component::ReceiverComponent);
      loaded = 0;
    };
    if (gm.LoadFilterByFriendlyName(KSCATEGORY_BDA_RECEIVER_COMPONENT, Component::ReceiverComponent, friendlyName,
                                    devicePath, &loaded) != S_OK) {
      dropComponent();
      continue;
    }
    if (gm.AutoConnectFilterEachOther(kConnectDirect, gm.component<IBaseFilter>(Component::DigitalTuner),
                                      gm.component<IBaseFilter>(Component::ReceiverComponent), nullptr,
                                      nullptr) != S_OK) {
      loaded = 1;  // it is in the graph: take it out again
      dropComponent();
      continue;
    }
    loaded = 1;
    *kept = true;
    return gm.AutoConnectFilterEachOther(kConnectDirect, gm.component<IBaseFilter>(Component::ReceiverComponent),
                                         gm.component<IBaseFilter>(Component::Demultiplexer), nullptr, nullptr);
  }
  return S_OK;
}

// Makes a default demultiplexer output, maps its one PID and keeps the pin in `member`.
HRESULT makeDefaultPin(MyFilterGraph& gm, Component member, LPCWSTR name, DWORD mediaIndex, ULONG pid,
                       MEDIA_SAMPLE_CONTENT kind, const char* createFailure) {
  ComPtr<IPin> pin;
  HRESULT hr = gm.CreateDemuxFilterOutpin(pin.put(), name, mediaIndex);
  if (FAILED(hr)) {
    QuillonTrace(kConfigure, createFailure);
    return hr;
  }
  gm.setComponent(member, pin.get());
  hr = gm.MapDemuxPinPID(pin.get(), kind, 1, &pid);
  if (FAILED(hr)) QuillonTrace(kConfigure, "Cannot Config PID to Output Pin !");
  return hr;
}

}  // namespace

DWORD MyFilterGraph::ProviderNetworkType() {
  auto provider = dshow::queryInterface<IOrrelNetworkProvider>(Components[indexOf(Component::NetworkProvider)],
                                                               IID_IOrrelNetworkProvider);
  DWORD type = DTV_NETWORK_UNKNOWN;
  if (!provider || FAILED(provider->GetBDADeviceNetworkType(&type))) return DTV_NETWORK_UNKNOWN;
  return type;
}

HRESULT MyFilterGraph::AutoCreateFrontMyDigitalTvFilterGraph(DWORD value) {
  auto fail = [](const char* text) { QuillonTrace(kFront, text); };
  HRESULT hr = InitializeGraphBuilder();
  if (FAILED(hr)) return hr;
  GraphKind = static_cast<DWORD>(GraphKindCode::DigitalTv);
  LastFrontBuildArgument = value;
  for (const FrontLoadStep& step : kFrontLoads) {
    hr = step.load(*this);
    if (FAILED(hr)) {
      fail(step.failure);
      return hr;
    }
  }
  auto* provider = component<IBaseFilter>(Component::NetworkProvider);
  auto* tuner = component<IBaseFilter>(Component::DigitalTuner);
  auto* demux = component<IBaseFilter>(Component::Demultiplexer);
  // Connecting makes the network provider build the tuner's topology.
  hr = AutoConnectFilterEachOther(kConnectDirect, provider, tuner, nullptr, nullptr);
  if (FAILED(hr)) {
    fail("Failed to Connect Network Provider And Device Driver Filter !");
    return hr;
  }
  bool receiverKept = false;
  hr = keepReceiverComponent(*this, &receiverKept);
  if (!receiverKept) hr = AutoConnectFilterEachOther(kConnectDirect, tuner, demux, nullptr, nullptr);
  if (FAILED(hr)) {
    fail("Failed to Connect Device Driver Filter And Orrel's Demultiplexer Filter !");
    return hr;
  }
  hr = AutoConnectFilterEachOther(kConnectDirect, demux, component<IBaseFilter>(Component::SIParser), nullptr, nullptr);
  if (FAILED(hr)) {
    fail("Failed to Connect Orrel's Demultiplexer Filter And Orrel's SI Parser Filter !");
    return hr;
  }
  hr = ConfigureDefaultDemuxFilterOutpin();
  if (FAILED(hr)) {
    fail("Failed to Config Demultiplexer Filter Output Pin !");
    return hr;
  }
  hr = LoadVideoRendererFilter();
  if (FAILED(hr)) return hr;
  LoadAudioRendererFilter();
  // Every tuning and device control goes through the provider's own interface from now on.
  ComPtr<IOrrelNetworkProvider> control;
  hr = provider->QueryInterface(IID_IOrrelNetworkProvider, control.putVoid());
  if (hr != S_OK || !control) return FAILED(hr) ? hr : E_FAIL;
  setComponent(Component::NetworkProviderControl, control.get());
  return S_OK;
}

HRESULT MyFilterGraph::ConfigureDefaultDemuxFilterOutpin() {
  auto* demux = component<IBaseFilter>(Component::Demultiplexer);
  ComPtr<IMpeg2Demultiplexer> pinControl;
  HRESULT hr = demux != nullptr ? demux->QueryInterface(IID_IMpeg2Demultiplexer, pinControl.putVoid()) : E_FAIL;
  if (FAILED(hr) || !pinControl) {
    QuillonTrace(kConfigure, "Cannot get the interface IMpeg2Demultiplexer !");
    return FAILED(hr) ? hr : E_FAIL;
  }
  setComponent(Component::DemuxPinControl, pinControl.get());

  hr = makeDefaultPin(*this, Component::DemuxTeletextPin, kCaptionPinName, kCaptionPinMediaIndex,
                      kCaptionPinInitialPid, MEDIA_ELEMENTARY_STREAM, "Cannot Create TS Teletext Output Pin !");
  if (FAILED(hr)) return hr;
  // Each default pin goes to its own consumer by name: the demultiplexer's record output is free
  // too and carries the same kind of data.
  auto* renderer = component<IBaseFilter>(Component::TextStreamRenderer);
  hr = AutoConnectFilterEachOtherBySpecifyPinName(kConnectDirect, kCaptionPinName, demux, renderer, nullptr, nullptr);
  if (FAILED(hr)) {
    QuillonTrace(kConfigure, "Cannot connect Orrel's Demux output pin to Teletext Filter !");
    return hr;
  }
  auto captions = dshow::queryInterface<ITextStreamRendererControl>(renderer, IID_ITextStreamRendererControl);
  if (!captions) return E_NOINTERFACE;
  hr = captions->SetLiveSource(1);
  if (FAILED(hr)) return hr;

  hr = makeDefaultPin(*this, Component::DemuxBmlSectionPin, kDataBroadcastPinName, kDataBroadcastPinMediaIndex,
                      kDataBroadcastPinInitialPid, MEDIA_MPEG2_PSI, "Cannot Create BML Section Output Pin !");
  if (FAILED(hr)) return hr;
  hr = AutoConnectFilterEachOtherBySpecifyPinName(kConnectDirect, kDataBroadcastPinName, demux,
                                                  component<IBaseFilter>(Component::BmlBrowser), nullptr, nullptr);
  if (FAILED(hr)) {
    QuillonTrace(kConfigure, "Failed to Connect Orrel's Demultiplexer Filter And Orrel's BML Browser Filter !");
    return hr;
  }
  hr = SetDemuxNetworkType(ProviderNetworkType());
  if (FAILED(hr)) QuillonTrace(kConfigure, "Cannot Set Network Type To Orrel's Demux Filter !");
  return hr;
}

HRESULT MyFilterGraph::PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(DWORD value) {
  HRESULT hr = InitializeGraphBuilder();
  if (FAILED(hr)) return hr;
  // The remote-control chain is optional: with it, the remote's keys are read in these graphs
  // too; any failure on the way leaves it out.
  const bool remote = SUCCEEDED(LoadTVRemoteControlDeviceFilter(1));
  const bool provider = SUCCEEDED(LoadFixedFilter(FixedFilter::NetworkProvider));
  const bool terminal = SUCCEEDED(LoadFixedFilter(FixedFilter::NullTerminal));
  if (remote && provider && terminal) {
    auto* device = component<IBaseFilter>(Component::RemoteControlDevice);
    if (SUCCEEDED(AutoConnectFilterEachOther(kConnectDirect, component<IBaseFilter>(Component::NetworkProvider), device,
                                             nullptr, nullptr))) {
      AutoConnectFilterEachOther(kConnectDirect, device, component<IBaseFilter>(Component::NullTerminal), nullptr, nullptr);
    }
  }
  LastFrontBuildArgument = value;
  hr = LoadVideoRendererFilter();
  if (FAILED(hr)) return hr;
  LoadAudioRendererFilter();
  return S_OK;
}

HRESULT MyFilterGraph::ConstructFilterGraphForDeviceI2CTool() {
  HRESULT hr = InitializeGraphBuilder();
  if (FAILED(hr)) return hr;
  GraphKind = static_cast<DWORD>(GraphKindCode::DigitalTv);
  hr = LoadTVDeviceFilter();
  if (FAILED(hr)) {
    QuillonTrace(kI2CTool, "LoadTVDeviceFilter() ----- Failed !");
    return hr;
  }
  hr = LoadFixedFilter(FixedFilter::NetworkProvider);
  if (FAILED(hr)) {
    QuillonTrace(kI2CTool, "LoadNetworkProvider() ----- Failed !");
    return hr;
  }
  hr = AutoConnectFilterEachOther(kConnectDirect, component<IBaseFilter>(Component::NetworkProvider),
                                  component<IBaseFilter>(Component::DigitalTuner), nullptr, nullptr);
  if (FAILED(hr)) {
    QuillonTrace(kI2CTool, "Failed to Connect Network Provider And Device Driver Filter !");
    return hr;
  }
  return S_OK;
}

}  // namespace medialib
