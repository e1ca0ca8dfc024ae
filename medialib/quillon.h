// The media graph library's exported API: every QLN_ function under its fixed ordinal (the table
// is export_table.h). Callers bind the functions by ordinal (LoadLibraryW, GetProcAddress) and
// call them from one thread. Unless a function says otherwise it returns 1 for success and 0 for
// failure; functions without a result return nothing.
//
// Records passed by pointer belong to the caller for the call. Buffers the library hands out are
// released only through its own release functions. Strings are zero-terminated UTF-16; name
// buffers the library fills hold 256 units.
#pragma once

#include "medialib/channel_records.h"
#include "platform/win32/systime.h"
#include "platform/win32/types.h"

// Exported under its plain name (and by ordinal).
#define QLN_API extern "C" __attribute__((visibility("default")))

// Records the viewer and the library exchange. Each is defined with the part of the library that
// reads or writes it; here they are only named.
struct IBaseFilter;
struct TuneChannelRequest;
struct TuningChannelStatus;
struct BasebandParameter;
struct MiscellaneousSettingRequest;
struct RegistryOperationRequest;
struct AnalogDeviceConfig;
struct AnalogChannelFrequencies;
struct MPEG2_PROGRAM_INFO;
struct EPG_PROGRAM_INFO;
struct BROADCAST_TIME_INFO;

// The fixed answer of QLN_QuerySelectedTVDeviceCapability: twelve u32, of which only the first
// (a network type, 18 = none matched) and the fourth (10) are non-zero.
struct SelectedTVDeviceCapability {
  DWORD NetworkType;
  DWORD Reserved1;
  DWORD Reserved2;
  DWORD Value4;
  DWORD Reserved[8];
};
static_assert(sizeof(SelectedTVDeviceCapability) == 48);

// Network type answered when nothing is known.
inline constexpr DWORD kNetworkTypeNone = 18;

// ---- registration, devices and the library's life
QLN_API BOOL QLN_RegisterComponentToSystem(LPCWSTR fileName);
QLN_API BOOL QLN_UnRegisterComponentFromSystem(LPCWSTR fileName);
QLN_API void QLN_QueryTotalDigitalTVDeviceAvailable(WORD* count);
QLN_API void QLN_QueryTotalAnalogTVDeviceAvailable(WORD* count);
QLN_API void QLN_QueryTotalCaptureDeviceAvailable(WORD* count);
QLN_API void QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(DWORD index, LPWSTR friendlyName, LPWSTR displayName);
QLN_API void QLN_QueryAnalogTVDeviceFriendlyNameAndDisplayName(DWORD index, LPWSTR friendlyName, LPWSTR displayName);
QLN_API void QLN_QueryCaptureDeviceFriendlyNameAndDisplayName(DWORD index, LPWSTR friendlyName, LPWSTR displayName);
QLN_API void QLN_QuerySelectedTVDeviceCapability(SelectedTVDeviceCapability* capability);
QLN_API void QLN_QuerySelectedTVDeviceNameString(DWORD unused);
QLN_API void QLN_SetMediaDeviceDedicated(LPCWSTR friendlyName, LPCWSTR displayName);
QLN_API BOOL QLN_CheckMediaDeviceDedicatedExist(DWORD category, LPCWSTR friendlyName, LPCWSTR displayName);
QLN_API BOOL QLN_SetDigitalTVDeviceFilterFriendlyName(LPCWSTR friendlyName);
QLN_API BOOL QLN_SetDigitalTVDriverProvider(DWORD driverFamily);
QLN_API DWORD QLN_CheckDigitalTVNetworkType();
// The video and the audio decoder class identifier, each as its four u32 in memory order.
QLN_API void QLN_ChangeDefaultMpegCodec(DWORD video0, DWORD video1, DWORD video2, DWORD video3, DWORD audio0,
                                        DWORD audio1, DWORD audio2, DWORD audio3);
QLN_API BOOL QLN_InitializeComponent();
QLN_API void QLN_UninitializeComponent();

// ---- graphs
QLN_API BOOL QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(DWORD unused);
QLN_API BOOL QLN_AutoConstructPlayMediaFileFilterGraph(DWORD mode, LPCWSTR fileName, DWORD* audioOnly, DWORD* textFlag1,
                                                       DWORD* textFlag2, DWORD* textFlag3, DWORD videoType,
                                                       DWORD videoPid, DWORD audioType, DWORD audioPid, DWORD japanese);
