// MultiByteToWideChar on arbitrary bytes: language files and broadcast texts reach it unchecked.
// The first byte picks the code page, the second the flags; the rest is the text. Checks that
// the size query and the conversion agree, that the result fits what was asked, and that the
// way back (WideCharToMultiByte) holds up on whatever came out.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/win32/codepage.h"

namespace {

constexpr UINT kPages[] = {CP_ACP, CP_OEMCP, 932,   936,   949,   950,   1252,  28591, 28592, 28593,
                           28594,  28595,    28596, 28597, 28598, 28599, 28602, 28603, 28605, 65001};
constexpr DWORD kFlags[] = {0, MB_PRECOMPOSED, MB_COMPOSITE, MB_ERR_INVALID_CHARS, MB_COMPOSITE | MB_ERR_INVALID_CHARS};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const UINT cp = kPages[data[0] % std::size(kPages)];
  const DWORD flags = kFlags[data[1] % std::size(kFlags)];
  const char* text = reinterpret_cast<const char*>(data + 2);
  const int length = static_cast<int>(size - 2);
  if (length == 0) return 0;
  const int needed = MultiByteToWideChar(cp, flags, text, length, nullptr, 0);
  if (needed < 0) std::abort();
  if (needed == 0) return 0;
  std::vector<WCHAR> wide(static_cast<std::size_t>(needed));
  if (MultiByteToWideChar(cp, flags, text, length, wide.data(), needed) != needed) std::abort();
  // One unit short must fail and leave the buffer alone.
  std::vector<WCHAR> shortBuffer(static_cast<std::size_t>(needed - 1) + 1, u'#');
  if (needed > 1 && MultiByteToWideChar(cp, flags, text, length, shortBuffer.data(), needed - 1) != 0) std::abort();
  for (WCHAR c : shortBuffer) {
    if (c != u'#') std::abort();
  }
  const int back = WideCharToMultiByte(cp, 0, wide.data(), needed, nullptr, 0, nullptr, nullptr);
  if (back > 0) {
    std::vector<char> bytes(static_cast<std::size_t>(back));
    if (WideCharToMultiByte(cp, 0, wide.data(), needed, bytes.data(), back, nullptr, nullptr) != back) std::abort();
  }
  return 0;
}
