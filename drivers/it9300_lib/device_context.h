// The per-device record and its per-filter blocks. One DeviceContext per device: non-paged pool
// (tag MICE), zero-filled at creation, in the KS device's object bag and reached as its context.
//
// Fields that several threads touch without the device mutex (the device flags, the streaming
// flags) are SharedValue, counters changed from several threads are LONG and changed with the
// Interlocked calls.
#pragma once

#include "drivers/it9300_lib/demodulator.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/ks_forward.h"
#include "drivers/it9300_lib/multituner_types.h"
#include "drivers/it9300_lib/shared_value.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/list.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/power.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/usb/urb.h"
#include "platform/win32/types.h"

inline constexpr int kMaxFilterSlots = 20;
// The receiver id base of a device whose EEPROM names none.
inline constexpr BYTE kNoRxDeviceIdBase = 255;
// Pool tags of the device and filter contexts, and of the buffer a stream start drains the bridge into.
inline constexpr ULONG kContextTag = makePoolTag("MICE");
inline constexpr ULONG kDrainBufferTag = makePoolTag("TBuF");
inline constexpr int kMaxPipes = 5;
inline constexpr ULONG kTsPacketSize = 188;
// Packets per unit of the stream path (a filter's unit buffer, one output frame's payload) and
// per high-speed bulk read. The single-tuner SMS3230 product streams in units of a third of that.
#ifdef DTV_VARIANT_HMTRX7350
inline constexpr ULONG kPacketsPerUnit = 272;
#else
inline constexpr ULONG kPacketsPerUnit = 816;
#endif
inline constexpr ULONG kUnitBufferSize = kPacketsPerUnit * kTsPacketSize;  // 153,408 (HMTRX7350: 51,136)

// Pipe indices in interface order.
inline constexpr int kPipeCommandResponse = 0;  // bulk in, endpoint 0x81
inline constexpr int kPipeCommand = 1;          // bulk out
inline constexpr int kPipeTransportStream = 2;  // bulk in

enum PacketModeValue : ULONG {
  PacketMode_NONE = 0,
  PacketMode_SYNCBYTE = 1,
  PacketMode_TAG = 2,
  PacketMode_PID = 3,
};

// One block per BDA filter of the device, indexed by the filter index.
struct FilterSlot {
  BYTE syncByte;  // the tag the bridge writes in place of 0x47 in this source's packets
  BYTE tuningIndicator;  // 5 after each successful tune
  BYTE boardInputPower;
  USHORT staticRCRxDeviceID;  // receiver id for the return channel
  USHORT currentBandwidth;  // kHz
  USHORT requestedBandwidth;
  ULONG currentFrequency;
  ULONG requestedFrequency;
  ULONG lastTunedFrequency;
  ULONG currentSymbolRate;
  ULONG requestedSymbolRate;
  ULONG frequencyMultiplier;  // 1000: the frequency is in kHz
  SharedValue<BYTE> tsRunning;
  PKSFILTER streamingFilter;
  PKSFILTER ownerFilter;
  BYTE TunerID;
  Demodulator* demodulator;
  PKSPIN transportPin;
  SharedValue<ULONG> pinState;  // KSSTATE of the owner's pins
  SharedValue<BYTE> tunerPowered;
  BYTE tuning;  // a tune is under way
  BYTE tuned;  // the last tune completed
  BYTE locked;  // the demodulator locked after the last tune
  // The last lock the statistics could read: kept while the device's commands fail (a lock that
  // cannot be read says nothing), so that the stream watch goes on for a tuner that was locked. A
  // tune whose own lock reading the device's faults spoiled sets it too: its stream is owed until a
  // clean reading says the tuner is not locked.
  SharedValue<BYTE> lockSeen;
  // The last tune failed because the device's transfers went wrong (they stalled, went unanswered
  // or their replies did not parse): the statistics timer tunes again while the slot streams, and
  // the stream watch counts the slot as owed a stream meanwhile.
  SharedValue<BYTE> retuneOwed;
  // The failure of the last tune has been told (USBC_TuneFailed); taken back once a tune goes through.
  SharedValue<BYTE> tuneFailureTold;
  BYTE driverInfoCode;  // 0x65 DVB-T, 0xD0 DVB-S, 0x38 DVB-T2, else 0
  ULONG lnbLowBand;
  ULONG lnbHighBand;
  ULONG lnbSwitchFrequency;
  ULONG polarisation;
  ULONG reportedSymbolRate;
  ULONG lnbPowerWords[3];
  ULONG innerFecRate;
  ULONG outerFecRate;
  ULONG modulationType;
  ULONG spectralInversion;
  PKSFILTERFACTORY filterFactory;  // null when none was created
  SharedValue<ULONG> acquired;
  BYTE pidFilterOn;
  BYTE poweredBeforeSuspend;
  SharedValue<BYTE> stopped;  // packets for this slot are dropped
  BYTE unitBuffer[kUnitBufferSize];  // staging buffer of the stream path
  ULONG unittsBufferCount;  // packets in the unit buffer, 0..816
  ULONG tsPort;  // slots with the same TS port carry the same stream
  // The output frame the unit being gathered is written into straight (taken at its first packet,
  // under the split mutex, as the stream's start and stop clear it); null: the unit buffer.
  BYTE* unitFrame = nullptr;
};

