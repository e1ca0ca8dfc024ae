// The command layer against the chip model: the response poll's outcomes, the bus address by tuner
// number, argument refusals, the response layouts, and commands that read no response.
#include <cstring>
#include <functional>

#include "tests/frontends_si2168b/si2168b_on_bridge.h"

namespace si2168b_test {
namespace {

using Cts = sim::Si2168BModel::Cts;

// `read` is a flag, so adding it counts 1 for a read transfer and 0 for a write.
int readsIn(const std::vector<sim::I2cTransfer>& log) {
  int n = 0;
  for (const auto& t : log) n += t.read;
  return n;
}

// The same status command runs once per case on one booted chip, with only the CTS behaviour or a
// bus fault changed. The result code, the number of reads and the virtual time together show which
// way the poll ended.
TEST_F(Si2168BOnBridge, PollEndsOnCtsTimesOutWithoutItAndReportsErrAndShortTransfers) {
  struct Case {
    const char* name;
    Cts cts;
    int ctsAfter;
    std::function<void(sim::I2cBus&)> fault;
    BYTE result;
    int reads;             // response reads (and the error-byte read after ERR); -1: not counted
    std::int64_t minMs;    // virtual time the call took
    std::int64_t maxMs;
  };
  // Read counts follow from the poll: with three reads lacking CTS, the fourth carries it, hence
  // 4. With ERR, one read shows the flag and a second fetches the error bytes, hence 2. A NAKed
  // write never reaches the poll, hence 0. Without CTS the call must run about 1000 ms, and the
  // number of polls in that time is left open.
  const Case cases[] = {
      {"CTS at once", Cts::kAtOnce, 0, nullptr, NO_Si2168B_ERROR, 1, 0, 5},
      {"CTS after three reads", Cts::kAfterReads, 3, nullptr, NO_Si2168B_ERROR, 4, 0, 10},
      {"no CTS", Cts::kNever, 0, nullptr, ERROR_Si2168B_CTS_TIMEOUT, -1, 1000, 1010},
      {"CTS with ERR", Cts::kWithError, 0, nullptr, ERROR_Si2168B_ERR, 2, 0, 5},
      {"short read", Cts::kAtOnce, 0, [](sim::I2cBus& b) { b.shortReadNext(1, 3); }, ERROR_Si2168B_POLLING_RESPONSE,
       1, 0, 5},
      {"write NAKed", Cts::kAtOnce, 0, [](sim::I2cBus& b) { b.nakNext(1); }, ERROR_Si2168B_SENDING_COMMAND, 0, 0, 5},
  };
  // Boot has to come first, because the model answers no command before power-up. The reply is
  // planted once and serves both good cases.
  bootChip();
  chip_.plantReply(0x87, {0x20, 0x06, 0x07, 0x34, 0x12, 0x58, 0});
  for (const Case& c : cases) {
    // Zeroed on each pass, so that a 0x1234 left by an earlier good case can't be mistaken for a
    // response stored by a failing one.
    api_.rsp.dd_status = {};
    chip_.setCts(c.cts, c.ctsAfter);
    // An empty `std::function`, made from `nullptr`, tests false, so cases without a bus fault
    // skip this.
    if (c.fault) c.fault(i2c_);
    i2c_.clearLog();
    const std::int64_t start = nowMs();
    EXPECT_EQ(Si2168B_L1_DD_STATUS(&api_, 0), c.result) << c.name;
    const std::int64_t took = nowMs() - start;
    EXPECT_GE(took, c.minMs) << c.name;
    EXPECT_LE(took, c.maxMs) << c.name;
    const auto log = i2c_.log();
    if (c.reads >= 0) {
      EXPECT_EQ(readsIn(log), c.reads) << c.name;
    }
    // The error bytes are the last transfer of the call, so `back()` finds them; the assertion
    // before it keeps `back()` off an empty log.
    if (c.result == ERROR_Si2168B_ERR) {
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back().data.size(), 7u) << "the seven error bytes are read and dropped";
      EXPECT_EQ(api_.status.err, 1);
    }
    // Only a good response reaches the response record.
    EXPECT_EQ(api_.rsp.dd_status.ts_bit_rate, c.result == NO_Si2168B_ERROR ? 0x1234 : 0) << c.name;
    // A fault that a case did not use up must not hit the next case's transfers.
    i2c_.clearFaults();
  }
}

// Four records hold the same even address and differ only in tuner number. Tuners 0 and 2 must
// reach the even chip, 1 and 3 the odd one, so the low bit of the number decides and the held
// address does not.
TEST_F(Si2168BOnBridge, TheTunerNumberNotTheHeldAddressPicksTheChip) {
  // A second model on the same bus, so that commands for odd tuners have a chip to acknowledge
  // them.
  sim::Si2168BModel odd(i2c_, kBus, kOddAddress);
  for (BYTE tuner : {0, 1, 2, 3}) {
    Si2168B_Api api{};
    initApi(api, tuner);
    ASSERT_EQ(api.i2c.address, kEvenAddress);
    i2c_.clearLog();
    // This command polls for no response, so the log holds exactly one transfer and the chips need
    // no boot.
    Si2168B_L1_START_CLK(&api, 0, 3328);
    const auto log = i2c_.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bus, kBus);
    // The mask drops bit 0, which in an 8-bit I2C address tells a read from a write.
    EXPECT_EQ(log[0].address & 0xFE, tuner & 1 ? kOddAddress : kEvenAddress) << int{tuner};
  }
  // Four commands split evenly: tuners 1 and 3 here, tuners 0 and 2 on the fixture's chip.
  EXPECT_EQ(odd.writes().size(), 2u);
  EXPECT_EQ(chip_.writes().size(), 2u);
}

