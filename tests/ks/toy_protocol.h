// What the toy minidriver, the toy USB device and the tests agree on: ids, sets and the frame
// numbering of the device's stream.
#pragma once

#include "platform/ks/ks.h"

namespace toy {

inline constexpr USHORT kVendorId = 0x1D19;
inline constexpr USHORT kProductId = 0x0100;
inline constexpr UCHAR kStreamEndpoint = 0x81;
// Every bulk read of the stream endpoint returns one chunk: a little-endian sequence number, then
// kChunkSize - 4 bytes of (sequence + offset) & 0xFF.
inline constexpr ULONG kChunkSize = 188;

// {5A3C1D10-7A41-4C4B-9D2E-1B2C3D4E5F60}
DEFINE_GUID(KSPROPSETID_ToyControl, 0x5A3C1D10, 0x7A41, 0x4C4B, 0x9D, 0x2E, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60);
// {5A3C1D11-7A41-4C4B-9D2E-1B2C3D4E5F60}
DEFINE_GUID(KSMETHODSETID_ToyMethods, 0x5A3C1D11, 0x7A41, 0x4C4B, 0x9D, 0x2E, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60);
// The filter's reference GUID {5A3C1D20-7A41-4C4B-9D2E-1B2C3D4E5F60}
DEFINE_GUID(KSREF_ToyTuner, 0x5A3C1D20, 0x7A41, 0x4C4B, 0x9D, 0x2E, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60);
// Antenna pin category {5A3C1D21-7A41-4C4B-9D2E-1B2C3D4E5F60}
DEFINE_GUID(PINNAME_ToyAntenna, 0x5A3C1D21, 0x7A41, 0x4C4B, 0x9D, 0x2E, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60);

// Node name GUIDs {5A3C1D22-...} (tuner) and {5A3C1D23-...} (demodulator).
DEFINE_GUID(KSNODENAME_ToyTuner, 0x5A3C1D22, 0x7A41, 0x4C4B, 0x9D, 0x2E, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60);
DEFINE_GUID(KSNODENAME_ToyDemodulator, 0x5A3C1D23, 0x7A41, 0x4C4B, 0x9D, 0x2E, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60);

enum ToyProperty : ULONG {
  kGain = 0,            // filter, get/set ULONG
  kStateLog = 1,        // filter, get ULONG[]: (from << 4 | to) of every capture-pin state change
  kPowerLog = 2,        // filter, get ULONG[]: (from << 4 | to) of every device power change
  kNodeLevel = 3,       // nodes, get ULONG: 100 + node id
  kRefuseRun = 4,       // filter, set ULONG: non-zero makes PAUSE -> RUN fail
  kRemovalSeen = 5,     // filter, get ULONG: the driver saw the surprise removal
  kAskDevice = 6,       // filter, get ULONG: the device's answer to kAskRequest (which it may hold)
};
// The vendor request kAskDevice sends; the toy device answers it with one byte, 1.
inline constexpr UCHAR kAskRequest = 0x01;
enum ToyMethod : ULONG {
  kReverse = 0,  // reverses the data buffer in place
};

// The standard BDA node properties the toy answers (all ULONG): on the tuner node (0) frequency,
// bandwidth and multiplier (get/set) and the signal statistics; on the demodulator node (1) the
// modulation type (get/set) and the same statistics. Once a frequency is set the signal is present
// and locked with these values; before, all four read 0.
inline constexpr ULONG kLockedStrength = 80;
inline constexpr ULONG kLockedQuality = 60;

// The capture pin's framing: 8 frames in the descriptor, 16 once the pin has edited its copy.
inline constexpr ULONG kDescriptorFrames = 8;
inline constexpr ULONG kEditedFrames = 16;

inline constexpr ULONG kPinAntenna = 0;
inline constexpr ULONG kPinCapture = 1;
inline constexpr ULONG kRefusedRunStatus = 0xC0000001;  // STATUS_UNSUCCESSFUL

}  // namespace toy
