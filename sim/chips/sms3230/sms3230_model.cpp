/*
 * Plays the SMS3230's side of its I2C message protocol for tests, from the ROM's firmware download
 * to tuning and statistics. A write is parsed into a message, logged and passed to handleLocked,
 * which answers two requests in either state and hands the rest to the ROM or the running-firmware
 * handler. Answers go through replyLocked, where the test's faults are applied, into a queue that
 * reads drain. Where a request gets an answer, the reply is queued before the state changes, so a
 * dropped reply leaves the request without effect. Members ending in Locked expect the caller to
 * hold mu_.
 */
#include "sim/chips/sms3230/sms3230_model.h"

#include <algorithm>
#include <string>

namespace sim {

namespace {

constexpr std::size_t kHeader = 8;
constexpr std::uint16_t kHeadOnlyType = 798;

// Requests the model knows.
constexpr std::uint16_t kSetPollingMode = 710;
constexpr std::uint16_t kGetVersion = 668;
constexpr std::uint16_t kDownloadChunk = 660;
constexpr std::uint16_t kDownloadEnd = 662;
constexpr std::uint16_t kFirmwareStart = 664;
constexpr std::uint16_t kEnableTsInterface = 736;
constexpr std::uint16_t kDeviceInit = 578;
constexpr std::uint16_t kFullParametersMode = 558;
constexpr std::uint16_t kTune = 776;
constexpr std::uint16_t kGetStatistics = 653;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
  v[at] = static_cast<std::uint8_t>(x);
  v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}
void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}
// Rounds up to a multiple of 4: 79124 stays 79124, 79125 becomes 79128.
std::uint32_t padded(std::uint32_t n) { return (n + 3) & ~3u; }

}  // namespace

// Word 1 occupies bytes 12 to 15, so it needs a message of 16 bytes; a word the message does not
// fully contain reads as 0, which lets handlers skip length checks.
std::uint32_t Sms3230Model::Message::word(std::size_t n) const {
  const std::size_t at = kHeader + 4 * n;
  return at + 4 <= bytes.size() ? le32(&bytes[at]) : 0;
}

Sms3230Model::Sms3230Model(I2cBus& bus, std::uint8_t busNumber, std::uint8_t address, const OnAir* onAir)
    : Sms3230Model(bus, busNumber, address, onAir, Config{}) {}

Sms3230Model::Sms3230Model(I2cBus& bus, std::uint8_t busNumber, std::uint8_t address, const OnAir* onAir,
                           Config config)
    : bus_(bus), busNumber_(busNumber), address_(address), onAir_(onAir), config_(std::move(config)) {
  // Attached last, because from here on the bus can call into the model.
  bus_.attach(busNumber_, address_, this);
}

Sms3230Model::~Sms3230Model() {
  bus_.detach(busNumber_, address_);
  // The power callback locks mu_, and mu_ is declared after power_, so by default it would be
  // destroyed first; the watcher is therefore dropped by hand.
  power_.reset();
}

void Sms3230Model::watchPower(BridgeModel& bridge, PowerLines lines) {
  power_.reset();
  power_ = std::make_unique<ChipPower>(bridge, lines, [this] {
    std::lock_guard g(mu_);
    powerOnLocked();
  });
}

void Sms3230Model::connectPort(BridgeModel& bridge, int port) {
  bridge.setPortSource(port, [this] { return portTuning(); });
}

// Resets what the chip itself would lose. The knobs, the request log and the counters belong to
// the test and survive.
void Sms3230Model::powerOnLocked() {
  running_ = false;
  queue_.clear();
  bodyNext_ = false;
  download_.clear();
  nextAddress_ = 0;
  downloadBroken_ = false;
  downloadEnded_ = false;
  tune_.reset();
}

bool Sms3230Model::poweredLocked() const { return power_ == nullptr || power_->powered(); }

// ---- the wire

