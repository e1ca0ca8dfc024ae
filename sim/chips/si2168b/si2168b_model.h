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
// Commands with a response answer with valid fixed bytes (zeros where nothing is modelled) unless
// the test planted a reply, which then stands whole; 0x02 answers the part information chosen by a
// knob, 0x11 the revision with the die code, 0x14/0x15 set and read the property map, 0x88 and 0x12
// echo the pin modes. Commands without a response (0xC0 0x12, 0x0D, 0x38, 0x40 and 0x13) leave a
// bare CTS status to read; 0xC0 0x0D opens or closes the pass-through to the tuner (counted).
//
// Acquisition: the restart command (0x85) starts it on what property 0x100A asks for (MODULATION
// DVBT, DVBT2, or AUTO_DETECT with AUTO_DVB_T_T2 for either) at the frequency the tuner in front is
// set to (setTunerFrequency) and the bandwidth of the BW field. It locks `lockDelayMs` later when a
// stream is on air there with that bandwidth: the catalogue's DVB-T2 stream (OnAir), or a DVB-T
// carrier the scenario declares. With nothing on air the chip raises its fast no-signal flag (common
// status byte 1 bit 5) `noSignalDelayMs` after the restart, unless the scenario turns that off.
// While locked the common status (0x87) reports both lock flags and the modulation (2 or 7), and
// the standard's status (0xA0 or 0x50) its lock, the scenario's C/N in quarter dB and, on DVB-T2,
// the PLP count and current PLP; 0x53 answers the scenario's PLP list by index (zeros past its end)
// and 0x52 selects the current PLP (by hand: that id when listed; automatic: the first).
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

#include "sim/bridge/bridge_model.h"
#include "sim/chips/common/chip_power.h"
#include "sim/chips/common/on_air.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

struct Si2168BScenario {
  enum class Lock {
    kOnAir,  // locks when a stream is on air where the tuner is set
    kNever,  // never locks, and never says there is no signal
  };
  struct Plp {
    std::uint8_t id;
    std::uint8_t type;  // 3 bits
  };
  // A DVB-T carrier on air (the broadcast catalogue has DVB-T2 only).
  struct DvbtCarrier {
    std::uint32_t frequencyKHz;
    std::uint32_t bandwidthHz;
    std::uint16_t tsid;
  };
  Lock lock = Lock::kOnAir;
  std::uint32_t lockDelayMs = 0;
  bool noSignalFlag = true;
  std::uint32_t noSignalDelayMs = 0;
  std::uint8_t cnQuarterDb = 100;  // 25 dB
  std::vector<Plp> plps = {{0, 1}};
  std::vector<DvbtCarrier> dvbt;
};

class Si2168BModel final : public I2cDevice {
 public:
  enum class State { kReset, kBoot, kPatching, kRunning };
  // Which patch image the part information asks for; kNone reports pmajor '4', pminor '0', pbuild 2
  // with ROM id 3, which no image fits.
  enum class PartInfo { kPatch16_4_0b2, kPatch16_5_5b11, kPatch3_0b18, kNone };
  enum class Cts { kAtOnce, kAfterReads, kNever, kWithError };
  static constexpr int kErrorBytes = 7;

  // The modulation codes of the common status.
  static constexpr std::uint8_t kModulationDvbt = 2;
  static constexpr std::uint8_t kModulationDvbt2 = 7;
  // A tuner set within this distance of a DVB-T carrier's frequency receives it.
  static constexpr std::uint32_t kToleranceKHz = 1000;

  // `onAir` (not owned, may be shared) says what is on air; none: only the scenario's DVB-T.
  Si2168BModel(I2cBus& bus, std::uint8_t busNumber, std::uint8_t address, const OnAir* onAir = nullptr);
  ~Si2168BModel() override;
  Si2168BModel(const Si2168BModel&) = delete;
  Si2168BModel& operator=(const Si2168BModel&) = delete;

  void watchPower(BridgeModel& bridge, PowerLines lines);
  // Tells `bridge` that TS port `port` carries what this chip receives while its TS output is on.
  // Call at set-up, not from inside a transfer.
  void connectPort(BridgeModel& bridge, int port);
  // From the tuner in front (or the test): the frequency it is set to. A change drops the lock until
  // the next restart.
  void setTunerFrequency(std::uint32_t kHz);
  void setScenario(const Si2168BScenario& scenario);

  // Knobs.
  void setPartInfo(PartInfo info);
  void setDieCode(std::uint8_t die);
  void setCts(Cts mode, int reads = 0);  // kAfterReads: the first `reads` reads of a response lack CTS
  // Command `code` (first byte) is refused from now on, after `after` more of it were taken:
  // answered with ERR, without effect; nullopt: none.
  void refuseCommand(std::optional<std::uint8_t> code, int after = 0);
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
  bool locked() const;
  PortTuning portTuning() const;
  bool gateOpen() const;
  int gateOpenings() const;  // times the pass-through was opened since the last clearLog
  struct PlpSelection {
    std::uint8_t id;
    std::uint8_t mode;  // 0 automatic, 1 by hand
  };
  PlpSelection plpSelection() const;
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
  void fillReplyLocked(std::uint8_t code, std::span<const BYTE> command, std::vector<std::uint8_t>& r) const;
  std::uint16_t propertyLocked(std::uint16_t code, std::uint16_t otherwise) const;
  // What the acquisition has found by now.
  struct Reception {
    bool locked = false;
    bool noSignal = false;
    std::uint8_t modulation = 0;
    std::uint16_t tsid = 0;
  };
  Reception receptionLocked() const;
  std::uint8_t currentPlpLocked() const;

  I2cBus& bus_;
  std::uint8_t busNumber_;
  std::uint8_t address_;
  const OnAir* onAir_;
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
  std::optional<std::uint8_t> refusedCommand_;
  int refusedAfter_ = 0;
  bool refusing_ = false;  // the waiting response is a refusal
  Si2168BScenario scenario_;
  std::uint32_t tunerKHz_ = 0;
  std::optional<std::int64_t> acquisitionStart_;
  PlpSelection plp_{0, 0};
  bool gateOpen_ = false;
  int gateOpenings_ = 0;
};

}  // namespace sim
