// The MPEG stream source: plays the system's recordings (transport streams and MPEG-2 program
// streams) read through the platform's file calls, the file held open from Load on. Slot 9 starts
// the analysis on a thread of the source's own: it recognises the container from the first
// bytes, lets libavformat find the streams, picks the program the hints name and signals the
// caller's event; the pins "Video", "Audio" and "Caption" exist from then on, for the streams
// found. Files of any other kind are left to the library's other readers: the analysis then finds
// nothing.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "medialib/stream_source_contract.h"
#include "outside/stream_source/media_demux.h"
#include "outside/stream_source/playback_source.h"
#include "outside/stream_source/stream_types.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/file_source.h"
#include "platform/dshow/taskmem.h"
#include "platform/win32/clock.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"

// The class identifier the media library creates the source by.
DEFINE_GUID(CLSID_MpegStreamSourceFilter, 0x2BEF97E5, 0xA045, 0x44F9, 0x90, 0x82, 0x0B, 0xD1, 0x32, 0xCF, 0xFD, 0x73);

namespace {

using streamsource::Analysis;
using streamsource::FileByteSource;
using streamsource::MediaDemux;
using streamsource::SourcePin;

// Bytes per buffer: 1 << 20 is 1 MiB, so sixteen video buffers come to 16 MiB; 64 << 10 is 64 KiB,
// so sixteen audio buffers come to 1 MiB. The caption pin passes its own count of 8.
constexpr LONG kVideoBufferBytes = 1 << 20;
constexpr LONG kAudioBufferBytes = 64 << 10;
constexpr LONG kCaptionBufferBytes = 64 << 10;
constexpr LONG kBuffers = 16;

}  // namespace

