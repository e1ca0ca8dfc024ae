// One SMS3230 tuner record driving the receiver model at 0xD0 on the simulated bridge's bus 3,
// through the driver core's register and I2C operations and USB transport, on the bench's
// virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "drivers/frontends/sms3230/sms3230.h"
#include "sim/chips/common/on_air.h"
#include "sim/chips/sms3230/sms3230_model.h"
#include "sim/usb/i2c_bus.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace sms3230_test {

// On air: channel 27 (557,142,857 Hz) and channel 13 (473,142,857 Hz).
inline sim::broadcast::Catalogue testCatalogue() {
  return *sim::broadcast::Catalogue::parse(
      "557142857 6000000 0x7FE0 isdb-t ch27.ts\n"
      "473142857 6000000 0x7FE1 isdb-t ch13.ts\n");
}

inline std::vector<BYTE> carriedPayload() {
  const BYTE* p = Sms3230FirmwareImage + kSms3230FirmwareHeaderBytes;
  return {p, p + kSms3230FirmwarePayloadLength};
}

inline std::uint32_t le32(const std::vector<std::uint8_t>& v, std::size_t at) {
  return std::uint32_t{v[at]} | (std::uint32_t{v[at + 1]} << 8) | (std::uint32_t{v[at + 2]} << 16) |
         (std::uint32_t{v[at + 3]} << 24);
}

// The bytes of a request message as the chip should receive them.
inline std::vector<std::uint8_t> message(std::uint16_t type, std::uint8_t source, std::vector<std::uint32_t> words) {
  const std::size_t length = 8 + 4 * words.size();
  std::vector<std::uint8_t> m = {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8), source, 11,
                                 static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 1, 0};
  for (std::uint32_t w : words)
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  return m;
}

class Sms3230OnBridge : public ::testing::Test {
 protected:
  static constexpr BYTE kTuner = 0;

  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    bench_.model().setI2cBus(&i2c_);
    demodulator_.endeavour = &bench_.pdc()->endeavour;
    demodulator_.bridge = demodulator_.endeavour;
    ASSERT_EQ(Sms3230CoreAPI_InitTunerState(&demodulator_, kTuner), 1u);
  }
  void TearDown() override { bench_.model().setI2cBus(nullptr); }

  // Start-up as the board runs it, under the tuner's mutex; then the traffic forgotten.
  ULONG startUp() {
    PKMUTEX mutex = &Sms3230CoreAPI_TuneRecord(kTuner)->mutex;
    KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
    const ULONG result = Sms3230CoreAPI_SoftwareReset(&demodulator_, kTuner);
    KeReleaseMutex(mutex, FALSE);
    forget();
    return result;
  }
  void forget() {
    chip_.clearRequests();
    bench_.model().clearLogs();
    i2c_.clearLog();
  }
  Sms3230TunerState& state() { return *Sms3230CoreAPI_TunerState(kTuner); }
  ULONG tune(ULONG hz, ULONG feature, ULONG bandwidth = 0) {
    const Sms3230TuneParameter p{hz, bandwidth, feature};
    return Sms3230CoreAPI_SetFrequencyAndBandwidth(&demodulator_, kTuner, &p);
  }
  // Requests of one type the chip received.
  std::vector<sim::Sms3230Model::Message> received(std::uint16_t type) const {
    std::vector<sim::Sms3230Model::Message> out;
    for (const auto& m : chip_.requests())
      if (m.type == type) out.push_back(m);
    return out;
  }

  it9300_test::BridgeBench bench_;
  sim::I2cBus i2c_;
  sim::OnAir onAir_{testCatalogue()};
  sim::Sms3230Model chip_{i2c_, kSms3230Bus, kSms3230Address, &onAir_, sim::Sms3230Model::Config{.image = carriedPayload()}};
  Demodulator demodulator_{};
};

}  // namespace sms3230_test
