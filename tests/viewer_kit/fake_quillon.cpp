/*
 * Plays the Quillon library for the viewer's tests: the viewer binds to the table built here, and
 * every function in it logs its call and answers from scripted state instead of from a device. A
 * call finds the current FakeQuillon through g_active, is recorded, is refused if a test made that
 * export fail, and otherwise reads or writes the tuner, stream, parser or file-graph state.
 * Exports with no behaviour of their own answer the number given to setResult. Records and text
 * buffers handed to the viewer are tracked until they come back, and the destructor frees what is
 * left, so a fake has to outlive the calls made through its table.
 */
#include "tests/viewer_kit/fake_quillon.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <type_traits>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "libs/charcode/jis2unicode.h"
#include "platform/win32/wstring.h"
#include "tests/viewer_kit/fake_quillon_scan.h"
#include "tests/viewer_kit/fake_quillon_windows.h"
#include "viewer/core/quillon_imports.h"

namespace viewerkit {
namespace {

// The exports are plain functions with no context argument, so this pointer is their only way to
// the scripted state. The constructor sets it and the destructor puts the former one back; while
// it is null the exports do nothing and answer 0, FALSE or null.
FakeQuillon* g_active = nullptr;

// One expression that fits any result type, so the generic export can leave early the same way
// whether it returns void, a number or a pointer.
template <typename Result>
Result zeroOf() {
  if constexpr (std::is_void_v<Result>) {
    return;
  } else {
    return Result{};
  }
}

// The scripted export: logs the call, then answers the scripted result (or 0 when failing).
template <WORD Ordinal, typename Function>
struct FakeExport;

// The integer arguments of a call, as "1, 0" (pointers as "*").
template <typename... Args>
std::string argumentText(Args... args) {
  std::string text;
  // For a call without arguments the fold below is empty and add goes unused, hence the attribute;
  // the text is then empty.
  [[maybe_unused]] auto add = [&text](auto value) {
    if (!text.empty()) text += ", ";
    // Whatever is not an integer becomes a star, a floating-point value as much as a pointer, so
    // exports whose doubles, structures or paths matter to a test build their detail themselves.
    if constexpr (std::is_integral_v<decltype(value)>) {
      text += std::to_string(value);
    } else {
      text += "*";
    }
  };
  (add(args), ...);
  return text;
}

// Takes the signature apart from the import's own pointer type, so the fake has exactly the
// parameters the viewer calls with. A full specialisation is chosen only if both its ordinal and
// its function type match the table's row; with a wrong ordinal it would still compile, and this
// generic version would answer instead.
template <WORD Ordinal, typename Result, typename... Args>
struct FakeExport<Ordinal, Result (*)(Args...)> {
  static Result call(Args... args) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return zeroOf<Result>();
    fake->record(Ordinal, argumentText(args...));
    // A pointer cannot be made from a scripted DWORD, so such exports answer null and void ones
    // just return; setResult and fail change nothing for either.
    if constexpr (std::is_void_v<Result> || std::is_pointer_v<Result>) {
      return zeroOf<Result>();
    } else {
      // An injected failure goes before a scripted result: with setResult at 13 the call returns
      // 13, and after fail on the same export it returns 0 until the failure is taken back.
      return fake->failing(Ordinal) ? Result{} : static_cast<Result>(fake->resultOf(Ordinal));
    }
  }
};

// The exports with behaviour of their own.
template <>
struct FakeExport<102, decltype(&::QLN_RegistryOperation)> {
  static BOOL call(RegistryOperationRequest* request) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return FALSE;
    // Names that are absent are left out of the detail: operation 2 with the value name Path and
    // no subkey logs "op 2 Path". A null request is logged as "null" and still goes on to the
    // registry's operate, which settles the answer.
    std::string detail = request ? "op " + std::to_string(request->Operation) : "null";
    if (request && request->ValueName) detail += " " + win32::toUtf8(request->ValueName);
    if (request && request->SubKey) detail += " " + win32::toUtf8(request->SubKey);
    fake->record(102, detail);
    if (fake->failing(102)) return FALSE;
    return fake->registry().operate(request);
  }
};

template <>
struct FakeExport<186, decltype(&::QLN_ConvertStringJIS2Unicode)> {
  static BOOL call(const BYTE* source, DWORD length, WCHAR** buffer, DWORD* byteCount) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return FALSE;
    fake->record(186);
    // Nothing is written to the outputs on a refusal, so a caller must not read the buffer or the
    // count after FALSE.
    if (fake->failing(186) || source == nullptr || length == 0 || buffer == nullptr || byteCount == nullptr) {
      return FALSE;
    }
    if (!charcode::ConvertStringJIS2UnicodeWithDecoder(fake->conversionDecoder(), source, length, buffer, byteCount)) {
      return FALSE;
    }
    // From here the buffer counts as live until export 187 gets it back; the destructor releases
    // those that never return.
    fake->bufferHandedOut(*buffer);
    return TRUE;
  }
};

template <>
struct FakeExport<187, decltype(&::QLN_ReleaseConvertedStringBuffer)> {
  static void call(WCHAR** buffer) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return;
    fake->record(187);
    if (buffer == nullptr || *buffer == nullptr) return;
    // The fake is told while the pointer still has the value that was handed out. The caller's
    // variable is nulled last, so a second release through it is logged and does nothing more.
    fake->bufferReturned(*buffer);
    charcode::ReleaseConvertedStringBuffer(*buffer);
    *buffer = nullptr;
  }
};

