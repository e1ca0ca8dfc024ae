// Media-file playback: building the playback graph, position, duration, speed and stereo flag.
#include "medialib/export_frame.h"

using medialib::gatedCall;
using medialib::MyFilterGraph;

namespace {

// A playback build that fails takes the whole graph with it; the caller starts again from the
// preset.
HRESULT finishPlaybackBuild(MyFilterGraph& gm, HRESULT hr) {
  // Any success code passes, S_FALSE included, and is returned as it came. The flag set here is
  // also what opens the gated rows of QLN_MiscellaneousSetting.
  if (SUCCEEDED(hr)) {
    gm.PlayableGraphBuilt = 1;
    return hr;
  }
  // The teardown comes first, then all three flags are cleared together so that none describes a
  // graph that is gone. The caller gets the build's own error, not a result of the teardown.
  gm.TearMyFilterGraph(true);
  gm.FrontGraphBuilt = gm.PlayableGraphBuilt = gm.RecordingActive = 0;
  return hr;
}

}  // namespace

// The build runs as an argument of finishPlaybackBuild, so it has ended, and filled whatever
// outputs it fills, before the flags are touched.
BOOL QLN_AutoConstructPlayMediaFileFilterGraph(DWORD mode, LPCWSTR fileName, DWORD* audioOnly, DWORD* textFlag1,
                                               DWORD* textFlag2, DWORD* textFlag3, DWORD videoType, DWORD videoPid,
                                               DWORD audioType, DWORD audioPid, DWORD japanese) {
  return gatedCall<20>([&](MyFilterGraph& gm) {
    return finishPlaybackBuild(gm, gm.AutoConstructPlayMediaFileFilterGraph(mode, fileName, audioOnly, textFlag1,
                                                                           textFlag2, textFlag3, videoType, videoPid,
                                                                           audioType, audioPid, japanese));
  });
}

BOOL QLN_AutoConstructPlayASFFileFilterGraph(LPCWSTR fileName) {
  return gatedCall<21>(
      [&](MyFilterGraph& gm) { return finishPlaybackBuild(gm, gm.AutoConstructPlayASFFileFilterGraph(fileName)); });
}

BOOL QLN_GetPlayMediaFileTotalTimeFormatUnit(LONGLONG* duration) {
  return gatedCall<22>([&](MyFilterGraph& gm) { return gm.GetPlayMediaFileTotalTimeFormatUnit(duration); });
}

BOOL QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition(LONGLONG* position) {
  return gatedCall<23>([&](MyFilterGraph& gm) { return gm.GetPlayMediaFileTimeFormatUnitCurrentPosition(position); });
}

// The position comes as two 32-bit halves, low first.
BOOL QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition(DWORD positionLow, DWORD positionHigh) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 0x10 give 0x100000010, which is 4294967312; both halves 0xFFFFFFFF give -1.
  const auto position = static_cast<LONGLONG>(static_cast<ULONGLONG>(positionHigh) << 32 | positionLow);
  return gatedCall<24>([&](MyFilterGraph& gm) { return gm.SetPlayMediaFileTimeFormatUnitCurrentPosition(position); });
}

BOOL QLN_SetPlayMediaFileTransmitSpeed(DOUBLE speed) {
  return gatedCall<164>([&](MyFilterGraph& gm) { return gm.SetPlayMediaFileTransmitSpeed(speed); });
}

BOOL QLN_GetPlayMediaFileTransmitSpeed(DOUBLE* speed) {
  return gatedCall<165>([&](MyFilterGraph& gm) { return gm.GetPlayMediaFileTransmitSpeed(speed); });
}

BOOL QLN_GetCurrentAudioStereoFlag(DWORD* stereo) {
  return gatedCall<166>([&](MyFilterGraph& gm) { return gm.GetCurrentAudioStereoFlag(stereo); });
}
