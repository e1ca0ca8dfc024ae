// A model of the IT9300 USB bridge as the driver sees it from outside: the command engine on the
// command pipes (packet size, checksum, sequence, status, chip selection, replies), the register
// file with its few active registers (GPIO quads, PID tables, the I2C hold flag), the EEPROM, the
// generic I2C buses and the boot state. It answers what a bridge answers and logs what it was
// asked, so tests can hold the command stream against the expected trace. It also owns the TS
// feed behind the bulk IN pipe (ts_feed.h) and the UART of the return channel.
//
// Packet: [size - 1][code hi][code lo][sequence][payload...][checksum hi][checksum lo]
// Reply:  [size - 1][sequence][status][data...][checksum hi][checksum lo]
// The checksum is the ones' complement of the big-endian 16-bit word sum of the bytes between the
// length byte and the checksum (an odd last byte is the high byte of a word).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/bridge/long_transfer.h"
#include "sim/bridge/ts_feed.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

// What the bridge does to one reply, for tests of the driver's reply checks.
struct ReplyFault {
  enum class Kind {
    kNone,
    kLose,           // no reply at all
    kShort,          // `amount` bytes missing at the end
    kLong,           // `amount` more data bytes than the command asked for, framed and checksummed
    kBadChecksum,    // checksum off by one
    kStatus,         // status byte `amount`, checksum valid
    kOtherSequence,  // byte 1 off by one from the sequence number, checksum valid
    kDelay,          // the reply comes `amount` ms late
  };
  Kind kind = Kind::kNone;
  int amount = 0;
};

// One reply as the engine produces it: the bytes, and when they reach the response pipe.
struct BridgeReply {
  std::vector<std::uint8_t> bytes;
  int delayMs = 0;
};

class BridgeModel {
 public:
  // Status bytes the bridge answers with.
  static constexpr std::uint8_t kStatusOk = 0x00;
  static constexpr std::uint8_t kStatusI2cNoAck = 0x01;
  static constexpr std::uint8_t kStatusBadRequest = 0x02;
  static constexpr std::uint8_t kStatusI2cShortRead = 0x03;

  static constexpr std::size_t kMaxPacket = 63;
  static constexpr int kChips = 4;
  static constexpr int kTsPorts = 5;
  static constexpr int kPidEntries = 64;
  static constexpr int kGpioLines = 16;

  struct Config {
    int chips = 1;
    // Version the booted firmware reports; a bridge in ROM reports 0.
    std::uint32_t runningVersion = 0x010C0000;
    bool startRunning = true;
    std::size_t eepromSize = 256;
    // The image a download must deliver for the boot to start it; empty: any download boots.
    std::vector<std::uint8_t> firmwareImage;
    // After a reboot of running firmware, this many version queries go unanswered.
    int rebootSilentPolls = 0;
  };

  // The configuration block the bridge's firmware presents at fixed registers, from its EEPROM;
  // readable in ROM as well (the driver reads it before the download).
  struct ConfigurationBlock {
    std::uint8_t valid = 1;             // 0x4979
    std::uint8_t irMode = 0;            // 0x49AC (5: raw codes)
    std::uint16_t vendorId = 0x1209;    // 0x499C
    std::uint16_t productId = 0x0001;   // 0x499E
    std::uint8_t rxIdPresent = 0;       // 0x49E4
    std::uint8_t rxIdHigh = 0;          // 0x49E5
    std::uint8_t rxIdLow = 0;           // 0x49E6
    std::uint8_t selectiveSuspend = 0;  // 0x49C4 (1: supported)
    std::uint8_t bridges = 1;           // 0x49CC
    std::array<std::uint8_t, 4> demodulators{5, 0, 0, 0};  // 0x49CD + n
    std::array<std::uint8_t, 4> chipTypes{4, 4, 4, 4};     // 0x49C5, 0x49C6, 0x49C9, 0x49CA
    std::uint8_t otherChipType = 4;     // 0x49CB
    std::uint8_t wiring = 0;            // 0x49E8
    std::uint8_t bandwidth = 0;         // 0x49DA
    std::uint8_t suspendMode = 0;       // 0x49C7
  };
  void setConfiguration(const ConfigurationBlock& block);
  // Scatter-write and download commands received since the last ROM entry, and boots that found
  // the downloaded bytes unlike the image.
  int firmwareCommands(int chip) const;
  int rejectedBoots(int chip) const;
  // Downloaded images the ROM started since the model was made (a power loss keeps the count):
  // how many times a driver brought the chip's firmware up.
  int firmwareDownloads(int chip) const;

