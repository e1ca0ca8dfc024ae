// The viewer's per-device data store: the files in the device data folder, their open handles,
// the table of per-transport program files, and the low-level readers and writers.
//
// Files (all opened for reading and writing, created empty when missing):
//   Environment.CCC    one ENVIRONMENT_SETTING                              shared read/write
//   ProgramList.AAA    PROGRAM_LIST_HEAD, then PROGRAM_LIST_INFO records    shared read/write
//   TransportList.BBB  TRANSPORT_LIST_ENTRY records                         shared read/write
//   <Hz>_<tsid>.fre    MPEG2_PROGRAM_INFO entries of one transport          shared read/write
//   Schedule.SSS       u16 count, then schedule entries                     shared read
//   IEPG.iii           u16 count, then TV-guide site entries                shared read/write
//   <...>.OOO          one RECORD_LIST_INFO (the caller owns the handle)    shared read
//
// Handles are globals of this file; "none" is INVALID_HANDLE_VALUE. A file that could not be
// opened makes every later read or write on it do nothing. Only the UI thread touches the store,
// serialised by its callers; nothing here locks.
//
// Stored files are outside input: every reader checks lengths and counts against the bytes the
// file holds, and a bad entry never makes a read leave its buffer.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "filters/siparser/records.h"
#include "platform/win32/handle.h"
#include "platform/win32/types.h"
#include "viewer/core/data_store_records.h"

namespace viewer {

inline constexpr std::size_t kTransportFileTableSize = 512;
// Name buffers of a program read back from a ".fre" file are cut to this many bytes.
inline constexpr std::size_t kMaxStoredProgramNameBytes = 512;
// Limits of the buffers read back from a ".OOO" file.
inline constexpr std::size_t kMaxRecordServiceNameBytes = 512;
inline constexpr std::size_t kMaxRecordEventNameBytes = 1024;
inline constexpr std::size_t kMaxRecordEventTextBytes = 2048;
inline constexpr std::size_t kMaxRecordMediaPathUnits = 1024;
inline constexpr WORD kDefaultIEPGSiteCount = 7;

struct TransportFileEntry {
  DWORD Frequency;  // Hz; 0 in a free entry
  DWORD TransportStreamId;
  HANDLE File;
};

// The store's state: the device data folder, the open handles and the records that the writers
// write from.
struct DataStore {
  std::u16string folder;  // the device data folder, ending in '\'
  HANDLE environmentFile = INVALID_HANDLE_VALUE;
  HANDLE programListFile = INVALID_HANDLE_VALUE;
  HANDLE transportListFile = INVALID_HANDLE_VALUE;
  HANDLE scheduleFile = INVALID_HANDLE_VALUE;
  HANDLE iepgFile = INVALID_HANDLE_VALUE;
  std::array<TransportFileEntry, kTransportFileTableSize> transportFiles;
  ENVIRONMENT_SETTING environment;
  PROGRAM_LIST_HEAD programListHead{};
  PROGRAM_LIST_INFO currentProgramListInfo;
  MPEG2_PROGRAM_INFO currentProgramInfo;