QLN_API BOOL QLN_AutoConstructPlayASFFileFilterGraph(LPCWSTR fileName);
QLN_API BOOL QLN_GetPlayMediaFileTotalTimeFormatUnit(LONGLONG* duration);
QLN_API BOOL QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition(LONGLONG* position);
QLN_API BOOL QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition(DWORD positionLow, DWORD positionHigh);
QLN_API BOOL QLN_AutoConstructDvCameraAndVCRFilterGraph();
QLN_API BOOL QLN_AutoConstructFilterGraphForAnalogTV();
QLN_API BOOL QLN_AutoConstructFrontFilterGraphForDigitalTV(DWORD unused);
QLN_API BOOL QLN_PresetVideoAvailableStreamSource(BYTE streamCount);
QLN_API BOOL QLN_AutoConstructRearFilterGraphForDigitalTV(DemuxChannelDescriptor* descriptors, DWORD count);
QLN_API BOOL QLN_ManualCreateTransportStreamDemuxChannel(DemuxChannelDescriptor* descriptor);
QLN_API BOOL QLN_ManualRemoveTransportStreamDemuxChannel(DWORD channelId);
QLN_API BOOL QLN_RunFilterGraph();
QLN_API BOOL QLN_PauseFilterGraph();
QLN_API BOOL QLN_StopFilterGraph();

// ---- recording and still capture
QLN_API BOOL QLN_StartRecordTransportStream(LPCWSTR fileName, DWORD reserved1, DWORD wholeStream, DWORD reserved2,
                                            DWORD pidCount, const WORD* pids);
QLN_API BOOL QLN_StopRecordTransportStream();
QLN_API BOOL QLN_StartRecordMpegStream(LPCWSTR fileName, DWORD mode);
QLN_API BOOL QLN_StopRecordMpegStream();
QLN_API BOOL QLN_StartRecordMpegAV(LPCWSTR fileName, DWORD audioOnly);
QLN_API BOOL QLN_StopRecordMpegAV();
QLN_API BOOL QLN_StartRecordASFAV(LPCWSTR fileName);
QLN_API BOOL QLN_StopRecordASFAV();
QLN_API BOOL QLN_CaptureImage(LPCWSTR bitmapFileName);
QLN_API BOOL QLN_StartBurningMpegStream();
QLN_API BOOL QLN_StopBurningMpegStream();
// Non-zero tears the whole graph down, 0 only the rear part.
QLN_API void QLN_TearFilterGraph(DWORD full);

// ---- analog television
QLN_API DWORD QLN_InquireAnalogTelevisionChannelFrequency(DWORD country, DWORD receptionType, DWORD channel);
QLN_API DWORD QLN_ATVGetCountryTVFormate(DWORD country);
QLN_API BOOL QLN_ATVGetCountryTVBandwidthMinMaxChannelNumber(DWORD country, DWORD* bandwidthMHz,
                                                             WORD* firstBroadcastChannel, WORD* lastBroadcastChannel,
                                                             WORD* firstCableChannel, WORD* lastCableChannel);
QLN_API BOOL QLN_AnalogRadioGetMinMaxStepFrequency(DWORD* fmMin, DWORD* fmMax, DWORD* fmStep, DWORD* amMin,
                                                   DWORD* amMax, DWORD* amStep);
QLN_API BOOL QLN_ATVGetAvailableTVVideoFormats(DWORD* formats);
QLN_API BOOL QLN_ATVGetAvailableTVAudioModes(DWORD* modes);
QLN_API BOOL QLN_ATVGetAvailableTunerModes(DWORD* modes);
QLN_API BOOL QLN_ATVDevicePreconfig(AnalogDeviceConfig* config);
QLN_API BOOL QLN_ATVGetCurrentConfigCountryBandwidthMinMaxChannelNumber(DWORD* bandwidthMHz,
                                                                        WORD* firstBroadcastChannel,
                                                                        WORD* lastBroadcastChannel,
                                                                        WORD* firstCableChannel,
                                                                        WORD* lastCableChannel);
