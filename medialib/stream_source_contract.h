// What the library relies on of the outside components of file playback: the MPEG stream source's
// private interface (driven by method position, 0-2 are IUnknown's, no virtual destructor), the
// stream record it fills, the splitters' class identifiers and the media types the playback build
// recognises on an asynchronous file source's output pin.
#pragma once

#include "platform/com/unknown.h"
#include "platform/win32/types.h"

DEFINE_GUID(IID_IStreamSourceControl, 0x52076BC4, 0xAC47, 0x4B77, 0xAB, 0x43, 0xC5, 0x33, 0xD7, 0xC0, 0xDB, 0x5E);

// The platform's MPEG-1 stream splitter and the MPEG-2 splitter.
DEFINE_GUID(CLSID_MPEG1Splitter, 0x336475D0, 0x942A, 0x11CE, 0xA8, 0x70, 0x00, 0xAA, 0x00, 0x2F, 0xEA, 0xB5);
DEFINE_GUID(CLSID_MPEG2Splitter, 0x3AE86B20, 0x7BE8, 0x11D1, 0xAB, 0xE6, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);

// Media types of MPEG-1 streams, MIDI and the DTS wave format, as the platform defines them.
DEFINE_GUID(MEDIASUBTYPE_MPEG1Packet, 0xE436EB80, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_MPEG1Video, 0xE436EB86, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_MPEG1Audio, 0xE436EB87, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIATYPE_Midi, 0x7364696D, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MEDIASUBTYPE_DTS_WAVE, 0x00002001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
// An MPEG-1 audio stream on its own, as older splitters offered it.
DEFINE_GUID(MEDIASUBTYPE_MPEG1AudioStream, 0xA0AF4F82, 0xE163, 0x11D0, 0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A);

// Stream-type codes of the recordings' programs.
inline constexpr DWORD kStreamTypeMpeg1Video = 0;
inline constexpr DWORD kStreamTypeMpeg2Video = 1;
inline constexpr DWORD kStreamTypeH264 = 3;
inline constexpr DWORD kStreamTypeAc3 = 5;
inline constexpr DWORD kStreamTypeMpeg1Audio = 6;
inline constexpr DWORD kStreamTypeMpeg2Audio = 7;
inline constexpr DWORD kStreamTypeAacAdts = 8;
inline constexpr DWORD kStreamTypeAacLatm = 9;
inline constexpr DWORD kStreamTypeDts = 19;
inline constexpr DWORD kStreamTypeNone = 21;

// What slots 5 and 7 fill: the second field is the stream's type code, the third its PID (0 when
// the file has none).
struct StreamSourceRecord {
  DWORD Index;
  DWORD StreamType;
  DWORD Pid;
  DWORD Reserved;
};
static_assert(sizeof(StreamSourceRecord) == 16);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IStreamSourceControl : IUnknown {
  // Mode 0 lets the library fall back to other readers; the source reads every file the same way.
  virtual HRESULT SetMode(DWORD mode) = 0;                                     // 3
  virtual HRESULT GetVideoPresent(DWORD* present) = 0;                         // 4
  virtual HRESULT GetVideoStream(DWORD index, StreamSourceRecord* record) = 0;  // 5
  virtual HRESULT GetAudioPresent(DWORD* present) = 0;                         // 6
  virtual HRESULT GetAudioStream(DWORD index, StreamSourceRecord* record) = 0;  // 7
  // Signalled (SetEvent) once the analysis started by slot 9 is over; the caller owns the event.
  virtual HRESULT SetAnalysisEvent(HANDLE event) = 0;  // 8
  // Starts the analysis on the source's own thread; a failure means the file cannot be played.
  virtual HRESULT StartAnalysis() = 0;  // 9
  // Captions, superimposed text and teletext: 1 where present.
  virtual HRESULT GetTextStreamFlags(BYTE* flags) = 0;  // 10
  virtual HRESULT SetSpeed(double speed) = 0;           // 11
  virtual HRESULT GetSpeed(double* speed) = 0;          // 12
  virtual HRESULT Reserved13() = 0;                     // 13, never called by the library
  // The program to prefer: video code and PID, audio code and PID (21 and 0: no preference).
  virtual HRESULT SetProgramHints(DWORD videoType, DWORD videoPid, DWORD audioType, DWORD audioPid) = 0;  // 14
  virtual HRESULT Reserved15() = 0;                                                                      // 15
  // 1: prefer the Japanese sound track where a file has several.
  virtual HRESULT SetLanguage(DWORD japanese) = 0;  // 16
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
