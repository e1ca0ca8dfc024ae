// The fragment queue and the DRCS glyph store: linked lists under their own semaphores.
#include "libs/charcode/caption_store.h"

#include "libs/charcode/platform_layer.h"

namespace charcode {

// Keeps two singly linked lists of heap blocks, each entry owning a separately allocated buffer
// that is freed with it. An Init call must come first, because the other functions hold the
// semaphore it creates while they walk or change a list. Storing a glyph copies the caller's
// pattern, and drawing later finds it by code and exact size. Closing empties the list and then
// gives up the semaphore.
DWORD InitFragmentQueue(CaptionFragmentQueue* queue) {
  FillMemoryBlock(queue, 0, sizeof(*queue));
  queue->Capacity = kFragmentQueueCapacity;
  queue->SemaphoreSlot = kSemaphoreSlots;
  return CreateBinarySemaphore(&queue->SemaphoreSlot);
}

DWORD InitDrcsStore(DrcsGlyphStore* store) {
  FillMemoryBlock(store, 0, sizeof(*store));
  store->Capacity = kDrcsStoreCapacity;
  store->SemaphoreSlot = kSemaphoreSlots;
  return CreateBinarySemaphore(&store->SemaphoreSlot);
}

void EmptyFragmentQueue(CaptionFragmentQueue* queue) {
  SemaphoreHold hold(queue->SemaphoreSlot);
  CaptionFragment* fragment = queue->Head;
  while (fragment != nullptr) {
    // The link is read before the block is freed, since the node cannot be touched afterwards.
    CaptionFragment* next = fragment->Next;
    void* data = fragment->Data;
    FreeMemory(&data);
    void* block = fragment;
    FreeMemory(&block);
    fragment = next;
  }
  queue->Head = nullptr;
  queue->Tail = nullptr;
  queue->Count = 0;
}

void EmptyDrcsStore(DrcsGlyphStore* store) {
  SemaphoreHold hold(store->SemaphoreSlot);
  DrcsGlyph* glyph = store->Head;
  while (glyph != nullptr) {
    DrcsGlyph* next = glyph->Next;
    void* pattern = glyph->Pattern;
    FreeMemory(&pattern);
    void* block = glyph;
    FreeMemory(&block);
    glyph = next;
  }
  store->Head = nullptr;
  store->Count = 0;
}

void CloseFragmentQueue(CaptionFragmentQueue* queue) {
  EmptyFragmentQueue(queue);
  // The hold taken while emptying ended with that call, so the semaphore is not held here when it
  // is deleted.
  DeleteBinarySemaphore(queue->SemaphoreSlot);
  queue->SemaphoreSlot = kSemaphoreSlots;
}

void CloseDrcsStore(DrcsGlyphStore* store) {
  EmptyDrcsStore(store);
  DeleteBinarySemaphore(store->SemaphoreSlot);
  store->SemaphoreSlot = kSemaphoreSlots;
}

DWORD StoreDrcsGlyph(DrcsGlyphStore* store, DWORD code, const BYTE* pattern, DWORD length, BYTE width,
                     BYTE height, BYTE depth) {
  if (store == nullptr || (pattern == nullptr && length != 0)) return 0;
  SemaphoreHold hold(store->SemaphoreSlot);
  void* copy = nullptr;
  // The copy is made before the search, so running out of memory leaves an existing glyph intact.
  if (!AllocateMemory(&copy, length)) return 0;
  CopyMemoryBlock(copy, pattern, length);
  DrcsGlyph* last = nullptr;
  for (DrcsGlyph* glyph = store->Head; glyph != nullptr; glyph = glyph->Next) {
    // Depth is not part of the key: the same code at 36x36 with another depth replaces the entry,
    // while 18x36 gets its own.
    if (glyph->CharacterCode == code && glyph->Width == width && glyph->Height == height) {
      void* old = glyph->Pattern;
      FreeMemory(&old);
      glyph->Pattern = static_cast<BYTE*>(copy);
      glyph->PatternLength = length;
      glyph->Depth = depth;
      return 1;
    }
    last = glyph;
  }
  void* block = nullptr;
  // Reached only for a new key, so a full store still accepts replacements.
  if (store->Count >= store->Capacity || !AllocateMemory(&block, sizeof(DrcsGlyph))) {
    FreeMemory(&copy);
    return 0;
  }
  DrcsGlyph* glyph = static_cast<DrcsGlyph*>(block);
  *glyph = DrcsGlyph{code, depth, width, height, length, static_cast<BYTE*>(copy), nullptr};
  if (last == nullptr) {
    store->Head = glyph;
  } else {
    last->Next = glyph;
  }
  ++store->Count;
  return 1;
}

// Sizes must match exactly; nothing is scaled. A 36-dot character at half width is looked up as 18
// and misses a glyph stored at 36.
const DrcsGlyph* FindDrcsGlyph(DrcsGlyphStore* store, DWORD code, BYTE width, BYTE height) {
  if (store == nullptr) return nullptr;
  SemaphoreHold hold(store->SemaphoreSlot);
  for (const DrcsGlyph* glyph = store->Head; glyph != nullptr; glyph = glyph->Next) {
    if (glyph->CharacterCode == code && glyph->Width == width && glyph->Height == height) return glyph;
  }
  return nullptr;
}

}  // namespace charcode
