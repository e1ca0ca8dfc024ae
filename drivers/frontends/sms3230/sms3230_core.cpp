// The SMS3230's start-up, firmware download, tuning and statistics, with the per-tuner records
// and mutexes. Lock order: see sms3230.h.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/sms3230/sms3230.h"
#include "drivers/frontends/sms3230/sms3230_message.h"
#include "drivers/it9300_lib/firmware.h"

using namespace sms3230;

namespace {

// Free from load on, so that a call before the tuner's first initialisation cannot hang.
constexpr KMUTEX kFreeMutex{{MutantObject, {0, 0, 0}, 1}, nullptr, 0};
constexpr Sms3230TuneRecord kFreshRecord{0, 0, kSms3230NoSelection, kSms3230NoSelection, kFreeMutex};

// Zero from load on, so initialised is 0 and tune and lock calls are refused until a software
// reset has succeeded.
Sms3230TunerState g_tunerState[kSms3230Tuners];
Sms3230TuneRecord g_tuneRecord[kSms3230Tuners] = {kFreshRecord, kFreshRecord, kFreshRecord, kFreshRecord,
                                                  kFreshRecord, kFreshRecord, kFreshRecord, kFreshRecord};

// Clears the working state only; the tune record with its mutex is left alone, since a software
// reset runs while that mutex is held.
void resetState(Sms3230TunerState& s) {
  s.frequency = 0;
  s.lastFrequency = 0;
  s.bandwidth = kSms3230NoSelection;
  s.lastBandwidth = kSms3230NoSelection;
  s.tuningFeature = kSms3230NoSelection;
  s.initialised = 0;
  s.tuned = 0;
  std::memset(s.messageBuffer, 0, sizeof s.messageBuffer);
  std::memset(s.responseBuffer, 0, sizeof s.responseBuffer);
  s.strength = 0;
  s.quality = 0;
  s.snr = 0;
}

// Sends a request of u32 words from the driver and waits for its response.
bool request(Demodulator* context, BYTE tuner, USHORT type, std::initializer_list<ULONG> words, const char* name,
             BYTE source = kSms3230HostSource, const char** why = nullptr) {
  // Room for 16 words after the header; a longer list must not be passed.
  BYTE message[kSms3230HeaderBytes + 4 * 16];
  const ULONG length = buildRequest(message, type, source, words.begin(), static_cast<ULONG>(words.size()));
  return exchange(context, tuner, message, length, name, why);
}

// The steps after the download that bring up the transport stream and ISDB-T reception.
constexpr ULONG kTsInterfaceWords[] = {36000000, 32, 1, 4, 0, 1, 0, 0, 22, 1, 2, 1, 0};

}  // namespace

Sms3230TunerState* Sms3230CoreAPI_TunerState(BYTE tuner) {
  return tuner < kSms3230Tuners ? &g_tunerState[tuner] : nullptr;
}

Sms3230TuneRecord* Sms3230CoreAPI_TuneRecord(BYTE tuner) {
  return tuner < kSms3230Tuners ? &g_tuneRecord[tuner] : nullptr;
}

ULONG Sms3230CoreAPI_InitTunerState(Demodulator*, BYTE tuner) {
  Sms3230TunerState* state = Sms3230CoreAPI_TunerState(tuner);
  Sms3230TuneRecord* record = Sms3230CoreAPI_TuneRecord(tuner);
  // Both lookups apply the same bound, so this check covers the record too.
  if (state == nullptr) return 0;
  resetState(*state);
  record->valid = 0;
  record->frequency = 0;
  record->bandwidth = kSms3230NoSelection;
  record->feature = kSms3230NoSelection;
  // Makes the mutex free again whatever its state was, so no other thread may hold it or wait for
  // it during this call.
  KeInitializeMutex(&record->mutex, 0);
  return 1;
}

