/*
 * Stores and reloads the viewer's settings, channel list, per-transport program records,
 * schedules, site list and recording details as binary files. The open handles, the folder and the
 * current records live in the one DataStore, so SetDeviceDataFolder has to run before files are
 * opened by name. Fixed-size records are reached by offset, while schedules, sites and program
 * records carry buffers of varying length and are found by walking the file from its start. Writes
 * that fail are remembered, the first one winning, until the error is cleared.
 */
#include "viewer/core/data_store.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/win32/file.h"
#include "platform/win32/status.h"
#include "platform/win32/wstring.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/trace.h"

namespace viewer {

namespace {

constexpr std::u16string_view kEnvironmentFileName = u"Environment.CCC";
constexpr std::u16string_view kProgramListFileName = u"ProgramList.AAA";
constexpr std::u16string_view kTransportListFileName = u"TransportList.BBB";
constexpr std::u16string_view kScheduleFileName = u"Schedule.SSS";
constexpr std::u16string_view kIEPGFileName = u"IEPG.iii";
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Marks a transport list slot as free for reuse. Zero could not serve, because a zero frequency
// ends the list in LoadTransportFileTable.
constexpr DWORD kDeletedSlot = 0xFFFFFFFF;
// Goes with frequency 0 in an unused table entry; the frequency alone tells that the entry is
// free.
constexpr DWORD kNoTransportStreamId = 0xFFFFFFFF;
constexpr DWORD kErrorAlreadyExists = 183;
// Stored files are read whole; a file of this size is far beyond anything the viewer writes.
constexpr DWORD kMaxStoredFileBytes = 64u << 20;

// Expected lengths in UTF-16 units, compared at compile time below, so a default site that was cut
// or mistyped to another length stops the build.
constexpr std::size_t kDefaultSiteNameLengths[kDefaultIEPGSiteCount] = {9, 8, 11, 19, 9, 13, 11};
constexpr std::size_t kDefaultSiteAddressLengths[kDefaultIEPGSiteCount] = {45, 25, 25, 30, 22, 27, 29};

constexpr bool defaultSitesHaveTheirLengths() {
  for (std::size_t i = 0; i < kDefaultIEPGSiteCount; ++i)
    if (kDefaultIEPGSites[i].name.size() != kDefaultSiteNameLengths[i] ||
        kDefaultIEPGSites[i].address.size() != kDefaultSiteAddressLengths[i])
      return false;
  return true;
}

static_assert(defaultSitesHaveTheirLengths());

DataStore& store() { return dataStore(); }

// Null counts as closed too, so a handle that was never set is neither used nor closed.
bool isOpen(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// folder + name, refused when it does not fit the platform's path limit.
bool storePath(std::u16string_view name, std::u16string* out) {
  *out = store().folder;
  *out += name;
  return out->size() < kPathUnits;
}

HANDLE openStoreFile(const std::u16string& path, DWORD share, bool* existed = nullptr) {
  // A refused path leaves *existed untouched, so callers set it to false beforehand.
  if (path.empty() || path.size() >= kPathUnits) return INVALID_HANDLE_VALUE;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  // Read straight after CreateFileW, before another call can change the last error. OPEN_ALWAYS
  // succeeds for old and new files alike, and only this error code tells them apart.
  if (existed) *existed = h != INVALID_HANDLE_VALUE && GetLastError() == kErrorAlreadyExists;
  return h;
}

// Opens one of the named files into its global slot (closing what it held).
bool openNamed(HANDLE& slot, std::u16string_view name, DWORD share, bool* existed = nullptr) {
  if (isOpen(slot)) CloseHandle(slot);
  // Cleared before the path is built, so that a refused path cannot leave the closed handle in the
  // slot.
  slot = INVALID_HANDLE_VALUE;
  std::u16string path;
  if (!storePath(name, &path)) return false;
  slot = openStoreFile(path, share, existed);
  if (!isOpen(slot)) {
    // Taken before the trace call, which could overwrite it.
    const DWORD error = GetLastError();
    DebugPrint("(data store) a file cannot be opened: %u", error);
    SetLastError(error);  // for a caller that tells the user why
  }
  return isOpen(slot);
}

// Resetting the slot lets this be called twice without closing the same handle again.
void closeSlot(HANDLE& slot) {
  if (isOpen(slot)) CloseHandle(slot);
  slot = INVALID_HANDLE_VALUE;
}

// Works only on an open slot: the file of a closed one stays on disk. The handle is closed first
// because Windows refuses to delete a file that is open without FILE_SHARE_DELETE.
void deleteNamed(HANDLE& slot, std::u16string_view name) {
  if (!isOpen(slot)) return;
  closeSlot(slot);
  std::u16string path;
  if (storePath(name, &path)) DeleteFileW(path.c_str());
}

bool seek(HANDLE h, DWORD offset) {
  // With a high half passed along, the low half is taken as unsigned: offset 0x80000000 means
  // position 2147483648 and not a step backwards.
  LONG high = 0;
  SetLastError(0);
  const DWORD low = SetFilePointer(h, static_cast<LONG>(offset), &high, FILE_BEGIN);
  // The error value is also a legal low half of a position, so only a last error that is no longer
  // 0 proves a failure. This is why it is cleared before the call.
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != 0);
}

bool seekEnd(HANDLE h) {
  LONG high = 0;
  SetLastError(0);
  const DWORD low = SetFilePointer(h, 0, &high, FILE_END);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != 0);
}

// Exactly `n` bytes at `offset`.
bool readAt(HANDLE h, DWORD offset, void* buffer, DWORD n) {
  DWORD got = 0;
  // A short read counts as a failure: with 10 bytes left and 12 asked for, ReadFile succeeds but
  // this returns false, and the buffer may be partly filled.
  return isOpen(h) && seek(h, offset) && ReadFile(h, buffer, n, &got, nullptr) && got == n;
}

// The first write of the store the disk refused since it was last cleared (StoreWriteError).
DWORD storeWriteError = 0;

// Later errors do not replace the first one, which is closest to the cause. An error of 0,
// possible when WriteFile succeeds but writes too little, is recorded as ERROR_DISK_FULL so that
// it still counts as an error.
void noteWriteError(DWORD error) {
  if (storeWriteError == 0) storeWriteError = error != 0 ? error : ERROR_DISK_FULL;
}

// Succeeds only when all n bytes went out. The last error is set again at the end because
// storeCountedEntry reads it to report the reason.
bool writeAll(HANDLE h, const void* buffer, DWORD n) {
  if (n == 0) return true;
  DWORD put = 0;
  if (WriteFile(h, buffer, n, &put, nullptr) && put == n) return true;
  const DWORD error = GetLastError();
  noteWriteError(error);
  SetLastError(error);
  return false;
}

bool writeAt(HANDLE h, DWORD offset, const void* buffer, DWORD n) {
  return isOpen(h) && seek(h, offset) && writeAll(h, buffer, n);
}

// Gives 0 for a closed handle or a failed query, so loops over a list do not run, and 0xFFFFFFFF
// for a file of 4 GiB or more.
DWORD fileSize(HANDLE h) {
  if (!isOpen(h)) return 0;
  DWORD high = 0;
  const DWORD low = GetFileSize(h, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) return 0;
  return high != 0 ? 0xFFFFFFFF : low;
}

// The whole file (up to the size limit); false when it cannot be read.
bool readWholeFile(HANDLE h, std::vector<BYTE>* out) {
  out->clear();
  if (!isOpen(h)) return false;
  // A larger file is cut to its first 64 MiB and still reported as read, so a caller that writes
  // back has to check the size itself.
  const DWORD size = std::min(fileSize(h), kMaxStoredFileBytes);
  out->resize(size);
  DWORD got = 0;
  if (!seek(h, 0) || (size && !ReadFile(h, out->data(), size, &got, nullptr))) return false;
  // Drops the zero bytes at the end if the file became shorter between the size query and the
  // read.
  out->resize(got);
  return true;
}

// Reads a buffer of `stored` bytes from the cursor, keeping at most `limit` of them (the rest is
// skipped). False when the file holds fewer bytes than stored.
bool readBytes(StoredCursor& c, std::size_t stored, std::size_t limit, BYTE** buffer, DWORD* length) {
  const std::span<const BYTE> s = c.take(stored);
  if (s.size() != stored) return false;
  // All stored bytes have been taken from the cursor, however few are kept: with 300 stored and a
  // limit of 256, 256 are copied and the cursor stands 300 further on, at the next buffer. The
  // caller owns the copy and frees it with delete[].
  const std::size_t keep = std::min(stored, limit);
  *buffer = keep ? newByteBuffer(s.data(), keep) : nullptr;
  *length = *buffer ? static_cast<DWORD>(keep) : 0;
  return true;
}

// The counterpart of readBytes for UTF-16 text. Both lengths count units, not bytes, and so does
// the length handed back.
bool readText(StoredCursor& c, std::size_t storedUnits, std::size_t limitUnits, WCHAR** buffer, DWORD* length) {
  // Halving what is left avoids doubling storedUnits, which could wrap where size_t has 32 bits
  // and let a huge length through.
  if (storedUnits > c.left() / 2) {
    c.take(c.left() + 1);  // marks the cursor bad
    return false;
  }
  const std::span<const BYTE> s = c.take(storedUnits * 2);
  const std::size_t keep = std::min(storedUnits, limitUnits);
  *buffer = nullptr;
  *length = 0;
  if (keep == 0) return true;
  WCHAR* b = newTextBuffer(nullptr, keep);
  // A failed allocation is not a failed read: the text comes back empty, and the cursor is already
  // past it, so the following fields still load.
  if (!b) return true;
  // Units are stored low byte first: the bytes 0x42 0x30 give 0x3042. Joining single bytes also
  // works when the text starts at an odd address.
  for (std::size_t i = 0; i < keep; ++i) b[i] = static_cast<WCHAR>(s[2 * i] | s[2 * i + 1] << 8);
  *buffer = b;
  *length = static_cast<DWORD>(keep);
  return true;
}

// Writes units low byte first, as readText expects, and adds no terminator, since the length is
// kept in the record's head.
std::vector<BYTE> textBytes(const WCHAR* text, DWORD units) {
  std::vector<BYTE> out;
  if (!text) return out;
  out.reserve(units * 2);
  for (DWORD i = 0; i < units; ++i) {
    out.push_back(static_cast<BYTE>(text[i]));
    out.push_back(static_cast<BYTE>(text[i] >> 8));
  }
  return out;
}

void appendBuffer(std::vector<BYTE>& out, const BYTE* buffer, DWORD length) {
  if (buffer && length) out.insert(out.end(), buffer, buffer + length);
}

// Only marks the entry as unused and does not close its handle, so a caller that wants the file
// closed calls closeSlot first.
void freeTransportEntry(TransportFileEntry& e) {
  e = TransportFileEntry{0, kNoTransportStreamId, INVALID_HANDLE_VALUE};
}

TransportFileEntry* findTransport(DWORD frequency, DWORD transportStreamId) {
  // Unused entries hold frequency 0, so a search for it could return one of them as a match.
  if (frequency == 0) return nullptr;
  for (TransportFileEntry& e : store().transportFiles)
    if (e.Frequency == frequency && e.TransportStreamId == transportStreamId) return &e;
  return nullptr;
}

// The count takes the first two bytes, low byte first: 258 is stored as 2, 1.
bool writeCount(HANDLE h, WORD count) {
  const BYTE b[2] = {static_cast<BYTE>(count), static_cast<BYTE>(count >> 8)};
  return writeAt(h, 0, b, 2);
}

// Zero stands for an empty list as well as for a closed file or a failed read.
WORD readCount(HANDLE h) {
  BYTE b[2];
  return readAt(h, 0, b, 2) ? static_cast<WORD>(b[0] | b[1] << 8) : 0;
}

// The order of head, name and address is also built into walkIEPG and iepgAt, so it can only be
// changed in all three together.
std::vector<BYTE> iepgEntryBytes(const IEPG_LIST_INFO& e) {
  const auto head = storeIEPG(e);
  std::vector<BYTE> out(head.begin(), head.end());
  const std::vector<BYTE> name = textBytes(e.pName, e.NameLength);
  const std::vector<BYTE> address = textBytes(e.pAddress, e.AddressLength);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), address.begin(), address.end());
  return out;
}

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// Schedule.SSS and IEPG.iii hold a count and then their entries. A walk goes from offset 2 to the
// end of the file, whatever the count says: `visit` gets each entry (buffer pointers null) whose
// head and buffers lie inside the file, with the offset of its head, and returns false to stop.
// An entry whose head is cut short or whose buffers run past the end ends the walk, since
// nothing after it can be found. Returns where the last whole entry ends (where the walk stopped
// when `visit` stopped it).
template <class Visit>
std::size_t walkSchedules(std::span<const BYTE> file, Visit visit) {
  StoredCursor c(file);
  // A file of 0 or 1 bytes has no room for a count. Its size is returned as the end, and
  // storeCountedEntry fills up the missing bytes from there.
  if (!c.skip(2)) return file.size();
  for (;;) {
    // Taken before the head is consumed, so an entry that turns out to be cut short reports where
    // it began and not where reading failed.
    const std::size_t offset = file.size() - c.left();
    const BYTE* raw = c.takeRecord<kStoredScheduleSize>();
    if (!raw) return offset;
    const SCHEDULE_LIST_INFO entry = loadSchedule(StoredIn<kStoredScheduleSize>(raw, kStoredScheduleSize));
    // The lengths are skipped one by one instead of as a sum, since four large 32-bit lengths
    // could wrap to a small total.
    for (DWORD n : {entry.Buffer1Length, entry.Buffer2Length, entry.Buffer3Length, entry.Buffer4Length})
      if (!c.skip(n)) return offset;
    if (!visit(entry, offset)) return offset;
  }
}