// The settings request: its category and sub-operation, and what it carries, in the detail
// ("cat 6 sub 1 value -1500", "cat 7 sub 15 text REC colour 255", "cat 3 sub 5 pids 272 273",
// "cat 5 sub 17 value 0.5"); each category and sub-operation can be made to fail.
std::string settingDetail(const MiscellaneousSettingRequest& r, DWORD* sub) {
  // The sub-operation starts as all ones, so a null payload or a category without a case below
  // cannot be taken for sub-operation 0 or 1 by the caller of this function.
  std::string d = "cat " + std::to_string(r.Category);
  *sub = ~0u;
  if (r.Payload == nullptr) return d + " null";
  switch (r.Category) {
    case kSettingDemuxChannel: {
      const auto* c = static_cast<const DemuxChannelControl*>(r.Payload);
      *sub = c->SubOperation;
      d += " sub " + std::to_string(c->SubOperation);
      // The video and audio channels' requests name their channel.
      if (c->SubOperation <= 1) d += " ch " + std::to_string(c->ChannelId);
      d += " pids";
      // A null array reads as an empty list whatever the count says, and the text then ends at
      // "pids".
      for (DWORD i = 0; c->PidArray != nullptr && i < c->PidCount; ++i) d += " " + std::to_string(c->PidArray[i]);
      break;
    }
    case kSettingVideoWindow: {
      const auto* c = static_cast<const VideoWindowControl*>(r.Payload);
      *sub = c->SubOperation;
      d += " sub " + std::to_string(c->SubOperation);
      // Only sub-operations 17 to 20 carry a number. For the others the log tells just whether a
      // window was given, since a handle's value differs from run to run.
      if (c->SubOperation >= 17 && c->SubOperation <= 20) {
        char value[32];
        std::snprintf(value, sizeof value, " value %g", static_cast<double>(c->DecoderAdjustValue));
        d += value;
      } else {
        d += c->Window != nullptr ? " window" : " no window";
      }
      break;
    }
    case kSettingAudio: {
      const auto* c = static_cast<const AudioControl*>(r.Payload);
      *sub = c->SubOperation;
      d += " sub " + std::to_string(c->SubOperation) + " value " + std::to_string(c->Value);
      break;
    }
    case kSettingOsdText: {
      const auto* c = static_cast<const OsdTextControl*>(r.Payload);
      *sub = c->SubOperation;
      d += " sub " + std::to_string(c->SubOperation);
      // Sub-operation 0 carries the whole layout and the odd ones a text with its colour. The
      // remaining even ones log their number alone: 15 gives text and colour, 16 gives only "sub
      // 16".
      if (c->SubOperation == 0) {
        for (DWORD v : c->OsdLayout) d += " " + std::to_string(v);
      } else if (c->SubOperation % 2 == 1) {
        d += " text " + (c->TextItem.Text ? win32::toUtf8(c->TextItem.Text) : std::string("(null)"));
        d += " colour " + std::to_string(c->TextItem.TextColour);
      }
      break;
    }
    case kSettingRecordingWrites: {
      const auto* c = static_cast<const RecordingWritesRequest*>(r.Payload);
      *sub = c->SubOperation;
      d += " sub " + std::to_string(c->SubOperation);
      break;
    }
    default:
      break;
  }
  return d;
}

template <>
struct FakeExport<82, decltype(&::QLN_MiscellaneousSetting)> {
  static BOOL call(MiscellaneousSettingRequest* request) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return FALSE;
    if (request == nullptr) {
      fake->record(82, "null");
      return FALSE;
    }
    DWORD sub = 0;
    // The detail has to be built before the checks below, because building it also fills in sub,
    // which they compare.
    fake->record(82, settingDetail(*request, &sub));
    // Two levels of refusal: fail turns down every setting, failSetting a single pair of category
    // and sub-operation. Either way the call is already in the log.
    if (fake->failing(82) || fake->settingFails(request->Category, sub)) return FALSE;
    // With sub at 0 the payload cannot be null, since a null one leaves sub at all ones.
    if (request->Category == kSettingRecordingWrites && sub == 0) {
      // The refused write is handed out once.
      static_cast<RecordingWritesRequest*>(request->Payload)->Error = fake->recordingWriteError;
      // A refused call returns before this point, so a pending write error survives it and goes to
      // the next request that is let through.
      fake->recordingWriteError = 0;
    }
    if (request->Category == kSettingRecordingWrites && sub == 1) {
      // The same payload was read as a RecordingWritesRequest for its sub-operation, so the two
      // structures must keep that field in the same place.
      auto* file = static_cast<RecordingFileRequest*>(request->Payload);
      // PathUnits has to cover the terminating zero as well: a path of 10 characters is refused at
      // 10 units and fits at 11. An empty recordingFile stands for no recording and is refused
      // too.
      if (fake->recordingFile.empty() || fake->recordingFile.size() >= file->PathUnits) return FALSE;
      std::copy(fake->recordingFile.begin(), fake->recordingFile.end(), file->Path);
      file->Path[fake->recordingFile.size()] = 0;
    }
    // Scripting a 0 makes the request answer FALSE although the error or path above has already
    // been written.
    return fake->resultOf(82) ? TRUE : FALSE;
  }
};

template <>
struct FakeExport<144, decltype(&::QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange)> {
  static BOOL call(DWORD property, FLOAT* range) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return FALSE;
    fake->record(144, std::to_string(property));
    // The range check on property comes before the lookup, which would otherwise index past the
    // four entries. An entry without a range refuses the call, as a decoder lacking that property.
    if (fake->failing(144) || property > 3 || range == nullptr || !fake->procAmp[property]) return FALSE;
    std::copy(fake->procAmp[property]->begin(), fake->procAmp[property]->end(), range);
    return TRUE;
  }
};