// Brings the chip from its start-up state to ISDB-T reception. Only the firmware download decides
// the result: the answers to the other steps are not checked, so a receiver that stays silent is
// noticed at the first chunk.
ULONG Sms3230CoreAPI_SoftwareReset(Demodulator* context, BYTE tuner) {
  Sms3230TunerState* state = Sms3230CoreAPI_TunerState(tuner);
  if (state == nullptr) return 0;
  // Clears initialised and the last tuned channel first. If the download fails, the tuner
  // therefore stays refused for tuning and lock checks instead of running on its earlier state.
  resetState(*state);

  MultiTuner_Trace("(Sms3230CoreAPI_SoftwareReset) Step 1 : set polling mode\n");
  request(context, tuner, kSms3230SetPollingMode, {1, 32, 20}, "(Sms3230CoreAPI_SoftwareReset)");
  MultiTuner_Trace("(Sms3230CoreAPI_SoftwareReset) Step 2 : get version\n");
  SMS3230_get_version(context, tuner);
  MultiTuner_Trace("(Sms3230CoreAPI_SoftwareReset) Step 3 : download firmware\n");
  // A real receiver takes the vendor's image from the user's files.
  const BYTE* image = IT9300_deviceFirmware(context->endeavour, kSms3230FirmwareFile, kSms3230FirmwareImageBytes,
                                            Sms3230FirmwareImage, "the SMS3230 receiver", Sms3230_FirmwareFault);
  if (image == nullptr || SMS3230_download_firmware(context, tuner, image) == 0) {
    MultiTuner_Trace("(Sms3230CoreAPI_SoftwareReset) Download firmware failed !\n");
    return 0;
  }
  MultiTuner_Trace("(Sms3230CoreAPI_SoftwareReset) Step 4 : get version\n");
  SMS3230_get_version(context, tuner);
  // The firmware takes these as done even when their answers do not come.
  MultiTuner_Trace("(Sms3230CoreAPI_SoftwareReset) Step 5 : enable TS interface\n");
  // Holds exactly the header and the 13 words, 8 + 52 = 60 bytes. It goes the same way as
  // request(), only built from the array.
  BYTE message[kSms3230HeaderBytes + sizeof kTsInterfaceWords];
  const ULONG length = buildRequest(message, kSms3230EnableTsInterface, kSms3230HostSource, kTsInterfaceWords,
                                    sizeof kTsInterfaceWords / sizeof kTsInterfaceWords[0]);
  exchange(context, tuner, message, length, nullptr);
  MultiTuner_Trace("(Sms3230CoreAPI_SoftwareReset) Step 6 : device init\n");
  request(context, tuner, kSms3230DeviceInit, {5, 0, 0}, nullptr);
  MultiTuner_Trace("(Sms3230CoreAPI_SoftwareReset) Step 7 : ISDB-T full parameters mode\n");
  request(context, tuner, kSms3230FullParametersMode, {1}, nullptr);

  state->tuned = 0;
  state->tuningFeature = kSms3230NoSelection;
  // Set last, as this is what lets the tune and lock calls through.
  state->initialised = 1;
  return 1;
}

// Serves the trace only: the result is 1 even when no answer came, so callers learn nothing from
// it about the chip.
ULONG SMS3230_get_version(Demodulator* context, BYTE tuner) {
  if (!request(context, tuner, kSms3230GetVersion, {}, "(SMS3230_get_version)")) return 1;
  const BYTE* r = Sms3230CoreAPI_TunerState(tuner)->responseBuffer;
  MultiTuner_TraceFormat("(SMS3230_get_version) ChipModel : 0x%x\n", le16(r + 8));
  MultiTuner_TraceFormat("(SMS3230_get_version) FirmwareId : %d SupportedProtocols : 0x%x\n", r[12], r[13]);
  MultiTuner_TraceFormat("(SMS3230_get_version) FirmwareVersion : %d.%d RomVersion : %d.%d\n", r[14], r[15], r[18], r[19]);
  // The label ends at its zero or at the end of what was read, whichever comes first.
  constexpr ULONG kLabel = 22;
  // The lower bound keeps end - kLabel from wrapping below zero, the upper one keeps the search
  // inside the bytes that were read. A length field of 40 allows 18 characters, one of 10 gives an
  // empty label, and one of 1000 is cut to 254 - 22 = 232.
  const ULONG end = std::min<ULONG>(std::max<ULONG>(le16(r + 4), kLabel), kSms3230ResponseBytes);
  const std::string_view label(reinterpret_cast<const char*>(r + kLabel), strnlen(reinterpret_cast<const char*>(r + kLabel), end - kLabel));
  MultiTuner_TraceFormat("(SMS3230_get_version) Label : %.*s\n", static_cast<int>(label.size()), label.data());
  return 1;
}