QLN_API BOOL QLN_ATVSetCountryAndInitialRelatedInnerInformation(DWORD country);
QLN_API BOOL QLN_ATVSetSignalSource(DWORD source);
QLN_API BOOL QLN_ATVSetAudioOutput(DWORD audioMode);
QLN_API BOOL QLN_ATVSetTunerMode(DWORD tunerMode);
QLN_API BOOL QLN_ATVSetTvAntennaType(DWORD inputType);
QLN_API BOOL QLN_ATVSetTunerDeviceIndex(DWORD index);
QLN_API BOOL QLN_ATVSetVideoFormat(DWORD videoStandard);
QLN_API BOOL QLN_ATVSetFrequencyInHz(DWORD frequencyHz);
QLN_API BOOL QLN_ATVTuneChannelNumber(DWORD channel);
QLN_API BOOL QLN_ATVGetDeviceConfig(AnalogDeviceConfig* config);
QLN_API BOOL QLN_ATVGetDeviceLastTuningFrequency(DWORD* frequencyHz);
QLN_API BOOL QLN_ATVCheckChannelLock(DWORD* locked);
QLN_API BOOL QLN_ATVObtainChannelTuningAVFrequencyInformation(AnalogChannelFrequencies* frequencies);
QLN_API BOOL QLN_ATVCheckVideoPresent(DWORD* present);
QLN_API BOOL QLN_ATVGetAudioStandard(DWORD* standard);
QLN_API BOOL QLN_ATVSoftwareResetDevice();

// ---- digital tuning, settings, programs and guide
QLN_API BOOL QLN_DTVTuneChannel(TuneChannelRequest* request);
QLN_API BOOL QLN_DTVGetTuneChannel(TuneChannelRequest* request);
QLN_API BOOL QLN_DTVSetModulationType(DWORD modulationType);
QLN_API BOOL QLN_DTVSetBasebandParameter(BasebandParameter* parameter);
QLN_API BOOL QLN_DTVObtainBasebandParameter(BasebandParameter* parameter);
QLN_API BOOL QLN_DTVObtainChannelStatus(TuningChannelStatus* status);
QLN_API BOOL QLN_GetRemoteControl(DWORD kind, WORD* code, BYTE* key);
QLN_API BOOL QLN_GetVideoCodecTotalExistence(BYTE* count);
// The index-th MPEG video decoder (counted from 1) into *decoder, with a reference.
QLN_API BOOL QLN_GetVideoCodecInterface(DWORD index, IBaseFilter** decoder);
QLN_API BOOL QLN_GetClippingWindowNativeVideoSize(DWORD* width, DWORD* height);
QLN_API BOOL QLN_MiscellaneousSetting(MiscellaneousSettingRequest* request);

// The request of QLN_MiscellaneousSetting: a category and its payload record, whose first field
// is always the sub-operation. Built for 32-bit code it is two 4-byte fields; here it is a native
// struct (the payload pointer 8 bytes wide on 64 bits, 16 bytes in all) because it and its
// payloads pass only by pointer from the viewer to the library in one process and are never
// stored; the payload records below are native for the same reason. Categories: 3 demultiplexer channels, 5 video window, 6 audio,
// 7 on-screen-display text, 8 the running recording's writes and file; every other category fails and changes nothing.
struct MiscellaneousSettingRequest {
  DWORD Category;
  LPVOID Payload;
};
inline constexpr DWORD kSettingDemuxChannel = 3;
inline constexpr DWORD kSettingVideoWindow = 5;
inline constexpr DWORD kSettingAudio = 6;
inline constexpr DWORD kSettingOsdText = 7;
inline constexpr DWORD kSettingRecordingWrites = 8;

// Category 3. Sub-operations: 0/1 unmap/map PidArray on channel ChannelId's pin, 2 retype that
// pin from StreamType, 3 and 5 unmap and 4 and 6 map PidArray on "TS ttx", 7/8 unmap/map on
// "BML Section". Every sub-operation but 2 needs at least one PID.
struct DemuxChannelControl {
  DWORD SubOperation;
  BYTE ChannelId;
  WORD* PidArray;
  DWORD PidCount;
  DWORD StreamType;
};

