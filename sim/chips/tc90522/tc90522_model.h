// A model of the TC90522 demodulator as its driver sees it on the bridge's I2C bus: four halves
// (position 0 OFDM 0, 1 PSK 0, 2 OFDM 1, 3 PSK 1) at (position + 16) x 2, that is 0x20, 0x22,
// 0x24 and 0x26, each a register file of 256 registers with a tuner gateway in front of its
// tuner.
//
// Register access: a write [register, data...] stores the data from that register on; a write
// [register] alone sets the read pointer; a read returns registers from the pointer on. What was
// written reads back, except the status registers, which read from the half's scenario:
//   OFDM  0x80      bit 3 set while not locked
//         0xB0      bits 0-3: 8 while locked, 2 while not (bits 4-7 as written)
//         0x8B-8D   the scenario's C/N monitor, 24 bits, most significant first
//         0xA0-A2   the scenario's error count, 24 bits
//         0xA8-A9   the scenario's measuring period, 16 bits
//   PSK   0xC3      bit 4 set while not locked
//         0xBC-BD   the scenario's C/N monitor, 16 bits
//         0xEB-ED   the scenario's error count, 24 bits
//
// Acquisition: an OFDM half starts it with a write to 0x01 while 0x23 bit 0 is clear and stops it
// when 0x23 bit 0 is set (the reset writes 0x23 = 0x4D, the channel search 0x23 = 0x4C then
// 0x01); a PSK half starts it with a write of 0x03 bit 0 while 0x0A is not 0 and stops it when
// 0x0A is written 0 (the reset writes 0x0A = 0x00, the search 0x0A = 0xFF ... 0x03 = 0x01). A
// half with the scenario kOnAir locks while acquisition runs and the frequency its tuner
// received when acquisition started is on air for the half's network (OnAir: ISDB-T on OFDM,
// ISDB-S on PSK); kLocked and kNever ignore all that.
//
// Tuner gateway: a write [0xFE, address, data...] to a half passes data to the half's tuner when
// address is the tuner's (any other address is NAKed); [0xFE, address | 1] arms a read, and the
// next read from the half comes from the tuner, each byte with its bit order reversed, as the
// chip's gateway delivers it. The tuner model therefore answers in register order: keep an
// R850Model at its default WireBitOrder::kAsRegister behind this gateway. Any other write to the
// half disarms the read.
//
// Faults: setNakRegister makes a half NAK the register writes that would store one register.
//
// Power: with power lines (watchPower) the chip NAKs while unpowered and comes back at power-on
// values (every register 0, nothing acquiring, no read armed).
//
// Locking: the chip's own mutex, inside the bus's transfers and in the accessors. A transfer
// forwarded to a tuner, and the question what the tuner receives, are made without it (lock
// order: bridge, tuner, demodulator).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/bridge/bridge_model.h"
#include "sim/chips/common/chip_power.h"
#include "sim/chips/common/on_air.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

struct Tc90522Scenario {
  enum class Lock {
    kOnAir,   // locks while acquiring a frequency that is on air
    kLocked,  // reads locked whatever was written
    kNever,   // never locks
  };
  Lock lock = Lock::kOnAir;
  std::uint32_t cn = 0;      // C/N monitor (OFDM 24 bits, PSK 16 bits)
  std::uint32_t errors = 0;  // error count, 24 bits
  std::uint16_t period = 0;  // OFDM measuring period
};

// The tuner behind a half's gateway.
struct Tc90522Tuner {
  std::uint8_t address = 0;    // its write address (0xF8 R850, 0xF4 RT710)
  I2cDevice* device = nullptr;  // not owned
  // What it receives now, in kHz (none: nothing). Asked without the demodulator's lock.
  std::function<std::optional<std::uint32_t>()> tunedKHz;
};

class Tc90522Model {
 public:
  static constexpr int kHalves = 4;
  static constexpr std::uint8_t kDefaultBus = 2;
  static constexpr std::uint8_t kGatewayPrefix = 0xFE;
  static constexpr std::uint8_t kR850Address = 0xF8;
  static constexpr std::uint8_t kRT710Address = 0xF4;

  static constexpr std::uint8_t addressOf(int half) { return static_cast<std::uint8_t>((half + 16) * 2); }
  static constexpr bool isPsk(int half) { return (half & 1) != 0; }

  // One register write a half took (gateway messages are not register writes).
  struct Write {
    int half;
    std::uint8_t reg;
    std::uint8_t value;
    bool operator==(const Write&) const = default;
  };

  // Attaches the four halves to `bus` at (busNumber, 0x20..0x26). `onAir` (not owned, may be
  // shared) says what is on air; none: nothing locks on air.
  Tc90522Model(I2cBus& bus, const OnAir* onAir, std::uint8_t busNumber = kDefaultBus);
  ~Tc90522Model();
  Tc90522Model(const Tc90522Model&) = delete;
  Tc90522Model& operator=(const Tc90522Model&) = delete;

  // ---- wiring (at set-up)
  void setTuner(int half, Tc90522Tuner tuner);
  void watchPower(BridgeModel& bridge, PowerLines lines);
  // TS port `port` carries what `half` receives.
  void connectPort(BridgeModel& bridge, int half, int port);

  // ---- knobs
  void setScenario(int half, const Tc90522Scenario& scenario);
  // NAKs every register write to `half` that would store `reg` (none: clears), storing nothing.
  void setNakRegister(int half, std::optional<std::uint8_t> reg);

  // ---- what a test looks at
  std::uint8_t reg(int half, std::uint8_t reg) const;
  std::vector<Write> writes() const;
  void clearWrites();
  bool acquiring(int half) const;
  bool locked(int half) const;
  PortTuning portTuning(int half) const;

 private:
  class Face final : public I2cDevice {
   public:
    Face(Tc90522Model& chip, int half) : chip_(chip), half_(half) {}
    bool i2cWrite(std::span<const BYTE> data) override { return chip_.write(half_, data); }
    bool i2cRead(std::span<BYTE> data) override { return chip_.read(half_, data); }

   private:
    Tc90522Model& chip_;
    int half_;
  };
  struct Half {
    std::array<std::uint8_t, 256> registers{};
    std::uint8_t pointer = 0;
    bool readArmed = false;
    bool acquiring = false;
    std::optional<std::uint32_t> acquiredKHz;
    Tc90522Scenario scenario;
    Tc90522Tuner tuner;
    std::optional<std::uint8_t> nakRegister;
  };

  bool write(int half, std::span<const BYTE> data);
  bool read(int half, std::span<BYTE> data);
  bool forwardToTuner(int half, std::span<const BYTE> data);
  void powerOnLocked();
  bool poweredLocked() const;
  void storeLocked(int half, std::uint8_t reg, std::uint8_t value, std::optional<std::uint32_t> tunedKHz);
  std::uint8_t loadLocked(int half, std::uint8_t reg) const;
  bool lockedLocked(int half) const;

  I2cBus& bus_;
  const OnAir* onAir_;
  std::uint8_t busNumber_;
  std::array<std::unique_ptr<Face>, kHalves> faces_;
  std::unique_ptr<ChipPower> power_;

  mutable std::mutex mu_;
  std::array<Half, kHalves> halves_;
  std::vector<Write> writes_;
};

}  // namespace sim
