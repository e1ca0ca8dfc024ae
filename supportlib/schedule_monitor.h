// The device support library's exported API, for an outside schedule-monitor program: counting
// and naming tuner devices, a tuner's power state, remote-control keys while the viewer is not
// running, broadcast text conversion and the analog TV country tables. The functions are exported
// by name (and reachable by ordinal, export_table.cpp) and called from one thread.
//
// Results are 1 for success and 0 for failure unless a function says otherwise. Name buffers
// belong to the caller and hold 256 UTF-16 units; every name written into them is cut to 255
// units and terminated. No failure is thrown to the caller.
#pragma once

#include "platform/win32/types.h"

#define SCHEDULE_MONITOR_API extern "C" __attribute__((visibility("default")))

// ---- devices
SCHEDULE_MONITOR_API BOOL CountingAvailableDigitalTVComponent(WORD* count);
SCHEDULE_MONITOR_API BOOL GetDigitalTVComponentFriendlyNameAndDisplayName(DWORD index, LPWSTR friendlyName,
                                                                         LPWSTR devicePath);
SCHEDULE_MONITOR_API BOOL CountingAvailableAnalogTVComponent(WORD* count);
SCHEDULE_MONITOR_API BOOL GetAnalogTVComponentFriendlyName(DWORD index, LPWSTR friendlyName);
SCHEDULE_MONITOR_API BOOL GetDTVDevicePowerState(LPCWSTR tunerFriendlyName, DWORD* state);
SCHEDULE_MONITOR_API BOOL SetDTVDevicePowerState(LPCWSTR tunerFriendlyName, DWORD state);

// ---- remote control
SCHEDULE_MONITOR_API BOOL ConstructRemoteControlFilterGraph();
SCHEDULE_MONITOR_API BOOL DestructRemoteControlFilterGraph();
SCHEDULE_MONITOR_API BOOL GetRemoteControl(WORD* code, BYTE* key);

// ---- text conversion
SCHEDULE_MONITOR_API BOOL ConvertStringJIS2Unicode(const BYTE* source, DWORD length, WCHAR** buffer, DWORD* byteCount);
SCHEDULE_MONITOR_API void ReleaseConvertedStringBuffer(WCHAR** buffer);

// ---- analog TV country tables
SCHEDULE_MONITOR_API DWORD InquireAnalogTelevisionChannelFrequency(DWORD country, DWORD receptionType, DWORD channel);
SCHEDULE_MONITOR_API DWORD ATVGetCountryTVFormate(DWORD country);
SCHEDULE_MONITOR_API BOOL ATVGetCountryTVBandwidthMinMaxChannelNumber(DWORD country, DWORD* bandwidthMHz,
                                                                     WORD* firstBroadcastChannel,
                                                                     WORD* lastBroadcastChannel,
                                                                     WORD* firstCableChannel, WORD* lastCableChannel);