// Category 5, sub-operations 0 to 26.
struct VideoWindowControl {
  DWORD SubOperation;
  HWND Window;
  double AspectX;
  double AspectY;
  DWORD RefreshCaptions;
  DWORD RefreshReserved;
  DWORD WindowFlag;
  DWORD Maximize;
  LONG CaptureProcAmpValue;
  FLOAT RendererAdjustValue;
  FLOAT DecoderAdjustValue;
  DWORD DeinterlaceValue;
  DWORD IgnoredValue1;
  DWORD DecoderSettingValue;
  DWORD IgnoredValue2;
};

// Category 6: sub-operation 0 balance, 1 volume.
struct AudioControl {
  DWORD SubOperation;
  LONG Value;
};

// The text item of an on-screen-display set request; the sub-operation says which fields are
// read: Text for the text slots, the time fields for slot 2, the date fields for slot 6, the bar
// fields for slot 4; the colours always. Built for 32-bit code it is 24 bytes with Text a 4-byte
// pointer at offset 0; here it is native, Text 8 bytes on 64 bits and every later field 4 bytes
// further on (32 bytes in all), since the item passes only by pointer inside the process; the
// library copies the text and the values out and keeps no item, in memory or on disk.
struct OsdTextItem {
  LPCWSTR Text;  // null-terminated
  WORD Year;
  BYTE Month;
  BYTE Day;
  WORD Reserved1;
  BYTE Hour;
  BYTE Minute;
  BYTE Second;
  BYTE BarLength;
  BYTE BarFilled;
  BYTE Reserved2;
  COLORREF TextColour;
  COLORREF BackgroundColour;
};

// Category 7, sub-operations 0 to 16: 0 reads the layout (two stored values, the key colour and
// the opacity in percent); 2k + 1 sets slot k from TextItem, 2k + 2 clears it.
static_assert(sizeof(void*) != 8 || (sizeof(MiscellaneousSettingRequest) == 16 && sizeof(OsdTextItem) == 32),
              "the native layouts the comments above describe");

struct OsdTextControl {
  DWORD SubOperation;
  DWORD OsdLayout[4];
  OsdTextItem TextItem;
};

// Category 8, sub-operation 0: takes the first write a recording's file writer could not make since
// the last request (the disk full, the file system gone read-only), its last bytes at the stop
// included. Error is its Win32 error number (ERROR_DISK_FULL), 0 while every write reached the
// file. The writer stops at a failed write; the recording stays in the graph until its stop.
struct RecordingWritesRequest {
  DWORD SubOperation;
  DWORD Error;
};

// Category 8, sub-operation 1: the file the running recording writes. A writer never writes over a
// file already there: when the name it was given is taken it makes the next free one
// ("<stem>-2<extension>", then "-3"), so this is the name to describe and list. Path receives it
// with its 0 in at most PathUnits UTF-16 units; the request fails without a recording or when it
// does not fit.
struct RecordingFileRequest {
  DWORD SubOperation;
  DWORD PathUnits;
  LPWSTR Path;
};

QLN_API BOOL QLN_SetChannelSIParsingType(DWORD parsingType, DWORD lcnFlag);
QLN_API BOOL QLN_TrigerChannelParsing();
QLN_API BOOL QLN_GetTotalScanningChannelProgramNumber(DWORD* count);
QLN_API MPEG2_PROGRAM_INFO* QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(DWORD programIndex);
QLN_API void QLN_ReleaseMemoryOfChannelProgramInfo(MPEG2_PROGRAM_INFO* info);
QLN_API BOOL QLN_GetProgramInfo(DWORD programIndex, MPEG2_PROGRAM_INFO* info);
QLN_API BOOL QLN_TrigerEPG(DWORD serviceId, SYSTEMTIME referenceTime, DWORD pmtPid, DWORD videoPid, DWORD audioPid,
                           DWORD pcrPid);
QLN_API BOOL QLN_GetTotalEPGItem(DWORD* count);
QLN_API EPG_PROGRAM_INFO* QLN_AllocateMemoryAndInitialForDesiredEPGInfo(DWORD eventIndex);
QLN_API void QLN_ReleaseMemoryOfEPGInfo(EPG_PROGRAM_INFO* info);
QLN_API BOOL QLN_GetInfomationEPG(DWORD eventIndex, EPG_PROGRAM_INFO* info);
// The broadcast's clock as the PSI/SI parser last read it (Valid 0 until then).
QLN_API BOOL QLN_GetBroadcastTime(BROADCAST_TIME_INFO* info);