  struct CommandRecord {
    std::uint8_t sequence;
    std::uint8_t chip;
    std::uint16_t code;  // low 12 bits
    std::vector<std::uint8_t> payload;
  };
  struct RegisterAccess {
    std::uint8_t chip;
    std::uint32_t address;
    std::uint8_t value;
    bool write;
    bool operator==(const RegisterAccess&) const = default;
  };
  struct PidEntry {
    bool valid = false;
    std::uint16_t pid = 0x1FFF;
  };

  BridgeModel();
  explicit BridgeModel(Config config);

  // One packet from the command pipe. Returns the reply, or nothing where the bridge does not
  // answer (firmware pieces, a reboot of running firmware, a malformed packet, an absent chip).
  std::optional<BridgeReply> handlePacket(std::span<const std::uint8_t> packet);

  // Register file (what the bridge's firmware presents at each address).
  std::uint8_t reg(int chip, std::uint32_t address) const;
  void setReg(int chip, std::uint32_t address, std::uint8_t value);
  std::vector<std::uint8_t> eeprom(int chip) const;
  void setEeprom(int chip, std::uint32_t address, std::uint8_t value);
  // GPIO lines 1..16: the level an input reads, and the level the bridge drives.
  void setGpioInput(int chip, int line, bool high);
  // 1 or 0 while the line is a driven output, nullopt while it is an input.
  std::optional<bool> gpioDriven(int chip, int line) const;
  // The level on a line's pin: what the bridge drives while the line is an output, else the input
  // level. Observers hear every change of it (a chip model's supply or reset line), in order, under
  // the bridge's lock: an observer must return quickly and never call back into the bridge.
  using GpioObserver = std::function<void(int chip, int line, bool level)>;
  bool gpioLevel(int chip, int line) const;
  int addGpioObserver(GpioObserver observer);  // returns the id removeGpioObserver takes
  void removeGpioObserver(int id);
  PidEntry pidEntry(int chip, int port, int index) const;
  // A TS port as its registers set it: enabled, the byte that replaces each packet's sync byte
  // (none: packets keep 0x47), and whether its PID table filters.
  struct TsPortState {
    bool enabled = false;
    std::optional<std::uint8_t> tag;
    bool pidFiltering = false;
  };
  TsPortState tsPort(int chip, int port) const;
  // Whether a packet with this PID leaves the port: with filtering on, only the table's valid PIDs.
  bool passesPid(int chip, int port, std::uint16_t pid) const;
  // The I2C buses behind the bridge (bus numbers 1 to 3); none: every transfer is refused.
  void setI2cBus(I2cBus* bus);
  // Long I2C transfers through the bridge's I2C buffer (long_transfer.h), oldest first.
  std::vector<LongTransferEngine::Record> longTransfers() const;
  // Raw infrared codes answered by command 0x0018, oldest first; 0 when none is queued.
  void queueIrCode(std::uint32_t code);
  bool running(int chip) const;
  // The bridge loses its supply (a host that cuts bus power in suspend): every chip is back in ROM
  // with its download and firmware counters cleared, and every GPIO line is released to an input,
  // so its pin shows the input level (the board's pull-ups); observers hear the changed lines.
  void losePower();