template <>
struct FakeExport<185, decltype(&::QLN_OrrelVaneGetVideoDecoderStatusDXVA)> {
  static BOOL call(DWORD* status) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return FALSE;
    fake->record(185);
    if (fake->failing(185) || status == nullptr) return FALSE;
    *status = fake->dxvaStatus;
    return TRUE;
  }
};

template <>
struct FakeExport<3, decltype(&::QLN_QueryTotalDigitalTVDeviceAvailable)> {
  static void call(WORD* count) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return;
    fake->record(3);
    // The export has no return value, so a failure can only show as a count of 0, the same as
    // having no device.
    if (count) *count = fake->failing(3) ? 0 : static_cast<WORD>(fake->devices.size());
  }
};

template <>
struct FakeExport<6, decltype(&::QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName)> {
  static void call(DWORD number, LPWSTR friendlyName, LPWSTR path) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return;
    fake->record(6, std::to_string(number));
    // Devices are numbered from 1, so number 1 reads devices[0]. For 0 or a number past the end
    // both buffers stay as they were, and with a void result the caller gets no other sign.
    if (number == 0 || number > fake->devices.size()) return;
    const FakeQuillon::Device& d = fake->devices[number - 1];
    // 256 characters each, as the library writes them.
    auto put = [](LPWSTR out, const std::u16string& text) {
      if (out == nullptr) return;
      // At most 255 characters and the zero are written: a name of 300 is cut to its first 255.
      // The caller's buffers must therefore hold 256 each, whatever the name's length.
      const std::size_t n = std::min<std::size_t>(text.size(), 255);
      std::copy_n(text.data(), n, out);
      out[n] = 0;
    };
    put(friendlyName, d.friendlyName);
    put(path, d.path);
  }
};

// The rear graph: each channel as "Video type 21 pids 65535", the scripted channel ids written
// back in order.
template <>
struct FakeExport<29, decltype(&::QLN_AutoConstructRearFilterGraphForDigitalTV)> {
  static BOOL call(DemuxChannelDescriptor* descriptors, DWORD count) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return FALSE;
    std::string detail;
    for (DWORD i = 0; descriptors != nullptr && i < count; ++i) {
      const DemuxChannelDescriptor& d = descriptors[i];
      if (!detail.empty()) detail += "; ";
      detail += (d.PinName ? win32::toUtf8(d.PinName) : std::string("(no name)")) + " type " +
                std::to_string(d.StreamType) + " pids";
      for (DWORD p = 0; d.Pids != nullptr && p < d.PidCount; ++p) detail += " " + std::to_string(d.Pids[p]);
    }
    // Logged before the refusal below, so a test sees the requested channels even when the graph
    // is not built.
    fake->record(29, detail);
    if (fake->failing(29) || !fake->resultOf(29)) return FALSE;
    // Ids follow the position in the array: with a base of 5, three descriptors get 5, 6 and 7. A
    // descriptor without an output pointer still uses up its number, and the cast keeps only the
    // low byte.
    for (DWORD i = 0; descriptors != nullptr && i < count; ++i)
      if (descriptors[i].ChannelIdOut) *descriptors[i].ChannelIdOut = static_cast<BYTE>(fake->rearChannelIdBase + i);
    return TRUE;
  }
};

// The file graph: "mode 0 file.dts video 2 256 audio 15 257 japanese 1"; a mode can be refused.
template <>
struct FakeExport<20, decltype(&::QLN_AutoConstructPlayMediaFileFilterGraph)> {
  static BOOL call(DWORD mode, LPCWSTR fileName, DWORD* out1, DWORD* out2, DWORD* out3, DWORD* out4, DWORD videoType,
                   DWORD videoPid, DWORD audioType, DWORD audioPid, DWORD japanese) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return FALSE;
    fake->record(20, "mode " + std::to_string(mode) + " " + (fileName ? win32::toUtf8(fileName) : "(null)") +
                         " video " + std::to_string(videoType) + " " + std::to_string(videoPid) + " audio " +
                         std::to_string(audioType) + " " + std::to_string(audioPid) + " japanese " +
                         std::to_string(japanese));
    // A refused mode is already in the log, so a caller that tries one mode after another leaves
    // every attempt there. The outputs are written only once a mode is accepted, and each of them
    // may be null.
    if (fake->failing(20) || fake->fileGraph.refusedModes.count(mode)) return FALSE;
    DWORD* outs[4] = {out1, out2, out3, out4};
    for (int i = 0; i < 4; ++i)
      if (outs[i]) *outs[i] = fake->fileGraph.outValues[i];
    return TRUE;
  }
};

template <>
struct FakeExport<22, decltype(&::QLN_GetPlayMediaFileTotalTimeFormatUnit)> {
  static BOOL call(LONGLONG* duration) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return FALSE;
    fake->record(22);
    if (fake->failing(22) || duration == nullptr) return FALSE;
    *duration = fake->fileGraph.duration;
    return TRUE;
  }
};

template <>
struct FakeExport<23, decltype(&::QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition)> {
  static BOOL call(LONGLONG* position) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return FALSE;
    fake->record(23);
    if (fake->failing(23) || position == nullptr) return FALSE;
    *position = fake->fileGraph.position;
    return TRUE;
  }
};

template <>
struct FakeExport<24, decltype(&::QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition)> {
  static BOOL call(DWORD low, DWORD high) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return FALSE;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4294967296.
    const LONGLONG position = static_cast<LONGLONG>((static_cast<ULONGLONG>(high) << 32) | low);
    fake->record(24, std::to_string(position));
    if (fake->failing(24)) return FALSE;
    // Export 23 reads this same field, so a seek shows at once in the position the viewer asks for
    // next.
    fake->fileGraph.position = position;
    return TRUE;
  }
};

