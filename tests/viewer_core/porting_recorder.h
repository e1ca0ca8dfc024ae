// A stand-in for the porting layer's list callbacks: each call is recorded, and the record and
// program callbacks also fill the in-memory lists as the real windows do.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace viewertest {

struct PortingCall {
  std::string name;
  DWORD a = 0;  // flag, value, or logical channel
  WORD virtualChannel = 0;
  std::u16string text;  // media path, site name
};

std::vector<PortingCall>& portingCalls();

}  // namespace viewertest
