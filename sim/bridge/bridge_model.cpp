/*
 * Answers command packets the way the bridge does: handlePacket checks the framing, splits the
 * code into chip and command, runs the handler found in kCommands, then builds the reply and
 * applies a fault if one is set. Handlers work on the registers, EEPROM and boot state of the
 * addressed chip, and on the I2C bus, UART queues and stream feed that the chips share. Register
 * commands pass through readRegister and writeRegister, which hold the side effects of the few
 * active addresses; setReg and setConfiguration write the register map directly and bypass most or
 * all of them. Public methods take mu_, which is not recursive, so the private helpers expect it
 * to be held already and must not call a public method.
 */
#include "sim/bridge/bridge_model.h"

#include <algorithm>

namespace sim {

namespace {

// Registers of one GPIO line: {input, output value, output enable, function on}.
struct GpioQuad {
  std::uint32_t input;
  std::uint32_t outputValue;
  std::uint32_t outputEnable;
  std::uint32_t functionOn;
};
// Indexed by line - 1. The middle rows are not in address order, but the first row holds the
// lowest address and the last row the highest; writeRegister relies on that to recognise a write
// to the GPIO block.
constexpr GpioQuad kGpioQuads[BridgeModel::kGpioLines] = {
    {0xD8AE, 0xD8AF, 0xD8B0, 0xD8B1},  // line 1
    {0xD8B6, 0xD8B7, 0xD8B8, 0xD8B9},  // line 2
    {0xD8B2, 0xD8B3, 0xD8B4, 0xD8B5},  // line 3
    {0xD8BE, 0xD8BF, 0xD8C0, 0xD8C1},  // line 4
    {0xD8BA, 0xD8BB, 0xD8BC, 0xD8BD},  // line 5
    {0xD8C6, 0xD8C7, 0xD8C8, 0xD8C9},  // line 6
    {0xD8C2, 0xD8C3, 0xD8C4, 0xD8C5},  // line 7
    {0xD8CE, 0xD8CF, 0xD8D0, 0xD8D1},  // line 8
    {0xD8CA, 0xD8CB, 0xD8CC, 0xD8CD},  // line 9
    {0xD8D6, 0xD8D7, 0xD8D8, 0xD8D9},  // line 10
    {0xD8D2, 0xD8D3, 0xD8D4, 0xD8D5},  // line 11
    {0xD8DE, 0xD8DF, 0xD8E0, 0xD8E1},  // line 12
    {0xD8DA, 0xD8DB, 0xD8DC, 0xD8DD},  // line 13
    {0xD8E2, 0xD8E3, 0xD8E4, 0xD8E5},  // line 14
    {0xD8E6, 0xD8E7, 0xD8E8, 0xD8E9},  // line 15
    {0xD8EA, 0xD8EB, 0xD8EC, 0xD8ED},  // line 16
};

// PID table of each TS port: writing an entry index to the port's index register stores the entry
// staged in the valid and PID registers.
constexpr std::uint32_t kPidValid = 0xDA14;
// The valid and PID registers are one staging area shared by a chip's five ports; which index
// register is written decides whose table takes the entry.
constexpr std::uint32_t kPidLow = 0xDA16;
constexpr std::uint32_t kPidHigh = 0xDA17;
constexpr std::uint32_t kPidIndexRegister[BridgeModel::kTsPorts] = {0xDA15, 0xDA26, 0xDA2A, 0xDA2E, 0xDA80};
constexpr std::uint32_t kPidFilterMode[BridgeModel::kTsPorts] = {0xDA13, 0xDA25, 0xDA29, 0xDA2D, 0xDA7F};
// Filtering takes effect only when the port's filter mode holds this value and bit 1 of its
// sync-byte mode is set as well.
constexpr std::uint8_t kPidFilterPassListed = 2;

// TS port registers, by port p: enable at 0xDA4C + p; sync-byte mode at 0xDA73 + p (bit 0: replace
// the sync byte, bit 1: PID filtering); the replacement byte at 0xDA78 + p.
constexpr std::uint32_t kTsEnable = 0xDA4C;
constexpr std::uint32_t kSyncMode = 0xDA73;
constexpr std::uint32_t kSyncByte = 0xDA78;
constexpr std::uint32_t kSuspend = 0xF491;
// Two separate bits, 0x20 and 0x04; either one alone is enough to stop the stream.
constexpr std::uint8_t kSuspendBits = 0x24;

// Bit-rate codes the bridge UART knows: 9600, 19200, 38400, 57600 and 115200 bit/s.
constexpr std::uint8_t kUartBaudCodes[] = {0, 1, 2, 245, 250};

constexpr std::size_t kHeader = 4;     // length, code (2), sequence
constexpr std::size_t kChecksum = 2;
// The largest register or UART read: 250 data bytes make a 255-byte reply whose length byte is
// 254, so it still fits in eight bits.
constexpr std::size_t kMaxReadCount = 250;

// The caller must have checked that four bytes are there; the register handlers do so through
// their payload size test.
std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// Summing starts at index 1 to leave out the length byte, and carries above 16 bits are dropped,
// not folded back in. For {05, 00, 22, 01} the words are 0x0022 and 0x0100 (the odd last byte
// taken as a high byte), the sum is 0x0122 and the result 0xFEDD. The caller passes the bytes
// without their trailing checksum.
std::uint16_t bridgeChecksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 1;
  for (; i + 1 < bytes.size(); i += 2) sum += (std::uint32_t{bytes[i]} << 8) | bytes[i + 1];
  if (i < bytes.size()) sum += std::uint32_t{bytes[i]} << 8;
  return static_cast<std::uint16_t>(~sum);
}

// The command set, by code (low 12 bits of the packet's code; the high 4 bits select the chip).
const BridgeModel::CommandRow BridgeModel::kCommands[] = {
    {0x0000, &BridgeModel::readRegisters},
    {0x0001, &BridgeModel::writeRegisters},
    {0x0004, &BridgeModel::readEeprom},
    {0x0005, &BridgeModel::writeEeprom},
    {0x0018, &BridgeModel::getIrCode},
    {0x0021, &BridgeModel::firmwarePiece},
    {0x0022, &BridgeModel::queryVersion},
    {0x0023, &BridgeModel::bootOrReboot},
    {0x0024, &BridgeModel::downloadBegin},
    {0x0025, &BridgeModel::downloadEnd},
    {0x0029, &BridgeModel::scatterWrite},
    {0x002A, &BridgeModel::i2cRead},
    {0x002B, &BridgeModel::i2cWrite},
    {0x0033, &BridgeModel::uartRead},
    {0x0034, &BridgeModel::uartWrite},
    {0x0035, &BridgeModel::uartSetBaudrate},
};

BridgeModel::BridgeModel() : BridgeModel(Config{}) {}

// All kChips chips are set up even when the configuration has fewer; handlePacket is what keeps
// the surplus ones silent. config.chips must not exceed kChips, since that check is the only bound
// before chips_ is indexed. The EEPROM starts out as 0xFF bytes.
BridgeModel::BridgeModel(Config config) : config_(config) {
  for (Chip& chip : chips_) {
    chip.eeprom.assign(config_.eepromSize, 0xFF);
    chip.running = config_.startRunning;
  }
}

// A packet passes through in a fixed order: framing, sequence check, log, fault trigger, chip
// check, handler, reply, fault. Because the handler runs before the fault is applied, a command
// whose reply is lost or damaged has still taken effect.
std::optional<BridgeReply> BridgeModel::handlePacket(std::span<const std::uint8_t> packet) {
  std::lock_guard lock(mu_);
  // Size, length byte and checksum: a packet that fails any is dropped unanswered.
  if (packet.size() < kHeader + kChecksum || packet.size() > kMaxPacket || packet[0] != packet.size() - 1) {
    ++protocolErrors_;
    return std::nullopt;
  }
  // From here on the packet has at least six bytes, so the header and checksum indexing below
  // stays in range and the payload may be empty but never negative in size.
  const std::size_t body = packet.size() - kChecksum;
  const std::uint16_t carried = static_cast<std::uint16_t>((packet[body] << 8) | packet[body + 1]);
  if (bridgeChecksum(packet.first(body)) != carried) {
    ++protocolErrors_;
    return std::nullopt;
  }

  // For example, code bytes 0x10 0x22 address chip 1 with command 0x022.
  const std::uint16_t rawCode = static_cast<std::uint16_t>((packet[1] << 8) | packet[2]);
  const std::uint8_t chipIndex = static_cast<std::uint8_t>(rawCode >> 12);
  const std::uint16_t code = rawCode & 0x0FFF;
  const std::uint8_t sequence = packet[3];
  // The cast makes 0 the proper successor of 255. The first well-formed packet has no predecessor
  // and sets the starting point.
  if (lastSequence_ && sequence != static_cast<std::uint8_t>(*lastSequence_ + 1)) ++sequenceGaps_;
  // Taken over even after a gap, so one jump counts once: 5, 9, 10 is a single gap. Packets
  // dropped for bad framing do not get this far and leave the expected number unchanged.
  lastSequence_ = sequence;
  const std::span<const std::uint8_t> payload = packet.subspan(kHeader, body - kHeader);
  if (logging_) commands_.push_back({sequence, chipIndex, code, {payload.begin(), payload.end()}});
  // Asked before the handler runs and before the reply is built, so the matching command's own
  // reply can already carry the fault. It is given a full record even when logging is off.
  if (faultFrom_ && faultFrom_({sequence, chipIndex, code, {payload.begin(), payload.end()}})) {
    allFault_ = faultFromThen_;
    // Disarmed after its first match; from then on allFault_ carries the fault.
    faultFrom_ = nullptr;
  }

  // The packet has been logged and its sequence number counted by now, although the chip does not
  // exist.
  if (chipIndex >= config_.chips) return std::nullopt;  // nobody there to answer

  // A code without a row in kCommands keeps this outcome and is answered with a bad-request status
  // and no data.
  Outcome outcome{true, kStatusBadRequest, {}};
  const auto row = std::find_if(std::begin(kCommands), std::end(kCommands),
                                [code](const CommandRow& r) { return r.code == code; });
  if (row != std::end(kCommands)) {
    Request request{chips_[chipIndex], chipIndex, payload};
    outcome = (this->*(row->handler))(request);
  }
  // Leaving before nextFault means that a command without an answer does not use up a queued
  // fault.
  if (!outcome.reply) return std::nullopt;

  BridgeReply reply;
  std::vector<std::uint8_t>& r = reply.bytes;
  // The reply is the data plus five bytes (length, byte 1, status, two of checksum), and the
  // length byte excludes itself: four version bytes give 8 in a 9-byte reply.
  r.push_back(static_cast<std::uint8_t>(outcome.data.size() + 4));
  r.push_back(replyByte1_.value_or(sequence));
  r.push_back(outcome.status);
  const ReplyFault fault = nextFault(code);
  if (fault.kind == ReplyFault::Kind::kLong) {
    // The filler is added and the length byte rewritten before the checksum is taken, so the reply
    // is well formed and merely longer than the command called for.
    outcome.data.insert(outcome.data.end(), static_cast<std::size_t>(fault.amount), 0x5A);
    r[0] = static_cast<std::uint8_t>(outcome.data.size() + 4);
  }
  r.insert(r.end(), outcome.data.begin(), outcome.data.end());
  // The status and sequence faults come before the checksum so that the driver's checksum test
  // passes and its check of that particular byte is what gets exercised.
  if (fault.kind == ReplyFault::Kind::kStatus) r[2] = static_cast<std::uint8_t>(fault.amount);
  if (fault.kind == ReplyFault::Kind::kOtherSequence) r[1] = static_cast<std::uint8_t>(r[1] + 1);
  std::uint16_t checksum = bridgeChecksum(r);
  // Altered after it was computed, so everything else in the reply stays correct.
  if (fault.kind == ReplyFault::Kind::kBadChecksum) ++checksum;
  r.push_back(static_cast<std::uint8_t>(checksum >> 8));
  r.push_back(static_cast<std::uint8_t>(checksum));
  switch (fault.kind) {
    case ReplyFault::Kind::kLose:
      return std::nullopt;
    case ReplyFault::Kind::kShort:
      // Cuts from the end, checksum first, and leaves the length byte as it was, so the reply
      // announces more bytes than it has. The minimum keeps an amount larger than the reply from
      // underflowing; the reply is then empty.
      r.resize(r.size() - std::min<std::size_t>(r.size(), static_cast<std::size_t>(fault.amount)));
      break;
    case ReplyFault::Kind::kDelay:
      reply.delayMs = fault.amount;
      break;
    default:
      break;
  }
  return reply;
}

// Precedence is queued faults first, then the fault for all replies, then the one for this code. A
// queued kNone still uses up its place and yields a clean reply, which is how a test delays a
// standing fault by n replies. While allFault_ is set, codeFaults_ is not consulted.
ReplyFault BridgeModel::nextFault(std::uint16_t code) {
  if (!faults_.empty()) {
    const ReplyFault fault = faults_.front();
    faults_.pop_front();
    return fault;
  }
  if (allFault_.kind != ReplyFault::Kind::kNone) return allFault_;
  const auto it = codeFaults_.find(code);
  return it == codeFaults_.end() ? ReplyFault{} : it->second;
}

// ---- commands

BridgeModel::Outcome BridgeModel::readRegisters(Request& r) {
  // {count, address length, address (4 bytes)}
  if (r.payload.size() != 6 || r.payload[0] == 0 || r.payload[0] > kMaxReadCount) return {true, kStatusBadRequest, {}};
  // The size test guarantees the four address bytes at offsets 2 to 5; the address length byte at
  // offset 1 plays no part.
  const std::uint32_t address = bigEndian32(&r.payload[2]);
  Outcome outcome;
  // Goes address by address through readRegister, so computed registers inside a block give their
  // live value and each address gets its own log entry.
  for (std::uint32_t i = 0; i < r.payload[0]; ++i) outcome.data.push_back(readRegister(r.chip, r.chipIndex, address + i));
  return outcome;
}

// The payload must be exactly the six header bytes plus the count. A count of 0 passes, writes
// nothing and is answered with OK.
BridgeModel::Outcome BridgeModel::writeRegisters(Request& r) {
  // {count, address length, address (4 bytes), data}
  if (r.payload.size() < 6 || r.payload.size() != 6u + r.payload[0]) return {true, kStatusBadRequest, {}};
  const std::uint32_t address = bigEndian32(&r.payload[2]);
  // Ascending order matters where a block covers registers with side effects: one that spans
  // 0xDA14 to 0xDA17 stores the PID entry when it reaches 0xDA15, before the new PID bytes at
  // 0xDA16 and 0xDA17 are in place.
  for (std::uint32_t i = 0; i < r.payload[0]; ++i) writeRegister(r.chip, r.chipIndex, address + i, r.payload[6 + i]);
  return {};
}

BridgeModel::Outcome BridgeModel::readEeprom(Request& r) {
  // {count, device, address length, address (2 bytes)}
  if (r.payload.size() != 5 || r.payload[0] == 0) return {true, kStatusBadRequest, {}};
  // Bytes 0x01 0x04 give address 260. With the default 256-byte EEPROM that lies past the end, and
  // the read yields 0xFF instead of failing.
  const std::size_t address = (std::size_t{r.payload[3]} << 8) | r.payload[4];
  Outcome outcome;
  for (std::size_t i = 0; i < r.payload[0]; ++i)
    outcome.data.push_back(address + i < r.chip.eeprom.size() ? r.chip.eeprom[address + i] : 0xFF);
  return outcome;
}

// Takes the same five header bytes as the read, followed by the data. Bytes that fall past the end
// of the EEPROM are dropped, and the command is still answered with OK.
BridgeModel::Outcome BridgeModel::writeEeprom(Request& r) {
  if (r.payload.size() < 5 || r.payload.size() != 5u + r.payload[0]) return {true, kStatusBadRequest, {}};
  const std::size_t address = (std::size_t{r.payload[3]} << 8) | r.payload[4];
  for (std::size_t i = 0; i < r.payload[0]; ++i)
    if (address + i < r.chip.eeprom.size()) r.chip.eeprom[address + i] = r.payload[5 + i];
  return {};
}

// Taking a code removes it, so if a fault then loses the reply, the code is gone too. The four
// bytes go out high byte first, and the queue is shared by all the chips.
BridgeModel::Outcome BridgeModel::getIrCode(Request& r) {
  std::uint32_t code = 0;
  if (!irCodes_.empty()) {
    code = irCodes_.front();
    irCodes_.pop_front();
  }
  return {true, kStatusOk,
          {static_cast<std::uint8_t>(code >> 24), static_cast<std::uint8_t>(code >> 16),
           static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)}};
}

