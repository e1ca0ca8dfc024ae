// The IT9133 ISDB-T demodulator with its integrated tuner: the per-tuner context, the command
// layer (frames, register access, generic command), the firmware download, the register scripts,
// the bus transfers through the bridge, the integrated tuner's description, calibration and
// frequency set-up, and the demodulator's initialisation, channel acquisition and lock check.
//
// Every call runs at passive level under the device mutex; the bus transfers additionally take the
// bus mutex of the context's capture device (bus 3 or the other buses). The context's sequence
// counter is touched only under the device mutex.
//
// Command frame: [length][command hi + processor x 16][command lo][sequence][payload][checksum 2],
// the checksum as the bridge's (Cmd_addChecksum). Reply: [length][-][status][data][checksum 2].
#pragma once

#include <string>

#include "drivers/it9300_lib/demodulator.h"
#include "platform/win32/types.h"

// ---- error numbers --------------------------------------------------------------------------
inline constexpr ULONG IT9133_ERROR_NONE = 0;
inline constexpr ULONG IT9133_ERROR_CHECKSUM = 54;
inline constexpr ULONG IT9133_ERROR_UNSUPPORTED_ADC = 55;
inline constexpr ULONG IT9133_ERROR_FRAME_TOO_LONG = 57;
inline constexpr ULONG IT9133_ERROR_FIRMWARE_VERSION_ZERO = 58;
inline constexpr ULONG IT9133_ERROR_ADDRESS_LENGTH = 67;
// The chip answered with status s: IT9133_ERROR_STATUS + s.
inline constexpr ULONG IT9133_ERROR_STATUS = 0x01000000;
inline constexpr ULONG IT9133_ERROR_I2C_WRITE = 0x2005000;
inline constexpr ULONG IT9133_ERROR_I2C_READ = 0x2006000;
inline constexpr ULONG IT9133_ERROR_NO_DEVICE = 0x2007000;
inline constexpr ULONG IT9133_ERROR_CALIBRATION = 0x5000000;
// A real chip's firmware file (kIT9133FirmwareFile) is missing or of another size.
inline constexpr ULONG IT9133_ERROR_FIRMWARE_FILE = 0x2008000;

// ---- processors and commands ----------------------------------------------------------------
inline constexpr BYTE IT9133_PROCESSOR_LINK = 0;
inline constexpr BYTE IT9133_PROCESSOR_OFDM = 8;

inline constexpr USHORT IT9133_CMD_READ_REGISTERS = 0x0000;
inline constexpr USHORT IT9133_CMD_WRITE_REGISTERS = 0x0001;
inline constexpr USHORT IT9133_CMD_FIRMWARE_DATA = 0x0021;
inline constexpr USHORT IT9133_CMD_QUERY_VERSION = 0x0022;
inline constexpr USHORT IT9133_CMD_BOOT = 0x0023;
inline constexpr USHORT IT9133_CMD_DOWNLOAD_START = 0x0024;
inline constexpr USHORT IT9133_CMD_DOWNLOAD_END = 0x0025;
inline constexpr USHORT IT9133_CMD_SCATTER_WRITE = 0x0029;

// Frame sizes.
inline constexpr ULONG kIT9133FrameHeader = 4;   // length, command (2), sequence
inline constexpr ULONG kIT9133ReplyOverhead = 5;  // length, -, status, checksum (2)
inline constexpr ULONG kIT9133ReplyDataOffset = 3;
inline constexpr ULONG kIT9133RegisterFrameOverhead = 12;  // header, count, length, address, checksum
inline constexpr ULONG kIT9133MaxFrame = 255;
inline constexpr ULONG kIT9133FirmwarePiece = 249;  // data bytes of one 0x0021 frame
inline constexpr ULONG kIT9133MaxScriptRun = 20;

// Registers more than one layer reads or writes.
inline constexpr ULONG IT9133_LINK_CHIP_VERSION = 0x1222;
inline constexpr ULONG IT9133_LINK_CHIP_ID = 0x1223;  // two bytes, little-endian
inline constexpr ULONG IT9133_LINK_FIRMWARE_CONTROL = 0xF103;
inline constexpr ULONG IT9133_OFDM_RF_CONTROL = 0xEC4C;
inline constexpr ULONG IT9133_OFDM_CHANNEL_PLAN_MODE = 0x01DC;

