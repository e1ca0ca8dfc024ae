// A broadcast file played as one endless stream, as a tuner would receive the broadcast it stands
// for: on every pass through the file the PCR and the PES time stamps move on by the file's length
// (33-bit wrap kept) and the continuity counters carry on per PID, so a receiver never sees the
// loop. The clock tables (TDT, TOT, STT) carry the time of the clock the player runs on, and the
// guide (EIT) is moved by whole days so that it starts on that clock's day; their CRCs are
// recomputed. The file stays as it is: only the packets handed out are rewritten.
//
// An MPEG-2 picture whose clock is coded in a band of its own (clock_band.h) shows the stream's
// local time on every pass: the band is re-coded for the pass and written in place.
//
// A file is played endlessly when it can be timed: whole packets, and at least two PCRs on one PID
// that give it a plausible rate. Any other file loops byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/clock_band.h"

namespace sim::broadcast {

class LoopedFile {
 public:
  static constexpr std::size_t kPacketSize = 188;

  // The whole packets of `bytes`; nullptr when there are none or one lacks its sync byte.
  static std::shared_ptr<const LoopedFile> fromBytes(std::vector<std::uint8_t> bytes, Network network);
  static std::shared_ptr<const LoopedFile> load(const std::string& path, Network network);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::size_t packets() const { return bytes_.size() / kPacketSize; }
  Network network() const { return network_; }
  // Whether the file is played as one endless stream (see above).
  bool endless() const { return endless_; }
  // Duration of one pass on the 27 MHz clock (0 when not endless).
  std::uint64_t length27MHz() const { return length27_; }
  // Time of packet `packet` since the first on the 27 MHz clock.
  std::uint64_t elapsedAt(std::uint64_t packet) const;
  // The multiplex's rate as its PCR paces it, in bytes a second (0 when not endless): what a
  // receiver tuned to it gets.
  std::uint64_t bytesPerSecond() const;
  // UTC of the file's first clock table, as of the file's first packet (0 when it has none).
  std::int64_t startUtc() const { return startUtc_; }

  // What a pass changes in a packet, in packet order.
  enum class PatchKind : std::uint8_t { kPcr, kPts, kDts, kClockTable, kClockBand, kCaptionClock };
  struct Patch {
    std::uint32_t packet;
    PatchKind kind;
    std::uint8_t at;  // offset in the packet of the field (the section for a clock table, the PES for a caption)
    // A clock band's bytes [from, from + count) at `at` in this packet. A caption's time: its
    // digits at `from` in the PES, `band` its PTS less that of its PID's first caption.
    std::uint8_t count = 0;
    std::uint32_t band = 0, from = 0;
  };
  // The pictures whose clock is coded in a band, in file order.
  struct ClockBand {
    clockband::Layout layout;
    clockband::Mpeg2Coding coding;
    std::uint32_t frame = 0;  // index of the picture in the file, in presentation order
    std::uint32_t rateNum = 0, rateDen = 1;
    std::uint32_t reserved = 0;
  };
  const std::vector<ClockBand>& clockBands() const { return clockBands_; }
  const std::vector<Patch>& patches() const { return patches_; }
  // Continuity steps per pass of each PID (payload packets modulo 16), and the PIDs that step.
  const std::array<std::uint8_t, 8192>& continuitySteps() const { return continuitySteps_; }
  const std::vector<std::uint16_t>& steppingPids() const { return steppingPids_; }

  // The file's bytes with every guide section's event times moved by `days` (CRCs recomputed).
  // The streams of one day share one copy: the last one made is kept.
  std::shared_ptr<const std::vector<std::uint8_t>> guideShiftedBy(std::int64_t days) const;

 private:
  LoopedFile() = default;
  void analyse();
  // Records the clock band of a video PES whose payload bytes lie at `at`, when it has one.
  void findClockBand(const std::vector<std::uint32_t>& at);

  std::vector<std::uint8_t> bytes_;
  Network network_ = Network::IsdbT;
  bool endless_ = false;
  std::uint64_t length27_ = 0;
  std::int64_t startUtc_ = 0;
  std::vector<Patch> patches_;
  std::vector<ClockBand> clockBands_;
  std::array<std::uint8_t, 8192> continuitySteps_{};
  std::vector<std::uint16_t> steppingPids_;
  // File offsets of the bytes of each guide section (a section may span packets).
  std::vector<std::vector<std::uint32_t>> guideSections_;
  mutable std::mutex shiftedMu_;
  mutable std::int64_t shiftedDays_ = 0;
  mutable std::shared_ptr<const std::vector<std::uint8_t>> shifted_;
};

// One receiver's endless stream of a file.
class EndlessStream {
 public:
  // `utcNow`: the clock's time (seconds since 1970, UTC) as the stream starts; the clock tables
  // count on from it with the stream's own time, and the guide starts on its day.
  EndlessStream(std::shared_ptr<const LoopedFile> file, std::int64_t utcNow);

  // The next packet of the stream.
  void next(std::uint8_t* packet);
  // The next `packets` packets of the stream, appended to `out` (copied in runs and rewritten in
  // place: the way to play many at once).
  void append(std::vector<std::uint8_t>& out, std::size_t packets);
  // The stream starts over at the file's first packet with the file's own time stamps and
  // counters: the discontinuity a receiver sees when a broadcast is cut.
  void discontinuityNow(std::int64_t utcNow);
  // The broadcast changes to `file` (a later version of the transport: other tables, services
  // added or gone) where the pass under way ends, with no discontinuity: the time stamps and
  // continuity counters carry on from this pass (the generated files all start their PCR at the
  // same value and their counters at 0), the clock tables and the guide keep the stream's time and
  // days. A later call before that replaces the earlier one.
  void changeFileAtPassEnd(std::shared_ptr<const LoopedFile> file);

  std::uint64_t passes() const { return pass_; }
  std::int64_t guideDayShift() const { return dayShift_; }
  const LoopedFile& file() const { return *file_; }

 private:
  void startOver(std::int64_t utcNow);
  // Moves to the next pass when this one is done.
  void turn();
  // Rewrites packet `index_` of the pass (already copied to `packet`) for this pass.
  void rewrite(std::uint8_t* packet);
  void rewriteClockTable(std::uint8_t* packet, std::size_t at) const;
  // Writes the stream's local time into a caption statement that names the time (CRC recomputed).
  void rewriteCaptionClock(std::uint8_t* packet, const LoopedFile::Patch& at) const;
  // Codes clock band `band` for this pass into bandBytes_.
  void codeClockBand(std::uint32_t band);

  std::shared_ptr<const LoopedFile> file_;
  std::shared_ptr<const LoopedFile> nextFile_;  // changeFileAtPassEnd
  std::shared_ptr<const std::vector<std::uint8_t>> shifted_;  // the file with its guide moved to the stream's days
  std::int64_t anchorUtc_ = 0;
  std::int64_t dayShift_ = 0;
  std::uint64_t index_ = 0;  // next packet of the pass
  std::uint64_t pass_ = 0;
  std::size_t patch_ = 0;  // next patch of the pass
  std::uint64_t shift27_ = 0;  // pass * length, modulo the PCR's range
  std::uint64_t played27_ = 0;  // stream time at the start of this pass (no wrap)
  std::array<std::uint8_t, 8192> continuityShift_{};
  static constexpr std::uint32_t kNoBand = ~std::uint32_t{0};
  std::uint32_t bandCoded_ = kNoBand;  // the band bandBytes_ holds for this pass
  std::vector<std::uint8_t> bandBytes_;
};

}  // namespace sim::broadcast