// Completed bulk reads handed to the splitter in submission order. Reads complete and their work
// items run in any order, but the alignment and carry state and the unit buffers follow the byte
// stream, so each read is numbered when it is submitted and split only after every earlier one.
// A read is submitted only while its number fits the ring.
inline constexpr ULONG kReadOrderSlots = 16;
struct ReadOrder {
  enum : BYTE { kEmpty = 0, kInFlight = 1, kReady = 2 };
  KSPIN_LOCK lock;
  ULONG nextSubmit;  // number of the next read submitted
  ULONG nextSplit;   // number of the next read the splitter takes
  BYTE state[kReadOrderSlots];
  PVOID record[kReadOrderSlots];
};

// The bridge-access set's raw command packet, kept from its put until the next get sends it.
// Shared by the filters of a device; the lock (zero is unlocked) guards it against a put and a get
// on two threads.
inline constexpr ULONG kMaxPendingCommand = 256;
struct PendingBridgeCommand {
  KSPIN_LOCK lock;
  BYTE pending;
  ULONG generation;  // changes with every put
  ULONG length;
  BYTE packet[kMaxPendingCommand];
};

// Buffer state of the bridge-access set's synchronous TS capture.
struct TsCaptureState {
  PVOID buffer;
  ULONG bufferSize;
  ULONG bytesCaptured;
};

