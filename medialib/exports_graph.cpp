// Building, running and tearing down the digital TV graph, and its demultiplexer channels.
#include <cstring>

#include "medialib/export_frame.h"
#include "medialib/trace.h"

using medialib::gatedNotBuilt;
using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

BOOL QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(DWORD unused) { return gatedNotBuilt<19>(); }

BOOL QLN_AutoConstructFrontFilterGraphForDigitalTV(DWORD unused) { return gatedNotBuilt<27>(); }

BOOL QLN_AutoConstructRearFilterGraphForDigitalTV(DemuxChannelDescriptor* descriptors, DWORD count) {
  return gatedNotBuilt<29>();
}

BOOL QLN_ManualCreateTransportStreamDemuxChannel(DemuxChannelDescriptor* descriptor) { return gatedNotBuilt<30>(); }

BOOL QLN_ManualRemoveTransportStreamDemuxChannel(DWORD channelId) { return gatedNotBuilt<31>(); }

BOOL QLN_RunFilterGraph() { return gatedNotBuilt<32>(); }

BOOL QLN_PauseFilterGraph() { return gatedNotBuilt<33>(); }

BOOL QLN_StopFilterGraph() { return gatedNotBuilt<34>(); }

BOOL QLN_OrrelVaneConstructFilterGraphForDeviceI2CTool() { return gatedNotBuilt<167>(); }

namespace {

// A class identifier passed as its four u32 in memory order.
CLSID clsidFromWords(DWORD w0, DWORD w1, DWORD w2, DWORD w3) {
  const DWORD words[4] = {w0, w1, w2, w3};
  CLSID clsid;
  static_assert(sizeof words == sizeof clsid);
  std::memcpy(&clsid, words, sizeof clsid);
  return clsid;
}

}  // namespace

// Replaces the MPEG decoder pair; refused (nothing stored) while a playable graph or a recording
// exists, since its decoders are in place already.
void QLN_ChangeDefaultMpegCodec(DWORD video0, DWORD video1, DWORD video2, DWORD video3, DWORD audio0, DWORD audio1,
                                DWORD audio2, DWORD audio3) {
  gatedVoid<16>([&](MyFilterGraph& gm) {
    if (gm.PlayableGraphBuilt || gm.RecordingActive) {
      medialib::QuillonTrace("QLN_ChangeDefaultMpegCodec", "not stored: a playable graph is built; tear it down first");
      return;
    }
    gm.MpegVideoDecoder = clsidFromWords(video0, video1, video2, video3);
    gm.MpegAudioDecoder = clsidFromWords(audio0, audio1, audio2, audio3);
  });
}

void QLN_TearFilterGraph(DWORD full) {
  gatedVoid<46>([&](MyFilterGraph& gm) {
    if (gm.RunState != static_cast<DWORD>(medialib::RunStateCode::Stopped)) gm.StopMyFilterGraph();
    gm.TearMyFilterGraph(full != 0);
    if (full != 0) {
      gm.ResetGraphManagerState();
    } else {
      gm.PlayableGraphBuilt = 0;
      gm.RecordingActive = 0;
    }
  });
}

// Without a playable graph these two report success and do nothing: callers ask before any graph
// exists and take 1 as "nothing to report".
BOOL QLN_GetVideoCodecTotalExistence(BYTE* count) {
  return runGated<79, BOOL>(FALSE, TRUE, [](MyFilterGraph&) -> BOOL { return FALSE; });
}

BOOL QLN_GetVideoCodecInterface(DWORD value1, DWORD value2) {
  return runGated<80, BOOL>(FALSE, TRUE, [](MyFilterGraph&) -> BOOL { return FALSE; });
}