// ---- teletext
QLN_API BOOL QLN_OpenTeletext(DWORD value1, DWORD value2);
QLN_API BOOL QLN_GetTotalTELETEXTPage(DWORD* count);
QLN_API BOOL QLN_TELETEXTPageUp();
QLN_API BOOL QLN_TELETEXTPageDown();
QLN_API BOOL QLN_TeletextPageIndex(DWORD pageIndex);
QLN_API BOOL QLN_TeletextCurrentPageRefresh();
QLN_API BOOL QLN_CloseTeletext();
// Always fails; the pointer is never written.
QLN_API BOOL QLN_GetLocalTime(LPVOID unused);
QLN_API BOOL QLN_RegistryOperation(RegistryOperationRequest* request);

// The request of QLN_RegistryOperation: twelve fields in this order; which ones an operation reads
// is listed with the codes below. Key is a predefined root or a key opened by operation 0 or 2.
// Built for 32-bit code the twelve fields are 4 bytes each (48 bytes); here the record is native,
// its pointers and handles 8 bytes wide on 64 bits (88 bytes), because it passes only by pointer from the
// viewer to the library. The record itself is never stored: the registry values it writes hold
// only the caller's data (a UTF-16 string, a 32-bit little-endian number, or the caller's bytes
// as given), so no value depends on the record's layout.
struct RegistryOperationRequest {
  DWORD Operation;
  LPCWSTR SubKey;      // 0, 2, 3
  LPCWSTR ValueName;   // 5 to 10
  LPWSTR StringData;   // 5 the string to write, 6 the buffer that receives it, 4 the name to delete
  DWORD CreateOptions;  // 2 (REG_OPTION_VOLATILE makes a key that vanishes at restart)
  DWORD DwordValue;     // 7
  DWORD* DwordOut;      // 8
  LPVOID BinaryData;    // 9 source, 10 destination
  union {
    DWORD BinarySize;          // 9
    DWORD* BinarySizeInOut;    // 10 (in: buffer size, out: bytes read); 6 when not null: the
                               // buffer size in bytes, a value that does not fit fails
  };
  HKEY Key;
  HKEY* KeyOut;          // 0, 2
  DWORD* DispositionOut;  // 2: REG_CREATED_NEW_KEY (1) or REG_OPENED_EXISTING_KEY (2)
};
static_assert(sizeof(void*) != 8 || sizeof(RegistryOperationRequest) == 88, "the native layout described above");

// Operation codes. Names and sub-keys are cut at 512 units; operation 5 always writes 512 bytes
// (the string's first 256 units, zero-filled behind it), so a string of 256 units or more comes
// back from operation 6 without a terminator.
inline constexpr DWORD kRegistryOpenKey = 0;
inline constexpr DWORD kRegistryCloseKey = 1;
inline constexpr DWORD kRegistryCreateKey = 2;
inline constexpr DWORD kRegistryDeleteKey = 3;
inline constexpr DWORD kRegistryDeleteValue = 4;
inline constexpr DWORD kRegistrySetString = 5;
inline constexpr DWORD kRegistryGetString = 6;
inline constexpr DWORD kRegistrySetDword = 7;
inline constexpr DWORD kRegistryGetDword = 8;
inline constexpr DWORD kRegistrySetBinary = 9;
inline constexpr DWORD kRegistryGetBinary = 10;
inline constexpr DWORD kRegistryNameUnits = 512;
inline constexpr DWORD kRegistryStringBytes = 512;

