// The data store's files are outside input: a disk fault, a crash mid-write or a hand edit may leave
// anything in them. The first byte chooses the kind of file, the rest is its content; the store's
// readers, loaders and writers then run over it through the file layer. Nothing may read or write
// out of bounds, leak, or hang on a count, and an entry the store says it added must read back.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/win32/file.h"
#include "platform/win32/path.h"
#include "viewer/core/channel_backup.h"
#include "viewer/core/data_store.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/registry_settings.h"

namespace {

using namespace viewer;

const std::string& folder() {
  static const std::string f = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "dtv-store-fuzz-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()) ? pattern : "");
  }();
  return f;
}

void put(const char* name, const std::uint8_t* data, std::size_t size) {
  const std::u16string path = win32::platformPath(folder() + "/" + name);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) __builtin_trap();
  DWORD written = 0;
  WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(h);
}

void resetStore() {
  CloseEnvironmentFile();
  CloseProgramFiles();
  CloseScheduleFile();
  CloseIEPGFile();
  DataStore& s = dataStore();
  freeProgramInfoBuffers(&s.currentProgramInfo);
  InitialMPEG2ProgramInfo(&s.currentProgramInfo);
  InitialProgramListHead(&s.programListHead);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder(), ec)) std::filesystem::remove_all(e.path(), ec);
}

WORD firstWord(const std::uint8_t* data, std::size_t size) {
  return size >= 2 ? static_cast<WORD>(data[0] | data[1] << 8) : 0;
}

// Every entry a loader hands over lies inside its buffers.
void checkSchedule(const SCHEDULE_LIST_INFO* s) {
  const BYTE* buffers[4] = {s->pBuffer1, s->pBuffer2, s->pBuffer3, s->pBuffer4};
  const DWORD lengths[4] = {s->Buffer1Length, s->Buffer2Length, s->Buffer3Length, s->Buffer4Length};
  for (int b = 0; b < 4; ++b)
    if ((lengths[b] && !buffers[b]) || (buffers[b] && buffers[b][lengths[b]] != 0)) __builtin_trap();
}

void checkSite(const IEPG_LIST_INFO* s) {
  if ((s->NameLength && !s->pName) || (s->pName && s->pName[s->NameLength] != 0)) __builtin_trap();
  if ((s->AddressLength && !s->pAddress) || (s->pAddress && s->pAddress[s->AddressLength] != 0)) __builtin_trap();
}

SYSTEMTIME at(WORD hour) { return SYSTEMTIME{2026, 12, 0, 13, hour, 0, 0, 0}; }

}  // namespace

