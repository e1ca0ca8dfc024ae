// Program and guide access through the PSI/SI parser.
#include "filters/siparser/iorrelsiparser.h"
#include "medialib/export_frame.h"
#include "medialib/forwarding.h"
#include "medialib/program_records.h"

using medialib::Component;
using medialib::gatedCall;
using medialib::MyFilterGraph;
using medialib::RunStateCode;
using medialib::runGated;

namespace {

// One call on the parser's private interface. The callable gets the interface by reference, and
// whatever forwardTo returns comes back unchanged, so a caller that needs more than a status has
// to carry it out through its captures.
template <typename Call>
HRESULT parser(const MyFilterGraph& gm, Call&& call) {
  return medialib::forwardTo<IOrrelSIParser>(gm, Component::SIParser, IID_IOrrelSIParser, std::forward<Call>(call));
}

// For exports that need nothing from the graph manager except the parser itself. The run state is
// not looked at here; forwardRunning is the variant that does.
template <WORD Ordinal, typename Call>
BOOL forwardToParser(Call&& call) {
  return gatedCall<Ordinal>([&](MyFilterGraph& gm) { return parser(gm, call); });
}

// Only the exact Running code counts; every other RunState value is treated as not running.
bool running(const MyFilterGraph& gm) { return gm.RunState == static_cast<DWORD>(RunStateCode::Running); }

// Jobs and status requests reach the parser only while the graph runs.
template <WORD Ordinal, typename Call>
BOOL forwardRunning(Call&& call) {
  // The state is tested before the parser is looked up, so a graph that is not running yields
  // E_FAIL without the call being made.
  return gatedCall<Ordinal>([&](MyFilterGraph& gm) { return running(gm) ? parser(gm, call) : E_FAIL; });
}

}  // namespace

BOOL QLN_SetChannelSIParsingType(DWORD parsingType, DWORD lcnFlag) {
  return forwardRunning<83>([&](IOrrelSIParser& p) { return p.SetSIParsingType(parsingType, lcnFlag); });
}

BOOL QLN_TrigerChannelParsing() {
  return forwardRunning<84>([](IOrrelSIParser& p) { return p.TrigerChannelParser(); });
}

BOOL QLN_GetTotalScanningChannelProgramNumber(DWORD* count) {
  return forwardToParser<85>([&](IOrrelSIParser& p) { return p.GetChannelProgramNumber(count); });
}

// Works in two steps: the parser gives the string lengths for this program, then a record is
// allocated to fit them. The caller owns the result and gives it back through
// QLN_ReleaseMemoryOfChannelProgramInfo.
MPEG2_PROGRAM_INFO* QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(DWORD programIndex) {
  return runGated<86, MPEG2_PROGRAM_INFO*>(nullptr, nullptr, [&](MyFilterGraph& gm) -> MPEG2_PROGRAM_INFO* {
    // Stays null unless the allocation below succeeds. The status of the parser call is dropped,
    // so the caller sees the same null for a failed length query and for lack of memory.
    MPEG2_PROGRAM_INFO* record = nullptr;
    parser(gm, [&](IOrrelSIParser& p) {
      WORD transportStream = 0, provider = 0, service = 0;
      const HRESULT hr =
          p.GetTransportProgramProviderServiceNameLength(programIndex, &transportStream, &provider, &service);
      if (FAILED(hr)) return hr;
      record = medialib::newProgramRecord(transportStream, provider, service);
      return record != nullptr ? S_OK : E_OUTOFMEMORY;
    });
    return record;
  });
}

// Records are the library's to free whatever state the graphs are in, so one held across a
// teardown is not lost.
void QLN_ReleaseMemoryOfChannelProgramInfo(MPEG2_PROGRAM_INFO* info) { medialib::freeProgramRecord(info); }

BOOL QLN_GetProgramInfo(DWORD programIndex, MPEG2_PROGRAM_INFO* info) {
  return forwardToParser<88>([&](IOrrelSIParser& p) { return p.GetProgramInfo(programIndex, info); });
}

BOOL QLN_TrigerEPG(DWORD serviceId, SYSTEMTIME referenceTime, DWORD pmtPid, DWORD videoPid, DWORD audioPid,
                   DWORD pcrPid) {
  // Not built on forwardRunning, because the service id has to be stored in the graph manager
  // between the state check and the parser call.
  return gatedCall<89>([&](MyFilterGraph& gm) -> HRESULT {
    if (!running(gm)) return E_FAIL;
    // Stored before the parser is asked and not rolled back when it refuses. The cast keeps the
    // low 16 bits, so 0x10401 is remembered as 0x0401, while the parser below still gets the full
    // DWORD.
    gm.EpgServiceId = static_cast<WORD>(serviceId);
    return parser(gm, [&](IOrrelSIParser& p) {
      const HRESULT hr = p.SetLastSystemTimeForScheduleEPGReference(referenceTime);
      // The reference time has to be accepted first; if setting it fails, the guide parse is not
      // started and that failure is what the export reports.
      return FAILED(hr) ? hr : p.TrigerEPGParser(serviceId, pmtPid, videoPid, audioPid, pcrPid);
    });
  });
}

