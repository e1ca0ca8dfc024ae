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

// Set while the library semaphore exists: from the creation of the first instance to the
// destruction of the last, so that a program that has let go of every decoder (the viewer closed
// in a process that lives on) holds no semaphore of the library.
std::atomic<bool> AribCharCodeLibInitFlag{false};
std::atomic<DWORD> librarySemaphoreSlot{kSemaphoreSlots};
std::mutex libraryLock;
DWORD liveInstances = 0;  // under libraryLock

// An instance's hold on the library semaphore, made by the first; a failure is tried again by the
// next creation.
bool takeLibrary() {
  std::lock_guard<std::mutex> hold(libraryLock);
  if (!AribCharCodeLibInitFlag.load()) {
    DWORD slot = kSemaphoreSlots;
    if (!CreateBinarySemaphore(&slot)) return false;
    librarySemaphoreSlot.store(slot);
    AribCharCodeLibInitFlag.store(true);
  }
  ++liveInstances;
  return true;
}

// The last instance gone, the library semaphore goes too (no decode can be under way: each
// needs an instance).
void releaseLibrary() {
  std::lock_guard<std::mutex> hold(libraryLock);
  if (liveInstances == 0 || --liveInstances != 0) return;
  AribCharCodeLibInitFlag.store(false);
  DeleteBinarySemaphore(librarySemaphoreSlot.exchange(kSemaphoreSlots));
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

// The checks every decode makes before it takes the library semaphore.
bool decoderReady(const DecoderInfo* instance, const BYTE* data, DWORD length) {
  if (!AribCharCodeLibInitFlag.load()) {
    AribTrace("(AribCharCodeAPI_Decoder) AribCharCodeLibInitFlag == FALSE", 0);
    return false;
  }
  if (!CheckSemaphoreValid(librarySemaphoreSlot)) {
    AribTrace("(AribCharCodeAPI_Decoder) CheckSemaphoreValid == FALSE", 0);
    return false;
  }
  return instance != nullptr && (data != nullptr || length == 0);
}

// Decodes by input kind; the library semaphore is held.
DWORD decodeHeld(DecoderInfo* instance, const BYTE* data, DWORD length, DWORD timeHigh, DWORD timeLow) {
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

}  // namespace

DWORD AribCharCodeAPI_CreateDecoder(DecoderInfo** out) {
  if (out == nullptr) return 0;
  if (!takeLibrary()) return 0;
  void* block = nullptr;
  if (!AllocateMemory(&block, sizeof(DecoderInfo))) {
    releaseLibrary();
    return 0;
  }
  // Every field starts cleared: the display area and the language class are read before any
  // caller sets them.
  FillMemoryBlock(block, 0, sizeof(DecoderInfo));
  DecoderInfo* info = static_cast<DecoderInfo*>(block);
  initialisePlanes(info->GlobalInfo);
  if (!InitFragmentQueue(&info->FragmentQueue)) {
    FreeMemory(&block);
    releaseLibrary();
    return 0;
  }
  if (!InitDrcsStore(&info->DrcsStore)) {
    CloseFragmentQueue(&info->FragmentQueue);
    FreeMemory(&block);
    releaseLibrary();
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
  releaseLibrary();
}

void AribCharCodeAPI_SetDisplayArea(DecoderInfo* instance, DWORD plane, DWORD width, DWORD height) {
  if (instance == nullptr || plane >= kPlaneCount) return;
  instance->GlobalInfo.Plane[plane].DisplayAreaWidth = width;
  instance->GlobalInfo.Plane[plane].DisplayAreaHeight = height;
}

DWORD AribCharCodeAPI_Decoder(DecoderInfo* instance, const BYTE* data, DWORD length, DWORD timeHigh,
                              DWORD timeLow) {
  if (!decoderReady(instance, data, length)) return 0;
  // One decode at a time in the whole process; the callbacks run inside this hold.
  SemaphoreHold hold(librarySemaphoreSlot);
  return decodeHeld(instance, data, length, timeHigh, timeLow);
}

DWORD DecodeStringToUcs2(DecoderInfo* instance, const BYTE* data, DWORD length, Ucs2Output* output) {
  if (output == nullptr || !decoderReady(instance, data, length)) return 0;
  SemaphoreHold hold(librarySemaphoreSlot);
  // Only the character callback is set, so nothing but the codes of the characters is read: the
  // records and the cell layout the full decoder builds for each character are left out.
  const bool conversionShaped = instance->EntryParams.InputKind == kInputPlainString &&
                                instance->Reserved == nullptr && instance->OnAreaChange == nullptr &&
                                instance->OnDrcsCharacter == nullptr && instance->OnBitmap == nullptr &&
                                instance->OnNotify == nullptr;
  if (conversionShaped) return AribCharCodeConvertBody(instance, data, length, output);
  return decodeHeld(instance, data, length, 0, 0);
}

}  // namespace charcode