// Appends the payload as it came, in order of arrival; nothing is compared until bootOrReboot. It
// does the same as scatterWrite except that it sends no reply.
BridgeModel::Outcome BridgeModel::firmwarePiece(Request& r) {
  // Pieces stream in unanswered.
  r.chip.download.insert(r.chip.download.end(), r.payload.begin(), r.payload.end());
  ++r.chip.firmwareCommands;
  return {false, kStatusOk, {}};
}

// While silentPolls is above 0, each query lowers it by one and gets no answer: with
// rebootSilentPolls at 2, the first two queries after a reboot are silent and the third returns 0,
// the ROM's version.
BridgeModel::Outcome BridgeModel::queryVersion(Request& r) {
  if (r.chip.silentPolls > 0) {
    // Still restarting after a reboot.
    --r.chip.silentPolls;
    return {false, kStatusOk, {}};
  }
  const std::uint32_t version = r.chip.running ? config_.runningVersion : 0;
  return {true, kStatusOk,
          {static_cast<std::uint8_t>(version >> 24), static_cast<std::uint8_t>(version >> 16),
           static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version)}};
}

// One command with two meanings, chosen by whether firmware is running. From ROM it is answered
// with OK whether or not the image was accepted, so the driver learns the result from
// queryVersion.
BridgeModel::Outcome BridgeModel::bootOrReboot(Request& r) {
  if (r.chip.running) {
    // Running firmware restarts into ROM at once, without answering.
    r.chip.running = false;
    // The new ROM session starts with no download and a zero command count; rejectedBoots and
    // firmwareDownloads run on across reboots.
    r.chip.download.clear();
    r.chip.firmwareCommands = 0;
    r.chip.silentPolls = config_.rebootSilentPolls;
    return {false, kStatusOk, {}};
  }
  // The ROM starts what was downloaded only when it is the whole image, byte for byte.
  const bool complete = config_.firmwareImage.empty() ? !r.chip.download.empty()
                                                      : r.chip.download == config_.firmwareImage;
  // A boot with nothing downloaded leaves the chip in ROM but does not count as a rejected image.
  if (!complete && !r.chip.download.empty()) ++r.chip.rejectedBoots;
  if (complete) ++r.chip.firmwareDownloads;
  r.chip.running = complete;
  // Emptied after a failed boot as well, so that the next attempt is not appended to the rejected
  // bytes. firmwareCommands is kept, so a test can still read it after the boot.
  r.chip.download.clear();
  return {};
}

