// Register access of the four halves and the tuner gateway: every transfer under the capture
// device's frontend mutex, on the bridge's bus 2.
//
// Lock order: the device mutex (the caller's), then the frontend mutex; the bridge wrappers take
// the USB transfer's own lock inside.
#include <algorithm>
#include <atomic>

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/tc90522/tc90522.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "platform/kernel/pool.h"

namespace tc90522 {
namespace {

// The names a gateway's failures are reported under.
struct GatewayNames {
  BYTE address;
  BOOLEAN psk;  // the kind of half whose gateway reaches the tuner
  const char* writeLenFailed;
  const char* writeFailed;
  const char* readAddressFailed;
  const char* readFailed;
};
constexpr GatewayNames kR850Gateway = {kTC90522R850Address, FALSE, "(R850_I2C_Write_Len) Failed !",
                                       "(R850_I2C_Write) Failed !", "(R850_I2C_Read_Len) Failed(1) !",
                                       "(R850_I2C_Read_Len) Failed(2) !"};
constexpr GatewayNames kRT710Gateway = {kTC90522RT710Address, TRUE, "(RT710_I2C_Write_Len) Failed !",
                                        "(RT710_I2C_Write) Failed !", "(RT710_I2C_Read_Len) Failed(1) !",
                                        "(RT710_I2C_Read_Len) Failed(2) !"};

// The gateway's message header: the gateway prefix, the tuner's address, the start register.
constexpr int kGatewayHeader = 3;

// One write to a half under its frontend mutex; a failure is traced as `failure`.
ULONG writeHalf(Demodulator* demodulator, BYTE id, BOOLEAN psk, PKMUTEX mutex, const BYTE* message, BYTE size,
                const char* failure) {
  BOOLEAN ok;
  {
    KMutexHold lock(mutex);
    ok = Bridge_I2cWrite(demodulator, kTC90522Bus, TC90522_AddressOf(id, psk), message, size);
  }
  if (!ok) MultiTuner_Trace(failure);
  return ok ? 1 : 0;
}

ULONG gatewayWriteLen(Demodulator* demodulator, BYTE id, TunerRegisterBlock* block, const GatewayNames& names) {
  if (block == nullptr) return 0;
  PKMUTEX mutex = TC90522_FrontendMutex(id);
  if (mutex == nullptr) return 0;
  // The block holds 50 data bytes; a longer length would send what lies beyond it.
  if (block->Len > kTunerRegisterBlockData) {
    MultiTuner_Trace(names.writeLenFailed);
    return 0;
  }
  const SIZE_T size = SIZE_T{block->Len} + kGatewayHeader;
  auto* message = static_cast<BYTE*>(ExAllocatePoolWithTag(PagedPool, size, kTC90522PoolTag));
  if (message == nullptr) {
    MultiTuner_Trace(names.writeLenFailed);
    return 0;
  }
  message[0] = kTC90522GatewayPrefix;
  message[1] = names.address;
  message[2] = block->RegStartAddr;
  std::copy_n(block->Data, block->Len, message + kGatewayHeader);
  const ULONG written = writeHalf(demodulator, id, names.psk, mutex, message, static_cast<BYTE>(size), names.writeLenFailed);
  ExFreePoolWithTag(message, kTC90522PoolTag);
  return written;
}

ULONG gatewayWrite(Demodulator* demodulator, BYTE id, TunerRegister* reg, const GatewayNames& names) {
  if (reg == nullptr) return 0;
  PKMUTEX mutex = TC90522_FrontendMutex(id);
  if (mutex == nullptr) return 0;
  const BYTE message[] = {kTC90522GatewayPrefix, names.address, reg->RegAddr, reg->Data};
  return writeHalf(demodulator, id, names.psk, mutex, message, sizeof message, names.writeFailed);
}

// The tuner answers a read from its start register; the gateway hands its bytes on with their
// bit order reversed, so each is turned back.
ULONG gatewayReadLen(Demodulator* demodulator, BYTE id, TunerRegisterBlock* block, const GatewayNames& names) {
  if (block == nullptr) return 0;
  PKMUTEX mutex = TC90522_FrontendMutex(id);
  if (mutex == nullptr) return 0;
  const BYTE length = std::min<BYTE>(block->Len, kTunerRegisterBlockData);
  const BYTE address[] = {kTC90522GatewayPrefix, names.address, block->RegStartAddr};
  const BYTE arm[] = {kTC90522GatewayPrefix, static_cast<BYTE>(names.address | 1)};
  const BYTE half = TC90522_AddressOf(id, names.psk);
  {
    // Held across both transfers: another transfer of the device between them would move the
    // tuner's read position or take the armed read.
    KMutexHold lock(mutex);
    if (!Bridge_I2cWrite(demodulator, kTC90522Bus, half, address, sizeof address)) {
      MultiTuner_Trace(names.readAddressFailed);
      return 0;
    }
    if (!Bridge_I2cWriteRead(demodulator, kTC90522Bus, half, arm, sizeof arm, block->Data, length)) {
      MultiTuner_Trace(names.readFailed);
      return 0;
    }
  }
  std::transform(block->Data, block->Data + length, block->Data, R850_BitReverse);
  block->Len = length;
  return 1;
}

ULONG writeRegister(Demodulator* demodulator, BYTE id, BOOLEAN psk, BYTE reg, BYTE value, const char* failure) {
  PKMUTEX mutex = TC90522_FrontendMutex(id);
  if (mutex == nullptr) return 0;
  const BYTE message[] = {reg, value};
  return writeHalf(demodulator, id, psk, mutex, message, sizeof message, failure);
}

ULONG readRegister(Demodulator* demodulator, BYTE id, BOOLEAN psk, BYTE reg, BYTE* value, const char* failure) {
  if (value == nullptr) return 0;
  PKMUTEX mutex = TC90522_FrontendMutex(id);
  if (mutex == nullptr) return 0;
  BOOLEAN ok;
  {
    KMutexHold lock(mutex);
    ok = Bridge_I2cWriteRead(demodulator, kTC90522Bus, TC90522_AddressOf(id, psk), &reg, 1, value, 1);
  }
  if (!ok) MultiTuner_Trace(failure);
  return ok ? 1 : 0;
}

BOOLEAN defaultIsPsk(BYTE id) { return (id & 1) != 0; }
BYTE defaultAddress(BYTE id, BOOLEAN) { return TC90522_HalfAddress(id); }
constexpr TC90522HalfSelector kDefaultSelector = {defaultIsPsk, defaultAddress};
std::atomic<const TC90522HalfSelector*> g_selector{&kDefaultSelector};

}  // namespace
}  // namespace tc90522

