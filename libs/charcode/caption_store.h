// The caption fragment queue and the DRCS glyph store of a decoder instance. Each has its own
// semaphore, since the caption input paths fill them while a statement may look glyphs up.
#pragma once

#include "libs/charcode/aribcharcode.h"

namespace charcode {

// Both return 1, or 0 when no semaphore slot is left.
DWORD InitFragmentQueue(CaptionFragmentQueue* queue);
DWORD InitDrcsStore(DrcsGlyphStore* store);
// Free every entry; the semaphore stays.
void EmptyFragmentQueue(CaptionFragmentQueue* queue);
void EmptyDrcsStore(DrcsGlyphStore* store);
// Empty the container and give its semaphore slot back.
void CloseFragmentQueue(CaptionFragmentQueue* queue);
void CloseDrcsStore(DrcsGlyphStore* store);

// Adds or replaces the glyph keyed (code, width, height). 1 when stored, 0 when the store is full
// or memory runs out (the store is then unchanged).
DWORD StoreDrcsGlyph(DrcsGlyphStore* store, DWORD code, const BYTE* pattern, DWORD length, BYTE width,
                     BYTE height, BYTE depth);
// The glyph with that key, or null. The pointer stays valid until the store changes.
const DrcsGlyph* FindDrcsGlyph(DrcsGlyphStore* store, DWORD code, BYTE width, BYTE height);

}  // namespace charcode
