// The graph manager: the one object that holds all of the library's state between
// QLN_InitializeComponent and QLN_UninitializeComponent, reached by every export through
// graphManager(). It owns one filter graph at a time with the interface pointers of its
// components, the demultiplexer channel list, the state flags the export gates read, the
// presentation state and the locks.
//
// Locks, in this order: ApiLock (held by every export that has a gated frame, for its whole call),
// then OsdLock (presentation code inside an export; the text-stream renderer's bitmap callback
// takes it alone). The text conversion serialises itself with its own lock and is never nested
// with these.
//
// Members are grouped as the parts of the library that own them; later parts add their members
// to their group.
#pragma once

#include <array>
#include <atomic>

#include "medialib/analog_config.h"
#include "medialib/components.h"
#include "medialib/osd.h"
#include "platform/com/unknown.h"
#include "platform/win32/sync.h"
#include "platform/win32/types.h"

namespace charcode {
struct DecoderInfo;
}  // namespace charcode

struct DemuxChannelDescriptor;
struct FilterChainEntry;
struct OsdTextControl;

struct IBaseFilter;
struct IPin;
struct IWMProfile;

namespace medialib {

inline constexpr std::size_t kDeviceNameUnits = 256;
// The mode of AutoConnectFilterEachOther that connects two pins with no filter between them.
inline constexpr DWORD kConnectDirect = 1;
inline constexpr WCHAR kUnknownDeviceName[] = u"Unknown !";
inline constexpr std::size_t kDemuxChannelIds = 16;
inline constexpr BYTE kNoDemuxChannel = 0xFF;

// One filter of a channel's chain: the decoder or the caller's first filter, then an extra audio
// renderer or the caller's further filters.
struct FilterChainRecord {
  IBaseFilter* Filter = nullptr;  // counted; in the graph while the record lives
  WCHAR Name[kDeviceNameUnits]{};
  FilterChainRecord* Next = nullptr;
};

// One demultiplexer channel of the rear graph. The id is the node's first byte; nodes are linked
// in creation order. The rear graph adds the channel's pin, filters and chain.
struct DemuxChannelNode {
  BYTE ChannelId = kNoDemuxChannel;
  IPin* OutputPin = nullptr;  // the channel's demultiplexer output pin (counted)
  DWORD ContentKind = 1;      // elementary stream, for every channel the library makes
  WCHAR PinName[kDeviceNameUnits]{};
  FilterChainRecord* Chain = nullptr;  // the channel's filters (channel_graph.cpp owns them)
  DemuxChannelNode* Next = nullptr;
};

enum class FixedFilter : BYTE;        // filter_loading.h
enum class DemuxPidOperation : BYTE;  // demux_pins.h

enum class GraphKindCode : DWORD { AnalogTv = 0, DigitalTv = 1, MediaFilePlayback = 3, None = 5 };

enum class RunStateCode : DWORD { Running = 0, Paused = 1, Stopped = 2 };

// The video renderer the graph holds: one generation or the other, never both.
enum class RendererKindCode : DWORD { None = 0, Vmr7 = 7, Vmr9 = 9 };

class MyFilterGraph {
 public:
  MyFilterGraph();
  ~MyFilterGraph();
  MyFilterGraph(const MyFilterGraph&) = delete;
  MyFilterGraph& operator=(const MyFilterGraph&) = delete;

  // Writes the defaults of every group except the components, the default decoders and the
  // locks. Frees nothing: the caller has released what it resets.
  void ResetGraphManagerState();

  // Gives `node` the lowest free channel id, appends it at the tail of the list and returns the
  // id; kNoDemuxChannel (node untouched, not linked) when all 16 ids are in use.
  BYTE AllocateDemuxChannel(DemuxChannelNode* node);
  // The first node with `id`, or null.
  DemuxChannelNode* FindDemuxChannel(BYTE id) const;
  // Unlinks the node with `id` and frees its id; returns it (the caller frees it), or null.
  DemuxChannelNode* ReleaseDemuxChannel(BYTE id);

