// A model of the IT9133 ISDB-T demodulator (with its integrated tuner) as its driver sees it over
// I2C: command frames in, replies out.
//
// Frame written: [length = size - 1][command hi + processor x 16][command lo][sequence][payload]
// [checksum hi][checksum lo], the checksum the ones' complement of the big-endian 16-bit word sum of
// bytes 1 .. size-3 (an odd last byte is a high byte). A frame whose length byte or checksum does
// not hold is NAKed and counted (badFrames()). Every command but a firmware data piece (0x0021)
// leaves a reply [length][sequence][status][data][checksum] that the next read returns; a read
// longer than the held reply gets 0xFF (released bus) for the missing bytes.
//
// Commands (processor 0 unless noted):
//   0x0000  read registers, processor 0 or 8: {count, address length, address u32} -> count bytes
//   0x0001  write registers, processor 0 or 8: {count, address length, address u32, data}
//   0x0021  firmware data piece (no reply); 0x0024 / 0x0025 download start / end
//   0x0022  version query {1} -> u32 big-endian: 0 until booted
//   0x0023  boot: the chip runs when the bytes downloaded since power-on or since link 0xF103 was
//           last set to 7 (0x0029 segments and 0x0021 pieces, in order) equal the expected image
//           (setExpectedImage), or, without one, have the expected length (setExpectedImageLength)
//   0x0029  scatter write of one firmware segment
// Anything else, or a malformed payload, answers status kStatusBadCommand. An address of length
// 1 uses its low byte, any other length its low 16 bits.
//
// Registers: a link (processor 0) and an OFDM (processor 8) map of 64 K bytes each, zero at power-on
// except the presets (setPreset), which are the chip's identity and status and survive power loss.
// Default presets: link 0x1222 = 2 (version), 0x1223/0x1224 = 0x33/0x91 (chip 0x9133), 0x384F = 0,
// 0xD800 = 0; OFDM 0xEC86 = 0 (tuner type), 0xED03 = 6 (divider index), 0xED23/0xED24 = 0xA5/0x0F
// (calibration count 4005), 0xEC82 = 1. setZeroReads(p, a, k) makes register (p, a) read 0 for the
// next k read commands that cover it.
//
// Knobs on replies (setReplyFault): k replies (k < 0: every one), after n good ones, carry a bad
// checksum, a non-zero status byte, or lack their last byte. With power lines (watchPower) the chip NAKs while
// unpowered and comes back at power-on values: no firmware, registers at their presets.
//
// Demodulation: a write of 0 to OFDM 0x0000 (the end of a tune) acquires. The tuned frequency comes
// from the LO value the tune wrote (OFDM 0x015E/0x015F: band in bits 13..15, fraction below; band 0
// with a band code (OFDM 0x0160) above 0 is the top band), the tuner type's reference (OFDM 0xEC86)
// and the band's divider. With firmware running, a scenario that locks and an ISDB-T stream of the
// catalogue at that frequency (OnAir), the lock registers OFDM 0xF5A9 and 0xF9F3 read bit 0 set and
// the strength register OFDM 0x01C9 the scenario's strength; otherwise all three read 0. Power loss
// forgets the tune. OFDM 0x01C6 (register set wanted) is preset to 1; 0x0045 (halving) and 0x01DC
// (channel plan) read what was last written or preset. connectPort() tells the bridge what the
// chip's TS port carries.
//
// Locking: the model's own mutex, inside the bus's transfers and in the accessors; it calls
// nothing else while holding it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "sim/chips/common/chip_power.h"
#include "sim/chips/common/on_air.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

struct It9133Scenario {
  bool locks = true;           // locks after a tune to an ISDB-T channel on air
  std::uint8_t strength = 0x4B;  // OFDM 0x01C9 while locked
};

class It9133Model final : public I2cDevice {
 public:
  static constexpr std::uint8_t kLink = 0;
  static constexpr std::uint8_t kOfdm = 8;
  static constexpr std::uint8_t kStatusBadCommand = 0x02;
  static constexpr std::uint32_t kDefaultBootedVersion = 0x0C010200;

  enum class ReplyFault { kNone, kBadChecksum, kStatus, kShort };

  // One register write as the chip received it.
  struct RegisterWrite {
    std::uint8_t processor;
    std::uint32_t address;
    std::vector<std::uint8_t> data;
  };
  // One command frame as the chip received it.
  struct Command {
    std::uint16_t code;
    std::uint8_t processor;
    std::uint8_t sequence;
    std::vector<std::uint8_t> payload;
    std::size_t frameLength;
  };