template <>
struct FakeExport<164, decltype(&::QLN_SetPlayMediaFileTransmitSpeed)> {
  static BOOL call(DOUBLE speed) {
    FakeQuillon* fake = FakeQuillon::active();
    if (fake == nullptr) return FALSE;
    char text[32];
    // The short form keeps the log easy to compare: 2.0 is written "2" and 1.5 "1.5", where
    // std::to_string would add zeros.
    std::snprintf(text, sizeof text, "%g", speed);
    fake->record(164, text);
    if (fake->failing(164)) return FALSE;
    fake->fileGraph.speed = speed;
    return TRUE;
  }
};

// ---- tuner, demultiplexer and parser state

// Logs the call; false when the export is made to fail.
bool logged(FakeQuillon* fake, WORD ordinal, std::string detail) {
  // A null fake counts as a refusal, so after true the exports below may use the pointer without a
  // check of their own. The detail is built by the caller even when there is no fake.
  if (fake == nullptr) return false;
  fake->record(ordinal, std::move(detail));
  return !fake->failing(ordinal);
}

template <>
struct FakeExport<72, decltype(&::QLN_DTVTuneChannel)> {
  static BOOL call(TuneChannelRequest* r) {
    FakeQuillon* fake = FakeQuillon::active();
    // A null request is logged as "null" before it is refused. Only an accepted call changes the
    // three values, which export 73 then gives back.
    if (!logged(fake, 72, r ? argumentText(r->Frequency, r->Multiplier, r->Bandwidth) : "null") || !r) return FALSE;
    fake->tuner.frequency = r->Frequency;
    fake->tuner.multiplier = r->Multiplier;
    fake->tuner.bandwidth = r->Bandwidth;
    return TRUE;
  }
};
template <>
struct FakeExport<73, decltype(&::QLN_DTVGetTuneChannel)> {
  static BOOL call(TuneChannelRequest* r) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 73, {}) || !r) return FALSE;
    *r = TuneChannelRequest{fake->tuner.frequency, fake->tuner.multiplier, fake->tuner.bandwidth};
    return TRUE;
  }
};
template <>
struct FakeExport<75, decltype(&::QLN_DTVSetBasebandParameter)> {
  static BOOL call(BasebandParameter* p) {
    FakeQuillon* fake = FakeQuillon::active();
    const std::string detail =
        p ? "mode " + std::to_string(p->Mode) + " value " + std::to_string(p->BasebandValue) + " tsid " +
                std::to_string(p->TransportStreamId)
          : "null";
    // The conjunction binds tighter than the conditional, so TRUE needs both a call that was let
    // through and a request. The call to logged stands first so that a null request still reaches
    // the log. None of the parameters are stored.
    return logged(fake, 75, detail) && p ? TRUE : FALSE;
  }
};
template <>
struct FakeExport<112, decltype(&::QLN_SetDemuxProgramTuningFrequencyAndTSID)> {
  static BOOL call(DWORD frequency, DWORD tsid) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 112, argumentText(frequency, tsid))) return FALSE;
    fake->tuner.demuxFrequency = frequency;
    // The log has the full DWORD but the state keeps its low 16 bits: 65537 is logged as 65537 and
    // read back through export 136 as 1.
    fake->tuner.demuxTsid = static_cast<WORD>(tsid);
    return TRUE;
  }
};
template <>
struct FakeExport<116, decltype(&::QLN_SetDemuxSyncPCRPID)> {
  static BOOL call(DWORD pid) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 116, argumentText(pid))) return FALSE;
    fake->tuner.pcrPid = static_cast<WORD>(pid);
    return TRUE;
  }
};
template <>
struct FakeExport<117, decltype(&::QLN_SetDemuxProgramServiceID)> {
  static BOOL call(DWORD serviceId) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 117, argumentText(serviceId))) return FALSE;
    fake->tuner.serviceId = static_cast<WORD>(serviceId);
    return TRUE;
  }
};
template <>
struct FakeExport<131, decltype(&::QLN_TrigerRunTimeInformationScan)> {
  static BOOL call(DWORD serviceId, DWORD pmt, DWORD video, DWORD audio, DWORD pcr) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 131, argumentText(serviceId, pmt, video, audio, pcr))) return FALSE;
    fake->tuner.epgServiceId = static_cast<WORD>(serviceId);
    fake->tuner.parserStatus = PARSER_SCAN_RUNNING;
    // Decides which list currentEvents serves: 2, set by export 89, means the full guide, and any
    // other value the run-time events.
    fake->parser.lastJob = 1;
    return TRUE;
  }
};
template <>
struct FakeExport<133, decltype(&::QLN_StopParsingEngine)> {
  static BOOL call() {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 133, {})) return FALSE;
    // Only the status changes; lastJob stays, so the events remain readable. After a stopped guide
    // scan the whole of fullEvents is available, because currentEvents shortens it only while the
    // scan runs.
    fake->tuner.parserStatus = 0;
    return TRUE;
  }
};
template <>
struct FakeExport<132, decltype(&::QLN_CheckParserStatus)> {
  static BOOL call(DWORD* status) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 132, {}) || !status) return FALSE;
    // Queued statuses go out first, one for each call, then the steady one: with two queued, the
    // third call reads tuner.parserStatus. Taking one from the queue does not alter that field, so
    // the events served do not depend on the queue.
    if (!fake->parser.statuses.empty()) {
      *status = fake->parser.statuses.front();
      fake->parser.statuses.pop_front();
      return TRUE;
    }
    *status = fake->tuner.parserStatus;
    return TRUE;
  }
};