std::string Sms3230_FirmwareFault(std::span<const BYTE> image) {
  const FieldReader r(image.data(), static_cast<ULONG>(image.size()));
  if (!r.covers(0, kSms3230FirmwareHeaderBytes))
    return "it holds " + std::to_string(image.size()) + " bytes, less than its 12-byte header";
  const ULONG payloadLength = r.u32(4);
  // Cannot wrap, because the header was found to be covered above. An image of 100 bytes holds 88
  // of payload, so a header that counts 200 is reported with both numbers.
  const ULONG held = r.size() - kSms3230FirmwareHeaderBytes;
  // Needs its own test: a payload of 0 bytes does not pass the image's end, so the range check
  // below is not made to catch it.
  if (payloadLength == 0) return "its header counts 0 payload bytes: it holds no firmware";
  if (r.bytes(kSms3230FirmwareHeaderBytes, payloadLength) == nullptr)
    return "its header counts " + std::to_string(payloadLength) + " payload bytes, but only " + std::to_string(held) +
           " follow it";
  return {};
}

namespace {

// A download that stopped: the device is left down, with the image, the receiver, where it stopped
// and what the bridge met meanwhile.
ULONG downloadStopped(Demodulator* context, BYTE tuner, const std::string& where, LONG before) {
  // The text counts tuners from 1, so tuner 0 is named as tuner 1. The 0 returned is the
  // download's own failure result, which lets each caller return this call directly.
  IT9300_downloadStopped(context != nullptr ? context->endeavour : nullptr, before, kSms3230FirmwareFile,
                         "the SMS3230 receiver of tuner " + std::to_string(tuner + 1), where);
  return 0;
}

}  // namespace

// Sends the payload chunk by chunk, then the end message, then the start message, and stops at the
// first one that fails. The chunks are built in the tuner's shared messageBuffer, which is why the
// mutex must be held throughout.
ULONG SMS3230_download_firmware(Demodulator* context, BYTE tuner, const BYTE* image) {
  Sms3230TunerState* state = Sms3230CoreAPI_TunerState(tuner);
  if (state == nullptr || image == nullptr) return 0;
  // Taken before anything is sent, so that the report of a stopped download can tell the bridge's
  // faults during it from earlier ones.
  const LONG before = IT9300_faultMark(context != nullptr ? context->endeavour : nullptr);
  // The image is outside input: nothing is sent unless its payload lies within it.
  const FieldReader r(image, kSms3230FirmwareImageBytes);
  // The reader is given the fixed image size, 12 + 79124 = 79136 bytes, so the caller must pass at
  // least that many readable bytes, even if the header counts fewer.
  const ULONG payloadLength = r.u32(4);
  const ULONG loadAddress = r.u32(8);
  const BYTE* payload = r.bytes(kSms3230FirmwareHeaderBytes, payloadLength);
  if (payloadLength == 0) {
    MultiTuner_Trace("(SMS3230_download_firmware) payload length 0 !\n");
    return downloadStopped(context, tuner, "its header: it counts 0 payload bytes, so it holds no firmware", before);
  }
  if (payload == nullptr) {
    MultiTuner_TraceFormat("(SMS3230_download_firmware) payload length %u passes the image's end !\n", payloadLength);
    return downloadStopped(context, tuner, "its header: it counts " + std::to_string(payloadLength) +
                                               " payload bytes, more than the image holds", before);
  }

  // Rounded up, and used only in the failure text: 79124 bytes make 329 full chunks and one of
  // 164, so 330.
  const ULONG chunks = (payloadLength + kSms3230ChunkBytes - 1) / kSms3230ChunkBytes;
  ULONG address = loadAddress;
  for (ULONG offset = 0; offset < payloadLength;) {
    const ULONG bytes = std::min(payloadLength - offset, kSms3230ChunkBytes);
    // Only the last chunk can need padding, since 240 is a multiple of 4. A last chunk of 165
    // bytes would be sent as 168.
    const ULONG padded = (bytes + 3) & ~3u;
    // {header, load address, the chunk with zeros up to a multiple of 4}
    BYTE* m = state->messageBuffer;
    // The largest message is 8 + 4 + 240 = 252 bytes, which stays within the 254 of one long
    // bridge transfer. A larger chunk size would have to keep to that limit.
    const ULONG length = putHeader(m, kSms3230DownloadChunk, kSms3230DownloadSource, 4 + padded);
    putWord(m + kSms3230HeaderBytes, address);
    std::memcpy(m + kSms3230HeaderBytes + 4, payload + offset, bytes);
    std::memset(m + kSms3230HeaderBytes + 4 + bytes, 0, padded - bytes);
    // Which of the bridge and the receiver failed the chunk: a stall or a garbled reply of the
    // bridge is no silence of the receiver.
    const char* why = nullptr;
    if (!exchange(context, tuner, m, length, "(SMS3230_download_firmware) chunk", &why))
      return downloadStopped(context, tuner,
                             "chunk " + std::to_string(offset / kSms3230ChunkBytes + 1) + " of " +
                                 std::to_string(chunks) + " (payload offset " + std::to_string(offset) + "): " + why,
                             before);
    // The address moves by what was sent and the offset by what was taken from the image; they
    // differ only after a padded last chunk. From 0x40260 the second chunk goes to 0x40350.
    address += padded;
    offset += bytes;
  }
  // The end message must count the bytes as sent, padding included. This equals the sum of the
  // padded chunks; 79124 is already a multiple of 4 and stays as it is.
  const ULONG paddedLength = (payloadLength + 3) & ~3u;
  // For this step and the next, a missing answer is worded as the receiver's refusal of that step,
  // while any other reason is passed on as exchange gave it.
  const char* why = nullptr;
  if (!request(context, tuner, kSms3230DownloadEnd, {loadAddress, paddedLength, 0}, "(SMS3230_download_firmware) end",
               kSms3230DownloadSource, &why))
    return downloadStopped(context, tuner,
                           std::string("its end: ") +
                               (why == kNotAnswered ? "the receiver did not take the image's length" : why),
                           before);
  // Sent only after the end message was answered, with the same load address as its first word.
  if (!request(context, tuner, kSms3230FirmwareStart, {loadAddress, 6, 512, 0, 4}, "(SMS3230_download_firmware) start",
               kSms3230DownloadSource, &why))
    return downloadStopped(context, tuner,
                           std::string("the start of the downloaded firmware: ") +
                               (why == kNotAnswered
                                    ? "the receiver did not start it (it took the image as incomplete or not its own)"
                                    : why),
                           before);
  return 1;
}

