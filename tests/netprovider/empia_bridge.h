// A device on the Empia USB bridge, as the vendor library (CBDA2800 stand-in) and the tuner fake's
// private set reach it: registers, USB ids, an I2C write log and readable I2C data, the GPIO
// word, queued 5-byte infrared reads, an EEPROM with its chunk selection. Attached to the library
// for its lifetime.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "outside/bda2800/bda2800.h"

namespace nptest {

class EmpiaBridgeModel final : public bda2800::SimulatedBridge {
 public:
  EmpiaBridgeModel() { bda2800::attachSimulatedBridge(this); }
  ~EmpiaBridgeModel() override { bda2800::attachSimulatedBridge(nullptr); }

  struct I2cWrite {
    BYTE address;
    BYTE reg;
    std::vector<BYTE> bytes;
    bool operator==(const I2cWrite&) const = default;
  };

  // ---- the library's calls
  LONG regRead(BYTE reg, int count, BYTE* value) override;
  LONG deviceVidPid(WORD* vendor, WORD* product) override;
  LONG i2cWrite(BYTE address, BYTE reg, int count, const BYTE* value) override;
  // The next queued reading; with none queued, the last one again (the receiver keeps its last
  // frame and toggle until a new key comes).
  LONG infraredData5(BYTE* data5) override;
  LONG gpioRead(DWORD* word) override;
  LONG gpioWrite(DWORD word) override;

  // ---- the private set's EEPROM, I2C and GPIO ids
  bool eepromSelect(ULONG area, ULONG address, ULONG length);
  bool eepromRead(BYTE* chunk64);
  bool eepromWrite(const BYTE* chunk64);
  void i2cPreset(const BYTE* preset3);
  bool i2cBlockWrite(const BYTE* data64);
  bool i2cBlockRead(BYTE* data64);
  void gpioLine(bool high);

  // ---- state and scripts (take the lock through these)
  std::map<BYTE, BYTE> registers;
  WORD vendorId = 0x0511;
  WORD productId = 4098;
  DWORD gpio = 0;
  std::deque<std::array<BYTE, 5>> infrared;
  std::array<BYTE, 5> lastInfrared{};
  std::vector<I2cWrite> i2cLog;
  LONG failI2c = 0;   // non-zero: I2C writes answer it
  LONG failGpio = 0;  // non-zero: GPIO reads and writes answer it
  std::vector<DWORD> gpioWrites;
  // EEPROM: the selections in order, and the bytes per area.
  struct Selection {
    ULONG area, address, length;
    bool operator==(const Selection&) const = default;
  };
  std::vector<Selection> selections;
  std::map<ULONG, std::vector<BYTE>> eeprom;  // 512 bytes per area once touched
  std::array<BYTE, 3> preset{};
  std::vector<std::vector<BYTE>> i2cBlocks;
  std::array<BYTE, 64> i2cReadData{};
  std::vector<bool> gpioLines;  // high/low requests in order

  std::mutex mu;

 private:
  std::vector<BYTE>& area(ULONG a);
  Selection selected_{};
};

}  // namespace nptest
