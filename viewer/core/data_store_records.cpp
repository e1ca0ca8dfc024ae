/*
 * Converts the data store's in-memory records to fixed-size little-endian images and back, gives
 * them starting values, and manages the heap buffers hung on them. A constexpr table of rows
 * describes each layout; storeRows and loadRows walk it, and a row calls the codecs for its bytes.
 * The tables are checked against the stored sizes at build time. Only the fixed part of a record
 * passes through them: a loaded record has buffer lengths but null pointers until its caller
 * attaches the bytes. The cursor cuts a file's data into such pieces.
 */
#include "viewer/core/data_store_records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

namespace viewer {
namespace {

// How one field type is laid out in a stored record: little-endian, at its own width.
template <typename T>
struct StoredCodec;

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12. Shifting, not copying
// memory, keeps the file format independent of the machine.
template <>
struct StoredCodec<WORD> {
  static constexpr std::size_t size = 2;
  static void put(std::span<BYTE> out, WORD v) {
    out[0] = static_cast<BYTE>(v);
    out[1] = static_cast<BYTE>(v >> 8);
  }
  static void get(std::span<const BYTE> in, WORD& v) { v = static_cast<WORD>(in[0] | in[1] << 8); }
};

template <>
struct StoredCodec<DWORD> {
  static constexpr std::size_t size = 4;
  static void put(std::span<BYTE> out, DWORD v) {
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(v >> (8 * i));
  }
  static void get(std::span<const BYTE> in, DWORD& v) {
    v = 0;
    // Runs from the last byte to the first, so index 0 ends up lowest. The test compares before it
    // decrements, so the unsigned index stops after 0.
    for (std::size_t i = 4; i-- > 0;) v = v << 8 | in[i];
  }
};

// Goes through the unsigned bit pattern, so the sign survives: the default volume of -1500 is
// 0xFFFFFA24 and is stored as 24 FA FF FF.
template <>
struct StoredCodec<LONG> {
  static constexpr std::size_t size = 4;
  static void put(std::span<BYTE> out, LONG v) { StoredCodec<DWORD>::put(out, static_cast<DWORD>(v)); }
  static void get(std::span<const BYTE> in, LONG& v) {
    DWORD bits;
    StoredCodec<DWORD>::get(in, bits);
    v = static_cast<LONG>(bits);
  }
};

// Stores the bit pattern, not a converted number: 1.0 is 0x3F800000 and is stored as 00 00 80 3F.
template <>
struct StoredCodec<float> {
  static constexpr std::size_t size = 4;
  static void put(std::span<BYTE> out, float v) { StoredCodec<DWORD>::put(out, std::bit_cast<DWORD>(v)); }
  static void get(std::span<const BYTE> in, float& v) {
    DWORD bits;
    StoredCodec<DWORD>::get(in, bits);
    v = std::bit_cast<float>(bits);
  }
};

template <>
struct StoredCodec<SYSTEMTIME> {
  static constexpr std::size_t size = 16;
  // The order here is the file order, with the day of the week ahead of the day of the month.
  // Reordering it would change every stored time while the size checks still passed.
  static constexpr WORD SYSTEMTIME::*kFields[8] = {&SYSTEMTIME::wYear,   &SYSTEMTIME::wMonth,  &SYSTEMTIME::wDayOfWeek,
                                                  &SYSTEMTIME::wDay,    &SYSTEMTIME::wHour,   &SYSTEMTIME::wMinute,
                                                  &SYSTEMTIME::wSecond, &SYSTEMTIME::wMilliseconds};
  static void put(std::span<BYTE> out, const SYSTEMTIME& t) {
    for (std::size_t i = 0; i < 8; ++i) StoredCodec<WORD>::put(out.subspan(2 * i, 2), t.*kFields[i]);
  }
  static void get(std::span<const BYTE> in, SYSTEMTIME& t) {
    for (std::size_t i = 0; i < 8; ++i) StoredCodec<WORD>::get(in.subspan(2 * i, 2), t.*kFields[i]);
  }
};

// Arrays (reserved bytes and words) are their elements one after another.
template <typename T, std::size_t N>
struct StoredCodec<T[N]> {
  static constexpr std::size_t size = N * StoredCodec<T>::size;
  static void put(std::span<BYTE> out, const T (&v)[N]) {
    // The span handed down runs to the end of the row; that works because an element codec touches
    // only its own first bytes.
    for (std::size_t i = 0; i < N; ++i) StoredCodec<T>::put(out.subspan(i * StoredCodec<T>::size), v[i]);
  }
  static void get(std::span<const BYTE> in, T (&v)[N]) {
    for (std::size_t i = 0; i < N; ++i) StoredCodec<T>::get(in.subspan(i * StoredCodec<T>::size), v[i]);
  }
};

template <>
struct StoredCodec<BYTE> {
  static constexpr std::size_t size = 1;
  static void put(std::span<BYTE> out, BYTE v) { out[0] = v; }
  static void get(std::span<const BYTE> in, BYTE& v) { v = in[0]; }
};

template <auto Member>
struct MemberOf;
// Splits a pointer to member into its record and field types, so a layout row names just the
// member and its offset and the codec follows from the type.
template <typename R, typename T, T R::*Member>
struct MemberOf<Member> {
  using Record = R;
  using Type = T;
};

// One row of a record's stored layout: where the field sits, how many bytes it takes, and how it
// is written and read. The bytes handed to store/load are exactly the row's own.
template <typename R>
struct StoredField {
  std::size_t at;
  std::size_t size;
  void (*store)(const R& record, std::span<BYTE> out);
  void (*load)(std::span<const BYTE> in, R& record);
};

// A plain field, laid out by its type.
template <auto Member>
constexpr StoredField<typename MemberOf<Member>::Record> field(std::size_t at) {
  using R = typename MemberOf<Member>::Record;
  using Codec = StoredCodec<typename MemberOf<Member>::Type>;
  // The lambdas capture nothing, as the member is a template argument, so they convert to the
  // plain function pointers a row holds.
  return {at, Codec::size, [](const R& r, std::span<BYTE> out) { Codec::put(out, r.*Member); },
          [](std::span<const BYTE> in, R& r) { Codec::get(in, r.*Member); }};
}

// A buffer's length and its 32-bit pointer slot. The slot is written as 0 and ignored on read; a
// length whose buffer is missing is written as 0, so the file never announces bytes that do not
// follow. The length comes back as stored and the pointer null.
template <auto Length, auto Buffer>
constexpr StoredField<typename MemberOf<Length>::Record> buffer(std::size_t at) {
  using R = typename MemberOf<Length>::Record;
  static_assert(std::is_same_v<R, typename MemberOf<Buffer>::Record>);
  using Codec = StoredCodec<DWORD>;
  // Claims 8 bytes but writes the first 4; the slot stays 0 because storeRows starts from a zeroed
  // array. On load the pointer is not touched and keeps the null given by loadRows.
  return {at, 8, [](const R& r, std::span<BYTE> out) { Codec::put(out, r.*Buffer ? r.*Length : 0); },
          [](std::span<const BYTE> in, R& r) { Codec::get(in, r.*Length); }};
}

// A record's rows follow one another without gap or overlap and fill its stored size exactly.
template <typename R, std::size_t Rows>
constexpr bool coversExactly(const std::array<StoredField<R>, Rows>& rows, std::size_t storedSize) {
  // End of the rows seen so far. In the schedule table the plain fields reach 64, four buffers of
  // 8 reach 96, and 8 reserved bytes end at the stored size, 104.
  std::size_t end = 0;
  for (const StoredField<R>& row : rows) {
    if (row.at != end) return false;
    end += row.size;
  }
  return end == storedSize;
}

template <std::size_t N, typename R, std::size_t Rows>
StoredBytes<N> storeRows(const std::array<StoredField<R>, Rows>& rows, const R& record) {
  StoredBytes<N> out{};
  for (const StoredField<R>& row : rows) row.store(record, std::span<BYTE>(out).subspan(row.at, row.size));
  return out;
}

template <std::size_t N, typename R, std::size_t Rows>
R loadRows(const std::array<StoredField<R>, Rows>& rows, StoredIn<N> in) {
  // Value-initialised so that members no row writes, such as the buffer pointers, are null and not
  // garbage.
  R record{};
  for (const StoredField<R>& row : rows) row.load(in.subspan(row.at, row.size), record);
  return record;
}

// ---- the stored layouts, one row per field in file order

using Env = ENVIRONMENT_SETTING;
constexpr std::array kEnvironmentFields{
    field<&Env::InitialStartFlag>(0), field<&Env::Reserved1>(4),         field<&Env::Mute>(8),
    field<&Env::Volume>(12),          field<&Env::Balance>(16),          field<&Env::Reserved5>(20),
    field<&Env::Brightness>(24),      field<&Env::Contrast>(28),         field<&Env::Hue>(32),
    field<&Env::Saturation>(36),      field<&Env::Reserved10>(40),       field<&Env::Reserved11>(44),
    field<&Env::Reserved12>(48),      field<&Env::Reserved13>(52),       field<&Env::VoiceType>(56),
    field<&Env::Reserved15>(60),      field<&Env::FormatVersion>(64),    field<&Env::VideoAccelerationMode>(68),
    field<&Env::Reserved18>(72),      field<&Env::Reserved19>(76)};
static_assert(coversExactly(kEnvironmentFields, kStoredEnvironmentSize));

constexpr std::array kProgramListHeadFields{field<&PROGRAM_LIST_HEAD::CurrentChannel>(0),
                                            field<&PROGRAM_LIST_HEAD::ChannelCount>(2)};
static_assert(coversExactly(kProgramListHeadFields, kStoredProgramListHeadSize));

using Prog = PROGRAM_LIST_INFO;
constexpr std::array kProgramListInfoFields{
    field<&Prog::Selectable>(0),      field<&Prog::Reserved>(4),         field<&Prog::PhysicalChannel>(8),
    field<&Prog::LogicalChannel>(10), field<&Prog::Frequency>(12),       field<&Prog::Bandwidth>(16),
    field<&Prog::ServiceId>(20),      field<&Prog::VideoPID>(22),        field<&Prog::VideoStreamType>(24),
    field<&Prog::AudioPID>(28),       field<&Prog::Padding>(30),         field<&Prog::AudioStreamType>(32),
    field<&Prog::NetworkKind>(36),    field<&Prog::BasebandValue>(40),   field<&Prog::TransportStreamId>(44)};
static_assert(coversExactly(kProgramListInfoFields, kStoredProgramListInfoSize));

constexpr std::array kTransportEntryFields{field<&TRANSPORT_LIST_ENTRY::Frequency>(0),
                                           field<&TRANSPORT_LIST_ENTRY::TransportStreamId>(4)};
static_assert(coversExactly(kTransportEntryFields, kStoredTransportEntrySize));

using Sched = SCHEDULE_LIST_INFO;
constexpr std::array kScheduleFields{
    field<&Sched::RecordId>(0),
    field<&Sched::PhysicalChannel>(2),
    field<&Sched::LogicalChannel>(4),
    field<&Sched::VirtualChannel>(6),
    field<&Sched::NetworkKind>(8),
    field<&Sched::Start>(12),
    field<&Sched::End>(28),
    field<&Sched::Length>(44),
    field<&Sched::RepeatMode>(60),
    buffer<&Sched::Buffer1Length, &Sched::pBuffer1>(64),
    buffer<&Sched::Buffer2Length, &Sched::pBuffer2>(72),
    buffer<&Sched::Buffer3Length, &Sched::pBuffer3>(80),
    buffer<&Sched::Buffer4Length, &Sched::pBuffer4>(88),
    field<&Sched::Reserved>(96)};
static_assert(coversExactly(kScheduleFields, kStoredScheduleSize));

constexpr std::array kIEPGFields{field<&IEPG_LIST_INFO::SiteId>(0), field<&IEPG_LIST_INFO::Reserved>(2),
                                 buffer<&IEPG_LIST_INFO::NameLength, &IEPG_LIST_INFO::pName>(4),
                                 buffer<&IEPG_LIST_INFO::AddressLength, &IEPG_LIST_INFO::pAddress>(12)};
static_assert(coversExactly(kIEPGFields, kStoredIEPGSize));

using Rec = RECORD_LIST_INFO;
constexpr std::array kRecordInfoFields{
    field<&Rec::LogicalChannel>(0),
    field<&Rec::VirtualChannel>(2),
    field<&Rec::Start>(4),
    field<&Rec::End>(20),
    field<&Rec::Length>(36),
    field<&Rec::NetworkKind>(52),
    field<&Rec::StartYear>(56),
    field<&Rec::StartMonth>(58),
    field<&Rec::StartDay>(60),
    field<&Rec::StartDayOfWeek>(62),
    field<&Rec::StartHour>(64),
    field<&Rec::StartMinute>(66),
    field<&Rec::StartSecond>(68),
    field<&Rec::Reserved>(70),
    buffer<&Rec::ProviderNameLength, &Rec::pProviderName>(76),
    buffer<&Rec::ServiceNameLength, &Rec::pServiceName>(84),
    buffer<&Rec::EventNameLength, &Rec::pEventName>(92),
    buffer<&Rec::EventTextLength, &Rec::pEventText>(100),
    buffer<&Rec::MediaPathLength, &Rec::pMediaPath>(108),
    field<&Rec::VideoStreamType>(116),
    field<&Rec::VideoPID>(120),
    field<&Rec::Padding1>(122),
    field<&Rec::AudioStreamType>(124),
    field<&Rec::AudioPID>(128),
    field<&Rec::Padding2>(130)};
static_assert(coversExactly(kRecordInfoFields, kStoredRecordInfoSize));

// This record has no table here; the assertion pins a size declared elsewhere, so a change there
// stops the build.
static_assert(kStoredProgramInfoSize == 828);

}  // namespace

// ---- initialisers

void InitialEnvironmentDefaults(ENVIRONMENT_SETTING* e) {
  *e = ENVIRONMENT_SETTING{};
  e->InitialStartFlag = 1;
  // That is -15 dB. Mute, balance and the four picture values keep the 0 set by the clearing
  // above.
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

// Zero is not neutral for every field: a network kind of 0 means full-segment, so the empty state
// is written out after the clearing.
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
  // Read before the record is cleared and put back afterwards, so these six fields must already
  // hold values when this is called.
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
  // The extra byte holds the terminator, so a length of 0 still yields a real buffer and null
  // means failure alone. With a null source the bytes before the terminator stay uninitialised for
  // the caller to fill.
  BYTE* b = new (std::nothrow) BYTE[length + 1];
  if (!b) return nullptr;
  if (source && length) std::memcpy(b, source, length);
  b[length] = 0;
  return b;
}

WCHAR* newTextBuffer(const WCHAR* source, std::size_t length) {
  WCHAR* b = new (std::nothrow) WCHAR[length + 1];
  if (!b) return nullptr;
  // memcpy counts bytes while length counts units: 5 units copy 10 bytes.
  if (source && length) std::memcpy(b, source, length * sizeof(WCHAR));
  b[length] = 0;
  return b;
}

namespace {
// Both arguments are references, so the owner is left with null and 0 and a second release does
// nothing. The length type is a parameter because records use both WORD and DWORD lengths.
template <typename T, typename L>
void release(T*& buffer, L& length) {
  delete[] buffer;
  buffer = nullptr;
  length = 0;
}

// The old buffer is freed first, so source must not point into it. A null or empty source, or a
// failed allocation, leaves the target null with length 0, which keeps pointer and length in
// agreement.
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

// The start is kept twice, whole and split into words, and both must change together; setting
// Start alone would leave the split fields stale. Milliseconds are kept only in Start.
void SetRecordStart(RECORD_LIST_INFO& r, const SYSTEMTIME& start) {
  r.Start = start;
  r.StartYear = start.wYear;
  r.StartMonth = start.wMonth;
  r.StartDay = start.wDay;
  r.StartDayOfWeek = start.wDayOfWeek;
  r.StartHour = start.wHour;
  r.StartMinute = start.wMinute;
  r.StartSecond = start.wSecond;
}

bool KeepRecordMediaPath(RECORD_LIST_INFO& r, const std::u16string& path) {
  // Two zero units count in the stored length and one more lies beyond it: a path of 7 units gives
  // a length of 9 and an allocation of 10.
  const std::size_t units = path.size() + 2;
  // The braces zero the whole array, which supplies the terminators, since the string's copy adds
  // none. The previous pointer is overwritten, not released, so the record must not own a path
  // buffer on entry.
  r.pMediaPath = new (std::nothrow) WCHAR[units + 1]{};
  if (r.pMediaPath == nullptr) {
    r.MediaPathLength = 0;
    return false;
  }
  path.copy(r.pMediaPath, path.size());
  r.MediaPathLength = static_cast<DWORD>(units);
  return true;
}

void CopyMPEG2ProgramInfo(MPEG2_PROGRAM_INFO* target, const MPEG2_PROGRAM_INFO* source) {
  // Copying a record onto itself would free its names before they were read.
  if (target == source) return;
  // Set aside because the struct assignment overwrites them with the source's pointers. If they
  // were not put back, copyBuffer would free the source's names and the target's old ones would
  // leak.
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
  return storeRows<kStoredEnvironmentSize>(kEnvironmentFields, e);
}
// The span's fixed extent makes the 80-byte length part of the type, so decoding needs no length
// check. Field values come back as stored, the format version included.
ENVIRONMENT_SETTING loadEnvironment(StoredIn<kStoredEnvironmentSize> in) { return loadRows(kEnvironmentFields, in); }

StoredBytes<kStoredProgramListHeadSize> storeProgramListHead(const PROGRAM_LIST_HEAD& h) {
  return storeRows<kStoredProgramListHeadSize>(kProgramListHeadFields, h);
}
PROGRAM_LIST_HEAD loadProgramListHead(StoredIn<kStoredProgramListHeadSize> in) {
  return loadRows(kProgramListHeadFields, in);
}

StoredBytes<kStoredProgramListInfoSize> storeProgramListInfo(const PROGRAM_LIST_INFO& p) {
  return storeRows<kStoredProgramListInfoSize>(kProgramListInfoFields, p);
}
PROGRAM_LIST_INFO loadProgramListInfo(StoredIn<kStoredProgramListInfoSize> in) {
  return loadRows(kProgramListInfoFields, in);
}

StoredBytes<kStoredTransportEntrySize> storeTransportEntry(const TRANSPORT_LIST_ENTRY& t) {
  return storeRows<kStoredTransportEntrySize>(kTransportEntryFields, t);
}
TRANSPORT_LIST_ENTRY loadTransportEntry(StoredIn<kStoredTransportEntrySize> in) {
  return loadRows(kTransportEntryFields, in);
}

// Covers the 104 fixed bytes alone; the buffer contents are for the caller to write. A record just
// loaded, its pointers still null, would be stored with all four lengths 0.
StoredBytes<kStoredScheduleSize> storeSchedule(const SCHEDULE_LIST_INFO& s) {
  return storeRows<kStoredScheduleSize>(kScheduleFields, s);
}
SCHEDULE_LIST_INFO loadSchedule(StoredIn<kStoredScheduleSize> in) { return loadRows(kScheduleFields, in); }

StoredBytes<kStoredIEPGSize> storeIEPG(const IEPG_LIST_INFO& s) { return storeRows<kStoredIEPGSize>(kIEPGFields, s); }
IEPG_LIST_INFO loadIEPG(StoredIn<kStoredIEPGSize> in) { return loadRows(kIEPGFields, in); }

StoredBytes<kStoredRecordInfoSize> storeRecordInfo(const RECORD_LIST_INFO& r) {
  return storeRows<kStoredRecordInfoSize>(kRecordInfoFields, r);
}
RECORD_LIST_INFO loadRecordInfo(StoredIn<kStoredRecordInfoSize> in) { return loadRows(kRecordInfoFields, in); }

// Leaves the calendar rules to the Win32 conversion, which fails on a month of 13 or a 30
// February. That call ignores the day of the week, so a wrong one still passes.
bool isStoredTimeValid(const SYSTEMTIME& t) {
  FILETIME ft;
  return SystemTimeToFileTime(&t, &ft) != FALSE;
}

// A duration, so the hour has no upper limit: 27:30:00 passes, 1:60:00 does not. The day of the
// week and the milliseconds are not examined.
bool isStoredSpanValid(const SYSTEMTIME& t) {
  return t.wYear == 0 && t.wMonth == 0 && t.wDay == 0 && t.wMinute < 60 && t.wSecond < 60;
}

// ---- cursor

std::span<const BYTE> StoredCursor::take(std::size_t n) {
  // Compares with the bytes left instead of adding n to the position, so a huge n cannot wrap
  // round; pos_ never exceeds the size, so the subtraction cannot either. With 10 bytes and pos_
  // at 8, asking for 4 fails because 4 > 2.
  if (!ok_ || n > data_.size() - pos_) {
    ok_ = false;
    return {};
  }
  // A view into the caller's data, not a copy, so it lasts only as long as that data.
  const std::span<const BYTE> s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}

WORD StoredCursor::u16() {
  const std::span<const BYTE> s = take(2);
  // A failed read gives 0, just like a stored 0; ok() tells them apart.
  return s.size() == 2 ? static_cast<WORD>(s[0] | s[1] << 8) : 0;
}

}  // namespace viewer
