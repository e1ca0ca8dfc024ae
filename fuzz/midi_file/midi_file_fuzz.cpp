// Input: a whole standard MIDI file.
#include <cstdint>

#include "outside/midi_renderer/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto song = midi::readMidiFile(data, size);
  if (song) {
    std::int64_t last = 0;
    for (const midi::Event& e : song->events) {
      if (e.time < last) __builtin_trap();  // events leave in time order
      last = e.time;
    }
  }
  return 0;
}
