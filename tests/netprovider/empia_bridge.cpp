/*
 * Answers bridge calls from scripted state and logs the I2C and GPIO writes, so that a test can
 * feed readings in and inspect what was sent. Each public method defined here takes mu for its
 * whole body, so none may call another. The EEPROM calls depend on order: a select sets the window
 * that later reads and writes use.
 */
#include "tests/netprovider/empia_bridge.h"

#include <algorithm>
#include <cstring>

namespace nptest {

namespace {
constexpr std::size_t kAreaBytes = 512;
}

LONG EmpiaBridgeModel::regRead(BYTE reg, int count, BYTE* value) {
  std::lock_guard g(mu);
  for (int i = 0; i < count; ++i) {
    auto it = registers.find(static_cast<BYTE>(reg + i));
    // A register with no entry reads 0, and the number wraps in a byte: reg 0xFF with count 2
    // reads 0xFF, then 0x00.
    value[i] = it == registers.end() ? 0 : it->second;
  }
  return 0;
}

LONG EmpiaBridgeModel::deviceVidPid(WORD* vendor, WORD* product) {
  std::lock_guard g(mu);
  *vendor = vendorId;
  *product = productId;
  return 0;
}

LONG EmpiaBridgeModel::i2cWrite(BYTE address, BYTE reg, int count, const BYTE* value) {
  std::lock_guard g(mu);
  if (failI2c) return failI2c;
  i2cLog.push_back({address, reg, std::vector<BYTE>(value, value + count)});
  return 0;
}

LONG EmpiaBridgeModel::infraredData5(BYTE* data5) {
  std::lock_guard g(mu);
  if (!infrared.empty()) {
    lastInfrared = infrared.front();
    infrared.pop_front();
  }
  std::memcpy(data5, lastInfrared.data(), lastInfrared.size());
  return 0;
}

LONG EmpiaBridgeModel::gpioRead(DWORD* word) {
  std::lock_guard g(mu);
  if (failGpio) return failGpio;
  *word = gpio;
  return 0;
}

LONG EmpiaBridgeModel::gpioWrite(DWORD word) {
  std::lock_guard g(mu);
  if (failGpio) return failGpio;
  gpio = word;
  gpioWrites.push_back(word);
  return 0;
}

// The caller must hold mu. A new area is filled with zeros.
std::vector<BYTE>& EmpiaBridgeModel::area(ULONG a) {
  auto& bytes = eeprom[a];
  if (bytes.size() < kAreaBytes) bytes.resize(kAreaBytes);
  return bytes;
}

bool EmpiaBridgeModel::eepromSelect(ULONG areaNumber, ULONG address, ULONG length) {
  std::lock_guard g(mu);
  // Logged before the check, so a refused selection is in selections too, while selected_ keeps
  // the earlier window.
  selections.push_back({areaNumber, address, length});
  // Limiting length and address first keeps the sum from wrapping. Address 448 with length 64 ends
  // at 512 and passes; 449 does not.
  if (length > 64 || address > kAreaBytes || address + length > kAreaBytes) return false;
  selected_ = {areaNumber, address, length};
  return true;
}

bool EmpiaBridgeModel::eepromRead(BYTE* chunk64) {
  std::lock_guard g(mu);
  auto& bytes = area(selected_.area);
  std::memset(chunk64, 0, 64);
  std::memcpy(chunk64, bytes.data() + selected_.address, selected_.length);
  return true;
}

bool EmpiaBridgeModel::eepromWrite(const BYTE* chunk64) {
  std::lock_guard g(mu);
  std::memcpy(area(selected_.area).data() + selected_.address, chunk64, selected_.length);
  return true;
}

void EmpiaBridgeModel::i2cPreset(const BYTE* preset3) {
  std::lock_guard g(mu);
  std::memcpy(preset.data(), preset3, preset.size());
}

bool EmpiaBridgeModel::i2cBlockWrite(const BYTE* data64) {
  std::lock_guard g(mu);
  i2cBlocks.emplace_back(data64, data64 + 64);
  return true;
}

bool EmpiaBridgeModel::i2cBlockRead(BYTE* data64) {
  std::lock_guard g(mu);
  std::memcpy(data64, i2cReadData.data(), i2cReadData.size());
  return true;
}

void EmpiaBridgeModel::gpioLine(bool high) {
  std::lock_guard g(mu);
  gpioLines.push_back(high);
}

}  // namespace nptest
