// The tuner numbering and state skeleton every board shares: the capture-device table, the tuner
// numbers of each registered device, and the per-tuner and per-device flags.
//
// The tables are driver-global (one per driver image) and serve every device the driver runs. Two
// devices' calls are not serialised by their device mutexes, so every access here takes one
// driver-global lock of its own (taken inside the device mutex, never around it).
//
// Rows of the tuner-number map that no device has claimed hold kNoTuner, so tuner number 0 is
// never mistaken for the first device's first tuner before that device registers.
#pragma once

#include <span>

#include "drivers/boards/common/multituner.h"
#include "drivers/it9300_lib/multituner_types.h"
#include "platform/kernel/sync.h"
#include "platform/win32/types.h"

inline constexpr BYTE kNoTuner = 0xFF;

// One TS source of the board as the board wires it: the source's index on bridge 0, the tuner's
// position on the board (its number is base + position), chip family, demodulator address and bus,
// bridge TS input port.
struct BoardWiringRow {
  BYTE tsSource;
  BYTE position;
  ULONG chipType;
  BYTE i2cAddress;
  BYTE i2cBus;
  ULONG tsPort;
};

class MultiTunerTables {
 public:
  static constexpr int kMaxCaptureDevices = 8;
  static constexpr int kMaxTunersPerDevice = 5;
  static constexpr int kMaxTuners = kMaxCaptureDevices * kMaxTunersPerDevice;

  // The board's MAX_CAPTURE_DEVICE_NUMBER and MAX_CAPTURE_DEVICE_TUNER_NUMBER.
  MultiTunerTables(int maxCaptureDevices, int tunersPerDevice);

  int maxCaptureDevices() const { return maxDevices_; }
  int tunersPerDevice() const { return tunersPerDevice_; }
  // MAX_TUNER_DEVICE_NUMBER: the size of the per-tuner tables.
  int maxTuners() const { return maxDevices_ * tunersPerDevice_; }

  // Finds the device's entry (by its record) or claims the first free one, fills the record from
  // the wiring and resets the device's state and its tuners' flags. Returns the capture-device
  // index, or -1 when every entry belongs to another device (the record is then untouched).
  int registerDevice(MultiTunerBoardConfig* config, std::span<const BoardWiringRow> wiring, ULONG uartType);
  // Gives the device's entry back when the device goes: its tuner numbers are owned no more, their
  // flags and the device's state are cleared, and the next device to register takes the entry. A
  // record that holds no entry is ignored.
  void releaseDevice(const MultiTunerBoardConfig* config);
  // The capture-device index that owns the tuner number, or maxCaptureDevices() when none does.
  int captureDeviceIndex(BYTE tunerId);
  bool owned(BYTE tunerId) { return captureDeviceIndex(tunerId) < maxDevices_; }
  // Answered at all: a tuner number of a registered device, inside the per-tuner tables.
  bool known(BYTE tunerId) { return tunerId < maxTuners() && owned(tunerId); }
  // The tuner's position on its device, its device's index and that device's first tuner number
  // (the tuner numbers of device d start at d x tunersPerDevice()).
  BYTE slotOf(BYTE tunerId) const { return static_cast<BYTE>(tunerId % tunersPerDevice_); }
  BYTE captureIndexOf(BYTE tunerId) const { return static_cast<BYTE>(tunerId / tunersPerDevice_); }
  BYTE firstTunerOf(BYTE tunerId) const { return static_cast<BYTE>(captureIndexOf(tunerId) * tunersPerDevice_); }

  // SystemInitializationFlag, with SystemInitializationCounter counting the flags that are set.
  // Clearing the driver's last set flag resets that tuner's device (backend power, LNB state and
  // requests off, power saving back to the driver).
  void setInitialized(BYTE tunerId, bool initialized);
  bool initialized(BYTE tunerId);
  int initializationCounter();

  // SystemTunerLogicalPowerEnableFlag; a tuner number of no registered device reads 0 and is never
  // written.
  void setLogicalPower(BYTE tunerId, bool on);
  bool logicalPower(BYTE tunerId);
  bool captureDeviceIdle(int captureIndex);

