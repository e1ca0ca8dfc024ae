// Building, running and tearing down the digital TV graph, and its demultiplexer channels.
#include <cstring>

#include "medialib/channel_records.h"
#include "medialib/export_frame.h"
#include "medialib/trace.h"

using medialib::gatedCall;
using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

namespace {

// A front build that fails takes everything it built with it and leaves the flags clear.
HRESULT buildFront(MyFilterGraph& gm, HRESULT hr) {
  if (SUCCEEDED(hr)) {
    gm.FrontGraphBuilt = 1;
    return hr;
  }
  gm.TearMyFilterGraph(true);
  gm.FrontGraphBuilt = gm.PlayableGraphBuilt = gm.RecordingActive = 0;
  return hr;
}

}  // namespace

BOOL QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(DWORD value) {
  return gatedCall<19>([&](MyFilterGraph& gm) {
    return buildFront(gm, gm.PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(value));
  });
}

BOOL QLN_AutoConstructFrontFilterGraphForDigitalTV(DWORD value) {
  return gatedCall<27>([&](MyFilterGraph& gm) { return buildFront(gm, gm.AutoCreateFrontMyDigitalTvFilterGraph(value)); });
}

BOOL QLN_OrrelVaneConstructFilterGraphForDeviceI2CTool() {
  return gatedCall<167>([](MyFilterGraph& gm) { return buildFront(gm, gm.ConstructFilterGraphForDeviceI2CTool()); });
}

// A failed rear build leaves the front graph as it was before: stopped, without channels.
BOOL QLN_AutoConstructRearFilterGraphForDigitalTV(DemuxChannelDescriptor* descriptors, DWORD count) {
  return gatedCall<29>([&](MyFilterGraph& gm) {
    const HRESULT hr = gm.AutoCreateRearMyDigitalTvFilterGraph(descriptors, static_cast<BYTE>(count));
    if (SUCCEEDED(hr)) {
      gm.PlayableGraphBuilt = 1;
      return hr;
    }
    if (gm.RunState != static_cast<DWORD>(medialib::RunStateCode::Stopped)) gm.StopMyFilterGraph();
    gm.TearMyFilterGraph(false);
    gm.PlayableGraphBuilt = gm.RecordingActive = 0;
    return hr;
  });
}

BOOL QLN_ManualCreateTransportStreamDemuxChannel(DemuxChannelDescriptor* descriptor) {
  return gatedCall<30>([&](MyFilterGraph& gm) { return gm.CreateDemuxChannelDecoderChain(descriptor); });
}

BOOL QLN_ManualRemoveTransportStreamDemuxChannel(DWORD channelId) {
  return gatedCall<31>([&](MyFilterGraph& gm) {
    // Ids are one byte wide; anything wider names no channel.
    if (channelId > 0xFF) return S_OK;
    return gm.ManualRemoveTransportStreamDemuxChannel(static_cast<BYTE>(channelId));
  });
}

BOOL QLN_RunFilterGraph() {
  return gatedCall<32>([](MyFilterGraph& gm) { return gm.PlayMyFilterGraph(); });
}

BOOL QLN_PauseFilterGraph() {
  return gatedCall<33>([](MyFilterGraph& gm) { return gm.PauseMyFilerGraph(); });
}

BOOL QLN_StopFilterGraph() {
  return gatedCall<34>([](MyFilterGraph& gm) { return gm.StopMyFilterGraph(); });
}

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
      // The graph is gone, and with it every name and setting: the device must be named again.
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
  return runGated<79, BOOL>(FALSE, TRUE, [&](MyFilterGraph& gm) -> BOOL {
    return SUCCEEDED(gm.GetVideoCodecTotalExistence(count)) ? TRUE : FALSE;
  });
}

BOOL QLN_GetVideoCodecInterface(DWORD index, IBaseFilter** decoder) {
  return runGated<80, BOOL>(FALSE, TRUE, [&](MyFilterGraph& gm) -> BOOL {
    if (index > 0xFF) return FALSE;
    return SUCCEEDED(gm.GetVideoCodecInterface(static_cast<BYTE>(index), decoder)) ? TRUE : FALSE;
  });
}
