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
//           (setExpectedImage)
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
#include "sim/usb/i2c_bus.h"

namespace sim {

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
  void setBootedVersion(std::uint32_t version);
  void setPreset(std::uint8_t processor, std::uint16_t address, std::uint8_t value);
  void setZeroReads(std::uint8_t processor, std::uint16_t address, int reads);
  // The fault hits the `count` replies that follow the next `after` good ones.
  void setReplyFault(ReplyFault fault, int count = 1, std::uint8_t status = 0x01, int after = 0);

  // ---- observation
  std::uint8_t reg(std::uint8_t processor, std::uint16_t address) const;
  void setReg(std::uint8_t processor, std::uint16_t address, std::uint8_t value);
  bool booted() const;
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
  void replyLocked(std::uint8_t sequence, std::uint8_t status, std::span<const std::uint8_t> data);
  void runLocked(const Command& c);
  Map* mapLocked(std::uint8_t processor);
  bool poweredLocked() const;

  std::unique_ptr<ChipPower> power_;
  mutable std::mutex mu_;
  std::unique_ptr<Map> link_;
  std::unique_ptr<Map> ofdm_;
  std::map<std::pair<std::uint8_t, std::uint16_t>, std::uint8_t> presets_;
  std::map<std::pair<std::uint8_t, std::uint16_t>, int> zeroReads_;
  std::vector<std::uint8_t> expectedImage_;
  std::vector<std::uint8_t> downloaded_;
  bool booted_ = false;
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