// The error code alone would not show when the check ran. An empty bus log shows that the refusal
// came before the write, so the chip's state is untouched.
TEST_F(Si2168BOnBridge, OutOfRangeArgumentsAreRefusedBeforeAnythingIsSent) {
  // The lambda that uses this array holds it by reference, so it must stay in scope as long as
  // `cases` does.
  const BYTE six[6] = {};
  struct Case {
    const char* name;
    std::function<BYTE(Si2168B_Api*)> call;
  };
  // Several values sit just past a limit whose inner side is accepted elsewhere: clock modes 574
  // and 3329 against 575 and 3328 at the end of this test, gain constants 5 and 21 against the 6
  // and 20 that SendCommand sends further down.
  const Case cases[] = {
      {"read property, reserved byte 1", [](Si2168B_Api* a) { return Si2168B_L1_GET_PROPERTY(a, 1, 0x100A); }},
      {"power up, reset mode 0", [](Si2168B_Api* a) { return Si2168B_L1_POWER_UP(a, 0, 0, 0, 2, 0, 1); }},
      {"power up, reset mode 9", [](Si2168B_Api* a) { return Si2168B_L1_POWER_UP(a, 9, 0, 0, 2, 0, 1); }},
      {"power up, clock code 5", [](Si2168B_Api* a) { return Si2168B_L1_POWER_UP(a, 1, 0, 0, 5, 0, 1); }},
      {"power up, no wake-up", [](Si2168B_Api* a) { return Si2168B_L1_POWER_UP(a, 1, 0, 0, 2, 0, 0); }},
      {"start clock, mode 574", [](Si2168B_Api* a) { return Si2168B_L1_START_CLK(a, 0, 574); }},
      {"start clock, mode 3329", [](Si2168B_Api* a) { return Si2168B_L1_START_CLK(a, 0, 3329); }},
      {"start clock, capacitor 16", [](Si2168B_Api* a) { return Si2168B_L1_START_CLK(a, 16, 575); }},
      {"start, image 2", [](Si2168B_Api* a) { return Si2168B_L1_START(a, 2, 0); }},
      {"chip pins, mode 9", [](Si2168B_Api* a) { return Si2168B_L1_CONFIG_PINS(a, 9, 0, 0, 0); }},
      {"pin drive, mode 3", [](Si2168B_Api* a) { return Si2168B_L1_PIN_DRIVE(a, 3, 0, 0); }},
      {"scan control, action 0", [](Si2168B_Api* a) { return Si2168B_L1_SCAN_CTRL(a, 0, 0); }},
      {"scan control, action 4", [](Si2168B_Api* a) { return Si2168B_L1_SCAN_CTRL(a, 4, 0); }},
      {"FEF, tuner flag 6", [](Si2168B_Api* a) { return Si2168B_L1_DVBT2_FEF(a, 6, 0); }},
      {"PLP select, mode 2", [](Si2168B_Api* a) { return Si2168B_L1_DVBT2_PLP_SELECT(a, 0, 2); }},
      {"pin modes, 4", [](Si2168B_Api* a) { return Si2168B_L1_DD_PIN_MODES(a, 0, 0, 0, 4); }},
      {"gain control, constant 5", [](Si2168B_Api* a) { return Si2168B_L1_DD_EXT_AGC_TER(a, 1, 0, 1, 0, 5, 6, 0, 0); }},
      {"gain control, constant 21", [](Si2168B_Api* a) { return Si2168B_L1_DD_EXT_AGC_TER(a, 1, 0, 1, 0, 6, 21, 0, 0); }},
      {"gain control, mode 6", [](Si2168B_Api* a) { return Si2168B_L1_DD_EXT_AGC_TER(a, 6, 0, 1, 0, 6, 6, 0, 0); }},
      {"pass-through, reserved 1", [](Si2168B_Api* a) { return Si2168B_L1_I2C_PASSTHROUGH(a, 1, 1); }},
      {"eight-byte command, first byte 1", [&six](Si2168B_Api* a) { return Si2168B_L1_CMD_B8(a, 1, six); }},
      {"SPI link, 10", [](Si2168B_Api* a) { return Si2168B_L1_SPI_LINK(a, 0, 0, 10, 0, 0, 0, 0); }},
      {"SPI pass-through, 11", [](Si2168B_Api* a) { return Si2168B_L1_SPI_PASSTHROUGH(a, 0, 11); }},
      {"rate A, reset 2", [](Si2168B_Api* a) { return Si2168B_L1_DD_RATE_A(a, 2); }},
      {"level, on 2", [](Si2168B_Api* a) { return Si2168B_L1_LEVEL_MEASURE(a, 2); }},
  };
  bootChip();
  for (const Case& c : cases) {
    i2c_.clearLog();
    EXPECT_EQ(c.call(&api_), ERROR_Si2168B_PARAMETER_OUT_OF_RANGE) << c.name;
    EXPECT_EQ(transfers(), 0u) << c.name;
  }
  // The edges of the clock mode's range are accepted.
  EXPECT_EQ(Si2168B_L1_START_CLK(&api_, 12, 575), NO_Si2168B_ERROR);
  EXPECT_EQ(Si2168B_L1_START_CLK(&api_, 0, 3328), NO_Si2168B_ERROR);
}