// Counts the command but leaves the collected bytes alone; those are cleared by bootOrReboot and
// losePower.
BridgeModel::Outcome BridgeModel::downloadBegin(Request& r) {
  ++r.chip.firmwareCommands;
  return {};
}

// Acknowledged and nothing more: it is not counted, and the image is judged at the boot command.
BridgeModel::Outcome BridgeModel::downloadEnd(Request&) { return {}; }

// The whole payload is collected, including any addressing it carries, so config_.firmwareImage
// has to be the payloads strung together, not just the code bytes inside them.
BridgeModel::Outcome BridgeModel::scatterWrite(Request& r) {
  r.chip.download.insert(r.chip.download.end(), r.payload.begin(), r.payload.end());
  ++r.chip.firmwareCommands;
  return {};
}

// Fills chip 0 only and writes the map directly, so nothing is logged and no register side effect
// runs. The 16-bit ids are stored low byte first: vendorId 0x1209 puts 0x09 at 0x499C and 0x12 at
// 0x499D.
void BridgeModel::setConfiguration(const ConfigurationBlock& b) {
  std::lock_guard lock(mu_);
  auto& regs = chips_[0].registers;
  regs[0x4979] = b.valid;
  regs[0x49AC] = b.irMode;
  regs[0x499C] = static_cast<std::uint8_t>(b.vendorId);
  regs[0x499D] = static_cast<std::uint8_t>(b.vendorId >> 8);
  regs[0x499E] = static_cast<std::uint8_t>(b.productId);
  regs[0x499F] = static_cast<std::uint8_t>(b.productId >> 8);
  regs[0x49E4] = b.rxIdPresent;
  regs[0x49E5] = b.rxIdHigh;
  regs[0x49E6] = b.rxIdLow;
  regs[0x49C4] = b.selectiveSuspend;
  regs[0x49CC] = b.bridges;
  for (std::uint32_t n = 0; n < 4; ++n) regs[0x49CD + n] = b.demodulators[n];
  // The four chip types are not contiguous: 0x49C7 between them holds the suspend mode, so a loop
  // over consecutive addresses would overwrite it.
  regs[0x49C5] = b.chipTypes[0];
  regs[0x49C6] = b.chipTypes[1];
  regs[0x49C9] = b.chipTypes[2];
  regs[0x49CA] = b.chipTypes[3];
  regs[0x49CB] = b.otherChipType;
  regs[0x49E8] = b.wiring;
  regs[0x49DA] = b.bandwidth;
  regs[0x49C7] = b.suspendMode;
}

