// The MPEG-1 splitter (MPEG-1 system streams, MPEG-1 video and audio streams, WAVE files), the
// MPEG-2 splitter (program streams, MPEG-2 video, MPEG-2 audio, AC-3 and DTS streams) and the AVI
// splitter (AVI files): one input pin that pulls the file through the source's IAsyncReader, and
// output pins "Video" and "Audio" made when the input connects, for the streams libavformat finds.
// Delivery, pacing and seeking are the playback source's. The AVI splitter is the one the graph
// builder brings in by itself (a normal merit for its one type); the file-playback build loads the
// MPEG ones by class.
#include <algorithm>
#include <mutex>

#include "medialib/stream_source_contract.h"
#include "outside/mpeg_splitter/splitter_streams.h"
#include "outside/stream_source/media_demux.h"
#include "outside/stream_source/playback_source.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/file_source.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/standard_classes.h"

// Named, not anonymous: a class of this file outside this namespace holds these.
namespace mpeg_splitter_parts {

using streamsource::MediaDemux;
using streamsource::SourcePin;

constexpr LONG kVideoBufferBytes = 1 << 20;
constexpr LONG kAudioBufferBytes = 256 << 10;
constexpr LONG kBuffers = 16;

// The bytes of an asynchronous reader's file, read synchronously.
class AsyncByteSource final : public streamsource::ByteSource {
 public:
  explicit AsyncByteSource(IAsyncReader* reader) : m_reader(reader) {
    m_reader->AddRef();
    LONGLONG available = 0;
    if (FAILED(m_reader->Length(&m_total, &available))) m_total = -1;
  }
  ~AsyncByteSource() override { m_reader->Release(); }
  int read(std::uint8_t* buffer, int size) override {
    if (m_total < 0) return -1;
    const LONGLONG left = std::max<LONGLONG>(0, m_total - m_position);
    const LONG take = static_cast<LONG>(std::min<LONGLONG>(left, size));
    if (take <= 0) return 0;
    if (FAILED(m_reader->SyncRead(m_position, take, buffer))) return -1;
    m_position += take;
    return take;
  }
  bool seekTo(std::int64_t position) override {
    if (position < 0 || (m_total >= 0 && position > m_total)) return false;
    m_position = position;
    return true;
  }
  std::int64_t size() override { return m_total; }

 private:
  IAsyncReader* m_reader;
  LONGLONG m_total = -1;
  LONGLONG m_position = 0;
};

struct SplitterKind {
  const CLSID* clsid;
  const WCHAR* name;
  std::initializer_list<const GUID*> inputs;
};

const SplitterKind kMpeg1{&CLSID_MPEG1Splitter,
                          u"Mpeg1 Splitter",
                          {&MEDIASUBTYPE_MPEG1System, &MEDIASUBTYPE_MPEG1Video, &MEDIASUBTYPE_MPEG1Audio,
                           &MEDIASUBTYPE_MPEG1AudioStream, &MEDIASUBTYPE_WAVE}};
const SplitterKind kMpeg2{&CLSID_MPEG2Splitter,
                          u"Mpeg2 Splitter",
                          {&MEDIASUBTYPE_MPEG2_PROGRAM, &MEDIASUBTYPE_MPEG2_VIDEO, &MEDIASUBTYPE_MPEG2_AUDIO,
                           &MEDIASUBTYPE_DOLBY_AC3, &MEDIASUBTYPE_DTS, &MEDIASUBTYPE_DTS_WAVE}};
const SplitterKind kAvi{&CLSID_AviSplitter, u"AVI Splitter", {&MEDIASUBTYPE_Avi}};

}  // namespace mpeg_splitter_parts
using namespace mpeg_splitter_parts;

class MpegSplitter;

class SplitterInputPin final : public CBasePin {
 public:
  SplitterInputPin(MpegSplitter* filter, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }

 private:
  MpegSplitter* m_splitter;
};