// The same walk for site entries, which have their own head size and two texts in place of four
// byte buffers.
template <class Visit>
std::size_t walkIEPG(std::span<const BYTE> file, Visit visit) {
  StoredCursor c(file);
  if (!c.skip(2)) return file.size();
  for (;;) {
    const std::size_t offset = file.size() - c.left();
    const BYTE* raw = c.takeRecord<kStoredIEPGSize>();
    if (!raw) return offset;
    const IEPG_LIST_INFO entry = loadIEPG(StoredIn<kStoredIEPGSize>(raw, kStoredIEPGSize));
    // Lengths count UTF-16 units; the doubling is done in 64 bits so it cannot wrap.
    if (!c.skip(std::uint64_t{entry.NameLength} * 2) || !c.skip(std::uint64_t{entry.AddressLength} * 2)) return offset;
    if (!visit(entry, offset)) return offset;
  }
}

// A schedule with impossible dates cannot be started or shown; it is passed over.
bool isScheduleReadable(const SCHEDULE_LIST_INFO& e) {
  return isStoredTimeValid(e.Start) && isStoredTimeValid(e.End) && isStoredSpanValid(e.Length);
}

// The entry whose head a walk found at `offset`, with its buffers (a failed allocation makes that
// length 0).
SCHEDULE_LIST_INFO scheduleAt(std::span<const BYTE> file, std::size_t offset) {
  // The offset must come from a walk over these same bytes. The walk has shown that the head and
  // buffers lie inside the file; here the result of takeRecord is used without a check.
  StoredCursor c(file.subspan(offset));
  SCHEDULE_LIST_INFO entry =
      loadSchedule(StoredIn<kStoredScheduleSize>(c.takeRecord<kStoredScheduleSize>(), kStoredScheduleSize));
  BYTE** buffers[4] = {&entry.pBuffer1, &entry.pBuffer2, &entry.pBuffer3, &entry.pBuffer4};
  DWORD* lengths[4] = {&entry.Buffer1Length, &entry.Buffer2Length, &entry.Buffer3Length, &entry.Buffer4Length};
  // The length field is both input and output: its stored value is passed by copy before readBytes
  // replaces it with the length kept. The returned entry owns its buffers, and freeScheduleBuffers
  // releases them.
  for (int b = 0; b < 4; ++b) readBytes(c, *lengths[b], *lengths[b], buffers[b], lengths[b]);
  return entry;
}

