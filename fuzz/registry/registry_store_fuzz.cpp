// Store files are outside input: a hand edit, a disk fault or another program may leave anything
// in them. Loading must keep what it can, never read or write out of bounds, and what it writes
// back must read again without a problem and to the same text.
#include <cstdint>
#include <string_view>

#include "platform/win32/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  win32::RegistryStoreCheck first = win32::checkRegistryStore(text);
  win32::RegistryStoreCheck second = win32::checkRegistryStore(first.canonical);
  if (!second.errors.empty()) __builtin_trap();
  if (second.canonical != first.canonical) __builtin_trap();
  if (second.values != first.values) __builtin_trap();
  return 0;
}
