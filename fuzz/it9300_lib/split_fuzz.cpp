// Random bulk reads into the stream split: five slots on the board's ports with random pin states,
// stop flags, tag or default routing and return-channel copies, then reads of any length and bytes
// split in turn, each held in a buffer of exactly its length. Whatever the bytes, the split must
// neither read nor write outside the read, a unit or the carry buffer, keep every unit count
// within a unit, and hand on only whole units whose packets all start with 0x47.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/it9300_lib/device.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/filter_context.h"

namespace {

constexpr int kSlots = 5;
constexpr int kPorts[kSlots] = {1, 2, 3, 4, 0};

void checkUnit(DeviceContext*, BYTE slot, const BYTE* unit, ULONG length, PVOID) {
  if (slot >= kSlots || length != kUnitBufferSize) std::abort();
  for (ULONG p = 0; p < kPacketsPerUnit; ++p)
    if (unit[p * kTsPacketSize] != kTsSyncByte && unit[p * kTsPacketSize] != 0) std::abort();  // 0: a zeroed carry
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // Byte 0: bits 0-4 the slots whose pins run, bits 5-7 tag mode (else default routing to slot
  // byte 1 % 6, so one past the slots too); byte 1 bits 3-7: the slots that are stopped; byte 2:
  // the alignment the last read left (ShiftByte); byte 3 bit 0: slot 0 copies return-channel
  // packets. Then reads: two bytes of length (in packets of 188 bytes and a remainder), its bytes.
  // One context for every run (its units make it megabytes): the split's state starts afresh.
  static const auto context = std::make_unique<DeviceContext>();
  DeviceContext* pdc = context.get();
  pdc->lastFilterIdx = pdc->carryFilterIdx = pdc->carryFlag = 0;
  std::memset(pdc->carryBuffer, 0, sizeof pdc->carryBuffer);
  KSFILTER filters[kSlots]{};
  FilterContext contexts[kSlots]{};
  pdc->filterCount = kSlots;
  pdc->PacketMode = (data[0] >> 5) != 0 ? PacketMode_SYNCBYTE : PacketMode_NONE;
  const BYTE defaultSlot = static_cast<BYTE>(data[1] % (kSlots + 1));
  pdc->ShiftByte = data[2];
  pdc->fc[kSlots].unittsBufferCount = 0;  // the default slot may be one past the slots
  for (int i = 0; i < kSlots; ++i) {
    FilterSlot& fs = pdc->fc[i];
    fs.unittsBufferCount = 0;
    fs.syncByte = static_cast<BYTE>(16 * kPorts[i] + 0x17);
    fs.tsPort = static_cast<ULONG>(kPorts[i]);
    fs.pinState = (data[0] >> i) & 1 ? KSSTATE_RUN : KSSTATE_PAUSE;
    fs.stopped = static_cast<BYTE>((data[1] >> (3 + i)) & 1);
    filters[i].Context = &contexts[i];
    fs.streamingFilter = &filters[i];
  }
  InitializeFrameLists(&contexts[0]);
  contexts[0].returnChannelCopyOn = data[3] & 1;

  std::size_t at = 4;
  while (at + 2 <= size) {
    const std::size_t length = (static_cast<std::size_t>(data[at]) * kTsPacketSize + data[at + 1] % kTsPacketSize);
    at += 2;
    std::vector<BYTE> read(length);
    for (std::size_t i = 0; i < length; ++i) read[i] = at < size ? data[at++] : static_cast<BYTE>(i);
    ParsingTSDataInURB(pdc, read.data(), static_cast<ULONG>(read.size()), defaultSlot, checkUnit, nullptr);
    for (int i = 0; i < kSlots; ++i)
      if (pdc->fc[i].unittsBufferCount > kPacketsPerUnit) std::abort();
  }

  BYTE packet[kTsPacketSize];
  while (PopReturnChannelPacket(&contexts[0], packet)) {
  }
  ExDeleteNPagedLookasideList(&contexts[0].frameLookaside);
  return 0;
}
