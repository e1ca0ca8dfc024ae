// A chip model's supply and reset lines on the bridge's GPIO.
//
// The chip is powered while its supply line is at its on level and its reset line (if any) is not
// at its active level. Each time it stops being powered, `onPowerLoss` runs, so the model drops
// back to its power-on values; while it is unpowered the model NAKs every transfer. A reset pulse
// and a supply cycle therefore both bring the chip back at power-on values.
//
// Starts from the levels the bridge shows when it is made (board models set the pull-ups of
// undriven lines with BridgeModel::setGpioInput first). `onPowerLoss` runs under the bridge's lock:
// it may take the chip's own lock, never call into the bridge. The bridge must outlive this.
#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include "sim/bridge/bridge_model.h"

namespace sim {

struct PowerLines {
  int chip = 0;  // bridge chip whose GPIO lines these are
  std::optional<int> supplyLine;
  bool supplyOnLevel = true;
  std::optional<int> resetLine;
  bool resetActiveLevel = false;
};

class ChipPower {
 public:
  ChipPower(BridgeModel& bridge, PowerLines lines, std::function<void()> onPowerLoss);
  ~ChipPower();
  ChipPower(const ChipPower&) = delete;
  ChipPower& operator=(const ChipPower&) = delete;

  bool powered() const { return supplyOn_.load() && !inReset_.load(); }
  // Times the chip has lost power (supply off or reset asserted) since this was made.
  int powerLosses() const { return losses_.load(); }

 private:
  void lineChanged(int chip, int line, bool level);

  BridgeModel& bridge_;
  PowerLines lines_;
  std::function<void()> onPowerLoss_;
  std::atomic<bool> supplyOn_{true};
  std::atomic<bool> inReset_{false};
  std::atomic<int> losses_{0};
  int observer_ = -1;
};

}  // namespace sim