  // ---- transport stream: the TS ports of chip 0 into the bulk IN pipe (ts_feed.h)
  // Register 0xDA99 (packet-buffer level) reads 16 while a port streams, else 0; writing 1 to
  // 0xDA05 flushes the buffer. Nothing streams while the suspend bits 0x24 of 0xF491 are set.
  static constexpr std::uint32_t kRegPsbLevel = 0xDA99;
  static constexpr std::uint8_t kPsbLevelStreaming = 16;
  static constexpr std::uint32_t kRegPsbFlush = 0xDA05;
  // Where port `port` learns lock and frequency (e.g. from a frontend chip model).
  void setPortSource(int port, PortSource source);
  // Folder of the simulated broadcast's catalogue.txt; empty: synthetic streams only. Default:
  // sim::broadcast::defaultBroadcastFolder() ($DTV_BROADCAST_DIR, else the build tree's).
  void setBroadcastFolder(std::string folder);
  // Faults of the stream (TsFeed).
  void setStreamStartOffset(std::size_t bytes);
  void setStreamOddLengths(int count, std::size_t bytes);
  void setStreamBadTags(int count, std::uint8_t tag = 0x00);
  void setStreamNoData(bool on);
  void injectStreamPacket(int port, const TsPacket& packet);
  // The broadcast stream of `port` jumps: its time stamps and continuity counters start over.
  void streamDiscontinuityNow(int port);
  // The broadcast of catalogue entry `catalogueFile` changes version to `file` of the same folder
  // (TsFeed::airVersion): ports playing it turn to it with no discontinuity.
  bool airBroadcastVersion(std::string_view catalogueFile, const std::string& file);
  int streamingPorts();
  // Each port at its own rate (TsFeed::setOwnRates): a broadcast at its PCR's pace, a synthetic
  // stream at `syntheticBytesPerSecond`; 0: one rate for all.
  void setStreamOwnRates(std::uint64_t syntheticBytesPerSecond);
  // The streaming ports' own rates added up, in bytes a second.
  std::uint64_t streamBytesPerSecond();
  // What one bulk read of the TS pipe takes, at most `maxBytes` (in `into`'s room, TsFeed::read).
  std::vector<std::uint8_t> readStream(std::size_t maxBytes, std::vector<std::uint8_t> into = {});
  std::uint64_t streamPacketsSent(int port) const;

  // ---- UART of the return channel (chip 0's registers and commands)
  // 0x0035 {code}: bit rate code 0, 1, 2, 245 or 250. 0x0034 {n <= 48, n bytes}: transmit; the
  // transmitter is enabled only while GPIO line 3 is driven high. 0x496B: received bytes waiting
  // (at most 255 shown). 0x0033 {n}: pops n received bytes (missing ones read 0).
  static constexpr std::uint32_t kRegUartReceiveCount = 0x496B;
  static constexpr std::size_t kUartMaxPiece = 48;
  static constexpr int kUartEnableLine = 3;
  struct UartPiece {
    std::vector<std::uint8_t> bytes;
    bool transmitterEnabled;  // false: the bytes never reached the line
    std::uint8_t baudCode;
  };
  std::vector<UartPiece> uartPieces() const;
  // Every rate code set, in order.
  std::vector<std::uint8_t> uartBaudCodes() const;
  void queueUartReceive(std::span<const std::uint8_t> bytes);
  std::size_t uartReceiveWaiting() const;
  // Pops asked for beyond what had arrived.
  int uartUnderflows() const;

  // What the bridge puts in reply byte 1: the command's sequence number (nullopt, the default) or
  // this constant, as a bridge that does not echo the sequence number does.
  void setReplyByte1(std::optional<std::uint8_t> constant);

  // Faults applied to the next replies, one each, in order.
  void injectReplyFault(ReplyFault fault, int count = 1);
  // Commands of this code (low 12 bits) get the fault until cleared.
  void setReplyFaultForCode(std::uint16_t code, ReplyFault fault);
  // Every reply once the injected faults are used up gets `fault` until cleared: with
  // injectReplyFault({}, n) first, the replies from command n+1 on.
  void setReplyFaultForAll(ReplyFault fault);
  // From the first command `from` holds for (it is shown each command as it comes, in order, under
  // the bridge's lock), that command's reply and every later one get `fault` until cleared: a fault
  // that begins at a step of the driver's (the reading that follows a tune).
  void setReplyFaultFrom(std::function<bool(const CommandRecord&)> from, ReplyFault fault);
  void clearFaults();