  // ---- run state and teardown (graph_state.cpp). Run, pause and stop keep RunState in step with
  // the graph and do not reach it when it is in that state already.
  HRESULT PlayMyFilterGraph();
  HRESULT PauseMyFilerGraph();
  HRESULT StopMyFilterGraph();
  // Tears the graph down: `full` everything (then the filter graph manager itself), else only the
  // rear part: the tees and the demultiplexer channels.
  HRESULT TearMyFilterGraph(bool full);

  // ---- front graphs (front_graph.cpp). Each stops at the first failure and returns it; the
  // export tears the whole graph down then.
  HRESULT AutoCreateFrontMyDigitalTvFilterGraph(DWORD value);
  HRESULT ConfigureDefaultDemuxFilterOutpin();
  HRESULT PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(DWORD value);
  HRESULT ConstructFilterGraphForDeviceI2CTool();
  // The network type the network provider reports; 18 when it cannot be read.
  DWORD ProviderNetworkType();

  // ---- rear graph and demultiplexer channels (channel_graph.cpp)
  HRESULT AutoCreateRearMyDigitalTvFilterGraph(DemuxChannelDescriptor* descriptors, BYTE count);
  HRESULT CreateDemuxChannelDecoderChain(DemuxChannelDescriptor* descriptor);
  HRESULT ManualRemoveTransportStreamDemuxChannel(BYTE channelId);
  void RemoveDemuxChannelFilters(BYTE channelId);
  // Loads and connects the caller's chain from the demultiplexer pin `pinName`; 1 or 0.
  BOOL LoadFilterChainByCLSID(FilterChainRecord* first, const FilterChainEntry* entry, LPCWSTR pinName);
  // Removes and frees every record after the first.
  void ReleaseFilterChain(FilterChainRecord* first);
  HRESULT GetVideoCodecTotalExistence(BYTE* count);
  HRESULT GetVideoCodecInterface(BYTE index, IBaseFilter** filter);

  // ---- filter and device loading (filter_loading.cpp). HRESULTs; a failure is traced.
  // The filter graph manager and the system device enumerator, each unless already held.
  HRESULT InitializeGraphBuilder();
  // Creates `clsid` (null or CLSID_NULL: E_FAIL) into `member` and adds it to the graph as `name`.
  // After a failed add the member still holds the filter; the caller sets no loaded flag.
  HRESULT LoadFilterByCLSID(const CLSID* clsid, Component member, LPCWSTR name);
  // One of the fixed components (its row of kFixedFilters); sets its loaded flag on success.
  HRESULT LoadFixedFilter(FixedFilter which);
  // VMR9, else VMR7, as "Video Renderer".
  HRESULT LoadVideoRendererFilter();
  // The default audio renderer; S_OK even without one (AudioRendererPresent tells).
  HRESULT LoadAudioRendererFilter();
  // The text-stream renderer, with the library's bitmap callback registered.
  HRESULT LoadTextStreamRenderer();
  // The device of `category` whose "FriendlyName" and "DevicePath" are the given ones, into
  // `member` and the graph; *loaded tells whether it entered the graph.
  HRESULT LoadFilterByFriendlyName(REFGUID category, Component member, LPCWSTR friendlyName, LPCWSTR devicePath,
                                   DWORD* loaded);
  // The dedicated tuner (by GraphKind: digital with its BDA pins prepared, or analog).
  HRESULT LoadTVDeviceFilter();
  // The dedicated remote-control device (kind 1 only), with its BDA pins prepared.
  HRESULT LoadTVRemoteControlDeviceFilter(DWORD kind);
  // Devices of `category` (0 on any failure).
  void CountingAvailableComponent(REFGUID category, WORD* count);
  // The names of the index-th device (from 1) into two buffers of 256 units.
  void GetComponentFriendlyNameAndDisplayName(REFGUID category, WORD index, LPWSTR friendlyName, LPWSTR displayName);
  // 1 when the selected category holds a device with exactly these names, else 0.
  BOOL CheckMediaDeviceDedicatedExist(DWORD selector, LPCWSTR friendlyName, LPCWSTR devicePath);

