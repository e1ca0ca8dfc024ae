// A model of the HELENE terrestrial and satellite tuner as its driver sees it: a flat map of 256
// registers at one address, reachable only through its Sony demodulator's I2C repeater.
//
// A write [register, data...] stores the data from that register on; a write [register] alone sets
// the read pointer; a read returns bytes from the pointer on. What was written reads back, except:
//   0x7F   identity (upper four bits 0x1 on this chip; setIdentity for another)
//   0x1A   start-up status, 0 unless a test sets a failure (setInitStatus)
//   0x19   a calibration reading, 0x5A at power-on
// Rules:
//   a write that covers 0x72 (the terrestrial block 0x68..0x78): the tuner is set to the 20-bit
//       frequency in kHz of 0x70..0x72 (low, middle, bits 16..19 in the low nibble of 0x72)
//   a write that covers 0x12 (the satellite block 0x04..0x15): the tuner is set to the 20-bit
//       count of 4 kHz steps in 0x10..0x12 (the frequency after the dish's converter, which the
//       broadcast catalogue adds back: BS1 at 11,727.48 MHz is 1,049,480 kHz here)
//   a write of 0x15 to 0x5E (terrestrial to sleep) or of 0x14 to 0x0C (satellite to sleep):
//       the tuner receives nothing
// Each change is told to the demodulator model (SonyDemodModel::setTunerFrequency), outside this
// model's own lock, so the demodulator locks on what is on air at that frequency.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "sim/chips/common/chip_power.h"
#include "sim/chips/sony/sony_demod_model.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

class HeleneModel final : public I2cDevice {
 public:
  static constexpr std::uint8_t kAddress = 0xC0;
  static constexpr std::uint8_t kIdentity = 0x10;

  // One write transfer as the chip took it: the first register and the bytes from it on.
  struct Write {
    std::uint8_t reg;
    std::vector<std::uint8_t> data;
    bool operator==(const Write&) const = default;
  };
  enum class Band { kNone, kTerrestrial, kSatellite };

  // Attaches at (busNumber, address) behind `demod`'s repeater; the demodulator and the bus must
  // outlive this.
  HeleneModel(I2cBus& bus, std::uint8_t busNumber, SonyDemodModel& demod, std::uint8_t address = kAddress);
  ~HeleneModel() override;
  HeleneModel(const HeleneModel&) = delete;
  HeleneModel& operator=(const HeleneModel&) = delete;

  // The chip's supply and reset lines on `bridge`'s GPIO (bridge must outlive the chip).
  void watchPower(BridgeModel& bridge, PowerLines lines);

  // ---- knobs
  void setIdentity(std::uint8_t value);
  void setInitStatus(std::uint8_t value);

  // ---- what a test looks at
  std::uint8_t reg(std::uint8_t reg) const;
  std::vector<Write> writes() const;
  void clearWrites();
  int transfers() const;  // every transfer that reached the chip, reads included
  Band band() const;
  // What the tuner is set to, in kHz (satellite: after the dish's converter); 0 when it receives
  // nothing.
  std::uint32_t tunedKHz() const;

  bool i2cWrite(std::span<const BYTE> data) override;
  bool i2cRead(std::span<BYTE> data) override;

 private:
  void powerOnLocked();

  I2cBus& bus_;
  std::uint8_t busNumber_;
  std::uint8_t address_;
  SonyDemodModel& demod_;
  std::unique_ptr<ChipPower> power_;

  mutable std::mutex mu_;
  std::vector<std::uint8_t> registers_ = std::vector<std::uint8_t>(256);
  std::uint8_t pointer_ = 0;
  std::uint8_t identity_ = kIdentity;
  std::uint8_t initStatus_ = 0;
  Band band_ = Band::kNone;
  std::uint32_t tunedKHz_ = 0;
  std::vector<Write> writes_;
  int transfers_ = 0;
};

}  // namespace sim