// Like the other accessors that use at(), this throws std::out_of_range for a chip number outside
// the array. The bound is kChips, not the configured number of chips.
int BridgeModel::firmwareCommands(int chip) const {
  std::lock_guard lock(mu_);
  return chips_.at(chip).firmwareCommands;
}

int BridgeModel::rejectedBoots(int chip) const {
  std::lock_guard lock(mu_);
  return chips_.at(chip).rejectedBoots;
}

int BridgeModel::firmwareDownloads(int chip) const {
  std::lock_guard lock(mu_);
  return chips_.at(chip).firmwareDownloads;
}

BridgeModel::Outcome BridgeModel::i2cRead(Request& r) {
  // {length, bus, address}
  if (r.payload.size() != 3) return {true, kStatusBadRequest, {}};
  Outcome outcome;
  // Sized to the requested length before the call, because the bus fills this buffer in place.
  outcome.data.assign(r.payload[0], 0);
  // A refused read still answers with the reply's full shape, its data zero.
  const std::vector<std::uint8_t> zeros(r.payload[0], 0);
  if (i2c_ == nullptr) return {true, kStatusI2cNoAck, zeros};
  // On any failure the buffer is abandoned and zeros are returned in its place, so bytes the bus
  // may have stored before giving up do not reach the driver.
  switch (i2c_->read(r.payload[1], r.payload[2], outcome.data)) {
    case I2cResult::Ok:
      return outcome;
    case I2cResult::Nak:
      return {true, kStatusI2cNoAck, zeros};
    case I2cResult::ShortRead:
      return {true, kStatusI2cShortRead, zeros};
  }
  return {true, kStatusI2cNoAck, zeros};
}

