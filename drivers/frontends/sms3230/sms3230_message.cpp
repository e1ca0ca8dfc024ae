// Host messages and the request/response exchange with the chip's firmware.
#include "drivers/frontends/sms3230/sms3230_message.h"

#include <algorithm>
#include <cstring>

#include "drivers/boards/common/multituner.h"

namespace sms3230 {

// The length field counts the header as well as the payload: two words of payload give 8 + 8 = 16,
// stored as 0x10, 0x00. It has 16 bits while the return value is a ULONG, so header and payload
// together must not exceed 65535 bytes.
ULONG putHeader(BYTE* out, USHORT type, BYTE source, ULONG payloadBytes) {
  const ULONG length = kSms3230HeaderBytes + payloadBytes;
  out[0] = static_cast<BYTE>(type);
  out[1] = static_cast<BYTE>(type >> 8);
  out[2] = source;
  out[3] = kSms3230ChipId;
  out[4] = static_cast<BYTE>(length);
  out[5] = static_cast<BYTE>(length >> 8);
  out[6] = static_cast<BYTE>(kSms3230RequestFlags);
  out[7] = static_cast<BYTE>(kSms3230RequestFlags >> 8);
  return length;
}

// Shifting the bytes out keeps the order little-endian on any host and needs no alignment of out:
// 0x0102 becomes 02 01 00 00.
void putWord(BYTE* out, ULONG word) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(word >> (8 * i));
}

ULONG buildRequest(BYTE* out, USHORT type, BYTE source, const ULONG* words, ULONG count) {
  const ULONG length = putHeader(out, type, source, 4 * count);
  for (ULONG i = 0; i < count; ++i) putWord(out + kSms3230HeaderBytes + 4 * i, words[i]);
  return length;
}

bool exchange(Demodulator* context, BYTE tuner, const BYTE* request, ULONG length, const char* name,
              const char** why) {
  const char* ignored = nullptr;
  // With a local to point at, the assignments to why below need no null check.
  if (why == nullptr) why = &ignored;
  Sms3230TunerState* state = Sms3230CoreAPI_TunerState(tuner);
  *why = kNotPassedOn;
  if (state == nullptr) return false;
  // A request that never reached the chip has no response to wait for.
  if (!Bridge_I2cLongTransfer(context, kSms3230Bus, kSms3230Address, request, length)) {
    if (name != nullptr) MultiTuner_TraceFormat("%s Send request failed !\n", name);
    return false;
  }
  *why = kNotAnswered;
  // The type is read back from the first two bytes, so request must begin with a header laid out
  // as putHeader does.
  const USHORT awaited = Sms3230_ResponseType(le16(request));
  for (ULONG poll = 0; poll < kSms3230Polls; ++poll) {
    // The pause comes before the first read too. A dropped message with a body costs a second
    // pause in SMS3230_get_response, so 200 polls can take from about 2 to 4 seconds, besides the
    // transfers themselves.
    MultiTuner_Delay(kSms3230PollMs);
    BYTE source = 0;
    const Sms3230Response response = SMS3230_get_response(context, tuner, awaited, state->responseBuffer, &source);
    if (response == Sms3230Response::kReadFailed) {
      *why = kAnswerUnread;
      // A failed read ends the wait at once; running out of polls leaves why at kNotAnswered.
      break;
    }
    // Anything else (an indication the firmware sent on its own, a stray answer) is dropped.
    if (response == Sms3230Response::kAwaited && source == kSms3230ChipId) return true;
  }
  if (name != nullptr) MultiTuner_TraceFormat("%s xxxxxxxxx Get response failed !\n", name);
  return false;
}

}  // namespace sms3230

using namespace sms3230;

Sms3230Response SMS3230_get_response(Demodulator* context, BYTE tuner, USHORT expectedType, BYTE* buffer,
                                     BYTE* status, USHORT* length) {
  if (buffer == nullptr) return Sms3230Response::kReadFailed;
  // The fill wipes the previous response, so bytes that this read does not reach cannot pass for
  // fresh data.
  std::memset(buffer, 0xAA, kSms3230ResponseBytes);
  if (context == nullptr) return Sms3230Response::kReadFailed;
  if (!Bridge_I2cLongRead(context, kSms3230Bus, kSms3230Address, buffer, kSms3230HeadRead))
    return Sms3230Response::kReadFailed;
  const USHORT type = le16(buffer);
  const USHORT messageLength = le16(buffer + 4);
  if (messageLength > kSms3230HeaderBytes && type != kSms3230HeadOnlyType) {
    // The rest of the message, header left out, after the chip has had time to queue it.
    MultiTuner_Delay(kSms3230PollMs);
    // The length comes from the chip, so the read is capped; a longer message is cut short while
    // its length field still gives the full size.
    const ULONG body = std::min<ULONG>(messageLength - kSms3230HeaderBytes, kSms3230MaxBodyRead);
    if (!Bridge_I2cLongRead(context, kSms3230Bus, kSms3230Address, buffer + kSms3230HeaderBytes, body))
      return Sms3230Response::kReadFailed;
  }
  if (type == expectedType) {
    // The byte reported is the sender, which exchange compares with the chip's id; for the
    // head-only type it is taken from byte 3 instead.
    if (status != nullptr) *status = type == kSms3230HeadOnlyType ? buffer[3] : buffer[2];
    return Sms3230Response::kAwaited;
  }
  MultiTuner_TraceFormat("(SMS3230_get_response) tuner %d dropped type %d length %d\n", tuner, type, messageLength);
  if (length != nullptr) *length = messageLength;
  return Sms3230Response::kOther;
}

