// The bridge's transport-stream feed: what its TS ports deliver into the one bulk IN pipe.
//
// Each port whose tuner reports lock (a per-port source hook says so) streams the transport stream
// on air at its tuned frequency: the simulated broadcast's file for that frequency when the
// catalogue lists one, played as one endless stream on the platform clock's date
// (sim/broadcast/endless_stream.h), else a numbered synthetic stream whose packets say port,
// frequency and sequence. The ports are multiplexed packet by packet, round robin over the streaming ports in
// port order, or, when the ports stream at their own rates, each in proportion to its rate (a smooth
// weighted round robin); each packet's first byte is replaced by the port's tag when its sync-byte mode says
// so, and a port whose PID table filters lets only its listed PIDs through. The pipe is a byte
// stream: a read takes what it asks for, and a packet cut by the end of a read continues the next.
//
// Faults a test throws: a start offset (filler bytes before the first packet, so every read is
// misaligned), odd read lengths, bad tags, no data at all, and a discontinuity of a port's
// broadcast stream.
//
// Not thread-safe: the bridge model calls it under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/endless_stream.h"

namespace sim {

inline constexpr std::size_t kTsPacketSize = 188;
using TsPacket = std::array<std::uint8_t, kTsPacketSize>;

// What a port's tuner reports: lock, and what it is tuned to (tsid 0: any stream there).
struct PortTuning {
  bool locked = false;
  std::uint32_t frequencyKHz = 0;
  std::uint16_t tsid = 0;
};
// Asked whenever the feed needs to know; it must not call back into the bridge.
using PortSource = std::function<PortTuning()>;

// The registers of one TS port that shape its output.
struct PortRegisters {
  bool enabled = false;
  std::optional<std::uint8_t> tag;  // replaces byte 0; none: packets keep 0x47
  bool pidFiltering = false;
  std::vector<std::uint16_t> passedPids;  // the valid entries of its PID table
};

// Synthetic packets: PID kSyntheticPidBase + port, payload only, the continuity counter counting;
// the payload holds a mark, the port, the frequency, the tsid, the sequence number and a fill that
// depends on the sequence (so a torn or mixed packet does not parse).
inline constexpr std::uint16_t kSyntheticPidBase = 0x0100;
struct SyntheticPacketInfo {
  int port = 0;
  std::uint32_t frequencyKHz = 0;
  std::uint16_t tsid = 0;
  std::uint32_t sequence = 0;
};
TsPacket buildSyntheticPacket(const SyntheticPacketInfo& info);
// Byte 0 (sync byte or tag) is not looked at.
std::optional<SyntheticPacketInfo> parseSyntheticPacket(std::span<const std::uint8_t> packet);

class TsFeed {
 public:
  static constexpr int kPorts = 5;
  // Bytes of the start offset's filler; no port's tag.
  static constexpr std::uint8_t kFiller = 0xFF;
  // Catalogue entries within this distance of the tuned frequency are on air there.
  static constexpr std::uint64_t kToleranceHz = 1'000'000;

  TsFeed();

  void setSource(int port, PortSource source);
  // Folder of catalogue.txt and its files; empty: synthetic streams only.
  void setBroadcastFolder(std::string folder);

  void setStartOffset(std::size_t bytes);
  // The next `count` reads deliver `bytes` bytes (capped at the read's size).
  void setOddLengths(int count, std::size_t bytes);
  // The next `count` packets carry `tag` in place of their port's tag.
  void setBadTags(int count, std::uint8_t tag);
  void setNoData(bool on);
  // Sent next on `port`, ahead of its stream (tag and PID filter apply).
  void injectPacket(int port, const TsPacket& packet);
  // The broadcast stream of `port` starts over at its file's first packet with the file's own
  // time stamps and continuity counters, as a cut in the broadcast would look to a receiver.
  void discontinuityNow(int port);
  // The transport the catalogue lists as `catalogueFile` changes version on air: from now on it is
  // `file` (a file of the same folder, e.g. sim::broadcast::kUhf26SecondVersionFile). A port that
  // plays it turns to the new file where the file's pass under way ends, with no discontinuity
  // (EndlessStream::changeFileAtPassEnd); a port that tunes to it later starts with it. False when
  // the file is not a stream.
  bool airVersion(std::string_view catalogueFile, const std::string& file);
  // The bridge's FIFO flush: a packet part waiting for the next read is dropped.
  void flush();

