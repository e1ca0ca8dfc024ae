// Random bulk reads into the stream split: five slots on the board's ports with random pin states,
// stop flags, tag or default routing and return-channel copies, and output frames queued on some
// slots' pins (the split writes those slots' units into them straight), then reads of any length
// and bytes split in turn, each held in a buffer of exactly its length. Whatever the bytes, the
// split must neither read nor write outside the read, a unit, an output frame or the carry buffer,
// keep every unit count within a unit, take a slot's next frame only once it has handed on the one
// before, and hand on only whole units whose packets all start with 0x47.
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

// A frame's bytes before the split writes them: a packet it never wrote shows no 0x47.
constexpr BYTE kUnwritten = 0xA5;

// The output frames queued on the slots' pins: each of exactly a unit's size (so a write past it
// is caught), one at most taken per slot at a time.
struct Frames {
  bool queued[kMaxFilterSlots] = {};
  std::unique_ptr<BYTE[]> taken[kMaxFilterSlots];
};

BYTE* takeFrame(DeviceContext*, BYTE slot, PVOID context) {
  auto* frames = static_cast<Frames*>(context);
  if (slot >= kMaxFilterSlots || frames->taken[slot]) std::abort();
  if (!frames->queued[slot]) return nullptr;
  frames->taken[slot].reset(new BYTE[kUnitBufferSize]);
  std::memset(frames->taken[slot].get(), kUnwritten, kUnitBufferSize);
  return frames->taken[slot].get();
}

void checkUnit(DeviceContext* pdc, BYTE slot, const BYTE* unit, ULONG length, PVOID context) {
  if (slot >= kSlots || length != kUnitBufferSize) std::abort();
  auto* frames = static_cast<Frames*>(context);
  // A unit is the slot's unit buffer or the frame taken for it, and nothing else.
  if (unit != pdc->fc[slot].unitBuffer && unit != frames->taken[slot].get()) std::abort();
  for (ULONG p = 0; p < kPacketsPerUnit; ++p)
    if (unit[p * kTsPacketSize] != kTsSyncByte && unit[p * kTsPacketSize] != 0) std::abort();  // 0: a zeroed carry
  if (unit == frames->taken[slot].get()) frames->taken[slot].reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  // Byte 0: bits 0-4 the slots whose pins run, bits 5-7 tag mode (else default routing to slot
  // byte 1 % 6, so one past the slots too); byte 1 bits 3-7: the slots that are stopped; byte 2:
  // the alignment the last read left (ShiftByte); byte 3 bit 0: slot 0 copies return-channel
  // packets, bits 1-6: slots 0-5 have output frames queued, bit 7: the split is given frames at
  // all; byte 4: the reads go through the split 1 + byte 4 % 8 times over (a unit is 816 packets:
  // a few reads of filler complete units). Then reads: two bytes of length (in packets of 188
  // bytes and a remainder), its bytes (filler once the input has no more).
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
  Frames frames;
  for (int i = 0; i <= kSlots; ++i) {
    pdc->fc[i].unitFrame = nullptr;
    frames.queued[i] = (data[3] >> (1 + i)) & 1;
  }
  const UnitFrame frame = (data[3] & 0x80) != 0 ? takeFrame : nullptr;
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

  const int passes = 1 + data[4] % 8;
  for (int pass = 0; pass < passes; ++pass) {
    std::size_t at = 5;
    while (at + 2 <= size) {
      const std::size_t length = (static_cast<std::size_t>(data[at]) * kTsPacketSize + data[at + 1] % kTsPacketSize);
      at += 2;
      std::vector<BYTE> read(length);
      for (std::size_t i = 0; i < length; ++i) read[i] = at < size ? data[at++] : static_cast<BYTE>(i);
      ParsingTSDataInURB(pdc, read.data(), static_cast<ULONG>(read.size()), defaultSlot, checkUnit, &frames, frame);
      for (int i = 0; i <= kSlots; ++i) {
        if (pdc->fc[i].unittsBufferCount > kPacketsPerUnit) std::abort();
        // A slot holds the frame it took until its unit is handed on, and no other.
        if (pdc->fc[i].unitFrame != frames.taken[i].get()) std::abort();
      }
    }
  }
  for (int i = 0; i <= kSlots; ++i) pdc->fc[i].unitFrame = nullptr;

  BYTE packet[kTsPacketSize];
  while (PopReturnChannelPacket(&contexts[0], packet)) {
  }
  ExDeleteNPagedLookasideList(&contexts[0].frameLookaside);
  return 0;
}