// Has the same precondition as scheduleAt: the offset comes from walkIEPG over the same bytes. The
// caller releases both texts with freeIEPGBuffers.
IEPG_LIST_INFO iepgAt(std::span<const BYTE> file, std::size_t offset) {
  StoredCursor c(file.subspan(offset));
  IEPG_LIST_INFO entry = loadIEPG(StoredIn<kStoredIEPGSize>(c.takeRecord<kStoredIEPGSize>(), kStoredIEPGSize));
  readText(c, entry.NameLength, entry.NameLength, &entry.pName, &entry.NameLength);
  readText(c, entry.AddressLength, entry.AddressLength, &entry.pAddress, &entry.AddressLength);
  return entry;
}

// The two overloads let the templates below handle schedules and sites alike, though their id
// fields have different names.
WORD entryId(const SCHEDULE_LIST_INFO& e) { return e.RecordId; }
WORD entryId(const IEPG_LIST_INFO& e) { return e.SiteId; }
// Sites carry no dates that could be impossible, so a whole entry is enough. The function exists
// to fill the readable parameter of indexEntries.
bool isSiteReadable(const IEPG_LIST_INFO&) { return true; }

// What one walk of a counted file finds: where the first readable entry of each id starts, and
// the highest id of any entry.
struct EntryIndex {
  std::unordered_map<WORD, std::size_t> first;
  // Includes entries that are whole but not readable, so takeEntriesById still reports their ids,
  // with a null entry.
  WORD highest = 0;
};

// Gives the visitor one fixed type, so that a walk template can be passed on as a plain function
// pointer.
template <class Entry>
using IndexVisit = std::function<bool(const Entry&, std::size_t)>;

// A single walk notes the offsets for all ids, so reading a whole list does not walk the file
// again for each id as ReadScheduleRecord does.
template <class Entry>
EntryIndex indexEntries(std::span<const BYTE> file, std::size_t (*walk)(std::span<const BYTE>, IndexVisit<Entry>),
                        bool (*readable)(const Entry&)) {
  EntryIndex index;
  walk(file, [&](const Entry& entry, std::size_t offset) {
    const WORD id = entryId(entry);
    index.highest = std::max(index.highest, id);
    // Ids start at 1, so 0 is not indexed. With id 3 at offsets 2 and 400, emplace keeps 2, the
    // same entry a search for that single id would find.
    if (id != 0 && readable(entry)) index.first.emplace(id, offset);  // the first one stays
    return true;
  });
  return index;
}

// Adds an entry to Schedule.SSS or IEPG.iii: id := stored count + 1, or one more than the highest
// id present when an entry beyond the count is there already (left by an addition cut short
// before its count was written), so no two entries share an id. The entry (`bytes`, built once the
// id is set) is written after the last whole entry and the count after it. Bytes past the last
// whole entry (an entry cut short, or one whose lengths run past the end) can never be read, and
// an entry appended behind them could not be either, so the new entry takes their place. Any
// failure puts back the bytes the entry replaced and cuts the file to its old size, so what was
// stored stays as it was; the last error tells the caller why.
template <class Entry, class Bytes>
DWORD storeCountedEntry(HANDLE& slot, DWORD (*open)(), std::size_t (*walk)(std::span<const BYTE>, IndexVisit<Entry>),
                        WORD* id, Bytes bytes) {
  if (!isOpen(slot) && !open()) return 0;
  // Copied only now, because opening puts a new handle into the slot.
  const HANDLE h = slot;
  std::vector<BYTE> file;
  // A file at the size limit may have been cut by readWholeFile. The last whole entry found would
  // then not be the real end, and the new entry would overwrite good ones.
  if (!readWholeFile(h, &file) || file.size() >= kMaxStoredFileBytes) {
    // Reaching the size limit sets no error by itself, so a general one is supplied for the caller
    // to show.
    if (GetLastError() == 0) SetLastError(ERROR_CANTREAD);
    return 0;
  }
  const DWORD size = static_cast<DWORD>(file.size());
  const WORD count = size >= 2 ? static_cast<WORD>(file[0] | file[1] << 8) : 0;
  // Starts from the count and is raised by the walk: a count of 3 with an uncounted entry of id 4
  // behind it gives the new entry id 5.
  WORD highest = count;
  const DWORD intactEnd = static_cast<DWORD>(walk(file, [&](const Entry& entry, std::size_t) {
    highest = std::max(highest, entryId(entry));
    return true;
  }));
  // Ids have 16 bits. One more than 65535 would wrap to 0, which indexEntries does not index.
  if (highest == 0xFFFF) {
    SetLastError(kErrorListFull);
    return 0;
  }
  *id = static_cast<WORD>(highest + 1);
  // For a 1-byte file the walk returned 1, so one zero byte is put in front and the entry starts
  // at offset 2, right behind the count.
  std::vector<BYTE> out;
  // A file too short to hold its count gets one in front of the entry.
  if (size < 2) out.assign(2 - size, 0);
  const std::vector<BYTE> entry = bytes();
  out.insert(out.end(), entry.begin(), entry.end());
  if (intactEnd < size)
    DebugPrint("(data store) %u unreadable bytes after the last whole entry give way to a new one", size - intactEnd);
  // With size 500 and whole entries up to 450, a new entry of 80 bytes ends at 530 and needs no
  // cut. One of 30 bytes ends at 480, and the file is cut there so that no old bytes follow it.
  const DWORD end = intactEnd + static_cast<DWORD>(out.size());
  // The count becomes the new id and not the old count plus one, so it also covers entries that an
  // earlier addition left uncounted.
  const BYTE newCount[2] = {static_cast<BYTE>(*id), static_cast<BYTE>(*id >> 8)};
  // Cleared so that an error seen after a failure below does not stem from earlier work.
  SetLastError(0);
  // The steps stop at the first failure. With the count written last, an interruption leaves the
  // old count in front of a longer list, which the walk above copes with at the next addition.
  const bool written = writeAt(h, intactEnd, out.data(), static_cast<DWORD>(out.size())) &&
                       (end >= size || (seek(h, end) && SetEndOfFile(h))) && writeAt(h, 0, newCount, 2);
  if (written) return 1;
  // Saved before the restoring writes below, which can change it.
  const DWORD error = GetLastError();
  // The failed write may already have covered the old tail, so it is put back from the copy read
  // at the start: with size 500 and whole entries up to 450, that is the last 50 bytes.
  if (intactEnd < size) writeAt(h, intactEnd, file.data() + intactEnd, size - intactEnd);
  if (size > 0 && size < 2) writeAt(h, 0, file.data(), size);
  if (seek(h, size)) SetEndOfFile(h);
  DebugPrint("(data store) an entry could not be stored: %u", error);
  SetLastError(error != 0 ? error : ERROR_CANTWRITE);
  return 0;
}

}  // namespace