// Every result other than Ok becomes the no-acknowledge status, as does having no bus attached. A
// length of 0 is allowed and hands the bus an empty span.
BridgeModel::Outcome BridgeModel::i2cWrite(Request& r) {
  // {length, bus, address, data}
  if (r.payload.size() < 3 || r.payload.size() != 3u + r.payload[0]) return {true, kStatusBadRequest, {}};
  if (i2c_ == nullptr || i2c_->write(r.payload[1], r.payload[2], r.payload.subspan(3)) != I2cResult::Ok)
    return {true, kStatusI2cNoAck, {}};
  return {};
}

BridgeModel::Outcome BridgeModel::uartRead(Request& r) {
  // {count}; the reply carries that many received bytes.
  if (r.chipIndex != 0 || r.payload.size() != 1 || r.payload[0] == 0 || r.payload[0] > kMaxReadCount)
    return {true, kStatusBadRequest, {}};
  Outcome outcome;
  for (int i = 0; i < r.payload[0]; ++i) {
    if (uartReceive_.empty()) {
      // Counts missing bytes, not commands: asking for 5 with 3 waiting returns the 3, then two
      // zeros, and adds 2. The status stays OK, so the receive count register is what tells real
      // bytes from filler.
      ++uartUnderflows_;
      outcome.data.push_back(0);
      continue;
    }
    outcome.data.push_back(uartReceive_.front());
    uartReceive_.pop_front();
  }
  return outcome;
}

BridgeModel::Outcome BridgeModel::uartWrite(Request& r) {
  // {count, data}; the bridge sends the bytes whether or not the transmitter is switched on.
  if (r.chipIndex != 0 || r.payload.empty() || r.payload[0] == 0 || r.payload[0] > kUartMaxPiece ||
      r.payload.size() != 1u + r.payload[0])
    return {true, kStatusBadRequest, {}};
  // Transmitter state and rate code are captured with the bytes, so later GPIO or rate changes do
  // not alter what an earlier piece reports.
  uartPieces_.push_back({{r.payload.begin() + 1, r.payload.end()},
                         gpioDrivenHighLocked(r.chip, kUartEnableLine),
                         uartBaudCode_});
  return {};
}

// A refused code leaves the current rate unchanged and out of the history; setting the same valid
// code again is recorded again.
BridgeModel::Outcome BridgeModel::uartSetBaudrate(Request& r) {
  if (r.chipIndex != 0 || r.payload.size() != 1 ||
      std::find(std::begin(kUartBaudCodes), std::end(kUartBaudCodes), r.payload[0]) == std::end(kUartBaudCodes))
    return {true, kStatusBadRequest, {}};
  uartBaudCode_ = r.payload[0];
  uartBaudCodes_.push_back(uartBaudCode_);
  return {};
}

// Lines are numbered from 1. Registers that were never written count as 0, so a line is an input
// until its output enable and function registers both hold exactly 1.
bool BridgeModel::gpioLevelLocked(const Chip& chip, int line) const {
  const GpioQuad& quad = kGpioQuads[line - 1];
  const auto value = [&](std::uint32_t a) {
    const auto it = chip.registers.find(a);
    return it == chip.registers.end() ? std::uint8_t{0} : it->second;
  };
  const bool driven = value(quad.outputEnable) == 1 && value(quad.functionOn) == 1;
  return driven ? value(quad.outputValue) != 0 : chip.gpioInput[line - 1];
}

// Compares each line with the level last reported and calls the observers just for differences, in
// line order and then by observer id. The starting record is all low, so a line that is low from
// the beginning is not announced.
void BridgeModel::notifyGpioLocked(std::uint8_t chipIndex) {
  for (int line = 1; line <= kGpioLines; ++line) {
    const bool level = gpioLevelLocked(chips_[chipIndex], line);
    if (level == gpioLevels_[chipIndex][line - 1]) continue;
    // Recorded before the observers are called, and once for all of them, so the next pass reports
    // only a further change.
    gpioLevels_[chipIndex][line - 1] = level;
    for (const auto& [id, observer] : gpioObservers_) observer(chipIndex, line, level);
  }
}

// Unlike gpioLevelLocked, an input line held high from outside does not count: the bridge itself
// must be driving the line.
bool BridgeModel::gpioDrivenHighLocked(const Chip& chip, int line) const {
  const GpioQuad& quad = kGpioQuads[line - 1];
  const auto value = [&](std::uint32_t a) {
    const auto it = chip.registers.find(a);
    return it == chip.registers.end() ? std::uint8_t{0} : it->second;
  };
  return value(quad.outputEnable) == 1 && value(quad.functionOn) == 1 && value(quad.outputValue) != 0;
}

