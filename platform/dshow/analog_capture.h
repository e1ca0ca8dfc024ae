// The interfaces of analog TV capture hardware, in the platform's slot order with their platform
// IIDs: IAMTuner and IAMTVTuner (the TV tuner), IAMCrossbar (input routing), IAMTVAudio (the TV
// sound decoder) and IAMAnalogVideoDecoder (the capture device's video decoder); with the value
// sets they pass: tuner modes, tuner input types, analog video standards, physical connector
// types and TV audio modes. The analog media types their pins carry are here too.
#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/media_type.h"

// These values are what a component passes to QueryInterface(), so each has to stay digit for
// digit; a changed one makes the interface unknown to the other side. The three tuner IDs differ
// only in the last digit of the first field.
DEFINE_GUID(IID_IAMTunerNotification, 0x211A8760, 0x03AC, 0x11D1, 0x8D, 0x13, 0x00, 0xAA, 0x00, 0xBD, 0x83, 0x39);
DEFINE_GUID(IID_IAMTuner, 0x211A8761, 0x03AC, 0x11D1, 0x8D, 0x13, 0x00, 0xAA, 0x00, 0xBD, 0x83, 0x39);
DEFINE_GUID(IID_IAMTVTuner, 0x211A8766, 0x03AC, 0x11D1, 0x8D, 0x13, 0x00, 0xAA, 0x00, 0xBD, 0x83, 0x39);
DEFINE_GUID(IID_IAMCrossbar, 0xC6E13380, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
DEFINE_GUID(IID_IAMTVAudio, 0x83EC1C30, 0x23D1, 0x11D1, 0x99, 0xE6, 0x00, 0xA0, 0xC9, 0x56, 0x02, 0x66);
// Differs from IID_IAMCrossbar in the first field only: C6E13350 here, C6E13380 there.
DEFINE_GUID(IID_IAMAnalogVideoDecoder, 0xC6E13350, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

// Media types of the analog connections between tuner, crossbar, TV audio and capture device,
// and of a capture device's VBI output.
DEFINE_GUID(MEDIATYPE_AnalogVideo, 0x0482DDE1, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65);
// One digit apart from the video type: 0482DEE1 against 0482DDE1.
DEFINE_GUID(MEDIATYPE_AnalogAudio, 0x0482DEE1, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65);
DEFINE_GUID(MEDIATYPE_VBI, 0xF72A76E1, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_RAW8, 0xCA20D9A0, 0x3E3E, 0x11D1, 0x9B, 0xF9, 0x00, 0xC0, 0x4F, 0xBB, 0xDE, 0xBF);
// Packed 4:2:2 pictures as capture devices deliver them.
DEFINE_GUID(MEDIASUBTYPE_YUY2, 0x32595559, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
// Same chroma sampling as YUY2 with the bytes in another order: U Y V Y here, Y U Y V there.
DEFINE_GUID(MEDIASUBTYPE_UYVY, 0x59565955, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
// Not a 4:2:2 format: three bytes for each pixel, in the order blue, green, red.
DEFINE_GUID(MEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// AMTunerModeType.
using AMTunerModeType = LONG;
// Zero, so it cannot show up in a mask of modes; the other modes are single bits, and TV with FM
// radio makes 0x3.
inline constexpr AMTunerModeType AMTUNER_MODE_DEFAULT = 0;
inline constexpr AMTunerModeType AMTUNER_MODE_TV = 0x1;
inline constexpr AMTunerModeType AMTUNER_MODE_FM_RADIO = 0x2;
inline constexpr AMTunerModeType AMTUNER_MODE_AM_RADIO = 0x4;
inline constexpr AMTunerModeType AMTUNER_MODE_DSS = 0x8;

// TunerInputType.
using TunerInputType = LONG;
// Cable is 0, so a zeroed variable reads as cable and not as unset.
inline constexpr TunerInputType TunerInputCable = 0;
inline constexpr TunerInputType TunerInputAntenna = 1;

// AnalogVideoStandard: one bit per standard.
inline constexpr LONG AnalogVideo_None = 0;
inline constexpr LONG AnalogVideo_NTSC_M = 0x1;
inline constexpr LONG AnalogVideo_NTSC_M_J = 0x2;
inline constexpr LONG AnalogVideo_NTSC_433 = 0x4;
inline constexpr LONG AnalogVideo_PAL_B = 0x10;
inline constexpr LONG AnalogVideo_PAL_D = 0x20;
inline constexpr LONG AnalogVideo_PAL_G = 0x40;
inline constexpr LONG AnalogVideo_PAL_H = 0x80;
inline constexpr LONG AnalogVideo_PAL_I = 0x100;
inline constexpr LONG AnalogVideo_PAL_M = 0x200;
inline constexpr LONG AnalogVideo_PAL_N = 0x400;
inline constexpr LONG AnalogVideo_PAL_60 = 0x800;
inline constexpr LONG AnalogVideo_SECAM_B = 0x1000;
inline constexpr LONG AnalogVideo_SECAM_D = 0x2000;
inline constexpr LONG AnalogVideo_SECAM_G = 0x4000;
inline constexpr LONG AnalogVideo_SECAM_H = 0x8000;
inline constexpr LONG AnalogVideo_SECAM_K = 0x10000;
inline constexpr LONG AnalogVideo_SECAM_K1 = 0x20000;
inline constexpr LONG AnalogVideo_SECAM_L = 0x40000;
inline constexpr LONG AnalogVideo_SECAM_L1 = 0x80000;
// Stands above the SECAM bits, away from the other PAL ones, so a test for PAL needs 0xFF0 and
// this bit: 0x100FF0. NTSC 0x7, PAL 0xFF0, SECAM 0xFF000 and this bit add up to
// AnalogVideo_AllStandards, which has to follow a change here.
inline constexpr LONG AnalogVideo_PAL_N_COMBO = 0x100000;
// Every standard bit (0x8 names none).
inline constexpr LONG AnalogVideo_AllStandards = 0x1FFFF7;

// PhysicalConnectorType.
inline constexpr LONG PhysConn_Video_Tuner = 1;
// Plain numbers, not bits: compare them with == and do not join them. Tuner | Composite would be
// 3, which is S-Video.
inline constexpr LONG PhysConn_Video_Composite = 2;
inline constexpr LONG PhysConn_Video_SVideo = 3;
inline constexpr LONG PhysConn_Video_RGB = 4;
inline constexpr LONG PhysConn_Video_YRYBY = 5;
inline constexpr LONG PhysConn_Video_SerialDigital = 6;
inline constexpr LONG PhysConn_Video_ParallelDigital = 7;
inline constexpr LONG PhysConn_Video_SCSI = 8;
inline constexpr LONG PhysConn_Video_AUX = 9;
inline constexpr LONG PhysConn_Video_1394 = 10;
inline constexpr LONG PhysConn_Video_USB = 11;
inline constexpr LONG PhysConn_Video_VideoDecoder = 12;
inline constexpr LONG PhysConn_Video_VideoEncoder = 13;
inline constexpr LONG PhysConn_Video_SCART = 14;
inline constexpr LONG PhysConn_Video_Black = 15;
// Audio connectors start at 0x1000 and video ones end at 15, so value >= 0x1000 tells the two
// kinds apart.
inline constexpr LONG PhysConn_Audio_Tuner = 0x1000;
inline constexpr LONG PhysConn_Audio_Line = 0x1001;
inline constexpr LONG PhysConn_Audio_Mic = 0x1002;
inline constexpr LONG PhysConn_Audio_AESDigital = 0x1003;
inline constexpr LONG PhysConn_Audio_SPDIFDigital = 0x1004;
inline constexpr LONG PhysConn_Audio_SCSI = 0x1005;
inline constexpr LONG PhysConn_Audio_AUX = 0x1006;
inline constexpr LONG PhysConn_Audio_1394 = 0x1007;
inline constexpr LONG PhysConn_Audio_USB = 0x1008;
inline constexpr LONG PhysConn_Audio_AudioDecoder = 0x1009;

// TVAudioMode.
inline constexpr LONG AMTVAUDIO_MODE_MONO = 0x1;
inline constexpr LONG AMTVAUDIO_MODE_STEREO = 0x2;
inline constexpr LONG AMTVAUDIO_MODE_LANG_A = 0x10;
inline constexpr LONG AMTVAUDIO_MODE_LANG_B = 0x20;
inline constexpr LONG AMTVAUDIO_MODE_LANG_C = 0x40;

// AMTunerSignalStrength (IAMTuner::SignalPresent).
inline constexpr LONG AMTUNER_HASNOSIGNALSTRENGTH = -1;
// A test for nonzero would take AMTUNER_HASNOSIGNALSTRENGTH, which is -1, for a signal; compare
// with AMTUNER_SIGNALPRESENT.
inline constexpr LONG AMTUNER_NOSIGNAL = 0;
inline constexpr LONG AMTUNER_SIGNALPRESENT = 1;

// Sub-channels of IAMTuner::put_Channel: the driver's defaults.
inline constexpr LONG AMTUNER_SUBCHAN_NO_TUNE = -2;
inline constexpr LONG AMTUNER_SUBCHAN_DEFAULT = -1;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Like the interfaces below, it has virtual methods but no virtual destructor, which would add to
// the method table and break its layout; the warning about that is turned off around them. An
// object is therefore let go through Release(), not with delete on such a pointer.
struct IAMTunerNotification : IUnknown {
  virtual HRESULT OnEvent(LONG Event) = 0;
};

// The order of the methods is the binary contract, as callers reach a method by its slot.
// put_Channel() is the fourth, after the three of IUnknown, and a method added, moved or removed
// shifts those behind it. All are pure virtual, so a tuner without some feature still has to
// define its method.
struct IAMTuner : IUnknown {
  virtual HRESULT put_Channel(LONG lChannel, LONG lVideoSubChannel, LONG lAudioSubChannel) = 0;
  virtual HRESULT get_Channel(LONG* plChannel, LONG* plVideoSubChannel, LONG* plAudioSubChannel) = 0;
  virtual HRESULT ChannelMinMax(LONG* lChannelMin, LONG* lChannelMax) = 0;
  virtual HRESULT put_CountryCode(LONG lCountryCode) = 0;
  virtual HRESULT get_CountryCode(LONG* plCountryCode) = 0;
  virtual HRESULT put_TuningSpace(LONG lTuningSpace) = 0;
  virtual HRESULT get_TuningSpace(LONG* plTuningSpace) = 0;
  virtual HRESULT Logon(HANDLE hCurrentUser) = 0;
  virtual HRESULT Logout() = 0;
  virtual HRESULT SignalPresent(LONG* plSignalStrength) = 0;
  virtual HRESULT put_Mode(AMTunerModeType lMode) = 0;
  virtual HRESULT get_Mode(AMTunerModeType* plMode) = 0;
  virtual HRESULT GetAvailableModes(LONG* plModes) = 0;
  virtual HRESULT RegisterNotificationCallBack(IAMTunerNotification* pNotify, LONG lEvents) = 0;
  virtual HRESULT UnRegisterNotificationCallBack(IAMTunerNotification* pNotify) = 0;
};

// Its own slots follow the 3 of IUnknown and the 15 of IAMTuner, so get_AvailableTVFormats() is
// the 19th; a method added to IAMTuner moves every method here too.
struct IAMTVTuner : IAMTuner {
  virtual HRESULT get_AvailableTVFormats(LONG* lAnalogVideoStandard) = 0;
  // One standard, against the mask of the method above. This interface can only read it;
  // put_TVFormat() is in IAMAnalogVideoDecoder.
  virtual HRESULT get_TVFormat(LONG* plAnalogVideoStandard) = 0;
  virtual HRESULT AutoTune(LONG lChannel, LONG* plFoundSignal) = 0;
  virtual HRESULT StoreAutoTune() = 0;
  virtual HRESULT get_NumInputConnections(LONG* plNumInputConnections) = 0;
  virtual HRESULT put_InputType(LONG lIndex, TunerInputType InputType) = 0;
  virtual HRESULT get_InputType(LONG lIndex, TunerInputType* pInputType) = 0;
  virtual HRESULT put_ConnectInput(LONG lIndex) = 0;
  virtual HRESULT get_ConnectInput(LONG* plIndex) = 0;
  virtual HRESULT get_VideoFrequency(LONG* lFreq) = 0;
  virtual HRESULT get_AudioFrequency(LONG* lFreq) = 0;
};

// Inputs and outputs are numbered apart, each from 0, so an index means nothing without its side.
// Where a method takes both, the output comes first.
struct IAMCrossbar : IUnknown {
  virtual HRESULT get_PinCounts(LONG* OutputPinCount, LONG* InputPinCount) = 0;
  // There is no out parameter, so the HRESULT alone carries the answer. S_FALSE, a success code,
  // says no: compare with S_OK instead of using SUCCEEDED().
  virtual HRESULT CanRoute(LONG OutputPinIndex, LONG InputPinIndex) = 0;
  virtual HRESULT Route(LONG OutputPinIndex, LONG InputPinIndex) = 0;
  virtual HRESULT get_IsRoutedTo(LONG OutputPinIndex, LONG* InputPinIndex) = 0;
  // IsInputPin says which numbering PinIndex belongs to; PhysicalType receives one of the PhysConn
  // values.
  virtual HRESULT get_CrossbarPinInfo(BOOL IsInputPin, LONG PinIndex, LONG* PinIndexRelated, LONG* PhysicalType) = 0;
};

struct IAMTVAudio : IUnknown {
  virtual HRESULT GetHardwareSupportedTVAudioModes(LONG* plModes) = 0;
  virtual HRESULT GetAvailableTVAudioModes(LONG* plModes) = 0;
  virtual HRESULT get_TVAudioMode(LONG* plMode) = 0;
  virtual HRESULT put_TVAudioMode(LONG lMode) = 0;
  // Same signature as in IAMTuner, so in a class that derives from both interfaces one override
  // serves both.
  virtual HRESULT RegisterNotificationCallBack(IAMTunerNotification* pNotify, LONG lEvents) = 0;
  virtual HRESULT UnRegisterNotificationCallBack(IAMTunerNotification* pNotify) = 0;
};

struct IAMAnalogVideoDecoder : IUnknown {
  virtual HRESULT get_AvailableTVFormats(LONG* lAnalogVideoStandard) = 0;
  virtual HRESULT put_TVFormat(LONG lAnalogVideoStandard) = 0;
  virtual HRESULT get_TVFormat(LONG* plAnalogVideoStandard) = 0;
  virtual HRESULT get_HorizontalLocked(LONG* plLocked) = 0;
  virtual HRESULT put_VCRHorizontalLocking(LONG lVCRHorizontalLocking) = 0;
  virtual HRESULT get_VCRHorizontalLocking(LONG* plVCRHorizontalLocking) = 0;
  // For example 525 for NTSC_M and 625 for PAL_B.
  virtual HRESULT get_NumberOfLines(LONG* plNumberOfLines) = 0;
  virtual HRESULT put_OutputEnable(LONG lOutputEnable) = 0;
  virtual HRESULT get_OutputEnable(LONG* plOutputEnable) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