// The porting layer's list callbacks, which the loaders fill.
namespace viewer {
void FillRecordListViewer(const RECORD_LIST_INFO*, DWORD) {}
void FillScheduleListViewer(const SCHEDULE_LIST_INFO* schedule, DWORD) { checkSchedule(schedule); }
void ClearScheduleListViewer() {}
void FillIEPGListViewer(const IEPG_LIST_INFO* site) { checkSite(site); }
void ClearProgramListViewer() {}
void FillProgramListViewer(WORD, WORD, WORD, DWORD, DWORD, DWORD, const MPEG2_PROGRAM_INFO*) {}
}  // namespace viewer

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || folder().empty()) return 0;
  const std::uint8_t kind = data[0] % 11;
  ++data;
  --size;
  SetDeviceDataFolder(win32::platformPath(folder()));
  switch (kind) {
    case 0: {
      put("Environment.CCC", data, size);
      ENVIRONMENT_SETTING e;
      InitialEnvironmentSetting(&e);
      break;
    }
    case 1: {
      put("ProgramList.AAA", data, size);
      if (!InitialDigitalTVRelatedFilesAndDataStructure()) break;
      PROGRAM_LIST_INFO p;
      for (WORD n = 0; n < 64; ++n) ReadProgramListInfo(n, &p);
      InitialProgramListInfo(&p);
      p.Frequency = 473143000;
      p.TransportStreamId = firstWord(data, size);
      WriteChannelInfoToProgramListFile(&p);
      break;
    }
    case 2: {
      // At most a few transports, so one run opens few files.
      put("TransportList.BBB", data, std::min<std::size_t>(size, 8 * 16));
      if (!OpenTransportListFile()) break;
      LoadTransportFileTable();
      AddTransportListEntry(firstWord(data, size), 1);
      DeleteTransportListEntry(100, 1);
      break;
    }
    case 3: {
      const std::uint8_t key[8] = {100, 0, 0, 0, 1, 0, 0, 0};
      put("TransportList.BBB", key, sizeof key);
      put("100_1.fre", data, size);
      if (!OpenTransportListFile()) break;
      LoadTransportFileTable();
      MPEG2_PROGRAM_INFO p{};
      for (WORD sid : {firstWord(data, size), WORD(0xFFFF), WORD(1)}) {
        if (ReadProgramInfoFromTransportFile(100, 1, sid, &p) && p.ServiceNameLength &&
            p.pServiceName[p.ServiceNameLength])
          __builtin_trap();  // names are terminated in memory
      }
      freeProgramInfoBuffers(&p);
      break;
    }
    case 4: {
      put("Schedule.SSS", data, size);
      if (!OpenScheduleFile()) break;
      SCHEDULE_LIST_INFO s{};
      const WORD count = ReadScheduleCount();
      for (WORD id = 0; id < 8; ++id) ReadScheduleRecord(id == 7 ? count : id, &s);
      freeScheduleBuffers(&s);
      break;
    }
    case 5: {
      put("IEPG.iii", data, size);
      if (!OpenIEPGFile()) break;
      IEPG_LIST_INFO s{};
      for (WORD id = 0; id < 8; ++id) ReadIEPGRecord(id, &s);
      freeIEPGBuffers(&s);
      break;
    }
    case 7: {
      // The schedule loader, then an addition that must read back with its id.
      put("Schedule.SSS", data, size);
      if (!OpenScheduleFile()) break;
      FindAllScheduleRecord(0);
      std::uint8_t name[3] = {'N', 'E', 'W'};
      SCHEDULE_LIST_INFO s{};
      InitialScheduleListInfo(&s);
      s.Start = at(20);
      s.End = at(21);
      s.Length = SYSTEMTIME{0, 0, 0, 0, 1, 0, 0, 0};
      s.pBuffer2 = name;
      s.Buffer2Length = sizeof name;
      if (StoreNewScheduleRecord(&s)) {
        SCHEDULE_LIST_INFO back{};
        if (ReadScheduleCount() != s.RecordId || !ReadScheduleRecord(s.RecordId, &back) ||
            back.Buffer2Length != sizeof name || back.pBuffer2[0] != 'N')
          __builtin_trap();
        freeScheduleBuffers(&back);
      }
      FindAllScheduleRecord(1);
      break;
    }
    case 8: {
      put("IEPG.iii", data, size);
      if (!OpenIEPGFile()) break;
      FindAllIEPGInfo();
      WCHAR name[2] = {u'N', 0}, address[2] = {u'a', 0};
      IEPG_LIST_INFO site{};
      InitialIEPGListInfo(&site);
      site.pName = name;
      site.NameLength = 1;
      site.pAddress = address;
      site.AddressLength = 1;
      if (StoreNewIEPGRecord(&site)) {
        IEPG_LIST_INFO back{};
        if (ReadIEPGCount() != site.SiteId || !ReadIEPGRecord(site.SiteId, &back) || back.NameLength != 1 ||
            back.pName[0] != u'N')
          __builtin_trap();
        freeIEPGBuffers(&back);
      }
      FindAllIEPGInfo();
      break;
    }
    case 6: {
      put("r.OOO", data, size);
      const std::u16string path = win32::platformPath(folder() + "/r.OOO");
      HANDLE h = OpenRecordInfoFile(path.c_str());
      RECORD_LIST_INFO r{};
      ReadRecordInfoFile(h, &r);
      if (r.pMediaPath && r.pMediaPath[r.MediaPathLength] != 0) __builtin_trap();
      freeRecordInfoBuffers(&r);
      CloseRecordInfoFile(h);
      break;
    }
    case 9: {
      // A recording cut short by a crash: an empty description whose name gives the recording, and
      // the recording's transport stream, from which the list takes its length.
      const std::u16string& store = dataStore().folder;
      if (store.size() >= kPathUnits) break;
      store.copy(RecordFolder, store.size());
      RecordFolder[store.size()] = 0;
      put("551143000_20261217_134227.OOO", data, 0);
      put("551143000_20261217_134227.dts", data, size);
      FindAllRecordInfoFile(nullptr);
      break;
    }
    case 10: {
      // A scan cut short by a crash, undone at the next start: the kept list, the copies it may
      // name, and a transport file of the scan. The list is read, the copies put back, and the
      // folder goes once all are back.
      std::error_code ec;
      std::filesystem::create_directory(folder() + "/ChannelsKept", ec);
      const std::uint8_t copy[4] = {'K', 'E', 'P', 'T'};
      put("ChannelsKept/ProgramList.AAA", copy, sizeof copy);
      put("ChannelsKept/TransportList.BBB", copy, sizeof copy);
      put("ChannelsKept/100_1.fre", copy, sizeof copy);
      put("ProgramList.AAA", data, 0);
      put("200_1.fre", data, 0);
      put("ChannelsKept/Kept.lst", data, size);
      std::u16string why;
      if (UndoUnfinishedScan(&why) ? ChannelsKeptAside() || std::filesystem::exists(folder() + "/ChannelsKept")
                                   : why.empty())
        __builtin_trap();
      break;
    }
  }
  resetStore();
  return 0;
}
