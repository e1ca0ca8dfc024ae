// The RT710 driver wired straight to an Rt710Model (tuner 0 and 1 share instance 0, tuner 2 has
// none), on a virtual clock that moves by itself through every wait.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "drivers/frontends/rt710/rt710.h"
#include "platform/win32/clock.h"
#include "sim/chips/rt710/rt710_model.h"

namespace {

sim::Rt710Model* g_chip = nullptr;

bool toChip(std::span<const BYTE> bytes) { return g_chip != nullptr && g_chip->i2cWrite(bytes); }

}  // namespace

ULONG RT710_InstanceOf(BYTE TunerDeviceID) { return TunerDeviceID < 2 ? 0 : kRT710Instances; }

ULONG RT710_I2C_Write_Len(Demodulator*, BYTE, TunerRegisterBlock* block) {
  if (block == nullptr || block->Len > kTunerRegisterBlockData) return 0;
  std::vector<BYTE> bytes{block->RegStartAddr};
  bytes.insert(bytes.end(), block->Data, block->Data + block->Len);
  return toChip(bytes) ? 1 : 0;
}

ULONG RT710_I2C_Write(Demodulator*, BYTE, TunerRegister* reg) {
  if (reg == nullptr) return 0;
  const BYTE bytes[] = {reg->RegAddr, reg->Data};
  return toChip(bytes) ? 1 : 0;
}

ULONG RT710_I2C_Read_Len(Demodulator*, BYTE, TunerRegisterBlock* block) {
  if (block == nullptr || g_chip == nullptr || block->Len > kTunerRegisterBlockData) return 0;
  return g_chip->i2cRead(std::span<BYTE>(block->Data, block->Len)) ? 1 : 0;
}

namespace rt710_test {
namespace {

using Model = sim::Rt710Model;

class Rt710Test : public ::testing::Test {
 protected:
  Rt710Test() {
    clock_.setAutoAdvance(true);
    g_chip = &chip_;
    RT710_Initialization(&d_, 0);
    RT710_Init(&d_, 0);
  }
  ~Rt710Test() override { g_chip = nullptr; }

  ULONG tune(ULONG kHz, ULONG mode = kRT710BoardRollOff, BYTE id = 0) {
    RT710_Set_Info info = RT710_BoardRequest(kHz);
    info.RT710_RollOff_Mode = mode;
    return RT710_SetFrequency(&d_, id, info);
  }
  std::int64_t nowMs() { return clock_.monotonic() / win32::kTicksPerMs; }
  // The single-register writes after the image, in order.
  std::vector<int> registerWrites() {
    std::vector<int> out;
    for (const Model::Write& w : chip_.writes())
      if (w.data.size() == 1) out.push_back(w.start);
    return out;
  }

  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  Model chip_;
  Demodulator d_{};
};

TEST_F(Rt710Test, TheBoardsRequestProgramsImageSynthesiserBandsAndFilter) {
  const std::int64_t start = nowMs();
  ASSERT_EQ(tune(1049480), 1u);
  EXPECT_EQ(nowMs() - start, 10);  // the synthesiser's settling
  EXPECT_EQ(RT710_IsRT710(0), 1);
  const Model::Registers r = chip_.registers();
  // The image with options 0, 0, 1, 0, 0, 0: register 1 bit 2, register 3 bit 4, register 11
  // bit 4 clear, register 13 bit 4 set, register 11 bit 3 clear, register 14 bits 0-1 = 0.
  const std::vector<Model::Write> writes = chip_.writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0], (Model::Write{0, {0x40, 0x1D, 0x20, 0x10, 0x41, 0x50, 0xED, 0x25, 0x07, 0x58, 0x39, 0x64,
                                         0x38, 0xF7, 0x90, 0x35}}));
  EXPECT_EQ(registerWrites(), (std::vector<int>{4, 5, 4, 7, 6, 10, 2, 8, 14, 15}));
  // Divider 4 (code 0), N = 87, SDM 0x74EC; filter code 17, bit 1.
  EXPECT_EQ(r[4] & 0x03, 0);
  EXPECT_EQ(r[5], 0x92);
  EXPECT_EQ(r[7] << 8 | r[6], 0x74EC);
  EXPECT_EQ(r[15], 0x45);
  EXPECT_EQ(r[2] & 0x40, 0);
  EXPECT_EQ(r[10], 0x39);
  EXPECT_EQ(r[14] & 0x0C, 0);
  EXPECT_NEAR(Model::decode(r).kHz, 1049480, 1);
}

