// Reads programs and events out of the parser the way the media graph library does: lengths
// first, buffers of exactly those sizes, then the copy.
#pragma once

#include <string>
#include <vector>

#include "filters/siparser/iorrelsiparser.h"

namespace siparser_test {

// Reads one program or event into a value that keeps the name bytes in strings beside the record.
// Both readers take the same path: ask for lengths, size the strings, point the record at them,
// request the copy. The two vector helpers cut the fixed audio arrays at AudioCount, so tests can
// compare whole lists.
struct ReadProgram {
  MPEG2_PROGRAM_INFO info{};
  std::string tsName, provider, service;
};

inline ReadProgram readProgram(IOrrelSIParser* p, DWORD index) {
  ReadProgram r;
  WORD ts = 0, prov = 0, svc = 0;
  // Any result but S_OK hands back the zeroed record: empty names and ProgramNumber 0.
  if (p->GetTransportProgramProviderServiceNameLength(index, &ts, &prov, &svc) != S_OK) return r;
  r.tsName.assign(ts, '\0');
  r.provider.assign(prov, '\0');
  r.service.assign(svc, '\0');
  r.info.TransportStreamNameLength = ts;
  // data() on an empty string is not null, so a zero length passes nullptr explicitly.
  r.info.pTransportStreamName = ts ? reinterpret_cast<BYTE*>(r.tsName.data()) : nullptr;
  r.info.ServiceProviderNameLength = prov;
  r.info.pServiceProviderName = prov ? reinterpret_cast<BYTE*>(r.provider.data()) : nullptr;
  r.info.ServiceNameLength = svc;
  r.info.pServiceName = svc ? reinterpret_cast<BYTE*>(r.service.data()) : nullptr;
  p->GetProgramInfo(index, &r.info);
  return r;
}

struct ReadEvent {
  EPG_PROGRAM_INFO info{};
  std::string name, text;
};

inline ReadEvent readEvent(IOrrelSIParser* p, DWORD index) {
  ReadEvent r;
  WORD nameLength = 0, textLength = 0;
  p->GetEPGEventNameAndTextLength(index, &nameLength, &textLength);
  r.name.assign(nameLength, '\0');
  r.text.assign(textLength, '\0');
  r.info.EventNameLength = nameLength;
  r.info.pEventName = nameLength ? reinterpret_cast<BYTE*>(r.name.data()) : nullptr;
  r.info.EventTextLength = textLength;
  r.info.pEventText = textLength ? reinterpret_cast<BYTE*>(r.text.data()) : nullptr;
  p->GetInfomationEPG(index, &r.info);
  return r;
}

// Two pointers in braces cannot become WORDs, so this picks the iterator-range constructor:
// AudioCount 2 yields AudioPID[0] and AudioPID[1].
inline std::vector<WORD> audioPids(const MPEG2_PROGRAM_INFO& i) { return {i.AudioPID, i.AudioPID + i.AudioCount}; }
inline std::vector<DWORD> audioTypes(const MPEG2_PROGRAM_INFO& i) {
  return {i.AudioStreamType, i.AudioStreamType + i.AudioCount};
}

}  // namespace siparser_test
