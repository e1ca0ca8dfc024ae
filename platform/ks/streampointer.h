// Stream pointers over a pin's queue of frames, clones, and the pin's reference clock.
//
// A pin's queue holds the frames the reader has submitted, oldest first. The leading edge is the
// pin's own stream pointer at the oldest frame not yet processed; the minidriver takes it locked in
// its Process routine, clones it to keep a frame it will fill later, and advances it. A frame goes
// back to its reader once the leading edge has passed it and no clone refers to it any more, and
// frames go back in queue order. Clones of a pin are kept in creation order
// (KsPinGetFirstCloneStreamPointer, KsStreamPointerGetNextClone).
#pragma once

#include "platform/com/unknown.h"
#include "platform/ks/avstream.h"

struct KSSTREAM_POINTER_OFFSET {
  PUCHAR Data;
  ULONG Count;
  ULONG Remaining;
};
using PKSSTREAM_POINTER_OFFSET = KSSTREAM_POINTER_OFFSET*;

struct KSSTREAM_POINTER {
  PVOID Context;
  PKSPIN Pin;
  PKSSTREAM_HEADER StreamHeader;
  PKSSTREAM_POINTER_OFFSET Offset;  // OffsetIn for an input pin, OffsetOut for an output pin
  KSSTREAM_POINTER_OFFSET OffsetIn;
  KSSTREAM_POINTER_OFFSET OffsetOut;
};
using PKSSTREAM_POINTER = KSSTREAM_POINTER*;

enum KSSTREAM_POINTER_STATE { KSSTREAM_POINTER_STATE_UNLOCKED = 0, KSSTREAM_POINTER_STATE_LOCKED = 1 };

using PFNKSSTREAMPOINTER = void (*)(PKSSTREAM_POINTER streamPointer);

// The leading edge in the requested state, or null when no frame waits at it (or it cannot be
// locked).
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pin, KSSTREAM_POINTER_STATE state);
PKSSTREAM_POINTER KsPinGetTrailingEdgeStreamPointer(PKSPIN pin, KSSTREAM_POINTER_STATE state);
// A clone at the same frame and offsets, with `contextSize` zeroed bytes at its Context.
// `cancelCallback` runs when the frame's read is cancelled while the clone holds it.
NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER streamPointer, PFNKSSTREAMPOINTER cancelCallback, ULONG contextSize,
                              PKSSTREAM_POINTER* cloneStreamPointer);
// Moves to the next frame; STATUS_DEVICE_NOT_READY when the queue holds no further frame (the
// pointer then waits past the last frame, unlocked).
NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER streamPointer);
// Moves the offsets by the bytes used; a frame used up is left when `eject` is set.
NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER streamPointer, ULONG inUsed, ULONG outUsed, BOOLEAN eject);
NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER streamPointer);
// Unlocks; with `eject` the pointer also leaves its frame.
void KsStreamPointerUnlock(PKSSTREAM_POINTER streamPointer, BOOLEAN eject);
// Deletes a clone and releases its frame (the frame goes to its reader when nothing else holds it).
void KsStreamPointerDelete(PKSSTREAM_POINTER streamPointer);
PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pin);
PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER streamPointer);
// Asks for the pin's Process routine to run (at once on this thread when at PASSIVE_LEVEL and
// `asynchronous` is clear, else on a work item).
void KsPinAttemptProcessing(PKSPIN pin, BOOLEAN asynchronous);

// ---- the pin's reference clock
struct KSRESOLUTION {
  LONGLONG Granularity;
  LONGLONG Error;
};
using PKSRESOLUTION = KSRESOLUTION*;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
struct IKsReferenceClock : IUnknown {
  virtual LONGLONG GetTime() = 0;
  virtual LONGLONG GetPhysicalTime() = 0;
  virtual LONGLONG GetCorrelatedTime(PLONGLONG systemTime) = 0;
  virtual LONGLONG GetCorrelatedPhysicalTime(PLONGLONG systemTime) = 0;
  virtual NTSTATUS GetResolution(PKSRESOLUTION resolution) = 0;
  virtual NTSTATUS GetState(PKSSTATE state) = 0;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
using PIKSREFERENCECLOCK = IKsReferenceClock*;
DEFINE_GUID(IID_IKsReferenceClock, 0x36B8F56F, 0x2A57, 0x11D1, 0xB0, 0x3E, 0x00, 0x60, 0x97, 0x48, 0x96, 0x41);

// STATUS_SUCCESS with a referenced interface once the pin has been given a master clock
// (KSPROPERTY_STREAM_MASTERCLOCK), else STATUS_DEVICE_NOT_READY.
NTSTATUS KsPinGetReferenceClockInterface(PKSPIN pin, PIKSREFERENCECLOCK* referenceClock);
