// Arbitrary bytes through the text-stream renderer's sample intake: byte 0 chooses the chunk size
// the rest is cut into (packets split across calls included), byte 1 whether every 188-byte
// packet gets its sync byte (so the decoders see most inputs) or, with bit 1 and no sync bytes,
// whether every chunk is a caption PES payload (data identifier 0x80, private stream 0xFF). Every
// due page is painted small.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/text_stream_renderer/caption_page.h"
#include "platform/ui/application.h"

// fontconfig keeps its configuration and Qt's font database loads until exit (Qt never calls
// FcFini): not a leak of the renderer.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ui::ensureApplication();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0] * 3;
  const bool sync = (data[1] & 1) != 0;
  const bool payloads = !sync && (data[1] & 2) != 0;
  std::vector<std::uint8_t> stream(data + 2, data + size);
  if (sync)
    for (std::size_t at = 0; at < stream.size(); at += 188) stream[at] = 0x47;
  if (payloads)
    for (std::size_t at = 0; at + 1 < stream.size(); at += chunk) {
      stream[at] = 0x80;
      stream[at + 1] = 0xFF;
    }
  tsr::CaptionPage page;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const std::size_t n = std::min(chunk, stream.size() - at);
    if (page.takeSample(stream.data() + at, n) && !page.empty()) page.paint(96, 54);
  }
  return 0;
}
