// Running, pausing and stopping the one filter graph, and taking it apart. RunState follows the
// last successful change, so a repeated request in the same state never reaches the graph. The
// teardown takes out what the loaders flagged, then sweeps whatever else is left in the graph.
#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "medialib/graph_manager.h"
#include "medialib/trace.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/control.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/interfaces.h"

namespace medialib {
namespace {

using dshow::ComPtr;

constexpr char kPlay[] = "MyFilterGraph::PlayMyFilterGraph";
constexpr char kPause[] = "MyFilterGraph::PauseMyFilerGraph";
constexpr char kStop[] = "MyFilterGraph::StopMyFilterGraph";
constexpr char kTear[] = "MyFilterGraph::TearMyFilterGraph";

// How long a Run that answered "still changing state" may take to settle before it is repeated.
constexpr LONG kRunSettleMs = 1000;

// The components a full teardown takes out of the graph by their loaded flags, in this order
// (the tees go with the rear part before).
constexpr auto kTearOrder = std::to_array<Component>({
    Component::NullTerminal,
    Component::Deinterlacer,
    Component::AviDecompressor,
    Component::AviDecompressorForRecording,
    Component::NetworkProvider,
    Component::DigitalTuner,
    Component::ReceiverComponent,
    Component::RemoteControlDevice,
    Component::Demultiplexer,
    Component::BmlBrowser,
    Component::SIParser,
    Component::TextStreamRenderer,
    Component::StreamSource,
    Component::TransportStreamFileWriter,
    Component::ProgramStreamMultiplexer,
    Component::ProgramStreamFileWriter,
    Component::AsyncFileSource,
    Component::PlaybackComponent1,
    Component::PlaybackComponent2,
    Component::PlaybackComponent3,
    Component::PlaybackComponent4,
    Component::VideoRenderer,
    Component::AudioRenderer,
    Component::AnalogTuner,
    Component::AnalogCrossbar,
    Component::AnalogTvAudio,
    Component::AnalogCapture,
    Component::StreamFileWriter,
    Component::Mpeg2VideoEncoder,
    Component::Mp3AudioEncoder,
    Component::Mpeg2Multiplexer,
    Component::AsfWriter,
    Component::AsfReader,
});

// Every component with a loaded flag leaves the graph: the tees with the rear part, the others
// in kTearOrder.
constexpr bool everyFlaggedComponentIsTornDown() {
  for (const ComponentInfo& info : kComponents) {
    if (!info.loadedFlag || info.component == Component::VideoTee || info.component == Component::AudioTee) continue;
    bool listed = false;
    for (Component c : kTearOrder) listed = listed || c == info.component;
    if (!listed) return false;
  }
  return true;
}
static_assert(everyFlaggedComponentIsTornDown());

ComPtr<IMediaControl> mediaControl(MyFilterGraph& gm, HRESULT* hr) {
  ComPtr<IMediaControl> control;
  IUnknown* graph = gm.Components[indexOf(Component::FilterGraph)];
  if (graph == nullptr) {
    *hr = E_FAIL;
    return control;
  }
  *hr = graph->QueryInterface(IID_IMediaControl, control.putVoid());
  if (SUCCEEDED(*hr) && !control) *hr = E_FAIL;
  return control;
}

std::string hresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

HRESULT MyFilterGraph::PlayMyFilterGraph() {
  QuillonTrace(kPlay, "Run !!!!!!!!!!!!!!!!!!!!!!!!");
  if (RunState == static_cast<DWORD>(RunStateCode::Running)) return S_OK;
  HRESULT hr;
  ComPtr<IMediaControl> control = mediaControl(*this, &hr);
  if (FAILED(hr)) return hr;
  hr = control->Run();
  const bool started = SUCCEEDED(hr);
  if (hr == S_FALSE) {
    // Some filter is still on its way (a renderer waiting for its first sample): give it time,
    // then ask once more. The graph runs either way, so RunState follows the first answer.
    OAFilterState state = 0;
    control->GetState(kRunSettleMs, &state);
    hr = control->Run();
    if (FAILED(hr)) QuillonTrace(kPlay, "the second Run failed; the graph was started by the first");
  }
  if (started) RunState = static_cast<DWORD>(RunStateCode::Running);
  QuillonTrace(kPlay, ("Filter Run Status " + hresultText(hr)).c_str());
  return hr;
}

HRESULT MyFilterGraph::PauseMyFilerGraph() {
  QuillonTrace(kPause, "Pause !!!!!!!!!!!!!!!!!!!!!!!!");
  if (RunState == static_cast<DWORD>(RunStateCode::Paused)) return S_OK;
  HRESULT hr;
  ComPtr<IMediaControl> control = mediaControl(*this, &hr);
  if (FAILED(hr)) return hr;
  hr = control->Pause();
  if (SUCCEEDED(hr)) RunState = static_cast<DWORD>(RunStateCode::Paused);
  return hr;
}

HRESULT MyFilterGraph::StopMyFilterGraph() {
  QuillonTrace(kStop, "Stop !!!!!!!!!!!!!!!!!!!!!!!!");
  if (RunState == static_cast<DWORD>(RunStateCode::Stopped)) return S_OK;
  HRESULT hr;
  ComPtr<IMediaControl> control = mediaControl(*this, &hr);
  if (FAILED(hr)) return hr;
  QuillonTrace("StopMyFilterGraph", "1 !");
  hr = control->Stop();
  if (SUCCEEDED(hr)) RunState = static_cast<DWORD>(RunStateCode::Stopped);
  QuillonTrace("StopMyFilterGraph", "Finish !");
  return hr;
}

HRESULT MyFilterGraph::TearMyFilterGraph(bool full) {
  auto* graph = component<IFilterGraph>(Component::FilterGraph);
  auto takeOut = [&](Component c) {
    if (Loaded[indexOf(c)] && graph != nullptr && Components[indexOf(c)] != nullptr) {
      graph->RemoveFilter(component<IBaseFilter>(c));
    }
    Loaded[indexOf(c)] = 0;
  };

  // A recording chain hangs on the tees and the demultiplexer: it goes first, in either mode.
  RemoveRecordingChain();

  // The rear part: the tees and every demultiplexer channel.
  for (Component tee : {Component::VideoTee, Component::AudioTee}) {
    takeOut(tee);
    releaseComponent(tee);
  }
  for (std::size_t id = 0; id < kDemuxChannelIds; ++id) {
    if (ChannelInUse[id]) RemoveDemuxChannelFilters(static_cast<BYTE>(id));
  }
  releaseComponent(Component::CurrentMpegVideoDecoder);
  releaseComponent(Component::CurrentAacAudioDecoder);
  releaseComponent(Component::CurrentH264VideoDecoder);
  DefaultAudioRendererInUse = 0;
  if (!full) return S_OK;

  // No caption picture may reach the display while it goes away; the text slots go with it.
  StopTextStreamPictures();
  EnterCriticalSection(&osdLock());
  ReleaseOsdResources();
  Osd = OsdState{};
  LeaveCriticalSection(&osdLock());
  releaseComponent(Component::DeviceEnumerator);
  releaseComponent(Component::DemuxPinControl);
  releaseComponent(Component::DemuxTeletextPin);
  releaseComponent(Component::DemuxBmlSectionPin);
  for (Component c : kTearOrder) takeOut(c);
  for (std::size_t i = kComponentCount; i-- > 0;) {
    if (i == indexOf(Component::FilterGraph)) continue;
    if (Components[i] != nullptr) std::exchange(Components[i], nullptr)->Release();
  }

  // Whatever else is in the graph (filters a caller added itself) goes one by one; removal
  // invalidates the enumerator, so it starts again after each.
  if (graph != nullptr) {
    ComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.put())) || !filters) {
      QuillonTrace(kTear, "TearMyFilterGraph : cannot EnumFilters !");
      return E_FAIL;
    }
    for (;;) {
      IBaseFilter* filter = nullptr;
      ULONG fetched = 0;
      if (filters->Next(1, &filter, &fetched) != S_OK || filter == nullptr) break;
      const HRESULT hr = graph->RemoveFilter(filter);
      filter->Release();
      if (FAILED(hr)) {
        QuillonTrace(kTear, "Remove Filter Failed !");
        return hr;
      }
      filters->Reset();
    }
  }
  releaseComponent(Component::FilterGraph);
  return S_OK;
}

}  // namespace medialib