  // Ports that stream now: enabled and locked.
  int streamingPorts(const std::array<PortRegisters, kPorts>& registers);
  // Each port at its own rate: a broadcast at its multiplex's rate, as its PCR paces it, a synthetic
  // stream (which has no PCR) or a file that cannot be timed at `syntheticBytesPerSecond`; the
  // ports share the pipe in proportion. 0: every port at one rate, round robin.
  void setOwnRates(std::uint64_t syntheticBytesPerSecond);
  // The sum of the streaming ports' own rates (after following their tuning), in bytes a second.
  std::uint64_t streamBytesPerSecond(const std::array<PortRegisters, kPorts>& registers);
  // Up to `maxBytes` of the multiplex (empty when nothing streams or no data is switched on), in
  // `into`'s room (a spent read's, so that a stream of reads does not allocate each one anew).
  std::vector<std::uint8_t> read(std::size_t maxBytes, const std::array<PortRegisters, kPorts>& registers,
                                 std::vector<std::uint8_t> into = {});
  // Packets of each port that left the bridge.
  std::uint64_t packetsSent(int port) const { return ports_.at(port).sent; }

 private:
  struct Port {
    PortSource source;
    std::optional<PortTuning> current;  // what the stream below belongs to
    std::optional<broadcast::EndlessStream> broadcast;  // the file on air there, if any
    std::string catalogueFile;  // the catalogue entry it plays ("" when none)
    std::uint64_t position = 0;  // synthetic packets sent so far
    std::deque<TsPacket> injected;
    std::uint64_t sent = 0;
    std::int64_t credit = 0;  // the weighted round robin's running credit
  };
  // Follows a change of tuning: a new frequency or stream starts its stream from the beginning.
  void retune(Port& port, const PortTuning& tuning);
  void nextPacket(int index, TsPacket& packet);
  // The port's own rate (setOwnRates); call after retune.
  std::uint64_t ownRate(const Port& port) const;
  // The port that sends the next packet of the multiplex.
  int nextPort(const std::array<bool, kPorts>& active);
  // The file on air at the tuning (and its catalogue entry's file name into `entry`).
  std::shared_ptr<const broadcast::LoopedFile> broadcastFile(const PortTuning& tuning, std::string* entry);
  std::shared_ptr<const broadcast::LoopedFile> loadFile(const std::string& path, broadcast::Network network);

  std::array<Port, kPorts> ports_;
  std::string folder_;
  bool catalogueTried_ = false;
  std::optional<broadcast::Catalogue> catalogue_;
  std::map<std::string, std::shared_ptr<const broadcast::LoopedFile>> files_;
  std::map<std::string, std::string, std::less<>> versions_;  // airVersion: catalogue file -> file on air
  std::vector<std::uint8_t> pending_;  // bytes produced and not yet read
  int rotor_ = kPorts - 1;  // the port that sent last
  std::size_t startOffset_ = 0;
  // At own rates: bytes of the multiplex's time the reads stood for that no packet has taken yet
  // (below 0: the part of the last packet a read carried over).
  std::int64_t owed_ = 0;
  int oddCount_ = 0;
  std::size_t oddBytes_ = 0;
  int badTagCount_ = 0;
  std::uint8_t badTag_ = 0;
  bool noData_ = false;
  std::uint64_t syntheticRate_ = 0;  // setOwnRates; 0: one rate for all
};

}  // namespace sim
