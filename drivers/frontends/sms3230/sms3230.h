// The SMS3230 ISDB-T receiver: a chip that runs its own firmware and is driven by host messages
// over I2C (address 0xD0 on bridge bus 3). One state record, tune record and mutex per tuner
// number 0..7, in driver-global memory; the board layer calls in with the tuner's Demodulator
// record as context.
//
// Lock order: device mutex (held by the board layer's caller) -> the tuner's mutex -> the USB
// semaphore of the bridge transfers. Every core API function takes the tuner's mutex for its whole
// work, except Sms3230CoreAPI_SoftwareReset, whose caller holds it.
#pragma once

#include <span>
#include <string>

#include "drivers/it9300_lib/demodulator.h"
#include "platform/kernel/sync.h"
#include "platform/win32/types.h"

inline constexpr BYTE kSms3230Bus = 3;
inline constexpr BYTE kSms3230Address = 0xD0;
inline constexpr BYTE kSms3230Tuners = 8;

// ---- host messages: {u16 type, u8 source, u8 destination, u16 length, u16 flags, u32 words},
// little-endian, the length counting the whole message.
inline constexpr ULONG kSms3230HeaderBytes = 8;
inline constexpr BYTE kSms3230HostSource = 150;      // the driver's requests
inline constexpr BYTE kSms3230DownloadSource = 0;    // the firmware-download requests
inline constexpr BYTE kSms3230ChipId = 11;           // the chip: destination of requests, source of responses
inline constexpr USHORT kSms3230RequestFlags = 1;

inline constexpr USHORT kSms3230SetPollingMode = 710;
inline constexpr USHORT kSms3230GetVersion = 668;
inline constexpr USHORT kSms3230DownloadChunk = 660;
inline constexpr USHORT kSms3230DownloadEnd = 662;
inline constexpr USHORT kSms3230FirmwareStart = 664;
inline constexpr USHORT kSms3230EnableTsInterface = 736;
inline constexpr USHORT kSms3230DeviceInit = 578;
inline constexpr USHORT kSms3230FullParametersMode = 558;
inline constexpr USHORT kSms3230Tune = 776;
inline constexpr USHORT kSms3230GetStatistics = 653;
// A message that carries no body to fetch: its 32 head bytes are all there is, and its status is
// in the destination byte.
inline constexpr USHORT kSms3230HeadOnlyType = 798;
// A response has the number after its request's.
constexpr USHORT Sms3230_ResponseType(USHORT request) { return static_cast<USHORT>(request + 1); }

// The response exchange: polls of 10 ms, at most 200 of them (2 s).
inline constexpr ULONG kSms3230PollMs = 10;
inline constexpr ULONG kSms3230Polls = 200;
// A response is read as 32 bytes, then length - 8 bytes (at most 246) after the header.
inline constexpr ULONG kSms3230HeadRead = 32;
inline constexpr ULONG kSms3230MaxBodyRead = 246;
inline constexpr ULONG kSms3230ResponseBytes = kSms3230HeaderBytes + kSms3230MaxBodyRead;  // 254

// The bridge's long I2C transfers.
inline constexpr ULONG kSms3230MaxTransfer = 254;
inline constexpr ULONG kSms3230GenericPiece = 48;
inline constexpr ULONG kSms3230RegReadBuffer = 0xF000;
inline constexpr ULONG kSms3230RegWriteBuffer = 0xF001;
inline constexpr ULONG kSms3230RegRequest = 0x4900;
inline constexpr ULONG kSms3230RegStatus = 0x495D;
inline constexpr BYTE kSms3230RequestWrite = 0xF4;
inline constexpr BYTE kSms3230RequestRead = 0xF5;
// The bridge refused or failed a buffered transfer (its status register was not 0).
inline constexpr ULONG Error_I2C_BUFFER_STATUS = 83;

// ---- firmware: a 12-byte header {u32 0x40 (not used), u32 payload length, u32 load address},
// little-endian, then the payload, sent as is in chunks of at most 240 bytes.
inline constexpr ULONG kSms3230FirmwareHeaderBytes = 12;
inline constexpr ULONG kSms3230FirmwarePayloadLength = 79124;
inline constexpr ULONG kSms3230FirmwareLoadAddress = 0x40260;
inline constexpr ULONG kSms3230FirmwareImageBytes = kSms3230FirmwareHeaderBytes + kSms3230FirmwarePayloadLength;
inline constexpr ULONG kSms3230ChunkBytes = 240;
// The image the driver carries (a generated stand-in unless the build names a real one).
extern const BYTE* const Sms3230FirmwareImage;
// The file a real receiver's image comes from (the user's firmware folder, platform/usb/firmware.h).
inline constexpr char kSms3230FirmwareFile[] = "sms3230.fw";
// What is wrong with a firmware image (a user's file is outside input): "" when its header's
// payload lies within it, else what passes its end.
std::string Sms3230_FirmwareFault(std::span<const BYTE> image);