// Opens no file. The settings and the current channel hold their defaults until something is read.
DataStore::DataStore() {
  for (TransportFileEntry& e : transportFiles) freeTransportEntry(e);
  InitialEnvironmentDefaults(&environment);
  InitialProgramListInfo(&currentProgramListInfo);
  InitialMPEG2ProgramInfo(&currentProgramInfo);
}

DataStore& dataStore() {
  // Built on the first call, so it is ready for use from other static initialisers too, whatever
  // their order.
  static DataStore s;
  return s;
}

void SetDeviceDataFolder(const std::u16string& folder) {
  store().folder = folder;
  // Names are joined directly to the folder, so it must end in a backslash. An empty folder stays
  // empty, which makes the paths relative to the current directory. Files that are already open
  // stay where they are.
  if (!folder.empty() && folder.back() != u'\\') store().folder += u'\\';
}

// ---- open, close, delete

DWORD OpenEnvironmentFile() { return openNamed(store().environmentFile, kEnvironmentFileName, kShareReadWrite); }
void CloseEnvironmentFile() { closeSlot(store().environmentFile); }
void DeleteEnvironmentFile() { deleteNamed(store().environmentFile, kEnvironmentFileName); }

DWORD OpenTransportListFile() { return openNamed(store().transportListFile, kTransportListFileName, kShareReadWrite); }
void CloseTransportListFile() { closeSlot(store().transportListFile); }
void DeleteTransportListFile() { deleteNamed(store().transportListFile, kTransportListFileName); }

DWORD OpenProgramListFile() { return openNamed(store().programListFile, kProgramListFileName, kShareReadWrite); }
void CloseProgramListFile() { closeSlot(store().programListFile); }
void DeleteProgramListFile() { deleteNamed(store().programListFile, kProgramListFileName); }

// Shared for reading only: others may read the schedule while it is open here but cannot open it
// for writing, so it does not change under storeCountedEntry. The open itself fails while someone
// else holds the file for writing.
DWORD OpenScheduleFile() { return openNamed(store().scheduleFile, kScheduleFileName, FILE_SHARE_READ); }
void CloseScheduleFile() { closeSlot(store().scheduleFile); }
void DeleteScheduleFile() { deleteNamed(store().scheduleFile, kScheduleFileName); }

// A failed open is repeated once without a pause; if both fail, the last error is that of the
// second attempt.
DWORD OpenIEPGFile() {
  if (openNamed(store().iepgFile, kIEPGFileName, kShareReadWrite)) return 1;
  return openNamed(store().iepgFile, kIEPGFileName, kShareReadWrite);
}
void CloseIEPGFile() { closeSlot(store().iepgFile); }
void DeleteIEPGFile() { deleteNamed(store().iepgFile, kIEPGFileName); }

// The handle belongs to the caller, who ends it with CloseRecordInfoFile. The store does not keep
// it, so several recording files can be open at once.
HANDLE OpenRecordInfoFile(LPCWSTR path) {
  if (!path) return INVALID_HANDLE_VALUE;
  return openStoreFile(std::u16string(path, win32::u16len(path)), FILE_SHARE_READ);
}

void CloseRecordInfoFile(HANDLE file) {
  if (isOpen(file)) CloseHandle(file);
}

std::u16string TransportProgramFileName(DWORD frequency, DWORD transportStreamId) {
  // The longest possible name, with a negative number and eight hex digits, has 24 characters and
  // fits.
  char name[32];
  // Frequency 473142857 with stream id 0x7FE0 gives 473142857_7fe0.fre. A frequency from
  // 0x80000000 up prints as a negative number; changing either format would leave existing files
  // unfound.
  std::snprintf(name, sizeof name, "%d_%x.fre", static_cast<int>(static_cast<int32_t>(frequency)), transportStreamId);
  std::u16string path = store().folder;
  for (const char* p = name; *p; ++p) path += static_cast<char16_t>(*p);
  return path;
}

HANDLE OpenTransportProgramFile(DWORD frequency, DWORD transportStreamId) {
  HANDLE h = openStoreFile(TransportProgramFileName(frequency, transportStreamId), kShareReadWrite);
  if (!isOpen(h)) return INVALID_HANDLE_VALUE;
  AddTransportFileHandle(h, frequency, transportStreamId);
  // The new handle may have been closed by the call above, when the key was already in the table
  // or no entry was free. So the table's handle is returned, which is INVALID_HANDLE_VALUE if
  // nothing was registered.
  return FindTransportFileHandle(frequency, transportStreamId);
}

void CloseTransportProgramFile(DWORD frequency, DWORD transportStreamId) {
  if (TransportFileEntry* e = findTransport(frequency, transportStreamId)) {
    closeSlot(e->File);
    freeTransportEntry(*e);
  }
}

// Acts only on transports in the table. The entry in the transport list file stays;
// DeleteTransportListEntry removes that one.
void DeleteTransportProgramFile(DWORD frequency, DWORD transportStreamId) {
  TransportFileEntry* e = findTransport(frequency, transportStreamId);
  if (!e) return;
  closeSlot(e->File);
  freeTransportEntry(*e);
  // The table entry is already cleared, so the name is built from the parameters. They are copies,
  // even when the caller passed the entry's own fields.
  const std::u16string path = TransportProgramFileName(frequency, transportStreamId);
  if (path.size() < kPathUnits) DeleteFileW(path.c_str());
}

void CloseProgramFiles() {
  CloseTransportListFile();
  CloseProgramListFile();
  for (TransportFileEntry& e : store().transportFiles) {
    closeSlot(e.File);
    freeTransportEntry(e);
  }
}

void DeleteProgramFiles() {
  DeleteTransportListFile();
  DeleteProgramListFile();
  // Deletes the files known to the table, which LoadTransportFileTable fills; files of transports
  // missing from it stay on disk.
  for (TransportFileEntry& e : store().transportFiles)
    if (e.Frequency != 0) DeleteTransportProgramFile(e.Frequency, e.TransportStreamId);
}

DWORD StoreWriteError() { return storeWriteError; }
void ClearStoreWriteError() { storeWriteError = 0; }