VOID TC90522_SelectHalves(const TC90522HalfSelector* selector) {
  tc90522::g_selector.store(selector != nullptr ? selector : &tc90522::kDefaultSelector);
}

BOOLEAN TC90522_IsPsk(BYTE TunerDeviceID) { return tc90522::g_selector.load()->isPsk(TunerDeviceID); }

BYTE TC90522_AddressOf(BYTE TunerDeviceID, BOOLEAN psk) {
  return tc90522::g_selector.load()->address(TunerDeviceID, psk);
}

BYTE R850_BitReverse(BYTE value) {
  BYTE reversed = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (value & (1u << bit)) reversed |= static_cast<BYTE>(0x80u >> bit);
  return reversed;
}

ULONG TC90522DemodulatorOFDM_I2C_Write(Demodulator* demodulator, BYTE TunerDeviceID, BYTE reg, BYTE value) {
  return tc90522::writeRegister(demodulator, TunerDeviceID, FALSE, reg, value,
                                "(TC90522DemodulatorOFDM_I2C_Write) Failed !");
}

ULONG TC90522DemodulatorOFDM_I2C_Read(Demodulator* demodulator, BYTE TunerDeviceID, BYTE reg, BYTE* value) {
  return tc90522::readRegister(demodulator, TunerDeviceID, FALSE, reg, value,
                               "(TC90522DemodulatorOFDM_I2C_Read) Failed !");
}

ULONG TC90522DemodulatorPSK_I2C_Write(Demodulator* demodulator, BYTE TunerDeviceID, BYTE reg, BYTE value) {
  return tc90522::writeRegister(demodulator, TunerDeviceID, TRUE, reg, value,
                                "(TC90522DemodulatorPSK_I2C_Write) Failed !");
}

ULONG TC90522DemodulatorPSK_I2C_Read(Demodulator* demodulator, BYTE TunerDeviceID, BYTE reg, BYTE* value) {
  return tc90522::readRegister(demodulator, TunerDeviceID, TRUE, reg, value,
                               "(TC90522DemodulatorPSK_I2C_Read) Failed !");
}

ULONG R850_I2C_Write_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block) {
  return tc90522::gatewayWriteLen(demodulator, TunerDeviceID, block, tc90522::kR850Gateway);
}

ULONG R850_I2C_Write(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegister* reg) {
  return tc90522::gatewayWrite(demodulator, TunerDeviceID, reg, tc90522::kR850Gateway);
}

ULONG R850_I2C_Read_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block) {
  return tc90522::gatewayReadLen(demodulator, TunerDeviceID, block, tc90522::kR850Gateway);
}

ULONG RT710_I2C_Write_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block) {
  return tc90522::gatewayWriteLen(demodulator, TunerDeviceID, block, tc90522::kRT710Gateway);
}

ULONG RT710_I2C_Write(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegister* reg) {
  return tc90522::gatewayWrite(demodulator, TunerDeviceID, reg, tc90522::kRT710Gateway);
}

ULONG RT710_I2C_Read_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block) {
  return tc90522::gatewayReadLen(demodulator, TunerDeviceID, block, tc90522::kRT710Gateway);
}