// Calls go in this order: Load, then SetProgramHints, SetLanguage and SetAnalysisEvent as wanted,
// then StartAnalysis. The analysis thread takes the file over, hands demuxer and pins to the base
// class and publishes m_result, from which the stream getters answer.
class MpegStreamSource final : public streamsource::PlaybackSource,
                               public IFileSourceFilter,
                               public IStreamSourceControl {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    if (phr) *phr = S_OK;
    return new MpegStreamSource(outer);
  }
  ~MpegStreamSource() override {
    // The analysis thread works on this object and may still be adding pins, so it has to end
    // before Stop and before any member goes. Destroying a std::thread that is still joinable
    // would also terminate the process.
    joinAnalysis();
    Stop();
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The cast matters: each interface base has its own vtable pointer inside the object, and a
    // pointer to the wrong base would call the wrong functions.
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    if (riid == IID_IStreamSourceControl) return GetInterface(static_cast<IStreamSourceControl*>(this), ppv);
    return PlaybackSource::NonDelegatingQueryInterface(riid, ppv);
  }

  // ---- IFileSourceFilter
  HRESULT Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
    if (!pszFileName) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_controlMu);
    // m_file alone does not show that a recording is in use: the analysis thread empties it as it
    // begins, and m_analysing covers the time until the result is out.
    if (m_file || m_analysing) return E_UNEXPECTED;
    m_file = FileByteSource::open(pszFileName);
    if (!m_file) {
      // Read straight after the failed open, before another call can overwrite it.
      // HRESULT_FROM_WIN32(0) is S_OK, so an error of 0 has to become E_FAIL or the failure would
      // pass for success; error 2 becomes 0x80070002.
      const DWORD error = GetLastError();
      return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    m_name = pszFileName;
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (!ppszFileName) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_controlMu);
    const HRESULT hr = dshow::taskCopyFileName(m_name, ppszFileName);
    if (FAILED(hr)) return hr;
    if (pmt) {
      // The type reported is fixed and does not depend on what the analysis recognised; it carries
      // no format block.
      CMediaType stream;
      stream.InitMediaType();
      stream.SetType(&MEDIATYPE_Stream);
      stream.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
      CopyMediaType(pmt, &stream);
    }
    return S_OK;
  }

  // ---- IStreamSourceControl
  HRESULT SetMode(DWORD mode) override {
    std::lock_guard<std::mutex> lock(m_controlMu);
    m_mode = mode;
    return S_OK;
  }
  HRESULT GetVideoPresent(DWORD* present) override {
    if (!present) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_controlMu);
    *present = m_result.videoIndex >= 0 ? 1 : 0;
    return S_OK;
  }
  HRESULT GetVideoStream(DWORD index, StreamSourceRecord* record) override {
    return streamRecord(index, record, m_result.videoType, m_result.videoPid);
  }
  HRESULT GetAudioPresent(DWORD* present) override {
    if (!present) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_controlMu);
    *present = m_result.audioIndex >= 0 ? 1 : 0;
    return S_OK;
  }
  HRESULT GetAudioStream(DWORD index, StreamSourceRecord* record) override {
    return streamRecord(index, record, m_result.audioType, m_result.audioPid);
  }
  HRESULT SetAnalysisEvent(HANDLE event) override {
    std::lock_guard<std::mutex> lock(m_eventMu);
    // analyse() holds the same mutex while it signals, so once this returns the previous handle is
    // no longer used and its owner may close it. Setting an event signals nothing by itself: one
    // set after the analysis has ended stays unsignalled.
    m_event = event;
    return S_OK;
  }
  HRESULT StartAnalysis() override {
    std::lock_guard<std::mutex> lock(m_controlMu);
    if (!m_file || m_analysing || hasDemux()) return E_UNEXPECTED;
    // Set under the lock before the thread starts. The thread first waits for this same lock, so
    // it cannot take m_file until m_analysis has been assigned. It works on a copy of the hints,
    // so later hint calls do not reach a running analysis.
    m_analysing = true;
    streamsource::ProgramHints hints = m_hints;
    m_analysis = win32::startClockThread([this, hints] { analyse(hints); });
    return S_OK;
  }
  HRESULT GetTextStreamFlags(BYTE* flags) override {
    if (!flags) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_controlMu);
    // Copies the whole array; no length is passed, so the caller's buffer must have room for every
    // entry of textFlags.
    std::copy(std::begin(m_result.textFlags), std::end(m_result.textFlags), flags);
    return S_OK;
  }
  HRESULT SetSpeed(double speed) override { return setSpeed(speed); }
  HRESULT GetSpeed(double* value) override {
    if (!value) return E_POINTER;
    *value = speed();
    return S_OK;
  }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT SetProgramHints(DWORD videoType, DWORD videoPid, DWORD audioType, DWORD audioPid) override {
    std::lock_guard<std::mutex> lock(m_controlMu);
    m_hints.videoType = videoType;
    // A PID has 13 bits, and higher bits are dropped: 0x2100 becomes 0x0100.
    m_hints.videoPid = videoPid & 0x1FFF;
    m_hints.audioType = audioType;
    m_hints.audioPid = audioPid & 0x1FFF;
    return S_OK;
  }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT SetLanguage(DWORD japanese) override {
    std::lock_guard<std::mutex> lock(m_controlMu);
    m_hints.japanese = japanese != 0;
    return S_OK;
  }

 protected:
  void produce(streamsource::Packet& packet, std::vector<streamsource::SourceOutput>& out) override {
    // The header must be in place before the base class turns the packet into output. m_audioCodec
    // is null when no audio pin was made; codecs other than AAC come back from addAdtsHeader
    // unchanged.
    if (packet.kind == streamsource::StreamKind::Audio && m_audioCodec != nullptr)
      streamsource::addAdtsHeader(*m_audioCodec, packet.data);
    PlaybackSource::produce(packet, out);
  }

 private:
  explicit MpegStreamSource(LPUNKNOWN outer)
      : PlaybackSource(NAME("Orrel's Mpeg Stream Source"), outer, CLSID_MpegStreamSourceFilter) {}

  HRESULT streamRecord(DWORD index, StreamSourceRecord* record, DWORD type, DWORD pid) {
    if (!record) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_controlMu);
    *record = StreamSourceRecord{index, type, pid, 0};
    return S_OK;
  }

  void joinAnalysis() {
    if (m_analysis.joinable()) m_analysis.join();
  }

  // The analysis thread: reads and probes the file once, then ends.
  void analyse(streamsource::ProgramHints hints) {
    std::unique_ptr<FileByteSource> file;
    {
      std::lock_guard<std::mutex> lock(m_controlMu);
      // Only the hand-over is locked. Reading and probing can take long, and the getters must not
      // wait for them.
      file = std::move(m_file);
    }
    Analysis found;
    std::unique_ptr<MediaDemux> demux;
    std::array<std::uint8_t, 192 * 3 + 4> head{};
    // A missing file counts as a failed read (-1), and the n > 0 test below keeps a negative count
    // from being converted to a huge size_t.
    const int n = file ? file->read(head.data(), static_cast<int>(head.size())) : -1;
    const char* container = n > 0 ? streamsource::recordingContainerOf(head.data(), static_cast<std::size_t>(n)) : nullptr;
    // The probe moved the read position, so the file goes back to its start before libavformat
    // sees it. When the container is unknown, or the seek or the open fails, demux ends up null
    // and the empty result below is published.
    if (container != nullptr && file->seekTo(0)) {
      demux = std::make_unique<MediaDemux>(std::move(file));
      if (demux->open(container)) found = demux->analyse(hints);
      else demux.reset();
    }
    std::vector<std::unique_ptr<SourcePin>> pins;
    // Captions alone are not enough: without a video or audio stream no pins are made.
    if (demux && (found.videoIndex >= 0 || found.audioIndex >= 0)) {
      AVFormatContext* ctx = demux->context();
      CMediaType type;
      if (found.videoIndex >= 0 && streamsource::videoTypeOf(*ctx->streams[found.videoIndex]->codecpar, &type)) {
        // The index is taken before the push, so it follows from the pins already made: with all
        // three streams they are 0, 1 and 2, and without video the audio is 0 and the caption 1.
        m_videoPin = static_cast<int>(pins.size());
        pins.push_back(std::make_unique<SourcePin>(this, &m_lock, u"Video", type, kVideoBufferBytes, kBuffers));
      } else {
        // A stream whose codec has no media type gets no pin, so it is erased from the result too;
        // otherwise GetVideoPresent would report a stream nobody can connect to.
        found.videoIndex = -1;
        found.videoType = kStreamTypeNone;
      }
      if (found.audioIndex >= 0 && streamsource::audioTypeOf(*ctx->streams[found.audioIndex]->codecpar, &type)) {
        m_audioPin = static_cast<int>(pins.size());
        // Borrowed from the demuxer's context, not copied: it is valid only as long as the adopted
        // demuxer lives.
        m_audioCodec = ctx->streams[found.audioIndex]->codecpar;
        pins.push_back(std::make_unique<SourcePin>(this, &m_lock, u"Audio", type, kAudioBufferBytes, kBuffers));
      } else {
        found.audioIndex = -1;
        found.audioType = kStreamTypeNone;
      }
      if (found.captionIndex >= 0) {
        m_captionPin = static_cast<int>(pins.size());
        pins.push_back(
            std::make_unique<SourcePin>(this, &m_lock, u"Caption", streamsource::captionType(), kCaptionBufferBytes, 8));
      }
      // Runs before the result and the event go out, so a caller woken by the event finds the pins
      // in place. Neither mutex of this class is held here, which leaves the filter lock free to
      // be taken first.
      adopt(std::move(demux), std::move(pins));
    } else {
      found = Analysis{};
    }
    {
      std::lock_guard<std::mutex> lock(m_controlMu);
      m_result = found;
      // Result and flag change under one lock, released before the event is signalled, so the
      // woken caller can read the getters at once. The event is signalled when nothing was found
      // as well; both present calls then give 0.
      m_analysing = false;
    }
    std::lock_guard<std::mutex> lock(m_eventMu);
    if (m_event != nullptr) SetEvent(m_event);
  }

  // Lock order: the filter lock, then m_controlMu, then m_eventMu.
  std::mutex m_controlMu;
  std::mutex m_eventMu;
  std::unique_ptr<FileByteSource> m_file;  // from Load until the analysis takes it
  std::u16string m_name;
  DWORD m_mode = 0;
  streamsource::ProgramHints m_hints;
  Analysis m_result;
  bool m_analysing = false;
  std::thread m_analysis;
  HANDLE m_event = nullptr;  // the caller's; signalled, never closed here
  const AVCodecParameters* m_audioCodec = nullptr;
};

namespace {

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},
                                              {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
                                              {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT}};
// One "many" output entry stands for all the pins made at run time. The 3 must match the number of
// entries in kOutputTypes.
const AMOVIESETUP_PIN kPins[] = {{u"Output", FALSE, TRUE, FALSE, TRUE, &GUID_NULL, nullptr, 3, kOutputTypes}};
// With MERIT_DO_NOT_USE the graph builder does not pick this filter by itself; it has to be
// created by its class identifier.
const AMOVIESETUP_FILTER kSetup = {&CLSID_MpegStreamSourceFilter, u"Orrel's Mpeg Stream Source", MERIT_DO_NOT_USE, 1,
                                   kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Orrel's Mpeg Stream Source", &CLSID_MpegStreamSourceFilter, MpegStreamSource::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
