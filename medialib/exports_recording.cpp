// Recording transport streams, MPEG streams and Windows Media files. A start that succeeds marks
// the recording active (the graph then cannot be paused, stopped or rebuilt until the matching
// stop); a stop that succeeds clears it.
#include "medialib/export_frame.h"

using medialib::gatedCall;
using medialib::MyFilterGraph;

namespace {

template <WORD Ordinal, typename Start>
BOOL startExport(Start&& start) {
  return gatedCall<Ordinal>([&](MyFilterGraph& gm) {
    const HRESULT hr = start(gm);
    if (SUCCEEDED(hr)) gm.RecordingActive = 1;
    return hr;
  });
}

template <WORD Ordinal, typename Stop>
BOOL stopExport(Stop&& stop) {
  return gatedCall<Ordinal>([&](MyFilterGraph& gm) {
    const HRESULT hr = stop(gm);
    if (SUCCEEDED(hr)) gm.RecordingActive = 0;
    return hr;
  });
}

}  // namespace

BOOL QLN_StartRecordTransportStream(LPCWSTR fileName, DWORD reserved1, DWORD wholeStream, DWORD reserved2,
                                    DWORD pidCount, const WORD* pids) {
  return startExport<35>([&](MyFilterGraph& gm) {
    return gm.StartRecordTransportStream(fileName, reserved1, wholeStream, reserved2, pidCount, pids);
  });
}

BOOL QLN_StopRecordTransportStream() {
  return stopExport<36>([](MyFilterGraph& gm) { return gm.StopRecordTransportStream(); });
}

BOOL QLN_StartRecordMpegStream(LPCWSTR fileName, DWORD mode) {
  return startExport<37>([&](MyFilterGraph& gm) { return gm.StartRecordMpegStream(fileName, mode); });
}

BOOL QLN_StopRecordMpegStream() {
  return stopExport<38>([](MyFilterGraph& gm) { return gm.StopRecordMpegStream(); });
}

BOOL QLN_StartRecordMpegAV(LPCWSTR fileName, DWORD audioOnly) {
  return startExport<39>([&](MyFilterGraph& gm) { return gm.StartRecordMpegAV(fileName, audioOnly); });
}

BOOL QLN_StopRecordMpegAV() {
  return stopExport<40>([](MyFilterGraph& gm) { return gm.StopRecordMpegAV(); });
}

BOOL QLN_StartRecordASFAV(LPCWSTR fileName) {
  return startExport<41>([&](MyFilterGraph& gm) { return gm.StartRecordASFAV(fileName); });
}

BOOL QLN_StopRecordASFAV() {
  return stopExport<42>([](MyFilterGraph& gm) { return gm.StopRecordASFAV(); });
}

// QLN_CaptureImage is in exports_osd.cpp.
