// Recording transport streams, MPEG streams and Windows Media files, and still capture.
#include "medialib/export_frame.h"

using medialib::gatedNotBuilt;
using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

BOOL QLN_StartRecordTransportStream(LPCWSTR fileName, DWORD reserved1, DWORD wholeStream, DWORD reserved2,
                                    DWORD pidCount, const WORD* pids) {
  return gatedNotBuilt<35>();
}

BOOL QLN_StopRecordTransportStream() { return gatedNotBuilt<36>(); }

BOOL QLN_StartRecordMpegStream(LPCWSTR fileName, DWORD mode) { return gatedNotBuilt<37>(); }

BOOL QLN_StopRecordMpegStream() { return gatedNotBuilt<38>(); }

BOOL QLN_StartRecordMpegAV(DWORD value1, DWORD value2) { return gatedNotBuilt<39>(); }

BOOL QLN_StopRecordMpegAV() { return gatedNotBuilt<40>(); }

BOOL QLN_StartRecordASFAV(DWORD profile) { return gatedNotBuilt<41>(); }

BOOL QLN_StopRecordASFAV() { return gatedNotBuilt<42>(); }

BOOL QLN_CaptureImage(LPCWSTR bitmapFileName) { return gatedNotBuilt<43>(); }