// ---- driver data ----------------------------------------------------------------------------
struct IT9133Segment {
  BYTE type;  // 0: data pieces between start and end, 1: scatter write, else: command code first
  ULONG length;
};
struct IT9133ScriptEntry {
  ULONG address;  // OFDM register
  BYTE value;
};
struct IT9133ScriptCounts {
  USHORT first;
  USHORT second;
};

inline constexpr ULONG kIT9133FirmwareLength = 8275;
// A real chip's image, from the user's firmware folder (platform/usb/firmware.h); its segments are
// the table the driver carries.
inline constexpr char kIT9133FirmwareFile[] = "it9133.fw";
inline constexpr BYTE kIT9133FirmwareSegments = 173;
inline constexpr USHORT kIT9133RegisterScriptCount = 144;
inline constexpr USHORT kIT9133TunerScriptCount = 147;

// The image (kIT9133FirmwareLength bytes), its segment table and count; the demodulator script with
// its count; the tuner script with its counts record. Where they come from is decided by the build
// (generated stand-ins, or real files; README.md), which checks their sizes and counts.
extern const BYTE* const IT9133FirmwareImage;
extern const IT9133Segment* const IT9133FirmwareSegmentTable;
extern const BYTE IT9133FirmwareSegmentCount;
extern const USHORT IT9133RegisterScriptCount;
extern const IT9133ScriptEntry* const IT9133RegisterScript;
extern const IT9133ScriptCounts IT9133TunerScriptCounts;
extern const IT9133ScriptEntry* const IT9133TunerScript;

// ---- the context ----------------------------------------------------------------------------
inline constexpr int IT9133_MAX_TUNER_DEVICE_NUMBER = 20;
inline constexpr int kIT9133BandEdges = 8;

struct IT9133Context {
  Demodulator* device;  // set by the board before every call; null: every transfer fails
  BYTE bus;             // bridge I2C bus, 1 or 3
  BYTE i2cAddress;      // 8-bit write form
  BYTE captureDeviceIndex;  // 0..3, selects the bus mutexes
  BYTE tunerType;
  BYTE sequence;
  ULONG tunerK;
  ULONG tunerR;
  ULONG bandEdges[kIT9133BandEdges];  // kHz, upper edges of LO bands 0..7
  const BYTE* firmwareImage;
  const IT9133Segment* firmwareSegments;
  const BYTE* firmwareSegmentCount;
  const USHORT* registerScriptCount;
  const IT9133ScriptEntry* registerScript;
  ULONG crystalKHz;
  ULONG adcHz;
  USHORT bandwidthKHz;
  ULONG currentFrequencyKHz;
  ULONG fcw;
  ULONG lockFlag1;
  ULONG lockFlag2;
  ULONG firmwareRunning;
  ULONG initialized;
};

// Zero at load; one entry per tuner number, filled by the board layer.
extern IT9133Context IT9133Contexts[IT9133_MAX_TUNER_DEVICE_NUMBER];

// ---- bus transfers and delay ----------------------------------------------------------------
// One bridge I2C write or read to the context's chip under its bus mutex: 0, or
// IT9133_ERROR_I2C_WRITE / _READ when the bridge reports an error, IT9133_ERROR_NO_DEVICE without
// a context or device.
ULONG IT9133_BusWrite(IT9133Context* context, ULONG length, const BYTE* bytes);
ULONG IT9133_BusRead(IT9133Context* context, ULONG length, BYTE* bytes);
VOID IT9133_Delay(ULONG milliseconds);

// ---- command layer --------------------------------------------------------------------------
// Checks a reply of `length` bytes as read (checksum, then status) and copies its `dataLength`
// data bytes; nothing is copied on an error. Safe on any bytes. `bridge` is the context the core's
// checksum functions take.
ULONG IT9133_CheckReply(Endeavour* bridge, const BYTE* reply, ULONG length, ULONG dataLength, BYTE* data);

