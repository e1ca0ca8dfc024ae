/*
 * Turns the tunings and registers of a set of ports into one multiplexed byte stream, handed out
 * in pieces by read(). For each enabled port with a source, read() asks for the tuning, lets
 * retune() set up a broadcast or synthetic stream, then has nextPort() choose the sender and
 * nextPacket() produce its packet. PID filtering and tagging come after that. Three pieces of
 * state link successive reads: pending_ holds the cut end of a packet, rotor_ the last sender, and
 * owed_ the multiplex time not yet spent. retune() must run before ownRate() or nextPacket(),
 * which rely on the stream it prepares.
 */
#include "sim/bridge/ts_feed.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/clock.h"

namespace sim {

namespace {

constexpr std::uint8_t kSync = 0x47;
constexpr std::array<std::uint8_t, 4> kSyntheticMark{'S', 'I', 'M', 'T'};
// Payload layout of a synthetic packet.
constexpr std::size_t kMarkAt = 4;
constexpr std::size_t kPortAt = 8;
constexpr std::size_t kFrequencyAt = 9;
constexpr std::size_t kTsidAt = 13;
constexpr std::size_t kSequenceAt = 15;
constexpr std::size_t kFillAt = 19;

// Most significant byte first: 473143 (0x00073837) in 4 bytes becomes 00 07 38 37.
void putBe(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

std::uint32_t getBe(const std::uint8_t* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | at[i];
  return value;
}

// Wraps modulo 256. Sequence 3 at offset 19 gives 21 + 19 = 40; the next sequence gives 47 there,
// so bytes of neighbouring packets cannot be exchanged unnoticed.
std::uint8_t fillByte(std::uint32_t sequence, std::size_t i) { return static_cast<std::uint8_t>(sequence * 7 + i); }

// The mask drops the three flag bits that share byte 1 with the top of the 13-bit PID.
std::uint16_t pidOf(const TsPacket& packet) { return static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]); }

bool sameStream(const PortTuning& a, const PortTuning& b) { return a.frequencyKHz == b.frequencyKHz && a.tsid == b.tsid; }

// The platform clock's wall time in seconds since 1970 (the virtual clock's in tests).
std::int64_t utcNow() {
  // Division rounds toward zero, so a negative remainder takes one more second off to get the
  // floor: one tick before 1970 gives -1, not 0.
  const std::int64_t ticks = win32::systemTimeNow() - win32::kUnixEpochAsFileTime;
  return ticks / win32::kTicksPerSecond - (ticks % win32::kTicksPerSecond < 0 ? 1 : 0);
}

}  // namespace

TsPacket buildSyntheticPacket(const SyntheticPacketInfo& info) {
  TsPacket p{};
  const std::uint16_t pid = static_cast<std::uint16_t>(kSyntheticPidBase + info.port);
  p[0] = kSync;
  p[1] = static_cast<std::uint8_t>(pid >> 8);
  p[2] = static_cast<std::uint8_t>(pid);
  p[3] = static_cast<std::uint8_t>(0x10 | (info.sequence & 0x0F));  // payload only, continuity counter
  std::copy(kSyntheticMark.begin(), kSyntheticMark.end(), p.begin() + kMarkAt);
  p[kPortAt] = static_cast<std::uint8_t>(info.port);
  putBe(&p[kFrequencyAt], info.frequencyKHz, 4);
  putBe(&p[kTsidAt], info.tsid, 2);
  putBe(&p[kSequenceAt], info.sequence, 4);
  for (std::size_t i = kFillAt; i < kTsPacketSize; ++i) p[i] = fillByte(info.sequence, i);
  return p;
}

std::optional<SyntheticPacketInfo> parseSyntheticPacket(std::span<const std::uint8_t> packet) {
  // The fixed offsets below are read without further bounds checks, so the size has to be settled
  // first.
  if (packet.size() != kTsPacketSize) return std::nullopt;
  if (!std::equal(kSyntheticMark.begin(), kSyntheticMark.end(), packet.begin() + kMarkAt)) return std::nullopt;
  SyntheticPacketInfo info;
  info.port = packet[kPortAt];
  info.frequencyKHz = getBe(&packet[kFrequencyAt], 4);
  info.tsid = static_cast<std::uint16_t>(getBe(&packet[kTsidAt], 2));
  info.sequence = getBe(&packet[kSequenceAt], 4);
  if (info.port >= TsFeed::kPorts) return std::nullopt;
  const std::uint16_t pid = static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
  // Header and payload state the port and the low four sequence bits independently; a header
  // joined to another packet's payload fails here.
  if (pid != kSyntheticPidBase + info.port || (packet[3] & 0x0F) != (info.sequence & 0x0F)) return std::nullopt;
  for (std::size_t i = kFillAt; i < kTsPacketSize; ++i)
    if (packet[i] != fillByte(info.sequence, i)) return std::nullopt;
  return info;
}

