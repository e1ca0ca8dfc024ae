/*
 * Folds the supply and reset levels into one powered state and reports only the step from powered
 * to unpowered.
 */
#include "sim/chips/common/chip_power.h"

namespace sim {

ChipPower::ChipPower(BridgeModel& bridge, PowerLines lines, std::function<void()> onPowerLoss)
    : bridge_(bridge), lines_(lines), onPowerLoss_(std::move(onPowerLoss)) {
  // Registered first, then read: a change in between is heard twice at worst, never missed.
  observer_ = bridge_.addGpioObserver([this](int chip, int line, bool level) { lineChanged(chip, line, level); });
  // A line that is not given keeps its default, supply on or not in reset, so it never holds the
  // chip unpowered.
  if (lines_.supplyLine) supplyOn_ = bridge_.gpioLevel(lines_.chip, *lines_.supplyLine) == lines_.supplyOnLevel;
  if (lines_.resetLine) inReset_ = bridge_.gpioLevel(lines_.chip, *lines_.resetLine) == lines_.resetActiveLevel;
}

ChipPower::~ChipPower() { bridge_.removeGpioObserver(observer_); }

void ChipPower::lineChanged(int chip, int line, bool level) {
  if (chip != lines_.chip) return;
  const bool wasPowered = powered();
  if (lines_.supplyLine && line == *lines_.supplyLine) supplyOn_ = level == lines_.supplyOnLevel;
  if (lines_.resetLine && line == *lines_.resetLine) inReset_ = level == lines_.resetActiveLevel;
  // Supply lost during reset is no second loss, since the chip was already unpowered.
  if (wasPowered && !powered()) {
    ++losses_;
    if (onPowerLoss_) onPowerLoss_();
  }
}

}  // namespace sim