// Writes a time as "2024-03-05 07:08:09 dow 2". Even with every field at 65535 it takes 45
// characters and the zero, which fits the 48.
std::string timeText(const SYSTEMTIME& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u dow %u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wDayOfWeek);
  return text;
}

template <>
struct FakeExport<89, decltype(&::QLN_TrigerEPG)> {
  static BOOL call(DWORD serviceId, SYSTEMTIME reference, DWORD pmt, DWORD video, DWORD audio, DWORD pcr) {
    FakeQuillon* fake = FakeQuillon::active();
    const std::string detail = std::to_string(serviceId) + ", " + timeText(reference) + ", " +
                               argumentText(pmt, video, audio, pcr);
    if (!logged(fake, 89, detail)) return FALSE;
    // The scan now counts as running, so until the status changes the viewer sees only the first
    // fullEventsOut events. Unlike the run-time scan, this one leaves epgServiceId alone.
    fake->tuner.parserStatus = PARSER_SCAN_RUNNING;
    fake->parser.lastJob = 2;
    return TRUE;
  }
};

// A name buffer of `length` bytes (none for 0), as the library allocates them.
BYTE* nameBuffer(std::size_t length) { return length ? new BYTE[length]() : nullptr; }

// The count can grow between two calls while a guide scan runs, so an index is good only for the
// list as it is at that moment. Valid indices go from 1 up to this count.
template <>
struct FakeExport<90, decltype(&::QLN_GetTotalEPGItem)> {
  static BOOL call(DWORD* count) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 90, {}) || !count) return FALSE;
    *count = static_cast<DWORD>(fake->currentEvents().size());
    return TRUE;
  }
};
template <>
struct FakeExport<91, decltype(&::QLN_AllocateMemoryAndInitialForDesiredEPGInfo)> {
  // First of three steps: this allocates a record with zeroed buffers of the event's exact sizes,
  // export 93 fills it, and export 92 frees it. An index of 0 or past the end gives null and
  // allocates nothing.
  static EPG_PROGRAM_INFO* call(DWORD index) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 91, argumentText(index))) return nullptr;
    const auto events = fake->currentEvents();
    if (index == 0 || index > events.size()) return nullptr;
    const FakeQuillon::Event& e = events[index - 1];
    auto* record = new EPG_PROGRAM_INFO(defaultEPGProgramInfo());
    record->EventNameLength = static_cast<WORD>(e.name.size());
    record->pEventName = nameBuffer(e.name.size());
    record->EventTextLength = static_cast<WORD>(e.text.size());
    record->pEventText = nameBuffer(e.text.size());
    // The flag marks an event record as opposed to a program record; the destructor needs it to
    // delete the record by its real type.
    fake->recordHandedOut(record, true);
    ++fake->parser.recordsAllocated;
    return record;
  }
};
template <>
struct FakeExport<92, decltype(&::QLN_ReleaseMemoryOfEPGInfo)> {
  static void call(EPG_PROGRAM_INFO* record) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 92, {}) || record == nullptr) return;
    // Only a record still on the books is freed. A second release, or a pointer that never came
    // from here, is counted in strayReleases and left alone, so a faulty caller shows as a number
    // and not as a crash.
    if (!fake->recordReturned(record)) {
      ++fake->strayReleases;
      return;
    }
    ++fake->parser.recordsReleased;
    delete[] record->pEventName;
    delete[] record->pEventText;
    delete record;
  }
};
template <>
struct FakeExport<93, decltype(&::QLN_GetInfomationEPG)> {
  static BOOL call(DWORD index, EPG_PROGRAM_INFO* record) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 93, argumentText(index)) || record == nullptr) return FALSE;
    const auto events = fake->currentEvents();
    if (index == 0 || index > events.size()) return FALSE;
    const FakeQuillon::Event& e = events[index - 1];
    // A local copy, so that the event's strings can be lent to it without changing the script. The
    // lent pointers lead into the list copied above and are good only until this function returns.
    EPG_PROGRAM_INFO stored = e.info;
    stored.EventNameLength = static_cast<WORD>(e.name.size());
    stored.pEventName = reinterpret_cast<BYTE*>(const_cast<char*>(e.name.data()));
    stored.EventTextLength = static_cast<WORD>(e.text.size());
    stored.pEventText = reinterpret_cast<BYTE*>(const_cast<char*>(e.text.data()));
    copyEPGProgramInfoOut(stored, record);
    return TRUE;
  }
};
template <>
struct FakeExport<206, decltype(&::QLN_GetBroadcastTime)> {
  static BOOL call(BROADCAST_TIME_INFO* info) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 206, {}) || info == nullptr) return FALSE;
    *info = fake->parser.clock;
    return TRUE;
  }
};

