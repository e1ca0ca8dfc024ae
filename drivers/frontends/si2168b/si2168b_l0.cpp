/*
 * Carries the stack's reads and writes to the bridge's I2C wrappers and supplies its wait and
 * millisecond clock. A context must first pass through L0_Init, which binds the per-tuner buffers
 * and selects the bridge connection. L0_ReadBytes and L0_WriteBytes check the context, stage the
 * index bytes and hand over to the OrrelVane pair, which checks device and length and picks the
 * bus address from the tuner number. Transfers return the byte count on success and 0 on refusal
 * or failure.
 */
#include "drivers/frontends/si2168b/si2168b_l0.h"

#include <cstring>

#include "drivers/frontends/si2168b/si2168b_trace.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/timer.h"

namespace {

BYTE g_indexBuffers[kL0Tuners][kL0IndexBufferSize];
BYTE g_writeBuffers[kL0Tuners][kL0WriteBufferSize];

constexpr ULONG kPoolTag = makePoolTag("Si2B");
constexpr int kMaxBridgeTransfer = 0xFF;  // the bridge wrappers take one-byte lengths

BYTE busAddress(BYTE tuner) { return (tuner & 1) ? kL0OddTunerAddress : kL0EvenTunerAddress; }

// The low `size` bytes of `index`, most significant first.
void putIndex(BYTE* out, ULONG index, INT size) {
  // An index of 0x1234 with size 2 gives 0x12, 0x34; size 0 writes nothing. The caller keeps size
  // within the four-byte buffer.
  for (INT i = 0; i < size; ++i) out[i] = static_cast<BYTE>(index >> (8 * (size - 1 - i)));
}

// Guards both transfer paths. L0_SetAddress stores any index size, so this is where it is held to
// the index buffer. The write buffer needs no test, since L0_Init sets both pointers or neither.
bool usable(const L0_I2cContext* i2c, INT count) {
  return i2c != nullptr && i2c->connectionType == kL0ConnectionBridgeI2c && i2c->indexBuffer != nullptr &&
         i2c->indexSize >= 0 && i2c->indexSize <= kL0IndexBufferSize && count >= 0;
}

}  // namespace

VOID L0_Init(L0_I2cContext* i2c) {
  const bool known = i2c->TunerDeviceID < kL0Tuners;
  i2c->indexBuffer = known ? g_indexBuffers[i2c->TunerDeviceID] : nullptr;
  i2c->writeBuffer = known ? g_writeBuffers[i2c->TunerDeviceID] : nullptr;
  i2c->address = 0;
  i2c->indexSize = 0;
  i2c->connectionType = kL0ConnectionBridgeI2c;
  i2c->spare[0] = i2c->spare[1] = i2c->spare[2] = 0;
}

INT L0_SetAddress(L0_I2cContext* i2c, BYTE address, INT indexSize) {
  i2c->address = address;
  i2c->indexSize = indexSize;
  return 1;
}

VOID L0_Connect(L0_I2cContext* i2c, INT mode) {
  // Modes other than 2 make usable() refuse later transfers until the bridge connection is
  // selected again.
  i2c->connectionType = mode == 1 ? 1 : mode == 2 ? kL0ConnectionBridgeI2c : kL0ConnectionNone;
}

INT L0_ReadBytes(L0_I2cContext* i2c, ULONG index, INT count, BYTE* buffer) {
  if (!usable(i2c, count)) return 0;
  putIndex(i2c->indexBuffer, index, i2c->indexSize);
  const INT r = L0_OrrelVaneReadbytes(i2c->pDeviceExtension, i2c->TunerDeviceID, i2c->address, i2c->indexSize,
                                      i2c->indexBuffer, count, buffer);
  return r > 0 ? count : 0;
}

