// Standard MIDI files read into timed events: times from the division and the tempo map across
// tracks, running status, system-exclusive messages, SMPTE divisions, and damaged files that end
// where they break or are refused.
#include <gtest/gtest.h>

#include "outside/midi_renderer/midi_file.h"
#include "tests/midi_renderer/midi_writer.h"

namespace {

using miditest::Bytes;
using miditest::midiFile;
using miditest::Track;

constexpr std::int64_t kMs = 10'000;

std::optional<midi::Song> read(const Bytes& b) { return midi::readMidiFile(b.data(), b.size()); }

TEST(MidiFile, TimesFollowTheTempoMapOfEveryTrack) {
  const auto song = read(miditest::arpeggio());
  ASSERT_TRUE(song);
  EXPECT_EQ(song->duration, 1500 * kMs);
  ASSERT_EQ(song->events.size(), 9u);  // the program and four notes on and off
  EXPECT_EQ(song->events[0].status, 0xC0);
  const std::int64_t noteOns[] = {0, 500 * kMs, 1000 * kMs, 1250 * kMs};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(song->events[1 + 2 * i].status, 0x90);
    EXPECT_EQ(song->events[1 + 2 * i].time, noteOns[i]) << i;
  }

  // Format 1: the tempo in the first track times the notes of the second; events of both merge
  // in time order, the first track's first at equal times.
  Track tempo;
  tempo.tempo(0, 1'000'000).end(96);
  Track notes;
  notes.message(48, {0x91, 60, 90}).message(0, {61, 90}).message(48, {0x81, 60, 0}).end(48);
  const auto merged = read(midiFile(1, 96, {tempo, notes}));
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->events.size(), 3u);
  EXPECT_EQ(merged->events[0].time, 500 * kMs);
  EXPECT_EQ(merged->events[1].status, 0x91) << "running status";
  EXPECT_EQ(merged->events[1].data1, 61);
  EXPECT_EQ(merged->events[2].time, 1000 * kMs);
  EXPECT_EQ(merged->duration, 1500 * kMs);
}

TEST(MidiFile, SysexAndSmpteDivisionsAreRead) {
  Track t;
  t.message(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})  // General MIDI on
      .message(0, {0xF7, 0x01, 0x42})                       // an escape: not for the synthesiser
      .message(50, {0x90, 60, 100})
      .end(50);
  // 25 frames a second, 40 ticks a frame: a millisecond a tick.
  const auto song = read(midiFile(0, static_cast<std::uint16_t>(0xE7 << 8 | 40), {t}));
  ASSERT_TRUE(song);
  ASSERT_EQ(song->events.size(), 2u);
  EXPECT_EQ(song->events[0].status, 0xF0);
  EXPECT_EQ(song->events[0].sysex, (std::vector<std::uint8_t>{0x7E, 0x7F, 0x09, 0x01}));
  EXPECT_EQ(song->events[1].time, 50 * kMs);
  EXPECT_EQ(song->duration, 100 * kMs);
}

TEST(MidiFile, ADamagedTrackEndsWhereItBreaksAndAFileWithoutTracksIsRefused) {
  Track t;
  t.message(0, {0x90, 60, 100}).message(96, {0x80, 60, 0}).message(96, {0x90, 62});  // cut off mid-message
  Bytes cut = midiFile(0, 96, {t});
  auto song = read(cut);
  ASSERT_TRUE(song);
  EXPECT_EQ(song->events.size(), 2u);

  const struct {
    const char* name;
    Bytes bytes;
  } kRefused[] = {
      {"no header", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}},
      {"a header cut short", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}},
      {"no track", midiFile(0, 96, {})},
      {"division zero", midiFile(0, 0, {t})},
      {"no track chunk", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'X', 'X'}},
  };
  for (const auto& r : kRefused) EXPECT_FALSE(read(r.bytes)) << r.name;

  // Data before any status, and a status that has no place in a file, end the track there.
  Track noStatus;
  noStatus.message(0, {60, 100});
  song = read(midiFile(0, 96, {noStatus}));
  ASSERT_TRUE(song);
  EXPECT_TRUE(song->events.empty());
  Track realtime;
  realtime.message(0, {0x90, 60, 100}).message(10, {0xF8}).message(0, {0x80, 60, 0});
  song = read(midiFile(0, 96, {realtime}));
  ASSERT_TRUE(song);
  EXPECT_EQ(song->events.size(), 1u);

  // A chunk length beyond the file: read as far as the file goes.
  Bytes longer = midiFile(0, 96, {t});
  longer[21] = 0x7F;
  EXPECT_TRUE(read(longer));
}

}  // namespace
