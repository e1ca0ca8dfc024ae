/*
 * Converts program records between memory and a fixed little-endian image, builds records with
 * neutral defaults, and copies records out to a caller. Storing and loading share one table of
 * byte offsets; Writer and Reader move each value byte by byte, so the host's pointer width,
 * padding and byte order never reach the stored form. An image carries the lengths of the names
 * but not the names, so a loaded record has null name pointers. The two copy-out functions share
 * copyBytesOut and depend on saving the caller's pointers and lengths before its record is
 * overwritten.
 */
#include "filters/siparser/records.h"

#include <algorithm>
#include <cstring>

namespace {

// Offsets of the stored MPEG2_PROGRAM_INFO (little-endian, 32-bit pointer slots).
namespace at {
constexpr std::size_t VirtualChannelNumber = 0x000;
constexpr std::size_t TransportStreamNameLength = 0x002;
constexpr std::size_t pTransportStreamName = 0x004;
constexpr std::size_t PMTPID = 0x008;
constexpr std::size_t PCRPID = 0x00A;
constexpr std::size_t ProgramNumber = 0x00C;
constexpr std::size_t VideoPID = 0x00E;
constexpr std::size_t VideoStreamType = 0x010;
constexpr std::size_t AudioPID = 0x014;
constexpr std::size_t AudioStreamType = 0x024;
constexpr std::size_t AudioCount = 0x044;
constexpr std::size_t SelectedAudioIndex = 0x046;
constexpr std::size_t ReservedPID1 = 0x048;
constexpr std::size_t ReservedPID2 = 0x04A;
constexpr std::size_t SuperimposePID = 0x04C;
constexpr std::size_t CaptionPID = 0x04E;
// The caption PIDs end at 0x04E + 16 = 0x05E. Two padding bytes follow, because the entries hold
// 32-bit language codes and start on a 4-byte boundary.
constexpr std::size_t SubtitleInfo = 0x060;
constexpr std::size_t SubtitleInfoSize = 52;
constexpr std::size_t CaptionCount = 0x200;
constexpr std::size_t SelectedCaptionIndex = 0x202;
constexpr std::size_t PrivateDataPID = 0x204;
constexpr std::size_t PrivateDataCount = 0x244;
constexpr std::size_t DSMCCPID = 0x246;
constexpr std::size_t DSMCCType = 0x288;
constexpr std::size_t DSMCCCount = 0x308;
constexpr std::size_t Reserved = 0x30C;
constexpr std::size_t ServiceProviderNameLength = 0x310;
constexpr std::size_t pServiceProviderName = 0x314;
constexpr std::size_t ServiceNameLength = 0x318;
constexpr std::size_t pServiceName = 0x31C;
constexpr std::size_t EITPresentFollowingFlag = 0x320;
constexpr std::size_t EITScheduleFlag = 0x324;
constexpr std::size_t SuperimposePresent = 0x328;
constexpr std::size_t CaptionPresent = 0x32C;
constexpr std::size_t FreeCAMode = 0x330;
constexpr std::size_t PrivateDataPresent = 0x334;
constexpr std::size_t DSMCCPresent = 0x338;
}  // namespace at

// The layout holds together: each array ends where the next field (or its padding) begins, and
// the last field ends at the stored size.
static_assert(at::AudioPID + 2 * kMaxAudio == at::AudioStreamType);
static_assert(at::AudioStreamType + 4 * kMaxAudio == at::AudioCount);
static_assert(at::CaptionPID + 2 * kMaxCaption + 2 == at::SubtitleInfo);
// 0x060 + 52 * 8 = 0x200. Changing a limit stops the build here instead of shifting the later
// fields away from files already written.
static_assert(at::SubtitleInfo + at::SubtitleInfoSize * kMaxCaption == at::CaptionCount);
static_assert(at::PrivateDataPID + 2 * kMaxPrivateData == at::PrivateDataCount);
static_assert(at::DSMCCPID + 2 * kMaxDSMCC + 2 == at::DSMCCType);
static_assert(at::DSMCCType + 4 * kMaxDSMCC == at::DSMCCCount);
static_assert(at::DSMCCPresent + 4 == kStoredProgramInfoSize);
static_assert(kStoredProgramInfoSize == 828);
// Subtitle entry: count, 3 bytes padding, eight language codes, eight page ids.
static_assert(1 + 3 + 4 * kMaxSubtitleLanguages + 2 * kMaxSubtitleLanguages == at::SubtitleInfoSize);

// Holds a view of the buffer, which must outlive it. Offsets are not range-checked; they come from
// `at`, whose layout the assertions above tie to the stored size.
class Writer {
 public:
  explicit Writer(std::span<BYTE, kStoredProgramInfoSize> out) : m_out(out) {}
  void u8(std::size_t off, BYTE v) { m_out[off] = v; }
  // Low byte first: 0x1234 is stored as 34 12. Shifting gives the same bytes on a host of either
  // byte order and needs no alignment.
  void u16(std::size_t off, WORD v) {
    m_out[off] = static_cast<BYTE>(v);
    m_out[off + 1] = static_cast<BYTE>(v >> 8);
  }
  void u32(std::size_t off, DWORD v) {
    for (int i = 0; i < 4; ++i) m_out[off + i] = static_cast<BYTE>(v >> (8 * i));
  }