template <>
struct FakeExport<85, decltype(&::QLN_GetTotalScanningChannelProgramNumber)> {
  static BOOL call(DWORD* count) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 85, {}) || !count) return FALSE;
    *count = static_cast<DWORD>(fake->parser.programs.size());
    return TRUE;
  }
};
// The program counterpart of export 91, with three name buffers in place of two. Export 88 fills
// the record and export 87 must take it back.
template <>
struct FakeExport<86, decltype(&::QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo)> {
  static MPEG2_PROGRAM_INFO* call(DWORD index) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 86, argumentText(index))) return nullptr;
    if (index == 0 || index > fake->parser.programs.size()) return nullptr;
    const FakeQuillon::Program& p = fake->parser.programs[index - 1];
    auto* record = new MPEG2_PROGRAM_INFO(defaultProgramInfo());
    record->TransportStreamNameLength = static_cast<WORD>(p.transportStreamName.size());
    record->pTransportStreamName = nameBuffer(p.transportStreamName.size());
    record->ServiceProviderNameLength = static_cast<WORD>(p.providerName.size());
    record->pServiceProviderName = nameBuffer(p.providerName.size());
    record->ServiceNameLength = static_cast<WORD>(p.serviceName.size());
    record->pServiceName = nameBuffer(p.serviceName.size());
    fake->recordHandedOut(record, false);
    ++fake->parser.recordsAllocated;
    return record;
  }
};
template <>
struct FakeExport<87, decltype(&::QLN_ReleaseMemoryOfChannelProgramInfo)> {
  static void call(MPEG2_PROGRAM_INFO* record) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 87, {}) || record == nullptr) return;
    // Same bookkeeping as for events: a record not known as handed out is counted and not deleted.
    if (!fake->recordReturned(record)) {
      ++fake->strayReleases;
      return;
    }
    ++fake->parser.recordsReleased;
    delete[] record->pTransportStreamName;
    delete[] record->pServiceProviderName;
    delete[] record->pServiceName;
    delete record;
  }
};
template <>
struct FakeExport<88, decltype(&::QLN_GetProgramInfo)> {
  static BOOL call(DWORD index, MPEG2_PROGRAM_INFO* record) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 88, argumentText(index)) || record == nullptr) return FALSE;
    if (index == 0 || index > fake->parser.programs.size()) return FALSE;
    const FakeQuillon::Program& p = fake->parser.programs[index - 1];
    // Lengths and name pointers in the scripted info are overwritten from the program's strings,
    // so a test sets a name only as a string and the two cannot disagree.
    MPEG2_PROGRAM_INFO stored = p.info;
    auto bytes = [](const std::string& s) { return reinterpret_cast<BYTE*>(const_cast<char*>(s.data())); };
    stored.TransportStreamNameLength = static_cast<WORD>(p.transportStreamName.size());
    stored.pTransportStreamName = bytes(p.transportStreamName);
    stored.ServiceProviderNameLength = static_cast<WORD>(p.providerName.size());
    stored.pServiceProviderName = bytes(p.providerName);
    stored.ServiceNameLength = static_cast<WORD>(p.serviceName.size());
    stored.pServiceName = bytes(p.serviceName);
    copyProgramInfoOut(stored, record);
    return TRUE;
  }
};
// Reading the flag does not clear it; it keeps its value until something sets programChanged
// again.
template <>
struct FakeExport<184, decltype(&::QLN_OrrelVaneGetProgramChangeStatus)> {
  static BOOL call(DWORD* status) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 184, {}) || !status) return FALSE;
    *status = fake->parser.programChanged;
    return TRUE;
  }
};
template <>
struct FakeExport<136, decltype(&::QLN_GetCurrentDemuxProgramTuningFrequencyAndTSID)> {
  static BOOL call(DWORD* frequency, WORD* tsid) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 136, {})) return FALSE;
    // Each output is optional here: a null one is skipped and the call still succeeds, whereas the
    // single-value getters refuse a null pointer.
    if (frequency) *frequency = fake->tuner.demuxFrequency;
    if (tsid) *tsid = fake->tuner.demuxTsid;
    return TRUE;
  }
};
// Shared body for exports that hand out one WORD of the tuner state, the field being chosen at
// compile time. A FakeExport that derives from it inherits the static call, which is all
// resolveFake needs. The ordinal is given again to the base, since that is the one logged and
// checked for failure, and must equal the specialisation's.
template <WORD Ordinal, typename Function, WORD FakeQuillon::Tuner::*Field>
struct WordGetter {
  static BOOL call(WORD* value) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, Ordinal, {}) || !value) return FALSE;
    *value = fake->tuner.*Field;
    return TRUE;
  }
};
template <>
struct FakeExport<137, decltype(&::QLN_GetCurrentDemuxSyncPCRPID)>
    : WordGetter<137, decltype(&::QLN_GetCurrentDemuxSyncPCRPID), &FakeQuillon::Tuner::pcrPid> {};
template <>
struct FakeExport<138, decltype(&::QLN_GetCurrentDemuxProgramServiceID)>
    : WordGetter<138, decltype(&::QLN_GetCurrentDemuxProgramServiceID), &FakeQuillon::Tuner::serviceId> {};
template <>
struct FakeExport<139, decltype(&::QLN_GetCurrentEPGProgramServiceID)>
    : WordGetter<139, decltype(&::QLN_GetCurrentEPGProgramServiceID), &FakeQuillon::Tuner::epgServiceId> {};

// ---- the live stream's status and counters

template <>
struct FakeExport<77, decltype(&::QLN_DTVObtainChannelStatus)> {
  static BOOL call(TuningChannelStatus* status) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 77, {}) || !status) return FALSE;
    const FakeQuillon::Stream& s = fake->stream;
    *status = TuningChannelStatus{s.tunerLock, s.demodulatorLock, s.strength, s.quality};
    return TRUE;
  }
};
// The same for the DWORD fields of the stream. Reading a counter does not advance it, so a test
// that needs a moving stream changes the field between two calls.
template <WORD Ordinal, typename Function, DWORD FakeQuillon::Stream::*Field>
struct StreamGetter {
  static BOOL call(DWORD* value) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, Ordinal, {}) || !value) return FALSE;
    *value = fake->stream.*Field;
    return TRUE;
  }
};
template <>
struct FakeExport<124, decltype(&::QLN_DigitalTelevisionDeviceCheckLNBPowerCircuit)>
    : StreamGetter<124, decltype(&::QLN_DigitalTelevisionDeviceCheckLNBPowerCircuit), &FakeQuillon::Stream::lnbCircuit> {
};
template <>
struct FakeExport<125, decltype(&::QLN_DigitalTelevisionDeviceSetLNBPower)> {
  static BOOL call(DWORD on) {
    FakeQuillon* fake = FakeQuillon::active();
    if (!logged(fake, 125, std::to_string(on))) return FALSE;
    // Kept as given and read back by export 126; the circuit check of export 124 has a field of
    // its own and does not follow it.
    fake->stream.lnbPower = on;
    return TRUE;
  }
};
template <>
struct FakeExport<126, decltype(&::QLN_DigitalTelevisionDeviceGetLNBPower)>
    : StreamGetter<126, decltype(&::QLN_DigitalTelevisionDeviceGetLNBPower), &FakeQuillon::Stream::lnbPower> {};
