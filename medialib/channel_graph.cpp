// The rear of a digital TV graph: demultiplexer channels, each one output pin with its PIDs and
// behind it either the standard chain (an infinite tee where the network needs one, the decoder
// the stream type calls for, a renderer) or the filters a caller names. A channel that cannot be
// completed is undone entirely: its filters, its pin and its node; earlier channels, the shared
// tees and the renderers stay.
#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>

#include "medialib/channel_records.h"
#include "medialib/filter_loading.h"
#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/trace.h"
#include "platform/com/com.h"
#include "platform/dshow/audio_renderer.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/win32/wstring.h"

namespace medialib {
namespace {

using dshow::ComPtr;

constexpr char kRear[] = "AutoCreateRearMyDigitalTvFilterGraph";
constexpr char kChain[] = "MyFilterGraph::LoadVideoRendererFilter";

enum class Tee : BYTE { None, Video, Audio };
enum class DecoderPair : BYTE { H264AndAac, MpegAndMpegAudio };
enum class Kind : BYTE { Video, Audio };

// The stream types that make a channel, with the pin's media index and the standard chain.
struct ChannelStreamType {
  DWORD code;
  DWORD mediaIndex;
  Tee tee;
  const WCHAR* decoderName;
  DecoderPair pair;
  Kind kind;
  std::optional<Component> currentDecoder;  // where the latest decoder of this kind is kept
};

inline constexpr auto kChannelStreamTypes = std::to_array<ChannelStreamType>({
    {0, 1, Tee::Video, u"Orrel's Mpeg VIDEO Decoder", DecoderPair::MpegAndMpegAudio, Kind::Video,
     Component::CurrentMpegVideoDecoder},
    {1, 1, Tee::Video, u"Orrel's Mpeg VIDEO Decoder", DecoderPair::MpegAndMpegAudio, Kind::Video,
     Component::CurrentMpegVideoDecoder},
    {3, 2, Tee::None, u"Orrel's H.264 VIDEO Decoder", DecoderPair::H264AndAac, Kind::Video,
     Component::CurrentH264VideoDecoder},
    {5, 3, Tee::Audio, u"Orrel's DOLBY-AC3 Decoder", DecoderPair::MpegAndMpegAudio, Kind::Audio, std::nullopt},
    {6, 6, Tee::Audio, u"Orrel's MPEG1 Audio Decoder", DecoderPair::MpegAndMpegAudio, Kind::Audio, std::nullopt},
    {7, 7, Tee::Audio, u"Orrel's MPEG2 Audio Decoder", DecoderPair::MpegAndMpegAudio, Kind::Audio, std::nullopt},
    {8, 4, Tee::None, u"Orrel's AAC Audio Decoder", DecoderPair::H264AndAac, Kind::Audio,
     Component::CurrentAacAudioDecoder},
    {9, 5, Tee::None, u"Orrel's AAC Audio Decoder", DecoderPair::H264AndAac, Kind::Audio,
     Component::CurrentAacAudioDecoder},
    {19, 8, Tee::None, u"Orrel's dts Decoder", DecoderPair::MpegAndMpegAudio, Kind::Audio, std::nullopt},
});

// Network types whose streams go straight from the demultiplexer to the decoders (ISDB).
constexpr DWORD kNoTeeNetworkTypes[] = {9, 11, 12, 13, 14, 15, 17};

// Channels counted as MPEG video by the codec queries: their decoder's name begins with this.
constexpr std::u16string_view kMpegVideoDecoderPrefix = u"Orrel's Mpeg VIDEO Decoder";
static_assert(kMpegVideoDecoderPrefix.size() == 26);

constexpr WCHAR kExtraAudioRendererName[] = u"Audio Renderer";

const ChannelStreamType* streamTypeRow(DWORD code) {
  for (const ChannelStreamType& row : kChannelStreamTypes)
    if (row.code == code) return &row;
  return nullptr;
}

bool isNoTeeNetworkType(DWORD type) {
  return std::find(std::begin(kNoTeeNetworkTypes), std::end(kNoTeeNetworkTypes), type) != std::end(kNoTeeNetworkTypes);
}

void copyName(WCHAR (&to)[kDeviceNameUnits], LPCWSTR from) {
  const std::size_t n = from != nullptr ? win32::u16len(from, kDeviceNameUnits - 1) : 0;
  win32::copyBounded(to, kDeviceNameUnits, std::u16string_view(from != nullptr ? from : u"", n));
}

// Creates `clsid` and adds it to the graph as `name`; *filter holds it (counted) whenever it was
// created, so a filter that could not be added is let go by the caller with the record.
HRESULT createIntoGraph(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, IBaseFilter** filter) {
  if (graph == nullptr) return E_FAIL;
  HRESULT hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  if (FAILED(hr) || *filter == nullptr) {
    QuillonTrace("MyFilterGraph::LoadFilterByCLSID", "Could not Create Instance !");
    *filter = nullptr;
    return FAILED(hr) ? hr : E_FAIL;
  }
  hr = graph->AddFilter(*filter, name);
  if (FAILED(hr)) QuillonTrace("MyFilterGraph::LoadFilterByCLSID", "Unable to add filter to graph");
  return hr;
}

// Lets go of a connection on both of its ends, so neither side is left half-connected (a shared
// tee's input is used again by the next channel).
void disconnectBothEnds(IFilterGraph* graph, IPin* pin) {
  if (graph == nullptr || pin == nullptr) return;
  IPin* peer = nullptr;
  if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr) {
    graph->Disconnect(peer);
    peer->Release();
  }
  graph->Disconnect(pin);
}

void removeFromGraph(IFilterGraph* graph, IBaseFilter* filter) {
  if (graph != nullptr && filter != nullptr) graph->RemoveFilter(filter);
}

}  // namespace