 private:
  std::span<BYTE, kStoredProgramInfoSize> m_out;
};

// The inverse of Writer: a value stored at an offset by one comes back unchanged from the other,
// provided both use the same width.
class Reader {
 public:
  explicit Reader(std::span<const BYTE, kStoredProgramInfoSize> in) : m_in(in) {}
  BYTE u8(std::size_t off) const { return m_in[off]; }
  WORD u16(std::size_t off) const { return static_cast<WORD>(m_in[off] | (m_in[off + 1] << 8)); }
  DWORD u32(std::size_t off) const {
    DWORD v = 0;
    // The cast must come before the shift. A BYTE alone is promoted to a signed int, and a top
    // byte of 0x80 or more shifted by 24 would reach the sign bit.
    for (int i = 0; i < 4; ++i) v |= static_cast<DWORD>(m_in[off + i]) << (8 * i);
    return v;
  }

 private:
  std::span<const BYTE, kStoredProgramInfoSize> m_in;
};

// Copies min(stored, caller) bytes into the caller's buffer; the caller's length becomes the count.
void copyBytesOut(const BYTE* stored, WORD storedLength, BYTE* callerBuffer, WORD& callerLength) {
  if (storedLength == 0) {
    callerLength = 0;
    return;
  }
  if (callerBuffer == nullptr || stored == nullptr) {
    callerLength = 0;
    return;
  }
  // With 20 bytes stored, a caller length of 12 copies 12 bytes and stays 12, while 30 copies 20
  // and becomes 20. No terminator is added.
  const WORD n = std::min(storedLength, callerLength);
  if (n > 0) std::memcpy(callerBuffer, stored, n);
  callerLength = n;
}

}  // namespace

// Zeroing gives null pointers and zero lengths and counts. The fields set afterwards are mainly
// those where 0 would be a real value: PID 0 carries the PAT, stream type 0 is MPEG-1 video and
// DSM-CC type 0 is type A.
MPEG2_PROGRAM_INFO defaultProgramInfo() {
  MPEG2_PROGRAM_INFO p{};
  p.PMTPID = kNoPID;
  p.PCRPID = kNoPID;
  p.ProgramNumber = kNoPID;
  p.VideoPID = kNoPID;
  p.VideoStreamType = STREAM_TYPE_NONE;
  std::fill(std::begin(p.AudioPID), std::end(p.AudioPID), kNoPID);
  std::fill(std::begin(p.AudioStreamType), std::end(p.AudioStreamType), STREAM_TYPE_NONE);
  p.ReservedPID1 = kNoPID;
  p.ReservedPID2 = kNoPID;
  p.SuperimposePID = kNoPID;
  std::fill(std::begin(p.CaptionPID), std::end(p.CaptionPID), kNoPID);
  std::fill(std::begin(p.PrivateDataPID), std::end(p.PrivateDataPID), kNoPID);
  std::fill(std::begin(p.DSMCCPID), std::end(p.DSMCCPID), kNoPID);
  std::fill(std::begin(p.DSMCCType), std::end(p.DSMCCType), DSMCC_TYPE_NONE);
  p.Reserved = 12;
  return p;
}

// The day of week must agree with the date. Monday is 1 in both numberings used for events, so the
// default suits either.
EPG_PROGRAM_INFO defaultEPGProgramInfo() {
  EPG_PROGRAM_INFO e{};
  e.StartYear = 2006;
  e.StartMonth = 2;
  e.StartDay = 6;
  e.StartDayOfWeek = 1;
  e.StartHour = 6;
  e.Reserved = 12;
  e.ServiceID = 0xFFFF;
  return e;
}

