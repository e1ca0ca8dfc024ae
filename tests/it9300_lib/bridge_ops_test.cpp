// Bridge operations held against the register writes and commands the simulated bridge receives.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/it9300_lib/cmd.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/it9300.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace {

using it9300_test::BridgeBench;
using Access = sim::BridgeModel::RegisterAccess;
using Bytes = std::vector<BYTE>;

// W and R build the expected log entries for chip 0; the last field tells a write from a read, and
// for a read the value is the one the bridge returned.
Access W(std::uint32_t address, std::uint8_t value) { return {0, address, value, true}; }
Access R(std::uint32_t address, std::uint8_t value) { return {0, address, value, false}; }

// Brings up a started bridge with five sources. The operations take a source index while the
// registers belong to ports: source s sits on port s + 1, except source 4, which sits on port 0.
// Keep this in mind when reading the traces below.
class BridgeOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
    // Five sources on ports 1, 2, 3, 4, 0 with the tags the device start gives them.
    const ULONG ports[5] = {1, 2, 3, 4, 0};
    for (int s = 0; s < 5; ++s) {
      TsSource& source = e()->tsSource[0][s];
      source.existed = 1;
      source.inputType = 1;
      source.tsPort = ports[s];
      // The tag is 16 x port + 0x17: port 0 gets 0x17, port 1 0x27, port 2 0x37 and port 4 0x57.
      // Port 3 comes out at 0x47, the sync byte of a normal transport stream.
      source.syncByte = static_cast<BYTE>(16 * ports[s] + 0x17);
    }
    // Drops what the device start sent, so that each test's log begins with its own first command.
    bench.model().clearLogs();
  }
  Endeavour* e() { return bench.endeavour(); }
  std::vector<Access> log() { return bench.model().registerLog(); }

  BridgeBench bench;
};

