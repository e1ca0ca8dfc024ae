/*
 * Keeps the driver-wide record of which capture device owns which tuner number, with the power,
 * initialisation, LNB and standard state that hangs on it. registerDevice claims an entry and
 * hands out the numbers, the per-tuner calls then resolve their number through indexLocked, and
 * releaseDevice takes the numbers back. The public methods take mutex_ themselves, while the
 * helpers ending in Locked expect it to be held already.
 */
#include "drivers/boards/common/multituner_tables.h"

#include <algorithm>

namespace {
// Value 130's standards.
constexpr ULONG kStandardIsdbT = 11;
constexpr ULONG kStandardIsdbS = 14;
}  // namespace

// The limits are clamped to the fixed array sizes, 1..8 devices and 1..5 tuners, so a request for
// 10 devices gets 8. The lower bound of 1 also keeps the divisions by tunersPerDevice_ valid.
MultiTunerTables::MultiTunerTables(int maxCaptureDevices, int tunersPerDevice)
    : maxDevices_(std::clamp(maxCaptureDevices, 1, kMaxCaptureDevices)),
      tunersPerDevice_(std::clamp(tunersPerDevice, 1, kMaxTunersPerDevice)) {
  KeInitializeMutex(&mutex_, 0);
  KMutexHold lock(&mutex_);
  resetLocked();
}

void MultiTunerTables::reset() {
  KMutexHold lock(&mutex_);
  resetLocked();
}

void MultiTunerTables::resetLocked() {
  for (auto& entry : captureDeviceExtensionTable_) entry = nullptr;
  for (auto& row : startUpTunerDeviceId_) std::fill(std::begin(row), std::end(row), kNoTuner);
  std::fill(std::begin(initializationFlag_), std::end(initializationFlag_), 0);
  initializationCounter_ = 0;
  std::fill(std::begin(logicalPowerFlag_), std::end(logicalPowerFlag_), 0);
  std::fill(std::begin(demodInitializationFlag_), std::end(demodInitializationFlag_), 0);
  std::fill(std::begin(tunerInitializationFlag_), std::end(tunerInitializationFlag_), 0);
  // The one flag that starts at 1: until a user takes control, the driver switches the power.
  std::fill(std::begin(powerSavingEnableFlag_), std::end(powerSavingEnableFlag_), 1);
  std::fill(std::begin(globalPowerFlag_), std::end(globalPowerFlag_), 0);
  for (auto& row : lnbPowerEnableFlag_) std::fill(std::begin(row), std::end(row), 0);
  std::fill(std::begin(lnbPowerStateFlag_), std::end(lnbPowerStateFlag_), 0);
  std::fill(std::begin(standard_), std::end(standard_), 0);
  std::fill(std::begin(plp_), std::end(plp_), 0);
}

// Returns maxDevices_ for a number nobody owns, so callers test for an index below it before they
// touch an array. A match can only be a number that registerDevice stored, index x
// tunersPerDevice_ + position, which keeps the per-tuner array accesses in range.
int MultiTunerTables::indexLocked(BYTE tunerId) const {
  // Unclaimed positions hold kNoTuner, so searching for it would match the first empty one and
  // name a device that does not own it.
  if (tunerId == kNoTuner) return maxDevices_;
  for (int index = 0; index < maxDevices_; ++index)
    for (int position = 0; position < tunersPerDevice_; ++position)
      if (startUpTunerDeviceId_[index][position] == tunerId) return index;
  return maxDevices_;
}

void MultiTunerTables::resetDeviceLocked(int captureIndex) {
  globalPowerFlag_[captureIndex] = 0;
  lnbPowerStateFlag_[captureIndex] = 0;
  std::fill(std::begin(lnbPowerEnableFlag_[captureIndex]), std::end(lnbPowerEnableFlag_[captureIndex]), 0);
  powerSavingEnableFlag_[captureIndex] = 1;
}