namespace {

// Statistics response fields.
constexpr ULONG kStatResult = 8;
constexpr ULONG kStatLock = 24;
constexpr ULONG kStatSnr = 32;
constexpr ULONG kStatRssi = 36;
constexpr ULONG kStatLayers = 76;
constexpr ULONG kStatLayer0Errors = 116;
constexpr ULONG kStatLayer0Total = 120;
constexpr ULONG kStatLayer0Segments = 128;
// Layer 1 repeats the layer 0 fields 48 bytes further on: 116 + 48 = 164.
constexpr ULONG kStatLayer1Errors = 164;
constexpr ULONG kStatLayer1Total = 168;
constexpr ULONG kStatLayer1Segments = 176;

}  // namespace

BOOLEAN Sms3230_ParseStatistics(const BYTE* message, ULONG bufferBytes, Sms3230Statistics* statistics) {
  if (statistics == nullptr) return FALSE;
  *statistics = {};
  if (message == nullptr || bufferBytes < kSms3230HeaderBytes) return FALSE;
  // The message's own length bounds what it says; the buffer bounds what was read.
  const FieldReader r(message, std::min<ULONG>(bufferBytes, le16(message + 4)));
  statistics->result = r.u32(kStatResult);
  statistics->lockWord = r.u32(kStatLock);
  statistics->snr = static_cast<LONG>(r.u32(kStatSnr));
  statistics->rssi = static_cast<LONG>(r.u32(kStatRssi));
  statistics->layers = r.u32(kStatLayers);
  statistics->layer0ErrorPackets = r.u32(kStatLayer0Errors);
  statistics->layer0TotalPackets = r.u32(kStatLayer0Total);
  statistics->layer0Segments = r.u32(kStatLayer0Segments);
  statistics->layer1ErrorPackets = r.u32(kStatLayer1Errors);
  statistics->layer1TotalPackets = r.u32(kStatLayer1Total);
  statistics->layer1Segments = r.u32(kStatLayer1Segments);
  // TRUE needs bytes 8 to 39, result through RSSI, so a 40-byte message passes with its layer
  // fields at 0. A shorter one gives FALSE, with the fields it does cover filled in.
  return r.covers(kStatResult, kStatRssi + 4 - kStatResult) ? TRUE : FALSE;
}

BYTE Sms3230_StrengthFromRssi(LONG rssi) {
  if (rssi <= -100) return 0;
  if (rssi >= 0) return 100;
  return static_cast<BYTE>(rssi + 100);
}

BYTE Sms3230_QualityFromSnr(LONG snr) {
  if (snr >= 30) return 100;
  // Below 0 dB there is no picture: 0, not a wrapped byte.
  if (snr <= 0) return 0;
  // Integer division adds a tenth in whole steps: 25 gives 3 * (25 + 2) = 81, and 29 gives 93,
  // below the 100 set for 30 and up.
  return static_cast<BYTE>(3 * (snr + snr / 10));
}

namespace {

struct TuneCodeRow {
  ULONG segmentCode;
  ULONG bandwidthCode[3];  // by selector 0 (and any other value but 1 and 2), 1, 2
};
// By tuning feature: 0 full segment, 1 one segment, 2 the third mode. Any other feature is coded
// like one segment.
constexpr TuneCodeRow kTuneCodes[] = {
    {13, {8, 11, 12}},
    {1, {4, 13, 14}},
    {3, {5, 13, 14}},
};

}  // namespace

// Bandwidth 2 with feature 0 gives bandwidth code 12 and segment code 13; bandwidth 7 with feature
// 5 falls back to column 0 of the one-segment row, 4 and 1.
Sms3230TuneCodes Sms3230_TuneCodes(ULONG bandwidth, ULONG feature) {
  const TuneCodeRow& row = kTuneCodes[feature <= 2 ? feature : 1];
  const ULONG column = bandwidth == 1 || bandwidth == 2 ? bandwidth : 0;
  return {row.bandwidthCode[column], row.segmentCode};
}