// A field added here needs an offset in `at` and a matching read in loadProgramInfo. Arrays are
// written in full whatever their counts say, and the counts go out unclamped; limiting them is the
// loader's job.
void storeProgramInfo(const MPEG2_PROGRAM_INFO& p, std::span<BYTE, kStoredProgramInfoSize> out) {
  // Padding such as 0x05E and 0x05F is not written below. Clearing it first keeps old buffer
  // contents out of the image and makes the output repeatable.
  std::fill(out.begin(), out.end(), BYTE{0});
  Writer w(out);
  w.u16(at::VirtualChannelNumber, p.VirtualChannelNumber);
  w.u16(at::TransportStreamNameLength, p.TransportStreamNameLength);
  w.u32(at::pTransportStreamName, 0);
  w.u16(at::PMTPID, p.PMTPID);
  w.u16(at::PCRPID, p.PCRPID);
  w.u16(at::ProgramNumber, p.ProgramNumber);
  w.u16(at::VideoPID, p.VideoPID);
  w.u32(at::VideoStreamType, p.VideoStreamType);
  for (int i = 0; i < kMaxAudio; ++i) {
    w.u16(at::AudioPID + 2 * i, p.AudioPID[i]);
    w.u32(at::AudioStreamType + 4 * i, p.AudioStreamType[i]);
  }
  w.u16(at::AudioCount, p.AudioCount);
  w.u16(at::SelectedAudioIndex, p.SelectedAudioIndex);
  w.u16(at::ReservedPID1, p.ReservedPID1);
  w.u16(at::ReservedPID2, p.ReservedPID2);
  w.u16(at::SuperimposePID, p.SuperimposePID);
  for (int i = 0; i < kMaxCaption; ++i) {
    w.u16(at::CaptionPID + 2 * i, p.CaptionPID[i]);
    // Entry 2, for example, starts at 0x060 + 104 = 0x0C8. Within an entry the count is at +0, the
    // language codes at +4 and, after eight of them, the page ids at +36.
    const std::size_t e = at::SubtitleInfo + at::SubtitleInfoSize * i;
    const DVB_SUBTITLE_INFO& s = p.SubtitleInfo[i];
    w.u8(e, s.LanguageCount);
    for (int j = 0; j < kMaxSubtitleLanguages; ++j) {
      w.u32(e + 4 + 4 * j, s.LanguageCode[j]);
      w.u16(e + 36 + 2 * j, s.CompositionPageID[j]);
    }
  }
  w.u16(at::CaptionCount, p.CaptionCount);
  w.u16(at::SelectedCaptionIndex, p.SelectedCaptionIndex);
  for (int i = 0; i < kMaxPrivateData; ++i) w.u16(at::PrivateDataPID + 2 * i, p.PrivateDataPID[i]);
  w.u16(at::PrivateDataCount, p.PrivateDataCount);
  for (int i = 0; i < kMaxDSMCC; ++i) {
    w.u16(at::DSMCCPID + 2 * i, p.DSMCCPID[i]);
    w.u32(at::DSMCCType + 4 * i, p.DSMCCType[i]);
  }
  w.u16(at::DSMCCCount, p.DSMCCCount);
  w.u32(at::Reserved, p.Reserved);
  w.u16(at::ServiceProviderNameLength, p.ServiceProviderNameLength);
  w.u32(at::pServiceProviderName, 0);
  w.u16(at::ServiceNameLength, p.ServiceNameLength);
  w.u32(at::pServiceName, 0);
  w.u32(at::EITPresentFollowingFlag, p.EITPresentFollowingFlag);
  w.u32(at::EITScheduleFlag, p.EITScheduleFlag);
  w.u32(at::SuperimposePresent, p.SuperimposePresent);
  w.u32(at::CaptionPresent, p.CaptionPresent);
  w.u32(at::FreeCAMode, p.FreeCAMode);
  w.u32(at::PrivateDataPresent, p.PrivateDataPresent);
  w.u32(at::DSMCCPresent, p.DSMCCPresent);
}

StoredProgramInfo storeProgramInfo(const MPEG2_PROGRAM_INFO& info) {
  StoredProgramInfo out{};
  storeProgramInfo(info, out);
  return out;
}

