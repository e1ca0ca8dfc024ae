// The demultiplexer's program settings and counters.
#include "medialib/export_frame.h"

using medialib::gatedCall;
using medialib::gatedNotBuilt;
using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

BOOL QLN_GetDataSyncMissCounterFromSpecialISDB1SegmentDeviceReceiver(DWORD* counter) { return gatedNotBuilt<111>(); }

BOOL QLN_SetDemuxProgramTuningFrequencyAndTSID(DWORD frequency, DWORD transportStreamId) {
  return gatedNotBuilt<112>();
}

BOOL QLN_SetDemuxSyncPCRPID(DWORD pcrPid) { return gatedNotBuilt<116>(); }

BOOL QLN_SetDemuxProgramServiceID(DWORD serviceId) { return gatedNotBuilt<117>(); }

BOOL QLN_GetCurrentDemuxProgramTuningFrequencyAndTSID(DWORD* frequency, WORD* transportStreamId) {
  return gatedNotBuilt<136>();
}

BOOL QLN_GetCurrentDemuxSyncPCRPID(WORD* pcrPid) { return gatedNotBuilt<137>(); }

BOOL QLN_GetCurrentDemuxProgramServiceID(WORD* serviceId) { return gatedNotBuilt<138>(); }

// The two stream counters are read from the demultiplexer only when a playable graph exists; with
// the front graph alone they report success with 0, so a caller's stall check sees no data yet.
BOOL QLN_GetDTVRuningReceivingDataCounter(DWORD* counter) {
  if (medialib::graphManager() != nullptr && counter != nullptr) *counter = 0;
  return gatedCall<134>([&](MyFilterGraph& gm) { return gm.PlayableGraphBuilt ? medialib::kNotBuilt : S_OK; });
}

BOOL QLN_GetDTVStreamDataErrorPackageContinuityCounter(DWORD* counter) {
  if (medialib::graphManager() != nullptr && counter != nullptr) *counter = 0;
  return gatedCall<135>([&](MyFilterGraph& gm) { return gm.PlayableGraphBuilt ? medialib::kNotBuilt : S_OK; });
}