// ---- per-tuner records
inline constexpr ULONG kSms3230NoSelection = 3;  // bandwidth selector and feature after start-up

struct Sms3230TunerState {
  ULONG frequency;      // requested, Hz
  ULONG lastFrequency;  // of the last successful tune
  ULONG bandwidth;      // requested selector 0, 1 or 2
  ULONG lastBandwidth;
  ULONG tuningFeature;  // 0 full segment, 1 one segment, 2 the third mode
  ULONG initialised;
  ULONG tuned;
  BYTE messageBuffer[766];
  BYTE responseBuffer[4862];
  BYTE strength;  // 0..100
  BYTE quality;   // 0..100
  LONG snr;       // dB
};

struct Sms3230TuneParameter {
  ULONG frequency;  // Hz
  ULONG bandwidth;  // selector
  ULONG feature;
};

struct Sms3230TuneRecord {
  ULONG valid;
  ULONG frequency;
  ULONG bandwidth;
  ULONG feature;
  KMUTEX mutex;
};

// The tuner's records, or null for a tuner number of 8 or more.
Sms3230TunerState* Sms3230CoreAPI_TunerState(BYTE tuner);
Sms3230TuneRecord* Sms3230CoreAPI_TuneRecord(BYTE tuner);

// ---- core API (results 1 done, 0 refused or failed)
ULONG Sms3230CoreAPI_InitTunerState(Demodulator* context, BYTE tuner);
ULONG Sms3230CoreAPI_SoftwareReset(Demodulator* context, BYTE tuner);
ULONG Sms3230CoreAPI_SetFrequencyAndBandwidth(Demodulator* context, BYTE tuner, const Sms3230TuneParameter* parameter);
ULONG MultiTuner_SetDemodulatorTuningFeature(Demodulator* context, BYTE tuner, ULONG feature);
ULONG Sms3230CoreAPI_CheckLockStatus(Demodulator* context, BYTE tuner, ULONG* locked);
ULONG Sms3230CoreAPI_SetDemodulatorTuningFeature(Demodulator* context, BYTE tuner, ULONG feature);

// ---- chip operations (the tuner's mutex held)
ULONG SMS3230_tune(Demodulator* context, BYTE tuner, ULONG frequency, ULONG bandwidth, ULONG feature);
ULONG SMS3230_get_version(Demodulator* context, BYTE tuner);
ULONG SMS3230_download_firmware(Demodulator* context, BYTE tuner, const BYTE* image);
ULONG SMS3230_check_signal(Demodulator* context, BYTE tuner, ULONG* locked);

// One read of a response. `buffer` holds at least kSms3230ResponseBytes; its first 254 bytes are
// filled with 0xAA before the read.
enum class Sms3230Response {
  kAwaited,     // the expected type arrived: *status is its source id (destination id for type 798)
  kOther,       // another message, now dropped: *length is its length field
  kReadFailed,  // no context, or a bridge transfer failed
};
Sms3230Response SMS3230_get_response(Demodulator* context, BYTE tuner, USHORT expectedType, BYTE* buffer,
                                     BYTE* status, USHORT* length = nullptr);

// ---- what the statistics response says
struct Sms3230Statistics {
  ULONG result;  // 0 = valid
  ULONG lockWord;  // 1 = locked
  LONG snr;   // dB
  LONG rssi;  // dBm
  ULONG layers;
  ULONG layer0ErrorPackets;
  ULONG layer0TotalPackets;
  ULONG layer0Segments;
  ULONG layer1ErrorPackets;
  ULONG layer1TotalPackets;
  ULONG layer1Segments;
};
// Reads a statistics response of `bufferBytes` bytes at most. Fields beyond the message's length
// read 0. Returns whether the message is long enough to carry result, lock, SNR and RSSI.
BOOLEAN Sms3230_ParseStatistics(const BYTE* message, ULONG bufferBytes, Sms3230Statistics* statistics);
BYTE Sms3230_StrengthFromRssi(LONG rssi);
BYTE Sms3230_QualityFromSnr(LONG snr);

// The tune request's codes for a bandwidth selector and a tuning feature.
struct Sms3230TuneCodes {
  ULONG bandwidthCode;
  ULONG segmentCode;
};
Sms3230TuneCodes Sms3230_TuneCodes(ULONG bandwidth, ULONG feature);
// Full and one segment are tuned this far above the requested frequency.
inline constexpr ULONG kSms3230SegmentOffsetHz = 143000;
inline constexpr ULONG kSms3230CrystalHz = 12000000;

// ---- I2C through the bridge: up to 48 bytes by one generic I2C command, longer (up to 254)
// through the bridge's I2C buffer. False on any bridge error (printed whatever DebugMsg says).
BOOLEAN Bridge_I2cLongTransfer(Demodulator* context, BYTE bus, BYTE address, const BYTE* data, ULONG length);
BOOLEAN Bridge_I2cLongRead(Demodulator* context, BYTE bus, BYTE address, BYTE* buffer, ULONG length);
