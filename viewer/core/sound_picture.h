// Sound and picture settings: each operation applies one value to the playing graph through the
// settings request and keeps it in the settings record, writing Environment.CCC when asked.
// Refusals by the library are not reported: without a graph only the stored value changes.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

// Audio-control units: hundredths of a decibel, 0 full volume.
inline constexpr LONG kVolumeMuted = -10000;

// Level 0 to the maximum of GetVolumeRange (more is taken as the maximum), under GraphLock; a
// muted setting is unmuted first.
void SetVolume(DWORD level);
// Mutes (under GraphLock) until the next SetVolume.
void VolumeMute();
void ApplyMuteStatus(DWORD mute, DWORD save);
void ApplyVolumeValue(LONG volume, DWORD save);
void ApplyAudioBalance(LONG balance, DWORD save);
// kind 0 brightness, 1 contrast, 2 hue, 3 saturation; any other kind does nothing.
void ApplyPictureAdjustment(DWORD kind, FLOAT value, DWORD save);
void VideoDecoderQualityAdjustment(DWORD kind, FLOAT value, DWORD save);

}  // namespace viewer