bool Sms3230Model::i2cWrite(std::span<const std::uint8_t> data) {
  std::lock_guard g(mu_);
  if (!poweredLocked()) return false;
  // The size test comes first so that the length field is there to read. A malformed message is
  // still acknowledged on the wire, since the return value stands for ACK or NAK.
  if (data.size() < kHeader || le16(&data[4]) != data.size()) {
    ++badWrites_;
    return true;
  }
  Message m{le16(&data[0]), data[2], data[3], le16(&data[6]), {data.begin(), data.end()}};
  // Logged before handling, so dropped and unknown requests appear in the log too.
  requests_.push_back(m);
  handleLocked(m);
  return true;
}

bool Sms3230Model::i2cRead(std::span<std::uint8_t> data) {
  std::lock_guard g(mu_);
  if (!poweredLocked()) return false;
  // Comes before the queue is looked at, so these reads use up neither a message nor its waiting
  // reads.
  if (allFfReads_ > 0) {
    --allFfReads_;
    std::fill(data.begin(), data.end(), std::uint8_t{0xFF});
    return true;
  }
  // Zeros underlie every answer below: an empty queue, a waiting head, and the tail of a read
  // longer than the message.
  std::fill(data.begin(), data.end(), std::uint8_t{0});
  if (queue_.empty()) return true;
  Queued& head = queue_.front();
  // The body starts at offset 8 however much the first read took, so a 12-byte reply read 12 bytes
  // at a time shows its 4 payload bytes twice.
  if (bodyNext_) {
    // The rest of the head message, from behind its header.
    for (std::size_t i = 0; i < data.size() && kHeader + i < head.bytes.size(); ++i) data[i] = head.bytes[kHeader + i];
    queue_.pop_front();
    bodyNext_ = false;
    return true;
  }
  // With a delay of 2, two reads return zeros and the third gets the message.
  if (head.waitReads > 0) {
    --head.waitReads;
    return true;
  }
  std::copy_n(head.bytes.begin(), std::min(data.size(), head.bytes.size()), data.begin());
  // A plain acknowledgement is 8 + 4 = 12 bytes, so it stays queued for a second read. Later
  // messages join at the back and cannot come between the two.
  if (head.bytes.size() > kHeader && le16(&head.bytes[0]) != kHeadOnlyType)
    bodyNext_ = true;
  else
    queue_.pop_front();
  return true;
}

// ---- the firmware

bool Sms3230Model::replyLocked(const Message& request, std::vector<std::uint8_t> payload, std::size_t cutTo) {
  // The answered requests are counted off first: dropReplies(2, 1) answers one, drops two and
  // answers the fourth. A negative count is not decremented, so it lasts until it is set again.
  if (dropAfter_ > 0) {
    --dropAfter_;
  } else if (dropReplies_ != 0) {
    if (dropReplies_ > 0) --dropReplies_;
    return false;
  }
  std::vector<std::uint8_t> bytes(kHeader + payload.size(), 0);
  put16(bytes, 0, static_cast<std::uint16_t>(request.type + 1));
  bytes[2] = kChipId;
  // Reached after the drop check, so dropped replies do not use up this count.
  if (wrongSourceCount_ > 0) {
    --wrongSourceCount_;
    bytes[2] = wrongSource_;
  }
  bytes[3] = request.source;
  put16(bytes, 4, static_cast<std::uint16_t>(bytes.size()));
  std::copy(payload.begin(), payload.end(), bytes.begin() + kHeader);
  // 0 means no cut, and a cut below 8 keeps the whole header: 4 gives 8 bytes. The length field is
  // written again afterwards, so a shortened message is still consistent in itself.
  if (cutTo != 0 && cutTo < bytes.size()) bytes.resize(std::max(cutTo, kHeader));
  put16(bytes, 4, static_cast<std::uint16_t>(bytes.size()));
  // The delay is fixed here; changing the knob later does not affect messages already queued.
  queue_.push_back({std::move(bytes), replyDelayReads_});
  return true;
}

void Sms3230Model::handleLocked(const Message& m) {
  switch (m.type) {
    case kSetPollingMode:
      replyLocked(m, std::vector<std::uint8_t>(4, 0));
      return;
    case kGetVersion:
      replyLocked(m, versionLocked());
      return;
    default:
      break;
  }
  if (running_)
    runningLocked(m);
  else
    romLocked(m);
}

