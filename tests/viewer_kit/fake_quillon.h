// FakeQuillon: an in-process stand-in for the media graph library with the same ordinals as the
// viewer's import table, for the viewer core's and the windows' tests. It keeps a log of every
// call, answers each export with a scripted result (1 unless set otherwise; null for the exports
// that hand out records; nothing for those without a result), and can make any export fail.
//
// Working exports so far: the registry operation (over FakeRegistry), the JIS conversion with
// its release (over libs/charcode), the settings request (decoded into the log, failing per
// category and sub-operation), the video decoder's picture ranges and acceleration status, and
// the device enumeration, the rear graph (its channels in the log, channel ids written back),
// a scripted file graph (modes refused, out-values, duration, position and speed), the tuner and
// demultiplexer state (tune, baseband, demultiplexer transport, PCR and service, parser status),
// the recording, capture and hardware-filter requests (paths and PIDs in the log; a refused write
// handed out once), and a scripted
// PSI/SI parser (job statuses, EPG events and programs handed out in records it counts).
// A channel scan's tuner, demodulator and parser (locking frequencies, programs per transport,
// parser endings) come from FakeScanPeer (fake_quillon_scan.h) beside it.
// An export a Part needs beyond a scripted answer gets its behaviour here when that Part is built.
//
// One FakeQuillon is active at a time (the one made last); its exports reach it through that.
//   viewerkit::FakeQuillon quillon;
//   viewer::BindQuillonImports(quillon.table(), u"Quillon");
#pragma once

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "filters/siparser/records.h"
#include "libs/charcode/aribcharcode.h"
#include "platform/win32/module.h"
#include "tests/viewer_kit/fake_registry.h"

namespace viewerkit {

// The channel status export's ordinal, which the scan and windows stand-ins both answer.
inline constexpr WORD kChannelStatus = 77;

class FakeQuillon {
 public:
  struct Call {
    WORD ordinal;
    std::string name;
    // The integer arguments ("1, 0"; pointers "*"), or what an export with behaviour of its own
    // records (the registry operation, ...).
    std::string detail;
  };

  FakeQuillon();
  ~FakeQuillon();
  FakeQuillon(const FakeQuillon&) = delete;
  FakeQuillon& operator=(const FakeQuillon&) = delete;

  static FakeQuillon* active();

  // The export table: one row per import of the viewer, under its ordinal.
  const win32::OrdinalExportTable& table() const;
  // The same table without `ordinal`, as a library that lacks it would be.
  win32::OrdinalExportTable tableWithout(WORD ordinal);

  // Scripting by export name ("QLN_RunFilterGraph").
  void setResult(std::string_view name, DWORD result);
  void fail(std::string_view name, bool failing = true);
  // QLN_MiscellaneousSetting refuses one category and sub-operation.
  void failSetting(DWORD category, DWORD subOperation, bool failing = true);
  // The write the recorder could not make (a Win32 error number), handed out once by the settings
  // request's recording-writes category; 0 none.
  DWORD recordingWriteError = 0;
  // The file the running recording writes, as category 8 sub-operation 1 tells it; empty: the
  // request fails, as a library that cannot tell.
  std::u16string recordingFile;

  // The video decoder's picture controls: {minimum, maximum, step, default} per property 0 to 3
  // (none: the range cannot be read), and the hardware-acceleration status (0 none).
  std::array<std::optional<std::array<FLOAT, 4>>, 4> procAmp;
  DWORD dxvaStatus = 0;
  // The digital TV devices the library enumerates, numbered from 1: friendly name and device path.
  struct Device {
    std::u16string friendlyName;
    std::u16string path;
  };
  std::vector<Device> devices;
  // The rear graph writes back channel ids from this one up, one per channel in order.
  BYTE rearChannelIdBase = 1;
  // The file graph: the modes the library refuses, the four out-values it writes, and the file's
  // duration, position and stream speed (100-ns units; the position follows a seek).
  struct FileGraph {
    std::set<DWORD> refusedModes;
    std::array<DWORD, 4> outValues{};
    LONGLONG duration = 0;
    LONGLONG position = 0;
    double speed = 1.0;
  } fileGraph;

  // The tuner, demultiplexer and parser as the exports keep them: the last tune request (the
  // getter answers it), the demultiplexer's transport (kHz and 16-bit TSID), PCR PID and service,
  // the service the last run-time scan was started for, and the status the parser reports.
  struct Tuner {
    DWORD frequency = 0;
    DWORD multiplier = 0;
    DWORD bandwidth = 0;
    DWORD demuxFrequency = 0;
    WORD demuxTsid = 0;
    WORD pcrPid = 0;
    WORD serviceId = 0;
    WORD epgServiceId = 0;
    DWORD parserStatus = 0;
  } tuner;

