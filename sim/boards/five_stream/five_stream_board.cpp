/*
 * Builds a simulated receiver whose five demodulator and tuner pairs sit behind one bridge, in one
 * of three wirings. The constructor looks up the slot table and product id, fills the bridge's
 * configuration block, sets the idle input levels, then creates the chips slot by slot and hands
 * over the I2C bus last. Commands reach the chips through the bridge and that bus, and streams
 * come back through the TS port each slot names. detach() cuts both links while the bridge still
 * exists.
 */
#include "sim/boards/five_stream/five_stream_board.h"

#include "platform/win32/clock.h"
#include "sim/boards/board_models.h"
#include "sim/boards/board_usb.h"

namespace sim {

namespace {

BridgeModel::Config bridgeConfig() { return {}; }

}  // namespace

// Rows are {demodulator address, bus, TS port}. An address may repeat only on the other bus, as
// 0xD8 does on 1 and 3, and each table uses ports 0 to 4 once. An unknown wiring gets the
// kVolqk2nb9 table, and productId() falls back the same way.
std::array<FiveStreamBoard::Slot, FiveStreamBoard::kSlots> FiveStreamBoard::slots(Wiring wiring) {
  switch (wiring) {
    case Wiring::kVolqk7nb: return {{{0xCA, 3, 0}, {0xD8, 1, 1}, {0xC8, 1, 2}, {0xD8, 3, 3}, {0xC8, 3, 4}}};
    case Wiring::kVolqk7r: return {{{0xCA, 3, 4}, {0xD8, 1, 3}, {0xC8, 1, 1}, {0xD8, 3, 2}, {0xC8, 3, 0}}};
    case Wiring::kVolqk2nb9:
    default: return {{{0xCA, 1, 0}, {0xC8, 1, 1}, {0xD8, 1, 2}, {0xD8, 3, 3}, {0xC8, 3, 4}}};
  }
}

std::uint16_t FiveStreamBoard::productId(Wiring wiring) {
  switch (wiring) {
    case Wiring::kVolqk7nb: return 0x0252;
    case Wiring::kVolqk7r: return 0x0253;
    case Wiring::kVolqk2nb9:
    default: return 0x024E;
  }
}

FiveStreamBoard::FiveStreamBoard(Wiring wiring, const OnAir* onAir)
    : slots_(slots(wiring)),
      ownOnAir_(),
      onAir_(onAir ? onAir : &ownOnAir_),
      bridge_(bridgeConfig()),
      device_(bridge_, boardUsbConfig(kVendorId, productId(wiring))) {
  BridgeModel::ConfigurationBlock block;
  block.vendorId = kVendorId;
  block.productId = productId(wiring);
  block.demodulators = {kSlots, 0, 0, 0};
  block.chipTypes = {4, 4, 4, 4};
  block.otherChipType = 4;
  bridge_.setConfiguration(block);
  // Pull-ups: the backend starts unpowered and out of reset; the LNB reports power good.
  bridge_.setGpioInput(0, kSupplyLine, true);
  bridge_.setGpioInput(0, kResetLine, true);
  bridge_.setGpioInput(0, kLnbPowerGoodLine, true);
  // With any other clock the cast gives null and no transfer time is set.
  if (auto* clock = dynamic_cast<win32::VirtualClock*>(&win32::currentClock()))
    i2c_.setTimePerTransfer(clock, kTicksPerTransfer);
  const PowerLines lines{.chip = 0, .supplyLine = kSupplyLine, .supplyOnLevel = false, .resetLine = kResetLine,
                         .resetActiveLevel = false};
  for (int n = 0; n < kSlots; ++n) {
    demods_[n] = std::make_unique<SonyDemodModel>(i2c_, slots_[n].bus, slots_[n].demodAddress, onAir_);
    // The tuner is built on its demodulator, so the demodulator has to exist first. Since tuners_
    // is declared after demods_, the tuners are also destroyed first.
    tuners_[n] = std::make_unique<HeleneModel>(i2c_, slots_[n].bus, *demods_[n]);
    demods_[n]->watchPower(bridge_, lines);
    tuners_[n]->watchPower(bridge_, lines);
    demods_[n]->connectPort(bridge_, slots_[n].tsPort);
  }
  bridge_.setI2cBus(&i2c_);
}

FiveStreamBoard::~FiveStreamBoard() { detach(); }

void FiveStreamBoard::setLnbShort(bool shorted) { bridge_.setGpioInput(0, kLnbPowerGoodLine, !shorted); }

void FiveStreamBoard::detach() {
  // The destructor calls this again after an explicit detach(), so a second call must change
  // nothing.
  if (detached_) return;
  detached_ = true;
  for (const Slot& s : slots_) bridge_.setPortSource(s.tsPort, nullptr);
  bridge_.setI2cBus(nullptr);
}

}  // namespace sim

// The models a host attaches: one per wiring, each with its product's USB ids.
SIM_BOARD_MODEL(five_stream_2nb9,
                {"five_stream:2nb9", sim::FiveStreamBoard::kVendorId,
                 sim::FiveStreamBoard::productId(sim::FiveStreamBoard::Wiring::kVolqk2nb9), "2NB9-0001", {},
                 sim::pluggedBoard<sim::FiveStreamBoard, sim::FiveStreamBoard::Wiring::kVolqk2nb9>});
SIM_BOARD_MODEL(five_stream_7nb,
                {"five_stream:7nb", sim::FiveStreamBoard::kVendorId,
                 sim::FiveStreamBoard::productId(sim::FiveStreamBoard::Wiring::kVolqk7nb), "7NB-0001", {},
                 sim::pluggedBoard<sim::FiveStreamBoard, sim::FiveStreamBoard::Wiring::kVolqk7nb>});
SIM_BOARD_MODEL(five_stream_7r,
                {"five_stream:7r", sim::FiveStreamBoard::kVendorId,
                 sim::FiveStreamBoard::productId(sim::FiveStreamBoard::Wiring::kVolqk7r), "7R-0001", {},
                 sim::pluggedBoard<sim::FiveStreamBoard, sim::FiveStreamBoard::Wiring::kVolqk7r>});
