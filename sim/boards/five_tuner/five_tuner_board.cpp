/*
 * Builds a simulated receiver with five single-chip demodulators behind one bridge. The
 * constructor describes the board to the bridge, prepares each chip's firmware expectation and
 * power watching, puts it on the I2C bus by hand and connects its stream, then gives the bus to
 * the bridge. Tests can change all chips at once with setScenario() and count firmware starts
 * across the board.
 */
#include "sim/boards/five_tuner/five_tuner_board.h"

#include "platform/win32/clock.h"
#include "sim/boards/board_models.h"
#include "sim/boards/board_usb.h"

namespace sim {

FiveTunerBoard::FiveTunerBoard(const OnAir* onAir, std::span<const std::uint8_t> image)
    : ownOnAir_(),
      onAir_(onAir ? onAir : &ownOnAir_),
      bridge_(BridgeModel::Config{}),
      device_(bridge_, boardUsbConfig(kVendorId, kProductId)) {
  BridgeModel::ConfigurationBlock block;
  block.vendorId = kVendorId;
  block.productId = kProductId;
  block.demodulators = {kSlots, 0, 0, 0};
  block.chipTypes = {4, 4, 4, 4};
  block.otherChipType = 4;
  bridge_.setConfiguration(block);
  // Pull-ups: the chips start unpowered and out of reset.
  bridge_.setGpioInput(0, kSupplyLine, true);
  bridge_.setGpioInput(0, kResetLine, true);
  if (auto* clock = dynamic_cast<win32::VirtualClock*>(&win32::currentClock()))
    i2c_.setTimePerTransfer(clock, kTicksPerTransfer);
  const PowerLines lines{.chip = 0, .supplyLine = kSupplyLine, .supplyOnLevel = false, .resetLine = kResetLine,
                         .resetActiveLevel = false};
  for (int n = 0; n < kSlots; ++n) {
    chips_[n] = std::make_unique<It9133Model>();
    chips_[n]->setOnAir(onAir_);
    chips_[n]->setExpectedImage(image);
    // Without an image there is nothing to compare contents with, so only the length is set as the
    // condition.
    if (image.empty()) chips_[n]->setExpectedImageLength(kFirmwareLength);
    chips_[n]->setCalibrationReads(kCalibrationReads);
    chips_[n]->watchPower(bridge_, lines);
    i2c_.attach(kWiring[n].bus, kWiring[n].address, chips_[n].get());
    chips_[n]->connectPort(bridge_, kWiring[n].tsPort);
  }
  bridge_.setI2cBus(&i2c_);
}

FiveTunerBoard::~FiveTunerBoard() {
  detach();
  // The bus was given plain pointers, and chips_ is destroyed before i2c_ because it is declared
  // later, so the entries are removed while both still exist.
  for (int n = 0; n < kSlots; ++n) i2c_.detach(kWiring[n].bus, kWiring[n].address);
}

void FiveTunerBoard::setScenario(const It9133Scenario& scenario) {
  for (auto& chip : chips_) chip->setScenario(scenario);
}

void FiveTunerBoard::detach() {
  if (detached_) return;
  detached_ = true;
  for (const Slot& s : kWiring) bridge_.setPortSource(s.tsPort, nullptr);
  bridge_.setI2cBus(nullptr);
}

int FiveTunerBoard::firmwareDownloads() const {
  int n = 0;
  // Sums the bridge's own chips and the demodulators: one bridge start plus one boot of each of
  // the five gives 6.
  for (int chip = 0; chip < BridgeModel::kChips; ++chip) n += bridge_.firmwareDownloads(chip);
  for (const auto& c : chips_) n += c->boots();
  return n;
}

}  // namespace sim

SIM_BOARD_MODEL(five_tuner, {"five_tuner", sim::FiveTunerBoard::kVendorId, sim::FiveTunerBoard::kProductId,
                             "3385W-0001", {}, sim::pluggedBoard<sim::FiveTunerBoard>});
