/*
 * Builds a simulated device in which one demodulator chip serves two tuners, one per half, over a
 * single TS port. Each tuner is registered with a callback that reports its current frequency, and
 * the port's callback picks the half from a demodulator register, so retuning or switching needs
 * no rewiring here.
 */
#include "sim/boards/switchable/switchable_board.h"

#include <cmath>

#include "platform/win32/clock.h"
#include "sim/boards/board_models.h"
#include "sim/boards/board_usb.h"

namespace sim {

SwitchableBoard::SwitchableBoard(const OnAir* onAir, std::uint8_t bus)
    : ownOnAir_(),
      onAir_(onAir ? onAir : &ownOnAir_),
      bridge_(BridgeModel::Config{}),
      device_(bridge_, boardUsbConfig(kVendorId, kProductId)) {
  BridgeModel::ConfigurationBlock block;
  block.vendorId = kVendorId;
  block.productId = kProductId;
  block.demodulators = {1, 0, 0, 0};
  bridge_.setConfiguration(block);
  bridge_.setGpioInput(0, kSupplyLine, true);
  bridge_.setGpioInput(0, kResetLine, true);
  if (auto* clock = dynamic_cast<win32::VirtualClock*>(&win32::currentClock()))
    i2c_.setTimePerTransfer(clock, kTicksPerTransfer);
  const PowerLines lines{.chip = 0, .supplyLine = kSupplyLine, .supplyOnLevel = false, .resetLine = kResetLine,
                         .resetActiveLevel = false};
  demod_ = std::make_unique<Tc90522Model>(i2c_, onAir_, bus);
  demod_->watchPower(bridge_, lines);
  // The demodulator watches the lines itself, while the RT710 model needs this watcher to return
  // to its power-on state. No such watcher is set up for r850_.
  rt710Power_ = std::make_unique<ChipPower>(bridge_, lines, [this] { rt710_.powerOn(); });
  demod_->setTuner(kOfdmHalf, {R850Model::kAddress, &r850_, [this]() -> std::optional<std::uint32_t> {
                                 const std::uint32_t kHz = r850RfKHz();
                                 // r850RfKHz() uses 0 for "not tuned", which must not reach the
                                 // demodulator as a frequency.
                                 if (kHz == 0) return std::nullopt;
                                 return kHz;
                               }});
  demod_->setTuner(kPskHalf, {Rt710Model::kAddress, &rt710_, [this] { return rt710_.tunedKHz(); }});
  bridge_.setPortSource(kTsPort, [this] { return portTuning(); });
  bridge_.setI2cBus(&i2c_);
}

// The resets drop the demodulator and the power watcher while the bridge, bus and tuners they
// refer to are still alive.
SwitchableBoard::~SwitchableBoard() {
  detach();
  demod_.reset();
  rt710Power_.reset();
}

std::uint32_t SwitchableBoard::r850RfKHz() const {
  const R850Model::Registers r = r850_.registers();
  const double lo = R850Model::decodeSynthesiser(r).loKHz;
  if (lo <= 0) return 0;
  // With the LO at 500000 kHz, bit 4 set gives 504063 and clear gives 495937. A result at or below
  // zero is reported as 0, like an untuned chip.
  const double rf = (r[19] & 0x10) ? lo + kR850IfKHz : lo - kR850IfKHz;
  return rf > 0 ? static_cast<std::uint32_t>(std::lround(rf)) : 0;
}

PortTuning SwitchableBoard::portTuning() const {
  // Register value 0x30 has bit 4 set and selects the OFDM half; 0x20 does not and selects the PSK
  // half.
  const bool ofdm = (demod_->reg(kOfdmHalf, kRegTsOutput) & 0x10) != 0;
  return demod_->portTuning(ofdm ? kOfdmHalf : kPskHalf);
}

void SwitchableBoard::detach() {
  if (detached_) return;
  detached_ = true;
  bridge_.setPortSource(kTsPort, nullptr);
  bridge_.setI2cBus(nullptr);
}

}  // namespace sim

SIM_BOARD_MODEL(switchable, {"switchable", sim::SwitchableBoard::kVendorId, sim::SwitchableBoard::kProductId,
                             "7341-0001", {}, sim::pluggedBoard<sim::SwitchableBoard>});
