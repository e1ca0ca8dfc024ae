// The board side of the TC90522 driver for its tests: which capture devices are registered (tuner
// numbers 4 x index .. 4 x index + 3), their frontend mutexes and their stage-2 flags.
#pragma once

#include "drivers/frontends/tc90522/tc90522.h"

namespace tc90522_test {

class TestBoard {
 public:
  static constexpr int kCaptureDevices = 8;
  static constexpr int kTunersPerDevice = 4;

  TestBoard();
  ~TestBoard();
  TestBoard(const TestBoard&) = delete;
  TestBoard& operator=(const TestBoard&) = delete;

  void registerDevice(int index) { registered_[index] = true; }
  // A new backend power cycle: the chip's common registers are to be written again.
  void clearStage2(int index) { stage2_[index] = false; }
  bool stage2(int index) const { return stage2_[index]; }

  PKMUTEX mutexOf(BYTE id);
  BOOLEAN stage2Initialized(BYTE id) const { return ownerOf(id) >= 0 && stage2_[ownerOf(id)]; }
  void setStage2Initialized(BYTE id) {
    if (ownerOf(id) >= 0) stage2_[ownerOf(id)] = true;
  }

 private:
  int ownerOf(BYTE id) const {
    const int index = id / kTunersPerDevice;
    return index < kCaptureDevices && registered_[index] ? index : -1;
  }

  KMUTEX mutex_[kCaptureDevices];
  bool registered_[kCaptureDevices] = {};
  bool stage2_[kCaptureDevices] = {};
};

}  // namespace tc90522_test
