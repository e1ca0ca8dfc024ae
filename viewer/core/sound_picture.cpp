/*
 * Turns volume, mute, balance and picture values into settings requests for the media library and
 * keeps the same values in the shared environment record. SetVolume and VolumeMute hold GraphLock;
 * the Apply functions take no lock of their own. A save argument of 1 writes the environment file
 * after the record has changed.
 */
#include "viewer/core/sound_picture.h"

#include "viewer/core/data_store.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"

namespace viewer {

namespace {

void sendAudio(DWORD subOperation, LONG value) {
  AudioControl control{subOperation, value};
  MiscellaneousSettingRequest request{kSettingAudio, &control};
  QLN_MiscellaneousSetting(&request);
}

void saveWhenAsked(DWORD save) {
  if (save == 1) WriteEnvironmentFile();
}

}  // namespace

void SetVolume(DWORD level) {
  ControlLockHold hold(GraphLock);
  DWORD maximum = 100;
  BYTE steps = 10;
  GetVolumeRange(&maximum, &steps);
  // With maximum 100 and steps 10 there are 10 step levels of 300 units above a base of -3000, so
  // level 55 gives 5 * 300 - 3000 = -1500 and level 100 gives 0.
  const LONG stepLevels = steps ? static_cast<LONG>(maximum / steps) : 0;
  const LONG unit = stepLevels ? 3000 / stepLevels : 0;
  const LONG base = unit ? -(3000 / unit) * unit : -3000;
  // This clears only the stored flag; the volume sent at the end brings the sound back.
  if (dataStore().environment.Mute) ApplyMuteStatus(0, 1);
  if (level > maximum) level = maximum;
  const LONG volume = steps ? static_cast<LONG>(level / steps) * unit + base : base;
  ApplyVolumeValue(volume, 1);
}

void VolumeMute() {
  ControlLockHold hold(GraphLock);
  ApplyMuteStatus(1, 1);
}

void ApplyMuteStatus(DWORD mute, DWORD save) {
  // Muting sends the silent level but leaves environment.Volume as it was.
  if (mute == 1) sendAudio(1, kVolumeMuted);
  dataStore().environment.Mute = mute;
  saveWhenAsked(save);
}

void ApplyVolumeValue(LONG volume, DWORD save) {
  sendAudio(1, volume);
  dataStore().environment.Volume = volume;
  saveWhenAsked(save);
}

void ApplyAudioBalance(LONG balance, DWORD save) {
  sendAudio(0, balance);
  dataStore().environment.Balance = balance;
  saveWhenAsked(save);
}

void ApplyPictureAdjustment(DWORD kind, FLOAT value, DWORD save) {
  if (kind > 3) return;
  ENVIRONMENT_SETTING& e = dataStore().environment;
  // The order must match the kind numbers, which also pick sub-operations 17 to 20 below.
  FLOAT* const stored[4] = {&e.Brightness, &e.Contrast, &e.Hue, &e.Saturation};
  *stored[kind] = value;
  VideoWindowControl control{};
  control.SubOperation = 17 + kind;
  control.DecoderAdjustValue = value;
  MiscellaneousSettingRequest request{kSettingVideoWindow, &control};
  QLN_MiscellaneousSetting(&request);
  saveWhenAsked(save);
}

void VideoDecoderQualityAdjustment(DWORD kind, FLOAT value, DWORD save) { ApplyPictureAdjustment(kind, value, save); }

}  // namespace viewer
