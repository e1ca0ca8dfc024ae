// Media-file playback: building the playback graph, position, duration, speed and stereo flag.
#include "medialib/export_frame.h"

using medialib::gatedNotBuilt;
using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

BOOL QLN_AutoConstructPlayMediaFileFilterGraph(DWORD mode, LPCWSTR fileName, DWORD* audioOnly, DWORD* textFlag1,
                                               DWORD* textFlag2, DWORD* textFlag3, DWORD videoType, DWORD videoPid,
                                               DWORD audioType, DWORD audioPid, DWORD japanese) {
  return gatedNotBuilt<20>();
}

BOOL QLN_AutoConstructPlayASFFileFilterGraph(LPCWSTR fileName) { return gatedNotBuilt<21>(); }

BOOL QLN_GetPlayMediaFileTotalTimeFormatUnit(LONGLONG* duration) { return gatedNotBuilt<22>(); }

BOOL QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition(LONGLONG* position) { return gatedNotBuilt<23>(); }

BOOL QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition(DWORD positionLow, DWORD positionHigh) {
  return gatedNotBuilt<24>();
}

BOOL QLN_SetPlayMediaFileTransmitSpeed(DOUBLE speed) { return gatedNotBuilt<164>(); }

BOOL QLN_GetPlayMediaFileTransmitSpeed(DOUBLE* speed) { return gatedNotBuilt<165>(); }

BOOL QLN_GetCurrentAudioStereoFlag(DWORD* stereo) { return gatedNotBuilt<166>(); }