// ---- register file

std::uint8_t BridgeModel::readRegister(Chip& chip, std::uint8_t chipIndex, std::uint32_t address) {
  std::uint8_t value = 0;
  const auto it = chip.registers.find(address);
  if (it != chip.registers.end()) value = it->second;
  for (int line = 0; line < kGpioLines; ++line) {
    const GpioQuad& quad = kGpioQuads[line];
    // The value stored at an input address is ignored; whatever was written there, a read returns
    // the pin level worked out below.
    if (address != quad.input) continue;
    // An input reads the level on the pin; a driven line reads back what it drives.
    const bool driven = chip.registers[quad.outputEnable] == 1 && chip.registers[quad.functionOn] == 1;
    value = driven ? chip.registers[quad.outputValue] : (chip.gpioInput[line] ? 1 : 0);
  }
  // Worked out from the feed at the moment of the read, so it follows port enables and the suspend
  // bits without anyone updating the map. On other chips the address is an ordinary register.
  if (chipIndex == 0 && address == kRegPsbLevel)
    value = feed_.streamingPorts(portRegistersLocked()) > 0 ? kPsbLevelStreaming : 0;
  // Held at 255 instead of wrapping: 300 waiting bytes show as 255, where a plain cast would show
  // 44.
  if (chipIndex == 0 && address == kRegUartReceiveCount)
    value = static_cast<std::uint8_t>(std::min<std::size_t>(uartReceive_.size(), 0xFF));
  // Logged last so that the entry holds the value the driver received, not the one in the map.
  if (logging_) registerLog_.push_back({chipIndex, address, value, false});
  return value;
}

void BridgeModel::writeRegister(Chip& chip, std::uint8_t chipIndex, std::uint32_t address, std::uint8_t value) {
  if (logging_) registerLog_.push_back({chipIndex, address, value, true});
  // Must come before the side effects below, because the GPIO check, the long transfer and the PID
  // store all read their settings from this map.
  chip.registers[address] = value;
  if (address >= kGpioQuads[0].input && address <= kGpioQuads[kGpioLines - 1].functionOn) notifyGpioLocked(chipIndex);
  if (chipIndex == 0 && address == kRegPsbFlush && (value & 1) != 0) feed_.flush();
  // A write on any chip can start a transfer; the engine works with that chip's registers and the
  // shared bus pointer, which is null when no bus is attached.
  if (LongTransferEngine::starts(address)) longTransfer_.run(chip.registers, i2c_);
  for (int port = 0; port < kTsPorts; ++port) {
    if (address != kPidIndexRegister[port]) continue;
    // The index wraps at the 64 entries, so 65 selects entry 1 and the access stays inside the
    // table.
    PidEntry& entry = chip.pidTables[port][value % kPidEntries];
    entry.valid = (chip.registers[kPidValid] & 1) != 0;
    // A PID has 13 bits, so the top three bits of the high byte are dropped: high 0xE1 and low
    // 0x00 give 0x0100. The entry is a copy; changing the staging registers later has no effect on
    // it until an index is written again.
    entry.pid = static_cast<std::uint16_t>(((chip.registers[kPidHigh] << 8) | chip.registers[kPidLow]) & 0x1FFF);
  }
}

// ---- test-side access

std::uint8_t BridgeModel::reg(int chip, std::uint32_t address) const {
  std::lock_guard lock(mu_);
  // Returns the stored byte. GPIO input levels, the packet-buffer level and the UART receive count
  // are computed in readRegister and do not show here.
  const auto& registers = chips_.at(chip).registers;
  const auto it = registers.find(address);
  return it == registers.end() ? 0 : it->second;
}

// Of the side effects of a register command, only the GPIO notification happens here: no log
// entry, no PID store, no buffer flush and no long transfer.
void BridgeModel::setReg(int chip, std::uint32_t address, std::uint8_t value) {
  std::lock_guard lock(mu_);
  chips_.at(chip).registers[address] = value;
  notifyGpioLocked(static_cast<std::uint8_t>(chip));
}

std::vector<std::uint8_t> BridgeModel::eeprom(int chip) const {
  std::lock_guard lock(mu_);
  return chips_.at(chip).eeprom;
}

// An address past the end throws here, whereas the EEPROM write command drops such bytes.
void BridgeModel::setEeprom(int chip, std::uint32_t address, std::uint8_t value) {
  std::lock_guard lock(mu_);
  chips_.at(chip).eeprom.at(address) = value;
}

// On a line the bridge is driving, the new level is stored but the pin does not move, so observers
// hear of it only if the pin level differs once the line is released.
void BridgeModel::setGpioInput(int chip, int line, bool high) {
  std::lock_guard lock(mu_);
  chips_.at(chip).gpioInput.at(line - 1) = high;
  notifyGpioLocked(static_cast<std::uint8_t>(chip));
}

bool BridgeModel::gpioLevel(int chip, int line) const {
  std::lock_guard lock(mu_);
  return gpioLevelLocked(chips_.at(chip), line);
}

// A new observer is not told the present levels, only later changes; read gpioLevel for the
// starting state. Ids count up and are not reused after a removal.
int BridgeModel::addGpioObserver(GpioObserver observer) {
  std::lock_guard lock(mu_);
  gpioObservers_.emplace(nextGpioObserver_, std::move(observer));
  return nextGpioObserver_++;
}

void BridgeModel::removeGpioObserver(int id) {
  std::lock_guard lock(mu_);
  gpioObservers_.erase(id);
}

