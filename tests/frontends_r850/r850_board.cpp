/*
 * Carries the driver's register transfers to whichever board a test has set. The R850_ functions
 * at the end check their arguments and forward to that board; its write and read first count the
 * transfer and apply planted faults, then hand the bytes to the wiring's writeBytes or readBytes.
 * A planted fault therefore never reaches a model.
 */
#include "tests/frontends_r850/r850_board.h"

#include <algorithm>

#include "drivers/it9300_lib/i2c_porting.h"

namespace r850_test {
// Not owned: whoever sets a board must clear it before the board is destroyed.
Board* g_board = nullptr;

void setBoard(Board* board) { g_board = board; }

// Mirrors the byte, so bit 0 becomes bit 7: 0x06 gives 0x60. Applying it twice restores the value.
BYTE reverseBits(BYTE b) {
  BYTE r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r |= static_cast<BYTE>(0x80u >> i);
  return r;
}

// Counts first and compares afterwards, so failTransfer(1) after 4 transfers stores 5 and hits the
// next one. A stored 0 means the fault is off.
bool Board::injected(bool isRead) {
  ++transfers;
  if (isRead) ++reads;
  else ++writes;
  if (failTransferAt_ != 0 && transfers == failTransferAt_) return true;
  // A window of reads: failReads(2, 2) on a fresh board fails reads 2 and 3, and read 4 passes.
  if (isRead && failReadAt_ != 0 && reads >= failReadAt_ && reads < failReadAt_ + failReadCount_) return true;
  return isRead && failReadsFrom_ != 0 && reads >= failReadsFrom_;
}

bool Board::write(Demodulator* d, BYTE id, BYTE start, const BYTE* data, int len) {
  if (injected(false)) return false;
  std::vector<BYTE> bytes(static_cast<std::size_t>(len) + 1);
  bytes[0] = start;
  std::copy_n(data, len, bytes.begin() + 1);
  return writeBytes(d, id, bytes);
}

bool Board::read(Demodulator* d, BYTE id, BYTE* data, int len) {
  if (injected(true)) return false;
  if (!readBytes(d, id, data, len)) return false;
  if (reverseReads) std::transform(data, data + len, data, reverseBits);
  return true;
}

bool DirectBoard::writeBytes(Demodulator*, BYTE id, const std::vector<BYTE>& bytes) {
  // A tuner number with no wired model fails the transfer.
  auto it = models_.find(id);
  return it != models_.end() && it->second->i2cWrite(bytes);
}

bool DirectBoard::readBytes(Demodulator*, BYTE id, BYTE* data, int len) {
  auto it = models_.find(id);
  return it != models_.end() && it->second->i2cRead(std::span<BYTE>(data, static_cast<std::size_t>(len)));
}

bool BridgeBoard::writeBytes(Demodulator* d, BYTE, const std::vector<BYTE>& bytes) {
  return Bridge_I2cWrite(d, kBus, sim::R850Model::kAddress, bytes.data(), static_cast<BYTE>(bytes.size())) != FALSE;
}

bool BridgeBoard::readBytes(Demodulator* d, BYTE, BYTE* data, int len) {
  // Reads start at register 0, whatever register the last write addressed.
  const BYTE start = 0;
  return Bridge_I2cWriteRead(d, kBus, sim::R850Model::kAddress, &start, 1, data, static_cast<ULONG>(len)) != FALSE;
}

}  // namespace r850_test

ULONG R850_InstanceOf(BYTE TunerDeviceID) {
  // Without a board the key is the instance count, one past the last valid key, which the driver
  // refuses.
  return r850_test::g_board == nullptr ? kR850Instances : r850_test::g_board->key(TunerDeviceID);
}

ULONG R850_I2C_Write_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block) {
  if (block == nullptr || r850_test::g_board == nullptr || block->Len > kTunerRegisterBlockData) return 0;
  return r850_test::g_board->write(demodulator, TunerDeviceID, block->RegStartAddr, block->Data, block->Len);
}

ULONG R850_I2C_Write(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegister* reg) {
  if (reg == nullptr || r850_test::g_board == nullptr) return 0;
  return r850_test::g_board->write(demodulator, TunerDeviceID, reg->RegAddr, &reg->Data, 1);
}

ULONG R850_I2C_Read_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block) {
  if (block == nullptr || r850_test::g_board == nullptr) return 0;
  // An overlong read is shortened to the block's capacity, whereas an overlong write is refused
  // whole.
  const int len = std::min<int>(block->Len, kTunerRegisterBlockData);
  return r850_test::g_board->read(demodulator, TunerDeviceID, block->Data, len);
}