DWORD FlushProgramFiles() {
  // A failure does not end the round: the remaining files are still flushed and the result is 0.
  // Closed files are passed over and do not count as failures.
  bool ok = true;
  auto flush = [&](HANDLE h) {
    if (isOpen(h) && !FlushFileBuffers(h)) {
      noteWriteError(GetLastError());
      ok = false;
    }
  };
  flush(store().programListFile);
  flush(store().transportListFile);
  flush(store().scheduleFile);
  for (const TransportFileEntry& e : store().transportFiles)
    if (e.Frequency != 0) flush(e.File);
  return ok ? 1 : 0;
}

// ---- transport file table

void LoadTransportFileTable() {
  // Handles are closed before their entries are cleared, since nothing else would remember them.
  for (TransportFileEntry& e : store().transportFiles) {
    closeSlot(e.File);
    freeTransportEntry(e);
  }
  const DWORD count = GetTransportListCount();
  for (DWORD i = 0; i < count; ++i) {
    TRANSPORT_LIST_ENTRY entry;
    if (!ReadTransportListEntry(i, &entry)) continue;
    // A zero frequency ends the list, while a deleted slot is only passed over, since live entries
    // may follow it.
    if (entry.Frequency == 0) break;
    if (entry.Frequency == kDeletedSlot) continue;
    // This also runs AddTransportListEntry, which finds the key already listed and writes nothing.
    // A file that is missing from the folder is created empty.
    OpenTransportProgramFile(entry.Frequency, entry.TransportStreamId);
  }
}

HANDLE FindTransportFileHandle(DWORD frequency, DWORD transportStreamId) {
  const TransportFileEntry* e = findTransport(frequency, transportStreamId);
  return e ? e->File : INVALID_HANDLE_VALUE;
}

// Takes over the handle: it ends up in the table or is closed here, so the caller must not use its
// own copy afterwards.
void AddTransportFileHandle(HANDLE file, DWORD frequency, DWORD transportStreamId) {
  if (frequency == 0 || findTransport(frequency, transportStreamId)) {
    closeSlot(file);  // the table keeps the handle it already has
    return;
  }
  for (TransportFileEntry& e : store().transportFiles) {
    if (e.Frequency != 0) continue;
    e = TransportFileEntry{frequency, transportStreamId, file};
    // Keeps the list on disk in step with the table, so that the next LoadTransportFileTable opens
    // this transport's file again.
    AddTransportListEntry(frequency, transportStreamId);
    return;
  }
  DebugPrint("(data store) transport table full, %u Hz tsid %x not registered", frequency, transportStreamId);
  closeSlot(file);
}

// Forgets the entry but leaves its file open. A caller that wants to close the handle must fetch
// it with FindTransportFileHandle before this call.
void RemoveTransportFileHandle(DWORD frequency, DWORD transportStreamId) {
  if (TransportFileEntry* e = findTransport(frequency, transportStreamId)) freeTransportEntry(*e);
}

// ---- initialisation

DWORD InitialEnvironmentSetting(ENVIRONMENT_SETTING* target) {
  // Filled in first, so the target holds usable defaults even when the file cannot be opened and 0
  // is returned.
  InitialEnvironmentDefaults(target);
  bool existed = false;
  if (!openNamed(store().environmentFile, kEnvironmentFileName, kShareReadWrite, &existed)) return 0;
  // A file too short for a whole record fails here with the target unchanged, and the defaults are
  // then written over it as for a new file.
  if (existed && ReadEnvironmentFile(target)) return 1;
  const auto bytes = storeEnvironment(*target);
  // A refused write does not change the result, which says that the file is open; StoreWriteError
  // holds the reason.
  writeAt(store().environmentFile, 0, bytes.data(), bytes.size());
  return 1;
}

DWORD InitialDigitalTVRelatedFilesAndDataStructure() {
  DataStore& s = store();
  freeProgramInfoBuffers(&s.currentProgramInfo);
  InitialMPEG2ProgramInfo(&s.currentProgramInfo);
  InitialProgramListHead(&s.programListHead);
  InitialProgramListInfo(&s.currentProgramListInfo);

  if (!OpenTransportListFile()) return 0;
  bool existed = false;
  if (!openNamed(s.programListFile, kProgramListFileName, kShareReadWrite, &existed)) {
    // Leaves neither of the two files open when one of them fails.
    CloseTransportListFile();
    return 0;
  }
  // A new list gets its head at once. There are no channels yet, so no transport files are loaded.
  if (!existed) {
    WriteProgramListHead();
    return 1;
  }
  ReadProgramListHead(&s.programListHead);
  // A head that lost its count is rebuilt from the records that follow it. A file holding the head
  // alone is an empty list (every new list is written so), and is left as it is: "repairing" it
  // would make channel 1 current in a list without channels, which the viewer would then try to
  // tune and play.
  const DWORD size = fileSize(s.programListFile);
  if (s.programListHead.ChannelCount == 0 && size > kStoredProgramListHeadSize &&
      (size - kStoredProgramListHeadSize) % kStoredProgramListInfoSize == 0) {
    const DWORD records = (size - kStoredProgramListHeadSize) / kStoredProgramListInfoSize;
    // Capped because the count has 16 bits; more records than 65535 could not be numbered.
    s.programListHead.ChannelCount = static_cast<WORD>(std::min<DWORD>(records, 0xFFFF));
    s.programListHead.CurrentChannel = 1;
    WriteProgramListHead();
  }
  if (s.programListHead.ChannelCount != 0) {
    // Has to come before the program is read, since ReadProgramInfoFromTransportFile finds its
    // file only through this table.
    LoadTransportFileTable();
    if (ReadProgramListInfo(s.programListHead.CurrentChannel, &s.currentProgramListInfo))
      ReadProgramInfoFromTransportFile(s.currentProgramListInfo.Frequency, s.currentProgramListInfo.TransportStreamId,
                                       s.currentProgramListInfo.ServiceId, &s.currentProgramInfo);
  }
  return 1;
}

// ---- writers

DWORD WriteEnvironmentFile() {
  const auto bytes = storeEnvironment(store().environment);
  return writeAt(store().environmentFile, 0, bytes.data(), bytes.size()) ? 1 : 0;
}

DWORD WriteProgramListHead() {
  const auto bytes = storeProgramListHead(store().programListHead);
  return writeAt(store().programListFile, 0, bytes.data(), bytes.size()) ? 1 : 0;
}

