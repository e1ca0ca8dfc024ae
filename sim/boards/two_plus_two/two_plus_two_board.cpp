/*
 * Builds a simulated device with one four-half demodulator, two R850 and two RT710 tuners, and one
 * TS port per half. The constructor pairs each half with its tuner through a gateway record
 * holding the address, the device and a callback that reads the tuned frequency. These records
 * stay in gateways_, so setR850Answers() can take a tuner away and later put it back. Teardown
 * cuts the ports and the bus first, then drops the objects that refer to the bridge.
 */
#include "sim/boards/two_plus_two/two_plus_two_board.h"

#include <cmath>

#include "platform/win32/clock.h"
#include "sim/boards/board_models.h"
#include "sim/boards/board_usb.h"

namespace sim {

TwoPlusTwoBoard::TwoPlusTwoBoard(std::uint16_t productId, const OnAir* onAir)
    : ownOnAir_(), onAir_(onAir ? onAir : &ownOnAir_), bridge_(BridgeModel::Config{}),
      device_(bridge_, boardUsbConfig(kVendorId, productId)) {
  BridgeModel::ConfigurationBlock block;
  block.vendorId = kVendorId;
  block.productId = productId;
  block.demodulators = {kHalves, 0, 0, 0};
  bridge_.setConfiguration(block);
  // Pull-ups: the backend starts unpowered and out of reset; the LNB reports power good.
  bridge_.setGpioInput(0, kSupplyLine, true);
  bridge_.setGpioInput(0, kResetLine, true);
  bridge_.setGpioInput(0, kLnbPowerGoodLine, true);
  if (auto* clock = dynamic_cast<win32::VirtualClock*>(&win32::currentClock()))
    i2c_.setTimePerTransfer(clock, kTicksPerTransfer);
  const PowerLines lines{.chip = 0, .supplyLine = kSupplyLine, .supplyOnLevel = false, .resetLine = kResetLine,
                         .resetActiveLevel = false};
  demod_ = std::make_unique<Tc90522Model>(i2c_, onAir_, kBus);
  demod_->watchPower(bridge_, lines);
  // One watcher serves both RT710s, since they share the supply and reset lines.
  rt710Power_ = std::make_unique<ChipPower>(bridge_, lines, [this] {
    for (Rt710Model& t : rt710s_) t.powerOn();
  });
  for (int half = 0; half < kHalves; ++half) {
    // Halves 0 and 1 belong to input 0, halves 2 and 3 to input 1. Even halves are OFDM and odd
    // ones PSK.
    const int input = half / 2;
    if (Tc90522Model::isPsk(half)) {
      Rt710Model* tuner = &rt710s_[static_cast<std::size_t>(input)];
      // The callback keeps a pointer to an array element, which stays valid because the board
      // cannot be copied and the array never moves.
      gateways_[half] = {Rt710Model::kAddress, tuner, [tuner] { return tuner->tunedKHz(); }};
    } else {
      gateways_[half] = {R850Model::kAddress, &r850s_[static_cast<std::size_t>(input)],
                         [this, input]() -> std::optional<std::uint32_t> {
                           const std::uint32_t kHz = r850RfKHz(input);
                           if (kHz == 0) return std::nullopt;
                           return kHz;
                         }};
    }
    demod_->setTuner(half, gateways_[half]);
    // Halves 0 to 3 go to ports 3, 1, 4 and 2.
    demod_->connectPort(bridge_, half, kTsPort[static_cast<std::size_t>(half)]);
  }
  bridge_.setI2cBus(&i2c_);
}

TwoPlusTwoBoard::~TwoPlusTwoBoard() {
  detach();
  demod_.reset();
  rt710Power_.reset();
}

// Derives the received frequency from the tuner's registers on each call, so it follows every
// retune. An LO of 600000 kHz gives 604063 with register 19 bit 4 set and 595937 with it clear.
std::uint32_t TwoPlusTwoBoard::r850RfKHz(int terrestrial) const {
  const R850Model::Registers r = r850s_[static_cast<std::size_t>(terrestrial)].registers();
  const double lo = R850Model::decodeSynthesiser(r).loKHz;
  if (lo <= 0) return 0;
  // Register 19 bit 4: the LO below the signal.
  const double rf = (r[19] & 0x10) ? lo + kR850IfKHz : lo - kR850IfKHz;
  return rf > 0 ? static_cast<std::uint32_t>(std::lround(rf)) : 0;
}

void TwoPlusTwoBoard::setLnbShort(bool shorted) { bridge_.setGpioInput(0, kLnbPowerGoodLine, !shorted); }

void TwoPlusTwoBoard::setR850Answers(int terrestrial, bool answers) {
  // Terrestrial input 1 is half 2; the caller must pass 0 or 1.
  const int half = terrestrial * 2;
  // This is a copy: clearing its device leaves the stored record whole, so a later call with true
  // restores the tuner.
  Tc90522Tuner gateway = gateways_[static_cast<std::size_t>(half)];
  if (!answers) gateway.device = nullptr;
  demod_->setTuner(half, gateway);
}

void TwoPlusTwoBoard::detach() {
  if (detached_) return;
  detached_ = true;
  for (int port : kTsPort) bridge_.setPortSource(port, nullptr);
  bridge_.setI2cBus(nullptr);
}

}  // namespace sim

// The product id appears twice, in the listed USB ids and as the board's argument, and the two
// must stay equal.
SIM_BOARD_MODEL(two_plus_two_nb8, {"two_plus_two:nb8", sim::TwoPlusTwoBoard::kVendorId,
                                   sim::TwoPlusTwoBoard::kProductIdNb8, "NB8-0001", {},
                                   sim::pluggedBoard<sim::TwoPlusTwoBoard, sim::TwoPlusTwoBoard::kProductIdNb8>});
SIM_BOARD_MODEL(two_plus_two_nb9, {"two_plus_two:nb9", sim::TwoPlusTwoBoard::kVendorId,
                                   sim::TwoPlusTwoBoard::kProductIdNb9, "NB9-0001", {},
                                   sim::pluggedBoard<sim::TwoPlusTwoBoard, sim::TwoPlusTwoBoard::kProductIdNb9>});
