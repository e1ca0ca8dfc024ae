/*
 * Simulates the receiving side of a channel scan by standing in front of six library exports.
 * scanExport saves the handler each replacement displaces, and the replacements consult the active
 * FakeScanPeer. A tune and an optional baseband request choose frequency and transport, a trigger
 * looks that pair up among the transports put on air, and status reads then count the job down to
 * its ending. Tune, baseband and stop still pass through to the saved handlers, while the other
 * three answer from the peer and forward only when none is active.
 */
#include "tests/viewer_kit/fake_quillon_scan.h"

#include <string>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "filters/siparser/records.h"
#include "medialib/quillon.h"

namespace viewerkit {
namespace {

FakeScanPeer* g_activePeer = nullptr;

constexpr WORD kTune = 72;
constexpr WORD kBaseband = 75;
constexpr WORD kTriggerChannel = 84;
constexpr WORD kParserStatus = 132;
constexpr WORD kStopParser = 133;

// What the exports hand on to while no peer is active (and, for the tune, baseband and parser
// stop, also while one is).
BOOL (*g_nextTune)(TuneChannelRequest*) = nullptr;
BOOL (*g_nextBaseband)(BasebandParameter*) = nullptr;
BOOL (*g_nextStatus)(TuningChannelStatus*) = nullptr;
BOOL (*g_nextTrigger)() = nullptr;
BOOL (*g_nextParserStatus)(DWORD*) = nullptr;
BOOL (*g_nextStopParser)() = nullptr;

BOOL tune(TuneChannelRequest* request) {
  const BOOL done = g_nextTune(request);
  if (g_activePeer != nullptr && request != nullptr) {
    // The product is formed in 64 bits because it can exceed a DWORD: 12000000 times 1000 is
    // 12000000000, which divided by 1000 gives 12000000 kHz.
    const DWORD kHz = static_cast<DWORD>(static_cast<unsigned long long>(request->Frequency) * request->Multiplier / 1000);
    g_activePeer->tuned(kHz, request->Bandwidth);
    // A failed tune leaves the tuner off any transport.
    if (!done) g_activePeer->tuned(0, 0);
  }
  return done;
}

BOOL baseband(BasebandParameter* parameter) {
  const BOOL done = g_nextBaseband(parameter);
  if (g_activePeer != nullptr && parameter != nullptr)
    g_activePeer->baseband(parameter->Mode, parameter->BasebandValue, parameter->TransportStreamId);
  return done;
}

BOOL scanChannelStatus(TuningChannelStatus* status) {
  if (g_activePeer == nullptr) return g_nextStatus(status);
  FakeQuillon* fake = FakeQuillon::active();
  if (fake == nullptr) return FALSE;
  fake->record(kChannelStatus);
  ++g_activePeer->statusReads;
  // The hook runs before the lock is evaluated, so a change it makes to the peer already shows in
  // this read. The count and the hook also cover reads that then fail.
  if (g_activePeer->onStatusRead) g_activePeer->onStatusRead();
  if (fake->failing(kChannelStatus) || status == nullptr) return FALSE;
  const bool locked = g_activePeer->locked();
  *status = TuningChannelStatus{locked ? 1u : 0u, locked ? 1u : 0u, locked ? g_activePeer->strength : 0,
                                locked ? g_activePeer->quality : 0};
  return TRUE;
}

BOOL trigger() {
  if (g_activePeer == nullptr) return g_nextTrigger();
  FakeQuillon* fake = FakeQuillon::active();
  if (fake == nullptr) return FALSE;
  fake->record(kTriggerChannel);
  // A refused trigger returns before startJob, so the previous job and its poll count stay as they
  // were.
  if (fake->failing(kTriggerChannel) || !fake->resultOf(kTriggerChannel)) return FALSE;
  g_activePeer->startJob(*fake);
  return TRUE;
}

BOOL parserStatus(DWORD* status) {
  if (g_activePeer == nullptr) return g_nextParserStatus(status);
  FakeQuillon* fake = FakeQuillon::active();
  if (fake == nullptr) return FALSE;
  fake->record(kParserStatus);
  // A failing read returns before readJob and so uses up no poll.
  if (fake->failing(kParserStatus) || status == nullptr) return FALSE;
  *status = g_activePeer->readJob();
  return TRUE;
}

BOOL stopParser() {
  if (g_activePeer != nullptr) g_activePeer->stopJob();
  return g_nextStopParser();
}

}  // namespace

// Peers nest: each remembers the one active before it and its destructor puts that one back, so
// they must be destroyed in reverse order of construction.
FakeScanPeer::FakeScanPeer() : previous_(g_activePeer) { g_activePeer = this; }
FakeScanPeer::~FakeScanPeer() { g_activePeer = previous_; }
FakeScanPeer* FakeScanPeer::active() { return g_activePeer; }

void FakeScanPeer::onAir(DWORD kHz, DWORD tsid, std::vector<FakeQuillon::Program> programs, Ending ending) {
  lockingKHz.insert(kHz);
  // Keys are in Hz, so startJob has to scale the tuned kHz by the same 1000 to find the entry.
  // Registering the same pair again replaces its programs and ending.
  transports[{kHz * 1000, tsid}] = Transport{std::move(programs), ending};
}

std::vector<DWORD> FakeScanPeer::tunedKHz() const {
  std::vector<DWORD> out;
  for (const std::string& entry : log)
    if (entry.rfind("tune ", 0) == 0) out.push_back(static_cast<DWORD>(std::stoul(entry.substr(5))));
  return out;
}

void FakeScanPeer::tuned(DWORD kHz, DWORD bandwidth) {
  // Zero means off any transport and is not logged, so a failed tune keeps its attempt in the log
  // while the state below is cleared.
  if (kHz != 0) log.push_back("tune " + std::to_string(kHz) + " " + std::to_string(bandwidth));
  tunedKHz_ = kHz;
  // A new tune drops the earlier transport choice, so baseband has to follow the tune, not precede
  // it.
  tsid_ = kAnyTsid;
  job_ = nullptr;
}

void FakeScanPeer::baseband(DWORD mode, DWORD value, DWORD tsid) {
  log.push_back("baseband " + std::to_string(mode) + " " + std::to_string(value) + " " + std::to_string(tsid));
  tsid_ = tsid;
}

void FakeScanPeer::startJob(FakeQuillon& quillon) {
  ++jobsStarted;
  const auto it = transports.find({tunedKHz_ * 1000, tsid_});
  // The job points into transports, so its entry must not be erased while the job is in use.
  // Without a lock or a matching entry it is null and the program list is emptied.
  job_ = locked() && it != transports.end() ? &it->second : nullptr;
  jobPolls_ = 0;
  quillon.parser.programs = job_ ? job_->programs : std::vector<FakeQuillon::Program>{};
}

DWORD FakeScanPeer::readJob() {
  // A job on a transport without services ends at once with nothing.
  if (job_ == nullptr) return PARSER_SCAN_DONE;
  // With pollsBeforeDone at 3, reads one and two answer running and the third gives the ending; 0
  // or 1 ends on the first read. Never is tested first, so such a job runs until it is replaced or
  // dropped.
  if (job_->ending == Ending::Never || ++jobPolls_ < pollsBeforeDone) return PARSER_SCAN_RUNNING;
  return job_->ending == Ending::TimeOut ? PARSER_SCAN_TIME_OUT : PARSER_SCAN_DONE;
}

// The saved handler is later called without a null check, so next must be a real function with the
// export's signature. Other ordinals yield nullptr and leave the saved handlers alone.
FARPROC scanExport(WORD ordinal, FARPROC next) {
  switch (ordinal) {
    case kTune:
      g_nextTune = reinterpret_cast<decltype(g_nextTune)>(next);
      return reinterpret_cast<FARPROC>(&tune);
    case kBaseband:
      g_nextBaseband = reinterpret_cast<decltype(g_nextBaseband)>(next);
      return reinterpret_cast<FARPROC>(&baseband);
    case kChannelStatus:
      g_nextStatus = reinterpret_cast<decltype(g_nextStatus)>(next);
      return reinterpret_cast<FARPROC>(&scanChannelStatus);
    case kTriggerChannel:
      g_nextTrigger = reinterpret_cast<decltype(g_nextTrigger)>(next);
      return reinterpret_cast<FARPROC>(&trigger);
    case kParserStatus:
      g_nextParserStatus = reinterpret_cast<decltype(g_nextParserStatus)>(next);
      return reinterpret_cast<FARPROC>(&parserStatus);
    case kStopParser:
      g_nextStopParser = reinterpret_cast<decltype(g_nextStopParser)>(next);
      return reinterpret_cast<FARPROC>(&stopParser);
    default: return nullptr;
  }
}

}  // namespace viewerkit