// Returns 1 only when a channel was added. Updating a known channel gives 0, just as a failure or
// a duplicate does, so the result does not tell these apart.
DWORD WriteChannelInfoToProgramListFile(PROGRAM_LIST_INFO* record) {
  DataStore& s = store();
  const HANDLE h = s.programListFile;
  // The loop below reads on from this position, each ReadFile moving it by one record. The writes
  // further down move it as well, but no read follows them.
  if (!record || !isOpen(h) || !seek(h, kStoredProgramListHeadSize)) return 0;
  // For these two kinds the comparison of streams below is left out, so two services with equal
  // PIDs both get a record.
  const bool satellite = record->NetworkKind == kNetworkKindBS || record->NetworkKind == kNetworkKindCS;
  DWORD records = 0;
  for (;;) {
    BYTE raw[kStoredProgramListInfoSize];
    DWORD got = 0;
    if (!ReadFile(h, raw, sizeof raw, &got, nullptr)) return 0;
    if (got < sizeof raw) break;  // the end, or a partial record that the next append overwrites
    const PROGRAM_LIST_INFO stored = loadProgramListInfo(StoredIn<kStoredProgramListInfoSize>(raw, sizeof raw));
    const DWORD offset = kStoredProgramListHeadSize + records * kStoredProgramListInfoSize;
    ++records;
    const bool sameTransport =
        stored.Frequency == record->Frequency && stored.TransportStreamId == record->TransportStreamId;
    if (sameTransport && stored.ServiceId == record->ServiceId) {
      // The number already stored wins, in the file and in the caller's record, so an update does
      // not renumber the channel.
      record->LogicalChannel = stored.LogicalChannel;
      const auto bytes = storeProgramListInfo(*record);
      if (!writeAt(h, offset, bytes.data(), bytes.size())) return 0;
      // Channel numbers start at 1 and 0 means that none is chosen, so the first channel is taken.
      if (s.programListHead.CurrentChannel == 0) s.programListHead.CurrentChannel = 1;
      WriteProgramListHead();
      return 0;
    }
    if (!satellite && sameTransport && stored.VideoPID == record->VideoPID && stored.AudioPID == record->AudioPID)
      return 0;                       // a second service with exactly the same streams
    if (records >= 0xFFFF) return 0;  // no logical channel number left
  }
  // The number follows from the position: behind 5 records the new one becomes number 6, which
  // ReadProgramListInfo looks up at index 5.
  record->LogicalChannel = static_cast<WORD>(records + 1);
  const auto bytes = storeProgramListInfo(*record);
  if (!writeAt(h, kStoredProgramListHeadSize + records * kStoredProgramListInfoSize, bytes.data(), bytes.size()))
    return 0;
  // The head changes only after the record is on file, so a failed write does not leave a count
  // that includes a missing record.
  if (s.programListHead.ChannelCount < 0xFFFF) ++s.programListHead.ChannelCount;
  if (s.programListHead.CurrentChannel == 0) s.programListHead.CurrentChannel = 1;
  WriteProgramListHead();
  return 1;
}

DWORD WriteScheduleCount(WORD count) { return writeCount(store().scheduleFile, count) ? 1 : 0; }

// Writes the entry as given and needs an open file. The id and the count are left to the caller;
// StoreNewScheduleRecord takes care of both.
DWORD AppendScheduleRecord(const SCHEDULE_LIST_INFO* entry) {
  const HANDLE h = store().scheduleFile;
  if (!entry || !isOpen(h)) return 0;
  const auto head = storeSchedule(*entry);
  std::vector<BYTE> out(head.begin(), head.end());
  appendBuffer(out, entry->pBuffer1, entry->Buffer1Length);
  appendBuffer(out, entry->pBuffer2, entry->Buffer2Length);
  appendBuffer(out, entry->pBuffer3, entry->Buffer3Length);
  appendBuffer(out, entry->pBuffer4, entry->Buffer4Length);
  return seekEnd(h) && writeAll(h, out.data(), static_cast<DWORD>(out.size())) ? 1 : 0;
}

DWORD WriteIEPGCount(WORD count) { return writeCount(store().iepgFile, count) ? 1 : 0; }

// As with AppendScheduleRecord, the file must be open, and neither the id nor the count is set
// here.
DWORD AppendIEPGRecord(const IEPG_LIST_INFO* entry) {
  const HANDLE h = store().iepgFile;
  if (!entry || !isOpen(h)) return 0;
  const std::vector<BYTE> out = iepgEntryBytes(*entry);
  return seekEnd(h) && writeAll(h, out.data(), static_cast<DWORD>(out.size())) ? 1 : 0;
}

// Opens the file if needed. RecordId is changed before the write is tried, so it is only valid
// when the result is 1.
DWORD StoreNewScheduleRecord(SCHEDULE_LIST_INFO* entry) {
  if (!entry) return 0;
  return storeCountedEntry(store().scheduleFile, OpenScheduleFile, walkSchedules<IndexVisit<SCHEDULE_LIST_INFO>>,
                           &entry->RecordId, [entry] {
    // Runs after storeCountedEntry has set RecordId through the pointer, so the stored head
    // carries the new id.
    const auto head = storeSchedule(*entry);
    std::vector<BYTE> out(head.begin(), head.end());
    appendBuffer(out, entry->pBuffer1, entry->Buffer1Length);
    appendBuffer(out, entry->pBuffer2, entry->Buffer2Length);
    appendBuffer(out, entry->pBuffer3, entry->Buffer3Length);
    appendBuffer(out, entry->pBuffer4, entry->Buffer4Length);
    return out;
  });
}

DWORD StoreNewIEPGRecord(IEPG_LIST_INFO* entry) {
  if (!entry) return 0;
  return storeCountedEntry(store().iepgFile, OpenIEPGFile, walkIEPG<IndexVisit<IEPG_LIST_INFO>>, &entry->SiteId,
                           [entry] { return iepgEntryBytes(*entry); });
}

DWORD WriteRecordInfoFile(HANDLE file, const RECORD_LIST_INFO* entry) {
  if (!entry || !isOpen(file)) return 0;
  const auto head = storeRecordInfo(*entry);
  std::vector<BYTE> out(head.begin(), head.end());
  // The buffers must follow in this order, with the path last, because ReadRecordInfoFile takes
  // them one after another by their lengths alone.
  appendBuffer(out, entry->pProviderName, entry->ProviderNameLength);
  appendBuffer(out, entry->pServiceName, entry->ServiceNameLength);
  appendBuffer(out, entry->pEventName, entry->EventNameLength);
  appendBuffer(out, entry->pEventText, entry->EventTextLength);
  const std::vector<BYTE> path = textBytes(entry->pMediaPath, entry->MediaPathLength);
  out.insert(out.end(), path.begin(), path.end());
  // A shorter entry written over a longer one must not leave the old tail behind.
  return writeAt(file, 0, out.data(), static_cast<DWORD>(out.size())) && SetEndOfFile(file) ? 1 : 0;
}

// Adds without looking for an older record of the same service. ReadProgramInfoFromTransportFile
// returns the first match, so appending does not update a service already in the file.
DWORD AppendProgramInfoToTransportFile(DWORD frequency, DWORD transportStreamId, const MPEG2_PROGRAM_INFO* program) {
  if (!program) return 0;
  HANDLE h = FindTransportFileHandle(frequency, transportStreamId);
  if (!isOpen(h)) h = OpenTransportProgramFile(frequency, transportStreamId);
  if (!isOpen(h)) return 0;
  // A copy for adjusting the lengths. Its name pointers still belong to the caller's program, so
  // the copy's buffers must not be freed.
  MPEG2_PROGRAM_INFO stored = *program;
  // No bytes are written for a null name, so its length has to be 0 as well. Otherwise a reader
  // would skip that many bytes of the next record.
  if (!stored.pTransportStreamName) stored.TransportStreamNameLength = 0;
  if (!stored.pServiceProviderName) stored.ServiceProviderNameLength = 0;
  if (!stored.pServiceName) stored.ServiceNameLength = 0;
  const StoredProgramInfo head = storeProgramInfo(stored);
  std::vector<BYTE> out(head.begin(), head.end());
  appendBuffer(out, stored.pTransportStreamName, stored.TransportStreamNameLength);
  appendBuffer(out, stored.pServiceProviderName, stored.ServiceProviderNameLength);
  appendBuffer(out, stored.pServiceName, stored.ServiceNameLength);
  return seekEnd(h) && writeAll(h, out.data(), static_cast<DWORD>(out.size())) ? 1 : 0;
}

