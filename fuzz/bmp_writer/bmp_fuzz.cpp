// Arbitrary bytes as the packed DIB that still capture writes: the header must describe a picture
// inside the block or nothing is written; what is written is the file header and the block's
// own bytes, never more than it holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "medialib/bitmap_file.h"
#include "platform/win32/status.h"

namespace {

std::string g_path;
std::u16string g_platformPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = "/tmp/bmp_writer_fuzz_" + std::to_string(::getpid()) + ".bmp";
  for (char c : g_path) g_platformPath.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const HRESULT hr = medialib::WritePackedDibToBitmapFile(g_platformPath.c_str(), data, size);
  struct stat st {};
  const bool exists = ::stat(g_path.c_str(), &st) == 0;
  if (SUCCEEDED(hr) != exists) std::abort();
  if (exists) {
    if (static_cast<std::size_t>(st.st_size) > size + 14) std::abort();
    ::unlink(g_path.c_str());
  }
  return 0;
}
