// Standard MIDI files written by tests: tracks of timed messages (delta ticks, raw bytes) in
// chunks with the header the format gives.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace miditest {

using Bytes = std::vector<std::uint8_t>;

inline void putVlq(Bytes& out, std::uint32_t value) {
  std::uint8_t groups[4];
  int n = 0;
  do {
    groups[n++] = value & 0x7F;
    value >>= 7;
  } while (value != 0 && n < 4);
  while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

inline void putU32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// One track: call message() in order; end() adds the end-of-track meta event.
struct Track {
  Bytes data;
  Track& message(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
    putVlq(data, delta);
    data.insert(data.end(), bytes);
    return *this;
  }
  Track& tempo(std::uint32_t delta, std::uint32_t microsPerQuarter) {
    return message(delta, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microsPerQuarter >> 16),
                           static_cast<std::uint8_t>(microsPerQuarter >> 8), static_cast<std::uint8_t>(microsPerQuarter)});
  }
  Track& end(std::uint32_t delta) { return message(delta, {0xFF, 0x2F, 0x00}); }
};

inline Bytes midiFile(std::uint16_t format, std::uint16_t division, const std::vector<Track>& tracks) {
  Bytes out = {'M', 'T', 'h', 'd'};
  putU32(out, 6);
  for (std::uint16_t v : {format, static_cast<std::uint16_t>(tracks.size()), division}) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  for (const Track& t : tracks) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    putU32(out, static_cast<std::uint32_t>(t.data.size()));
    out.insert(out.end(), t.data.begin(), t.data.end());
  }
  return out;
}

// A piano playing C, E, G, C' a quarter note each at 96 ticks a quarter: the first two at 120 bpm
// (0.5 s each), then the tempo doubles (0.25 s each); 1.5 s in all.
inline Bytes arpeggio() {
  Track t;
  t.tempo(0, 500'000).message(0, {0xC0, 0x00});
  const std::uint8_t notes[] = {60, 64, 67, 72};
  for (int i = 0; i < 4; ++i) {
    if (i == 2) t.tempo(0, 250'000);
    t.message(0, {0x90, notes[i], 100}).message(96, {0x80, notes[i], 0});
  }
  t.end(0);
  return midiFile(0, 96, {t});
}

}  // namespace miditest
