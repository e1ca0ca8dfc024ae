// A model of the Si2168B demodulator as its driver sees it: a command/response machine on one I2C
// address. A write is a command (its code first); a read returns the response of the last command,
// its first byte the status byte with CTS (bit 7) and ERR (bit 6).
//
// States:
//   reset     the supply is off or the reset line held (watchPower): every transfer is NAKed; power
//             coming back enters boot with the properties cleared
//   boot      the ROM waits for the start-clock (0xC0 0x12) and power-up (0xC0 0x06) commands; until
//             power-up no other command is answered (reads show no CTS)
//   patching  after the part information (0x02): writes that are not commands are patch lines, each
//             answered with CTS; the lines are counted and, when the test gave the image, checked
//             one by one against it. Patch bytes are opaque and may look like a command: a write
//             that is the expected image's next line is a line; without an expected image, a write
//             with a command's code and length is taken as that command, so tests of whole images
//             give the image (expectPatch)
//   running   after start firmware (0x01)
// Commands with a response answer with zeros of the response's length unless the test planted a
// reply; 0x02 answers the part information chosen by a knob, 0x11 the revision with the die code,
// 0x14/0x15 set and read the property map. Commands without a response (0xC0 0x12, 0x0D, 0x38, 0x40
// and 0x13) leave a bare CTS status to read.
// CTS knob: at once, after k reads of each response, never, or with ERR (then one 7-byte read of
// error bytes follows).
//
// Locking: the model's own mutex, inside the bus's transfers and in the accessors; it calls nothing
// else while holding it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/chips/common/chip_power.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

class Si2168BModel final : public I2cDevice {
 public:
  enum class State { kReset, kBoot, kPatching, kRunning };
  // Which patch image the part information asks for; kNone reports pmajor '4', pminor '0', pbuild 2
  // with ROM id 3, which no image fits.
  enum class PartInfo { kPatch16_4_0b2, kPatch16_5_5b11, kPatch3_0b18, kNone };
  enum class Cts { kAtOnce, kAfterReads, kNever, kWithError };
  static constexpr int kErrorBytes = 7;

  Si2168BModel(I2cBus& bus, std::uint8_t busNumber, std::uint8_t address);
  ~Si2168BModel() override;
  Si2168BModel(const Si2168BModel&) = delete;
  Si2168BModel& operator=(const Si2168BModel&) = delete;

  void watchPower(BridgeModel& bridge, PowerLines lines);

  // Knobs.
  void setPartInfo(PartInfo info);
  void setDieCode(std::uint8_t die);
  void setCts(Cts mode, int reads = 0);  // kAfterReads: the first `reads` reads of a response lack CTS
  // The reply bytes after the status byte of command `code` (cut or padded to the response length).
  void plantReply(std::uint8_t code, std::vector<std::uint8_t> bytes);
  // The image the host should send, line by line (each line the bytes of one patch write).
  void expectPatch(std::vector<std::vector<std::uint8_t>> lines);
  // NAK the write of patch line n (1-based) from now on; 0: none.
  void failPatchLine(int n);
  void setProperty(std::uint16_t code, std::uint16_t value);

  // What the host did.
  State state() const;
  int patchLines() const;       // patch lines received since the last part information
  int patchMismatches() const;  // of them, lines unlike the expected image (or beyond its end)
  // Every expected line arrived in order and unchanged, and the firmware was started.
  bool patchComplete() const;
  std::optional<std::uint16_t> property(std::uint16_t code) const;
  struct PropertyWrite {
    std::uint16_t code;
    std::uint16_t value;
    bool operator==(const PropertyWrite&) const = default;
  };
  std::vector<PropertyWrite> propertyWrites() const;
  // Every write since the last clearLog, patch lines included.
  std::vector<std::vector<std::uint8_t>> writes() const;
  void clearLog();

  bool i2cWrite(std::span<const BYTE> data) override;
  bool i2cRead(std::span<BYTE> data) override;

 private:
  void powerOnLocked();
  bool poweredLocked() const;
  bool commandLocked(std::span<const BYTE> data);
  void respondLocked(std::vector<std::uint8_t> response);
  std::vector<std::uint8_t> replyLocked(std::uint8_t code, std::size_t length) const;

  I2cBus& bus_;
  std::uint8_t busNumber_;
  std::uint8_t address_;
  std::unique_ptr<ChipPower> power_;

  mutable std::mutex mu_;
  State state_ = State::kBoot;
  bool poweredUp_ = false;
  bool patched_ = false;
  PartInfo partInfo_ = PartInfo::kPatch16_4_0b2;
  std::uint8_t die_ = 1;
  Cts cts_ = Cts::kAtOnce;
  int ctsAfter_ = 0;
  std::map<std::uint8_t, std::vector<std::uint8_t>> planted_;
  std::vector<std::vector<std::uint8_t>> expected_;
  int failPatchLine_ = 0;
  int patchLines_ = 0;
  int patchMismatches_ = 0;
  std::map<std::uint16_t, std::uint16_t> properties_;
  std::vector<PropertyWrite> propertyWrites_;
  std::vector<std::vector<std::uint8_t>> writes_;
  // The response waiting to be read, the reads it has had, and error bytes owed after ERR.
  std::vector<std::uint8_t> response_;
  bool answered_ = false;  // false while the chip is not up: reads show no CTS
  int responseReads_ = 0;
  bool errorBytesOwed_ = false;
};

}  // namespace sim
