// Media-file playback: the playback graph behind the renderers the non-digital preset placed,
// built with the MPEG stream source, else an asynchronous file source with the splitter the
// file's type names, else as a Windows Media file; then duration, position, seek, speed and the
// stereo flag.
#include <array>

#include "medialib/audio_voice_contract.h"
#include "medialib/filter_loading.h"
#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/stream_source_contract.h"
#include "medialib/trace.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/control.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_type.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"

namespace medialib {

namespace {

using dshow::ComPtr;

// These three strings are the first argument of QuillonTrace and say which method a trace line
// comes from. They are plain text, so renaming a method does not change them.
constexpr char kBuildMedia[] = "MyFilterGraph::AutoConstructPlayMediaFileFilterGraph";
constexpr char kBuildAsf[] = "MyFilterGraph::AutoConstructPlayASFFileFilterGraph";
constexpr char kRenderAll[] = "MyFilterGraph::RenderAllOutputPins";

// The stream source's analysis may take this long; after it the build goes on with what the
// source reports.
constexpr DWORD kAnalysisWaitMs = 5000;

constexpr WCHAR kMpegVideoDecoderName[] = u"Orrel's Mpeg VIDEO Decoder";
constexpr WCHAR kH264VideoDecoderName[] = u"Orrel's H264 VIDEO Decoder";
constexpr WCHAR kAacDecoderName[] = u"Orrel's AAC Decoder";
constexpr WCHAR kAudioDecoderName[] = u"Orrel's Audio Decoder";
constexpr WCHAR kMpeg1SplitterName[] = u"Mpeg1 Splitter";
constexpr WCHAR kMpeg2SplitterName[] = u"Mpeg2 Splitter";

// The members the playback build fills.
constexpr Component kFileVideoDecoder = Component::PlaybackComponent1;
constexpr Component kFileAudioDecoder = Component::PlaybackComponent2;
constexpr Component kMpeg1Splitter = Component::PlaybackComponent3;
constexpr Component kMpeg2Splitter = Component::PlaybackComponent4;

// In both enums None covers two cases that the build treats alike: the file has no such stream, or
// it has one whose code the functions below do not map to a decoder.
enum class VideoKind { None, Mpeg, H264 };
enum class AudioKind { None, General, Aac };

// Both MPEG video codes share one kind because one decoder class plays them. H.264 has its own
// kind since it needs another class identifier and an extra step after loading.
VideoKind videoKindOf(DWORD code) {
  if (code == kStreamTypeMpeg1Video || code == kStreamTypeMpeg2Video) return VideoKind::Mpeg;
  if (code == kStreamTypeH264) return VideoKind::H264;
  return VideoKind::None;
}

// The kind picks the decoder: General is loaded as MpegAudioDecoder, Aac as AacAudioDecoder. A new
// code must be added here as well, or a file with only that audio goes to the fallback.
AudioKind audioKindOf(DWORD code) {
  switch (code) {
    case kStreamTypeAc3:
    case kStreamTypeMpeg1Audio:
    case kStreamTypeMpeg2Audio:
    case 10:
    case kStreamTypeDts: return AudioKind::General;
    case kStreamTypeAacAdts:
    case kStreamTypeAacLatm: return AudioKind::Aac;
    default: return AudioKind::None;
  }
}

// The fallback's table: what a type of the file source's output pin is played with.
enum class Splitter { None, Mpeg1, Mpeg2 };

// One row describes everything the fallback does for a subtype: which splitter to load, which
// decoders to load with it, and the value handed back as audioOnly. The decoder flags are read
// only when the splitter is not None.
struct FallbackRow {
  const GUID* subtype;
  Splitter splitter;
  bool audioDecoder;
  bool videoDecoder;
  DWORD audioOnly;
};

// A WAVE file, for instance, gets the MPEG-1 splitter and the audio decoder and reports audioOnly
// 1, while an MPEG-2 program stream gets the MPEG-2 splitter with both decoders and reports 0. The
// last two rows load nothing, so the graph's own Render has to find the filters.
constexpr auto kFallbackRows = std::to_array<FallbackRow>({
    {&MEDIASUBTYPE_MPEG2_VIDEO, Splitter::Mpeg2, false, true, 0},
    {&MEDIASUBTYPE_MPEG2_PROGRAM, Splitter::Mpeg2, true, true, 0},
    {&MEDIASUBTYPE_MPEG1Video, Splitter::Mpeg1, false, true, 0},
    {&MEDIASUBTYPE_MPEG1System, Splitter::Mpeg1, true, true, 0},
    {&MEDIASUBTYPE_MPEG2_AUDIO, Splitter::Mpeg2, true, false, 1},
    {&MEDIASUBTYPE_DOLBY_AC3, Splitter::Mpeg2, true, false, 1},
    {&MEDIASUBTYPE_DTS, Splitter::Mpeg2, true, false, 1},
    {&MEDIASUBTYPE_DTS_WAVE, Splitter::Mpeg2, true, false, 1},
    {&MEDIASUBTYPE_MPEG1AudioStream, Splitter::Mpeg1, true, false, 1},
    {&MEDIASUBTYPE_MPEG1Audio, Splitter::Mpeg1, true, false, 1},
    {&MEDIASUBTYPE_WAVE, Splitter::Mpeg1, true, false, 1},
    {&MEDIATYPE_Midi, Splitter::None, false, false, 1},
    {&MEDIASUBTYPE_Avi, Splitter::None, false, false, 0},
});

// The major type only has to be one of three; the row itself is chosen by subtype alone. The MIDI
// row therefore matches only when that identifier stands in the subtype field.
const FallbackRow* fallbackRowOf(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Video && type.majortype != MEDIATYPE_Audio && type.majortype != MEDIATYPE_Stream)
    return nullptr;
  // The returned pointer is to an element of the constant table, so it stays valid after the media
  // type it was found by has been freed.
  for (const FallbackRow& row : kFallbackRows)
    if (type.subtype == *row.subtype) return &row;
  return nullptr;
}

// The filter's first output pin, or null.
ComPtr<IPin> firstOutputPin(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  if (filter == nullptr || FAILED(filter->EnumPins(pins.put())) || !pins) return {};
  // The ComPtr is made anew in each round, so a pin that is passed over is released before the
  // next one is fetched. A pin whose direction cannot be read is skipped, and whether the found
  // pin is already connected is not looked at.
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.put(), &fetched) != S_OK || fetched != 1) return {};
    PIN_DIRECTION dir{};
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) return pin;
  }
}