  It9133Model();
  ~It9133Model() override;
  It9133Model(const It9133Model&) = delete;
  It9133Model& operator=(const It9133Model&) = delete;

  void watchPower(BridgeModel& bridge, PowerLines lines);
  // Forgets everything but the presets and the expected image, as a loss of power does.
  void powerLoss();

  // ---- set-up
  void setExpectedImage(std::span<const std::uint8_t> image);
  // Without an expected image: boots any download of exactly `length` bytes (0: none boots).
  void setExpectedImageLength(std::size_t length);
  void setBootedVersion(std::uint32_t version);
  void setPreset(std::uint8_t processor, std::uint16_t address, std::uint8_t value);
  void setZeroReads(std::uint8_t processor, std::uint16_t address, int reads);
  // From now on and after every power-on the tuner's calibration takes a while: the calibration
  // count (OFDM 0xED23/0xED24) and the ready flag (OFDM 0xEC82) read 0 for their first `reads` reads.
  void setCalibrationReads(int reads);
  // The fault hits the `count` replies that follow the next `after` good ones.
  void setReplyFault(ReplyFault fault, int count = 1, std::uint8_t status = 0x01, int after = 0);
  // What the chip locks to (null: nothing is on air) and how.
  void setOnAir(const OnAir* onAir);
  void setScenario(const It9133Scenario& scenario);
  // The bridge's TS `port` carries this chip's stream (call at set-up, not inside a transfer).
  void connectPort(BridgeModel& bridge, int port);

  // ---- observation
  std::uint8_t reg(std::uint8_t processor, std::uint16_t address) const;
  void setReg(std::uint8_t processor, std::uint16_t address, std::uint8_t value);
  bool booted() const;
  // Firmware images the chip started since the model was made, power losses included.
  int boots() const;
  // The frequency of the last acquisition (kHz, 0 before any since power-on) and its lock.
  std::uint32_t tunedKHz() const;
  bool locked() const;
  // The frequency of every acquisition since the model was made, power losses included.
  std::vector<std::uint32_t> acquisitions() const;
  PortTuning portTuning() const;
  std::uint32_t version() const;
  std::size_t downloadedBytes() const;
  int badFrames() const;
  std::vector<Command> commands() const;
  std::vector<RegisterWrite> writes() const;
  void clearLog();

  bool i2cWrite(std::span<const BYTE> data) override;
  bool i2cRead(std::span<BYTE> data) override;

  // The frame checksum (bytes 1 .. length-1 of `bytes`).
  static std::uint16_t checksum(std::span<const std::uint8_t> bytes);

 private:
  using Map = std::array<std::uint8_t, 0x10000>;

  void powerOnLocked();
  void armCalibrationLocked();
  void replyLocked(std::uint8_t sequence, std::uint8_t status, std::span<const std::uint8_t> data);
  void runLocked(const Command& c);
  void acquireLocked();
  std::uint32_t decodeLoLocked() const;
  Map* mapLocked(std::uint8_t processor);
  bool poweredLocked() const;

  std::unique_ptr<ChipPower> power_;
  mutable std::mutex mu_;
  std::unique_ptr<Map> link_;
  std::unique_ptr<Map> ofdm_;
  std::map<std::pair<std::uint8_t, std::uint16_t>, std::uint8_t> presets_;
  std::map<std::pair<std::uint8_t, std::uint16_t>, int> zeroReads_;
  std::vector<std::uint8_t> expectedImage_;
  std::size_t expectedLength_ = 0;
  std::vector<std::uint8_t> downloaded_;
  bool booted_ = false;
  int boots_ = 0;
  const OnAir* onAir_ = nullptr;
  It9133Scenario scenario_;
  std::uint32_t tunedKHz_ = 0;
  bool locked_ = false;
  std::vector<std::uint32_t> acquisitions_;
  int calibrationReads_ = 0;
  std::uint32_t bootedVersion_ = kDefaultBootedVersion;
  std::vector<std::uint8_t> reply_;
  ReplyFault fault_ = ReplyFault::kNone;
  int faultCount_ = 0;
  int faultAfter_ = 0;
  std::uint8_t faultStatus_ = 1;
  int badFrames_ = 0;
  std::vector<Command> commands_;
  std::vector<RegisterWrite> writes_;
};

}  // namespace sim