void Sms3230Model::romLocked(const Message& m) {
  const std::uint32_t total = padded(config_.imageLength);
  switch (m.type) {
    case kDownloadChunk: {
      // Too short to hold the address word. It gets no reply, and the broken mark lasts until the
      // next power-on.
      if (m.bytes.size() < kHeader + 4) {
        downloadBroken_ = true;
        return;
      }
      // Reply first: if it is dropped, nothing is stored and the host can send the same chunk
      // again without making a gap.
      if (!replyLocked(m, std::vector<std::uint8_t>(4, 0))) return;
      const std::uint32_t address = m.word(0);
      // A 20-byte message carries 20 - 8 - 4 = 8 data bytes, so after a first chunk at 0x40260 the
      // next must name 0x40268.
      const std::uint32_t expected = download_.empty() ? config_.loadAddress : nextAddress_;
      if (address != expected || downloadEnded_) downloadBroken_ = true;
      download_.insert(download_.end(), m.bytes.begin() + kHeader + 4, m.bytes.end());
      nextAddress_ = address + static_cast<std::uint32_t>(m.bytes.size() - kHeader - 4);
      return;
    }
    case kDownloadEnd:
      if (!replyLocked(m, std::vector<std::uint8_t>(4, 0))) return;
      // The stored size is compared with the padded total, so the host has to send the padding
      // bytes as well.
      if (m.word(0) != config_.loadAddress || m.word(1) != total || download_.size() != total) downloadBroken_ = true;
      downloadEnded_ = true;
      return;
    case kFirmwareStart: {
      bool whole = downloadEnded_ && !downloadBroken_ && download_.size() == total && m.word(0) == config_.loadAddress;
      if (whole && !config_.image.empty()) {
        // The expected image is brought to the padded length with zeros, so the host's padding
        // must be zero too.
        std::vector<std::uint8_t> image = config_.image;
        image.resize(total, 0);
        whole = image == download_;
      }
      // Refusing changes no download state: a start sent too early can be repeated after the end
      // message, whereas a broken download needs a power cycle.
      if (!whole) {
        ++refusedStarts_;
        return;
      }
      if (!replyLocked(m, std::vector<std::uint8_t>(4, 0))) return;
      running_ = true;
      download_.clear();
      return;
    }
    default:
      return;  // the ROM knows nothing else
  }
}

void Sms3230Model::runningLocked(const Message& m) {
  switch (m.type) {
    case kEnableTsInterface:
    case kDeviceInit:
    case kFullParametersMode:
      replyLocked(m, std::vector<std::uint8_t>(4, 0));
      return;
    case kTune:
      if (!replyLocked(m, std::vector<std::uint8_t>(4, 0))) return;
      tune_ = Tune{m.word(0), m.word(1), m.word(2), m.word(3)};
      return;
    case kGetStatistics: {
      // statisticsLocked lays out a whole 184-byte message; its first 8 bytes are stripped here
      // because replyLocked puts its own header in front of the remaining 176.
      const std::vector<std::uint8_t> bytes = statisticsLocked();
      replyLocked(m, std::vector<std::uint8_t>(bytes.begin() + kHeader, bytes.end()), statisticsLength_);
      return;
    }
    default:
      return;
  }
}

std::vector<std::uint8_t> Sms3230Model::versionLocked() const {
  // {chip model u16, 2 spare, firmware id, protocols, firmware major, minor, 2 spare, ROM major,
  // minor, 2 spare, label}
  std::vector<std::uint8_t> p(40, 0);
  // Little-endian, so the two bytes read as 0x3230.
  p[0] = 0x30;
  p[1] = 0x32;
  p[4] = running_ ? 0x12 : 0;
  p[5] = 0x05;
  p[6] = running_ ? 8 : 0;
  p[7] = running_ ? 1 : 0;
  p[10] = 2;
  p[11] = 3;
  const char* label = running_ ? "SMS3230 ISDB-T" : "SMS3230 ROM";
  // Copied without its terminator; the longer label fills bytes 14 to 27 and the zero-filled rest
  // ends it.
  std::copy_n(label, std::char_traits<char>::length(label), p.begin() + 14);
  return p;
}