TsFeed::TsFeed() : folder_(broadcast::defaultBroadcastFolder()) {}

void TsFeed::setSource(int port, PortSource source) {
  Port& p = ports_.at(port);
  p.source = std::move(source);
  // Forgetting the tuning makes the next retune() build a new stream even if the new source
  // reports the same frequency and tsid.
  p.current.reset();
}

void TsFeed::setBroadcastFolder(std::string folder) {
  folder_ = std::move(folder);
  // The catalogue is loaded on first need and a failed load is not repeated, so a new folder has
  // to clear this mark along with the files and versions that belonged to the old one.
  catalogueTried_ = false;
  catalogue_.reset();
  files_.clear();
  versions_.clear();
  for (Port& p : ports_) p.current.reset();
}

void TsFeed::setStartOffset(std::size_t bytes) { startOffset_ = bytes; }

void TsFeed::setOddLengths(int count, std::size_t bytes) {
  oddCount_ = std::max(count, 0);
  oddBytes_ = bytes;
}

void TsFeed::setBadTags(int count, std::uint8_t tag) {
  badTagCount_ = std::max(count, 0);
  badTag_ = tag;
}

void TsFeed::setNoData(bool on) { noData_ = on; }

void TsFeed::injectPacket(int port, const TsPacket& packet) { ports_.at(port).injected.push_back(packet); }

void TsFeed::discontinuityNow(int port) {
  Port& p = ports_.at(port);
  if (p.broadcast) p.broadcast->discontinuityNow(utcNow());
}

bool TsFeed::airVersion(std::string_view catalogueFile, const std::string& file) {
  if (folder_.empty() || file.empty() || file.find('/') != std::string::npos) return false;
  if (!catalogueTried_) {
    catalogueTried_ = true;
    catalogue_ = broadcast::Catalogue::load(folder_);
  }
  if (!catalogue_) return false;
  const broadcast::CatalogueEntry* entry = nullptr;
  for (const broadcast::CatalogueEntry& e : catalogue_->entries())
    if (e.file == catalogueFile) entry = &e;
  if (entry == nullptr) return false;
  // Loaded before anything is recorded: on failure the version map and the playing ports stay as
  // they were.
  auto aired = loadFile(folder_ + "/" + file, entry->network);
  if (!aired) return false;
  // The key stays the catalogue's name, not the version now on air, so a later change is asked for
  // under the same name.
  versions_[std::string(catalogueFile)] = file;
  for (Port& p : ports_)
    if (p.broadcast && p.catalogueFile == catalogueFile) p.broadcast->changeFileAtPassEnd(aired);
  return true;
}

void TsFeed::flush() { pending_.clear(); }

int TsFeed::streamingPorts(const std::array<PortRegisters, kPorts>& registers) {
  int n = 0;
  for (int i = 0; i < kPorts; ++i)
    if (registers[i].enabled && ports_[i].source && ports_[i].source().locked) ++n;
  return n;
}

void TsFeed::setOwnRates(std::uint64_t syntheticBytesPerSecond) { syntheticRate_ = syntheticBytesPerSecond; }

std::uint64_t TsFeed::ownRate(const Port& port) const {
  if (port.broadcast && port.broadcast->file().endless()) return port.broadcast->file().bytesPerSecond();
  return syntheticRate_;
}

std::uint64_t TsFeed::streamBytesPerSecond(const std::array<PortRegisters, kPorts>& registers) {
  std::uint64_t sum = 0;
  for (int i = 0; i < kPorts; ++i) {
    // An empty std::function throws when called, so the source is tested before it is asked.
    if (!registers[i].enabled || !ports_[i].source) continue;
    const PortTuning tuning = ports_[i].source();
    if (!tuning.locked) continue;
    retune(ports_[i], tuning);
    sum += ownRate(ports_[i]);
  }
  return sum;
}

