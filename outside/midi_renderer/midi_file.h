// Standard MIDI files (formats 0, 1 and 2) read into one list of timed events for the MIDI
// renderer: every track's channel messages and system-exclusive messages, merged in time order,
// with their times in 100-ns units from the start worked out from the file's division and its tempo
// changes; and the song's length, up to the last track's end.
//
// The file is outside input: it is read through one bounded cursor, a track whose data runs out or
// breaks off (a missing status, a length past its chunk) ends where it broke, and a file without a
// header or a track is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace midi {

struct Event {
  std::int64_t time = 0;  // 100 ns from the start of the song
  std::uint8_t status = 0;  // a channel message (0x80-0xEF) or 0xF0 for system exclusive
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::vector<std::uint8_t> sysex;  // the message's bytes between F0 and F7 (0xF0 only)
};

struct Song {
  std::vector<Event> events;  // in time order; equal times keep the file's order
  std::int64_t duration = 0;  // 100 ns
};

// Files larger than this are refused: General MIDI songs are a few hundred kilobytes at most.
inline constexpr std::size_t kMaxMidiFileBytes = 16u << 20;

std::optional<Song> readMidiFile(const std::uint8_t* data, std::size_t size);

// Channel messages with one data byte (program change, channel pressure); the others have two.
inline bool hasOneDataByte(std::uint8_t status) { return (status & 0xE0) == 0xC0; }

}  // namespace midi