int MultiTunerTables::registerDevice(MultiTunerBoardConfig* config, std::span<const BoardWiringRow> wiring,
                                     ULONG uartType) {
  KMutexHold lock(&mutex_);
  int index = -1;
  int firstFree = -1;
  for (int i = 0; i < maxDevices_; ++i) {
    // A record already in the table wins over an earlier free entry: with entry 0 free and the
    // record in entry 1, the loop notes 0 but goes on and picks 1, so one device never holds two
    // entries.
    if (captureDeviceExtensionTable_[i] == config) {
      index = i;
      break;
    }
    if (firstFree < 0 && captureDeviceExtensionTable_[i] == nullptr) firstFree = i;  // FindFirstAvailableNullPointSpaceLoop
  }
  if (index < 0) {
    if (firstFree < 0) return -1;
    index = firstFree;
    captureDeviceExtensionTable_[index] = config;
  }

  config->chipCount = 1;
  for (auto& bridge : config->tsSourceConfig)
    for (auto& source : bridge) source = TsSourceConfig{};
  config->UART_Type = uartType;

  resetDeviceLocked(index);
  // With 4 tuners per device, entry 1 starts at 4 and its position 2 becomes tuner 6.
  const int base = index * tunersPerDevice_;
  for (const BoardWiringRow& row : wiring) {
    // Rows beyond the table's positions or the record's source array are skipped; position 5 on a
    // 5-tuner device would otherwise land on the next device's first number.
    if (row.position >= tunersPerDevice_ || row.tsSource >= kMaxTsSourcesPerBridge) continue;
    const int tuner = base + row.position;
    if (initializationFlag_[tuner]) --initializationCounter_;  // the counter follows the flags it counts
    initializationFlag_[tuner] = 0;
    logicalPowerFlag_[tuner] = 0;
    demodInitializationFlag_[tuner] = 0;
    tunerInitializationFlag_[tuner] = 0;
    // ISDB-T gives 11 and ISDB-S 14; 0 marks a tuner of another family, for which
    // commonPrivateValue refuses code 130.
    standard_[tuner] = row.chipType == CHIP_FOR_ISDBT ? kStandardIsdbT : row.chipType == CHIP_FOR_ISDBS ? kStandardIsdbS : 0;
    plp_[tuner] = 0;
    TsSourceConfig& source = config->tsSourceConfig[0][row.tsSource];
    source.existed = 1;
    source.TunerDeviceID = static_cast<BYTE>(tuner);
    source.Chip_Type = row.chipType;
    source.i2cAddress = row.i2cAddress;
    source.i2cBus = row.i2cBus;
    source.tsPort = row.tsPort;
    startUpTunerDeviceId_[index][row.position] = static_cast<BYTE>(tuner);
  }
  return index;
}

void MultiTunerTables::releaseDevice(const MultiTunerBoardConfig* config) {
  if (config == nullptr) return;
  KMutexHold lock(&mutex_);
  for (int index = 0; index < maxDevices_; ++index) {
    if (captureDeviceExtensionTable_[index] != config) continue;
    // Bound by reference because the last statement of the loop overwrites the map entry itself.
    // The flags have to be cleared before that, while the number is still known.
    for (BYTE& tuner : startUpTunerDeviceId_[index]) {
      if (tuner != kNoTuner && tuner < maxTuners()) {
        if (initializationFlag_[tuner]) --initializationCounter_;
        initializationFlag_[tuner] = 0;
        logicalPowerFlag_[tuner] = 0;
        demodInitializationFlag_[tuner] = 0;
        tunerInitializationFlag_[tuner] = 0;
        standard_[tuner] = 0;
        plp_[tuner] = 0;
      }
      tuner = kNoTuner;
    }
    resetDeviceLocked(index);
    captureDeviceExtensionTable_[index] = nullptr;
    return;
  }
}

int MultiTunerTables::captureDeviceIndex(BYTE tunerId) {
  KMutexHold lock(&mutex_);
  return indexLocked(tunerId);
}

