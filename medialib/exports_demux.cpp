// The demultiplexer's program settings and counters.
#include "filters/demux/orrel_demux.h"
#include "medialib/export_frame.h"
#include "medialib/forwarding.h"

using medialib::Component;
using medialib::gatedCall;
using medialib::MyFilterGraph;

namespace {

// Common path to the demultiplexer for the exports below: forwardTo finds the component, queries
// it for IOrrelTSDecryptDemux and runs the call on that interface. Callers pass a lambda and hand
// its HRESULT back to the gate.
template <typename Call>
HRESULT demux(const MyFilterGraph& gm, Call&& call) {
  return medialib::forwardTo<IOrrelTSDecryptDemux>(gm, Component::Demultiplexer, IID_IOrrelTSDecryptDemux,
                                                   std::forward<Call>(call));
}

}  // namespace

BOOL QLN_GetDataSyncMissCounterFromSpecialISDB1SegmentDeviceReceiver(DWORD* counter) {
  return gatedCall<111>([&](MyFilterGraph& gm) {
    // Cleared before the demultiplexer is asked, so a request that fails before writing leaves 0
    // and not the caller's old value.
    if (counter != nullptr) *counter = 0;
    return demux(gm, [&](IOrrelTSDecryptDemux& d) { return d.GetDataSyncMissCounter(counter); });
  });
}

// The setters keep what they were given even when the demultiplexer refuses it: the getters
// report the caller's last choice.
BOOL QLN_SetDemuxProgramTuningFrequencyAndTSID(DWORD frequency, DWORD transportStreamId) {
  return gatedCall<112>([&](MyFilterGraph& gm) {
    gm.TuningFrequency = frequency;
    // Only the low 16 bits are kept: 0x12345 is stored as 0x2345. The call below sends the stored
    // value, so the demultiplexer and the getter see the same number.
    gm.TransportStreamId = static_cast<WORD>(transportStreamId);
    return demux(gm, [&](IOrrelTSDecryptDemux& d) {
      return d.SetProgramTuningFrequencyAndTSID(gm.TuningFrequency, gm.TransportStreamId);
    });
  });
}

BOOL QLN_SetDemuxSyncPCRPID(DWORD pcrPid) {
  return gatedCall<116>([&](MyFilterGraph& gm) {
    // A transport stream PID has 13 bits, at most 0x1FFF, so a valid one survives the cut to a
    // WORD. The range is not checked here.
    gm.PcrPid = static_cast<WORD>(pcrPid);
    return demux(gm, [&](IOrrelTSDecryptDemux& d) { return d.SetElementaryStreamSyncPCRPID(gm.PcrPid); });
  });
}

BOOL QLN_SetDemuxProgramServiceID(DWORD serviceId) {
  return gatedCall<117>([&](MyFilterGraph& gm) {
    // Cut to 16 bits like the stream id, so 65537 is stored and sent as 1.
    gm.ServiceId = static_cast<WORD>(serviceId);
    return demux(gm, [&](IOrrelTSDecryptDemux& d) { return d.SetProgramServiceID(gm.ServiceId); });
  });
}

BOOL QLN_GetCurrentDemuxProgramTuningFrequencyAndTSID(DWORD* frequency, WORD* transportStreamId) {
  return gatedCall<136>([&](MyFilterGraph& gm) -> HRESULT {
    // Both pointers are checked before either is written, so a failing call leaves both outputs as
    // they were.
    if (frequency == nullptr || transportStreamId == nullptr) return E_POINTER;
    *frequency = gm.TuningFrequency;
    *transportStreamId = gm.TransportStreamId;
    return S_OK;
  });
}

BOOL QLN_GetCurrentDemuxSyncPCRPID(WORD* pcrPid) {
  // Answers from the stored field, so it works even when no demultiplexer is present.
  return gatedCall<137>([&](MyFilterGraph& gm) -> HRESULT {
    if (pcrPid == nullptr) return E_POINTER;
    *pcrPid = gm.PcrPid;
    return S_OK;
  });
}

BOOL QLN_GetCurrentDemuxProgramServiceID(WORD* serviceId) {
  return gatedCall<138>([&](MyFilterGraph& gm) -> HRESULT {
    if (serviceId == nullptr) return E_POINTER;
    *serviceId = gm.ServiceId;
    return S_OK;
  });
}

// The two stream counters are read from the demultiplexer only when a playable graph exists; with
// the front graph alone they report success with 0, so a caller's stall check sees no data yet.
BOOL QLN_GetDTVRuningReceivingDataCounter(DWORD* counter) {
  // Done ahead of the gate, so the 0 stands whenever the gated body does not reach the
  // demultiplexer. Without a graph manager the caller's value is left untouched.
  if (medialib::graphManager() != nullptr && counter != nullptr) *counter = 0;
  return gatedCall<134>([&](MyFilterGraph& gm) -> HRESULT {
    if (!gm.PlayableGraphBuilt) return S_OK;
    return demux(gm, [&](IOrrelTSDecryptDemux& d) { return d.GetReceivingDataCounter(counter); });
  });
}

BOOL QLN_GetDTVStreamDataErrorPackageContinuityCounter(DWORD* counter) {
  // Same order as in QLN_GetDTVRuningReceivingDataCounter: the early S_OK below writes nothing, so
  // it relies on this 0.
  if (medialib::graphManager() != nullptr && counter != nullptr) *counter = 0;
  return gatedCall<135>([&](MyFilterGraph& gm) -> HRESULT {
    if (!gm.PlayableGraphBuilt) return S_OK;
    return demux(gm, [&](IOrrelTSDecryptDemux& d) { return d.GetStreamDataErrorPackageContinuityCounter(counter); });
  });
}