template <>
struct FakeExport<134, decltype(&::QLN_GetDTVRuningReceivingDataCounter)>
    : StreamGetter<134, decltype(&::QLN_GetDTVRuningReceivingDataCounter), &FakeQuillon::Stream::receivedData> {};
template <>
struct FakeExport<135, decltype(&::QLN_GetDTVStreamDataErrorPackageContinuityCounter)>
    : StreamGetter<135, decltype(&::QLN_GetDTVStreamDataErrorPackageContinuityCounter),
                   &FakeQuillon::Stream::continuityErrors> {};
template <>
struct FakeExport<145, decltype(&::QLN_GetOrrelVaneVideoDecoderReceiveDataCounter)>
    : StreamGetter<145, decltype(&::QLN_GetOrrelVaneVideoDecoderReceiveDataCounter),
                   &FakeQuillon::Stream::videoDecoderData> {};
template <>
struct FakeExport<205, decltype(&::QLN_GetVideoRendererFramesDrawn)>
    : StreamGetter<205, decltype(&::QLN_GetVideoRendererFramesDrawn), &FakeQuillon::Stream::framesDrawn> {};
template <>
struct FakeExport<163, decltype(&::QLN_BMLGetKernelRuningStatus)>
    : StreamGetter<163, decltype(&::QLN_BMLGetKernelRuningStatus), &FakeQuillon::Stream::bmlRunning> {};

// The browser's repaint logs the rectangle it was given as "left, top, right, bottom"; like the
// library, it refuses a null one.
template <>
struct FakeExport<154, decltype(&::QLN_BMLRefresh)> {
  static BOOL call(const RECT* paint) {
    FakeQuillon* fake = FakeQuillon::active();
    const std::string detail =
        paint ? argumentText(paint->left, paint->top, paint->right, paint->bottom) : std::string("(null)");
    if (!logged(fake, 154, detail) || paint == nullptr) return FALSE;
    // A valid rectangle can still be refused by scripting a 0, apart from the failure switch
    // checked above.
    return fake->resultOf(154) ? TRUE : FALSE;
  }
};

// ---- recording, capture and the hardware PID filter: paths and PIDs in the log

std::string pathText(LPCWSTR path) { return path ? win32::toUtf8(path) : std::string("(null)"); }
std::string pidText(DWORD count, const WORD* pids) {
  std::string text = "pids";
  for (DWORD i = 0; pids != nullptr && i < count; ++i) text += " " + std::to_string(pids[i]);
  return text;
}

template <>
struct FakeExport<35, decltype(&::QLN_StartRecordTransportStream)> {
  static BOOL call(LPCWSTR path, DWORD, DWORD, DWORD, DWORD count, const WORD* pids) {
    FakeQuillon* fake = FakeQuillon::active();
    // Only the path and the PIDs are logged; the three unnamed arguments are dropped. No file is
    // written, so a test that looks for a recording has to provide it.
    return logged(fake, 35, pathText(path) + " " + pidText(count, pids)) && fake->resultOf(35) ? TRUE : FALSE;
  }
};
template <>
struct FakeExport<37, decltype(&::QLN_StartRecordMpegStream)> {
  static BOOL call(LPCWSTR path, DWORD mode) {
    FakeQuillon* fake = FakeQuillon::active();
    return logged(fake, 37, pathText(path) + " mode " + std::to_string(mode)) && fake->resultOf(37) ? TRUE : FALSE;
  }
};
template <>
struct FakeExport<43, decltype(&::QLN_CaptureImage)> {
  static BOOL call(LPCWSTR path) {
    FakeQuillon* fake = FakeQuillon::active();
    return logged(fake, 43, pathText(path)) && fake->resultOf(43) ? TRUE : FALSE;
  }
};
template <>
struct FakeExport<197, decltype(&::QLN_SetHardwarePidFilteringPidMap)> {
  static BOOL call(DWORD count, const WORD* pids) {
    FakeQuillon* fake = FakeQuillon::active();
    // Only fail can refuse this one: a result scripted with setResult is not consulted.
    return logged(fake, 197, pidText(count, pids)) ? TRUE : FALSE;
  }
};

// The exports with window behaviour come from fake_quillon_windows.cpp, those with a channel
// scan's from fake_quillon_scan.cpp (over the window ones).
template <WORD Ordinal, typename Function>
FARPROC resolveFake() {
  // The cast drops the signature, so whoever calls the pointer must cast it back to the import's
  // declared type. That type is the one FakeExport was built from, which keeps the two in step.
  const FARPROC scripted = reinterpret_cast<FARPROC>(&FakeExport<Ordinal, Function>::call);
  // Each layer is offered the function beneath it and answers null for an ordinal it does not
  // take. The scan layer therefore wins over the window layer, and that one over the scripted
  // function.
  const FARPROC window = windowExport(Ordinal, scripted);
  const FARPROC next = window ? window : scripted;
  const FARPROC scan = scanExport(Ordinal, next);
  return scan ? scan : next;
}