// Sends the frequency as given, so the caller must already have added any segment offset. It does
// not update the tuner state: called on its own, it would leave the comparison in
// Sms3230CoreAPI_SetDemodulatorTuningFeature working with an old channel.
ULONG SMS3230_tune(Demodulator* context, BYTE tuner, ULONG frequency, ULONG bandwidth, ULONG feature) {
  const Sms3230TuneCodes codes = Sms3230_TuneCodes(bandwidth, feature);
  MultiTuner_TraceFormat("(SMS3230_tune) Frequency : %d\n", frequency);
  // A tune whose answer never came may not have reached the chip: the caller must not take it as done.
  return request(context, tuner, kSms3230Tune, {frequency, codes.bandwidthCode, kSms3230CrystalHz, codes.segmentCode},
                 "(SMS3230_tune)")
             ? 1
             : 0;
}

// Both tuning entry points end here. Frequency and bandwidth come from the tuner state, where the
// caller has left them, and only the feature is a parameter. The tuner's mutex must be held.
ULONG Sms3230CoreAPI_SetDemodulatorTuningFeature(Demodulator* context, BYTE tuner, ULONG feature) {
  Sms3230TunerState* state = Sms3230CoreAPI_TunerState(tuner);
  if (state == nullptr || state->initialised == 0) return 0;
  // Skips the chip when nothing would change. The tuned flag is tested as well, because after a
  // failed tune the last values no longer tell what the chip is set to. The same channel with
  // another feature is sent again.
  if (state->tuned != 0 && state->frequency == state->lastFrequency && state->bandwidth == state->lastBandwidth &&
      feature == state->tuningFeature)
    return 1;
  // Features 0 and 1 turn a request for 473000000 Hz into 473143000 Hz; any other value is sent
  // unshifted.
  const bool segmentOffset = feature == 0 || feature == 1;
  // A frequency that the offset would wrap round is no channel.
  if (segmentOffset && state->frequency > 0xFFFFFFFFu - kSms3230SegmentOffsetHz) return 0;
  const ULONG sent = segmentOffset ? state->frequency + kSms3230SegmentOffsetHz : state->frequency;
  if (SMS3230_tune(context, tuner, sent, state->bandwidth, feature) == 0) {
    // The chip's tuning is unknown now: whatever comes next is sent again.
    state->tuned = 0;
    return 0;
  }
  state->tuningFeature = feature;
  state->tuned = 1;
  // Stores the requested frequency, not the shifted one that was sent, because the comparison at
  // the top works on requested values.
  state->lastFrequency = state->frequency;
  state->lastBandwidth = state->bandwidth;
  return 1;
}