  // SystemDemodInitializationFlag and SystemTunerInitializationFlag together: the backend of the
  // tuner is ready to tune.
  void setFrontendReady(BYTE tunerId, bool ready);
  bool frontendReady(BYTE tunerId);
  // Each of the two alone, for boards that initialise the demodulator and the tuner apart.
  void setDemodInitialized(BYTE tunerId, bool initialized);
  bool demodInitialized(BYTE tunerId);
  void setTunerInitialized(BYTE tunerId, bool initialized);
  bool tunerInitialized(BYTE tunerId);

  // SystemPowerSavingEnableFlag of the tuner's capture device: 1 the driver switches power.
  bool powerSavingEnabled(BYTE tunerId);
  void setPowerSavingEnabled(BYTE tunerId, bool driverSwitches);

  // SystemGlobalPowerFlag of the tuner's capture device.
  bool globalPower(BYTE tunerId);
  void setGlobalPower(BYTE tunerId, bool on);

  // Records the tuner's LNB request; returns whether the device's LNB supply should now be on
  // (any request set) and stores that as SystemLNBPowerStateFlag.
  bool requestLnbPower(BYTE tunerId, bool on);
  bool lnbPowerState(BYTE tunerId);

  // The standard the tuner receives: 11 ISDB-T, 14 ISDB-S, 13 the third ISDB-T standard (0 for
  // tuners of other families). Registration sets it from the wiring's chip type; private I/O
  // controls 7, 8 and 10 change it.
  ULONG currentStandard(BYTE tunerId);
  void setCurrentStandard(BYTE tunerId, ULONG standard);
  // The DVB-T2 PLP the tuner receives (private I/O control 0x20 + id x 256).
  BYTE selectedPlp(BYTE tunerId);
  void selectPlp(BYTE tunerId, BYTE plpId);

  // Value codes 128, 129 and 130 (the current standard, when the tuner has one), shared by every
  // board. False for any other code.
  bool commonPrivateValue(BYTE tunerId, ULONG code, ULONG* value);

  // Private I/O controls 1 to 4 (`code` is the control's low byte): who switches the device's
  // power, the driver or the user, and the user's own switch, which `switchPower(on)` carries out
  // while the user has it. False for every other code: those are the board's own.
  template <typename SwitchPower>
  bool powerControl(BYTE tunerId, ULONG code, SwitchPower&& switchPower) {
    switch (code) {
      case TunerPrivate_DriverPowerControl: setPowerSavingEnabled(tunerId, true); return true;
      case TunerPrivate_UserPowerControl: setPowerSavingEnabled(tunerId, false); return true;
      case TunerPrivate_UserPowerOn:
        if (!powerSavingEnabled(tunerId)) switchPower(true);
        return true;
      case TunerPrivate_UserPowerOff:
        if (!powerSavingEnabled(tunerId)) switchPower(false);
        return true;
      default: return false;
    }
  }
  // Forgets every device (a driver image unloading; tests).
  void reset();

 private:
  void resetLocked();
  int indexLocked(BYTE tunerId) const;
  void resetDeviceLocked(int captureIndex);

  int maxDevices_;
  int tunersPerDevice_;
  KMUTEX mutex_;
  const MultiTunerBoardConfig* captureDeviceExtensionTable_[kMaxCaptureDevices];
  BYTE startUpTunerDeviceId_[kMaxCaptureDevices][kMaxTunersPerDevice];
  ULONG initializationFlag_[kMaxTuners];
  int initializationCounter_;
  ULONG logicalPowerFlag_[kMaxTuners];
  ULONG demodInitializationFlag_[kMaxTuners];
  ULONG tunerInitializationFlag_[kMaxTuners];
  ULONG powerSavingEnableFlag_[kMaxCaptureDevices];
  ULONG globalPowerFlag_[kMaxCaptureDevices];
  ULONG lnbPowerEnableFlag_[kMaxCaptureDevices][kMaxTunersPerDevice];
  ULONG lnbPowerStateFlag_[kMaxCaptureDevices];
  ULONG standard_[kMaxTuners];
  BYTE plp_[kMaxTuners];
};