  std::vector<CommandRecord> commands() const;
  std::vector<RegisterAccess> registerLog() const;
  // Writes only, in order (the golden traces compare these).
  std::vector<RegisterAccess> registerWrites() const;
  void clearLogs();
  // Off: the command, register and long-transfer logs stay empty, so a bridge that runs for hours
  // (the devices of a running program) does not grow with every command. On by default.
  void setLogging(bool on);
  // Packets refused for their size, length byte or checksum.
  int protocolErrors() const;
  // Packets whose sequence number did not follow the previous one.
  int sequenceGaps() const;

 private:
  struct Chip {
    std::map<std::uint32_t, std::uint8_t> registers;
    std::vector<std::uint8_t> eeprom;
    std::array<bool, kGpioLines> gpioInput{};
    std::array<std::array<PidEntry, kPidEntries>, kTsPorts> pidTables{};
    bool running = true;
    std::vector<std::uint8_t> download;  // firmware bytes received since ROM
    int firmwareCommands = 0;
    int rejectedBoots = 0;
    int firmwareDownloads = 0;
    int silentPolls = 0;  // version queries still unanswered after a reboot
  };
  struct Request {
    Chip& chip;
    std::uint8_t chipIndex;
    std::span<const std::uint8_t> payload;
  };
  struct Outcome {
    bool reply = true;
    std::uint8_t status = kStatusOk;
    std::vector<std::uint8_t> data;
  };
  using Handler = Outcome (BridgeModel::*)(Request&);
  struct CommandRow {
    std::uint16_t code;
    Handler handler;
  };
  static const CommandRow kCommands[];

  Outcome readRegisters(Request& r);
  Outcome writeRegisters(Request& r);
  Outcome readEeprom(Request& r);
  Outcome writeEeprom(Request& r);
  Outcome getIrCode(Request& r);
  Outcome firmwarePiece(Request& r);
  Outcome queryVersion(Request& r);
  Outcome bootOrReboot(Request& r);
  Outcome downloadBegin(Request& r);
  Outcome downloadEnd(Request& r);
  Outcome scatterWrite(Request& r);
  Outcome i2cRead(Request& r);
  Outcome i2cWrite(Request& r);
  Outcome uartRead(Request& r);
  Outcome uartWrite(Request& r);
  Outcome uartSetBaudrate(Request& r);

  std::array<PortRegisters, TsFeed::kPorts> portRegistersLocked() const;
  bool gpioDrivenHighLocked(const Chip& chip, int line) const;
  bool gpioLevelLocked(const Chip& chip, int line) const;
  // Tells the observers about every line of the chip whose level moved since they last heard.
  void notifyGpioLocked(std::uint8_t chipIndex);

  std::uint8_t readRegister(Chip& chip, std::uint8_t chipIndex, std::uint32_t address);
  void writeRegister(Chip& chip, std::uint8_t chipIndex, std::uint32_t address, std::uint8_t value);
  ReplyFault nextFault(std::uint16_t code);

  mutable std::mutex mu_;
  Config config_;
  std::array<Chip, kChips> chips_;
  std::map<int, GpioObserver> gpioObservers_;
  int nextGpioObserver_ = 0;
  std::array<std::array<bool, kGpioLines>, kChips> gpioLevels_{};  // as the observers last heard
  I2cBus* i2c_ = nullptr;
  LongTransferEngine longTransfer_;
  std::deque<std::uint32_t> irCodes_;
  std::deque<ReplyFault> faults_;
  ReplyFault allFault_;
  std::map<std::uint16_t, ReplyFault> codeFaults_;
  std::function<bool(const CommandRecord&)> faultFrom_;
  ReplyFault faultFromThen_;
  std::vector<CommandRecord> commands_;
  std::vector<RegisterAccess> registerLog_;
  bool logging_ = true;
  std::optional<std::uint8_t> lastSequence_;
  std::optional<std::uint8_t> replyByte1_;
  int protocolErrors_ = 0;
  int sequenceGaps_ = 0;
  TsFeed feed_;
  std::vector<UartPiece> uartPieces_;
  std::vector<std::uint8_t> uartBaudCodes_;
  std::uint8_t uartBaudCode_ = 0;
  std::deque<std::uint8_t> uartReceive_;
  int uartUnderflows_ = 0;
};

// Checksum of bytes [1, length) of a packet or reply.
std::uint16_t bridgeChecksum(std::span<const std::uint8_t> bytes);

}  // namespace sim