ULONG Sms3230CoreAPI_SetFrequencyAndBandwidth(Demodulator* context, BYTE tuner, const Sms3230TuneParameter* parameter) {
  Sms3230TunerState* state = Sms3230CoreAPI_TunerState(tuner);
  Sms3230TuneRecord* record = Sms3230CoreAPI_TuneRecord(tuner);
  if (state == nullptr || parameter == nullptr) return 0;
  // Taken before initialised is read, so that a software reset, whose caller holds the same mutex,
  // cannot run between the test and the tune.
  KMutexHold lock(&record->mutex);
  if (state->initialised == 0) return 0;
  // Written before the call, which reads them from the state. They stay after a failure, so a
  // later change of feature alone tries this channel, not the one before it.
  state->frequency = parameter->frequency;
  state->bandwidth = parameter->bandwidth;
  if (Sms3230CoreAPI_SetDemodulatorTuningFeature(context, tuner, parameter->feature) == 0) return 0;
  // The record changes only after a successful tune and so keeps the last channel that worked,
  // while the state may already hold a failed request.
  record->valid = 1;
  record->frequency = parameter->frequency;
  record->bandwidth = parameter->bandwidth;
  record->feature = parameter->feature;
  return 1;
}

// Changes the feature alone: the channel is the one last requested through
// Sms3230CoreAPI_SetFrequencyAndBandwidth, so only the feature is written to the record.
ULONG MultiTuner_SetDemodulatorTuningFeature(Demodulator* context, BYTE tuner, ULONG feature) {
  Sms3230TuneRecord* record = Sms3230CoreAPI_TuneRecord(tuner);
  if (record == nullptr) return 0;
  KMutexHold lock(&record->mutex);
  const ULONG result = Sms3230CoreAPI_SetDemodulatorTuningFeature(context, tuner, feature);
  if (result != 0) record->feature = feature;
  return result;
}

// The result tells whether the statistics could be read, and the lock itself is in *locked. A
// tuner without lock gives 1 with *locked at 0.
ULONG Sms3230CoreAPI_CheckLockStatus(Demodulator* context, BYTE tuner, ULONG* locked) {
  Sms3230TunerState* state = Sms3230CoreAPI_TunerState(tuner);
  if (locked == nullptr || state == nullptr) return 0;
  KMutexHold lock(&Sms3230CoreAPI_TuneRecord(tuner)->mutex);
  *locked = 0;
  // Without a successful tune there is no channel to report on, so the chip is not asked.
  if (state->initialised == 0 || state->tuned == 0) return 0;
  const ULONG result = SMS3230_check_signal(context, tuner, locked);
  MultiTuner_TraceFormat("(Sms3230CoreAPI_CheckLockStatus) LockStatus : 0x%x\n", *locked);
  return result;
}

ULONG SMS3230_check_signal(Demodulator* context, BYTE tuner, ULONG* locked) {
  Sms3230TunerState* state = Sms3230CoreAPI_TunerState(tuner);
  if (locked == nullptr || state == nullptr) return 0;
  *locked = 0;
  // Without an answer the strength, quality and SNR of the previous check stay in the state; only
  // an answered request clears them below.
  if (!request(context, tuner, kSms3230GetStatistics, {0}, "(SMS3230_check_signal)")) return 0;
  // Cleared before the response is judged, so an answer without lock leaves 0 in all three and no
  // levels from an earlier lock.
  state->strength = 0;
  state->quality = 0;
  state->snr = 0;
  Sms3230Statistics s{};
  // A response too short to carry the lock and levels says nothing: unlocked.
  if (!Sms3230_ParseStatistics(state->responseBuffer, kSms3230ResponseBytes, &s) || s.result != 0 || s.lockWord != 1)
    return 1;
  state->strength = Sms3230_StrengthFromRssi(s.rssi);
  state->quality = Sms3230_QualityFromSnr(s.snr);
  state->snr = s.snr;
  MultiTuner_TraceFormat("(SMS3230_check_signal) SNR : %d RSSI : %d Layers : %d Segments : %d\n", s.snr, s.rssi,
                         s.layers, s.layer0Segments);
  MultiTuner_TraceFormat("(SMS3230_check_signal) Layer 0 errors : %d total : %d\n", s.layer0ErrorPackets,
                         s.layer0TotalPackets);
  // In one-segment mode only the counts of layer 0 are traced.
  if (state->tuningFeature != 1)
    MultiTuner_TraceFormat("(SMS3230_check_signal) Layer 1 errors : %d total : %d\n", s.layer1ErrorPackets,
                           s.layer1TotalPackets);
  *locked = 1;
  return 1;
}