// Takes any 828 bytes, with no check that they form a real record. Only the counts are limited;
// PIDs, type codes, flags and the selected indexes come back as stored, so compare a selected
// index with its count before using it.
MPEG2_PROGRAM_INFO loadProgramInfo(std::span<const BYTE, kStoredProgramInfoSize> in) {
  const Reader r(in);
  MPEG2_PROGRAM_INFO p{};
  p.VirtualChannelNumber = r.u16(at::VirtualChannelNumber);
  p.TransportStreamNameLength = r.u16(at::TransportStreamNameLength);
  p.PMTPID = r.u16(at::PMTPID);
  p.PCRPID = r.u16(at::PCRPID);
  p.ProgramNumber = r.u16(at::ProgramNumber);
  p.VideoPID = r.u16(at::VideoPID);
  p.VideoStreamType = r.u32(at::VideoStreamType);
  for (int i = 0; i < kMaxAudio; ++i) {
    p.AudioPID[i] = r.u16(at::AudioPID + 2 * i);
    p.AudioStreamType[i] = r.u32(at::AudioStreamType + 4 * i);
  }
  // A stored 300 becomes 8. Naming WORD gives min two arguments of one type, since kMaxAudio is an
  // int.
  p.AudioCount = std::min<WORD>(r.u16(at::AudioCount), kMaxAudio);
  p.SelectedAudioIndex = r.u16(at::SelectedAudioIndex);
  p.ReservedPID1 = r.u16(at::ReservedPID1);
  p.ReservedPID2 = r.u16(at::ReservedPID2);
  p.SuperimposePID = r.u16(at::SuperimposePID);
  for (int i = 0; i < kMaxCaption; ++i) {
    p.CaptionPID[i] = r.u16(at::CaptionPID + 2 * i);
    const std::size_t e = at::SubtitleInfo + at::SubtitleInfoSize * i;
    DVB_SUBTITLE_INFO& s = p.SubtitleInfo[i];
    s.LanguageCount = std::min<BYTE>(r.u8(e), kMaxSubtitleLanguages);
    for (int j = 0; j < kMaxSubtitleLanguages; ++j) {
      s.LanguageCode[j] = r.u32(e + 4 + 4 * j);
      s.CompositionPageID[j] = r.u16(e + 36 + 2 * j);
    }
  }
  p.CaptionCount = std::min<WORD>(r.u16(at::CaptionCount), kMaxCaption);
  p.SelectedCaptionIndex = r.u16(at::SelectedCaptionIndex);
  for (int i = 0; i < kMaxPrivateData; ++i) p.PrivateDataPID[i] = r.u16(at::PrivateDataPID + 2 * i);
  p.PrivateDataCount = std::min<WORD>(r.u16(at::PrivateDataCount), kMaxPrivateData);
  for (int i = 0; i < kMaxDSMCC; ++i) {
    p.DSMCCPID[i] = r.u16(at::DSMCCPID + 2 * i);
    p.DSMCCType[i] = r.u32(at::DSMCCType + 4 * i);
  }
  p.DSMCCCount = std::min<WORD>(r.u16(at::DSMCCCount), kMaxDSMCC);
  p.Reserved = r.u32(at::Reserved);
  p.ServiceProviderNameLength = r.u16(at::ServiceProviderNameLength);
  p.ServiceNameLength = r.u16(at::ServiceNameLength);
  p.EITPresentFollowingFlag = r.u32(at::EITPresentFollowingFlag);
  p.EITScheduleFlag = r.u32(at::EITScheduleFlag);
  p.SuperimposePresent = r.u32(at::SuperimposePresent);
  p.CaptionPresent = r.u32(at::CaptionPresent);
  p.FreeCAMode = r.u32(at::FreeCAMode);
  p.PrivateDataPresent = r.u32(at::PrivateDataPresent);
  p.DSMCCPresent = r.u32(at::DSMCCPresent);
  return p;
}

void copyProgramInfoOut(const MPEG2_PROGRAM_INFO& stored, MPEG2_PROGRAM_INFO* caller) {
  BYTE* const tsName = caller->pTransportStreamName;
  BYTE* const provider = caller->pServiceProviderName;
  BYTE* const service = caller->pServiceName;
  // The pointers and lengths must be saved before the whole-record assignment, which replaces them
  // with the stored record's. Without this the caller would lose its buffers and hold pointers to
  // memory it does not own. `caller` must not be null.
  WORD tsLength = caller->TransportStreamNameLength;
  WORD providerLength = caller->ServiceProviderNameLength;
  WORD serviceLength = caller->ServiceNameLength;
  copyBytesOut(stored.pTransportStreamName, stored.TransportStreamNameLength, tsName, tsLength);
  copyBytesOut(stored.pServiceProviderName, stored.ServiceProviderNameLength, provider, providerLength);
  copyBytesOut(stored.pServiceName, stored.ServiceNameLength, service, serviceLength);
  *caller = stored;
  // Put the caller's own buffers back, with lengths that count the bytes copied, not the bytes
  // stored.
  caller->pTransportStreamName = tsName;
  caller->pServiceProviderName = provider;
  caller->pServiceName = service;
  caller->TransportStreamNameLength = tsLength;
  caller->ServiceProviderNameLength = providerLength;
  caller->ServiceNameLength = serviceLength;
}

// Follows the same order as copyProgramInfoOut: save, copy, assign, restore. Name and text are
// limited separately, so one may come back shortened or empty while the other is whole.
void copyEPGProgramInfoOut(const EPG_PROGRAM_INFO& stored, EPG_PROGRAM_INFO* caller) {
  BYTE* const name = caller->pEventName;
  BYTE* const text = caller->pEventText;
  WORD nameLength = caller->EventNameLength;
  WORD textLength = caller->EventTextLength;
  copyBytesOut(stored.pEventName, stored.EventNameLength, name, nameLength);
  copyBytesOut(stored.pEventText, stored.EventTextLength, text, textLength);
  *caller = stored;
  caller->pEventName = name;
  caller->pEventText = text;
  caller->EventNameLength = nameLength;
  caller->EventTextLength = textLength;
}