  // ---- pin connection and PID mapping (demux_pins.cpp, pin_connection.cpp). HRESULTs.
  // Connects the first free output of `upstream` that a free input of `downstream` takes (mode
  // 0: intelligent connect, else direct); the two pin ids (task memory, the caller frees them)
  // go to the outs that are not null.
  HRESULT AutoConnectFilterEachOther(DWORD mode, IBaseFilter* upstream, IBaseFilter* downstream,
                                     LPWSTR* upstreamPinId, LPWSTR* downstreamPinId);
  // The same with only the upstream output pin named `upstreamPinName`.
  HRESULT AutoConnectFilterEachOtherBySpecifyPinName(DWORD mode, LPCWSTR upstreamPinName, IBaseFilter* upstream,
                                                     IBaseFilter* downstream, LPWSTR* upstreamPinId,
                                                     LPWSTR* downstreamPinId);
  // Disconnects the filter's first pin named `pinName`, on its side only.
  HRESULT AutoDisconnectFilterBySpecifyPinName(IBaseFilter* filter, LPCWSTR pinName);
  // A demultiplexer output pin of the media index's type; *pin receives it with a reference.
  HRESULT CreateDemuxFilterOutpin(IPin** pin, LPCWSTR pinName, DWORD mediaIndex);
  HRESULT DeleteDemuxFilterOutpin(LPCWSTR pinName);
  HRESULT MapDemuxPinPID(IPin* pin, DWORD contentKind, DWORD count, ULONG* pids);
  HRESULT UnmapDemuxPinPID(IPin* pin, DWORD count, ULONG* pids);
  HRESULT SetDemuxNetworkType(DWORD networkType);
  // A channel's, the caption pin's or the data-broadcast pin's PIDs, given as 16-bit values.
  HRESULT MapDemuxChannelPID(DemuxPidOperation operation, BYTE channelId, DWORD count, const WORD* pids);
  // Retypes a channel's pin by stream-type code (demux_media_types.cpp).
  HRESULT SetDemuxChannelMediaType(BYTE channelId, DWORD streamType);

  // ---- on-screen display and still capture (osd.cpp, still_capture.cpp). Callers hold OsdLock
  // unless said.
  // Category 7 of the setting request (takes OsdLock itself).
  HRESULT OsdTextRequest(const OsdTextControl& request);
  // The four layout values; rebuilds the surfaces when the native size changed (takes OsdLock).
  HRESULT SetupOsdLayout(const DWORD* values);
  // The clipping-window path: surfaces at the native size (rebuilt only when it changed), then
  // the slots drawn, composed and mixed. Takes OsdLock.
  HRESULT FollowNativeVideoSize();
  HRESULT SetupOSDTextToOsdScriptSurface(DWORD code, const OsdTextItem* item);
  HRESULT ClearOsdText(DWORD subOperation);
  HRESULT RedrawOsdText();
  // The surfaces at width x height, filled with the key colour: made, or kept from before (their
  // DCs always; a bitmap when the size is the current or the one before).
  HRESULT CreateOsdSurfaces(DWORD width, DWORD height);
  void ReleaseOsdSurfaces();
  void ReleaseOsdResources();
  void ClearOsdSurface();
  void ClearMixingSurface();
  void ClearAllOsdSurfaces();
  void DrawOsdSurfaces();
  HRESULT MixOsdBitmapIntoRenderer();
  // Takes over a text-stream renderer picture (takes OsdLock).
  void SwapTextRendererDC(HDC picture, WORD width, WORD height);
  // Tells the text-stream renderer to stop calling back; returns once no callback runs (call
  // without OsdLock).
  void StopTextStreamPictures();
  // The renderer's current image as a bitmap file at `path` (under ApiLock, not OsdLock).
  HRESULT CaptureImageFromVideoFrame(LPCWSTR path);