HRESULT MyFilterGraph::AutoCreateRearMyDigitalTvFilterGraph(DemuxChannelDescriptor* descriptors, BYTE count) {
  if (descriptors != nullptr) {
    for (BYTE i = 0; i < count; ++i) {
      char text[64];
      std::snprintf(text, sizeof text, "channel %u of stream type %u", static_cast<unsigned>(i),
                    static_cast<unsigned>(descriptors[i].StreamType));
      QuillonTrace(kRear, text);
      const HRESULT hr = CreateDemuxChannelDecoderChain(&descriptors[i]);
      if (FAILED(hr)) return hr;
    }
  }
  // The demultiplexer paces the graph by the broadcast's own clock; without it the graph picks
  // one of its own.
  ComPtr<IReferenceClock> clock;
  ComPtr<IMediaFilter> graphFilter;
  IUnknown* demux = Components[indexOf(Component::Demultiplexer)];
  IUnknown* graph = Components[indexOf(Component::FilterGraph)];
  if (demux != nullptr && graph != nullptr && SUCCEEDED(demux->QueryInterface(IID_IReferenceClock, clock.putVoid())) &&
      SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, graphFilter.putVoid())) && clock && graphFilter) {
    graphFilter->SetSyncSource(clock.get());
  }
  return S_OK;
}

