// Recording: four chains the running graph can carry into a file:
//   transport stream  demultiplexer "Record Data Pin" -> TS file writer
//   program stream    video tee and audio tee -> MPEG multiplexer -> PS file writer
//   MPEG A/V          video tee -> AVI decompressor -> MPEG-2 video encoder, audio tee -> MP3
//                     encoder, both -> MPEG-2 multiplexer -> stream file writer
//   ASF               video tee and audio tee -> ASF writer (a Windows Media system profile)
// Each chain joins the running graph: its filters are added and connected while the rest plays on
// (the demultiplexer's record output and the tees' outputs take a connection while they stream),
// then brought to the graph's state on the graph's start time (IFilterChain); a stop pauses, stops
// and takes them out the same way. The live picture and sound never pause and the decoders keep
// their state. The demultiplexer begins a transport-stream file that joins so at its programme's
// tables and a picture a player can start from.
// A start that fails part-way takes out what it added, so the live picture goes on and nothing of
// the failed chain is left; only the stop of the kind that is recording takes its chain out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "filters/demux/orrel_demux.h"
#include "filters/netprovider/iorrelnetworkprovider.h"
#include "medialib/filter_loading.h"
#include "medialib/graph_manager.h"
#include "medialib/trace.h"
#include "platform/dshow/asf_writer_config.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/taskmem.h"
#include "platform/dshow/wm_profile.h"