bool Sms3230Model::lockedLocked() const {
  if (!running_ || !tune_ || !scenario_.locks || onAir_ == nullptr) return false;
  // The catalogue is searched in whole kHz, the fraction being cut off: 473142857 Hz becomes
  // 473142.
  return onAir_->find(broadcast::Network::IsdbT, tune_->frequencyHz / 1000).has_value();
}

std::vector<std::uint8_t> Sms3230Model::statisticsLocked() const {
  // Offsets count from the start of the message, header included.
  std::vector<std::uint8_t> s(kStatisticsLength, 0);
  const bool locked = lockedLocked();
  put32(s, 8, 0);  // result: valid
  put32(s, 24, locked ? 1 : 0);
  if (locked) {
    put32(s, 32, static_cast<std::uint32_t>(scenario_.snrDb));
    // Negative values go out in two's complement: -60 becomes 0xFFFFFFC4.
    put32(s, 36, static_cast<std::uint32_t>(scenario_.rssiDbm));
    put32(s, 76, scenario_.layers);
    put32(s, 116, 0);
    put32(s, 120, 1000);
    put32(s, 128, scenario_.layer0Segments);
    put32(s, 164, 0);
    put32(s, 168, 12000);
    put32(s, 176, scenario_.layer1Segments);
  } else {
    put32(s, 36, static_cast<std::uint32_t>(-110));
  }
  return s;
}

// ---- test side

void Sms3230Model::setScenario(const Sms3230Scenario& scenario) {
  std::lock_guard g(mu_);
  scenario_ = scenario;
}

void Sms3230Model::setReplyDelayReads(int reads) {
  std::lock_guard g(mu_);
  replyDelayReads_ = reads;
}

void Sms3230Model::dropReplies(int count, int after) {
  std::lock_guard g(mu_);
  dropReplies_ = count;
  dropAfter_ = after;
}

void Sms3230Model::queueUnsolicited(std::uint16_t type, std::span<const std::uint8_t> payload,
                                    std::uint8_t destination) {
  std::lock_guard g(mu_);
  std::vector<std::uint8_t> bytes(kHeader + payload.size(), 0);
  put16(bytes, 0, type);
  bytes[2] = kChipId;
  bytes[3] = destination;
  put16(bytes, 4, static_cast<std::uint16_t>(bytes.size()));
  std::copy(payload.begin(), payload.end(), bytes.begin() + kHeader);
  // Bypasses replyLocked, so the drop, wrong-source and delay knobs do not apply to it.
  queue_.push_back({std::move(bytes), 0});
}

void Sms3230Model::setWrongSource(int count, std::uint8_t source) {
  std::lock_guard g(mu_);
  wrongSourceCount_ = count;
  wrongSource_ = source;
}

void Sms3230Model::setAllFfReads(int count) {
  std::lock_guard g(mu_);
  allFfReads_ = count;
}

void Sms3230Model::setStatisticsLength(std::uint16_t length) {
  std::lock_guard g(mu_);
  statisticsLength_ = length;
}

bool Sms3230Model::running() const {
  std::lock_guard g(mu_);
  return running_;
}

std::vector<Sms3230Model::Message> Sms3230Model::requests() const {
  std::lock_guard g(mu_);
  return requests_;
}

void Sms3230Model::clearRequests() {
  std::lock_guard g(mu_);
  requests_.clear();
}

int Sms3230Model::badWrites() const {
  std::lock_guard g(mu_);
  return badWrites_;
}

int Sms3230Model::refusedStarts() const {
  std::lock_guard g(mu_);
  return refusedStarts_;
}

std::size_t Sms3230Model::queuedMessages() const {
  std::lock_guard g(mu_);
  // A message whose header has been read still counts until its body is taken.
  return queue_.size();
}

std::optional<Sms3230Model::Tune> Sms3230Model::lastTune() const {
  std::lock_guard g(mu_);
  return tune_;
}

bool Sms3230Model::locked() const {
  std::lock_guard g(mu_);
  return lockedLocked();
}

PortTuning Sms3230Model::portTuning() const {
  std::lock_guard g(mu_);
  // The tuned frequency is reported even without a lock; it is 0 before the first tune.
  return {lockedLocked(), tune_ ? tune_->frequencyHz / 1000 : 0, 0};
}

}  // namespace sim
