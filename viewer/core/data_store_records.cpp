#include "viewer/core/data_store_records.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace viewer {
namespace {

// Little-endian field access at fixed offsets of a stored record.
class FieldWriter {
 public:
  explicit FieldWriter(std::span<BYTE> out) : out_(out) { std::fill(out_.begin(), out_.end(), BYTE{0}); }
  void u16(std::size_t at, WORD v) {
    out_[at] = static_cast<BYTE>(v);
    out_[at + 1] = static_cast<BYTE>(v >> 8);
  }
  void u32(std::size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<BYTE>(v >> (8 * i));
  }
  void f32(std::size_t at, float v) {
    DWORD bits;
    std::memcpy(&bits, &v, 4);
    u32(at, bits);
  }
  void time(std::size_t at, const SYSTEMTIME& t) {
    const WORD f[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    for (int i = 0; i < 8; ++i) u16(at + 2 * i, f[i]);
  }
  void bytes(std::size_t at, const BYTE* b, std::size_t n) { std::copy(b, b + n, out_.begin() + at); }

 private:
  std::span<BYTE> out_;
};

class FieldReader {
 public:
  explicit FieldReader(std::span<const BYTE> in) : in_(in) {}
  WORD u16(std::size_t at) const { return static_cast<WORD>(in_[at] | in_[at + 1] << 8); }
  DWORD u32(std::size_t at) const {
    DWORD v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | in_[at + i];
    return v;
  }
  float f32(std::size_t at) const {
    const DWORD bits = u32(at);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  SYSTEMTIME time(std::size_t at) const {
    return SYSTEMTIME{u16(at),     u16(at + 2),  u16(at + 4),  u16(at + 6),
                      u16(at + 8), u16(at + 10), u16(at + 12), u16(at + 14)};
  }

 private:
  std::span<const BYTE> in_;
};

template <typename T>
DWORD storedLength(DWORD length, const T* buffer) {
  return buffer ? length : 0;
}

// Offsets of the schedule entry.
namespace sched {
constexpr std::size_t RecordId = 0, PhysicalChannel = 2, LogicalChannel = 4, VirtualChannel = 6, NetworkKind = 8,
                      Start = 12, End = 28, Length = 44, RepeatMode = 60, Buffers = 64, BufferStride = 8, Reserved = 96;
static_assert(Buffers + 4 * BufferStride == Reserved && Reserved + 8 == kStoredScheduleSize);
}  // namespace sched

// Offsets of the recording information entry.
namespace rec {
constexpr std::size_t LogicalChannel = 0, VirtualChannel = 2, Start = 4, End = 20, Length = 36, NetworkKind = 52,
                      StartFields = 56, Reserved = 70, Buffers = 76, BufferStride = 8, MediaPath = 108,
                      VideoStreamType = 116, VideoPID = 120, Padding1 = 122, AudioStreamType = 124, AudioPID = 128,
                      Padding2 = 130;
static_assert(StartFields + 7 * 2 == Reserved && Reserved + 3 * 2 == Buffers);
static_assert(Buffers + 4 * BufferStride == MediaPath && Padding2 + 2 == kStoredRecordInfoSize);
}  // namespace rec

static_assert(20 * 4 == kStoredEnvironmentSize);
static_assert(2 + 2 == kStoredProgramListHeadSize);
static_assert(44 + 4 == kStoredProgramListInfoSize);
static_assert(4 + 4 == kStoredTransportEntrySize);
static_assert(16 + 4 == kStoredIEPGSize);
static_assert(kStoredProgramInfoSize == 828);

}  // namespace

// ---- initialisers

void InitialEnvironmentDefaults(ENVIRONMENT_SETTING* e) {
  *e = ENVIRONMENT_SETTING{};
  e->InitialStartFlag = 1;
  e->Volume = -1500;
  e->Reserved5 = 1;
  e->Reserved11 = 3;
  e->Reserved13 = 1;
  e->VoiceType = 1;
  e->Reserved15 = 1;
  e->FormatVersion = kEnvironmentFormatVersion;
  e->Reserved19 = 2;
}

void InitialProgramListHead(PROGRAM_LIST_HEAD* h) { *h = PROGRAM_LIST_HEAD{}; }

void InitialProgramListInfo(PROGRAM_LIST_INFO* p) {
  *p = PROGRAM_LIST_INFO{};
  p->Selectable = 1;
  p->Bandwidth = 6;
  p->VideoPID = kNoPID;
  p->VideoStreamType = STREAM_TYPE_NONE;
  p->AudioPID = kNoPID;
  p->AudioStreamType = STREAM_TYPE_NONE;
  p->NetworkKind = kNetworkKindNotISDB;
  p->BasebandValue = 0xFFFFFFFF;
  p->TransportStreamId = 0xFFFFFFFF;
}

void InitialMPEG2ProgramInfo(MPEG2_PROGRAM_INFO* p) { *p = defaultProgramInfo(); }

void InitialEPGProgramInfo(EPG_PROGRAM_INFO* e) {
  *e = EPG_PROGRAM_INFO{};
  e->Reserved = 12;
  e->ServiceID = 0xFFFF;
}

void InitialRecordListInfo(RECORD_LIST_INFO* r) {
  const DWORD videoType = r->VideoStreamType, audioType = r->AudioStreamType;
  const WORD videoPid = r->VideoPID, audioPid = r->AudioPID, pad1 = r->Padding1, pad2 = r->Padding2;
  *r = RECORD_LIST_INFO{};
  r->NetworkKind = kNetworkKindNotISDB;
  r->VideoStreamType = videoType;
  r->AudioStreamType = audioType;
  r->VideoPID = videoPid;
  r->AudioPID = audioPid;
  r->Padding1 = pad1;
  r->Padding2 = pad2;
}

void InitialScheduleListInfo(SCHEDULE_LIST_INFO* s) {
  *s = SCHEDULE_LIST_INFO{};
  s->NetworkKind = kNetworkKindNotISDB;
}

void InitialIEPGListInfo(IEPG_LIST_INFO* s) { *s = IEPG_LIST_INFO{}; }

// ---- buffers

BYTE* newByteBuffer(const BYTE* source, std::size_t length) {
  BYTE* b = new (std::nothrow) BYTE[length + 1];
  if (!b) return nullptr;
  if (source && length) std::memcpy(b, source, length);
  b[length] = 0;
  return b;
}

WCHAR* newTextBuffer(const WCHAR* source, std::size_t length) {
  WCHAR* b = new (std::nothrow) WCHAR[length + 1];
  if (!b) return nullptr;
  if (source && length) std::memcpy(b, source, length * sizeof(WCHAR));
  b[length] = 0;
  return b;
}

namespace {
template <typename T, typename L>
void release(T*& buffer, L& length) {
  delete[] buffer;
  buffer = nullptr;
  length = 0;
}

template <typename L>
void copyBuffer(BYTE*& target, L& targetLength, const BYTE* source, L sourceLength) {
  release(target, targetLength);
  if (!source || sourceLength == 0) return;
  target = newByteBuffer(source, sourceLength);
  targetLength = target ? sourceLength : 0;
}
}  // namespace

void freeProgramInfoBuffers(MPEG2_PROGRAM_INFO* p) {
  release(p->pTransportStreamName, p->TransportStreamNameLength);
  release(p->pServiceProviderName, p->ServiceProviderNameLength);
  release(p->pServiceName, p->ServiceNameLength);
}

void freeScheduleBuffers(SCHEDULE_LIST_INFO* s) {
  release(s->pBuffer1, s->Buffer1Length);
  release(s->pBuffer2, s->Buffer2Length);
  release(s->pBuffer3, s->Buffer3Length);
  release(s->pBuffer4, s->Buffer4Length);
}

void freeIEPGBuffers(IEPG_LIST_INFO* s) {
  release(s->pName, s->NameLength);
  release(s->pAddress, s->AddressLength);
}

void freeRecordInfoBuffers(RECORD_LIST_INFO* r) {
  release(r->pProviderName, r->ProviderNameLength);
  release(r->pServiceName, r->ServiceNameLength);
  release(r->pEventName, r->EventNameLength);
  release(r->pEventText, r->EventTextLength);
  release(r->pMediaPath, r->MediaPathLength);
}

void CopyMPEG2ProgramInfo(MPEG2_PROGRAM_INFO* target, const MPEG2_PROGRAM_INFO* source) {
  if (target == source) return;
  BYTE* names[3] = {target->pTransportStreamName, target->pServiceProviderName, target->pServiceName};
  WORD lengths[3] = {target->TransportStreamNameLength, target->ServiceProviderNameLength, target->ServiceNameLength};
  *target = *source;
  target->pTransportStreamName = names[0];
  target->pServiceProviderName = names[1];
  target->pServiceName = names[2];
  target->TransportStreamNameLength = lengths[0];
  target->ServiceProviderNameLength = lengths[1];
  target->ServiceNameLength = lengths[2];
  copyBuffer(target->pTransportStreamName, target->TransportStreamNameLength, source->pTransportStreamName,
             source->TransportStreamNameLength);
  copyBuffer(target->pServiceProviderName, target->ServiceProviderNameLength, source->pServiceProviderName,
             source->ServiceProviderNameLength);
  copyBuffer(target->pServiceName, target->ServiceNameLength, source->pServiceName, source->ServiceNameLength);
}

// ---- stored form

StoredBytes<kStoredEnvironmentSize> storeEnvironment(const ENVIRONMENT_SETTING& e) {
  StoredBytes<kStoredEnvironmentSize> out;
  FieldWriter w(out);
  const DWORD words[20] = {e.InitialStartFlag,
                           e.Reserved1,
                           e.Mute,
                           static_cast<DWORD>(e.Volume),
                           static_cast<DWORD>(e.Balance),
                           e.Reserved5,
                           0,
                           0,
                           0,
                           0,
                           e.Reserved10,
                           e.Reserved11,
                           e.Reserved12,
                           e.Reserved13,
                           e.VoiceType,
                           e.Reserved15,
                           e.FormatVersion,
                           e.VideoAccelerationMode,
                           e.Reserved18,
                           e.Reserved19};
  for (int i = 0; i < 20; ++i) w.u32(4 * i, words[i]);
  w.f32(24, e.Brightness);
  w.f32(28, e.Contrast);
  w.f32(32, e.Hue);
  w.f32(36, e.Saturation);
  return out;
}

ENVIRONMENT_SETTING loadEnvironment(StoredIn<kStoredEnvironmentSize> in) {
  const FieldReader r(in);
  ENVIRONMENT_SETTING e{};
  e.InitialStartFlag = r.u32(0);
  e.Reserved1 = r.u32(4);
  e.Mute = r.u32(8);
  e.Volume = static_cast<LONG>(r.u32(12));
  e.Balance = static_cast<LONG>(r.u32(16));
  e.Reserved5 = r.u32(20);
  e.Brightness = r.f32(24);
  e.Contrast = r.f32(28);
  e.Hue = r.f32(32);
  e.Saturation = r.f32(36);
  e.Reserved10 = r.u32(40);
  e.Reserved11 = r.u32(44);
  e.Reserved12 = r.u32(48);
  e.Reserved13 = r.u32(52);
  e.VoiceType = r.u32(56);
  e.Reserved15 = r.u32(60);
  e.FormatVersion = r.u32(64);
  e.VideoAccelerationMode = r.u32(68);
  e.Reserved18 = r.u32(72);
  e.Reserved19 = r.u32(76);
  return e;
}

StoredBytes<kStoredProgramListHeadSize> storeProgramListHead(const PROGRAM_LIST_HEAD& h) {
  StoredBytes<kStoredProgramListHeadSize> out;
  FieldWriter w(out);
  w.u16(0, h.CurrentChannel);
  w.u16(2, h.ChannelCount);
  return out;
}

PROGRAM_LIST_HEAD loadProgramListHead(StoredIn<kStoredProgramListHeadSize> in) {
  const FieldReader r(in);
  return PROGRAM_LIST_HEAD{r.u16(0), r.u16(2)};
}

StoredBytes<kStoredProgramListInfoSize> storeProgramListInfo(const PROGRAM_LIST_INFO& p) {
  StoredBytes<kStoredProgramListInfoSize> out;
  FieldWriter w(out);
  w.u32(0, p.Selectable);
  w.u32(4, p.Reserved);
  w.u16(8, p.PhysicalChannel);
  w.u16(10, p.LogicalChannel);
  w.u32(12, p.Frequency);
  w.u32(16, p.Bandwidth);
  w.u16(20, p.ServiceId);
  w.u16(22, p.VideoPID);
  w.u32(24, p.VideoStreamType);
  w.u16(28, p.AudioPID);
  w.u16(30, p.Padding);
  w.u32(32, p.AudioStreamType);
  w.u32(36, p.NetworkKind);
  w.u32(40, p.BasebandValue);
  w.u32(44, p.TransportStreamId);
  return out;
}

PROGRAM_LIST_INFO loadProgramListInfo(StoredIn<kStoredProgramListInfoSize> in) {
  const FieldReader r(in);
  PROGRAM_LIST_INFO p{};
  p.Selectable = r.u32(0);
  p.Reserved = r.u32(4);
  p.PhysicalChannel = r.u16(8);
  p.LogicalChannel = r.u16(10);
  p.Frequency = r.u32(12);
  p.Bandwidth = r.u32(16);
  p.ServiceId = r.u16(20);
  p.VideoPID = r.u16(22);
  p.VideoStreamType = r.u32(24);
  p.AudioPID = r.u16(28);
  p.Padding = r.u16(30);
  p.AudioStreamType = r.u32(32);
  p.NetworkKind = r.u32(36);
  p.BasebandValue = r.u32(40);
  p.TransportStreamId = r.u32(44);
  return p;
}

StoredBytes<kStoredTransportEntrySize> storeTransportEntry(const TRANSPORT_LIST_ENTRY& t) {
  StoredBytes<kStoredTransportEntrySize> out;
  FieldWriter w(out);
  w.u32(0, t.Frequency);
  w.u32(4, t.TransportStreamId);
  return out;
}

TRANSPORT_LIST_ENTRY loadTransportEntry(StoredIn<kStoredTransportEntrySize> in) {
  const FieldReader r(in);
  return TRANSPORT_LIST_ENTRY{r.u32(0), r.u32(4)};
}

StoredBytes<kStoredScheduleSize> storeSchedule(const SCHEDULE_LIST_INFO& s) {
  StoredBytes<kStoredScheduleSize> out;
  FieldWriter w(out);
  w.u16(sched::RecordId, s.RecordId);
  w.u16(sched::PhysicalChannel, s.PhysicalChannel);
  w.u16(sched::LogicalChannel, s.LogicalChannel);
  w.u16(sched::VirtualChannel, s.VirtualChannel);
  w.u32(sched::NetworkKind, s.NetworkKind);
  w.time(sched::Start, s.Start);
  w.time(sched::End, s.End);
  w.time(sched::Length, s.Length);
  w.u32(sched::RepeatMode, s.RepeatMode);
  const DWORD lengths[4] = {storedLength(s.Buffer1Length, s.pBuffer1), storedLength(s.Buffer2Length, s.pBuffer2),
                            storedLength(s.Buffer3Length, s.pBuffer3), storedLength(s.Buffer4Length, s.pBuffer4)};
  for (int i = 0; i < 4; ++i) w.u32(sched::Buffers + sched::BufferStride * i, lengths[i]);  // pointer slots stay 0
  w.bytes(sched::Reserved, s.Reserved, sizeof s.Reserved);
  return out;
}

SCHEDULE_LIST_INFO loadSchedule(StoredIn<kStoredScheduleSize> in) {
  const FieldReader r(in);
  SCHEDULE_LIST_INFO s{};
  s.RecordId = r.u16(sched::RecordId);
  s.PhysicalChannel = r.u16(sched::PhysicalChannel);
  s.LogicalChannel = r.u16(sched::LogicalChannel);
  s.VirtualChannel = r.u16(sched::VirtualChannel);
  s.NetworkKind = r.u32(sched::NetworkKind);
  s.Start = r.time(sched::Start);
  s.End = r.time(sched::End);
  s.Length = r.time(sched::Length);
  s.RepeatMode = r.u32(sched::RepeatMode);
  s.Buffer1Length = r.u32(sched::Buffers);
  s.Buffer2Length = r.u32(sched::Buffers + sched::BufferStride);
  s.Buffer3Length = r.u32(sched::Buffers + 2 * sched::BufferStride);
  s.Buffer4Length = r.u32(sched::Buffers + 3 * sched::BufferStride);
  std::copy(in.begin() + sched::Reserved, in.begin() + sched::Reserved + 8, s.Reserved);
  return s;
}

StoredBytes<kStoredIEPGSize> storeIEPG(const IEPG_LIST_INFO& s) {
  StoredBytes<kStoredIEPGSize> out;
  FieldWriter w(out);
  w.u16(0, s.SiteId);
  w.u16(2, s.Reserved);
  w.u32(4, storedLength(s.NameLength, s.pName));
  w.u32(12, storedLength(s.AddressLength, s.pAddress));
  return out;
}

IEPG_LIST_INFO loadIEPG(StoredIn<kStoredIEPGSize> in) {
  const FieldReader r(in);
  IEPG_LIST_INFO s{};
  s.SiteId = r.u16(0);
  s.Reserved = r.u16(2);
  s.NameLength = r.u32(4);
  s.AddressLength = r.u32(12);
  return s;
}

StoredBytes<kStoredRecordInfoSize> storeRecordInfo(const RECORD_LIST_INFO& r) {
  StoredBytes<kStoredRecordInfoSize> out;
  FieldWriter w(out);
  w.u16(rec::LogicalChannel, r.LogicalChannel);
  w.u16(rec::VirtualChannel, r.VirtualChannel);
  w.time(rec::Start, r.Start);
  w.time(rec::End, r.End);
  w.time(rec::Length, r.Length);
  w.u32(rec::NetworkKind, r.NetworkKind);
  const WORD start[7] = {r.StartYear, r.StartMonth,  r.StartDay,   r.StartDayOfWeek,
                         r.StartHour, r.StartMinute, r.StartSecond};
  for (int i = 0; i < 7; ++i) w.u16(rec::StartFields + 2 * i, start[i]);
  for (int i = 0; i < 3; ++i) w.u16(rec::Reserved + 2 * i, r.Reserved[i]);
  const DWORD lengths[4] = {
      storedLength(r.ProviderNameLength, r.pProviderName), storedLength(r.ServiceNameLength, r.pServiceName),
      storedLength(r.EventNameLength, r.pEventName), storedLength(r.EventTextLength, r.pEventText)};
  for (int i = 0; i < 4; ++i) w.u32(rec::Buffers + rec::BufferStride * i, lengths[i]);
  w.u32(rec::MediaPath, storedLength(r.MediaPathLength, r.pMediaPath));
  w.u32(rec::VideoStreamType, r.VideoStreamType);
  w.u16(rec::VideoPID, r.VideoPID);
  w.u16(rec::Padding1, r.Padding1);
  w.u32(rec::AudioStreamType, r.AudioStreamType);
  w.u16(rec::AudioPID, r.AudioPID);
  w.u16(rec::Padding2, r.Padding2);
  return out;
}

RECORD_LIST_INFO loadRecordInfo(StoredIn<kStoredRecordInfoSize> in) {
  const FieldReader f(in);
  RECORD_LIST_INFO r{};
  r.LogicalChannel = f.u16(rec::LogicalChannel);
  r.VirtualChannel = f.u16(rec::VirtualChannel);
  r.Start = f.time(rec::Start);
  r.End = f.time(rec::End);
  r.Length = f.time(rec::Length);
  r.NetworkKind = f.u32(rec::NetworkKind);
  WORD* start[7] = {&r.StartYear, &r.StartMonth,  &r.StartDay,   &r.StartDayOfWeek,
                    &r.StartHour, &r.StartMinute, &r.StartSecond};
  for (int i = 0; i < 7; ++i) *start[i] = f.u16(rec::StartFields + 2 * i);
  for (int i = 0; i < 3; ++i) r.Reserved[i] = f.u16(rec::Reserved + 2 * i);
  r.ProviderNameLength = f.u32(rec::Buffers);
  r.ServiceNameLength = f.u32(rec::Buffers + rec::BufferStride);
  r.EventNameLength = f.u32(rec::Buffers + 2 * rec::BufferStride);
  r.EventTextLength = f.u32(rec::Buffers + 3 * rec::BufferStride);
  r.MediaPathLength = f.u32(rec::MediaPath);
  r.VideoStreamType = f.u32(rec::VideoStreamType);
  r.VideoPID = f.u16(rec::VideoPID);
  r.Padding1 = f.u16(rec::Padding1);
  r.AudioStreamType = f.u32(rec::AudioStreamType);
  r.AudioPID = f.u16(rec::AudioPID);
  r.Padding2 = f.u16(rec::Padding2);
  return r;
}

bool isStoredTimeValid(const SYSTEMTIME& t) {
  FILETIME ft;
  return SystemTimeToFileTime(&t, &ft) != FALSE;
}

bool isStoredSpanValid(const SYSTEMTIME& t) {
  return t.wYear == 0 && t.wMonth == 0 && t.wDay == 0 && t.wMinute < 60 && t.wSecond < 60;
}

// ---- cursor

std::span<const BYTE> StoredCursor::take(std::size_t n) {
  if (!ok_ || n > data_.size() - pos_) {
    ok_ = false;
    return {};
  }
  const std::span<const BYTE> s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}

WORD StoredCursor::u16() {
  const std::span<const BYTE> s = take(2);
  return s.size() == 2 ? static_cast<WORD>(s[0] | s[1] << 8) : 0;
}

}  // namespace viewer