// Planted bytes start at byte 1 of the response, and multi-byte numbers come low byte first.
// Neighbouring fields mostly get different values, so a wrong shift or mask shows up as a wrong
// number.
TEST_F(Si2168BOnBridge, ResponsesUnpackIntoTheirFields) {
  bootChip();
  // DVB-T2 status.
  chip_.plantReply(0x50, {0x3E, 0x06, 40, 0xFF, 0xFF, 0x00, 0x80, 0xC3, 0xB5, 4, 0xA7, 0x35, 9});
  ASSERT_EQ(Si2168B_L1_DVBT2_STATUS(&api_, 1), NO_Si2168B_ERROR);
  const auto& t2 = api_.rsp.dvbt2_status;
  // Flag i comes from bit i+1: 0x3E has bits 1 to 5 set, which gives five ones, and 0x06 in the
  // next byte sets only the first two state flags.
  EXPECT_EQ((std::vector<int>(t2.int_flags, t2.int_flags + 5)), (std::vector<int>{1, 1, 1, 1, 1}));
  EXPECT_EQ((std::vector<int>(t2.state_flags, t2.state_flags + 5)), (std::vector<int>{1, 1, 0, 0, 0}));
  EXPECT_EQ(t2.cnr, 40);
  // Both offsets are signed 16-bit: FF FF is -1, and 00 80 is 0x8000, the lowest value, -32768.
  EXPECT_EQ(t2.afc_freq, -1);
  EXPECT_EQ(t2.timing_offset, -32768);
  // 0xC3 splits into constellation 3 in the low bits, inversion in bit 6 and FEF in bit 7.
  EXPECT_EQ((std::vector<int>{t2.constellation, t2.sp_inv, t2.fef}), (std::vector<int>{3, 1, 1}));
  // 0xB5 is 1011 0101 in binary: low nibble 5, bits 4 to 6 give 3, bit 7 gives 1.
  EXPECT_EQ((std::vector<int>{t2.fft_mode, t2.guard_int, t2.bw_ext}), (std::vector<int>{5, 3, 1}));
  EXPECT_EQ(t2.num_plp, 4);
  EXPECT_EQ((std::vector<int>{t2.pilot_pattern, t2.tx_mode, t2.rotated, t2.short_frame, t2.t2_mode}),
            (std::vector<int>{7, 0, 1, 0, 1}));
  EXPECT_EQ((std::vector<int>{t2.code_rate, t2.t2_version, t2.plp_id}), (std::vector<int>{5, 3, 9}));

  // Common status: bit 5 of byte 1 is the fifth interrupt flag.
  chip_.plantReply(0x87, {0x20, 0x04, 0xF7, 0x34, 0x12, 0x58, 0});
  ASSERT_EQ(Si2168B_L1_DD_STATUS(&api_, 1), NO_Si2168B_ERROR);
  const auto& dd = api_.rsp.dd_status;
  EXPECT_EQ((std::vector<int>(dd.int_flags, dd.int_flags + 7)), (std::vector<int>{0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ((std::vector<int>(dd.state_flags, dd.state_flags + 7)), (std::vector<int>{0, 1, 0, 0, 0, 0, 0}));
  // The planted byte is 0xF7; the expected 7 shows that the upper bits are masked off.
  EXPECT_EQ(dd.modulation, 7);
  EXPECT_EQ(dd.ts_bit_rate, 0x1234);
  EXPECT_EQ(dd.ts_clk_freq, 0x58);

  // DVB-T status, its last byte a signed 7-bit value.
  chip_.plantReply(0xA0, {0x3E, 0x06, 88, 0x10, 0x00, 0xFE, 0xFF, 0x42, 0x53, 0x32, 0xFA, 0xC0});
  ASSERT_EQ(Si2168B_L1_DVBT_STATUS(&api_, 0), NO_Si2168B_ERROR);
  const auto& t = api_.rsp.dvbt_status;
  EXPECT_EQ(t.cnr, 88);
  EXPECT_EQ(t.afc_freq, 16);
  EXPECT_EQ(t.timing_offset, -2);
  EXPECT_EQ((std::vector<int>{t.constellation, t.sp_inv, t.rate_hp, t.rate_lp}), (std::vector<int>{2, 1, 3, 5}));
  // 0xC0 and the 0x3F planted next are the two ends of the signed range: the low seven bits of
  // 0xC0 are 0x40, and 64 - 128 = -64, while 0x3F stays 63. In the hierarchy byte 0xFA only the
  // low bits count, giving 2.
  EXPECT_EQ((std::vector<int>{t.fft_mode, t.guard_int, t.hierarchy, t.b12}), (std::vector<int>{2, 3, 2, -64}));
  chip_.plantReply(0xA0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F});
  ASSERT_EQ(Si2168B_L1_DVBT_STATUS(&api_, 0), NO_Si2168B_ERROR);
  EXPECT_EQ(t.b12, 63);

  // PLP information.
  chip_.plantReply(0x53, {7, 0xA3, 0xDA, 0x9C, 0x5B, 0xEE, 0x03, 0xFE, 0x81, 0xC5, 0x2F, 0x01});
  ASSERT_EQ(Si2168B_L1_DVBT2_PLP_INFO(&api_, 2), NO_Si2168B_ERROR);
  const auto& p = api_.rsp.dvbt2_plp_info;
  // `plp_id` is what the chip reports, here 7, not the index 2 that was asked for. 0xA3 splits
  // into payload type 3 in the low five bits and PLP type 5 in the top three.
  EXPECT_EQ((std::vector<int>{p.plp_id, p.payload_type, p.plp_type}), (std::vector<int>{7, 3, 5}));
  // These field names give the byte, then the first and last bit: `b3_4_6` is bits 4 to 6 of byte
  // 3. With 0xDA there, the low nibble is 0xA, bits 4 to 6 are 5 and bit 7 is 1.
  EXPECT_EQ((std::vector<int>{p.b3_0_3, p.b3_4_6, p.b3_7, p.b4_0_3, p.b4_4_7}), (std::vector<int>{0xA, 5, 1, 0xC, 9}));
  EXPECT_EQ((std::vector<int>{p.b5_0, p.b5_1_3, p.b5_4_7}), (std::vector<int>{1, 5, 5}));
  EXPECT_EQ((std::vector<int>{p.b6_0_2, p.b6_3_4, p.b6_5, p.b6_6_7}), (std::vector<int>{6, 1, 1, 3}));
  EXPECT_EQ((std::vector<int>{p.b7_0, p.b7_1_7, p.b8_0, p.b8_1_7, p.b9_0, p.b9_1_7}),
            (std::vector<int>{1, 1, 0, 0x7F, 1, 0x40}));
  EXPECT_EQ((std::vector<int>{p.b10_0_5, p.b10_6, p.b10_7}), (std::vector<int>{5, 1, 1}));
  EXPECT_EQ((std::vector<int>{p.b11_0, p.b11_1_2, p.b11_3_7, p.b12_0}), (std::vector<int>{1, 3, 5, 1}));
  // The PLP index went out as the command's argument.
  EXPECT_EQ(chip_.writes().back(), (std::vector<std::uint8_t>{0x53, 2}));
}

// The chip never raises CTS here, so success together with a log of one write proves that these
// commands return without polling.
TEST_F(Si2168BOnBridge, CommandsWithoutAResponseReadNothing) {
  struct Case {
    const char* name;
    std::function<BYTE(Si2168B_Api*)> call;
    std::vector<std::uint8_t> bytes;
  };
  // The clock mode travels low byte first: 575 is 0x023F, sent as 3F 02. In the SPI link command
  // the arguments 9 and 1 share a byte as two nibbles, 0x19.
  const Case cases[] = {
      {"I2C pass-through", [](Si2168B_Api* a) { return Si2168B_L1_I2C_PASSTHROUGH(a, 1, 0); }, {0xC0, 0x0D, 0x01}},
      {"power down", [](Si2168B_Api* a) { return Si2168B_L1_POWER_DOWN(a); }, {0x13}},
      {"start clock", [](Si2168B_Api* a) { return Si2168B_L1_START_CLK(a, 12, 575); },
       {0xC0, 0x12, 0, 12, 0x3F, 0x02, 22, 0, 0, 0, 0, 0, 0}},
      {"SPI link", [](Si2168B_Api* a) { return Si2168B_L1_SPI_LINK(a, 0x55, 15, 9, 1, 3, 0, 1); },
       {0xC0, 0x38, 0x55, 15, 0x19, 0x03, 0x01}},
      {"SPI pass-through", [](Si2168B_Api* a) { return Si2168B_L1_SPI_PASSTHROUGH(a, 10, 3); }, {0xC0, 0x40, 10, 3}},
  };
  chip_.setCts(Cts::kNever);  // a poll would time out
  for (const Case& c : cases) {
    i2c_.clearLog();
    chip_.clearLog();
    EXPECT_EQ(c.call(&api_), NO_Si2168B_ERROR) << c.name;
    const auto log = i2c_.log();
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_FALSE(log[0].read) << c.name;
    EXPECT_EQ(log[0].data, c.bytes) << c.name;
  }
}

// SendCommand takes its arguments from `api_.cmd`, so a caller fills the matching record first and
// then names the command by code.
TEST_F(Si2168BOnBridge, SendCommandSendsTheHeldArgumentsAndIgnoresUnknownCodes) {
  bootChip();
  api_.cmd.dvbt2_fef.fef_tuner_flag = 3;
  api_.cmd.dvbt2_fef.fef_tuner_flag_inv = 1;
  chip_.clearLog();
  EXPECT_EQ(Si2168B_L1_SendCommand(&api_, Si2168B_DVBT2_FEF_CMD_CODE), NO_Si2168B_ERROR);
  // Flag 3 in the low bits and the inversion in bit 3 make 0x0B.
  EXPECT_EQ(chip_.writes().back(), (std::vector<std::uint8_t>{0x51, 0x0B}));
  api_.cmd.dd_ext_agc_ter = {2, 1, 3, 0, 6, 20, 10, 11};
  EXPECT_EQ(Si2168B_L1_SendCommand(&api_, Si2168B_DD_EXT_AGC_TER_CMD_CODE), NO_Si2168B_ERROR);
  // The first four values pack into one byte: 2, plus 1 in bit 3, plus 3 from bit 4, plus 0 in bit
  // 7, which is 0x3A. The other four follow as whole bytes.
  EXPECT_EQ(chip_.writes().back(), (std::vector<std::uint8_t>{0x89, 0x3A, 6, 20, 10, 11}));
  api_.cmd.dd_pin_modes = {{1, 2, 3, 4}};
  // The range checks hold on this path too: the fourth pin mode, 4, is refused as in the direct
  // call.
  EXPECT_EQ(Si2168B_L1_SendCommand(&api_, Si2168B_DD_PIN_MODES_CMD_CODE), ERROR_Si2168B_PARAMETER_OUT_OF_RANGE);
  i2c_.clearLog();
  // An unknown code returns success with nothing sent, so success from SendCommand does not prove
  // that a command went out.
  EXPECT_EQ(Si2168B_L1_SendCommand(&api_, 0x10099), NO_Si2168B_ERROR);
  EXPECT_EQ(transfers(), 0u);
}

// At this layer 0 means that nothing was carried, and a one-byte write that gets through returns
// 1.
TEST_F(Si2168BOnBridge, TheBusLayerRefusesWhatItCannotCarry) {
  std::vector<BYTE> big(kL0WriteBufferSize + 1, 0x11);
  EXPECT_EQ(L0_WriteCommand(&api_.i2c, static_cast<INT>(big.size()), big.data()), 0);
  EXPECT_EQ(L0_WriteCommand(&api_.i2c, 256, big.data()), 0) << "longer than one bridge transfer";
  BYTE out[300];
  EXPECT_EQ(L0_ReadResponse(&api_.i2c, 256, out), 0);
  EXPECT_EQ(transfers(), 0u);
  // Only the bridge connection moves bytes; a tuner number without buffers moves none.
  const BYTE one = 0x85;
  // Connection 1 carries nothing. Connection 2 must be restored before the write that is expected
  // to succeed.
  L0_Connect(&api_.i2c, 1);
  EXPECT_EQ(L0_WriteCommand(&api_.i2c, 1, &one), 0);
  L0_Connect(&api_.i2c, 2);
  EXPECT_EQ(L0_WriteCommand(&api_.i2c, 1, &one), 1);
  Si2168B_Api stray{};
  // The count of tuners serves as a number just past the last valid one. The bus layer's 0 then
  // surfaces in the command layer as a sending error.
  initApi(stray, kL0Tuners);
  EXPECT_EQ(L0_WriteCommand(&stray.i2c, 1, &one), 0);
  EXPECT_EQ(Si2168B_L1_DD_RESTART(&stray), ERROR_Si2168B_SENDING_COMMAND);
}

TEST_F(Si2168BOnBridge, SystemTimeAndWaitRunOnTheClock) {
  // Only the difference is compared, since the clock's starting value is not fixed here; unsigned
  // subtraction would also survive a wrap of the counter.
  const ULONG before = L0_SystemTime();
  bench_.clock().advanceMs(1234);
  EXPECT_EQ(L0_SystemTime() - before, 1234u);
  const std::int64_t start = nowMs();
  L0_SystemWait(25);
  EXPECT_GE(nowMs() - start, 25);
}

}  // namespace
}  // namespace si2168b_test
