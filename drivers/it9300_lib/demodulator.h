// The per-TS-source tuner context: what the core hands to every multi-tuner function and what the
// frontends hand back to the bridge I2C and GPIO callbacks. Demodulator[4][5] lives in the
// DeviceContext, zeroed with it.
#pragma once

#include "drivers/it9300_lib/shared_value.h"
#include "platform/win32/types.h"

struct Endeavour;

struct Demodulator {
  Endeavour* endeavour;  // the device's bridge context
  // Statistics cache, refreshed by the statistics timer under the device mutex and read by the
  // property handlers without it.
  SharedValue<ULONG> signalPresent;
  SharedValue<ULONG> locked;
  SharedValue<BYTE> quality;
  SharedValue<BYTE> strength;
  BYTE demodAddress;  // copied from the TS source
  // Error counts reported by the bridge-access set; nothing updates them.
  USHORT errorCountA;
  ULONG errorCountB;
  ULONG errorCountC;
  Endeavour* bridge;  // the same context, the copy the bridge callbacks use
  BYTE brIdx;
  BYTE tsSrcIdx;
  BYTE chipType;
};