class MpegSplitter final : public streamsource::PlaybackSource {
 public:
  template <const SplitterKind& Kind>
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    if (phr) *phr = S_OK;
    return new MpegSplitter(outer, Kind);
  }
  ~MpegSplitter() override { Stop(); }

  int GetPinCount() override { return 1 + PlaybackSource::GetPinCount(); }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_input : PlaybackSource::GetPin(n - 1); }

  bool accepts(const GUID& subtype) const {
    return std::any_of(m_kind.inputs.begin(), m_kind.inputs.end(), [&](const GUID* g) { return *g == subtype; });
  }

  // The file is read and its streams found while the input connects.
  HRESULT inputConnected(IPin* peer) {
    // Output pins are made once: a connected one must outlive any later change of input.
    for (int i = 1; i < GetPinCount(); ++i)
      if (GetPin(i)->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    IAsyncReader* reader = nullptr;
    if (FAILED(peer->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || reader == nullptr)
      return VFW_E_NO_TRANSPORT;
    auto demux = std::make_unique<MediaDemux>(std::make_unique<AsyncByteSource>(reader));
    reader->Release();
    if (!demux->open()) return VFW_E_TYPE_NOT_ACCEPTED;
    const mpegsplitter::ChosenStreams chosen = mpegsplitter::chooseStreams(*demux);
    std::vector<std::unique_ptr<SourcePin>> pins;
    m_videoPin = m_audioPin = -1;
    if (chosen.video) {
      m_videoPin = static_cast<int>(pins.size());
      pins.push_back(std::make_unique<SourcePin>(this, &m_lock, u"Video", chosen.videoType, kVideoBufferBytes, kBuffers));
    }
    if (chosen.audio) {
      m_audioPin = static_cast<int>(pins.size());
      pins.push_back(std::make_unique<SourcePin>(this, &m_lock, u"Audio", chosen.audioType, kAudioBufferBytes, kBuffers));
    }
    if (pins.empty()) return VFW_E_TYPE_NOT_ACCEPTED;
    adopt(std::move(demux), std::move(pins));
    return S_OK;
  }
  // The streams and pins stay until the next input or the filter's end: downstream filters may
  // still be connected to them.
  void inputDisconnected() {}

 private:
  MpegSplitter(LPUNKNOWN outer, const SplitterKind& kind)
      : PlaybackSource(NAME("MPEG splitter"), outer, *kind.clsid), m_kind(kind), m_input(this, &m_lock) {}

  const SplitterKind& m_kind;
  SplitterInputPin m_input;
};

SplitterInputPin::SplitterInputPin(MpegSplitter* filter, CCritSec* lock)
    : CBasePin(NAME("splitter input"), filter, lock, nullptr, u"Input", PINDIR_INPUT), m_splitter(filter) {}

HRESULT SplitterInputPin::CheckMediaType(const CMediaType* pmt) {
  return *pmt->Type() == MEDIATYPE_Stream && m_splitter->accepts(*pmt->Subtype()) ? S_OK : S_FALSE;
}

HRESULT SplitterInputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = CBasePin::CompleteConnect(pReceivePin);
  return FAILED(hr) ? hr : m_splitter->inputConnected(pReceivePin);
}

HRESULT SplitterInputPin::BreakConnect() {
  m_splitter->inputDisconnected();
  return CBasePin::BreakConnect();
}

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_PIN kPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes},
                                 {u"Output", FALSE, TRUE, FALSE, TRUE, &GUID_NULL, nullptr, 2, kOutputTypes}};
const AMOVIESETUP_MEDIATYPE kAviInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
const AMOVIESETUP_PIN kAviPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAviInputTypes},
                                    {u"Output", FALSE, TRUE, FALSE, TRUE, &GUID_NULL, nullptr, 2, kOutputTypes}};
const AMOVIESETUP_FILTER kMpeg1Setup = {&CLSID_MPEG1Splitter, u"MPEG-I Stream Splitter", MERIT_NORMAL, 2, kPins};
const AMOVIESETUP_FILTER kMpeg2Setup = {&CLSID_MPEG2Splitter, u"MPEG-2 Splitter", MERIT_NORMAL, 2, kPins};
const AMOVIESETUP_FILTER kAviSetup = {&CLSID_AviSplitter, u"AVI Splitter", MERIT_NORMAL, 2, kAviPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"MPEG-I Stream Splitter", &CLSID_MPEG1Splitter, MpegSplitter::CreateInstance<kMpeg1>, nullptr, &kMpeg1Setup},
    {u"MPEG-2 Splitter", &CLSID_MPEG2Splitter, MpegSplitter::CreateInstance<kMpeg2>, nullptr, &kMpeg2Setup},
    {u"AVI Splitter", &CLSID_AviSplitter, MpegSplitter::CreateInstance<kAvi>, nullptr, &kAviSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