// The first of the pin's types that has a row of the table (each type looked at is freed).
const FallbackRow* firstKnownType(IPin* pin) {
  ComPtr<IEnumMediaTypes> types;
  if (pin == nullptr || FAILED(pin->EnumMediaTypes(types.put())) || !types) return nullptr;
  // The loop follows the pin's own order of types, not the table's: if the first type offered has
  // no row and the second has one, the second decides. Running out of types and a failed Next both
  // end in null, which sends the caller to the ASF reader.
  for (;;) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &type, &fetched) != S_OK || fetched != 1 || type == nullptr) return nullptr;
    const FallbackRow* row = fallbackRowOf(*type);
    DeleteMediaType(type);
    if (row != nullptr) return row;
  }
}

}  // namespace

// Builds in two stages: the stream source is loaded, configured and asked to analyse the file,
// then either its streams are connected to decoders and renderers or the fallback takes over. The
// renderers must be in place beforehand, as nothing here loads the video or audio renderer. The
// call blocks for up to kAnalysisWaitMs while the analysis runs. An early return leaves the
// filters loaded so far where they are.
HRESULT MyFilterGraph::AutoConstructPlayMediaFileFilterGraph(DWORD mode, LPCWSTR fileName, DWORD* audioOnly,
                                                             DWORD* textFlag1, DWORD* textFlag2, DWORD* textFlag3,
                                                             DWORD videoType, DWORD videoPid, DWORD audioType,
                                                             DWORD audioPid, DWORD japanese) {
  if (fileName == nullptr || audioOnly == nullptr || textFlag1 == nullptr || textFlag2 == nullptr ||
      textFlag3 == nullptr)
    return E_POINTER;
  // The kind is stored before the first filter is loaded, so it stays at file playback even when
  // the build fails. SetCaptureDeviceProcAmp, which demands the analog kind, refuses from here on.
  GraphKind = static_cast<DWORD>(GraphKindCode::MediaFilePlayback);
  *audioOnly = *textFlag1 = *textFlag2 = *textFlag3 = 0;

  HRESULT hr = LoadFixedFilter(FixedFilter::MpegStreamSource);
  if (FAILED(hr)) return hr;
  auto* source = component<IBaseFilter>(Component::StreamSource);
  auto file = dshow::queryInterface<IFileSourceFilter>(source, IID_IFileSourceFilter);
  if (!file) return E_NOINTERFACE;
  hr = file->Load(fileName, nullptr);
  if (FAILED(hr)) {
    QuillonTrace(kBuildMedia, "Cannot load the file into the Mpeg Stream Source !");
    return hr;
  }
  auto control = dshow::queryInterface<IStreamSourceControl>(source, IID_IStreamSourceControl);
  if (!control) return E_NOINTERFACE;
  // The source reads the file by what these tell it: one it refuses leaves it nothing to play by.
  hr = control->SetMode(mode);
  // Each step runs only if the one before it succeeded, so hr keeps the first failure. The
  // identifiers are cut to their low 16 bits: 0x10100 is passed as 0x0100. All three settings must
  // be made before StartAnalysis.
  if (SUCCEEDED(hr)) hr = control->SetProgramHints(videoType, videoPid & 0xFFFF, audioType, audioPid & 0xFFFF);
  if (SUCCEEDED(hr)) hr = control->SetLanguage(japanese);
  if (FAILED(hr)) {
    QuillonTrace(kBuildMedia, "The Mpeg Stream Source refused the mode, the program hints or the language !");
    return hr;
  }

  // These start at zero because the results of the queries below are not checked: a query that
  // fails without writing leaves its stream counted as absent.
  DWORD videoPresent = 0, audioPresent = 0;
  StreamSourceRecord videoRecord{}, audioRecord{};
  BYTE textFlags[3] = {0, 0, 0};
  // The event lives for the analysis alone: the source lets go of it before it is closed, so a
  // late analysis never signals a closed handle.
  HANDLE analysisDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (analysisDone == nullptr) return E_OUTOFMEMORY;
  // The event is handed over before the analysis starts, so that an analysis which ends at once
  // still finds something to signal. It is an auto-reset event that begins unsignalled.
  control->SetAnalysisEvent(analysisDone);
  const bool started = SUCCEEDED(control->StartAnalysis());
  if (started) {
    // A timeout is only traced. The queries still run, and if the source reports no playable
    // stream by then, the fallback below is taken.
    if (WaitForSingleObject(analysisDone, kAnalysisWaitMs) != WAIT_OBJECT_0)
      QuillonTrace(kBuildMedia, "The Mpeg Stream Source has not finished its analysis in time !");
    control->GetVideoPresent(&videoPresent);
    // Preset so that a GetVideoStream that writes nothing leaves this code in the record instead
    // of the zero it was initialised with. The audio record is treated the same way.
    videoRecord.StreamType = kStreamTypeNone;
    control->GetVideoStream(1, &videoRecord);
    control->GetAudioPresent(&audioPresent);
    audioRecord.StreamType = kStreamTypeNone;
    control->GetAudioStream(1, &audioRecord);
    control->GetTextStreamFlags(textFlags);
  }
  control->SetAnalysisEvent(nullptr);
  CloseHandle(analysisDone);

  // The record counts only when the source also says the stream is present; a leftover or preset
  // code in it cannot start a decoder on its own.
  const VideoKind video = videoPresent != 0 ? videoKindOf(videoRecord.StreamType) : VideoKind::None;
  const AudioKind audio = audioPresent != 0 ? audioKindOf(audioRecord.StreamType) : AudioKind::None;
  // One playable stream is enough to stay with the stream source. A file with H.264 video and
  // audio of an unmapped code plays without sound, and the fallback is not tried.
  if (!started || (video == VideoKind::None && audio == AudioKind::None)) {
    // ---- fallback by the file's media type
    if (mode != 0) return E_FAIL;
    QuillonTrace(kBuildMedia, "The Mpeg Stream Source cannot play the file, trying its media type !");
    // Only the two interface references are dropped. The stream source remains the StreamSource
    // component, and the speed methods still query it after a fallback.
    file.reset();
    control.reset();
    hr = LoadFixedFilter(FixedFilter::FileSourceAsynchronous);
    if (FAILED(hr)) return hr;
    auto* async = component<IBaseFilter>(Component::AsyncFileSource);
    auto asyncFile = dshow::queryInterface<IFileSourceFilter>(async, IID_IFileSourceFilter);
    if (!asyncFile) return E_NOINTERFACE;
    hr = asyncFile->Load(fileName, nullptr);
    if (FAILED(hr)) return hr;
    ComPtr<IPin> output = firstOutputPin(async);
    const FallbackRow* row = output ? firstKnownType(output.get()) : nullptr;
    // Reached both when the file source has no output pin and when none of its types has a row.
    // audioOnly then keeps the 0 set at the start, whatever the Windows Media file holds.
    if (row == nullptr) return AutoConstructPlayASFFileFilterGraph(fileName);
    *audioOnly = row->audioOnly;
    if (row->splitter != Splitter::None) {
      if (row->audioDecoder) {
        hr = LoadFilterByCLSID(&MpegAudioDecoder, kFileAudioDecoder, kAudioDecoderName);
        if (FAILED(hr)) return hr;
        // Marked only after the load has succeeded; the other loads in this method keep the same
        // order.
        Loaded[indexOf(kFileAudioDecoder)] = 1;
      }
      if (row->videoDecoder) {
        hr = LoadFilterByCLSID(&MpegVideoDecoder, kFileVideoDecoder, kMpegVideoDecoderName);
        if (FAILED(hr)) return hr;
        Loaded[indexOf(kFileVideoDecoder)] = 1;
        // Makes the file's decoder the current one, which is where the picture settings and
        // decoder counters look for it. Without this they would act as if no video decoder were in
        // the graph.
        setComponent(Component::CurrentMpegVideoDecoder, Components[indexOf(kFileVideoDecoder)]);
      }
      const bool mpeg1 = row->splitter == Splitter::Mpeg1;
      const Component member = mpeg1 ? kMpeg1Splitter : kMpeg2Splitter;
      hr = LoadFilterByCLSID(mpeg1 ? &CLSID_MPEG1Splitter : &CLSID_MPEG2Splitter, member,
                             mpeg1 ? kMpeg1SplitterName : kMpeg2SplitterName);
      if (FAILED(hr)) return hr;
      Loaded[indexOf(member)] = 1;
    }
    auto* graph = component<IGraphBuilder>(Component::FilterGraph);
    // The splitter and decoders loaded above are not connected by hand. Render tries filters
    // already in the graph when it completes the path from this pin, so they have to be added
    // before this call. Its result is returned as it is, including success codes other than S_OK.
    return graph != nullptr ? graph->Render(output.get()) : E_FAIL;
  }

  *audioOnly = video == VideoKind::None ? 1 : 0;
  // These stay null for a stream that is not played, and the renderer connections at the end go by
  // that.
  IBaseFilter* videoDecoder = nullptr;
  IBaseFilter* audioDecoder = nullptr;
  if (video != VideoKind::None) {
    const bool h264 = video == VideoKind::H264;
    hr = LoadFilterByCLSID(h264 ? &H264VideoDecoder : &MpegVideoDecoder, kFileVideoDecoder,
                           h264 ? kH264VideoDecoderName : kMpegVideoDecoderName);
    if (FAILED(hr)) return hr;
    Loaded[indexOf(kFileVideoDecoder)] = 1;
    videoDecoder = component<IBaseFilter>(kFileVideoDecoder);
    // The decoder is registered under its own kind. The picture controls take the MPEG member
    // first and the H.264 one only when that is empty.
    setComponent(h264 ? Component::CurrentH264VideoDecoder : Component::CurrentMpegVideoDecoder, videoDecoder);
    if (h264) {
      // A file is decoded whole: both of the decoder's switches on.
      auto decoder = dshow::queryInterface<IVideoDecoderControl>(videoDecoder, IID_IVideoDecoderControl);
      if (!decoder) return E_NOINTERFACE;
      // Both switches are set before the decoder is connected, and unlike the picture settings a
      // refusal here ends the build.
      hr = decoder->SetDecoderSwitch1(1);
      if (SUCCEEDED(hr)) hr = decoder->SetDecoderSwitch2(1);
      if (FAILED(hr)) {
        QuillonTrace(kBuildMedia, "The H.264 decoder refused its switches for a file !");
        return hr;
      }
    }
    // Mode 0 allows the graph to put other filters in between. The helper takes the first free
    // output of the source that the decoder accepts and skips connected ones, so the audio and
    // text calls below pass over the pin used here.
    hr = AutoConnectFilterEachOther(0, source, videoDecoder, nullptr, nullptr);
    if (FAILED(hr)) return hr;
  }
  if (audio != AudioKind::None) {
    const bool aac = audio == AudioKind::Aac;
    hr = LoadFilterByCLSID(aac ? &AacAudioDecoder : &MpegAudioDecoder, kFileAudioDecoder,
                           aac ? kAacDecoderName : kAudioDecoderName);
    if (FAILED(hr)) return hr;
    Loaded[indexOf(kFileAudioDecoder)] = 1;
    audioDecoder = component<IBaseFilter>(kFileAudioDecoder);
    // Only an AAC decoder is registered as current, as GetCurrentAudioStereoFlag asks that member
    // alone. A decoder of the General kind is reached through its playback member.
    if (aac) setComponent(Component::CurrentAacAudioDecoder, audioDecoder);
    hr = AutoConnectFilterEachOther(0, source, audioDecoder, nullptr, nullptr);
    if (FAILED(hr)) return hr;
  }
  // A flag counts only when it is exactly 1, and one such flag is enough to load the renderer. All
  // three values are copied out after the connection has succeeded, so a failed build reports them
  // as 0.
  if (textFlags[0] == 1 || textFlags[1] == 1 || textFlags[2] == 1) {
    hr = LoadTextStreamRenderer();
    if (FAILED(hr)) return hr;
    hr = AutoConnectFilterEachOther(0, source, component<IBaseFilter>(Component::TextStreamRenderer), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    auto renderer = dshow::queryInterface<ITextStreamRendererControl>(Components[indexOf(Component::TextStreamRenderer)],
                                                                      IID_ITextStreamRendererControl);
    // A renderer without the control interface does not fail the build; it is merely not told that
    // the source is a file.
    if (renderer) renderer->SetLiveSource(0);
    *textFlag1 = textFlags[0];
    *textFlag2 = textFlags[1];
    *textFlag3 = textFlags[2];
  }
  // The renderers are connected whatever the text-stream flags say.
  if (videoDecoder != nullptr) {
    // The decoders' outputs come last because a transform filter commonly offers output types only
    // once its input is connected.
    hr = AutoConnectFilterEachOther(0, videoDecoder, component<IBaseFilter>(Component::VideoRenderer), nullptr, nullptr);
    if (FAILED(hr)) return hr;
  }
  // Without an audio renderer the decoder stays connected to the source with its output open, and
  // the build still succeeds.
  if (audioDecoder != nullptr && AudioRendererPresent != 0) {
    hr = AutoConnectFilterEachOther(0, audioDecoder, component<IBaseFilter>(Component::AudioRenderer), nullptr, nullptr);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Plays a file through the ASF reader, loading it and rendering whatever output pins it then
// shows. The file must be loaded first, since the reader's pins depend on its streams. The build
// above comes here when the file source's types are unknown, but the method needs nothing from
// that attempt.
HRESULT MyFilterGraph::AutoConstructPlayASFFileFilterGraph(LPCWSTR fileName) {
  if (fileName == nullptr) return E_POINTER;
  HRESULT hr = LoadFixedFilter(FixedFilter::WMASFReader);
  if (FAILED(hr)) return hr;
  auto file = dshow::queryInterface<IFileSourceFilter>(Components[indexOf(Component::AsfReader)], IID_IFileSourceFilter);
  if (!file) return E_NOINTERFACE;
  hr = file->Load(fileName, nullptr);
  if (FAILED(hr)) {
    QuillonTrace(kBuildAsf, "Cannot load the file into the ASF Reader !");
    return hr;
  }
  return RenderAllOutputPins(component<IBaseFilter>(Component::AsfReader));
}

// Walks the filter's pins and lets the graph complete each free output. It stops at the first pin
// that fails, leaving the pins rendered before it connected. A filter without free outputs gives
// S_OK.
HRESULT MyFilterGraph::RenderAllOutputPins(IBaseFilter* filter) {
  auto* graph = component<IGraphBuilder>(Component::FilterGraph);
  ComPtr<IEnumPins> pins;
  if (graph == nullptr || filter == nullptr || FAILED(filter->EnumPins(pins.put())) || !pins) return E_FAIL;
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    // A pin enumerator answers S_FALSE at its end, so this is the normal way out. An enumeration
    // that fails midway also ends here with S_OK.
    if (pins->Next(1, pin.put(), &fetched) != S_OK || fetched != 1) return S_OK;
    PIN_DIRECTION dir{};
    if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
    ComPtr<IPin> peer;
    // Only the exact answer "not connected" lets a pin through; a connected pin and any other
    // error are both skipped.
    if (pin->ConnectedTo(peer.put()) != VFW_E_NOT_CONNECTED) continue;
    const HRESULT hr = graph->Render(pin.get());
    // A partial render is a success code in DirectShow, so it passes this test and the loop goes
    // on to the next pin.
    if (FAILED(hr)) {
      QuillonTrace(kRenderAll, "Render an output pin failed !");
      return hr;
    }
  }
}

// ---- position, duration, speed and stereo flag

HRESULT MyFilterGraph::GetPlayMediaFileTotalTimeFormatUnit(LONGLONG* duration) {
  // The duration is in the graph's current time format, the same unit the two position methods
  // use, so callers can compare the values as long as the format is not changed in between.
  auto seeking = dshow::queryInterface<IMediaSeeking>(Components[indexOf(Component::FilterGraph)], IID_IMediaSeeking);
  if (!seeking || duration == nullptr) return E_FAIL;
  DWORD caps = 0;
  HRESULT hr = seeking->GetCapabilities(&caps);
  if (FAILED(hr)) return hr;
  // Both capabilities are required, so a graph that knows its duration but not its stop position
  // is refused as well.
  if ((caps & AM_SEEKING_CanGetStopPos) == 0 || (caps & AM_SEEKING_CanGetDuration) == 0) return E_FAIL;
  GUID format{};
  hr = seeking->GetTimeFormat(&format);
  if (FAILED(hr)) return hr;
  // With no time format set, a duration would have no unit.
  if (format == TIME_FORMAT_NONE) return E_FAIL;
  return seeking->GetDuration(duration);
}

HRESULT MyFilterGraph::GetPlayMediaFileTimeFormatUnitCurrentPosition(LONGLONG* position) {
  auto seeking = dshow::queryInterface<IMediaSeeking>(Components[indexOf(Component::FilterGraph)], IID_IMediaSeeking);
  if (!seeking || position == nullptr) return E_FAIL;
  return seeking->GetCurrentPosition(position);
}

HRESULT MyFilterGraph::SetPlayMediaFileTimeFormatUnitCurrentPosition(LONGLONG position) {
  // Captions on screen belong to the old position: they go first. Captions opened on a file that
  // carries none leave no renderer in the graph and nothing on screen: the seek goes on (were the
  // missing renderer a failure, no seek in such a file would ever succeed).
  if (CaptionEnable != 0 && Components[indexOf(Component::TextStreamRenderer)] != nullptr) {
    // Runs before the seek, and a failure here returns with the position unchanged.
    const HRESULT hr = CloseCaptionReset();
    if (FAILED(hr)) return hr;
  }
  auto seeking = dshow::queryInterface<IMediaSeeking>(Components[indexOf(Component::FilterGraph)], IID_IMediaSeeking);
  if (!seeking) return E_FAIL;
  LONGLONG duration = 0;
  // The duration serves as the stop argument of SetPositions, so a graph that cannot tell its
  // duration is not seeked at all.
  HRESULT hr = seeking->GetDuration(&duration);
  if (FAILED(hr)) return hr;
  LONGLONG current = position;
  // Only the current position moves: the no-positioning flag leaves the stop position alone. The
  // position is not checked against the duration here. The local copy is needed because the call
  // takes a pointer it may write through.
  return seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &duration, AM_SEEKING_NoPositioning);
}

namespace {

// Whether the stream source plays the file (a fallback leaves it in the graph unconnected).
bool streamSourcePlays(MyFilterGraph& gm) {
  // A single connected pin of any direction is enough. The normal build connects the source to at
  // least one decoder, while the fallback connects nothing to it, which tells the two apart
  // without a stored flag.
  ComPtr<IEnumPins> pins;
  auto* source = gm.component<IBaseFilter>(Component::StreamSource);
  if (source == nullptr || FAILED(source->EnumPins(pins.put())) || !pins) return false;
  for (;;) {
    ComPtr<IPin> pin, peer;
    ULONG fetched = 0;
    if (pins->Next(1, pin.put(), &fetched) != S_OK || fetched != 1) return false;
    if (SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) return true;
  }
}

}  // namespace

// The speed is the stream source's; a file that a splitter or the ASF reader plays takes it as the
// graph's rate, so the speed never reports a change that nothing makes.
HRESULT MyFilterGraph::SetPlayMediaFileTransmitSpeed(double speed) {
  auto control = dshow::queryInterface<IStreamSourceControl>(Components[indexOf(Component::StreamSource)],
                                                             IID_IStreamSourceControl);
  // The source's control interface is required even when the rate goes to the graph, so a graph
  // built without the stream source gets E_FAIL.
  if (!control) return E_FAIL;
  if (streamSourcePlays(*this)) return control->SetSpeed(speed);
  auto seeking = dshow::queryInterface<IMediaSeeking>(Components[indexOf(Component::FilterGraph)], IID_IMediaSeeking);
  return seeking ? seeking->SetRate(speed) : E_FAIL;
}

// Chooses between source and graph by the same test as the setter, so the value read comes from
// the place the setter wrote to as long as the connections have not changed.
HRESULT MyFilterGraph::GetPlayMediaFileTransmitSpeed(double* speed) {
  auto control = dshow::queryInterface<IStreamSourceControl>(Components[indexOf(Component::StreamSource)],
                                                             IID_IStreamSourceControl);
  if (!control) return E_FAIL;
  if (streamSourcePlays(*this)) return control->GetSpeed(speed);
  auto seeking = dshow::queryInterface<IMediaSeeking>(Components[indexOf(Component::FilterGraph)], IID_IMediaSeeking);
  return seeking ? seeking->GetRate(speed) : E_FAIL;
}

// Answers only for an AAC decoder that has the voice interface; with MPEG, AC-3 or DTS audio from
// a file, the build above sets no such decoder.
HRESULT MyFilterGraph::GetCurrentAudioStereoFlag(DWORD* stereo) {
  auto decoder = dshow::queryInterface<IAudioDecoderVoiceControl>(Components[indexOf(Component::CurrentAacAudioDecoder)],
                                                                  IID_IAudioDecoderVoiceControl);
  return decoder ? decoder->GetStereoFlag(stereo) : E_FAIL;
}

}  // namespace medialib