// At least one port must be active: otherwise the round robin would not end and the weighted
// branch would index with -1. With weights 3 and 1 on ports 0 and 1, the credits before paying are
// 3/1, 2/2, 1/3 and 4/0, so the order is 0, 0, 1, 0 and both credits are back at 0.
int TsFeed::nextPort(const std::array<bool, kPorts>& active) {
  if (syntheticRate_ == 0) {
    do rotor_ = (rotor_ + 1) % kPorts;
    while (!active[rotor_]);
    return rotor_;
  }
  // Each streaming port earns its rate in packets a second; the richest sends and pays the sum.
  // Over a second every port has sent its own rate, evenly spread.
  std::int64_t total = 0;
  int best = -1;
  for (int i = 0; i < kPorts; ++i) {
    Port& p = ports_[i];
    if (!active[i]) {
      // A port that stops streaming gives up its credit or debt, so it starts level when it comes
      // back.
      p.credit = 0;
      continue;
    }
    // At least 1, since a rate under 188 bytes a second would divide to 0 and the port would earn
    // no turn.
    const auto weight = static_cast<std::int64_t>(std::max<std::uint64_t>(ownRate(p) / kTsPacketSize, 1));
    p.credit += weight;
    total += weight;
    // Strictly greater, so a tie goes to the lower port.
    if (best < 0 || p.credit > ports_[best].credit) best = i;
  }
  ports_[best].credit -= total;
  rotor_ = best;
  return best;
}

std::shared_ptr<const broadcast::LoopedFile> TsFeed::loadFile(const std::string& path, broadcast::Network network) {
  auto cached = files_.find(path);
  if (cached != files_.end()) return cached->second;
  // Whole packets only; a file that does not start each packet with a sync byte is no stream.
  auto file = broadcast::LoopedFile::load(path, network);
  // A null result is cached as well, so a file that failed to load is not tried again until the
  // folder is set anew.
  files_[path] = file;
  return file;
}

std::shared_ptr<const broadcast::LoopedFile> TsFeed::broadcastFile(const PortTuning& tuning, std::string* entry) {
  if (folder_.empty()) return nullptr;
  if (!catalogueTried_) {
    catalogueTried_ = true;
    catalogue_ = broadcast::Catalogue::load(folder_);
  }
  if (!catalogue_) return nullptr;
  // Widened before multiplying, because kHz times 1000 can exceed 32 bits.
  const std::uint64_t tunedHz = std::uint64_t{tuning.frequencyKHz} * 1000;
  for (const broadcast::CatalogueEntry& e : catalogue_->entries()) {
    const std::uint64_t f = e.tunerFrequencyHz();
    const std::uint64_t distance = f > tunedHz ? f - tunedHz : tunedHz - f;
    // The first entry in catalogue order that fits wins, not the nearest one. The distance limit
    // is inclusive.
    if (distance > kToleranceHz || (tuning.tsid != 0 && tuning.tsid != e.tsid)) continue;
    *entry = e.file;
    const auto version = versions_.find(e.file);
    return loadFile(version != versions_.end() ? folder_ + "/" + version->second : catalogue_->path(e), e.network);
  }
  return nullptr;
}

void TsFeed::retune(Port& port, const PortTuning& tuning) {
  // Lock is not compared. Callers skip an unlocked port without touching its stream, so one that
  // regains lock on the same tuning carries on where it stopped.
  if (port.current && sameStream(*port.current, tuning)) return;
  port.current = tuning;
  port.broadcast.reset();
  port.catalogueFile.clear();
  if (auto file = broadcastFile(tuning, &port.catalogueFile)) port.broadcast.emplace(std::move(file), utcNow());
  port.position = 0;
}

void TsFeed::nextPacket(int index, TsPacket& packet) {
  Port& port = ports_[index];
  // Injected packets go first and do not advance the broadcast or the synthetic sequence, which
  // resume without a gap.
  if (!port.injected.empty()) {
    packet = port.injected.front();
    port.injected.pop_front();
    return;
  }
  if (port.broadcast) {
    port.broadcast->next(packet.data());
    return;
  }
  const std::uint64_t n = port.position++;
  packet = buildSyntheticPacket({index, port.current->frequencyKHz, port.current->tsid, static_cast<std::uint32_t>(n)});
}