HRESULT MyFilterGraph::CreateDemuxChannelDecoderChain(DemuxChannelDescriptor* descriptor) {
  if (descriptor == nullptr) return E_FAIL;
  const DWORD networkType = ProviderNetworkType();
  const ChannelStreamType* type = streamTypeRow(descriptor->StreamType);
  if (type == nullptr) return S_OK;  // not a stream the library decodes
  // The id is written back and the pin is named by the caller: without either there is no
  // channel to make.
  if (descriptor->ChannelIdOut == nullptr || descriptor->PinName == nullptr ||
      (descriptor->PidCount != 0 && descriptor->Pids == nullptr)) {
    QuillonTrace("MyFilterGraph::CreateDemuxChannelDecoderChain", "the descriptor lacks its id byte, pin name or PIDs");
    return E_POINTER;
  }
  auto* graph = component<IGraphBuilder>(Component::FilterGraph);
  auto* demux = component<IBaseFilter>(Component::Demultiplexer);

  const bool useTee = type->tee != Tee::None && !isNoTeeNetworkType(networkType);
  const Component teeMember = type->tee == Tee::Audio ? Component::AudioTee : Component::VideoTee;
  if (useTee && !Loaded[indexOf(teeMember)]) {
    const HRESULT hr = LoadFixedFilter(type->tee == Tee::Audio ? FixedFilter::AudioInfiniteTee
                                                               : FixedFilter::VideoInfiniteTee);
    if (FAILED(hr)) return hr;
  }

  auto* node = new (std::nothrow) DemuxChannelNode;
  auto* first = new (std::nothrow) FilterChainRecord;
  if (node == nullptr || first == nullptr) {
    delete node;
    delete first;
    return E_OUTOFMEMORY;
  }
  node->ContentKind = 1;
  node->Chain = first;
  bool pinMade = false;
  bool takesDefaultAudioRenderer = false;
  // Undoes this channel: its later records, its first filter, its pin and the node.
  auto undo = [&](HRESULT hr) {
    ReleaseFilterChain(first);
    if (first->Filter != nullptr) {
      removeFromGraph(graph, first->Filter);
      first->Filter->Release();
    }
    delete first;
    if (node->OutputPin != nullptr) {
      disconnectBothEnds(graph, node->OutputPin);
      node->OutputPin->Release();
    }
    if (pinMade) DeleteDemuxFilterOutpin(descriptor->PinName);
    delete node;
    return hr;
  };

  HRESULT hr = CreateDemuxFilterOutpin(&node->OutputPin, descriptor->PinName, type->mediaIndex);
  if (FAILED(hr)) return undo(hr);
  pinMade = true;
  hr = MapDemuxPinPID(node->OutputPin, node->ContentKind, descriptor->PidCount,
                      reinterpret_cast<ULONG*>(descriptor->Pids));
  if (FAILED(hr)) return undo(hr);
  copyName(node->PinName, descriptor->PinName);

  if (descriptor->ExtraFilters != nullptr) {
    if (!LoadFilterChainByCLSID(first, descriptor->ExtraFilters, node->PinName)) return undo(E_FAIL);
  } else {
    const bool video = type->kind == Kind::Video;
    IBaseFilter* source = demux;
    if (useTee) {
      source = component<IBaseFilter>(teeMember);
      // From this channel's own pin: the demultiplexer's record output is free as well.
      hr = AutoConnectFilterEachOtherBySpecifyPinName(kConnectDirect, node->PinName, demux, source, nullptr, nullptr);
      if (FAILED(hr)) {
        QuillonTrace(kChain, video ? "Can't Connect Demultiplexer Filter And Video Infinite Tee Filter !"
                                   : "Can't Connect Demultiplexer Filter And Audio Infinite Tee Filter !");
        return undo(hr);
      }
    }
    const CLSID& decoderClsid = type->pair == DecoderPair::H264AndAac ? (video ? H264VideoDecoder : AacAudioDecoder)
                                                                      : (video ? MpegVideoDecoder : MpegAudioDecoder);
    hr = createIntoGraph(graph, decoderClsid, type->decoderName, &first->Filter);
    if (FAILED(hr)) return undo(hr);
    if (type->code == 3) {
      // The H.264 decoder is set up for the live stream before anything reaches it.
      auto control = dshow::queryInterface<IVideoDecoderControl>(first->Filter, IID_IVideoDecoderControl);
      hr = control ? control->SetDecoderSwitch1(1) : E_NOINTERFACE;
      if (SUCCEEDED(hr)) hr = control->SetDecoderSwitch2(0);
      if (FAILED(hr)) return undo(hr);
    }
    hr = source == demux
             ? AutoConnectFilterEachOtherBySpecifyPinName(kConnectDirect, node->PinName, demux, first->Filter, nullptr, nullptr)
             : AutoConnectFilterEachOther(kConnectDirect, source, first->Filter, nullptr, nullptr);
    if (FAILED(hr)) {
      QuillonTrace(kChain, video ? "Can't Connect Video Infinite Tee Filter And Video Decoder Filter !"
                                 : "Can't Connect Audio Infinite Tee Filter And Audio Decoder Filter !");
      return undo(hr);
    }
    copyName(first->Name, type->decoderName);

    if (video) {
      hr = AutoConnectFilterEachOther(kConnectDirect, first->Filter, component<IBaseFilter>(Component::VideoRenderer), nullptr,
                                      nullptr);
      if (FAILED(hr)) {
        QuillonTrace(kChain, "Can't Connect Video Decoder Filter And Video Renderer Filter !");
        return undo(hr);
      }
    } else if (AudioRendererPresent) {
      // The first audio channel plays through the graph's renderer, every further one through a
      // renderer of its own that leaves with it.
      IBaseFilter* renderer = component<IBaseFilter>(Component::AudioRenderer);
      if (DefaultAudioRendererInUse) {
        auto* extra = new (std::nothrow) FilterChainRecord;
        if (extra == nullptr) return undo(E_OUTOFMEMORY);
        first->Next = extra;
        hr = createIntoGraph(graph, CLSID_DSoundRender, kExtraAudioRendererName, &extra->Filter);
        if (FAILED(hr)) return undo(hr);
        copyName(extra->Name, kExtraAudioRendererName);
        renderer = extra->Filter;
      }
      hr = AutoConnectFilterEachOther(kConnectDirect, first->Filter, renderer, nullptr, nullptr);
      if (FAILED(hr)) {
        QuillonTrace(kChain, "Can't Connect Audio Decoder Filter And Audio Default Renderer Filter !");
        return undo(hr);
      }
      // Taken only once the channel stands: an undone channel leaves the renderer free.
      takesDefaultAudioRenderer = true;
    }
  }

  const BYTE id = AllocateDemuxChannel(node);
  *descriptor->ChannelIdOut = id;
  if (id == kNoDemuxChannel) {
    QuillonTrace("MyFilterGraph::CreateDemuxChannelDecoderChain", "all 16 demultiplexer channels are in use");
    return undo(E_FAIL);
  }
  if (takesDefaultAudioRenderer) DefaultAudioRendererInUse = 1;
  if (descriptor->ExtraFilters == nullptr && type->currentDecoder) setComponent(*type->currentDecoder, first->Filter);
  return S_OK;
}

