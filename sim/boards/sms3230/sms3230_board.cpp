/*
 * Builds a simulated single-receiver device: one bridge, one I2C bus and one receiver chip with
 * one stream. The receiver is a plain member constructed on the bus and the signal source, so both
 * must be declared before it. The constructor body then sets the idle lines, lets the receiver
 * watch them and connects its stream and the bus to the bridge.
 */
#include "sim/boards/sms3230/sms3230_board.h"

#include "platform/win32/clock.h"
#include "sim/boards/board_models.h"
#include "sim/boards/board_usb.h"

namespace sim {

namespace {

BridgeUsbDevice::Config usbConfig() {
  BridgeUsbDevice::Config c =
      boardUsbConfig(Sms3230Board::kVendorId, Sms3230Board::kProductId, Sms3230Board::kPacketsPerRead);
  // Bus power goes in suspend: the bridge and the receiver come back unloaded.
  c.powerLossInD3 = true;
  return c;
}

}  // namespace

Sms3230Board::Sms3230Board(const OnAir* onAir, Sms3230Model::Config config)
    : ownOnAir_(),
      onAir_(onAir ? onAir : &ownOnAir_),
      bridge_(BridgeModel::Config{}),
      receiver_(i2c_, kBus, kAddress, onAir_, std::move(config)),
      device_(bridge_, usbConfig()) {
  BridgeModel::ConfigurationBlock block;
  block.vendorId = kVendorId;
  block.productId = kProductId;
  block.demodulators = {1, 0, 0, 0};
  block.chipTypes = {4, 4, 4, 4};
  block.otherChipType = 4;
  bridge_.setConfiguration(block);
  // Pull-ups: the receiver starts unpowered and out of reset.
  bridge_.setGpioInput(0, kSupplyLine, true);
  bridge_.setGpioInput(0, kResetLine, true);
  if (auto* clock = dynamic_cast<win32::VirtualClock*>(&win32::currentClock()))
    i2c_.setTimePerTransfer(clock, kTicksPerTransfer);
  // Both lines are active low, so the high levels set above mean supply off and reset released.
  receiver_.watchPower(bridge_, PowerLines{.chip = 0, .supplyLine = kSupplyLine, .supplyOnLevel = false,
                                           .resetLine = kResetLine, .resetActiveLevel = false});
  receiver_.connectPort(bridge_, kTsPort);
  bridge_.setI2cBus(&i2c_);
}

Sms3230Board::~Sms3230Board() { detach(); }

// Runs at most once, whether called by the owner or by the destructor.
void Sms3230Board::detach() {
  if (detached_) return;
  detached_ = true;
  bridge_.setPortSource(kTsPort, nullptr);
  bridge_.setI2cBus(nullptr);
}

}  // namespace sim

SIM_BOARD_MODEL(sms3230, {"sms3230", sim::Sms3230Board::kVendorId, sim::Sms3230Board::kProductId, "SMS3230-0001",
                          {}, sim::pluggedBoard<sim::Sms3230Board>});