DWORD AddTransportListEntry(DWORD frequency, DWORD transportStreamId) {
  const HANDLE h = store().transportListFile;
  if (!isOpen(h)) return 0;
  // The whole list is searched for the key before a deleted slot is reused, so a key is never
  // listed twice.
  const DWORD count = GetTransportListCount();
  // Equal to count while no deleted slot is found, which then means appending: a list of 4 with
  // slot 2 deleted reuses 2, and without a deleted slot the entry goes to index 4.
  DWORD freeSlot = count;
  for (DWORD i = 0; i < count; ++i) {
    TRANSPORT_LIST_ENTRY e;
    if (!ReadTransportListEntry(i, &e)) return 0;
    if (e.Frequency == frequency && e.TransportStreamId == transportStreamId) return 1;
    if (e.Frequency == kDeletedSlot && freeSlot == count) freeSlot = i;
  }
  const auto bytes = storeTransportEntry(TRANSPORT_LIST_ENTRY{frequency, transportStreamId});
  return writeAt(h, freeSlot * kStoredTransportEntrySize, bytes.data(), bytes.size()) ? 1 : 0;
}

DWORD DeleteTransportListEntry(DWORD frequency, DWORD transportStreamId) {
  const DWORD count = GetTransportListCount();
  for (DWORD i = 0; i < count; ++i) {
    TRANSPORT_LIST_ENTRY e;
    if (!ReadTransportListEntry(i, &e)) return 0;
    if (e.Frequency != frequency || e.TransportStreamId != transportStreamId) continue;
    // The slot is marked and not taken out, so no other entry moves. The table in memory and the
    // transport's own file are not touched.
    const auto bytes = storeTransportEntry(TRANSPORT_LIST_ENTRY{kDeletedSlot, kDeletedSlot});
    return writeAt(store().transportListFile, i * kStoredTransportEntrySize, bytes.data(), bytes.size()) ? 1 : 0;
  }
  return 0;
}