  // ---- video renderer and window (video_window.cpp). HRESULTs; with no renderer E_FAIL, except
  // the repaint, which then does nothing and succeeds.
  HRESULT SetVideoChannelNumber(BYTE count);
  // The renderer's native size; E_FAIL for a size of 0 or one whose 32-bit picture does not fit
  // in a DWORD of bytes.
  HRESULT AcquireNativeVideoSize(DWORD* width, DWORD* height);
  HRESULT SetClippingWindow(HWND window);
  HRESULT RefreshVideoWindow(HWND window, DWORD refreshCaptions, DWORD second);
  // Clears the captions on screen (the text-stream renderer's reset); E_FAIL without a renderer
  // (exports_captions.cpp).
  HRESULT CloseCaptionReset();
  HRESULT MaximizeVideoWindow(HWND window, DWORD maximize);
  HRESULT ResetVideoAspectRatio(HWND window);
  HRESULT SetVideoAspectRatio(HWND window, double horizontal, double vertical);
  HRESULT ZoomIn(HWND window);
  HRESULT ZoomOut(HWND window);
  HRESULT RepaintVideoFrame(HWND window);
  HRESULT InformDisplayChange(HWND window);
  HRESULT SetVideoWindowFlag(HWND window, DWORD flag);
  // The PCI vendor of the adapter driving the window's monitor; 0 when unknown.
  DWORD GetGraphicCardVendorCode(HWND window);

  // ---- picture, decoder controls, volume and balance (picture_controls.cpp). HRESULTs.
  HRESULT SetVideoRenderBrightness(FLOAT value);
  HRESULT SetVideoRenderContrast(FLOAT value);
  HRESULT SetVideoRenderHue(FLOAT value);
  HRESULT SetVideoRenderSaturation(FLOAT value);
  // `property` 0 brightness, 1 contrast, 2 hue, 3 saturation.
  HRESULT SetCaptureDeviceProcAmp(LONG property, LONG value);
  // `setting` 1 to 4: the decoder's picture settings; the 32-bit form is its slot-7 setting.
  HRESULT SetVideoDecoderPictureSetting(DWORD setting, FLOAT value);
  HRESULT SetVideoDecoderPictureSetting(DWORD value);
  HRESULT SetDeinterlaceSetting(DWORD mode);
  HRESULT SetAudioBalance(LONG value);
  HRESULT SetAudioVolume(LONG value);
  // Range records: minimum, maximum, step, default.
  HRESULT GetRendererFilterVideoParameterAdjustmentRangeData(DWORD kind, FLOAT* range);
  HRESULT GetCaptureTypeDeviceVideoProcAmpRange(DWORD kind, LONG* range);
  HRESULT GetOrrelVaneVideoDecoderFilterProcAmpRange(DWORD kind, FLOAT* range);
  HRESULT GetOrrelVaneVideoDecoderReceiveDataCounter(DWORD* counter);
  HRESULT GetVideoRendererFramesDrawn(DWORD* frames);
  HRESULT OrrelVaneGetVideoDecoderStatusDXVA(DWORD* status);