BOOL MyFilterGraph::LoadFilterChainByCLSID(FilterChainRecord* first, const FilterChainEntry* entry, LPCWSTR pinName) {
  auto* graph = component<IGraphBuilder>(Component::FilterGraph);
  IBaseFilter* upstream = component<IBaseFilter>(Component::Demultiplexer);
  FilterChainRecord* record = first;
  for (; entry != nullptr; entry = entry->Next) {
    if (FAILED(createIntoGraph(graph, entry->Clsid, entry->FriendlyName, &record->Filter))) return FALSE;
    copyName(record->Name, entry->FriendlyName);
    const HRESULT hr =
        upstream == component<IBaseFilter>(Component::Demultiplexer)
            ? AutoConnectFilterEachOtherBySpecifyPinName(kConnectDirect, pinName, upstream, record->Filter, nullptr, nullptr)
            : AutoConnectFilterEachOther(kConnectDirect, upstream, record->Filter, nullptr, nullptr);
    if (FAILED(hr)) return FALSE;
    upstream = record->Filter;
    if (entry->Next != nullptr) {
      auto* next = new (std::nothrow) FilterChainRecord;
      if (next == nullptr) return FALSE;
      record->Next = next;
      record = next;
    }
  }
  return TRUE;
}

void MyFilterGraph::ReleaseFilterChain(FilterChainRecord* first) {
  if (first == nullptr) return;
  auto* graph = component<IFilterGraph>(Component::FilterGraph);
  FilterChainRecord* record = first->Next;
  first->Next = nullptr;
  while (record != nullptr) {
    FilterChainRecord* next = record->Next;
    if (record->Filter != nullptr) {
      removeFromGraph(graph, record->Filter);
      record->Filter->Release();
    }
    delete record;
    record = next;
  }
}

void MyFilterGraph::RemoveDemuxChannelFilters(BYTE channelId) {
  DemuxChannelNode* node = FindDemuxChannel(channelId);
  if (node == nullptr) {
    // An id marked in use without a node (never the library's own doing) is freed all the same.
    if (channelId < kDemuxChannelIds) ChannelInUse[channelId] = 0;
    return;
  }
  auto* graph = component<IFilterGraph>(Component::FilterGraph);
  disconnectBothEnds(graph, node->OutputPin);
  if (FilterChainRecord* first = node->Chain) {
    ReleaseFilterChain(first);
    if (first->Filter != nullptr) {
      removeFromGraph(graph, first->Filter);
      first->Filter->Release();
    }
    delete first;
    node->Chain = nullptr;
  }
  if (node->OutputPin != nullptr) {
    node->OutputPin->Release();
    node->OutputPin = nullptr;
  }
  DeleteDemuxFilterOutpin(node->PinName);
  delete ReleaseDemuxChannel(channelId);
}

HRESULT MyFilterGraph::ManualRemoveTransportStreamDemuxChannel(BYTE channelId) {
  RemoveDemuxChannelFilters(channelId);
  return S_OK;
}

namespace {

bool countsAsMpegVideo(const DemuxChannelNode* node) {
  if (node->Chain == nullptr) return false;
  const std::u16string_view name(node->Chain->Name, win32::u16len(node->Chain->Name, kDeviceNameUnits));
  return name.substr(0, kMpegVideoDecoderPrefix.size()) == kMpegVideoDecoderPrefix;
}

}  // namespace

HRESULT MyFilterGraph::GetVideoCodecTotalExistence(BYTE* count) {
  if (count == nullptr) return E_POINTER;
  BYTE n = 0;
  for (const DemuxChannelNode* node = ChannelListHead; node != nullptr; node = node->Next)
    if (countsAsMpegVideo(node)) ++n;
  *count = n;
  return S_OK;
}

HRESULT MyFilterGraph::GetVideoCodecInterface(BYTE index, IBaseFilter** filter) {
  if (filter == nullptr) return E_POINTER;
  // Indices count the MPEG video channels from 1, as GetVideoCodecTotalExistence counts them.
  BYTE n = 0;
  for (const DemuxChannelNode* node = ChannelListHead; node != nullptr; node = node->Next) {
    if (!countsAsMpegVideo(node)) continue;
    if (++n != index) continue;
    return node->Chain->Filter != nullptr ? node->Chain->Filter->QueryInterface(IID_IBaseFilter,
                                                                                 reinterpret_cast<void**>(filter))
                                          : E_FAIL;
  }
  return E_FAIL;
}

}  // namespace medialib
