// GUID text comes from stored registrations and property bags: it must never be trusted.
#include <cstdint>
#include <string_view>

#include "platform/win32/guid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto g = win32::parseGuid(text)) {
    if (win32::parseGuid(win32::formatGuid(*g)) != g) __builtin_trap();
  }
  return 0;
}