void MultiTunerTables::setInitialized(BYTE tunerId, bool initialized) {
  KMutexHold lock(&mutex_);
  const int index = indexLocked(tunerId);
  if (index >= maxDevices_ || tunerId >= maxTuners()) return;
  // The old flag decides whether the counter moves, so setting a flag twice counts once and
  // clearing a clear flag changes nothing.
  const ULONG was = initializationFlag_[tunerId];
  initializationFlag_[tunerId] = initialized ? 1 : 0;
  if (!was && initialized) ++initializationCounter_;
  if (was && !initialized) {
    --initializationCounter_;
    demodInitializationFlag_[tunerId] = 0;
    tunerInitializationFlag_[tunerId] = 0;
    logicalPowerFlag_[tunerId] = 0;
    if (initializationCounter_ == 0) resetDeviceLocked(index);
  }
}

bool MultiTunerTables::initialized(BYTE tunerId) {
  KMutexHold lock(&mutex_);
  // The ownership test comes first so that an unowned number such as 200 never reaches the array,
  // which has 40 entries. The per-tuner accessors below keep the same order.
  return indexLocked(tunerId) < maxDevices_ && initializationFlag_[tunerId] != 0;
}

int MultiTunerTables::initializationCounter() {
  KMutexHold lock(&mutex_);
  return initializationCounter_;
}

void MultiTunerTables::setLogicalPower(BYTE tunerId, bool on) {
  KMutexHold lock(&mutex_);
  if (indexLocked(tunerId) < maxDevices_) logicalPowerFlag_[tunerId] = on ? 1 : 0;
}

bool MultiTunerTables::logicalPower(BYTE tunerId) {
  KMutexHold lock(&mutex_);
  return indexLocked(tunerId) < maxDevices_ && logicalPowerFlag_[tunerId] != 0;
}

// One tuner with logical power is enough to keep the device busy. An index out of range, including
// the maxDevices_ that captureDeviceIndex returns for an unowned number, counts as idle.
bool MultiTunerTables::captureDeviceIdle(int captureIndex) {
  KMutexHold lock(&mutex_);
  if (captureIndex < 0 || captureIndex >= maxDevices_) return true;
  for (int position = 0; position < tunersPerDevice_; ++position)
    if (logicalPowerFlag_[captureIndex * tunersPerDevice_ + position]) return false;
  return true;
}

void MultiTunerTables::setFrontendReady(BYTE tunerId, bool ready) {
  KMutexHold lock(&mutex_);
  if (indexLocked(tunerId) >= maxDevices_) return;
  demodInitializationFlag_[tunerId] = ready ? 1 : 0;
  tunerInitializationFlag_[tunerId] = ready ? 1 : 0;
}

// Both halves must be set: after setDemodInitialized alone this stays false until
// setTunerInitialized follows.
bool MultiTunerTables::frontendReady(BYTE tunerId) {
  KMutexHold lock(&mutex_);
  return indexLocked(tunerId) < maxDevices_ && demodInitializationFlag_[tunerId] && tunerInitializationFlag_[tunerId];
}

void MultiTunerTables::setDemodInitialized(BYTE tunerId, bool initialized) {
  KMutexHold lock(&mutex_);
  if (indexLocked(tunerId) < maxDevices_) demodInitializationFlag_[tunerId] = initialized ? 1 : 0;
}

bool MultiTunerTables::demodInitialized(BYTE tunerId) {
  KMutexHold lock(&mutex_);
  return indexLocked(tunerId) < maxDevices_ && demodInitializationFlag_[tunerId] != 0;
}

void MultiTunerTables::setTunerInitialized(BYTE tunerId, bool initialized) {
  KMutexHold lock(&mutex_);
  if (indexLocked(tunerId) < maxDevices_) tunerInitializationFlag_[tunerId] = initialized ? 1 : 0;
}