ULONG IT9133_WriteRegisters(IT9133Context* context, BYTE processor, ULONG address, BYTE addressLength,
                            BYTE count, const BYTE* data);
ULONG IT9133_ReadRegisters(IT9133Context* context, BYTE processor, ULONG address, BYTE addressLength,
                           BYTE count, BYTE* buffer);
ULONG IT9133_WriteRegister(IT9133Context* context, BYTE processor, ULONG address, BYTE count, const BYTE* data);
ULONG IT9133_ReadRegister(IT9133Context* context, BYTE processor, ULONG address, BYTE count, BYTE* data);
// One register byte.
inline ULONG IT9133_ReadByte(IT9133Context* context, BYTE processor, ULONG address, BYTE* value) {
  return IT9133_ReadRegister(context, processor, address, 1, value);
}
inline ULONG IT9133_WriteByte(IT9133Context* context, BYTE processor, ULONG address, BYTE value) {
  return IT9133_WriteRegister(context, processor, address, 1, &value);
}
ULONG IT9133_WriteMaskedRegister(IT9133Context* context, BYTE processor, ULONG address, BYTE position, BYTE width,
                                 BYTE value);
ULONG IT9133_ReadMaskedRegister(IT9133Context* context, BYTE processor, ULONG address, BYTE position, BYTE width,
                                BYTE* value);
ULONG IT9133_SendCommand(IT9133Context* context, USHORT command, BYTE processor, ULONG payloadLength,
                         const BYTE* payload, ULONG replyLength, BYTE* reply);

ULONG IT9133_LoadFirmwareChunk(IT9133Context* context, ULONG length, const BYTE* bytes);
// Downloads the image's segments and boots it; on a failure `where` (when given) says where the
// download stopped.
ULONG IT9133_LoadFirmware(IT9133Context* context, const BYTE* image, const IT9133Segment* segments,
                          BYTE segmentCount, std::string* where = nullptr);
ULONG IT9133_GetFirmwareVersion(IT9133Context* context, ULONG* version);
ULONG IT9133_LoadScript(IT9133Context* context, USHORT registerScriptCount, const IT9133ScriptEntry* registerScript,
                        const IT9133ScriptCounts* tunerScriptCounts, const IT9133ScriptEntry* tunerScript);

// ---- integrated tuner -----------------------------------------------------------------------
struct IT9133TunerDescriptionRecord {
  ULONG (*initialize)(IT9133Context* context);
  ULONG (*finalize)(IT9133Context* context);
  ULONG (*setFrequency)(IT9133Context* context, ULONG bandwidthKHz, ULONG frequencyKHz);
  const IT9133ScriptCounts* scriptCounts;
  const IT9133ScriptEntry* script;
  LONG ifFrequencyHz;
  ULONG spectrumInversion;
  BYTE linkF641;
};
extern const IT9133TunerDescriptionRecord IT9133TunerDescription;

// The LO band edges (kHz) the board copies into each context.
extern const ULONG IT9133BandEdgeTable[kIT9133BandEdges];

ULONG IT9133Tuner_InitializeCallback(IT9133Context* context);
ULONG IT9133Tuner_FinalizeCallback(IT9133Context* context);
ULONG IT9133Tuner_SetFrequencyCallback(IT9133Context* context, ULONG bandwidthKHz, ULONG frequencyKHz);

ULONG IT9133Tuner_Initialize(IT9133Context* context);
ULONG IT9133Tuner_SetFrequency(IT9133Context* context, USHORT bandwidthKHz, ULONG frequencyKHz);
USHORT IT9133Tuner_ComputeLO(const IT9133Context* context, ULONG frequencyKHz, BYTE* band, ULONG* divider,
                             ULONG* fraction);
USHORT IT9133Tuner_ComputeOffset(const IT9133Context* context, ULONG frequencyKHz, BYTE calibration);
ULONG IT9133Tuner_SetSecondLO(IT9133Context* context, ULONG frequencyKHz);
ULONG IT9133Tuner_GetDivider(ULONG band);
BYTE IT9133Tuner_GetBandCode(ULONG frequencyKHz);
BYTE IT9133Tuner_GetBandwidthCode(USHORT bandwidthKHz);

