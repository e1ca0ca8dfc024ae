// A model of the Sony ISDB-T/ISDB-S demodulator as its driver sees it on the bridge's I2C bus.
//
// Two register spaces: the demodulation space at the chip's address and the control space at
// address + 4. Each is 256 banks of 256 registers; register 0x00 of a space selects the bank for
// every later access to that space. A write [register, data...] stores the data from that register
// on (register 0x00 selecting the bank as it goes); a write [register] alone sets the read pointer;
// a read returns bytes from the pointer on. What was written reads back, except where a rule below
// computes the value.
//
// Rules (bank/register, demodulation space unless marked control):
//   control 00/0x08 bit 0  the I2C repeater: opens tunerGate(), behind which the tuner answers
//   control 00/0x17        the active system: 0x06 ISDB-T, 0x0C ISDB-S, anything else none
//   00/0xFD (both spaces)  chip id, 0x90 unless a test sets another (setChipId)
//   00/0xFE <- bit 0 set   soft reset: acquisition starts (again) on the active system
//   00/0xC3                1 holds the output off; lock needs it 0
//   00/0x81, 00/0xC4       TS output lines: floated (Hi-Z) bits in 0x81, line selection in 0xC4
//   60/0x10                ISDB-T status: bit 0 tune lock, bit 1 demodulator lock, bit 4 cannot lock
//   60/0x28, 0x29          ISDB-T C/N word, while locked
//   A0/0x10..0x12          ISDB-S status: 0x12 bit 6 tune lock, bit 5 demodulator lock (0x10 bit 5 too)
//   A1/0x10..0x12          ISDB-S C/N: 0x10 bit 0 valid while locked, 13-bit value in 0x11..0x12
//   C0/0xE9..0xEB          ISDB-S stream wanted: TSID high, low, type (0 TSID, 1 relative number)
//
// Lock: acquisition started on an active system, output not held off, and the tuner behind the
// gate (setTunerFrequency) set to a stream on air for that system's network (OnAir), with the
// wanted TSID on satellite; it comes `lockDelayMs` after the soft reset, unless the scenario says
// never or cannot-lock. Power-on values: every register 0, TS lines floated (0x81 = 0xFF), gate
// closed, no system. With power lines (watchPower) the chip NAKs while unpowered and comes back at
// power-on values.
//
// Locking: the chip's own mutex, taken inside the bus's transfers (under the bridge's lock) and by
// the test accessors; the model never calls the bus, the bridge or its tuner while holding it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/bridge/bridge_model.h"
#include "sim/chips/common/chip_power.h"
#include "sim/chips/common/on_air.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

struct SonyScenario {
  enum class Lock {
    kOnAir,       // locks when what the tuner is set to is on air
    kNever,       // never locks
    kCannotLock,  // ISDB-T reports that it cannot lock as soon as acquisition starts
  };
  Lock lock = Lock::kOnAir;
  std::uint32_t lockDelayMs = 0;
  std::uint16_t isdbtCn = 0x0200;  // C/N word of 60/0x28..0x29 while locked
  std::uint16_t isdbsCn = 221;     // 13-bit C/N value of A1/0x11..0x12 while locked
};

class SonyDemodModel {
 public:
  enum class Space { kDemod, kControl };
  enum class System { kNone, kIsdbT, kIsdbS };

  static constexpr std::uint8_t kChipId = 0x90;
  static constexpr std::uint8_t kControlOffset = 4;

  // One register write as the chip took it (bank selects included, as writes to register 0x00 in
  // the bank they leave).
  struct Write {
    Space space;
    std::uint8_t bank;
    std::uint8_t reg;
    std::uint8_t value;
    bool operator==(const Write&) const = default;
  };

  // Attaches both spaces to `bus` at (busNumber, demodAddress) and (busNumber, demodAddress + 4).
  // `onAir` (not owned, may be shared by several chips) says what is on air; none: nothing locks.
  SonyDemodModel(I2cBus& bus, std::uint8_t busNumber, std::uint8_t demodAddress, const OnAir* onAir);
  ~SonyDemodModel();
  SonyDemodModel(const SonyDemodModel&) = delete;
  SonyDemodModel& operator=(const SonyDemodModel&) = delete;

  // ---- wiring
  // The repeater towards the tuner: attach the tuner model with I2cBus::attachGated behind it.
  const I2cGate& tunerGate() const { return gate_; }
  // The chip's supply and reset lines on `bridge`'s GPIO (bridge must outlive the chip).
  void watchPower(BridgeModel& bridge, PowerLines lines);
  // Tells `bridge` that TS port `port` carries what this chip receives (PortTuning: lock, tuned
  // kHz, TSID). Call at set-up, not from inside a transfer.
  void connectPort(BridgeModel& bridge, int port);

  // ---- from the tuner behind the gate: the frequency it is set to (kHz; satellite: after the
  // dish's converter). A change drops the lock until the next soft reset.
  void setTunerFrequency(std::uint32_t kHz);

  // ---- knobs
  void setChipId(std::uint8_t id);
  void setScenario(const SonyScenario& scenario);

  // ---- what a test looks at
  std::uint8_t reg(Space space, std::uint8_t bank, std::uint8_t reg) const;
  std::vector<Write> writes() const;
  void clearWrites();
  System activeSystem() const;
  bool locked() const;
  bool powered() const;
  PortTuning portTuning() const;

 private:
  class Face final : public I2cDevice {
   public:
    Face(SonyDemodModel& chip, Space space) : chip_(chip), space_(space) {}
    bool i2cWrite(std::span<const BYTE> data) override { return chip_.write(space_, data); }
    bool i2cRead(std::span<BYTE> data) override { return chip_.read(space_, data); }

   private:
    SonyDemodModel& chip_;
    Space space_;
  };
  struct SpaceState {
    std::vector<std::uint8_t> registers = std::vector<std::uint8_t>(256 * 256);  // [bank * 256 + reg]
    std::uint8_t bank = 0;
    std::uint8_t pointer = 0;
  };

  bool write(Space space, std::span<const BYTE> data);
  bool read(Space space, std::span<BYTE> data);
  void powerOnLocked();
  void storeLocked(Space space, std::uint8_t reg, std::uint8_t value);
  std::uint8_t loadLocked(Space space, std::uint8_t reg) const;
  std::uint8_t& at(Space space, std::uint8_t bank, std::uint8_t reg);
  std::uint8_t at(Space space, std::uint8_t bank, std::uint8_t reg) const;
  System systemLocked() const;
  // What the tuner receives now on the active system: the stream and whether the chip is locked.
  struct Reception {
    bool locked = false;
    bool cannotLock = false;
    std::uint16_t tsid = 0;
  };
  Reception receptionLocked() const;
  bool outputDrivenLocked() const;

  I2cBus& bus_;
  std::uint8_t busNumber_;
  std::uint8_t demodAddress_;
  const OnAir* onAir_;
  Face demodFace_{*this, Space::kDemod};
  Face controlFace_{*this, Space::kControl};
  I2cGate gate_;
  std::unique_ptr<ChipPower> power_;

  mutable std::mutex mu_;
  std::array<SpaceState, 2> spaces_;
  std::uint8_t chipId_ = kChipId;
  SonyScenario scenario_;
  std::uint32_t tunerKHz_ = 0;
  std::optional<std::int64_t> acquisitionStart_;  // clock time of the soft reset
  std::vector<Write> writes_;
};

}  // namespace sim