  // The live stream as the 500-ms timer and the antenna supervision read it: the channel status,
  // the three counters of the stream watchdog, the antenna power circuit (1 good) and switch, and
  // the data-broadcast engine's running status.
  struct Stream {
    DWORD tunerLock = 1;
    DWORD demodulatorLock = 1;
    DWORD strength = 80;
    DWORD quality = 80;
    DWORD continuityErrors = 0;
    DWORD receivedData = 0;
    DWORD videoDecoderData = 0;
    DWORD framesDrawn = 1;  // the renderer's pictures drawn: one, unless a case waits for the first
    DWORD lnbCircuit = 1;
    DWORD lnbPower = 1;
    DWORD bmlRunning = 0;
  } stream;

  // The PSI/SI parser's jobs. A run-time job (QLN_TrigerRunTimeInformationScan) or a full EPG job
  // (QLN_TrigerEPG, its reference time in the log as "2024-02-29 00:30:00 dow 4") sets the status
  // to running; the test ends a job by setting tuner.parserStatus. Status reads answer the
  // scripted statuses first, one each. The events are those of the last job started (of a full
  // job only the first `fullEventsOut` while it runs, all once it has ended), the programs those
  // of the transport; each record handed out is counted until it comes back.
  struct Event {
    EPG_PROGRAM_INFO info = defaultEPGProgramInfo();  // its name and text pointers are not used
    std::string name;
    std::string text;
  };
  struct Program {
    MPEG2_PROGRAM_INFO info = defaultProgramInfo();  // its three name pointers are not used
    std::string transportStreamName;
    std::string providerName;
    std::string serviceName;
  };
  struct Parser {
    std::deque<DWORD> statuses;
    std::vector<Event> runTimeEvents;
    std::vector<Event> fullEvents;
    std::size_t fullEventsOut = ~std::size_t{0};
    std::vector<Program> programs;
    DWORD programChanged = 0;
    DWORD lastJob = 0;  // 1 run-time, 2 full EPG
    BROADCAST_TIME_INFO clock{};  // the broadcast's clock as the parser hands it out
    std::size_t recordsAllocated = 0;
    std::size_t recordsReleased = 0;
  } parser;
  // The events the parser reports now.
  std::vector<Event> currentEvents() const;
  // Records handed out and not yet released; a release of a record never handed out is counted in
  // strayReleases.
  std::size_t liveParserRecords() const { return liveRecords_.size(); }
  std::size_t strayReleases = 0;
  void recordHandedOut(void* record, bool isEvent) { liveRecords_[record] = isEvent; }
  bool recordReturned(void* record) { return liveRecords_.erase(record) != 0; }

  std::vector<Call> calls;
  std::vector<std::string> callNames() const;
  std::size_t callCount(std::string_view name) const;
  // The details of every call of one export, in order.
  std::vector<std::string> detailsOf(std::string_view name) const;

  FakeRegistry& registry() { return registry_; }
  // Converted-string buffers handed out and not yet released.
  std::size_t liveConvertedBuffers() const { return liveBuffers_.size(); }

  // Used by the exports.
  bool failing(WORD ordinal) const { return failing_.count(ordinal) != 0; }
  bool settingFails(DWORD category, DWORD subOperation) const;
  DWORD resultOf(WORD ordinal) const;
  void record(WORD ordinal, std::string detail = {});
  charcode::DecoderInfo* conversionDecoder() { return decoder_; }
  void bufferHandedOut(WCHAR* buffer) { liveBuffers_.insert(buffer); }
  bool bufferReturned(WCHAR* buffer) { return liveBuffers_.erase(buffer) != 0; }

 private:
  static WORD ordinalOf(std::string_view name);

  FakeQuillon* previous_;
  FakeRegistry registry_;
  charcode::DecoderInfo* decoder_ = nullptr;
  std::map<WORD, DWORD> results_;
  std::set<WORD> failing_;
  std::set<std::pair<DWORD, DWORD>> failingSettings_;
  std::set<WCHAR*> liveBuffers_;
  std::map<void*, bool> liveRecords_;  // record, whether it is an event
  std::vector<win32::OrdinalExport> reducedRows_;
};

}  // namespace viewerkit