// ---- demodulator ----------------------------------------------------------------------------
// Crystal (kHz) and ADC (Hz) frequencies, selected by the low four bits of link 0xD800.
struct IT9133CrystalEntry {
  ULONG crystalKHz;
  ULONG adcHz;
};
inline constexpr int kIT9133CrystalEntries = 2;
// Constant: every device's initialisations read it, and the devices are not serialised.
extern const IT9133CrystalEntry IT9133CrystalTable[kIT9133CrystalEntries];

struct IT9133LockStatus {
  ULONG lockFlag1;  // bit 0 of OFDM 0xF5A9
  ULONG lockFlag2;  // bit 0 of any of OFDM 0xF9F1..0xF9F3
};

// The channel-dependent register set: 21 entries of seven bytes, each byte for its own OFDM register
// (IT9133ChannelRegisterAddresses, in the order of the bytes).
inline constexpr int kIT9133RegisterSets = 21;
inline constexpr int kIT9133RegisterSetBytes = 7;
extern const BYTE IT9133ChannelRegisterSet[kIT9133RegisterSets][kIT9133RegisterSetBytes];
extern const USHORT IT9133ChannelRegisterAddresses[kIT9133RegisterSetBytes];
// Channel tables: register-set numbers by channel (A and B: channel-plan mode 1; C: any other mode).
inline constexpr int kIT9133ChannelTableA = 63;
inline constexpr int kIT9133ChannelTableB = 50;
inline constexpr int kIT9133ChannelTableC = 70;
extern const BYTE IT9133ChannelTableA[kIT9133ChannelTableA];
extern const BYTE IT9133ChannelTableB[kIT9133ChannelTableB];
extern const BYTE IT9133ChannelTableC[kIT9133ChannelTableC];

// The clock word of a frequency in Hz (crystal and ADC): whole MHz x 2^19 plus the rest in 19
// binary places, the last of them always 0.
ULONG IT9133_ClockWord(ULONG hz);
// The band index of a frequency (0: 30-300 MHz, 1: 300-1000 MHz, 2: 1670-1680 MHz, else 0xFF).
BYTE IT9133_BandIndex(ULONG frequencyKHz);
// The register-set number the channel tables give a frequency under a channel-plan mode.
BYTE IT9133_SelectRegisterSet(BYTE channelPlanMode, ULONG frequencyKHz);

// The one-time set-up at a context's first tune: clocks, firmware when the chip runs none, clock
// words, FCW, scripts, the tuner's initialisation, blocks, reset. 0, or the first error (the
// context then stays uninitialised); IT9133_ERROR_UNSUPPORTED_ADC when link 0xD800 selects no
// crystal.
ULONG IT9133_Initialize(IT9133Context* context);
// The frequency control word for an ADC and IF (23 bits; halved when OFDM 0x0045 reads 1).
ULONG IT9133_ComputeFCW(IT9133Context* context, ULONG adcHz, LONG ifHz, ULONG inversion, ULONG* fcw);
// Writes OFDM 0x0045 (halving), then the FCW of the tuner's IF at OFDM 0x0029.
ULONG IT9133_SetFCW(IT9133Context* context, BOOLEAN halving);
// The ADC-dependent coefficient blocks at OFDM 0x011B and 0x0001.
ULONG IT9133_SetCoefficients(IT9133Context* context, ULONG adcHz);
// Coefficients for the context's ADC, then the tune: 0 or the first error (nothing is tuned when
// the coefficients fail).
ULONG IT9133_AcquireChannel(IT9133Context* context, USHORT bandwidthKHz, ULONG frequencyKHz);
// The tune: band, channel register set (when OFDM 0x01C6 asks for one), the tuner, then OFDM
// 0x0000 = 0. On success the context's current frequency is the new one.
ULONG IT9133_SetFrequency(IT9133Context* context, ULONG frequencyKHz);
// Both lock flags, also kept in the context. On a failed read the record is not written.
ULONG IT9133_IsLocked(IT9133Context* context, IT9133LockStatus* status);