INT L0_WriteBytes(L0_I2cContext* i2c, ULONG index, INT count, const BYTE* data) {
  if (!usable(i2c, count)) return 0;
  // The staging copy holds index and data together; a write that does not fit is refused rather
  // than run past the buffer.
  if (i2c->indexSize + count > kL0WriteBufferSize) {
    Si2168B_Trace("(L0_WriteBytes) %d bytes do not fit the %d-byte write buffer !", i2c->indexSize + count,
                  kL0WriteBufferSize);
    return 0;
  }
  putIndex(i2c->indexBuffer, index, i2c->indexSize);
  std::memcpy(i2c->writeBuffer, i2c->indexBuffer, static_cast<std::size_t>(i2c->indexSize));
  // The guard lets a caller pass no data with a zero count. Such a write returns 0 even when the
  // index bytes went out, because the result is the data count.
  if (count > 0) std::memcpy(i2c->writeBuffer + i2c->indexSize, data, static_cast<std::size_t>(count));
  const INT r = L0_OrrelVaneWritebytes(i2c->pDeviceExtension, i2c->TunerDeviceID, i2c->address, i2c->indexSize,
                                       i2c->indexBuffer, count, i2c->writeBuffer + i2c->indexSize);
  return r == 1 ? count : 0;
}

// Index 0 matters only when an index size is set; with size 0 no index bytes are sent and this is
// a plain read.
INT L0_ReadResponse(L0_I2cContext* i2c, INT count, BYTE* buffer) { return L0_ReadBytes(i2c, 0, count, buffer); }

INT L0_WriteCommand(L0_I2cContext* i2c, INT count, const BYTE* data) { return L0_WriteBytes(i2c, 0, count, data); }

INT L0_OrrelVaneReadbytes(Demodulator* device, BYTE tuner, BYTE, INT indexSize, const BYTE* index, INT count,
                          BYTE* buffer) {
  // The upper limit must be tested before the casts below, or a count of 256 would narrow to 0.
  if (device == nullptr || count <= 0 || count > kMaxBridgeTransfer) return 0;
  const BYTE address = busAddress(tuner);
  const BOOLEAN ok = indexSize == 0
                         ? Bridge_I2cRead(device, kL0Bus, address, buffer, static_cast<BYTE>(count))
                         : Bridge_I2cWriteRead(device, kL0Bus, address, index, static_cast<ULONG>(indexSize), buffer,
                                               static_cast<ULONG>(count));
  if (!ok) Si2168B_Trace("(L0_OrrelVaneReadbytes) Failed !");
  return ok ? 1 : 0;
}

INT L0_OrrelVaneWritebytes(Demodulator* device, BYTE tuner, BYTE, INT indexSize, const BYTE* index, INT count,
                           const BYTE* data) {
  if (device == nullptr || indexSize < 0 || count < 0) return 0;
  const INT total = indexSize + count;
  // This is the tighter limit on writes: 300 bytes fit the staging buffer but are refused here.
  if (total == 0 || total > kMaxBridgeTransfer) return 0;
  // Index and data are joined in one block so that they go out in a single bridge write. The block
  // is freed before the result is examined, so both outcomes release it.
  auto* bytes = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(total), kPoolTag));
  if (bytes == nullptr) return 0;
  if (indexSize > 0) std::memcpy(bytes, index, static_cast<std::size_t>(indexSize));
  if (count > 0) std::memcpy(bytes + indexSize, data, static_cast<std::size_t>(count));
  const BOOLEAN ok = Bridge_I2cWrite(device, kL0Bus, busAddress(tuner), bytes, static_cast<BYTE>(total));
  ExFreePool(bytes);
  if (!ok) Si2168B_Trace("(L0_OrrelVaneWritebytes) Failed !");
  return ok ? 1 : 0;
}

VOID L0_SystemWait(INT ms) {
  LARGE_INTEGER due;
  KeQuerySystemTime(&due);
  // System time counts in 100 ns units, so 20 ms adds 200000. A positive due time is absolute, so
  // the wait follows changes to the system clock; a negative one would be relative.
  due.QuadPart += static_cast<LONGLONG>(ms) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &due);
}

ULONG L0_SystemTime() {
  const ULONG increment = KeQueryTimeIncrement();
  if (increment == 0) return 0;
  LARGE_INTEGER ticks;
  KeQueryTickCount(&ticks);
  // The increment is the length of a tick in 100 ns units: 64 ticks of 156250 give 1000 ms.
  // Multiplying in 64 bits before dividing keeps the fractions of a millisecond per tick. Elapsed
  // time should be taken by unsigned subtraction, which survives the wrap.
  return static_cast<ULONG>(static_cast<ULONGLONG>(ticks.QuadPart) * increment / 10000);
}
