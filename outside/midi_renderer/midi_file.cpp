#include "outside/midi_renderer/midi_file.h"

#include <algorithm>
#include <map>

namespace midi {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::uint32_t kDefaultTempo = 500'000;  // microseconds per quarter note (120 bpm)
// Past this many events the rest of a file is not read (a long orchestral song has ~100,000).
constexpr std::size_t kMaxEvents = 4'000'000;

// Reads big-endian fields and variable-length quantities within its bytes; a read past the end
// yields zeros and marks the cursor bad, for good.
class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ >= size_; }
  std::size_t left() const { return ok_ ? size_ - pos_ : 0; }
  std::uint8_t byte() {
    if (!ok_ || pos_ >= size_) return fail();
    return data_[pos_++];
  }
  std::uint8_t peek() const { return ok_ && pos_ < size_ ? data_[pos_] : 0; }
  std::uint32_t u16() { return static_cast<std::uint32_t>(byte()) << 8 | byte(); }
  std::uint32_t u32() { return u16() << 16 | u16(); }
  // At most four bytes, as the format allows.
  std::uint32_t vlq() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t b = byte();
      value = value << 7 | (b & 0x7F);
      if (!(b & 0x80)) return value;
    }
    return fail();
  }
  // A cursor over the next `n` bytes, which this one then skips.
  Cursor take(std::size_t n) {
    if (!ok_ || n > size_ - pos_) {
      fail();
      return Cursor(nullptr, 0);
    }
    Cursor part(data_ + pos_, n);
    pos_ += n;
    return part;
  }
  const std::uint8_t* here() const { return data_ + pos_; }

 private:
  std::uint8_t fail() {
    ok_ = false;
    return 0;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Times past a few centuries of song are held there (a damaged file's deltas can add up to more
// than a 64-bit count of 100 ns holds).
std::int64_t heldTime(double time) { return time < 4e18 ? static_cast<std::int64_t>(time) : static_cast<std::int64_t>(4e18); }

struct TickEvent {
  std::uint64_t tick;
  Event event;  // time not yet known
};

// One track's events and tempo changes, up to its end or to where it broke off.
void readTrack(Cursor track, std::vector<TickEvent>& events, std::map<std::uint64_t, std::uint32_t>& tempos,
               std::uint64_t* endTick) {
  std::uint64_t tick = 0;
  std::uint8_t running = 0;
  while (track.ok() && !track.atEnd() && events.size() < kMaxEvents) {
    const std::uint32_t delta = track.vlq();
    if (!track.ok()) break;
    tick += delta;
    std::uint8_t status = track.peek();
    if (status & 0x80) {
      track.byte();
    } else if (running != 0) {
      status = running;
    } else {
      break;  // data without a status: the track is broken from here
    }
    if (status < 0xF0) {
      running = status;
      Event e;
      e.status = status;
      e.data1 = track.byte() & 0x7F;
      if (!hasOneDataByte(status)) e.data2 = track.byte() & 0x7F;
      if (!track.ok()) break;
      events.push_back({tick, std::move(e)});
    } else if (status == 0xF0 || status == 0xF7) {
      running = 0;
      const std::uint32_t length = track.vlq();
      Cursor message = track.take(length);
      if (!track.ok()) break;
      // A complete F0 message goes to the synthesiser; F7 escapes and continuation packets do not.
      if (status == 0xF0 && length > 0 && message.here()[length - 1] == 0xF7) {
        Event e;
        e.status = 0xF0;
        e.sysex.assign(message.here(), message.here() + length - 1);
        events.push_back({tick, std::move(e)});
      }
    } else if (status == 0xFF) {
      running = 0;
      const std::uint8_t type = track.byte();
      const std::uint32_t length = track.vlq();
      Cursor meta = track.take(length);
      if (!track.ok()) break;
      if (type == 0x2F) break;  // end of track
      if (type == 0x51 && length == 3) {
        const std::uint32_t tempo = static_cast<std::uint32_t>(meta.byte()) << 16 | meta.u16();
        if (tempo > 0) tempos[tick] = tempo;
      }
    } else {
      break;  // a real-time or common message has no place in a file
    }
  }
  *endTick = std::max(*endTick, tick);
}

}  // namespace

std::optional<Song> readMidiFile(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size > kMaxMidiFileBytes) return std::nullopt;
  Cursor file(data, size);
  if (file.u32() != 0x4D546864) return std::nullopt;  // "MThd"
  const std::uint32_t headerLength = file.u32();
  if (headerLength < 6) return std::nullopt;
  Cursor header = file.take(headerLength);
  const std::uint32_t format = header.u16();
  const std::uint32_t trackCount = header.u16();
  const std::uint32_t division = header.u16();
  if (!file.ok() || !header.ok() || format > 2 || trackCount == 0 || division == 0) return std::nullopt;

  std::vector<TickEvent> events;
  std::map<std::uint64_t, std::uint32_t> tempos;
  std::uint64_t endTick = 0;
  std::uint32_t tracksRead = 0;
  // Chunks of other kinds are skipped; a cut-off last chunk is read as far as it goes.
  while (tracksRead < trackCount && file.left() >= 8) {
    const std::uint32_t kind = file.u32();
    const std::uint32_t length = file.u32();
    Cursor chunk = file.take(std::min<std::size_t>(length, file.left()));
    if (kind != 0x4D54726B) continue;  // "MTrk"
    readTrack(chunk, events, tempos, &endTick);
    ++tracksRead;
  }
  if (tracksRead == 0) return std::nullopt;

  // Ticks to time: SMPTE divisions count frames and subframes; metrical ones count quarter notes
  // at the tempo of the moment.
  const bool smpte = (division & 0x8000) != 0;
  const int fps = smpte ? -static_cast<std::int8_t>(division >> 8) : 0;
  const int perFrame = static_cast<int>(division & 0xFF);
  if (smpte && (fps <= 0 || perFrame == 0)) return std::nullopt;
  auto timeOf = [&](std::uint64_t tick) -> std::int64_t {
    if (smpte) {
      const double frames = fps == 29 ? 29.97 : fps;
      return heldTime(static_cast<double>(tick) * kTicksPerSecond / (frames * perFrame));
    }
    double time = 0;
    std::uint64_t at = 0;
    std::uint32_t tempo = kDefaultTempo;
    for (const auto& [changeTick, changeTempo] : tempos) {
      if (changeTick >= tick) break;
      time += static_cast<double>(changeTick - at) * tempo * 10 / division;
      at = changeTick;
      tempo = changeTempo;
    }
    time += static_cast<double>(tick - at) * tempo * 10 / division;
    return heldTime(time);
  };

  std::stable_sort(events.begin(), events.end(), [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });
  Song song;
  song.events.reserve(events.size());
  // The tempo map walked once alongside the sorted events.
  double time = 0;
  std::uint64_t at = 0;
  std::uint32_t tempo = kDefaultTempo;
  auto next = tempos.begin();
  auto advanceTo = [&](std::uint64_t tick) {
    if (smpte) {
      time = static_cast<double>(timeOf(tick));
      return;
    }
    for (; next != tempos.end() && next->first <= tick; ++next) {
      time += static_cast<double>(next->first - at) * tempo * 10 / division;
      at = next->first;
      tempo = next->second;
    }
    time += static_cast<double>(tick - at) * tempo * 10 / division;
    at = tick;
  };
  for (TickEvent& e : events) {
    advanceTo(e.tick);
    e.event.time = heldTime(time);
    song.events.push_back(std::move(e.event));
  }
  song.duration = timeOf(endTick);
  return song;
}

}  // namespace midi
