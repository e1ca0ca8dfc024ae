// Program and guide access through the PSI/SI parser.
#include "medialib/export_frame.h"

using medialib::gatedNotBuilt;
using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

BOOL QLN_SetChannelSIParsingType(DWORD parsingType, DWORD lcnFlag) { return gatedNotBuilt<83>(); }

BOOL QLN_TrigerChannelParsing() { return gatedNotBuilt<84>(); }

BOOL QLN_GetTotalScanningChannelProgramNumber(DWORD* count) { return gatedNotBuilt<85>(); }

MPEG2_PROGRAM_INFO* QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(DWORD programIndex) {
  return runGated<86, MPEG2_PROGRAM_INFO*>(nullptr, nullptr,
                                           [](MyFilterGraph&) -> MPEG2_PROGRAM_INFO* { return nullptr; });
}

void QLN_ReleaseMemoryOfChannelProgramInfo(MPEG2_PROGRAM_INFO* info) {
  gatedVoid<87>([](MyFilterGraph&) {});
}

BOOL QLN_GetProgramInfo(DWORD programIndex, MPEG2_PROGRAM_INFO* info) { return gatedNotBuilt<88>(); }

BOOL QLN_TrigerEPG(DWORD serviceId, SYSTEMTIME referenceTime, DWORD pmtPid, DWORD videoPid, DWORD audioPid,
                   DWORD pcrPid) {
  return gatedNotBuilt<89>();
}

BOOL QLN_GetTotalEPGItem(DWORD* count) { return gatedNotBuilt<90>(); }

EPG_PROGRAM_INFO* QLN_AllocateMemoryAndInitialForDesiredEPGInfo(DWORD eventIndex) {
  return runGated<91, EPG_PROGRAM_INFO*>(nullptr, nullptr, [](MyFilterGraph&) -> EPG_PROGRAM_INFO* { return nullptr; });
}

void QLN_ReleaseMemoryOfEPGInfo(EPG_PROGRAM_INFO* info) {
  gatedVoid<92>([](MyFilterGraph&) {});
}

BOOL QLN_GetInfomationEPG(DWORD eventIndex, EPG_PROGRAM_INFO* info) { return gatedNotBuilt<93>(); }

BOOL QLN_GetTotalParsingPMT(DWORD* count) { return gatedNotBuilt<105>(); }

BOOL QLN_GetParsingPMTPIDMap(WORD* pids) { return gatedNotBuilt<106>(); }

BOOL QLN_GetParsingPMTProgramNumberMap(WORD* programNumbers) { return gatedNotBuilt<107>(); }

BOOL QLN_TrigerRunTimeInformationScan(DWORD serviceId, DWORD pmtPid, DWORD videoPid, DWORD audioPid, DWORD pcrPid) {
  return gatedNotBuilt<131>();
}

BOOL QLN_CheckParserStatus(DWORD* status) { return gatedNotBuilt<132>(); }

BOOL QLN_StopParsingEngine() { return gatedNotBuilt<133>(); }

BOOL QLN_GetCurrentEPGProgramServiceID(WORD* serviceId) { return gatedNotBuilt<139>(); }

BOOL QLN_OrrelVaneGetProgramChangeStatus(DWORD* status) { return gatedNotBuilt<184>(); }
