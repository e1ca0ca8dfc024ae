// A model of the SMS3230 ISDB-T receiver as its driver sees it over I2C: host messages in, a queue
// of response messages out.
//
// Messages are little-endian {u16 type, u8 source, u8 destination, u16 length, u16 flags, payload};
// each write is one message and its length field must equal the bytes written (otherwise it is
// counted as bad and ignored). A response has the request's type + 1, source 11 and the
// requester's source as destination.
//
// Reading: a read returns the head of the queue from its first byte (zeros when the queue is
// empty or the head is not ready yet). When the head is longer than 8 bytes and not of type 798,
// the next read returns it from offset 8 and pops it; otherwise the first read pops it.
//
// In ROM the chip answers 710 (polling mode), 668 (version) and the download: 660 chunks
// {address, data}, whose addresses must run on from the load address without a gap; 662 {address,
// padded length, 0}, which must name the load address and the padded image length; and 664
// (start), answered with 665 only when the whole image has arrived (else it stays silent). Once
// running it also answers 736, 578, 558, 776 (the tune is recorded) and 653 with a 654 statistics
// message: locked after a tune to an ISDB-T channel on air, with the scenario's SNR and RSSI.
// Power loss (watchPower) forgets the firmware and every queued message.
//
// Locking: the chip's own mutex, taken inside the bus's transfers (under the bridge's lock) and by
// the test-side calls; it never calls the bus or the bridge while holding it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/bridge/bridge_model.h"
#include "sim/chips/common/chip_power.h"
#include "sim/chips/common/on_air.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

struct Sms3230Scenario {
  bool locks = true;          // locks after a tune to a channel on air
  std::int32_t snrDb = 25;
  std::int32_t rssiDbm = -60;
  std::uint32_t layers = 2;
  std::uint32_t layer0Segments = 1;
  std::uint32_t layer1Segments = 12;
};

class Sms3230Model final : public I2cDevice {
 public:
  static constexpr std::uint8_t kChipId = 11;
  static constexpr std::uint16_t kStatisticsLength = 184;

  struct Config {
    std::uint32_t loadAddress = 0x40260;
    std::uint32_t imageLength = 79124;  // payload bytes
    // The payload a download must deliver for the start to succeed; empty: any bytes.
    std::vector<std::uint8_t> image;
  };
  struct Message {
    std::uint16_t type;
    std::uint8_t source;
    std::uint8_t destination;
    std::uint16_t flags;
    std::vector<std::uint8_t> bytes;  // the whole message
    std::uint32_t word(std::size_t n) const;  // payload word n
  };
  struct Tune {
    std::uint32_t frequencyHz;
    std::uint32_t bandwidthCode;
    std::uint32_t crystalHz;
    std::uint32_t segmentCode;
  };

  // Attaches itself at (busNumber, address). `onAir` (not owned) says what is on air; none:
  // nothing locks.
  Sms3230Model(I2cBus& bus, std::uint8_t busNumber, std::uint8_t address, const OnAir* onAir);
  Sms3230Model(I2cBus& bus, std::uint8_t busNumber, std::uint8_t address, const OnAir* onAir, Config config);
  ~Sms3230Model() override;
  Sms3230Model(const Sms3230Model&) = delete;
  Sms3230Model& operator=(const Sms3230Model&) = delete;

  // Supply and reset lines on the bridge's GPIO: NAKs while unpowered, forgets the firmware.
  void watchPower(BridgeModel& bridge, PowerLines lines);
  // TS port `port` of `bridge` carries what this chip receives (call at set-up).
  void connectPort(BridgeModel& bridge, int port);

  // ---- knobs
  void setScenario(const Sms3230Scenario& scenario);
  // Each later reply is ready only after this many reads of the queue's head found it waiting.
  void setReplyDelayReads(int reads);
  // The chip takes none of the next `count` requests it would answer (count < 0: none until cleared
  // with 0): each is left unanswered and does nothing (no chunk stored, no start, no tune). With
  // `after`, it first answers that many more as usual (a chip that stops part of the way).
  void dropReplies(int count, int after = 0);
  // A message the firmware sends on its own, queued now (ahead of any later reply).
  void queueUnsolicited(std::uint16_t type, std::span<const std::uint8_t> payload = {}, std::uint8_t destination = 0);
  // The next `count` replies carry `source` in place of 11.
  void setWrongSource(int count, std::uint8_t source);
  // The next `count` reads return 0xFF bytes only, and leave the queue as it is.
  void setAllFfReads(int count);
  // Statistics messages are cut to this length (0: the full 184 bytes).
  void setStatisticsLength(std::uint16_t length);

  // ---- what happened
  bool running() const;
  std::vector<Message> requests() const;  // every well-formed message, in order
  void clearRequests();
  int badWrites() const;
  int refusedStarts() const;
  std::size_t queuedMessages() const;
  std::optional<Tune> lastTune() const;
  bool locked() const;
  PortTuning portTuning() const;

  bool i2cWrite(std::span<const std::uint8_t> data) override;
  bool i2cRead(std::span<std::uint8_t> data) override;

 private:
  struct Queued {
    std::vector<std::uint8_t> bytes;
    int waitReads;
  };

  void powerOnLocked();
  bool poweredLocked() const;
  void handleLocked(const Message& m);
  // Queues the reply to `request`, cut to `cutTo` bytes when that is shorter. False when the reply
  // is dropped: the request is then not taken, and the caller leaves it without effect.
  bool replyLocked(const Message& request, std::vector<std::uint8_t> payload, std::size_t cutTo = 0);
  void romLocked(const Message& m);
  void runningLocked(const Message& m);
  std::vector<std::uint8_t> versionLocked() const;
  std::vector<std::uint8_t> statisticsLocked() const;
  bool lockedLocked() const;

  I2cBus& bus_;
  std::uint8_t busNumber_;
  std::uint8_t address_;
  const OnAir* onAir_;
  Config config_;
  std::unique_ptr<ChipPower> power_;

  mutable std::mutex mu_;
  Sms3230Scenario scenario_;
  int replyDelayReads_ = 0;
  int dropReplies_ = 0;
  int dropAfter_ = 0;
  int wrongSourceCount_ = 0;
  std::uint8_t wrongSource_ = 0;
  int allFfReads_ = 0;
  std::uint16_t statisticsLength_ = 0;

  bool running_ = false;
  std::deque<Queued> queue_;
  bool bodyNext_ = false;  // the head's first bytes were read; the next read takes its body
  std::vector<std::uint8_t> download_;
  std::uint32_t nextAddress_ = 0;
  bool downloadBroken_ = false;
  bool downloadEnded_ = false;
  std::optional<Tune> tune_;

  std::vector<Message> requests_;
  int badWrites_ = 0;
  int refusedStarts_ = 0;
};

}  // namespace sim
