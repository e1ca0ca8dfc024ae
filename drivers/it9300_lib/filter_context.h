// Per-filter record. Kernel streaming gives both pins of a filter the filter's context as their
// own, so the same record serves the filter and its pins. Non-paged pool (tag MICE), in the
// filter's object bag, zero-filled.
#pragma once

#include "drivers/it9300_lib/ks_forward.h"
#include "drivers/it9300_lib/shared_value.h"
#include "platform/kernel/list.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/sync.h"
#include "platform/win32/types.h"

// What the I/O-control tunnels keep between a set and the following get.
struct TunnelState {
  ULONG deviceCode;
  ULONG deviceArgument;  // register or EEPROM address of the stored device code
  ULONG driverCode;
  ULONG gpioCode;
  BYTE gpioBridge;
  BYTE gpioLine;
  ULONG uartCode;
  ULONG uartReadLength;
  ULONG privateIoControlCode;
};

struct FilterContext {
  PKSPIN transportPin;  // set by OutputCreate
  PIKSREFERENCECLOCK clock;  // obtained in STOP -> ACQUIRE
  BYTE hasClock;
  BYTE holdsAp;  // counted in DeviceContext::apHolders from ACQUIRE to STOP
  NPAGED_LOOKASIDE_LIST frameLookaside;  // tag SGEn: entries of the frame list
  KSPIN_LOCK frameListLock;
  KSPIN_LOCK cloneLock;
  LIST_ENTRY frameList;  // output frames waiting for data
  ULONG frameCount;
  PKSDEVICE device;
  BYTE filterIdx;  // the filter's slot in DeviceContext::fc
  SharedValue<ULONG> pinState;  // last state reached by the state machine, 0..3; read by Process
  LONG returnChannelCount;  // interlocked
  LIST_ENTRY returnChannelList;
  KSPIN_LOCK returnChannelLock;  // the list is appended by the stream path and popped by the tunnel
  BYTE framesReady;  // the frame lookaside and lists are set up (FilterTsStart .. FreeIrpList)
  USHORT RxDeviceID_ReturnChannel;
  SharedValue<BYTE> returnChannelCopyOn;  // copy PIDs 0x0201 and 0x1FED to the return-channel list
  TunnelState tunnel;
};