BOOL QLN_GetTotalEPGItem(DWORD* count) {
  return forwardToParser<90>([&](IOrrelSIParser& p) { return p.GetTotalEPGItem(count); });
}

// Same pattern as the program record: name and text lengths first, then a record sized to them,
// with null for any failure. Free it with QLN_ReleaseMemoryOfEPGInfo, not with the program
// record's release.
EPG_PROGRAM_INFO* QLN_AllocateMemoryAndInitialForDesiredEPGInfo(DWORD eventIndex) {
  return runGated<91, EPG_PROGRAM_INFO*>(nullptr, nullptr, [&](MyFilterGraph& gm) -> EPG_PROGRAM_INFO* {
    EPG_PROGRAM_INFO* record = nullptr;
    parser(gm, [&](IOrrelSIParser& p) {
      WORD name = 0, text = 0;
      const HRESULT hr = p.GetEPGEventNameAndTextLength(eventIndex, &name, &text);
      if (FAILED(hr)) return hr;
      record = medialib::newEpgRecord(name, text);
      return record != nullptr ? S_OK : E_OUTOFMEMORY;
    });
    return record;
  });
}

void QLN_ReleaseMemoryOfEPGInfo(EPG_PROGRAM_INFO* info) { medialib::freeEpgRecord(info); }

BOOL QLN_GetInfomationEPG(DWORD eventIndex, EPG_PROGRAM_INFO* info) {
  return forwardToParser<93>([&](IOrrelSIParser& p) { return p.GetInfomationEPG(eventIndex, info); });
}

BOOL QLN_GetBroadcastTime(BROADCAST_TIME_INFO* info) {
  return forwardToParser<206>(
      [&](IOrrelSIParser& p) { return info != nullptr ? p.GetProgramTimeAndDateInfo(info) : E_POINTER; });
}

// The parser counts in a WORD, so a local takes the value and widens it. A null count is tolerated
// and the parser's status still returned; on failure the caller's variable is left untouched.
BOOL QLN_GetTotalParsingPMT(DWORD* count) {
  return forwardToParser<105>([&](IOrrelSIParser& p) {
    WORD total = 0;
    const HRESULT hr = p.GetTotalPayloadPMT(&total);
    if (SUCCEEDED(hr) && count != nullptr) *count = total;
    return hr;
  });
}

BOOL QLN_GetParsingPMTPIDMap(WORD* pids) {
  return forwardToParser<106>([&](IOrrelSIParser& p) { return p.GetPayloadPMTPIDMap(pids); });
}

BOOL QLN_GetParsingPMTProgramNumberMap(WORD* programNumbers) {
  return forwardToParser<107>([&](IOrrelSIParser& p) { return p.GetPayloadPMTProgramNumberMap(programNumbers); });
}

// Writes the same EpgServiceId as QLN_TrigerEPG, so the later of the two calls decides what
// QLN_GetCurrentEPGProgramServiceID reports.
BOOL QLN_TrigerRunTimeInformationScan(DWORD serviceId, DWORD pmtPid, DWORD videoPid, DWORD audioPid, DWORD pcrPid) {
  return gatedCall<131>([&](MyFilterGraph& gm) -> HRESULT {
    if (!running(gm)) return E_FAIL;
    gm.EpgServiceId = static_cast<WORD>(serviceId);
    return parser(gm, [&](IOrrelSIParser& p) { return p.TrigerRunTimeParser(serviceId, pmtPid, videoPid, audioPid, pcrPid); });
  });
}

BOOL QLN_CheckParserStatus(DWORD* status) {
  return forwardRunning<132>([&](IOrrelSIParser& p) { return p.GetParserStatus(status); });
}

// Goes through forwardToParser, so a stop request is passed on even when the graph is no longer
// running.
BOOL QLN_StopParsingEngine() {
  return forwardToParser<133>([](IOrrelSIParser& p) { return p.StopParserEngine(); });
}

// Answered from the graph manager's own field without asking the parser, so it tells which service
// was last requested, not whether its parse succeeded.
BOOL QLN_GetCurrentEPGProgramServiceID(WORD* serviceId) {
  return gatedCall<139>([&](MyFilterGraph& gm) -> HRESULT {
    if (serviceId == nullptr) return E_POINTER;
    *serviceId = gm.EpgServiceId;
    return S_OK;
  });
}

BOOL QLN_OrrelVaneGetProgramChangeStatus(DWORD* status) {
  return forwardToParser<184>([&](IOrrelSIParser& p) { return p.GetParserProgramHasBeenChangedFlag(status); });
}