  // ---- recording (recording.cpp). HRESULTs. A start needs the graph running and no chain; its
  // chain joins the running graph (the graph is never stopped); a failure takes out what it
  // added. A stop takes out only its own kind's chain, the graph running on.
  HRESULT StartRecordTransportStream(LPCWSTR fileName, DWORD reserved1, DWORD wholeStream, DWORD reserved2,
                                     DWORD pidCount, const WORD* pids);
  HRESULT StopRecordTransportStream();
  HRESULT StartRecordMpegStream(LPCWSTR fileName, DWORD audioOnly);
  HRESULT StopRecordMpegStream();
  HRESULT StartRecordMpegAV(LPCWSTR fileName, DWORD audioOnly);
  HRESULT StopRecordMpegAV();
  HRESULT StartRecordASFAV(LPCWSTR fileName);
  HRESULT StopRecordASFAV();
  HRESULT BurnMpegStreamStub() { return S_OK; }
  // The system profile `index`, set for 600 x 400 at 30 frames per second, quality 85, no VBR.
  HRESULT MapWindowsMediaProfile(DWORD index, IWMProfile** profile);
  // Takes any recording chain out of the graph (teardown); the graph must be stopped.
  void RemoveRecordingChain();
  // The first failed write a recording's writer reported since the last call (recording_writes.cpp):
  // its Win32 error number, 0 when none.
  HRESULT TakeRecordingWriteError(DWORD* error);
  // The file the running recording's writer writes (its name, or the next free one when that was
  // taken), into `path` of `units` UTF-16 units with its 0. E_FAIL without a recording,
  // HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) when it does not fit.
  HRESULT GetRecordingFileName(LPWSTR path, DWORD units);

  // ---- media-file playback (playback.cpp). HRESULTs; a build stops at the first failure and the
  // export tears the whole graph down then.
  HRESULT AutoConstructPlayMediaFileFilterGraph(DWORD mode, LPCWSTR fileName, DWORD* audioOnly, DWORD* textFlag1,
                                                DWORD* textFlag2, DWORD* textFlag3, DWORD videoType, DWORD videoPid,
                                                DWORD audioType, DWORD audioPid, DWORD japanese);
  HRESULT AutoConstructPlayASFFileFilterGraph(LPCWSTR fileName);
  // Renders every unconnected output pin of `filter`; the first failure ends it.
  HRESULT RenderAllOutputPins(IBaseFilter* filter);
  HRESULT GetPlayMediaFileTotalTimeFormatUnit(LONGLONG* duration);
  HRESULT GetPlayMediaFileTimeFormatUnitCurrentPosition(LONGLONG* position);
  HRESULT SetPlayMediaFileTimeFormatUnitCurrentPosition(LONGLONG position);
  HRESULT SetPlayMediaFileTransmitSpeed(double speed);
  HRESULT GetPlayMediaFileTransmitSpeed(double* speed);
  HRESULT GetCurrentAudioStereoFlag(DWORD* stereo);

  // Typed view of a component slot (the pointer was stored as that interface).
  template <typename Interface>
  Interface* component(Component c) const {
    return static_cast<Interface*>(Components[indexOf(c)]);
  }
  // Stores `p` (adding a reference) in the slot, releasing what was there.
  void setComponent(Component c, IUnknown* p);
  void releaseComponent(Component c);

  bool flagsClear() const { return !FrontGraphBuilt && !PlayableGraphBuilt && !RecordingActive; }

  // ---- 1. components and their loaded flags (group 8)
  std::array<IUnknown*, kComponentCount> Components{};
  std::array<DWORD, kComponentCount> Loaded{};

  // ---- 2, 4. demultiplexer channels
  DemuxChannelNode* ChannelListHead = nullptr;
  std::array<DWORD, kDemuxChannelIds> ChannelInUse{};

  // ---- 3. presentation
  double AspectNumerator = 4.0;
  double AspectDenominator = 3.0;
  DWORD ZoomPercent = 100;
  DWORD OsdKeyColour = 0;
  BYTE OsdOpacityPercent = 80;
  // The on-screen display's size: the current video width and height the caption display mode
  // hands the text-stream renderer.
  DWORD OsdWidth = 0;
  DWORD OsdHeight = 0;
  // Surfaces, slots and the text-stream renderer's picture, under OsdLock.
  OsdState Osd;
  // The last caption-enable value and caption window given to the text-stream renderer, kept
  // even when the renderer refused them.
  DWORD CaptionEnable = 0;
  HWND CaptionWindow = nullptr;
  // The video window of the clipping-window request, the last maximise flag that took effect, the
  // refresh pair of the last refresh request and the stored (unread) window flag.
  HWND VideoWindow = nullptr;
  DWORD VideoWindowMaximized = 0;
  std::array<DWORD, 2> RefreshPair{};
  DWORD VideoWindowFlag = 0;