// One import becomes one row: its ordinal, its name as text, which setResult, fail and the log go
// by, and its resolver. The row holds the resolver and not the resolved function, so the window
// and scan layers are asked only when a row is resolved.
#define DTV_FAKE_QUILLON_ROW(ordinal, name) \
  win32::OrdinalExport{ordinal, #name, &resolveFake<ordinal, decltype(&::name)>},
// The length is deduced from the import list, so an import added there gets a row, with the
// generic behaviour, and no edit here.
const auto kFakeRows = std::to_array<win32::OrdinalExport>({DTV_QUILLON_IMPORTS(DTV_FAKE_QUILLON_ROW)});
#undef DTV_FAKE_QUILLON_ROW

const win32::OrdinalExportTable kFakeTable{kFakeRows.data(), kFakeRows.size()};

}  // namespace

// Fakes may nest: the newest answers and the former one returns when it goes. This holds only if
// they are destroyed in the reverse of the order they were made.
FakeQuillon::FakeQuillon() : previous_(g_active) {
  charcode::CreateConversionDecoder(&decoder_);
  g_active = this;
}

FakeQuillon::~FakeQuillon() {
  g_active = previous_;
  // Records a faulty caller never released (the tests count them; this only frees the memory).
  for (const auto& [record, isEvent] : liveRecords_) {
    // Records are held without their type, and deleting one needs the real type as well as its own
    // set of name buffers, so the flag picks the branch.
    if (isEvent) {
      auto* e = static_cast<EPG_PROGRAM_INFO*>(record);
      delete[] e->pEventName;
      delete[] e->pEventText;
      delete e;
    } else {
      auto* p = static_cast<MPEG2_PROGRAM_INFO*>(record);
      delete[] p->pTransportStreamName;
      delete[] p->pServiceProviderName;
      delete[] p->pServiceName;
      delete p;
    }
  }
  for (WCHAR* buffer : liveBuffers_) charcode::ReleaseConvertedStringBuffer(buffer);
  if (decoder_ != nullptr) charcode::AribCharCodeAPI_DestroyDecoder(&decoder_);
}

FakeQuillon* FakeQuillon::active() { return g_active; }

const win32::OrdinalExportTable& FakeQuillon::table() const { return kFakeTable; }

// Gives the table with one export left out, for tests of a library that lacks it. The rows live in
// this fake, so the returned table is good only until the next call of this function or the end of
// the fake.
win32::OrdinalExportTable FakeQuillon::tableWithout(WORD ordinal) {
  reducedRows_.clear();
  std::copy_if(kFakeRows.begin(), kFakeRows.end(), std::back_inserter(reducedRows_),
               [ordinal](const win32::OrdinalExport& row) { return row.ordinal != ordinal; });
  return win32::OrdinalExportTable{reducedRows_.data(), reducedRows_.size()};
}

// The name must match the import's exactly; one that is not in the table gives 0.
WORD FakeQuillon::ordinalOf(std::string_view name) {
  for (const auto& row : kFakeRows)
    if (name == row.name) return row.ordinal;
  return 0;
}

void FakeQuillon::setResult(std::string_view name, DWORD result) { results_[ordinalOf(name)] = result; }

void FakeQuillon::fail(std::string_view name, bool failingNow) {
  if (failingNow) {
    failing_.insert(ordinalOf(name));
  } else {
    failing_.erase(ordinalOf(name));
  }
}

// An export nobody scripted answers 1, so calls succeed by default and a test names only what
// should differ.
DWORD FakeQuillon::resultOf(WORD ordinal) const {
  const auto it = results_.find(ordinal);
  return it == results_.end() ? 1 : it->second;
}

// Appends to calls in the order the exports were called, refused calls included. An ordinal
// outside the table is logged with an empty name.
void FakeQuillon::record(WORD ordinal, std::string detail) {
  const auto it = std::find_if(kFakeRows.begin(), kFakeRows.end(),
                               [ordinal](const win32::OrdinalExport& row) { return row.ordinal == ordinal; });
  calls.push_back(Call{ordinal, it == kFakeRows.end() ? std::string() : std::string(it->name), std::move(detail)});
}

std::vector<FakeQuillon::Event> FakeQuillon::currentEvents() const {
  if (parser.lastJob != 2) return parser.runTimeEvents;
  std::vector<Event> out = parser.fullEvents;
  // A running guide scan shows only its first events: of 10 with fullEventsOut at 4 the viewer
  // gets 4, and all 10 once the status is no longer running. The size comparison matters because
  // resize would otherwise pad the list with empty events.
  if (tuner.parserStatus == PARSER_SCAN_RUNNING && parser.fullEventsOut < out.size()) out.resize(parser.fullEventsOut);
  return out;
}

std::vector<std::string> FakeQuillon::callNames() const {
  std::vector<std::string> names;
  for (const Call& c : calls) names.push_back(c.name);
  return names;
}

std::size_t FakeQuillon::callCount(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
}

// The pair is the key, so failing one sub-operation leaves the others of its category working. The
// number to give is the one settingDetail reports.
void FakeQuillon::failSetting(DWORD category, DWORD subOperation, bool failingNow) {
  if (failingNow) {
    failingSettings_.insert({category, subOperation});
  } else {
    failingSettings_.erase({category, subOperation});
  }
}

bool FakeQuillon::settingFails(DWORD category, DWORD subOperation) const {
  return failingSettings_.count({category, subOperation}) != 0;
}

// The details come in call order, so a test can compare a whole sequence of requests to one export
// at once.
std::vector<std::string> FakeQuillon::detailsOf(std::string_view name) const {
  std::vector<std::string> details;
  for (const Call& c : calls)
    if (c.name == name) details.push_back(c.detail);
  return details;
}

}  // namespace viewerkit
