#include "viewer/core/runtime_scan.h"

#include "viewer/core/quillon_imports.h"

namespace viewer {

DWORD EPGJobKind = 0;
DWORD FullEPGScanDue = 0;

namespace {
constexpr DWORD kNoParsingType = 0xFFFFFFFF;
constexpr DWORD kUhfStart = 473000000;
}  // namespace

DWORD ChannelSIParsingType(DWORD networkType, DWORD networkKind, DWORD frequency) {
  switch (networkType) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 10: case 11:
      return networkType;
    case 12:
      return frequency < kUhfStart ? 12 : 11;
    case 13:
      return networkKind == 0 ? 13 : 11;
    case 17:
      return networkKind == 0 ? 13 : networkKind == 1 ? 11 : 12;
    case 14:
    case 15:
      if (networkKind == 3 || networkKind == 4) return 9;
      return networkKind == 0 ? 13 : networkKind == 1 ? 11 : 12;
    case 16:
      return 14;
    case 18:
      return 15;
    default:
      return kNoParsingType;
  }
}

void SetChannelSIParsingTypes(DWORD networkType, DWORD networkKind, DWORD frequency) {
  const DWORD type = ChannelSIParsingType(networkType, networkKind, frequency);
  if (type != kNoParsingType) QLN_SetChannelSIParsingType(type, 0);
}

}  // namespace viewer
