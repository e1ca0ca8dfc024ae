// The current channel and the channel list on top of the data store: getters of the current
// program, the hardware PID filter list, channel names, making a channel current, storing the
// programs a scan finds, sorting the list and removing a transport's channels.
//
// UI thread only; callers that share the current records with the graph hold its locks.
#pragma once

#include "filters/siparser/records.h"
#include "platform/win32/types.h"
#include "viewer/core/data_store_records.h"

namespace viewer {

// Set once the selected device is initialised; while clear the getters answer their
// "not initialised" values.
extern DWORD SystemInitialised;

inline constexpr WORD kNoPid = 0xFFFF;
inline constexpr DWORD kNoStreamType = 21;
inline constexpr WORD kHighestFilterablePid = 0x1FFF;  // PIDs from here up are not filtered
inline constexpr std::size_t kDSMCCPidSlots = 32;

// ---- the current program
WORD GetCurrentProgramServiceID();
WORD GetCurrentProgramPCRPID();
WORD GetCurrentProgramPMTPID();
DWORD GetCurrentProgramVideoStreamType();
DWORD GetCurrentProgramAudioStreamType();
WORD GetCurrentProgramVideoPID();
WORD GetCurrentProgramAudioCount();
WORD GetCurrentProgramAudioPID();
WORD GetCurrentProgramAudioIndex();
WORD GetCurrentProgramDataPID();
WORD GetCurrentProgramSubtitlePID();
DWORD GetCurrentTuningFrequency();
DWORD GetCurrentTuningBandwidth();
WORD GetCurrentProgramListWord8();
WORD GetCurrentProgramListWord10();
WORD GetCurrentProgramKey();
DWORD GetCurrentNetworkType();
DWORD GetCurrentBasebandParameter();
DWORD GetCurrentTSID();
WORD GetDigitalTVCurrentLogicalChannelNumber();
WORD GetDigitalTVTotalChannelNumber();

// ---- environment
DWORD GetEnvironmentSettingSystemInitialStartFlag();
DWORD GetEnvironmentSettingCurrentMuteStatus();
LONG GetEnvironmentSettingCurrentVolumeValue();
LONG GetEnvironmentSettingCurrentAudioBalance();
float GetEnvironmentSettingCurrentDigitalBrightness();
float GetEnvironmentSettingCurrentDigitalContrast();
float GetEnvironmentSettingCurrentDigitalHue();
float GetEnvironmentSettingCurrentDigitalSaturation();
DWORD GetEnvironmentSettingCurrentVoiceType();
DWORD GetEnvironmentSettingCurrentVideoDecoderAccelerationMode();
void DisableEnvironmentSettingSystemInitialStartFlag();
void UpdateEnvironmentSetting();

// ---- hardware PID filter list (allocated here, owned by the caller until freed)
WORD* BuildCurrentProgramPidMap(WORD** list, WORD* count);
void FreeCurrentProgramPidMap(WORD** list);
void ClearDSMCCPidList(WORD* pids);
// Copies the 32 data-carousel PIDs and returns the carousel count.
WORD GetCurrentProgramDSMCCPids(WORD* pids);

// ---- names of a stored channel: the buffer is zeroed over `size` bytes and receives at most
// size - 2 bytes of the name.
void GetLogicalChannelProviderName(WORD logicalChannel, DWORD size, BYTE* buffer, DWORD* length);
void GetLogicalChannelServiceName(WORD logicalChannel, DWORD size, BYTE* buffer, DWORD* length);

// ---- the channel list
void LoadCurrentProgram(WORD logicalChannel);
void RemoveTransportFromProgramList(DWORD frequency, DWORD transportStreamId);
void SortProgramListByVirtualChannelNumber();
// 1 when the program was added to the channel list as a new channel.
DWORD WriteProgramInformationToRelativeFiles(WORD physicalChannel, DWORD frequency, DWORD bandwidth,
                                             DWORD networkKind, DWORD basebandValue, DWORD transportStreamId,
                                             MPEG2_PROGRAM_INFO* program, WORD* logicalChannel);
// Forgets the virtual numbers given to key-less services so far; a scan starts with this.
void ForgetScannedVirtualNumbers();

}  // namespace viewer