std::vector<std::uint8_t> TsFeed::read(std::size_t maxBytes, const std::array<PortRegisters, kPorts>& registers,
                                       std::vector<std::uint8_t> into) {
  // Leaves before any state changes, so leftover bytes and fault counters survive the silence.
  if (noData_ || maxBytes == 0) return {};
  std::array<bool, kPorts> active{};
  bool any = false;
  int activeCount = 0;
  for (int i = 0; i < kPorts; ++i) {
    if (!registers[i].enabled || !ports_[i].source) continue;
    const PortTuning tuning = ports_[i].source();
    if (!tuning.locked) continue;
    retune(ports_[i], tuning);
    active[i] = any = true;
    ++activeCount;
  }
  // Bytes left from an earlier read are still delivered after the last port has stopped.
  if (!any && pending_.empty()) return {};
  if (any && startOffset_ > 0) {
    pending_.insert(pending_.end(), startOffset_, kFiller);
    startOffset_ = 0;
  }
  const std::size_t want = oddCount_ > 0 ? std::min(oddBytes_, maxBytes) : maxBytes;
  // Time without a streaming port is not made up later.
  if (!any) owed_ = 0;
  // Two reads of 1000 bytes from an unfiltered port: the first makes 6 packets (1128 bytes),
  // leaving owed_ at -128 and 128 bytes pending. The second raises it to 872, makes 5 packets and
  // ends at -68 with 68 bytes pending.
  if (any && syntheticRate_ != 0) owed_ += static_cast<std::int64_t>(want);
  // What an earlier read left over comes first; packets are made straight into the read's bytes
  // and only the part of the last one that does not fit waits for the next read.
  std::vector<std::uint8_t> out = std::move(into);
  out.clear();
  out.reserve(want);
  // If the read has room beyond these bytes, pending_ is now empty, so the packet cut at the end
  // of the loop below cannot land behind older bytes.
  const std::size_t carried = std::min(want, pending_.size());
  out.insert(out.end(), pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(carried));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(carried));
  // One port alone on a broadcast, nothing filtered or thrown in: its stream in runs of whole
  // packets, tagged in place.
  if (activeCount == 1 && badTagCount_ == 0) {
    int only = 0;
    while (!active[only]) ++only;
    Port& port = ports_[only];
    const PortRegisters& r = registers[only];
    // Rounded down; the loop below fills the remainder with a packet that may be cut.
    const std::size_t whole = (want - out.size()) / kTsPacketSize;
    if (port.broadcast && port.injected.empty() && !r.pidFiltering && whole > 0) {
      const std::size_t first = out.size();
      port.broadcast->append(out, whole);
      if (syntheticRate_ != 0) owed_ -= static_cast<std::int64_t>(whole * kTsPacketSize);
      const std::uint8_t sync = r.tag.value_or(kSync);
      for (std::size_t at = first; at < out.size(); at += kTsPacketSize) out[at] = sync;
      port.sent += whole;
      // Keeps the round robin in step, so the turn passes to the next port if another one starts.
      rotor_ = only;
    }
  }
  // At their own rates a read stands for the time the multiplex takes to bring its bytes: it takes
  // that many packets of the multiplex, and a PID table that holds some back makes it end short
  // (the broadcast does not run ahead). The part of a packet's time a read does not take is owed
  // to the next (reads that end short would otherwise take a whole packet more each time, and run
  // the broadcast ahead after all). Otherwise it is filled, bounded so that ports whose PID tables
  // pass nothing cannot hold the read forever.
  std::size_t slots = syntheticRate_ != 0 ? static_cast<std::size_t>(std::max<std::int64_t>(owed_, 0) + kTsPacketSize - 1) / kTsPacketSize
                                          : (want / kTsPacketSize + 2) * 8;
  TsPacket packet;
  while (any && out.size() < want && slots-- > 0) {
    nextPort(active);
    nextPacket(rotor_, packet);
    // Charged before the PID filter, so a packet held back still uses up its time in the
    // multiplex.
    if (syntheticRate_ != 0) owed_ -= static_cast<std::int64_t>(kTsPacketSize);
    const PortRegisters& r = registers[rotor_];
    if (r.pidFiltering && std::find(r.passedPids.begin(), r.passedPids.end(), pidOf(packet)) == r.passedPids.end())
      continue;
    // Only packets that passed the filter use up a bad tag.
    if (badTagCount_ > 0) {
      --badTagCount_;
      packet[0] = badTag_;
    } else {
      // Byte 0 is overwritten on injected packets too, whatever they were given.
      packet[0] = r.tag.value_or(kSync);
    }
    const std::size_t fits = std::min(kTsPacketSize, want - out.size());
    out.insert(out.end(), packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(fits));
    pending_.insert(pending_.end(), packet.begin() + static_cast<std::ptrdiff_t>(fits), packet.end());
    ++ports_[rotor_].sent;
  }
  if (out.empty()) return {};
  // A read that brought nothing has already returned and does not use up an odd length.
  if (oddCount_ > 0) --oddCount_;
  return out;
}

}  // namespace sim