bool MultiTunerTables::tunerInitialized(BYTE tunerId) {
  KMutexHold lock(&mutex_);
  return indexLocked(tunerId) < maxDevices_ && tunerInitializationFlag_[tunerId] != 0;
}

bool MultiTunerTables::powerSavingEnabled(BYTE tunerId) {
  KMutexHold lock(&mutex_);
  const int index = indexLocked(tunerId);
  return index < maxDevices_ && powerSavingEnableFlag_[index] != 0;
}

void MultiTunerTables::setPowerSavingEnabled(BYTE tunerId, bool driverSwitches) {
  KMutexHold lock(&mutex_);
  const int index = indexLocked(tunerId);
  if (index < maxDevices_) powerSavingEnableFlag_[index] = driverSwitches ? 1 : 0;
}

bool MultiTunerTables::globalPower(BYTE tunerId) {
  KMutexHold lock(&mutex_);
  const int index = indexLocked(tunerId);
  return index < maxDevices_ && globalPowerFlag_[index] != 0;
}

void MultiTunerTables::setGlobalPower(BYTE tunerId, bool on) {
  KMutexHold lock(&mutex_);
  const int index = indexLocked(tunerId);
  if (index < maxDevices_) globalPowerFlag_[index] = on ? 1 : 0;
}

bool MultiTunerTables::requestLnbPower(BYTE tunerId, bool on) {
  KMutexHold lock(&mutex_);
  const int index = indexLocked(tunerId);
  if (index >= maxDevices_) return false;
  // Requests are kept per position: with 5 tuners per device, tuner 7 is position 2 of device 1.
  lnbPowerEnableFlag_[index][tunerId % tunersPerDevice_] = on ? 1 : 0;
  bool any = false;
  // The supply is shared by the device's tuners, so it stays wanted while one request remains:
  // with positions 0 and 2 set, clearing 0 still returns true, and clearing 2 after that returns
  // false.
  for (int position = 0; position < tunersPerDevice_; ++position) any = any || lnbPowerEnableFlag_[index][position];
  lnbPowerStateFlag_[index] = any ? 1 : 0;
  return any;
}

bool MultiTunerTables::lnbPowerState(BYTE tunerId) {
  KMutexHold lock(&mutex_);
  const int index = indexLocked(tunerId);
  return index < maxDevices_ && lnbPowerStateFlag_[index] != 0;
}

bool MultiTunerTables::commonPrivateValue(BYTE tunerId, ULONG code, ULONG* value) {
  KMutexHold lock(&mutex_);
  const int index = indexLocked(tunerId);
  switch (code) {
    case 128:
      if (index < maxDevices_) *value = powerSavingEnableFlag_[index];
      return true;
    case 129:
      *value = index < maxDevices_ ? logicalPowerFlag_[tunerId] : 0;
      return true;
    case 130:
      if (index >= maxDevices_ || standard_[tunerId] == 0) return false;
      *value = standard_[tunerId];
      return true;
    default:
      return false;
  }
}

ULONG MultiTunerTables::currentStandard(BYTE tunerId) {
  KMutexHold lock(&mutex_);
  return indexLocked(tunerId) < maxDevices_ ? standard_[tunerId] : 0;
}

void MultiTunerTables::setCurrentStandard(BYTE tunerId, ULONG standard) {
  KMutexHold lock(&mutex_);
  if (indexLocked(tunerId) < maxDevices_) standard_[tunerId] = standard;
}

// 0 is both the answer for an unowned number and the PLP set at registration, so the result alone
// does not tell the two apart.
BYTE MultiTunerTables::selectedPlp(BYTE tunerId) {
  KMutexHold lock(&mutex_);
  return indexLocked(tunerId) < maxDevices_ ? plp_[tunerId] : 0;
}

void MultiTunerTables::selectPlp(BYTE tunerId, BYTE plpId) {
  KMutexHold lock(&mutex_);
  if (indexLocked(tunerId) < maxDevices_) plp_[tunerId] = plpId;
}