// A PID goes out as high byte to 0xDA17 and low byte to 0xDA16, then the valid flag to 0xDA14. The
// index goes last, to a register of the port, because that write stores the entry.
TEST_F(BridgeOps, PidTableTraces) {
  struct Case {
    const char* what;
    std::function<ULONG(Endeavour*)> op;
    std::vector<Access> trace;
  };
  // The reset sets an invalid entry with PID 0x1FFF once and then writes only the indexes 0 to 63,
  // each of which stores that same entry again.
  std::vector<Access> reset = {W(0xDA14, 0), W(0xDA17, 0x1F), W(0xDA16, 0xFF)};
  for (int i = 0; i < 64; ++i) reset.push_back(W(0xDA15, static_cast<std::uint8_t>(i)));
  // The cases share one bridge and depend on their order: the last one reads back the 3 that
  // "filter on, port 2" left in 0xDA75. It clears bit 1, the filtering, and keeps bit 0, the tag
  // replacement, so 3 becomes 1.
  const Case cases[] = {
      {"add PID 0x0111 at 5 on port 3", [](Endeavour* e) { return IT9300_addPidAt(e, 0, 2, 0x0111, 5); },
       {W(0xDA17, 0x01), W(0xDA16, 0x11), W(0xDA14, 1), W(0xDA2E, 5)}},
      {"add on port 4", [](Endeavour* e) { return IT9300_addPidAt(e, 0, 3, 0x1FFF, 63); },
       {W(0xDA17, 0x1F), W(0xDA16, 0xFF), W(0xDA14, 1), W(0xDA80, 63)}},
      {"reset port 0", [](Endeavour* e) { return IT9300_resetPidTable(e, 0, 4); }, reset},
      {"filter on, port 2", [](Endeavour* e) { return IT9300_enablePidTable(e, 0, 1, 1); },
       {W(0xDA29, 2), W(0xDA75, 3), W(0xDA86, 0), W(0xDA85, 0)}},
      {"mode 2, port 1", [](Endeavour* e) { return IT9300_enablePidTable(e, 0, 0, 2); },
       {W(0xDA25, 0), W(0xDA74, 3), W(0xDA84, 0), W(0xDA83, 0)}},
      {"filter off after on keeps the tag replacement",
       [](Endeavour* e) { return IT9300_enablePidTable(e, 0, 1, 0); },
       {W(0xDA29, 0), R(0xDA75, 3), W(0xDA75, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the logs only; the registers and PID tables keep what earlier cases wrote.
    bench.model().clearLogs();
    EXPECT_EQ(c.op(e()), Error_NO_ERROR);
    EXPECT_EQ(log(), c.trace);
  }
  // Source 2 is port 3, so this is the entry of the first case. It has outlived the reset of port
  // 0, as each port has its own table.
  const auto entry = bench.model().pidEntry(0, 3, 5);
  EXPECT_TRUE(entry.valid);
  EXPECT_EQ(entry.pid, 0x0111);
  EXPECT_FALSE(bench.model().pidEntry(0, 0, 5).valid) << "reset stored invalid entries";
  EXPECT_EQ(bench.model().pidEntry(0, 0, 5).pid, 0x1FFF);
}

// Follows one port through filtering off, on and off again. Filling the table must not block
// anything by itself; only enabling it does, and only on that port.
TEST_F(BridgeOps, APortFiltersOnlyWhenItsTableIsOn) {
  // Source 1 sits on port 2.
  EXPECT_EQ(IT9300_setSyncByteMode(e(), 0, 1), Error_NO_ERROR);
  EXPECT_EQ(IT9300_enableTsPort(e(), 0, 1), Error_NO_ERROR);
  // Empties the table first, so that 0x0100 is the one PID it lets through later.
  EXPECT_EQ(IT9300_resetPidTable(e(), 0, 1), Error_NO_ERROR);
  EXPECT_EQ(IT9300_addPidAt(e(), 0, 1, 0x0100, 0), Error_NO_ERROR);
  auto port = bench.model().tsPort(0, 2);
  EXPECT_TRUE(port.enabled);
  EXPECT_EQ(port.tag, std::optional<std::uint8_t>(0x37));
  EXPECT_FALSE(port.pidFiltering);
  // The table holds only 0x0100 by now, yet 0x0200 still passes because filtering has not been
  // switched on.
  EXPECT_TRUE(bench.model().passesPid(0, 2, 0x0200));

  EXPECT_EQ(IT9300_enablePidTable(e(), 0, 1, 1), Error_NO_ERROR);
  EXPECT_TRUE(bench.model().tsPort(0, 2).pidFiltering);
  EXPECT_TRUE(bench.model().passesPid(0, 2, 0x0100));
  EXPECT_FALSE(bench.model().passesPid(0, 2, 0x0200));
  EXPECT_TRUE(bench.model().passesPid(0, 3, 0x0200)) << "other ports are not affected";

  EXPECT_EQ(IT9300_enablePidTable(e(), 0, 1, 0), Error_NO_ERROR);
  port = bench.model().tsPort(0, 2);
  EXPECT_FALSE(port.pidFiltering);
  // Switching the filter off must leave the tag 16 x 2 + 0x17 = 0x37 in place, since both settings
  // share one register.
  EXPECT_EQ(port.tag, std::optional<std::uint8_t>(0x37)) << "the tag stays";
}

// The refused values lie just past the limits: index 64 after 63, PID 0x2000 after the 13-bit
// maximum 0x1FFF, and mode 3 after 2.
TEST_F(BridgeOps, PidArgumentsAreRefusedBeforeAnyWrite) {
  EXPECT_EQ(IT9300_addPidAt(e(), 0, 0, 0x0100, 64), Error_INVALID_PID_INDEX);
  EXPECT_EQ(IT9300_addPidAt(e(), 0, 0, 0x2000, 0), Error_INVALID_PID);
  EXPECT_EQ(IT9300_addPidAt(e(), 0, 0, 0x2000, 64), Error_INVALID_PID_INDEX) << "index is tested first";
  EXPECT_EQ(IT9300_enablePidTable(e(), 0, 0, 3), Error_INVALID_PID_FILTER_MODE);
  // Looks at all commands instead of the register writes, so that a read sent before the refusal
  // would fail the test too.
  EXPECT_TRUE(bench.model().commands().empty());
}

// The tag switch of ports 1 to 3 is at 0xDA73 + port and the tag itself at 0xDA78 + port, so
// source 2 on port 3 uses 0xDA76 and 0xDA7B. An empty trace means that the call succeeds without
// sending anything.
TEST_F(BridgeOps, TsPortTraces) {
  struct Case {
    const char* what;
    std::function<ULONG(Endeavour*)> op;
    ULONG result;
    std::vector<Access> trace;
  };
  const Case cases[] = {
      {"tag of port 1", [](Endeavour* e) { return IT9300_setSyncByteMode(e, 0, 0); }, 0,
       {W(0xDA74, 1), W(0xDA79, 0x27)}},
      {"port 3 keeps the real sync byte", [](Endeavour* e) { return IT9300_setSyncByteMode(e, 0, 2); }, 0,
       {W(0xDA76, 1), W(0xDA7B, 0x47)}},
      {"enable port 0", [](Endeavour* e) { return IT9300_enableTsPort(e, 0, 4); }, 0, {W(0xDA4C, 1)}},
      {"type of port 0", [](Endeavour* e) { return IT9300_setTsPortType(e, 0, 4); }, 0, {W(0xDA58, 0)}},
      {"type of port 2 is fixed", [](Endeavour* e) { return IT9300_setTsPortType(e, 0, 1); }, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bench.model().clearLogs();
    EXPECT_EQ(c.op(e()), c.result);
    EXPECT_EQ(log(), c.trace);
  }
  // Takes source 1 away to show that enabling its port is refused with an error before any command
  // goes out.
  e()->tsSource[0][1].existed = 0;
  bench.model().clearLogs();
  EXPECT_EQ(IT9300_enableTsPort(e(), 0, 1), Error_TS_SOURCE_NOT_EXIST);
  EXPECT_TRUE(bench.model().commands().empty());
}

TEST_F(BridgeOps, GpioLineTraces) {
  bench.model().setGpioInput(0, 11, true);
  // The level 7 has to arrive as 1: any non-zero level counts as high and is reduced to a single
  // bit before it is written.
  EXPECT_EQ(IT9300_gpioWrite(e(), 0, 2, 7), Error_NO_ERROR);
  EXPECT_EQ(log(), (std::vector<Access>{W(0xD8B7, 1), W(0xD8B8, 1), W(0xD8B9, 1)}));
  EXPECT_EQ(bench.model().gpioDriven(0, 2), std::optional<bool>(true));

  bench.model().clearLogs();
  BYTE level = 0;
  EXPECT_EQ(IT9300_gpioRead(e(), 0, 11, &level), Error_NO_ERROR);
  EXPECT_EQ(level, 1);
  // Reading a line is not passive: two writes set it up before its level is read, so a read
  // changes the configuration of the line.
  EXPECT_EQ(log(), (std::vector<Access>{W(0xD8D5, 1), W(0xD8D4, 0), R(0xD8D2, 1)}));

  bench.model().clearLogs();
  EXPECT_EQ(IT9300_gpioWrite(e(), 0, 0, 1), Error_INVALID_DATA_LENGTH);
  EXPECT_EQ(IT9300_gpioRead(e(), 0, 17, &level), Error_INVALID_DATA_LENGTH);
  EXPECT_TRUE(bench.model().commands().empty()) << "lines outside 1..16 touch nothing";
}

TEST_F(BridgeOps, RegisterAddressLengthAndBitFields) {
  BYTE value = 0;
  EXPECT_EQ(IT9300_readRegister(e(), 0, 0x00FF, &value), Error_NO_ERROR);
  EXPECT_EQ(IT9300_readRegister(e(), 0, 0x0100, &value), Error_NO_ERROR);
  const auto commands = bench.model().commands();
  ASSERT_EQ(commands.size(), 2u);
  // The payload is the count, the address length and four address bytes, highest first. 0x00FF is
  // the last address with length 1 and 0x0100 the first with length 2; only the length byte
  // changes, not the layout.
  EXPECT_EQ(commands[0].payload, (Bytes{1, 1, 0, 0, 0x00, 0xFF})) << "short address, still four bytes";
  EXPECT_EQ(commands[1].payload, (Bytes{1, 2, 0, 0, 0x01, 0x00}));

  struct Case {
    BYTE before, position, length, value, after;
    // Tells whether the old value must be read first. A field of all 8 bits has nothing to
    // preserve, so it is written directly with one command instead of two.
    bool reads;
  };
  // Bit 5 set in 0x00 gives 0x20, and cleared in 0xFF gives 0xDF. Writing 0xFF to the two lowest
  // bits of 0xF0 is cut to 0x03 and gives 0xF3.
  const Case cases[] = {
      {0x00, 5, 1, 1, 0x20, true},
      {0xFF, 5, 1, 0, 0xDF, true},
      {0xF0, 0, 2, 0xFF, 0xF3, true},  // a wide value stays inside its field
      {0xAA, 0, 8, 0x5C, 0x5C, false},
  };
  for (const Case& c : cases) {
    bench.model().setReg(0, 0xF103, c.before);
    bench.model().clearLogs();
    EXPECT_EQ(IT9300_writeRegisterBits(e(), 0, 0xF103, c.position, c.length, c.value), Error_NO_ERROR);
    EXPECT_EQ(bench.model().reg(0, 0xF103), c.after);
    EXPECT_EQ(bench.model().commands().size(), c.reads ? 2u : 1u);
  }
}

// A packet holds at most 63 bytes, 6 of them framing, which leaves 57 for the payload. Register
// writes spend 6 of those on count and address, so 51 data bytes fit; EEPROM writes spend 5, so 52
// fit.
TEST_F(BridgeOps, CommandSizeLimits) {
  // Both buffers are longer than the largest length asked for below, 59, so a limit that failed to
  // hold would still stay within them.
  const Bytes data(60, 0x11);
  Bytes buffer(60);
  struct Case {
    const char* what;
    std::function<ULONG(Endeavour*)> op;
    ULONG result;
    // A read sends only its 6-byte request, 12 bytes with the framing, so its limit of 58 data
    // bytes comes from the reply and not from this packet.
    std::size_t packetSize;  // 0: nothing sent
  };
  const Case cases[] = {
      {"51-byte register write fills one packet",
       [&](Endeavour* e) { return IT9300_writeRegisters(e, 0, 0xF000, 51, data.data()); }, 0, 63},
      {"52-byte register write", [&](Endeavour* e) { return IT9300_writeRegisters(e, 0, 0xF000, 52, data.data()); },
       Error_INVALID_DATA_LENGTH, 0},
      {"58-byte register read", [&](Endeavour* e) { return IT9300_readRegisters(e, 0, 0xF000, 58, buffer.data()); }, 0,
       12},
      {"59-byte register read", [&](Endeavour* e) { return IT9300_readRegisters(e, 0, 0xF000, 59, buffer.data()); },
       Error_INVALID_DATA_LENGTH, 0},
      {"count 0 sends nothing", [&](Endeavour* e) { return IT9300_writeRegisters(e, 0, 0xF000, 0, data.data()); }, 0,
       0},
      {"address longer than 4", [&](Endeavour* e) { return Cmd_readRegisters(e, 0, 0xF000, 5, 1, buffer.data()); },
       Error_INVALID_REG_ADDRESS_LENGTH, 0},
      {"52-byte EEPROM write", [&](Endeavour* e) { return Cmd_writeEeprom(e, 0, 1, 0, 1, 52, data.data()); }, 0, 63},
      {"53-byte EEPROM write", [&](Endeavour* e) { return Cmd_writeEeprom(e, 0, 1, 0, 1, 53, data.data()); },
       Error_INVALID_DATA_LENGTH, 0},
      {"57-byte generic payload", [&](Endeavour* e) { return Cmd_sendCommand(e, 0x0029, 0, 57, data.data(), 0, nullptr); },
       0, 63},
      {"58-byte generic payload",
       [&](Endeavour* e) { return Cmd_sendCommand(e, 0x0029, 0, 58, data.data(), 0, nullptr); },
       Error_INVALID_DATA_LENGTH, 0},
      {"no context", [&](Endeavour*) { return Cmd_sendCommand(nullptr, 0x0029, 0, 1, data.data(), 0, nullptr); },
       Error_NULL_HANDLE_PTR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bench.model().clearLogs();
    // Taken before the call, because a refused command must leave the sequence number as it was.
    const BYTE sequence = Cmd_currentSequence();
    EXPECT_EQ(c.op(e()), c.result);
    const auto commands = bench.model().commands();
    if (c.packetSize == 0) {
      EXPECT_TRUE(commands.empty());
      EXPECT_EQ(Cmd_currentSequence(), sequence) << "a refusal does not move the sequence";
    } else {
      ASSERT_EQ(commands.size(), 1u);
      // Adds the 6 framing bytes that the logged payload leaves out.
      EXPECT_EQ(commands[0].payload.size() + 6, c.packetSize);
    }
  }
}

// An I2C write puts count, bus and address before its data, so 57 - 3 = 54 bytes fit and 55 are
// refused. Reads may ask for up to 58 bytes, as register reads may.
TEST_F(BridgeOps, GenericI2cGoesToTheBusAndItsLimitsHold) {
  // A chip that counts its reads.
  struct Counter : sim::I2cDevice {
    bool i2cWrite(std::span<const BYTE> data) override { return true; }
    bool i2cRead(std::span<BYTE> data) override {
      // Each byte carries its own position, so the check of buffer[57] shows that the last of 58
      // bytes arrived in its place.
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
      return true;
    }
  } chip;
  sim::I2cBus buses;
  buses.attach(2, 0xC8, &chip);
  buses.attach(3, 0xC8, &chip);
  bench.model().setI2cBus(&buses);

  const Bytes data(58, 0x33);
  Bytes buffer(59);
  EXPECT_EQ(IT9300_i2cWrite(e(), 0, 2, 0xC8, 54, data.data()), Error_NO_ERROR);
  EXPECT_EQ(IT9300_i2cWrite(e(), 0, 2, 0xC8, 55, data.data()), Error_INVALID_DATA_LENGTH);
  EXPECT_EQ(IT9300_i2cRead(e(), 0, 2, 0xC8, 58, buffer.data()), Error_NO_ERROR);
  EXPECT_EQ(buffer[57], 57);
  EXPECT_EQ(IT9300_i2cRead(e(), 0, 2, 0xC8, 59, buffer.data()), Error_INVALID_DATA_LENGTH);
  // Nothing is attached at this bus and address. The bridge's own status is added to
  // Error_FIRMWARE_STATUS, so the caller can tell a missing acknowledge from a short read.
  EXPECT_EQ(IT9300_i2cRead(e(), 0, 1, 0xD0, 1, buffer.data()), Error_FIRMWARE_STATUS + sim::BridgeModel::kStatusI2cNoAck)
      << "no device acknowledges";
  buses.shortReadNext(1, 2);
  EXPECT_EQ(IT9300_i2cRead(e(), 0, 2, 0xC8, 4, buffer.data()),
            Error_FIRMWARE_STATUS + sim::BridgeModel::kStatusI2cShortRead);

  bench.model().clearLogs();
  buses.clearLog();
  // The combined transfer takes four commands: register 0xF424 is set to 1, the write goes out,
  // 0xF424 goes back to 0, and then the read follows. The order matters, since the hold must cover
  // the write alone.
  EXPECT_EQ(IT9300_i2cWriteRead(e(), 0, 3, 0xC8, 1, 2, data.data(), 4, buffer.data()), Error_NO_ERROR);
  const auto commands = bench.model().commands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].payload, (Bytes{1, 2, 0, 0, 0xF4, 0x24, 1}));
  EXPECT_EQ(commands[1].code, 0x002B);
  EXPECT_EQ(commands[1].payload, (Bytes{2, 3, 0xC8, 0x33, 0x33}));
  EXPECT_EQ(commands[2].payload, (Bytes{1, 2, 0, 0, 0xF4, 0x24, 0}));
  EXPECT_EQ(commands[3].payload, (Bytes{4, 3, 0xC8}));
  const auto transfers = buses.log();
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_FALSE(transfers[0].read);
  EXPECT_TRUE(transfers[1].read);

  // A failed write ends the sequence with the hold still set.
  bench.model().clearLogs();
  EXPECT_EQ(IT9300_i2cWriteRead(e(), 0, 1, 0xD0, 1, 1, data.data(), 1, buffer.data()),
            Error_FIRMWARE_STATUS + sim::BridgeModel::kStatusI2cNoAck);
  EXPECT_EQ(bench.model().commands().size(), 2u);
  EXPECT_EQ(bench.model().reg(0, 0xF424), 1);
}

// Before an EEPROM access the driver reads register 0x496D. A value of 8 or more selects two
// address bytes and a smaller one selects a single byte, so 0x07 and 0x08 test both sides of the
// limit.
TEST_F(BridgeOps, EepromAddressWidthFollowsTheWidthRegister) {
  bench.model().setEeprom(0, 0x10, 0xAB);
  for (BYTE width : {BYTE{0x07}, BYTE{0x08}}) {
    bench.model().setReg(0, 0x496D, width);
    bench.model().clearLogs();
    BYTE value = 0;
    EXPECT_EQ(IT9300_readEeprom(e(), 0, 0x0010, 1, &value), Error_NO_ERROR);
    EXPECT_EQ(value, 0xAB);
    const auto commands = bench.model().commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].payload, (Bytes{1, 2, 0, 0, 0x49, 0x6D}));
    EXPECT_EQ(commands[1].code, 0x0004);
    // Only the width byte differs between the two rounds; both address bytes are sent either way.
    EXPECT_EQ(commands[1].payload, (Bytes{1, 1, static_cast<BYTE>(width >= 8 ? 2 : 1), 0x00, 0x10}));
  }
  const BYTE written[2] = {0x12, 0x34};
  EXPECT_EQ(IT9300_writeEeprom(e(), 0, 0x0020, 2, written), Error_NO_ERROR);
  // The second byte must land at the next address, 0x20 + 1.
  EXPECT_EQ(bench.model().eeprom(0)[0x21], 0x34);
}

// Suspend sets the bits 0x24 and resume clears them: 0x81 becomes 0xA5 and then 0x81 again. The
// start value has bits outside that mask, which shows that they are kept.
TEST_F(BridgeOps, SuspendSetsAndClearsItsBitsOnly) {
  bench.model().setReg(0, 0xF491, 0x81);
  EXPECT_EQ(IT9300_setSuspend(e(), 0), Error_NO_ERROR);
  EXPECT_EQ(bench.model().reg(0, 0xF491), 0xA5);
  EXPECT_EQ(IT9300_setSuspendBack(e(), 0), Error_NO_ERROR);
  EXPECT_EQ(bench.model().reg(0, 0xF491), 0x81);
}

// These operations read a register before they act on it. If that read fails, its value is
// unusable, and writing it back would overwrite bits that the operation does not own.
TEST_F(BridgeOps, AValueThatWasNotReadIsNeverWrittenBack) {
  struct Case {
    const char* what;
    std::function<ULONG(Endeavour*)> op;
  };
  const Case cases[] = {
      {"suspend", [](Endeavour* e) { return IT9300_setSuspend(e, 0); }},
      {"resume", [](Endeavour* e) { return IT9300_setSuspendBack(e, 0); }},
      {"bit field", [](Endeavour* e) { return IT9300_writeRegisterBits(e, 0, 0xF103, 5, 1, 1); }},
      {"EEPROM width", [](Endeavour* e) {
         const BYTE b = 1;
         return IT9300_writeEeprom(e, 0, 0x10, 1, &b);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bench.model().clearLogs();
    // The fault hits the first reply, which in every case here belongs to the read.
    bench.model().injectReplyFault({sim::ReplyFault::Kind::kBadChecksum, 0});
    EXPECT_EQ(c.op(e()), Error_CHECKSUM_MISMATCH);
    EXPECT_TRUE(bench.model().registerWrites().empty());
    EXPECT_EQ(bench.model().commands().size(), 1u) << "the failed read ends the operation";
  }
  // PID filtering off: the filter-mode write goes out, the read-back of the tag switch fails.
  bench.model().clearLogs();
  // Injected faults are used up in order, one for each reply. The first carries status 0 and so
  // lets the filter-mode write succeed, which moves the bad checksum on to the read that follows.
  bench.model().injectReplyFault({sim::ReplyFault::Kind::kStatus, 0});
  bench.model().injectReplyFault({sim::ReplyFault::Kind::kBadChecksum, 0});
  EXPECT_EQ(IT9300_enablePidTable(e(), 0, 1, 0), Error_CHECKSUM_MISMATCH);
  // The mode write has already gone out and stays in effect; only the tag switch at 0xDA75 is left
  // unwritten.
  EXPECT_EQ(bench.model().registerWrites(), (std::vector<Access>{W(0xDA29, 0)}));
}

TEST_F(BridgeOps, InfraredCodeIsBigEndian) {
  // The four bytes all differ, so any swap in their order would change the result.
  bench.model().queueIrCode(0x01FE40BF);
  ULONG code = 0;
  EXPECT_EQ(IT9300_getIrCode(e(), 0, &code), Error_NO_ERROR);
  EXPECT_EQ(code, 0x01FE40BFu);
}

TEST_F(BridgeOps, SequenceNumbersFollowOneAnotherAndWrap) {
  // Starts two below the wrap, so that four reads pass through 254, 255, 0 and 1. The bridge must
  // count no protocol error, which means that it accepts 0 after 255.
  Cmd_setSequence(254);
  BYTE value = 0;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(IT9300_readRegister(e(), 0, 0x1222, &value), Error_NO_ERROR);
  const auto commands = bench.model().commands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].sequence, 254);
  EXPECT_EQ(commands[1].sequence, 255);
  EXPECT_EQ(commands[2].sequence, 0);
  EXPECT_EQ(commands[3].sequence, 1);
  EXPECT_EQ(bench.model().protocolErrors(), 0);
}

TEST_F(BridgeOps, SecondChipGetsItsIndexInTheCode) {
  e()->gator[1].existed = 1;
  BYTE value = 0;
  EXPECT_EQ(IT9300_readRegister(e(), 1, 0x1222, &value), Error_CHECKSUM_MISMATCH) << "the model has one chip";
  ASSERT_EQ(bench.model().commands().size(), 1u);
  // The model reports the chip index apart from the command code, so a register read for chip 1
  // shows as chip 1 with the plain code 0x0000.
  EXPECT_EQ(bench.model().commands()[0].chip, 1);
  EXPECT_EQ(bench.model().commands()[0].code, 0x0000);
}

// Pieces are as large as the payload limit allows: 1000 = 17 x 57 + 31, so 17 full pieces and a
// last one of 31 bytes. No replies may be left queued, as a later command could take one for its
// own.
TEST_F(BridgeOps, FirmwareDataGoesOutInMaximumPieces) {
  const Bytes image(1000, 0x5A);
  EXPECT_EQ(Cmd_loadFirmwareData(e(), 0, 1000, image.data()), Error_NO_ERROR);
  const auto commands = bench.model().commands();
  ASSERT_EQ(commands.size(), 18u);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(commands[i].payload.size(), 57u);
  EXPECT_EQ(commands[17].payload.size(), 31u);
  EXPECT_EQ(bench.device().queuedReplies(), 0u) << "pieces are not answered";
  // An empty image succeeds without sending anything, so the count stays at 18.
  EXPECT_EQ(Cmd_loadFirmwareData(e(), 0, 0, image.data()), Error_NO_ERROR);
  EXPECT_EQ(bench.model().commands().size(), 18u);
}

TEST_F(BridgeOps, InitContextCopiesTheBoard) {
  MultiTunerBoardConfig config{};
  config.chipCount = 1;
  // Source 2 is the only one filled in, which also checks that the entry is copied to the same
  // index.
  config.tsSourceConfig[0][2] = {1, 2, CHIP_FOR_ISDBT, 0xD8, 2, 3};
  Endeavour fresh{};
  // Success is 1 here, unlike the operations above, which return Error_NO_ERROR.
  EXPECT_EQ(IT9300_initContext(&fresh, &config), 1u);
  EXPECT_EQ(fresh.gator[0].existed, 1u);
  // The bridge address, the output mode and the script flag are expected although the test never
  // sets them in the board configuration.
  EXPECT_EQ(fresh.gator[0].i2cAddress, 0x68);
  EXPECT_EQ(fresh.gator[0].outputMode, 2u);
  EXPECT_EQ(fresh.chipCount, 1);
  EXPECT_EQ(fresh.tsSource[0][2].existed, 1u);
  EXPECT_EQ(fresh.tsSource[0][2].i2cAddress, 0xD8);
  EXPECT_EQ(fresh.tsSource[0][2].i2cBus, 2);
  EXPECT_EQ(fresh.tsSource[0][2].tsPort, 3u);
  EXPECT_EQ(fresh.tsSource[0][2].inputType, 1u);
  EXPECT_EQ(fresh.noFirmwareLoad, 0u);
  EXPECT_EQ(fresh.noScriptLoad, 1u);
}

}  // namespace
