// The graph manager's life: construction with its defaults, the state reset, the channel ids, and
// the singleton that QLN_InitializeComponent and QLN_UninitializeComponent make and destroy.
// Lock order: ApiLock, then OsdLock.
#include "medialib/graph_manager.h"

#include <algorithm>
#include <new>
#include <utility>

#include "libs/charcode/jis2unicode.h"
#include "medialib/outside_components.h"
#include "medialib/trace.h"
#include "platform/com/com.h"
#include "platform/dshow/control.h"
#include "platform/dshow/interfaces.h"
#include "platform/win32/wstring.h"

namespace medialib {
namespace {

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// finished constructor's writes.
std::atomic<MyFilterGraph*> g_graphManager{nullptr};
// Initialised and deleted by the MyFilterGraph constructor and destructor, so it may be entered
// only while a manager exists.
CRITICAL_SECTION g_osdLock;
charcode::DecoderInfo* g_jisDecoder = nullptr;

void setDeviceName(WCHAR (&name)[kDeviceNameUnits], std::u16string_view text) {
  win32::copyBounded(name, kDeviceNameUnits, text);
}

}  // namespace

MyFilterGraph::MyFilterGraph() {
  // The slots and the four default decoders are set here because ResetGraphManagerState leaves
  // them alone.
  Components.fill(nullptr);
  H264VideoDecoder = CLSID_OutsideVideoDecoder;
  AacAudioDecoder = CLSID_OutsideAacAudioDecoder;
  MpegVideoDecoder = CLSID_OutsideVideoDecoder;
  MpegAudioDecoder = CLSID_OutsideMpegAudioDecoder;
  ResetGraphManagerState();
  if (!charcode::CreateConversionDecoder(&g_jisDecoder)) {
    // The destructor tests this pointer, so a failed creation must leave null in it.
    g_jisDecoder = nullptr;
    QuillonTrace("MyFilterGraph::MyFilterGraph", "no decoder instance for the text conversion");
  }
  InitializeCriticalSection(&g_osdLock);
  InitializeCriticalSection(&ApiLock);
}

MyFilterGraph::~MyFilterGraph() {
  // destroyGraphManager clears both flags after its own teardown, so this branch runs only for a
  // manager deleted with a graph still marked as built.
  if (FrontGraphBuilt || PlayableGraphBuilt) {
    if (RunState != static_cast<DWORD>(RunStateCode::Stopped)) StopMyFilterGraph();
    TearMyFilterGraph(true);
  }
  if (g_jisDecoder != nullptr) charcode::AribCharCodeAPI_DestroyDecoder(&g_jisDecoder);
  DeleteCriticalSection(&g_osdLock);
  DeleteCriticalSection(&ApiLock);
  // Counts down from the last slot to slot 0; the test comes before the decrement, so the unsigned
  // index ends the loop correctly. Each slot is emptied before its Release.
  for (std::size_t i = kComponentCount; i-- > 0;) {
    if (Components[i] != nullptr) std::exchange(Components[i], nullptr)->Release();
  }
}

void MyFilterGraph::ResetGraphManagerState() {
  // Only forgets the list; nodes still linked here would be lost, so they must be released first.
  // ChannelInUse is cleared below to match the empty list.
  ChannelListHead = nullptr;
  AspectNumerator = 4.0;
  AspectDenominator = 3.0;
  ZoomPercent = 100;
  OsdKeyColour = 0;
  OsdOpacityPercent = 80;
  OsdWidth = 0;
  OsdHeight = 0;
  CaptionEnable = 0;
  CaptionWindow = nullptr;
  VideoWindow = nullptr;
  VideoWindowMaximized = 0;
  RefreshPair.fill(0);
  VideoWindowFlag = 0;
  ChannelInUse.fill(0);
  Analog = AnalogConfiguration{};
  GraphKind = static_cast<DWORD>(GraphKindCode::None);
  RendererKind = RendererKindCode::None;
  DefaultAudioRendererInUse = 0;
  Loaded.fill(0);
  EpgServiceId = 0xFFFF;
  TuningFrequency = 0;
  TransportStreamId = 0xFFFF;
  PcrPid = 0xFFFF;
  ServiceId = 0xFFFF;
  RunState = static_cast<DWORD>(RunStateCode::Stopped);
  FrontGraphBuilt = 0;
  PlayableGraphBuilt = 0;
  RecordingActive = 0;
  RecordingKind = 0;
  LastFrontBuildArgument = 0;
  ClippingWindowSet = 0;
  AudioRendererPresent = 0;
  setDeviceName(TunerFriendlyName, kUnknownDeviceName);
  setDeviceName(TunerDevicePath, kUnknownDeviceName);
  setDeviceName(RemoteFriendlyName, kUnknownDeviceName);
  setDeviceName(RemoteDevicePath, kUnknownDeviceName);
  StreamSourceCount = 0;
  SettingsWord = 0;
}

BYTE MyFilterGraph::AllocateDemuxChannel(DemuxChannelNode* node) {
  if (node == nullptr) return kNoDemuxChannel;
  // The lowest free id is reused: with 0, 1 and 3 taken, the new node gets 2.
  const auto freeId = std::find(ChannelInUse.begin(), ChannelInUse.end(), 0u);
  if (freeId == ChannelInUse.end()) return kNoDemuxChannel;
  *freeId = 1;
  const auto id = static_cast<BYTE>(freeId - ChannelInUse.begin());
  node->ChannelId = id;
  node->Next = nullptr;
  // Walks the links rather than the nodes, so an empty list needs no special case. List order is
  // creation order, not id order: releasing 1 from 0, 1, 2 and allocating again gives 0, 2, 1.
  DemuxChannelNode** tail = &ChannelListHead;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = node;
  return id;
}

DemuxChannelNode* MyFilterGraph::FindDemuxChannel(BYTE id) const {
  for (DemuxChannelNode* n = ChannelListHead; n != nullptr; n = n->Next) {
    if (n->ChannelId == id) return n;
  }
  return nullptr;
}

DemuxChannelNode* MyFilterGraph::ReleaseDemuxChannel(BYTE id) {
  // `link` addresses the pointer that leads to the node, so the head and later nodes are unlinked
  // the same way.
  for (DemuxChannelNode** link = &ChannelListHead; *link != nullptr; link = &(*link)->Next) {
    DemuxChannelNode* node = *link;
    if (node->ChannelId != id) continue;
    *link = node->Next;
    node->Next = nullptr;
    // An id such as kNoDemuxChannel (0xFF) lies outside the 16 entries and must not index the
    // array.
    if (id < kDemuxChannelIds) ChannelInUse[id] = 0;
    return node;
  }
  return nullptr;
}

void MyFilterGraph::setComponent(Component c, IUnknown* p) {
  // The new reference is taken before the old one is dropped; storing the pointer a slot already
  // holds could otherwise destroy the object.
  if (p != nullptr) p->AddRef();
  IUnknown* old = std::exchange(Components[indexOf(c)], p);
  if (old != nullptr) old->Release();
}

void MyFilterGraph::releaseComponent(Component c) { setComponent(c, nullptr); }

MyFilterGraph* graphManager() { return g_graphManager.load(std::memory_order_acquire); }

bool createGraphManager() {
  if (graphManager() != nullptr) return false;
  auto* gm = new (std::nothrow) MyFilterGraph;
  if (gm == nullptr) return false;
  g_graphManager.store(gm, std::memory_order_release);
  HRESULT hr;
  {
    // The manager is already published, so a caller that takes ApiLock now waits until COM
    // initialisation ends. The scope closes before the delete below, which destroys the lock.
    ApiLockHold hold(*gm);
    hr = CoInitialize(nullptr);
  }
  // S_FALSE, COM already initialised on this thread, passes as success and still needs its
  // CoUninitialize. A failed call must not be balanced by one.
  if (FAILED(hr)) {
    QuillonTrace("QLN_InitializeComponent", "COM cannot be initialised on this thread");
    g_graphManager.store(nullptr, std::memory_order_release);
    delete gm;
    return false;
  }
  return true;
}

void destroyGraphManager() {
  MyFilterGraph* gm = graphManager();
  if (gm == nullptr) return;
  {
    ApiLockHold hold(*gm);
    if (gm->RunState != static_cast<DWORD>(RunStateCode::Stopped)) gm->StopMyFilterGraph();
    gm->TearMyFilterGraph(true);
    // Cleared so that the destructor does not stop and tear down again after COM is uninitialised.
    gm->FrontGraphBuilt = 0;
    gm->PlayableGraphBuilt = 0;
    gm->RecordingActive = 0;
  }
  // Balances the CoInitialize in createGraphManager, so both functions must run on the same
  // thread.
  CoUninitialize();
  // Withdrawn before the delete, so later graphManager() calls return null instead of a dangling
  // pointer.
  g_graphManager.store(nullptr, std::memory_order_release);
  delete gm;
}

CRITICAL_SECTION& osdLock() { return g_osdLock; }

charcode::DecoderInfo* jisConversionDecoder() { return g_jisDecoder; }

}  // namespace medialib