struct DeviceContext {
  FilterSlot fc[kMaxFilterSlots];
  MultiTunerBoardConfig boardConfig;
  PDEVICE_OBJECT NextDeviceObject;  // every URB and power request goes here
  PDEVICE_OBJECT PhysicalDeviceObject;
  PDEVICE_OBJECT FunctionalDeviceObject;
  USB_DEVICE_DESCRIPTOR UsbDeviceDescriptor;
  USBD_CONFIGURATION_HANDLE UsbConfigurationHandle;
  USBD_PIPE_HANDLE UsbPipeHandles[kMaxPipes];
  KSEMAPHORE UsbSemaphore;  // one synchronous URB at a time
  KMUTEX DeviceMutex;  // held around every call into the device logic
  // Serialises the pin state changes, filter closes and pin closes of the device. Taken before the
  // device mutex and before splitMutex.
  KMUTEX pinStateMutex;
  // Held while completed reads are split and routed, and by the state machine while it changes a
  // slot's streaming fields or tears down a filter's frame lists.
  KMUTEX splitMutex;
  ReadOrder readOrder;
  BYTE submissionCounter;  // read submissions since the last pause
  LONG queuedCompletions;  // interlocked
  LONG outstandingReads;  // interlocked
  LONG failedReadsInRow;  // interlocked: stream reads that failed since the last one that came back
  ULONG completedTransfers;
  ULONG numFramesSkipped;
  SharedValue<BYTE> bResetTs;
  LIST_ENTRY pendingReadList;
  KSPIN_LOCK pendingReadLock;
  NPAGED_LOOKASIDE_LIST irpLookaside;  // IRPn
  NPAGED_LOOKASIDE_LIST frameLookaside;  // FRAn
  NPAGED_LOOKASIDE_LIST urbLookaside;  // URBn
  NPAGED_LOOKASIDE_LIST contextLookaside;  // CTXn
  KEVENT stopEvent;
  // Set when a read completes or a completed read has been split: the streaming thread waits on
  // it, with a short time-out, whenever it cannot submit another read.
  KEVENT readProgressEvent;
  PKTHREAD streamingThread;
  DEVICE_CAPABILITIES deviceCapabilities;
  DEVICE_POWER_STATE PowerDownLevel;
  ULONG systemPowerState;
  SharedValue<ULONG> devicePowerState;
  BYTE rxDeviceIdBase;  // kNoRxDeviceIdBase = none
  BYTE eepromConfigRead;  // the EEPROM configuration has been read
  BYTE bIrTblDownload;
  BYTE bRAWIr;
  TsCaptureState tsCapture;
  PendingBridgeCommand pendingCommand;
  SharedValue<BYTE> surpriseRemoved;
  SharedValue<BYTE> deviceGone;
  SharedValue<BYTE> poweredDown;
  SharedValue<BYTE> powerReady;
  USHORT regIdx;
  BYTE eepromIdx;
  USHORT UsbMode;  // 0x200 high speed, 0x110 otherwise
  USHORT MaxPacketSize;  // of endpoint 0x81
  ULONG readLimit;
  ULONG frameCount;
  ULONG transferSize;
  ULONG ulActiveFilter;
  SharedValue<BYTE> commandTimeout;  // seconds per bridge command transfer
  ULONG unansweredCommands;          // bridge command transfers in a row that timed out
  LONG readsBeforeUnanswered;        // streamPacketReads when the first of those commands timed out
  LONG streamPacketReads;            // interlocked: stream reads whose bytes were packets of the stream
  LONG readsAtLastTick;              // streamPacketReads at the statistics timer's last look
  ULONG silentStreamTicks;           // timer ticks in a row a locked tuner's stream brought no packets
  LONG streamWatchBusy;              // interlocked: a timer tick's stream watch is under way
  LONG statisticsBusy;               // interlocked: a timer tick's statistics reading is under way
  LONG commandsUnanswered;           // interlocked: command transfers that timed out, all told
  SharedValue<ULONG> lastCommand;    // kLastCommandSent | the code of the bridge command last sent; 0: none yet
  SharedValue<BYTE> started;         // the device's start succeeded: a failure now gives it up
  SharedValue<BYTE> givenUp;         // the driver gave the device up after its start
  BYTE boardRegistered;              // the board holds a capture-device entry (tuner numbers) for it
  SharedValue<BYTE> removing;        // DeviceRemove runs: it notes no fault of its own
  LONG faultsNoted;                  // interlocked: faults USBC_NoteFault has said of the device
  LONG commandFaultsNoted;           // interlocked: those of them not the stream's (USBC_CommandFaultMark)
  BYTE filterCount;
  Demodulator demodulator[kMaxBridges][kMaxTsSourcesPerBridge];
  Endeavour endeavour;
  BYTE bridgeCount;
  BYTE demodulatorsPerBridge;
  BYTE captureOn;
  BYTE tunerCounters[9];  // TS sources met so far per Chip_Type, while DeviceStart walks them
  BYTE apHolders;
  ULONG ShiftByte;
  BYTE lastFilterIdx;
  BYTE carryFilterIdx;
  BYTE carryFlag;
  BYTE carryBuffer[kTsPacketSize];
  USB_IDLE_CALLBACK_INFO idleCallbackInfo;
  SharedValue<BYTE> bAcquiring;
  SharedValue<BYTE> bSelectiveSuspend;
  SharedValue<BYTE> bSupportSelSuspend;
  LONG SSWorkflag;  // interlocked
  PIRP idleIrp;  // exchanged atomically
  LONG idleCancelFlag;  // exchanged atomically
  SharedValue<BYTE> setPowerInProgress;
  BYTE temp2;  // the bridge's packet buffer has been drained once
  LONG NumHandleRunStste;  // interlocked
  BYTE openFilters;
  BYTE defaultFilterIdx;
  SharedValue<ULONG> threadRunning;
  SharedValue<ULONG> firstApOn;
  ULONG PacketMode;
  BYTE UART_Type;
  SharedValue<BYTE> bPinProcess;
  LONG workItemsOutstanding;  // interlocked: timer and selective-suspend work items queued or running
};