std::optional<bool> BridgeModel::gpioDriven(int chip, int line) const {
  std::lock_guard lock(mu_);
  const GpioQuad& quad = kGpioQuads[line - 1];
  const auto& registers = chips_.at(chip).registers;
  const auto value = [&](std::uint32_t a) {
    const auto it = registers.find(a);
    return it == registers.end() ? 0 : it->second;
  };
  if (value(quad.outputEnable) != 1 || value(quad.functionOn) != 1) return std::nullopt;
  return value(quad.outputValue) != 0;
}

BridgeModel::PidEntry BridgeModel::pidEntry(int chip, int port, int index) const {
  std::lock_guard lock(mu_);
  return chips_.at(chip).pidTables.at(port).at(index);
}

// Reports the port's own registers and leaves out the suspend bits, so a port can show as enabled
// here while portRegistersLocked treats it as stopped.
BridgeModel::TsPortState BridgeModel::tsPort(int chip, int port) const {
  std::lock_guard lock(mu_);
  const auto& registers = chips_.at(chip).registers;
  const auto value = [&](std::uint32_t a) {
    const auto it = registers.find(a);
    return it == registers.end() ? std::uint8_t{0} : it->second;
  };
  TsPortState state;
  state.enabled = value(kTsEnable + port) == 1;
  const std::uint8_t mode = value(kSyncMode + port);
  if (mode & 1) state.tag = value(kSyncByte + port);
  state.pidFiltering = (mode & 2) != 0 && value(kPidFilterMode[port]) == kPidFilterPassListed;
  return state;
}

bool BridgeModel::passesPid(int chip, int port, std::uint16_t pid) const {
  // tsPort takes mu_ itself, so it has to return before the lock below is taken; swapping the two
  // lines would deadlock.
  if (!tsPort(chip, port).pidFiltering) return true;
  std::lock_guard lock(mu_);
  for (const PidEntry& entry : chips_.at(chip).pidTables.at(port))
    if (entry.valid && entry.pid == pid) return true;
  return false;
}

void BridgeModel::setI2cBus(I2cBus* bus) {
  std::lock_guard lock(mu_);
  // Just the pointer is kept, so the bus must outlive the model or be replaced by a null pointer
  // first.
  i2c_ = bus;
}

std::vector<LongTransferEngine::Record> BridgeModel::longTransfers() const {
  std::lock_guard lock(mu_);
  return longTransfer_.records();
}

void BridgeModel::queueIrCode(std::uint32_t code) {
  std::lock_guard lock(mu_);
  irCodes_.push_back(code);
}

// Builds a fresh snapshot of chip 0 for every feed call, which is why a register write shows its
// effect at the next stream read without the feed being told.
std::array<PortRegisters, TsFeed::kPorts> BridgeModel::portRegistersLocked() const {
  const Chip& chip = chips_[0];
  const auto value = [&](std::uint32_t a) {
    const auto it = chip.registers.find(a);
    return it == chip.registers.end() ? std::uint8_t{0} : it->second;
  };
  std::array<PortRegisters, TsFeed::kPorts> ports;
  // A suspended bridge sends no transport stream.
  const bool suspended = (value(kSuspend) & kSuspendBits) != 0;
  // The register tables and pidTables are sized by kTsPorts, so TsFeed::kPorts must not be larger.
  for (int p = 0; p < TsFeed::kPorts; ++p) {
    PortRegisters& r = ports[p];
    r.enabled = value(kTsEnable + p) == 1 && !suspended;
    const std::uint8_t mode = value(kSyncMode + p);
    if (mode & 1) r.tag = value(kSyncByte + p);
    r.pidFiltering = (mode & 2) != 0 && value(kPidFilterMode[p]) == kPidFilterPassListed;
    // An unfiltered port leaves with an empty PID list, just as a filtered port without valid
    // entries does; pidFiltering is what tells the two apart.
    if (!r.pidFiltering) continue;
    for (const PidEntry& entry : chip.pidTables[p])
      if (entry.valid) r.passedPids.push_back(entry.pid);
  }
  return ports;
}

// This and the stream methods below hand over to feed_ under mu_, because handling a packet uses
// the same feed for the buffer level and the flush.
void BridgeModel::setPortSource(int port, PortSource source) {
  std::lock_guard lock(mu_);
  feed_.setSource(port, std::move(source));
}

void BridgeModel::setBroadcastFolder(std::string folder) {
  std::lock_guard lock(mu_);
  feed_.setBroadcastFolder(std::move(folder));
}

void BridgeModel::setStreamStartOffset(std::size_t bytes) {
  std::lock_guard lock(mu_);
  feed_.setStartOffset(bytes);
}

void BridgeModel::setStreamOddLengths(int count, std::size_t bytes) {
  std::lock_guard lock(mu_);
  feed_.setOddLengths(count, bytes);
}

void BridgeModel::setStreamBadTags(int count, std::uint8_t tag) {
  std::lock_guard lock(mu_);
  feed_.setBadTags(count, tag);
}

void BridgeModel::setStreamNoData(bool on) {
  std::lock_guard lock(mu_);
  feed_.setNoData(on);
}

void BridgeModel::injectStreamPacket(int port, const TsPacket& packet) {
  std::lock_guard lock(mu_);
  feed_.injectPacket(port, packet);
}

void BridgeModel::streamDiscontinuityNow(int port) {
  std::lock_guard lock(mu_);
  feed_.discontinuityNow(port);
}

bool BridgeModel::airBroadcastVersion(std::string_view catalogueFile, const std::string& file) {
  std::lock_guard lock(mu_);
  return feed_.airVersion(catalogueFile, file);
}

int BridgeModel::streamingPorts() {
  std::lock_guard lock(mu_);
  return feed_.streamingPorts(portRegistersLocked());
}

