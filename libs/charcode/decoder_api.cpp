// The decoder API: instances, display areas and the serialised decode entry point.
#include <atomic>
#include <mutex>

#include "libs/charcode/aribcharcode.h"
#include "libs/charcode/caption_input.h"
#include "libs/charcode/caption_store.h"
#include "libs/charcode/decoder_body.h"
#include "libs/charcode/platform_layer.h"

namespace charcode {
namespace {

// Set once the library semaphore exists; it then lives for the process.
std::atomic<bool> AribCharCodeLibInitFlag{false};
DWORD librarySemaphoreSlot = kSemaphoreSlots;

// First creation makes the library semaphore; a failure is tried again by the next creation.
bool initialiseLibrary() {
  static std::mutex initLock;
  std::lock_guard<std::mutex> hold(initLock);
  if (AribCharCodeLibInitFlag.load()) return true;
  DWORD slot = kSemaphoreSlots;
  if (!CreateBinarySemaphore(&slot)) return false;
  librarySemaphoreSlot = slot;
  AribCharCodeLibInitFlag.store(true);
  return true;
}

// Character size 36 x 36 with spacing 4 and 24 in horizontal writing; the area stays empty until
// the caller or the caption management data gives one.
void initialisePlanes(DecoderGlobalInfo& global) {
  for (PlaneInfo& plane : global.Plane) {
    plane.WritingDirection = 0;
    plane.CharacterWidth = 36;
    plane.CharacterHeight = 36;
    plane.HorizontalSpacing = 4;
    plane.VerticalSpacing = 24;
  }
}

}  // namespace

DWORD AribCharCodeAPI_CreateDecoder(DecoderInfo** out) {
  if (out == nullptr) return 0;
  if (!initialiseLibrary()) return 0;
  void* block = nullptr;
  if (!AllocateMemory(&block, sizeof(DecoderInfo))) return 0;
  // Every field starts cleared: the display area and the language class are read before any
  // caller sets them.
  FillMemoryBlock(block, 0, sizeof(DecoderInfo));
  DecoderInfo* info = static_cast<DecoderInfo*>(block);
  initialisePlanes(info->GlobalInfo);
  if (!InitFragmentQueue(&info->FragmentQueue)) {
    FreeMemory(&block);
    return 0;
  }
  if (!InitDrcsStore(&info->DrcsStore)) {
    CloseFragmentQueue(&info->FragmentQueue);
    FreeMemory(&block);
    return 0;
  }
  info->EntryParams.InputKind = kInputNone;
  info->EntryParams.DataType = kDataUnset;
  info->EntryParams.CurrentSetLanguageID = 0;
  ResetPlane(info);
  *out = info;
  return 1;
}

void AribCharCodeAPI_DestroyDecoder(DecoderInfo** p) {
  if (p == nullptr || *p == nullptr) return;
  DecoderInfo* info = *p;
  CloseFragmentQueue(&info->FragmentQueue);
  CloseDrcsStore(&info->DrcsStore);
  void* block = info;
  FreeMemory(&block);
  *p = nullptr;
}

void AribCharCodeAPI_SetDisplayArea(DecoderInfo* instance, DWORD plane, DWORD width, DWORD height) {
  if (instance == nullptr || plane >= kPlaneCount) return;
  instance->GlobalInfo.Plane[plane].DisplayAreaWidth = width;
  instance->GlobalInfo.Plane[plane].DisplayAreaHeight = height;
}

DWORD AribCharCodeAPI_Decoder(DecoderInfo* instance, const BYTE* data, DWORD length, DWORD timeHigh,
                              DWORD timeLow) {
  if (!AribCharCodeLibInitFlag.load()) {
    AribTrace("(AribCharCodeAPI_Decoder) AribCharCodeLibInitFlag == FALSE", 0);
    return 0;
  }
  if (!CheckSemaphoreValid(librarySemaphoreSlot)) {
    AribTrace("(AribCharCodeAPI_Decoder) CheckSemaphoreValid == FALSE", 0);
    return 0;
  }
  if (instance == nullptr || (data == nullptr && length != 0)) return 0;
  // One decode at a time in the whole process; the callbacks run inside this hold.
  SemaphoreHold hold(librarySemaphoreSlot);
  switch (instance->EntryParams.InputKind) {
    case kInputTransportStream:
      return DecodeTransportStreamInput(instance, data, length);
    case kInputPesPacket:
      return DecodePesPacketInput(instance, data, length);
    case kInputCaptionPayload:
      return ParserPrivateStream(instance, data, length, 0, timeHigh, timeLow);
    case kInputPlainString: {
      AribCharCodeDecoderBody(instance, data, length, 0, 0, 0);
      if (instance->OnNotify != nullptr) {
        NotifyRecord record{};
        record.Kind = kNotifyInputDone;
        instance->OnNotify(instance->InstanceId, &record);
      }
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace charcode