DWORD WriteDefaultIEPGList() {
  const HANDLE h = store().iepgFile;
  if (!isOpen(h)) return 0;
  // The count is written as one byte and a zero byte, which holds for up to 255 default sites.
  std::vector<BYTE> out = {static_cast<BYTE>(kDefaultIEPGSiteCount), 0};
  WORD id = 0;
  for (const DefaultIEPGSite& site : kDefaultIEPGSites) {
    std::u16string name(site.name), address(site.address);
    // Only borrows the two local strings, so freeIEPGBuffers must not be called on it.
    IEPG_LIST_INFO e{};
    e.SiteId = ++id;
    e.NameLength = static_cast<DWORD>(name.size());
    e.pName = name.data();
    e.AddressLength = static_cast<DWORD>(address.size());
    e.pAddress = address.data();
    const std::vector<BYTE> bytes = iepgEntryBytes(e);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // The list replaces whatever the file held.
  if (!writeAt(h, 0, out.data(), static_cast<DWORD>(out.size()))) return 0;
  // Cuts where the write ended. walkIEPG ignores the count, so entries left from a longer old list
  // would otherwise be read as sites.
  SetEndOfFile(h);
  return 1;
}

// ---- readers

DWORD GetTransportListCount() { return fileSize(store().transportListFile) / kStoredTransportEntrySize; }

DWORD ReadTransportListEntry(DWORD index, TRANSPORT_LIST_ENTRY* target) {
  BYTE raw[kStoredTransportEntrySize];
  // The bound keeps the product of index and entry size from wrapping to a small offset, where a
  // wrong entry would be read.
  if (!target || index >= 0xFFFFFFFF / kStoredTransportEntrySize ||
      !readAt(store().transportListFile, index * kStoredTransportEntrySize, raw, sizeof raw))
    return 0;
  *target = loadTransportEntry(StoredIn<kStoredTransportEntrySize>(raw, sizeof raw));
  return 1;
}

// The target is assigned only after a full read. InitialEnvironmentSetting relies on this to keep
// its defaults when the read fails.
DWORD ReadEnvironmentFile(ENVIRONMENT_SETTING* target) {
  BYTE raw[kStoredEnvironmentSize];
  if (!target || !readAt(store().environmentFile, 0, raw, sizeof raw)) return 0;
  *target = loadEnvironment(StoredIn<kStoredEnvironmentSize>(raw, sizeof raw));
  return 1;
}

DWORD ReadProgramListHead(PROGRAM_LIST_HEAD* target) {
  if (!target) return 0;
  BYTE raw[kStoredProgramListHeadSize];
  if (!readAt(store().programListFile, 0, raw, sizeof raw)) {
    // Unlike ReadEnvironmentFile, a failed read resets the target, so no head of an earlier list
    // survives in it.
    InitialProgramListHead(target);
    return 0;
  }
  *target = loadProgramListHead(StoredIn<kStoredProgramListHeadSize>(raw, sizeof raw));
  return 1;
}

DWORD ReadProgramListInfo(WORD number, PROGRAM_LIST_INFO* target) {
  BYTE raw[kStoredProgramListInfoSize];
  // Numbers start at 1, and channel 1 lies right behind the head. Number 0 means no channel and is
  // refused before the subtraction could wrap.
  if (!target || number == 0 ||
      !readAt(store().programListFile, kStoredProgramListHeadSize + (number - 1u) * kStoredProgramListInfoSize, raw,
              sizeof raw))
    return 0;
  *target = loadProgramListInfo(StoredIn<kStoredProgramListInfoSize>(raw, sizeof raw));
  return 1;
}

DWORD ReadProgramInfoFromTransportFile(DWORD frequency, DWORD transportStreamId, WORD serviceId,
                                       MPEG2_PROGRAM_INFO* target) {
  if (!target) return 0;
  // Releases what the target held, so it must have been initialised before its first use here;
  // random pointers would be freed.
  freeProgramInfoBuffers(target);
  InitialMPEG2ProgramInfo(target);
  std::vector<BYTE> file;
  // The file is not opened here: a transport missing from the table gives 0, even if its file is
  // in the folder.
  if (!readWholeFile(FindTransportFileHandle(frequency, transportStreamId), &file)) return 0;
  StoredCursor c(file);
  while (const BYTE* raw = c.takeRecord<kStoredProgramInfoSize>()) {
    MPEG2_PROGRAM_INFO entry = loadProgramInfo(StoredIn<kStoredProgramInfoSize>(raw, kStoredProgramInfoSize));
    const std::size_t lengths[3] = {entry.TransportStreamNameLength, entry.ServiceProviderNameLength,
                                    entry.ServiceNameLength};
    // Entries of other services are passed over by their lengths alone, without allocating
    // anything.
    if (entry.ProgramNumber != serviceId) {
      for (std::size_t n : lengths)
        if (n > kMaxStoredProgramNameBytes || !c.skip(n)) return 0;  // a corrupt entry ends the search
      continue;
    }
    BYTE* names[3] = {};
    DWORD kept[3] = {};
    bool whole = true;
    for (int i = 0; i < 3 && whole; ++i)
      whole = readBytes(c, lengths[i], kMaxStoredProgramNameBytes, &names[i], &kept[i]);
    if (!whole) {
      // Buffers read before the failure are released; those not reached are still null, which
      // delete[] ignores.
      for (BYTE* b : names) delete[] b;
      return 0;
    }
    // Selections must point into their lists.
    if (entry.SelectedAudioIndex >= entry.AudioCount) entry.SelectedAudioIndex = 0;
    if (entry.SelectedCaptionIndex >= entry.CaptionCount) entry.SelectedCaptionIndex = 0;
    entry.pTransportStreamName = names[0];
    // These are the lengths kept, not those stored, so a name whose buffer could not be allocated
    // ends with length 0.
    entry.TransportStreamNameLength = static_cast<WORD>(kept[0]);
    entry.pServiceProviderName = names[1];
    entry.ServiceProviderNameLength = static_cast<WORD>(kept[1]);
    entry.pServiceName = names[2];
    entry.ServiceNameLength = static_cast<WORD>(kept[2]);
    *target = entry;
    return 1;
  }
  return 0;
}

WORD ReadScheduleCount() { return readCount(store().scheduleFile); }
WORD ReadIEPGCount() { return readCount(store().iepgFile); }

DWORD ReadScheduleRecord(WORD id, SCHEDULE_LIST_INFO* target) {
  if (!target) return 0;
  freeScheduleBuffers(target);
  InitialScheduleListInfo(target);
  std::vector<BYTE> file;
  if (id == 0 || !readWholeFile(store().scheduleFile, &file)) return 0;
  std::size_t found = kNotFound;
  walkSchedules(file, [&](const SCHEDULE_LIST_INFO& entry, std::size_t offset) {
    // An entry with the right id but impossible dates does not end the search, so a later readable
    // one with the same id can still be found, as in indexEntries.
    if (entry.RecordId != id || !isScheduleReadable(entry)) return true;
    found = offset;
    return false;
  });
  if (found == kNotFound) return 0;
  *target = scheduleAt(file, found);
  return 1;
}

// Hands every id from 1 to the larger of `count` and the highest id present to `take`: the first
// readable entry with that id, or null where none reads.
template <class Entry>
void takeEntriesById(const std::vector<BYTE>& file, const EntryIndex& index, WORD count,
                     Entry (*at)(std::span<const BYTE>, std::size_t), void (*release)(Entry*),
                     const std::function<void(WORD id, const Entry* entry)>& take) {
  // With a count of 2 and a highest id of 4, ids 1 to 4 are all handed over, so entries behind a
  // count that is too low are not lost.
  const DWORD last = std::max<DWORD>(count, index.highest);
  // The counter is wider than the id on purpose: a WORD would wrap from 65535 to 0, and the loop
  // would not end when the last id is 65535.
  for (DWORD id = 1; id <= last; ++id) {
    const auto found = index.first.find(static_cast<WORD>(id));
    if (found == index.first.end()) {
      take(static_cast<WORD>(id), nullptr);
      continue;
    }
    // The entry and its buffers last only for the call to take, which has to copy whatever it
    // wants to keep.
    Entry entry = at(file, found->second);
    take(static_cast<WORD>(id), &entry);
    release(&entry);
  }
}

void ReadScheduleRecords(WORD count, const std::function<void(WORD id, const SCHEDULE_LIST_INFO* entry)>& take) {
  std::vector<BYTE> file;
  // A closed file leaves the buffer empty, and take then gets null for each id up to count.
  readWholeFile(store().scheduleFile, &file);
  const EntryIndex index = indexEntries(file, walkSchedules<IndexVisit<SCHEDULE_LIST_INFO>>, isScheduleReadable);
  takeEntriesById<SCHEDULE_LIST_INFO>(file, index, count, scheduleAt, freeScheduleBuffers, take);
}

// The target's old buffers are released even when no site is found, and it is then left
// initialised.
DWORD ReadIEPGRecord(WORD id, IEPG_LIST_INFO* target) {
  if (!target) return 0;
  freeIEPGBuffers(target);
  InitialIEPGListInfo(target);
  std::vector<BYTE> file;
  if (!readWholeFile(store().iepgFile, &file)) return 0;
  std::size_t found = kNotFound;
  walkIEPG(file, [&](const IEPG_LIST_INFO& entry, std::size_t offset) {
    if (entry.SiteId != id) return true;
    found = offset;
    return false;
  });
  if (found == kNotFound) return 0;
  *target = iepgAt(file, found);
  return 1;
}

void ReadIEPGRecords(WORD count, const std::function<void(WORD id, const IEPG_LIST_INFO* entry)>& take) {
  std::vector<BYTE> file;
  readWholeFile(store().iepgFile, &file);
  const EntryIndex index = indexEntries(file, walkIEPG<IndexVisit<IEPG_LIST_INFO>>, isSiteReadable);
  takeEntriesById<IEPG_LIST_INFO>(file, index, count, iepgAt, freeIEPGBuffers, take);
}

DWORD ReadRecordInfoFile(HANDLE file, RECORD_LIST_INFO* target) {
  if (!target) return 0;
  freeRecordInfoBuffers(target);
  InitialRecordListInfo(target);
  std::vector<BYTE> bytes;
  if (!readWholeFile(file, &bytes)) return 0;
  StoredCursor c(bytes);
  const BYTE* raw = c.takeRecord<kStoredRecordInfoSize>();
  if (!raw) return 0;
  RECORD_LIST_INFO entry = loadRecordInfo(StoredIn<kStoredRecordInfoSize>(raw, kStoredRecordInfoSize));
  // Checked before a buffer is allocated, so there is nothing to release on this return.
  if (!isStoredTimeValid(entry.Start) || !isStoredTimeValid(entry.End) || !isStoredSpanValid(entry.Length)) return 0;
  BYTE* buffers[4] = {};
  DWORD kept[4] = {};
  const DWORD lengths[4] = {entry.ProviderNameLength, entry.ServiceNameLength, entry.EventNameLength,
                            entry.EventTextLength};
  // The provider name is limited only by its own stored length and is kept whole; the other three
  // are cut to their limits while the cursor still moves past all their bytes.
  const std::size_t limits[4] = {entry.ProviderNameLength, kMaxRecordServiceNameBytes, kMaxRecordEventNameBytes,
                                 kMaxRecordEventTextBytes};
  WCHAR* path = nullptr;
  DWORD pathLength = 0;
  bool whole = true;
  for (int b = 0; b < 4 && whole; ++b) whole = readBytes(c, lengths[b], limits[b], &buffers[b], &kept[b]);
  if (whole) whole = readText(c, entry.MediaPathLength, kMaxRecordMediaPathUnits, &path, &pathLength);
  // The path needs no release here: it is read last, and readText fails only before it allocates.
  if (!whole) {
    for (BYTE* b : buffers) delete[] b;
    return 0;
  }
  // From here on the buffers belong to the entry and then to the target, which releases them
  // through freeRecordInfoBuffers.
  entry.pProviderName = buffers[0];
  entry.ProviderNameLength = kept[0];
  entry.pServiceName = buffers[1];
  entry.ServiceNameLength = kept[1];
  entry.pEventName = buffers[2];
  entry.EventNameLength = kept[2];
  entry.pEventText = buffers[3];
  entry.EventTextLength = kept[3];
  entry.pMediaPath = path;
  entry.MediaPathLength = pathLength;
  *target = entry;
  return 1;
}

}  // namespace viewer
