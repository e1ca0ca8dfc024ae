// Broadcast text as it arrives from the air: any bytes through ConvertString as ARIB 8-unit code
// (location 1) and as DVB text (location 3), with exactly the buffer sizes a caller must give.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "viewer/core/broadcast_text.h"
#include "viewer/core/language.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const WORD length = static_cast<WORD>(size > 0xFFFF ? 0xFFFF : size);
  // Exact-size heap copies, so a read or write one past any buffer is caught.
  std::vector<BYTE> input(data, data + length);
  for (DWORD location : {1u, 3u}) {
    viewer::IsdbtLocation = location;
    std::vector<BYTE> scratch(length + 2u);
    std::vector<WCHAR> output(length + 2u);
    viewer::ConvertString(input.data(), length, scratch.data(), output.data());
    if (output[length + 1] != 0) __builtin_trap();  // always terminated
    if (length > 0 && std::memcmp(input.data(), data, length) != 0) __builtin_trap();  // the input is left alone
  }
  return 0;
}