namespace medialib {
namespace {

using dshow::ComPtr;

// What RecordingKind holds while a chain is in the graph.
enum class RecordKind : DWORD { None = 0, TransportStream = 1, MpegStream = 2, MpegAV = 3, Asf = 4 };

// Direct connections only (kConnectDirect): the chains are fixed, nothing is put in between.

// The filters of each chain, downstream first: the order a start brings them to the graph's state
// and a stop takes them out.
struct ChainRow {
  RecordKind kind;
  const char* stopName;
  std::initializer_list<Component> filters;
};

const ChainRow kChains[] = {
    {RecordKind::TransportStream, "MyFilterGraph::StopRecordTransportStream", {Component::TransportStreamFileWriter}},
    {RecordKind::MpegStream,
     "MyFilterGraph::StopRecordMpegStream",
     {Component::ProgramStreamFileWriter, Component::ProgramStreamMultiplexer}},
    {RecordKind::MpegAV,
     "MyFilterGraph::StopRecordMpegAV",
     {Component::StreamFileWriter, Component::Mpeg2Multiplexer, Component::Mpeg2VideoEncoder,
      Component::Mp3AudioEncoder, Component::AviDecompressorForRecording}},
    {RecordKind::Asf, "MyFilterGraph::StopRecordASFAV", {Component::AsfWriter}},
};

const ChainRow& chainOf(RecordKind kind) {
  for (const ChainRow& row : kChains)
    if (row.kind == kind) return row;
  return kChains[0];
}

// Network types on which the broadcast's streams are not taken into a program stream.
constexpr DWORD kNoProgramStreamTypes[] = {DTV_NETWORK_ISDB_S,     DTV_NETWORK_ISDB_T_MODE_11, DTV_NETWORK_ISDB_T_MODE_12,
                                           DTV_NETWORK_ISDB_T,     DTV_NETWORK_ISDB_T_S_14,    DTV_NETWORK_ISDB_T_S_15,
                                           DTV_NETWORK_ISDB_T_3WAY};

// The profiles an ASF recording tries, best first.
constexpr DWORD kAsfProfiles[] = {26, 25, 24, 14, 12};

// The picture an ASF recording is made at.
constexpr REFERENCE_TIME kAsfFrameTime = 333333;  // 100-ns units: 30 frames per second
constexpr LONG kAsfWidth = 600;
constexpr LONG kAsfHeight = 400;
constexpr DWORD kAsfQuality = 85;

bool running(const MyFilterGraph& gm) { return gm.RunState == static_cast<DWORD>(RunStateCode::Running); }

void freePinIds(std::array<LPWSTR, 2>& ids) {
  for (LPWSTR& id : ids) {
    dshow::taskFree(id);
    id = nullptr;
  }
}

ComPtr<IFilterChain> filterChain(MyFilterGraph& gm) {
  return dshow::queryInterface<IFilterChain>(gm.Components[indexOf(Component::FilterGraph)], IID_IFilterChain);
}

bool inGraph(MyFilterGraph& gm, Component c) { return gm.Loaded[indexOf(c)] && gm.Components[indexOf(c)] != nullptr; }

// Takes the chain's filters out of the graph, stopped first (the rest of the graph goes on in the
// state it is in), and lets them go. Each is paused before any stops, downstream first, as a graph
// stops: a multiplexer that closes its file as it leaves the running state still has its writer.
void removeChainFilters(MyFilterGraph& gm, const ChainRow& chain) {
  auto filters = filterChain(gm);
  if (filters) {
    for (Component c : chain.filters)
      if (inGraph(gm, c) && running(gm))
        filters->PauseChain(gm.component<IBaseFilter>(c), gm.component<IBaseFilter>(c));
    for (Component c : chain.filters)
      if (inGraph(gm, c)) filters->StopChain(gm.component<IBaseFilter>(c), gm.component<IBaseFilter>(c));
    for (Component c : chain.filters)
      if (inGraph(gm, c)) filters->RemoveChain(gm.component<IBaseFilter>(c), gm.component<IBaseFilter>(c));
  }
  for (Component c : chain.filters) {
    gm.Loaded[indexOf(c)] = 0;
    // A filter made but not added is let go too.
    gm.releaseComponent(c);
  }
  if (chain.kind == RecordKind::TransportStream) freePinIds(gm.RecordWriterPinIds);
}

// Brings the chain's filters, added and connected while the graph runs, to the graph's state.
HRESULT startChainFilters(MyFilterGraph& gm, const ChainRow& chain) {
  auto filters = filterChain(gm);
  if (!filters) return E_NOINTERFACE;
  for (Component c : chain.filters) {
    if (!inGraph(gm, c)) continue;
    const HRESULT hr = filters->StartChain(gm.component<IBaseFilter>(c), gm.component<IBaseFilter>(c));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT setFileName(MyFilterGraph& gm, Component writer, LPCWSTR fileName) {
  auto sink = dshow::queryInterface<IFileSinkFilter>(gm.Components[indexOf(writer)], IID_IFileSinkFilter);
  if (!sink) return E_NOINTERFACE;
  return sink->SetFileName(fileName, nullptr);
}

// Connects `up` to `down` directly; the pin ids are freed at once.
HRESULT connect(MyFilterGraph& gm, Component up, Component down) {
  auto* upstream = gm.component<IBaseFilter>(up);
  auto* downstream = gm.component<IBaseFilter>(down);
  if (upstream == nullptr || downstream == nullptr) return E_FAIL;
  std::array<LPWSTR, 2> ids{};
  const HRESULT hr = gm.AutoConnectFilterEachOther(kConnectDirect, upstream, downstream, &ids[0], &ids[1]);
  freePinIds(ids);
  return hr;
}

HRESULT connectAll(MyFilterGraph& gm, std::initializer_list<std::pair<Component, Component>> links) {
  for (const auto& [up, down] : links) {
    const HRESULT hr = connect(gm, up, down);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT loadAll(MyFilterGraph& gm, std::initializer_list<FixedFilter> filters) {
  for (FixedFilter f : filters) {
    const HRESULT hr = gm.LoadFixedFilter(f);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The frame of every start: refused unless running with no chain; the graph stopped around
// `build`; on success the chain is kept with its kind, on failure it goes and the graph runs
// again (the failure is returned).
template <typename Build>
HRESULT startRecording(MyFilterGraph& gm, RecordKind kind, const char* who, Build&& build) {
  if (!running(gm) || gm.RecordChainActive) {
    QuillonTrace(who, running(gm) ? "a recording chain is in the graph already; stop it first"
                                  : "the graph is not running; run it before recording");
    return E_FAIL;
  }
  const ChainRow& chain = chainOf(kind);
  HRESULT hr = build();
  if (SUCCEEDED(hr)) hr = startChainFilters(gm, chain);
  if (SUCCEEDED(hr)) {
    gm.RecordChainActive = 1;
    gm.RecordingKind = static_cast<DWORD>(kind);
    return hr;
  }
  char text[96];
  std::snprintf(text, sizeof text, "the recording did not start (0x%08X); the live graph runs on without it",
                static_cast<unsigned>(hr));
  QuillonTrace(who, text);
  removeChainFilters(gm, chain);
  return hr;
}

// The frame of every stop: refused unless running with a chain of this kind.
HRESULT stopRecording(MyFilterGraph& gm, RecordKind kind) {
  const ChainRow& chain = chainOf(kind);
  if (!running(gm) || !gm.RecordChainActive) {
    QuillonTrace(chain.stopName, "no recording is running");
    return E_FAIL;
  }
  if (gm.RecordingKind != static_cast<DWORD>(kind)) {
    QuillonTrace(chain.stopName, "the recording running is of another kind; stop it with its own stop");
    return E_FAIL;
  }
  removeChainFilters(gm, chain);
  gm.RecordChainActive = 0;
  gm.RecordingKind = static_cast<DWORD>(RecordKind::None);
  return S_OK;
}

// ---- profile mapping

void mapTrace(const char* format, HRESULT hr) {
  std::printf(format, static_cast<unsigned>(hr));
  std::fflush(stdout);
}

HRESULT adjustVideoStream(IWMProfile* profile) {
  ComPtr<IWMStreamConfig> stream;
  HRESULT hr = profile->GetStream(1, stream.put());
  if (FAILED(hr)) return hr;
  if (!stream) return E_FAIL;
  auto props = dshow::queryInterface<IWMMediaProps>(stream.get(), IID_IWMMediaProps);
  if (!props) return E_NOINTERFACE;
  DWORD size = 0;
  hr = props->GetMediaType(nullptr, &size);
  if (FAILED(hr)) return hr;
  if (size < sizeof(WM_MEDIA_TYPE)) return E_FAIL;
  std::vector<BYTE> buffer;
  try {
    buffer.resize(size);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  hr = props->GetMediaType(type, &size);
  if (FAILED(hr)) return hr;
  // The format block must be the video header the profile's stream 1 promises, inside the buffer.
  const auto* begin = buffer.data();
  const auto* format = type->pbFormat;
  if (type->formattype != FORMAT_VideoInfo || format == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER) ||
      format < begin || format > begin + buffer.size() || type->cbFormat > begin + buffer.size() - format)
    return E_FAIL;
  auto* video = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
  video->AvgTimePerFrame = kAsfFrameTime;
  video->bmiHeader.biWidth = kAsfWidth;
  video->bmiHeader.biHeight = kAsfHeight;
  hr = props->SetMediaType(type);
  if (FAILED(hr)) return hr;

  auto vault = dshow::queryInterface<IWMPropertyVault>(stream.get(), IID_IWMPropertyVault);
  if (!vault) return E_NOINTERFACE;
  BOOL vbr = FALSE;
  hr = vault->SetProperty(g_wszVBREnabled, WMT_TYPE_BOOL, reinterpret_cast<BYTE*>(&vbr), sizeof vbr);
  if (FAILED(hr)) return hr;
  auto videoProps = dshow::queryInterface<IWMVideoMediaProps>(stream.get(), IID_IWMVideoMediaProps);
  if (!videoProps) return E_NOINTERFACE;
  hr = videoProps->SetQuality(kAsfQuality);
  if (FAILED(hr)) return hr;
  return profile->ReconfigStream(stream.get());
}

}  // namespace

void MyFilterGraph::RemoveRecordingChain() {
  for (const ChainRow& chain : kChains) removeChainFilters(*this, chain);
  RecordChainActive = 0;
  RecordingKind = static_cast<DWORD>(RecordKind::None);
}

HRESULT MyFilterGraph::GetRecordingFileName(LPWSTR path, DWORD units) {
  if (path == nullptr) return E_POINTER;
  if (!RecordChainActive) return E_FAIL;
  // Each chain lists its writer first.
  const Component writer = *chainOf(static_cast<RecordKind>(RecordingKind)).filters.begin();
  auto sink = dshow::queryInterface<IFileSinkFilter>(Components[indexOf(writer)], IID_IFileSinkFilter);
  if (!sink) return E_NOINTERFACE;
  LPOLESTR name = nullptr;
  const HRESULT hr = sink->GetCurFile(&name, nullptr);
  if (FAILED(hr)) return hr;
  const std::size_t length = name ? std::char_traits<char16_t>::length(name) : 0;
  const bool fits = name != nullptr && length < units;
  if (fits) std::copy(name, name + length + 1, path);
  dshow::taskFree(name);
  return fits ? S_OK : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}

// ---- transport stream

HRESULT MyFilterGraph::StartRecordTransportStream(LPCWSTR fileName, DWORD /*reserved1*/, DWORD wholeStream,
                                                  DWORD /*reserved2*/, DWORD pidCount, const WORD* pids) {
  constexpr char kWho[] = "MyFilterGraph::StartRecordTransportStream";
  // A transport stream has 8,192 PIDs: a longer list is a bad count, and copying it would read
  // past the caller's array. Refused before the graph is touched.
  constexpr DWORD kMaxPidListLength = 0x2000;
  if (wholeStream == 0 && pids != nullptr && pidCount > kMaxPidListLength) {
    QuillonTrace(kWho, "the PID list is longer than a transport stream has PIDs");
    return E_INVALIDARG;
  }
  return startRecording(*this, RecordKind::TransportStream, kWho, [&]() -> HRESULT {
    HRESULT hr = LoadFixedFilter(FixedFilter::TSFileWriter);
    if (SUCCEEDED(hr)) hr = setFileName(*this, Component::TransportStreamFileWriter, fileName);
    if (FAILED(hr)) return hr;
    auto demux = dshow::queryInterface<IOrrelTSDecryptDemux>(Components[indexOf(Component::Demultiplexer)],
                                                             IID_IOrrelTSDecryptDemux);
    if (!demux) return E_FAIL;
    hr = demux->SetTransportStreamRecordOutputType(wholeStream != 0 ? 0 : 1);
    if (FAILED(hr)) return hr;
    if (wholeStream == 0) {
      // The demultiplexer keeps its own copy of the list.
      std::vector<USHORT> list;
      if (pids != nullptr) list.assign(pids, pids + pidCount);
      hr = demux->SetTransportStreamRecordOutputFilterPID(static_cast<DWORD>(list.size()),
                                                          list.empty() ? nullptr : list.data());
      if (FAILED(hr)) return hr;
    }
    freePinIds(RecordWriterPinIds);
    return AutoConnectFilterEachOther(kConnectDirect, component<IBaseFilter>(Component::Demultiplexer),
                                      component<IBaseFilter>(Component::TransportStreamFileWriter),
                                      &RecordWriterPinIds[0], &RecordWriterPinIds[1]);
  });
}

HRESULT MyFilterGraph::StopRecordTransportStream() { return stopRecording(*this, RecordKind::TransportStream); }

// ---- MPEG program stream

HRESULT MyFilterGraph::StartRecordMpegStream(LPCWSTR fileName, DWORD audioOnly) {
  constexpr char kWho[] = "MyFilterGraph::StartRecordMpegStream";
  if (running(*this) && !RecordChainActive) {
    const DWORD type = ProviderNetworkType();
    for (DWORD refused : kNoProgramStreamTypes) {
      if (type == refused) {
        QuillonTrace(kWho, "this network's streams are recorded as a transport stream only");
        return E_FAIL;
      }
    }
  }
  return startRecording(*this, RecordKind::MpegStream, kWho, [&]() -> HRESULT {
    HRESULT hr = LoadFixedFilter(FixedFilter::PSFileWriter);
    if (SUCCEEDED(hr)) hr = setFileName(*this, Component::ProgramStreamFileWriter, fileName);
    if (SUCCEEDED(hr)) hr = LoadFixedFilter(FixedFilter::ProgramStreamMpegMuxer);
    if (FAILED(hr)) return hr;
    if (audioOnly != 0) return connect(*this, Component::AudioTee, Component::ProgramStreamFileWriter);
    return connectAll(*this, {{Component::VideoTee, Component::ProgramStreamMultiplexer},
                              {Component::AudioTee, Component::ProgramStreamMultiplexer},
                              {Component::ProgramStreamMultiplexer, Component::ProgramStreamFileWriter}});
  });
}

HRESULT MyFilterGraph::StopRecordMpegStream() { return stopRecording(*this, RecordKind::MpegStream); }

// ---- MPEG A/V

HRESULT MyFilterGraph::StartRecordMpegAV(LPCWSTR fileName, DWORD audioOnly) {
  return startRecording(*this, RecordKind::MpegAV, "MyFilterGraph::StartRecordMpegAV", [&]() -> HRESULT {
    HRESULT hr = S_OK;
    if (audioOnly == 0)
      hr = loadAll(*this, {FixedFilter::AVIDecompressorForRecording, FixedFilter::OrrelMpeg2VideoEncoder});
    if (SUCCEEDED(hr))
      hr = loadAll(*this, {FixedFilter::OrrelMp3AudioEncoder, FixedFilter::Mpeg2Muxer, FixedFilter::StreamFileWriter});
    if (SUCCEEDED(hr)) hr = setFileName(*this, Component::StreamFileWriter, fileName);
    if (FAILED(hr)) return hr;
    if (audioOnly != 0)
      return connectAll(*this, {{Component::AudioTee, Component::Mp3AudioEncoder},
                                {Component::Mp3AudioEncoder, Component::Mpeg2Multiplexer},
                                {Component::Mpeg2Multiplexer, Component::StreamFileWriter}});
    return connectAll(*this, {{Component::VideoTee, Component::AviDecompressorForRecording},
                              {Component::AviDecompressorForRecording, Component::Mpeg2VideoEncoder},
                              {Component::AudioTee, Component::Mp3AudioEncoder},
                              {Component::Mpeg2VideoEncoder, Component::Mpeg2Multiplexer},
                              {Component::Mp3AudioEncoder, Component::Mpeg2Multiplexer},
                              {Component::Mpeg2Multiplexer, Component::StreamFileWriter}});
  });
}

HRESULT MyFilterGraph::StopRecordMpegAV() { return stopRecording(*this, RecordKind::MpegAV); }

// ---- ASF

HRESULT MyFilterGraph::StartRecordASFAV(LPCWSTR fileName) {
  constexpr char kWho[] = "MyFilterGraph::StartRecordASFAV";
  return startRecording(*this, RecordKind::Asf, kWho, [&]() -> HRESULT {
    HRESULT hr = LoadFixedFilter(FixedFilter::WMASFWriter);
    if (FAILED(hr)) return hr;
    auto config = dshow::queryInterface<IConfigAsfWriter>(Components[indexOf(Component::AsfWriter)],
                                                          IID_IConfigAsfWriter);
    if (!config) return E_NOINTERFACE;
    bool configured = false;
    for (DWORD index : kAsfProfiles) {
      ComPtr<IWMProfile> profile;
      if (SUCCEEDED(MapWindowsMediaProfile(index, profile.put())) && profile &&
          SUCCEEDED(config->ConfigureFilterUsingProfile(profile.get()))) {
        configured = true;
        break;
      }
    }
    if (!configured) QuillonTrace(kWho, "no system profile was accepted; the writer records with its own");
    auto config2 = dshow::queryInterface<IConfigAsfWriter2>(Components[indexOf(Component::AsfWriter)],
                                                            IID_IConfigAsfWriter2);
    if (!config2) return E_NOINTERFACE;
    hr = config2->SetParam(AM_CONFIGASFWRITER_PARAM_AUTOINDEX, 1, 0);
    if (SUCCEEDED(hr)) hr = config2->SetParam(AM_CONFIGASFWRITER_PARAM_DONTCOMPRESS, 0, 0);
    if (SUCCEEDED(hr)) hr = setFileName(*this, Component::AsfWriter, fileName);
    if (FAILED(hr)) return hr;
    return connectAll(*this, {{Component::VideoTee, Component::AsfWriter}, {Component::AudioTee, Component::AsfWriter}});
  });
}

HRESULT MyFilterGraph::StopRecordASFAV() { return stopRecording(*this, RecordKind::Asf); }

HRESULT MyFilterGraph::MapWindowsMediaProfile(DWORD index, IWMProfile** profile) {
  if (profile == nullptr) return E_POINTER;
  *profile = nullptr;
  ComPtr<IWMProfileManager> manager;
  HRESULT hr = WMCreateProfileManager(manager.put());
  if (FAILED(hr) || !manager) {
    mapTrace("MapProfile: Failed to create profile manager!  hr=0x%x\n", hr);
    return FAILED(hr) ? hr : E_FAIL;
  }
  auto manager2 = dshow::queryInterface<IWMProfileManager2>(manager.get(), IID_IWMProfileManager2);
  if (!manager2) {
    std::printf("MapProfile: Failed to QI IWMProfileManager2!\n");
    std::fflush(stdout);
    return E_UNEXPECTED;
  }
  hr = manager2->SetSystemProfileVersion(WMT_VER_8_0);
  if (FAILED(hr)) {
    mapTrace("MapProfile: Failed to set system profile version!  hr=0x%x\n", hr);
    return hr;
  }
  DWORD count = 0;
  hr = manager2->GetSystemProfileCount(&count);
  if (FAILED(hr)) {
    mapTrace("MapProfile: Failed to get system profile count!  hr=0x%x\n", hr);
    return hr;
  }
  if (index >= count) {
    std::printf("Invalid profile: %d\n", static_cast<int>(index));
    std::fflush(stdout);
    return E_INVALIDARG;
  }
  hr = manager2->LoadSystemProfile(index, profile);
  if (FAILED(hr)) return hr;
  if (*profile == nullptr) return E_FAIL;
  // The caller releases the profile in every case.
  return adjustVideoStream(*profile);
}

}  // namespace medialib