TEST_F(Rt710Test, RangeEndsBandsAndRollOffModes) {
  struct Case {
    ULONG kHz;
    ULONG mode;
    ULONG result;
    int reg4;       // bits 0-1 (-1: not looked at)
    int reg2Bit6;   // -1: not looked at
    int reg8Bit7;
    int reg10;
    int reg14Bits2to3;
    int reg15;
  };
  const Case cases[] = {
      // Lowest: divider 4, N = 50, no fraction (register 4 bit 1 set), SDM 0.
      {600000, 4, 1, 0x02, 0, 0, 0x39, 0, 0x45},
      {599999, 4, 0, -1, -1, -1, -1, -1, -1},
      {2400001, 4, 0, -1, -1, -1, -1, -1, -1},
      {2400000, 4, 1, 0x03, 0, 0, 0x38, 2, 0x45},
      {1600000, 4, 1, -1, 1, 1, 0x39, 0, 0x45},
      {1949999, 4, 1, -1, 1, 1, 0x39, 0, 0x45},
      {1950000, 4, 1, -1, 0, 0, 0x38, 0, 0x45},
      {1999999, 4, 1, -1, 0, 0, 0x38, 0, 0x45},
      {2000000, 4, 1, -1, 0, 0, 0x38, 2, 0x45},
      // W = 28860 x 115 / 10 = 331890: code 14, bit 1; 140: 404040, code 16 + 2.
      {1049480, 0, 1, -1, -1, -1, -1, -1, 14 * 4 + 1},
      {1049480, 5, 1, -1, -1, -1, -1, -1, 18 * 4 + 1},
      // A mode of 6 leaves register 15 as the image has it.
      {1049480, 6, 1, -1, -1, -1, -1, -1, 0x35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kHz << " kHz mode " << c.mode);
    chip_.powerOn();
    ASSERT_EQ(tune(c.kHz, c.mode), c.result);
    const Model::Registers r = chip_.registers();
    if (c.result == 0) {
      // Refused after the image, before the synthesiser.
      EXPECT_EQ(chip_.writes().size() > 0 ? chip_.writes().back().data.size() : 0u, 16u);
      chip_.clearLog();
      continue;
    }
    if (c.reg4 >= 0) {
      EXPECT_EQ(r[4] & 0x03, c.reg4);
    }
    if (c.reg2Bit6 >= 0) {
      EXPECT_EQ((r[2] >> 6) & 1, c.reg2Bit6);
    }
    if (c.reg8Bit7 >= 0) {
      EXPECT_EQ((r[8] >> 7) & 1, c.reg8Bit7);
    }
    if (c.reg10 >= 0) {
      EXPECT_EQ(r[10], c.reg10);
    }
    if (c.reg14Bits2to3 >= 0) {
      EXPECT_EQ((r[14] >> 2) & 3, c.reg14Bits2to3);
    }
    EXPECT_EQ(r[15], c.reg15);
    chip_.clearLog();
  }
  chip_.powerOn();
  ASSERT_EQ(tune(600000), 1u);
  const Model::Synthesiser s = chip_.synthesiser();
  EXPECT_EQ(s.divider, 4);
  EXPECT_EQ(s.n, 50);
  EXPECT_EQ(s.sdm, 0);
}

TEST_F(Rt710Test, ASweepDecodesBackToTheFrequencyAskedFor) {
  // At the VCO: a fraction below 375 or above 47625 kHz is rounded to a whole step, the snap
  // around the half step moves it by up to 187 kHz, the binary expansion leaves under 2 kHz.
  for (ULONG kHz = 600000; kHz <= 2400000; kHz += 7919) {
    ASSERT_EQ(tune(kHz), 1u) << kHz;
    const Model::Synthesiser s = chip_.synthesiser();
    EXPECT_NEAR(s.kHz, kHz, 377.0 / s.divider) << kHz;
    EXPECT_EQ(s.divider, kHz >= 1175000 ? 2 : 4) << kHz;
  }
}

TEST_F(Rt710Test, FailedTransfersFailTheCallAndTheIdentificationPicksTheVariant) {
  // A failed identification read fails the call before anything is written.
  chip_.setFailReads(true);
  EXPECT_EQ(tune(1049480), 0u);
  EXPECT_TRUE(chip_.writes().empty());
  chip_.setFailReads(false);
  // A NAK on the image.
  chip_.setNak(true);
  EXPECT_EQ(tune(1049480), 0u);
  chip_.setNak(false);
  // A tuner without an instance is refused.
  EXPECT_EQ(RT710_Initialization(&d_, 2), 0u);
  EXPECT_EQ(tune(1049480, 4, 2), 0u);
  EXPECT_TRUE(chip_.writes().empty());

  // The other variant: its image, range from 200000 kHz, its synthesiser writes and filter code.
  Model other(0x3);
  g_chip = &other;
  ASSERT_EQ(tune(250000), 1u);
  EXPECT_EQ(RT710_IsRT710(0), 0);
  const Model::Registers r = other.registers();
  EXPECT_EQ(other.writes()[0].data[0], 0x00);
  EXPECT_EQ(r[3] & 0x0F, 0);
  // 250000 kHz: divider 16 (code 3): register 8 bit 4 = 1, register 4 bits 6-7 = 2, register 12
  // bit 4 = 0.
  EXPECT_EQ(r[4] & 0xC1, 0x81);
  EXPECT_EQ(r[8] & 0x10, 0x10);
  EXPECT_EQ(r[12] & 0x10, 0);
  // Option 7 clear: symbol rate 28860 + 6000 = 34860 (no widening above 30000), X = 418320; bit 1,
  // O = 20000: upper band, (418320 - 20000 - 368000) / 20000 + 15 = 16, plus 1 for the remainder.
  EXPECT_EQ(r[11] & 0x03, 0);
  EXPECT_EQ(r[15], 17 * 4 + 1);
  g_chip = &chip_;
}