// ---- device controls, parser maps, picture ranges, demultiplexer settings
QLN_API BOOL QLN_OrrelVaneReadMyDeviceDriverVIDPID(WORD* vendorId, WORD* productId, DWORD* value);
QLN_API BOOL QLN_OrrelVaneWriteMyDeviceDriverVIDPID(DWORD vendorId, DWORD productId, DWORD value);
QLN_API BOOL QLN_GetTotalParsingPMT(DWORD* count);
QLN_API BOOL QLN_GetParsingPMTPIDMap(WORD* pids);
QLN_API BOOL QLN_GetParsingPMTProgramNumberMap(WORD* programNumbers);
// Range records: four floats (minimum, maximum, step, default) from the renderer, four signed
// integers in the same order from a capture device.
QLN_API BOOL QLN_GetVideoRenderFilterProcAmpRange(DWORD property, FLOAT* range);
QLN_API BOOL QLN_GetCaptureTypeDeviceVideoProcAmpRange(DWORD property, LONG* range);
QLN_API BOOL QLN_SetPATInformationForSpecialISDBT1SegmentDeviceReceiver(DWORD value);
QLN_API BOOL QLN_GetDataSyncMissCounterFromSpecialISDB1SegmentDeviceReceiver(DWORD* counter);
QLN_API BOOL QLN_SetDemuxProgramTuningFrequencyAndTSID(DWORD frequency, DWORD transportStreamId);
QLN_API BOOL QLN_SetDemuxSyncPCRPID(DWORD pcrPid);
QLN_API BOOL QLN_SetDemuxProgramServiceID(DWORD serviceId);
QLN_API BOOL QLN_ResetDTVTransportStream();
QLN_API BOOL QLN_DigitalTelevisionDeviceDisconnect();
QLN_API BOOL QLN_DigitalTelevisionDeviceReconnect();
QLN_API BOOL QLN_DigitalTelevisionDeviceReEnumerate();
QLN_API BOOL QLN_DigitalTelevisionDeviceSetHighGPIO();
QLN_API BOOL QLN_DigitalTelevisionDeviceSetLowGPIO();
QLN_API BOOL QLN_DigitalTelevisionDeviceCheckLNBPowerCircuit(DWORD* status);
QLN_API BOOL QLN_DigitalTelevisionDeviceSetLNBPower(DWORD on);
QLN_API BOOL QLN_DigitalTelevisionDeviceGetLNBPower(DWORD* on);

// ---- captions, parser jobs, counters, EEPROM
QLN_API BOOL QLN_SetCloseCaptionForISDBDeviceReceiver(DWORD value1, DWORD value2, DWORD value3);
QLN_API BOOL QLN_SetCloseCaptionHandle(HWND captionWindow);
QLN_API BOOL QLN_CloseCaptionRefresh();
QLN_API BOOL QLN_CloseCaptionReset();
QLN_API BOOL QLN_TrigerRunTimeInformationScan(DWORD serviceId, DWORD pmtPid, DWORD videoPid, DWORD audioPid,
                                              DWORD pcrPid);
QLN_API BOOL QLN_CheckParserStatus(DWORD* status);
QLN_API BOOL QLN_StopParsingEngine();
QLN_API BOOL QLN_GetDTVRuningReceivingDataCounter(DWORD* counter);
QLN_API BOOL QLN_GetDTVStreamDataErrorPackageContinuityCounter(DWORD* counter);
QLN_API BOOL QLN_GetCurrentDemuxProgramTuningFrequencyAndTSID(DWORD* frequency, WORD* transportStreamId);
QLN_API BOOL QLN_GetCurrentDemuxSyncPCRPID(WORD* pcrPid);
QLN_API BOOL QLN_GetCurrentDemuxProgramServiceID(WORD* serviceId);
QLN_API BOOL QLN_GetCurrentEPGProgramServiceID(WORD* serviceId);
QLN_API BOOL QLN_OrrelVaneReadMyDeviceDriverEeprom(DWORD address, DWORD length, BYTE* buffer);
QLN_API BOOL QLN_OrrelVaneWriteMyDeviceDriverEeprom(DWORD address, DWORD length, const BYTE* buffer);
QLN_API BOOL QLN_OrrelVaneVoiceSelect(DWORD value1, DWORD value2);
// Non-zero: font weight 900, zero: 100.
QLN_API BOOL QLN_SetSubtitleTeletextFontType(DWORD bold);
QLN_API BOOL QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange(DWORD property, FLOAT* range);
QLN_API BOOL QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(DWORD* counter);
QLN_API BOOL QLN_TeletextDisplayRedPage();
QLN_API BOOL QLN_TeletextDisplayGreenPage();
QLN_API BOOL QLN_TeletextDisplayYellowPage();
QLN_API BOOL QLN_TeletextDisplayBluePage();
QLN_API BOOL QLN_TeletextFuntionKeyPress(DWORD key);
QLN_API BOOL QLN_SetCloseCaptionAutoLineFeed(DWORD value1, DWORD value2);

