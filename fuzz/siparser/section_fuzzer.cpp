// Arbitrary broadcast bytes into the parser, without threads: as a transport stream through the
// input pin's packet walk and collectors, and as single sections through every table parser
// (DVB, ISDB and ATSC) with the descriptors they read, the multiple string structure and the
// program-change checks and the clock tables.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/siparser/descriptors.h"
#include "filters/siparser/section_input.h"

using namespace siparser;

namespace {

constexpr DWORD kTypes[] = {0, 1, 2, 4, 9, 11, 13, 15};

void asSection(const uint8_t* data, std::size_t size, DWORD type) {
  CMyChannelDataInformation store;
  CStreamDataQueue queue;
  CMPEG2DataParser parser(&store, &queue);
  parser.SetSIParsingType(type, 1);
  parser.ResetForNewScan();
  // A store with programs for the NIT, SDT and descriptor parsers to find.
  {
    std::lock_guard<std::recursive_mutex> lock(store.lock());
    for (WORD id : {0x0400, 0x0401, 0x0101}) {
      ChannelDataInfoNode* node = store.CreateNewChannelDataInfoList();
      node->ServiceID = id;
      node->PMTPID = 0x1F0;
      node->Index = ++store.ProgramCounter;
    }
  }
  const WORD ext = size >= 5 ? static_cast<WORD>((data[3] << 8) | data[4]) : 0;
  parser.NewRequest(0x0012, size > 0 ? data[0] : 0, 0);
  parser.SetEPGServiceID(ext);
  parser.SetRequiredSectionNumber(size > 6 ? data[6] : 0);
  parser.DispatchSection(data, size);
  // The same bytes once more, as the next section of a table that already adopted its values.
  parser.SetRequiredSectionNumber(size > 6 ? data[6] : 0);
  parser.DispatchSection(data, size);

  WatchedProgram watched{ext, 0x1F0, 0x111, 0x112, 0x1FF};
  parser.FastParsePATForCheckProgramChange(data, size, watched);
  parser.FastParsePMTForCheckProgramChange(data, size, watched);
  SYSTEMTIME start{};
  FastParseDVBEIT_StartTime(data, size, &start);
  ParseTimeAndDateSection(data, size, &start);
  parser.TakeTimeAndDate(data, size);
  std::vector<BYTE> out(GetATSCMultipleStringLength(kATSCLanguageEnglish, data, size));
  ExtractATSCMultipleString(kATSCLanguageEnglish, data, size, out.data(), out.size());
}

void asDescriptors(const uint8_t* data, std::size_t size) {
  CMyChannelDataInformation store;
  std::lock_guard<std::recursive_mutex> lock(store.lock());
  ChannelDataInfoNode* node = store.CreateNewChannelDataInfoList();
  node->ServiceID = 0x0400;
  EPGInfoNode event;
  for (BYTE tag : {0x48, 0x4D, 0x59, 0x83, 0xC0, 0xCD}) {
    const DescriptorView d = FindDescriptor(tag, data, size);
    DWORD pass = 1;
    CheckHierarchicalTransmissionDescriptor(d, &pass);
    ExtractServiceProviderNameAndServiceNameFromServiceDescriptor(d, node, 13);
    ExtractVirtualChannelNumberAndTransportNameFromTransportInformationDescriptor(d, &store);
    ExtractVirtualChannelNumberFromDVBLogicalChannelNumberDescriptor(d, &store);
    ExtractEventNameAndTextFromShortEventDescriptor(d, &event);
    ExtractDvbSubtitleInfoFromSubtitlingDescriptor(d, node, 7);
  }
  CheckStreamIdentifierComponentTag(0x30, data, size);
}

void asStream(const uint8_t* data, std::size_t size, const uint8_t* control) {
  CMyChannelDataInformation store;
  CStreamDataQueue queue;
  CMPEG2DataParser parser(&store, &queue);
  CSectionInput input(&parser, &queue);
  const WORD pid = static_cast<WORD>(((control[0] << 8) | control[1]) & 0x1FFF);
  parser.NewRequest(pid, control[2], 0);
  parser.SetEITMode((control[3] & 1) != 0);
  parser.SetEPGServiceID(0x0400);
  parser.SetScheduleReferenceSearch(true);
  parser.SetScheduleReferenceTime(SYSTEMTIME{2024, 5, 0, 1, 4, 30, 0, 0});
  parser.SetWatchedProgram(WatchedProgram{0x0400, pid, 0x111, 0x112, 0x1FF});
  // Cut into samples whose sizes come from the control bytes.
  std::size_t pos = 0;
  std::size_t turn = 0;
  while (pos < size) {
    const std::size_t chunk = 1 + (static_cast<std::size_t>(control[4 + (turn++ % 4)]) * 7) % 800;
    const std::size_t n = std::min(chunk, size - pos);
    input.TransportStreamDemultiplexer(data + pos, n);
    pos += n;
  }
  for (int i = 0; i < 4; ++i) queue.GetDataFromQueue({pid, control[2], (control[3] & 1) != 0, 0x0400, 0});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  switch (mode % 3) {
    case 0:
      asSection(data, size, kTypes[(mode / 3) % 8]);
      break;
    case 1:
      asDescriptors(data, size);
      break;
    default:
      if (size >= 8) asStream(data + 8, size - 8, data);
      break;
  }
  return 0;
}