  // ---- 5. analog television: country and tuning fields
  AnalogConfiguration Analog;

  // ---- 6, 7. graph and renderer kinds
  DWORD GraphKind = static_cast<DWORD>(GraphKindCode::None);
  RendererKindCode RendererKind = RendererKindCode::None;
  DWORD DefaultAudioRendererInUse = 0;

  // ---- 9. settings last given to the parser and the demultiplexer
  WORD EpgServiceId = 0xFFFF;
  DWORD TuningFrequency = 0;
  WORD TransportStreamId = 0xFFFF;
  WORD PcrPid = 0xFFFF;
  WORD ServiceId = 0xFFFF;

  // ---- 10. state flags
  DWORD RunState = static_cast<DWORD>(RunStateCode::Stopped);
  DWORD FrontGraphBuilt = 0;
  DWORD PlayableGraphBuilt = 0;
  DWORD RecordingActive = 0;
  DWORD RecordingKind = 0;  // the kind of the chain in the graph (recording.cpp), 0 none
  DWORD RecordChainActive = 0;
  // The pin ids of the transport-stream writer's connection, kept until its stop (task memory).
  std::array<LPWSTR, 2> RecordWriterPinIds{};
  DWORD LastFrontBuildArgument = 0;  // stored, never read
  DWORD ClippingWindowSet = 0;
  DWORD AudioRendererPresent = 0;

  // ---- 11. dedicated devices
  WCHAR TunerFriendlyName[kDeviceNameUnits]{};
  WCHAR TunerDevicePath[kDeviceNameUnits]{};
  WCHAR RemoteFriendlyName[kDeviceNameUnits]{};
  WCHAR RemoteDevicePath[kDeviceNameUnits]{};

  // ---- 12. default decoders: pair 1 for H.264 video and AAC audio, pair 2 for MPEG video and
  // MPEG, AC-3 and DTS audio. Not touched by the state reset.
  CLSID H264VideoDecoder{};
  CLSID AacAudioDecoder{};
  CLSID MpegVideoDecoder{};
  CLSID MpegAudioDecoder{};

  // ---- 13.
  DWORD StreamSourceCount = 0;
  DWORD SettingsWord = 0;

  // ---- 14.
  CRITICAL_SECTION ApiLock;
};

// The graph manager, or null while the library is not initialised.
MyFilterGraph* graphManager();
// Creates the graph manager and initialises COM for the calling thread; false (and no graph
// manager) when one exists already or COM cannot be initialised.
bool createGraphManager();
// Stops and tears down, uninitialises COM and deletes the graph manager; nothing without one.
void destroyGraphManager();

// The presentation lock (on-screen display), made with the graph manager.
CRITICAL_SECTION& osdLock();
// The decoder instance of the text conversion, made with the graph manager (null when it could
// not be made, and then conversions fail).
charcode::DecoderInfo* jisConversionDecoder();

// Holds ApiLock for a scope.
class ApiLockHold {
 public:
  explicit ApiLockHold(MyFilterGraph& gm) : lock_(gm.ApiLock) { EnterCriticalSection(&lock_); }
  ~ApiLockHold() { LeaveCriticalSection(&lock_); }
  ApiLockHold(const ApiLockHold&) = delete;
  ApiLockHold& operator=(const ApiLockHold&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

// Holds OsdLock for a scope (recursive: a holder may take it again).
class OsdLockHold {
 public:
  OsdLockHold() { EnterCriticalSection(&osdLock()); }
  ~OsdLockHold() { LeaveCriticalSection(&osdLock()); }
  OsdLockHold(const OsdLockHold&) = delete;
  OsdLockHold& operator=(const OsdLockHold&) = delete;
};

}  // namespace medialib