// ---- data broadcasting
QLN_API BOOL QLN_BMLOpen(HWND browserWindow, DWORD value);
QLN_API BOOL QLN_BMLClose();
// `paint`: the part of the browser's window to repaint; a null rectangle is refused.
QLN_API BOOL QLN_BMLRefresh(const RECT* paint);
QLN_API BOOL QLN_BMLScrollUp();
QLN_API BOOL QLN_BMLScrollDown();
QLN_API BOOL QLN_BMLSelect();
QLN_API BOOL QLN_BMLMouseDown(LONG x, LONG y);
QLN_API BOOL QLN_BMLReturnToPrevious();
QLN_API BOOL QLN_BMLMouseMove(LONG x, LONG y);
QLN_API BOOL QLN_BMLPageUp();
QLN_API BOOL QLN_BMLPageDown();
QLN_API BOOL QLN_BMLGetKernelRuningStatus(DWORD* status);

// ---- playback speed, tools, remote control device
QLN_API BOOL QLN_SetPlayMediaFileTransmitSpeed(DOUBLE speed);
QLN_API BOOL QLN_GetPlayMediaFileTransmitSpeed(DOUBLE* speed);
QLN_API BOOL QLN_GetCurrentAudioStereoFlag(DWORD* stereo);
QLN_API BOOL QLN_OrrelVaneConstructFilterGraphForDeviceI2CTool();
QLN_API BOOL QLN_OrrelVaneTransferDataThroughDeviceI2C(BYTE* transfer64);
QLN_API BOOL QLN_OrrelVaneReadDataThroughDeviceI2C(DWORD access1, DWORD access2, BYTE* buffer64, DWORD access3);
QLN_API void QLN_OrrelVaneSetRemoteControlDeviceDedicated(LPCWSTR friendlyName, LPCWSTR displayName);
QLN_API BOOL QLN_OrrelVaneGetProgramChangeStatus(DWORD* status);
QLN_API BOOL QLN_OrrelVaneGetVideoDecoderStatusDXVA(DWORD* status);

// ---- text conversion
// `source` holds `length` bytes of 8-unit code; *buffer receives a block of 2 * length bytes that
// only QLN_ReleaseConvertedStringBuffer frees, *byteCount twice the units written.
QLN_API BOOL QLN_ConvertStringJIS2Unicode(const BYTE* source, DWORD length, WCHAR** buffer, DWORD* byteCount);
// Frees *buffer and clears it.
QLN_API void QLN_ReleaseConvertedStringBuffer(WCHAR** buffer);

// ---- text streams, system queries, DVB-T2, hardware PID filter, multi-tuner devices
QLN_API BOOL QLN_SetTextStreamDisplayMode(DWORD mode);
QLN_API BOOL QLN_SetTextStreamDecoderMode(DWORD mode);
QLN_API BOOL QLN_SetTextStreamPageID(DWORD pageId);
QLN_API BOOL QLN_IsOperationSystemVista(DWORD* isVistaOrLater, DWORD* major, DWORD* minor);
QLN_API BOOL QLN_IsVideoRenderEVR(DWORD* isEvr);
QLN_API BOOL QLN_GetGraphicCardVendorCode(HWND window, WORD* vendorCode);
QLN_API BOOL QLN_DVBT2SetPlpId(DWORD useGivenPlp, DWORD plpId);
QLN_API BOOL QLN_DVBT2GetPlpIdInfo(BYTE* info257);
QLN_API BOOL QLN_SetHardwarePidFiltering(DWORD on);
QLN_API BOOL QLN_SetHardwarePidFilteringPidMap(DWORD pidCount, const WORD* pids);
QLN_API BOOL QLN_MultiTunerDevicePrivateIOControl(DWORD controlCode);
// The video renderer's count of pictures drawn since it was made (the graph's build): a picture
// the user sees, where the decoder's counter only says data came in.
QLN_API BOOL QLN_GetVideoRendererFramesDrawn(DWORD* frames);
QLN_API BOOL QLN_MultiTunerDevicePrivateIOControlGetValue(DWORD valueCode, DWORD* value);

// Exported only under the decorated names "_QLN_StartRecordBitStream@4" and
// "_QLN_StopRecordBitStream@0" (and their ordinals), which the export table serves.
extern "C" BOOL QLN_StartRecordBitStream(DWORD value);
extern "C" BOOL QLN_StopRecordBitStream();
