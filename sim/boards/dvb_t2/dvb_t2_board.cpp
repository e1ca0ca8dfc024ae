/*
 * Assembles a USB board from a bridge and, for each path, a demodulator and a tuner on a shared
 * I2C bus. The constructor wires each path's chips before handing the bus to the bridge. After
 * that, a tuner write also updates the frequency its demodulator sees, and detach() cuts the
 * bridge's links again.
 */
#include "sim/boards/dvb_t2/dvb_t2_board.h"

#include <cmath>

#include "platform/win32/clock.h"
#include "sim/boards/board_models.h"
#include "sim/boards/board_usb.h"

namespace sim {

bool DvbT2Board::TunerOnBus::i2cWrite(std::span<const BYTE> data) {
  // A refused write leaves the demodulator's frequency as it was; an accepted one recomputes it
  // from the registers.
  if (!model.i2cWrite(data)) return false;
  demod.setTunerFrequency(rfKHz());
  return true;
}

std::uint32_t DvbT2Board::TunerOnBus::rfKHz() const {
  const R850Model::Registers r = model.registers();
  const double lo = R850Model::decodeSynthesiser(r).loKHz;
  // No decoded LO yields 0 rather than a bare IF offset.
  if (lo <= 0) return 0;
  // Register 19 bit 4: the LO below the signal.
  const double rf = (r[19] & 0x10) ? lo + kTunerIfKHz : lo - kTunerIfKHz;
  return rf > 0 ? static_cast<std::uint32_t>(std::lround(rf)) : 0;
}

DvbT2Board::DvbT2Board(const OnAir* onAir)
    : ownOnAir_(),
      onAir_(onAir ? onAir : &ownOnAir_),
      bridge_(BridgeModel::Config{}),
      device_(bridge_, boardUsbConfig(kVendorId, kProductId)) {
  BridgeModel::ConfigurationBlock block;
  block.vendorId = kVendorId;
  block.productId = kProductId;
  block.demodulators = {kPaths, 0, 0, 0};
  block.chipTypes = {1, 1, 1, 1};
  block.otherChipType = 1;
  bridge_.setConfiguration(block);
  // Pull-ups: the backend starts unpowered and out of reset.
  bridge_.setGpioInput(0, kSupplyLine, true);
  // Transfers are given a duration only when the current clock is virtual.
  if (auto* clock = dynamic_cast<win32::VirtualClock*>(&win32::currentClock()))
    i2c_.setTimePerTransfer(clock, kTicksPerTransfer);
  for (int n = 0; n < kPaths; ++n) {
    const Path& p = kWiring[n];
    bridge_.setGpioInput(0, p.resetLine, true);
    demods_[n] = std::make_unique<Si2168BModel>(i2c_, kBus, p.demodAddress, onAir_);
    // Both lines work active low: a low supply line powers the chip and a low reset line holds it
    // in reset.
    demods_[n]->watchPower(bridge_, PowerLines{.chip = 0, .supplyLine = kSupplyLine, .supplyOnLevel = false,
                                               .resetLine = p.resetLine, .resetActiveLevel = false});
    demods_[n]->connectPort(bridge_, p.tsPort);
    tuners_[n] = std::make_unique<TunerOnBus>(*demods_[n]);
    i2c_.attach(kBus, p.tunerAddress, tuners_[n].get());
  }
  bridge_.setI2cBus(&i2c_);
}

DvbT2Board::~DvbT2Board() {
  detach();
  // The bus was given raw pointers to the tuners, so they come off it before the board's members
  // are destroyed.
  for (const Path& p : kWiring) i2c_.detach(kBus, p.tunerAddress);
}

std::uint32_t DvbT2Board::tunerRfKHz(int path) const { return tuners_[path]->rfKHz(); }

void DvbT2Board::detach() {
  // The destructor calls this too, so a second call must do nothing.
  if (detached_) return;
  detached_ = true;
  for (const Path& p : kWiring) bridge_.setPortSource(p.tsPort, nullptr);
  bridge_.setI2cBus(nullptr);
}

}  // namespace sim

SIM_BOARD_MODEL(dvb_t2, {"dvb_t2", sim::DvbT2Board::kVendorId, sim::DvbT2Board::kProductId, "T2-0001", {},
                         sim::pluggedBoard<sim::DvbT2Board>});