  DataStore();
};

DataStore& dataStore();

// Sets the folder every file of the store lives in (a '\' is added when missing).
void SetDeviceDataFolder(const std::u16string& folder);

// ---- open, close, delete ("delete" does nothing when the file is not open)
DWORD OpenEnvironmentFile();
void CloseEnvironmentFile();
void DeleteEnvironmentFile();
DWORD OpenTransportListFile();
void CloseTransportListFile();
void DeleteTransportListFile();
DWORD OpenProgramListFile();
void CloseProgramListFile();
void DeleteProgramListFile();
// Opens (creating) the transport's ".fre" file and registers it; returns the registered handle
// or none.
HANDLE OpenTransportProgramFile(DWORD frequency, DWORD transportStreamId);
void CloseTransportProgramFile(DWORD frequency, DWORD transportStreamId);
void DeleteTransportProgramFile(DWORD frequency, DWORD transportStreamId);
DWORD OpenScheduleFile();
void CloseScheduleFile();
void DeleteScheduleFile();
DWORD OpenIEPGFile();
void CloseIEPGFile();
void DeleteIEPGFile();
HANDLE OpenRecordInfoFile(LPCWSTR path);
void CloseRecordInfoFile(HANDLE file);

void CloseProgramFiles();
void DeleteProgramFiles();
// Puts what the channel files (lists, transport files, schedules) hold on the disk; 0 when one
// could not be.
DWORD FlushProgramFiles();
// The first write (or flush) of the store's files that the disk refused since the last clear: its
// error (ERROR_DISK_FULL), 0 when every one went through. A scan clears it before it writes and
// stops at the first one.
DWORD StoreWriteError();
void ClearStoreWriteError();

// The ".fre" file name of a transport: folder, frequency in Hz, transport stream id in hex.
std::u16string TransportProgramFileName(DWORD frequency, DWORD transportStreamId);

// ---- transport file table
void LoadTransportFileTable();
HANDLE FindTransportFileHandle(DWORD frequency, DWORD transportStreamId);
// Registers the handle under the key and lists the key in TransportList.BBB. A handle that is not
// registered (key already present, table full, frequency 0) is closed.
void AddTransportFileHandle(HANDLE file, DWORD frequency, DWORD transportStreamId);
void RemoveTransportFileHandle(DWORD frequency, DWORD transportStreamId);

// ---- initialisation
// Fills the target with the defaults; an existing Environment.CCC is read over them, a new one
// gets them written. 0 when the file cannot be opened.
DWORD InitialEnvironmentSetting(ENVIRONMENT_SETTING* target);
// Opens the channel files and makes the stored current channel current. 0 when a file cannot
// be opened.
DWORD InitialDigitalTVRelatedFilesAndDataStructure();

// ---- writers
DWORD WriteEnvironmentFile();
DWORD WriteProgramListHead();
// 1 when appended as a new channel; 0 when it replaced a channel, was refused or a read failed.
DWORD WriteChannelInfoToProgramListFile(PROGRAM_LIST_INFO* record);
DWORD WriteScheduleCount(WORD count);
DWORD AppendScheduleRecord(const SCHEDULE_LIST_INFO* entry);
DWORD WriteIEPGCount(WORD count);
DWORD AppendIEPGRecord(const IEPG_LIST_INFO* entry);
// Stores a new entry: id := stored count + 1 (one more than the highest id present, when entries
// lie beyond the count), the entry appended and the count written. A file that is not open is
// opened again first. 1 on success; 0 when the entry could not be stored, with
// the file left as it was and the last error saying why (kErrorListFull when every id is taken).
inline constexpr DWORD kErrorListFull = 0x20000001;  // an application error code
DWORD StoreNewScheduleRecord(SCHEDULE_LIST_INFO* entry);
DWORD StoreNewIEPGRecord(IEPG_LIST_INFO* entry);
DWORD WriteRecordInfoFile(HANDLE file, const RECORD_LIST_INFO* entry);
DWORD AppendProgramInfoToTransportFile(DWORD frequency, DWORD transportStreamId, const MPEG2_PROGRAM_INFO* program);
DWORD AddTransportListEntry(DWORD frequency, DWORD transportStreamId);
DWORD DeleteTransportListEntry(DWORD frequency, DWORD transportStreamId);
DWORD WriteDefaultIEPGList();

// ---- readers
DWORD GetTransportListCount();
DWORD ReadTransportListEntry(DWORD index, TRANSPORT_LIST_ENTRY* target);
DWORD ReadEnvironmentFile(ENVIRONMENT_SETTING* target);
DWORD ReadProgramListHead(PROGRAM_LIST_HEAD* target);
DWORD ReadProgramListInfo(WORD number, PROGRAM_LIST_INFO* target);
// 1 when found; otherwise the target is reset.
DWORD ReadProgramInfoFromTransportFile(DWORD frequency, DWORD transportStreamId, WORD serviceId,
                                       MPEG2_PROGRAM_INFO* target);
WORD ReadScheduleCount();
WORD ReadIEPGCount();
// The entry with the id (the first readable one), walking the entries from offset 2 to the end of
// the file, whatever the count at offset 0 says; 0 and a reset target when none is found. A
// schedule with impossible dates is passed over; an entry whose buffers run past the end of the
// file ends the walk.
DWORD ReadScheduleRecord(WORD id, SCHEDULE_LIST_INFO* target);
DWORD ReadIEPGRecord(WORD id, IEPG_LIST_INFO* target);
// Ids 1 to the count (or to the highest id present, when entries lie beyond the count) in order,
// each read as ReadScheduleRecord / ReadIEPGRecord reads it, from one walk of the file: `take`
// gets every id with its entry (buffers freed after the call), or with null when the id reads
// nothing.
void ReadScheduleRecords(WORD count, const std::function<void(WORD id, const SCHEDULE_LIST_INFO* entry)>& take);
void ReadIEPGRecords(WORD count, const std::function<void(WORD id, const IEPG_LIST_INFO* entry)>& take);
DWORD ReadRecordInfoFile(HANDLE file, RECORD_LIST_INFO* target);

// The built-in TV-guide sites.
struct DefaultIEPGSite {
  std::u16string_view name;
  std::u16string_view address;
};
inline constexpr std::array<DefaultIEPGSite, kDefaultIEPGSiteCount> kDefaultIEPGSites = {{
    {u"TV Kindom", u"http://www.tvkindom.example/guides/today.html"},
    {u"TV Guide", u"http://tvguide.example/tv"},
    {u"ON TV JAPAN", u"http://ontv.example/guide"},
    {u"goo TV Program Navi", u"http://tv.goo.example/program/"},
    {u"Yahoo! TV", u"http://yahoo.test/epg/"},
    {u"Nikkan Sports", u"http://tv.nikkan.example/tv"},
    {u"Infoseek TV", u"http://tv.infoseek.example/tv"},
}};

}  // namespace viewer