void BridgeModel::setStreamOwnRates(std::uint64_t syntheticBytesPerSecond) {
  std::lock_guard lock(mu_);
  feed_.setOwnRates(syntheticBytesPerSecond);
}

std::uint64_t BridgeModel::streamBytesPerSecond() {
  std::lock_guard lock(mu_);
  return feed_.streamBytesPerSecond(portRegistersLocked());
}

// The port state is sampled once per read. The caller's buffer is moved in and a vector handed
// back, so a caller can pass the same storage around from read to read.
std::vector<std::uint8_t> BridgeModel::readStream(std::size_t maxBytes, std::vector<std::uint8_t> into) {
  std::lock_guard lock(mu_);
  return feed_.read(maxBytes, portRegistersLocked(), std::move(into));
}

std::uint64_t BridgeModel::streamPacketsSent(int port) const {
  std::lock_guard lock(mu_);
  return feed_.packetsSent(port);
}

std::vector<BridgeModel::UartPiece> BridgeModel::uartPieces() const {
  std::lock_guard lock(mu_);
  return uartPieces_;
}

std::vector<std::uint8_t> BridgeModel::uartBaudCodes() const {
  std::lock_guard lock(mu_);
  return uartBaudCodes_;
}

void BridgeModel::queueUartReceive(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mu_);
  uartReceive_.insert(uartReceive_.end(), bytes.begin(), bytes.end());
}

std::size_t BridgeModel::uartReceiveWaiting() const {
  std::lock_guard lock(mu_);
  return uartReceive_.size();
}

int BridgeModel::uartUnderflows() const {
  std::lock_guard lock(mu_);
  return uartUnderflows_;
}

// Covers all the chips, configured or not. EEPROM, PID tables, the other registers and the counts
// of started and rejected images survive.
void BridgeModel::losePower() {
  std::lock_guard lock(mu_);
  for (std::size_t index = 0; index < chips_.size(); ++index) {
    Chip& chip = chips_[index];
    chip.running = false;
    chip.download.clear();
    chip.firmwareCommands = 0;
    // After a power loss the ROM answers the first version query, unlike after a reboot, where
    // rebootSilentPolls applies.
    chip.silentPolls = 0;
    // Clearing output enable is enough to turn a line into an input. All lines are released before
    // the single notification, so observers are called with the whole chip already in its final
    // state.
    for (const GpioQuad& quad : kGpioQuads) chip.registers[quad.outputEnable] = 0;
    notifyGpioLocked(static_cast<std::uint8_t>(index));
  }
}

bool BridgeModel::running(int chip) const {
  std::lock_guard lock(mu_);
  return chips_.at(chip).running;
}

// Adds to whatever is already queued; a count of 0 or less adds nothing.
void BridgeModel::injectReplyFault(ReplyFault fault, int count) {
  std::lock_guard lock(mu_);
  for (int i = 0; i < count; ++i) faults_.push_back(fault);
}

// Replaces an earlier fault for the code, and a kNone fault turns it off. The key is compared with
// the low 12 bits, so a code that includes chip bits would not match.
void BridgeModel::setReplyFaultForCode(std::uint16_t code, ReplyFault fault) {
  std::lock_guard lock(mu_);
  codeFaults_[code] = fault;
}

void BridgeModel::setReplyFaultForAll(ReplyFault fault) {
  std::lock_guard lock(mu_);
  allFault_ = fault;
}

// Arming leaves the present standing fault in force until the predicate matches, and then replaces
// it. Faults still queued at that point are used up first.
void BridgeModel::setReplyFaultFrom(std::function<bool(const CommandRecord&)> from, ReplyFault fault) {
  std::lock_guard lock(mu_);
  faultFrom_ = std::move(from);
  faultFromThen_ = fault;
}

// Also disarms a trigger that has not fired yet. faultFromThen_ can stay, since it is read only
// when a trigger fires and is set together with one. The byte set by setReplyByte1 is not a fault
// and remains.
void BridgeModel::clearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
  codeFaults_.clear();
  allFault_ = {};
  faultFrom_ = nullptr;
}

std::vector<BridgeModel::CommandRecord> BridgeModel::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

std::vector<BridgeModel::RegisterAccess> BridgeModel::registerLog() const {
  std::lock_guard lock(mu_);
  return registerLog_;
}

std::vector<BridgeModel::RegisterAccess> BridgeModel::registerWrites() const {
  std::lock_guard lock(mu_);
  std::vector<RegisterAccess> writes;
  for (const RegisterAccess& a : registerLog_)
    if (a.write) writes.push_back(a);
  return writes;
}

// Turning logging off stops new entries but keeps those already there; clearLogs removes them.
// UART pieces and rate codes are recorded either way.
void BridgeModel::setLogging(bool on) {
  std::lock_guard lock(mu_);
  logging_ = on;
  longTransfer_.setRecording(on);
}

// The protocol error, sequence gap and UART underflow counters run on, as does the UART history,
// so a test compares those against an earlier reading.
void BridgeModel::clearLogs() {
  std::lock_guard lock(mu_);
  commands_.clear();
  registerLog_.clear();
  longTransfer_.clear();
}

int BridgeModel::protocolErrors() const {
  std::lock_guard lock(mu_);
  return protocolErrors_;
}

// The constant takes the place of the sequence number in every later reply; a kOtherSequence fault
// then adds one to the constant.
void BridgeModel::setReplyByte1(std::optional<std::uint8_t> constant) {
  std::lock_guard lock(mu_);
  replyByte1_ = constant;
}

int BridgeModel::sequenceGaps() const {
  std::lock_guard lock(mu_);
  return sequenceGaps_;
}

}  // namespace sim