// Each option over its range, on both variants: only the bits its rule names change, in the image
// written first (options 1 to 6) or in the other variant's register 11 and filter code (option 7).
TEST_F(Rt710Test, EachOptionSetsOnlyItsOwnBitsOverItsWholeRange) {
  struct Rule {
    int option;
    int reg;
    BYTE mask;
    // The masked bits for `value` on an RT710 (`rt710`) or the other variant.
    BYTE (*bits)(ULONG value, bool rt710);
  };
  const Rule rules[] = {
      {1, 1, 0x04, [](ULONG v, bool) -> BYTE { return v == 1 ? 0 : 0x04; }},
      {2, 3, 0x10, [](ULONG v, bool) -> BYTE { return v == 1 ? 0 : 0x10; }},
      {3, 11, 0x10, [](ULONG v, bool) -> BYTE { return v == 1 ? 0 : 0x10; }},
      {4, 13, 0x10, [](ULONG v, bool) -> BYTE { return v != 0 ? 0 : 0x10; }},
      {5, 11, 0x08, [](ULONG v, bool) -> BYTE { return v == 1 ? 0x08 : 0; }},
      {6, 14, 0x03, [](ULONG v, bool rt710) -> BYTE { return rt710 ? (v & 3) : (v >= 2 ? 1 : 0); }},
  };
  const ULONG values[] = {0, 1, 2, 3, 4, 0xFFFFFFFF};
  struct Variant {
    const char* name;
    std::uint8_t nibble;
    ULONG kHz;
  };
  const Variant variants[] = {{"RT710", Model::kRT710Nibble, 1049480}, {"other", 0x3, 250000}};
  auto setOption = [](RT710_Set_Info& info, int option, ULONG value) {
    ULONG* fields[] = {&info.RT710_Option1, &info.RT710_Option2, &info.RT710_Option3, &info.RT710_Option4,
                       &info.RT710_Option5, &info.RT710_Option6, &info.RT710_Option7};
    *fields[option - 1] = value;
  };
  for (const Variant& variant : variants) {
    // The board's request gives the image every case is held against.
    Model baseChip(variant.nibble);
    g_chip = &baseChip;
    ASSERT_EQ(RT710_SetFrequency(&d_, 0, RT710_BoardRequest(variant.kHz)), 1u) << variant.name;
    const std::vector<BYTE> base = baseChip.writes()[0].data;
    const Model::Registers baseRegisters = baseChip.registers();
    const bool rt710 = variant.nibble == Model::kRT710Nibble;
    for (const Rule& rule : rules) {
      for (ULONG value : values) {
        Model chip(variant.nibble);
        g_chip = &chip;
        RT710_Set_Info info = RT710_BoardRequest(variant.kHz);
        setOption(info, rule.option, value);
        ASSERT_EQ(RT710_SetFrequency(&d_, 0, info), 1u) << variant.name << " option " << rule.option;
        std::vector<BYTE> expected = base;
        BYTE& r = expected[static_cast<std::size_t>(rule.reg)];
        const BYTE mask = !rt710 && rule.option == 6 ? BYTE{0x01} : rule.mask;
        r = static_cast<BYTE>((r & ~mask) | rule.bits(value, rt710));
        EXPECT_EQ(chip.writes()[0].data, expected) << variant.name << " option " << rule.option << " = " << value;
        if (!rt710) EXPECT_EQ(expected[3] & 0x0F, 0) << "the other variant clears register 3 bits 0-3";
      }
    }
    // Option 7: the other variant's register 11 bits 0-1 and filter width; an RT710 ignores it.
    for (ULONG value : values) {
      Model chip(variant.nibble);
      g_chip = &chip;
      RT710_Set_Info info = RT710_BoardRequest(variant.kHz);
      info.RT710_Option7 = value;
      ASSERT_EQ(RT710_SetFrequency(&d_, 0, info), 1u) << variant.name << " option 7 = " << value;
      const Model::Registers r = chip.registers();
      if (rt710) {
        EXPECT_EQ(r, baseRegisters) << "option 7 = " << value;
        continue;
      }
      // Widened by 10000 (38860): X = 466320, upper band, (466320 - 20000 - 368000) / 20000 + 15 = 18,
      // plus 1 for the remainder, plus 1 more for 19 to 23: code 20. Otherwise by 6000, as the
      // board's request: code 17.
      EXPECT_EQ(r[11] & 0x03, value == 1 ? 0x02 : 0) << "option 7 = " << value;
      EXPECT_EQ(r[15], (value == 1 ? 20 : 17) * 4 + 1) << "option 7 = " << value;
    }
  }
  g_chip = &chip_;
}

}  // namespace
}  // namespace rt710_test
