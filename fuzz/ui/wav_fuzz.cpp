// WAV files: the reader stays inside the bytes and hands out whole frames of a usable format.
#include <cstdint>
#include <cstdlib>

#include "platform/ui/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto sound = ui::parseWav(data, size);
  if (!sound) return 0;
  const std::size_t frame = static_cast<std::size_t>(sound->channels) * sound->bitsPerSample / 8;
  if (frame == 0 || sound->samples.size() % frame != 0 || sound->samples.size() > size) std::abort();
  return 0;
}
