// The standard BDA sets and the private sets through the driver host's byte entry, as the
// kernel-streaming proxy sends them: tuning from the tuner node with change sync, statistics from
// the cache, the PID filter into the bridge's table, the device and driver tunnels code by code,
// LNB power, TSID and private I/O codes, and a table of bad requests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "drivers/it9300_lib/devproperty.h"
#include "tests/drivers_core/driver_host_fixture.h"

namespace {

using drivers_test::FilterPins;
using drivers_test::kSourcePort;
using drivers_test::kStreamFrequencyKHz;

constexpr ULONG kTunerNode = 0;
constexpr ULONG kDemodulatorNode = 1;

class PropertiesTest : public drivers_test::DriverHostTest {
 protected:
  void beforePlug() override {
    sim::BridgeModel::ConfigurationBlock block;
    block.irMode = 5;  // raw infrared codes
    model_.setConfiguration(block);
  }

  NTSTATUS nodeSet(ULONG handle, ULONG node, const GUID& set, ULONG id, ULONG value) {
    return nodeProperty(handle, node, set, id, KSPROPERTY_TYPE_SET, &value, sizeof value);
  }
  NTSTATUS nodeGet(ULONG handle, ULONG node, const GUID& set, ULONG id, ULONG* value) {
    return nodeProperty(handle, node, set, id, KSPROPERTY_TYPE_GET, value, sizeof *value);
  }
  LONG stat(ULONG handle, ULONG id) {
    ULONG v = 0xDEAD;
    EXPECT_EQ(nodeGet(handle, kTunerNode, KSPROPSETID_BdaSignalStats, id, &v), STATUS_SUCCESS);
    return static_cast<LONG>(v);
  }
  // Tunes through the tuner node inside a change-sync bracket.
  NTSTATUS tune(ULONG filter, ULONG frequency, ULONG bandwidth) {
    EXPECT_EQ(method(filter, KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_START_CHANGES, nullptr, 0), STATUS_SUCCESS);
    NTSTATUS status = nodeSet(filter, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH,
                              bandwidth);
    if (NT_SUCCESS(status))
      status = nodeSet(filter, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY,
                       frequency);
    EXPECT_EQ(method(filter, KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_COMMIT_CHANGES, nullptr, 0), STATUS_SUCCESS);
    return status;
  }
  // A device-tunnel set of `code` with the given bytes placed into a 304-byte record.
  NTSTATUS devSet(ULONG filter, ULONG code, std::vector<std::pair<ULONG, BYTE>> bytes = {},
                  ULONG length = kDevIoctlDataSize) {
    std::vector<BYTE> record(length, 0);
    std::memcpy(record.data(), &code, std::min<ULONG>(4, length));
    for (auto [at, v] : bytes) record[at] = v;
    return property(filter, KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, KSPROPERTY_TYPE_SET, record.data(), length);
  }
  NTSTATUS devGet(ULONG filter, std::vector<BYTE>* record, ULONG length = kDevIoctlDataSize) {
    record->assign(length, 0xCC);
    return property(filter, KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, KSPROPERTY_TYPE_GET, record->data(), length);
  }
  static ULONG u32(const std::vector<BYTE>& r, ULONG at) {
    ULONG v;
    std::memcpy(&v, r.data() + at, 4);
    return v;
  }
};

TEST_F(PropertiesTest, TheTunerNodeTunesTheFrontendAndStatisticsComeFromTheCache) {
  FilterPins a = open(0);
  ASSERT_EQ(goTo(a, KSSTATE_ACQUIRE), STATUS_SUCCESS);
  ASSERT_EQ(tune(a.filter, kStreamFrequencyKHz, 6), STATUS_SUCCESS);
  EXPECT_EQ(chips_[0].tuned().frequencyKHz, kStreamFrequencyKHz);
  EXPECT_EQ(chips_[0].tuned().bandwidthKHz, 6000);
  const int tunes = chips_[0].tuned().tunes;
  // The same values again tune nothing; 6000 is 6 MHz too.
  ASSERT_EQ(tune(a.filter, kStreamFrequencyKHz, 6000), STATUS_SUCCESS);
  EXPECT_EQ(chips_[0].tuned().tunes, tunes);
  ULONG state = 9;
  ASSERT_EQ(method(a.filter, KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE, &state, sizeof state),
            STATUS_SUCCESS);
  EXPECT_EQ(state, 0u);
  ULONG value = 0;
  ASSERT_EQ(nodeGet(a.filter, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, &value),
            STATUS_SUCCESS);
  EXPECT_EQ(value, 6000u);

  // Nothing streams yet: the cache is empty.
  EXPECT_EQ(stat(a.filter, KSPROPERTY_BDA_SIGNAL_STRENGTH), -65535);
  EXPECT_EQ(stat(a.filter, KSPROPERTY_BDA_SIGNAL_QUALITY), 0);
  EXPECT_EQ(stat(a.filter, KSPROPERTY_BDA_SIGNAL_PRESENT), 0);
  // Streaming, the one-second refresh fills it from the board.
  board_->strength = 71;
  board_->quality = 32;
  ASSERT_EQ(run(a, 2), STATUS_SUCCESS);
  sleepMs(2500);
  EXPECT_EQ(stat(a.filter, KSPROPERTY_BDA_SIGNAL_STRENGTH), 71);
  EXPECT_EQ(stat(a.filter, KSPROPERTY_BDA_SIGNAL_QUALITY), 32);
  EXPECT_EQ(stat(a.filter, KSPROPERTY_BDA_SIGNAL_PRESENT), 1);
  EXPECT_EQ(stat(a.filter, KSPROPERTY_BDA_SIGNAL_LOCKED), 1);
  EXPECT_EQ(stat(a.filter, KSPROPERTY_BDA_SAMPLE_TIME), 100);
  ASSERT_EQ(nodeGet(a.filter, kDemodulatorNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED, &value),
            STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
  board_->quality = 5;
  sleepMs(1500);
  EXPECT_EQ(stat(a.filter, KSPROPERTY_BDA_SIGNAL_QUALITY), 80) << "a low quality byte of a locked signal";

  // Another instance of the same filter may not re-tune the streaming tuner; the streaming one may.
  FilterPins b = open(0);
  EXPECT_EQ(nodeSet(b.filter, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 563143),
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(nodeSet(a.filter, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 563143),
            STATUS_SUCCESS);
  EXPECT_EQ(chips_[0].tuned().frequencyKHz, 563143u);
  stop(a);
  closeAll(a);
  closeAll(b);
}

TEST_F(PropertiesTest, ThePidMapReachesTheBridgeAndAnOversizedOneChangesNothing) {
  FilterPins a = open(2);
  const int port = kSourcePort[2];
  auto map = [&](ULONG count, ULONG length) {
    std::vector<ULONG> words(std::max<ULONG>(length / 4, 2), 0);
    words[1] = count;
    for (ULONG i = 0; i + 2 < words.size(); ++i) words[i + 2] = 0x100 + i;
    return property(a.filter, KSPROPSETID_BdaPIDFilter, KSPROPERTY_BDA_PIDFILTER_MAP_PIDS, KSPROPERTY_TYPE_SET,
                    words.data(), length);
  };
  ASSERT_EQ(map(32, 8 + 32 * 4), STATUS_SUCCESS);
  EXPECT_EQ(model_.pidEntry(0, port, 31).pid, 0x100 + 31);
  EXPECT_TRUE(model_.pidEntry(0, port, 0).valid);
  EXPECT_EQ(map(33, 8 + 33 * 4), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(map(20, 8 + 4 * 4), STATUS_BUFFER_TOO_SMALL) << "more PIDs counted than sent";
  EXPECT_EQ(model_.pidEntry(0, port, 31).pid, 0x100 + 31) << "the old table stays";
  ASSERT_EQ(map(2, 16), STATUS_SUCCESS);
  EXPECT_FALSE(model_.pidEntry(0, port, 2).valid);
  ULONG unmap[2] = {1, 0x100};
  EXPECT_EQ(property(a.filter, KSPROPSETID_BdaPIDFilter, KSPROPERTY_BDA_PIDFILTER_UNMAP_PIDS, KSPROPERTY_TYPE_SET,
                     unmap, sizeof unmap),
            STATUS_SUCCESS)
      << "unmapping is accepted and does nothing";
  closeAll(a);
}

TEST_F(PropertiesTest, TheDeviceTunnelRunsEachCodeWithItsSpecifiedResult) {
  FilterPins a = open(1);
  std::vector<BYTE> r;
  // A get before any reading set runs code 0: the register path reads 0.
  ASSERT_EQ(devGet(a.filter, &r), STATUS_SUCCESS);
  EXPECT_EQ(u32(r, 0), 0u);
  // Registers of the link and OFDM processors never reach the bridge.
  model_.clearLogs();
  ASSERT_EQ(devSet(a.filter, DEV_WRITE_LINK_REG, {{4, 0x22}, {5, 0x12}, {8, 7}}), STATUS_SUCCESS);
  ASSERT_EQ(devSet(a.filter, DEV_READ_OFDM_REG, {{4, 0x22}, {5, 0x12}}), STATUS_SUCCESS);
  ASSERT_EQ(devGet(a.filter, &r), STATUS_SUCCESS);
  EXPECT_EQ(u32(r, 0), 0u);
  EXPECT_TRUE(model_.commands().empty());

  // EEPROM: the address's low byte, bridge 0.
  model_.setEeprom(0, 0xFF, 0x5A);
  ASSERT_EQ(devSet(a.filter, DEV_IT930X_EEPROM_READ, {{4, 0xFF}, {5, 0x01}}), STATUS_SUCCESS);
  ASSERT_EQ(devGet(a.filter, &r), STATUS_SUCCESS);
  EXPECT_EQ(r[0], 0x5A);
  ASSERT_EQ(devSet(a.filter, DEV_IT930X_EEPROM_WRITE, {{4, 0x10}, {8, 0x77}}), STATUS_SUCCESS);
  EXPECT_EQ(model_.eeprom(0)[0x10], 0x77);

  // GPIO: a bridge the device does not have is refused before any command.
  model_.clearLogs();
  EXPECT_EQ(devSet(a.filter, DEV_WRITE_GPIO, {{4, 1}, {5, 9}, {6, 1}}), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(devSet(a.filter, DEV_READ_GPIO, {{4, 1}, {5, 9}}), STATUS_SUCCESS);
  EXPECT_EQ(devGet(a.filter, &r), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(model_.commands().empty());
  ASSERT_EQ(devSet(a.filter, DEV_WRITE_GPIO, {{4, 0}, {5, 9}, {6, 1}}), STATUS_SUCCESS);
  EXPECT_EQ(model_.gpioDriven(0, 9), true);
  model_.setGpioInput(0, 12, true);
  ASSERT_EQ(devSet(a.filter, DEV_READ_GPIO, {{4, 0}, {5, 12}}), STATUS_SUCCESS);
  ASSERT_EQ(devGet(a.filter, &r), STATUS_SUCCESS);
  EXPECT_EQ(r[0], 1);

  // Raw infrared, receiver id, board input power.
  model_.queueIrCode(0xA1B2C3D4);
  ASSERT_EQ(devSet(a.filter, DEV_READ_RAW_IR), STATUS_SUCCESS);
  ASSERT_EQ(devGet(a.filter, &r), STATUS_SUCCESS);
  EXPECT_EQ(u32(r, 0), 0xA1B2C3D4u);
  ASSERT_EQ(devSet(a.filter, DEV_GET_RX_DEVICE_ID), STATUS_SUCCESS);
  ASSERT_EQ(devGet(a.filter, &r), STATUS_SUCCESS);
  EXPECT_NE(u32(r, 4), 0xCCCCCCCCu);
  ASSERT_EQ(devSet(a.filter, DEV_GET_BOARD_INPUT_POWER), STATUS_SUCCESS);
  ASSERT_EQ(devGet(a.filter, &r), STATUS_SUCCESS);
  EXPECT_EQ(r[0], 0);

  // Power code 4: both branches leave the slot's tuner off.
  ASSERT_EQ(goTo(a, KSSTATE_ACQUIRE), STATUS_SUCCESS);
  ASSERT_TRUE(chips_[1].tuned().powered);
  for (BYTE on : {1, 0}) {
    EXPECT_EQ(devSet(a.filter, DEV_AP_CTRL, {{4, on}}), STATUS_SUCCESS) << int(on);
    EXPECT_FALSE(chips_[1].tuned().powered) << int(on);
  }
  EXPECT_EQ(model_.reg(0, 0xF491) & 0x24, 0x24) << "the last tuner off suspends the bridge";
  EXPECT_EQ(devSet(a.filter, DEV_AP_CTRL, {{4, 1}}), STATUS_SUCCESS);
  EXPECT_EQ(model_.reg(0, 0xF491) & 0x24, 0) << "power on resumes it";
  ASSERT_EQ(goTo(a, KSSTATE_STOP), STATUS_SUCCESS);

  // One-segment switch, unknown codes, short sets.
  board_->refuse[TB_SetoneSeg] = 1;
  EXPECT_EQ(devSet(a.filter, DEV_SET_ONE_SEG, {{268, 1}}), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(devSet(a.filter, DEV_SET_ONE_SEG, {{268, 1}}), STATUS_SUCCESS);
  for (ULONG unknown : {5, 102, 304}) EXPECT_EQ(devSet(a.filter, unknown), STATUS_NOT_IMPLEMENTED) << unknown;
  EXPECT_EQ(devSet(a.filter, DEV_STOP_CHECKING_RETURN_CHANNEL_PID), STATUS_NOT_IMPLEMENTED) << "nothing streams";
  EXPECT_EQ(devSet(a.filter, DEV_READ_RAW_IR, {}, 3), STATUS_SUCCESS) << "under 4 bytes: nothing done";
  closeAll(a);
}

TEST_F(PropertiesTest, TheDriverTunnelAnswersOnlyAfterItsCodeIsSet) {
  FilterPins a = open(3);
  std::vector<BYTE> info(kDrvInfoSize, 0xEE);
  EXPECT_EQ(property(a.filter, KSPROPSETID_DeviceIoctl, kDeviceIoctlDriver, KSPROPERTY_TYPE_GET, info.data(),
                     kDrvInfoSize),
            STATUS_NOT_IMPLEMENTED);
  ULONG code = 2;
  EXPECT_EQ(property(a.filter, KSPROPSETID_DeviceIoctl, kDeviceIoctlDriver, KSPROPERTY_TYPE_SET, &code, 4),
            STATUS_NOT_IMPLEMENTED);
  code = 1;
  ASSERT_EQ(property(a.filter, KSPROPSETID_DeviceIoctl, kDeviceIoctlDriver, KSPROPERTY_TYPE_SET, &code, 4),
            STATUS_SUCCESS);
  ASSERT_EQ(property(a.filter, KSPROPSETID_DeviceIoctl, kDeviceIoctlDriver, KSPROPERTY_TYPE_GET, info.data(),
                     kDrvInfoSize),
            STATUS_SUCCESS);
  auto word = [&](ULONG at) {
    ULONG v;
    std::memcpy(&v, info.data() + at, 4);
    return v;
  };
  EXPECT_EQ(word(0), DRVINFO_DriverPID);
  EXPECT_EQ(word(4), DRVINFO_DriverVersion);
  EXPECT_EQ(word(8), 0x010C0000u);
  EXPECT_EQ(word(12), 0x010C0000u);
  EXPECT_EQ(info[16], 3) << "the slot's tuner number";
  EXPECT_EQ(property(a.filter, KSPROPSETID_DeviceIoctl, kDeviceIoctlDriver, KSPROPERTY_TYPE_GET, info.data(), 16),
            STATUS_BUFFER_TOO_SMALL);
  closeAll(a);
}

TEST_F(PropertiesTest, LnbTsidAndPrivateCodesReachTheBoard) {
  FilterPins a = open(0);
  ULONG words[4] = {1, 2, 3, 4};
  ASSERT_EQ(property(a.filter, KSPROPSETID_LnbControl, 0, KSPROPERTY_TYPE_SET, words, sizeof words), STATUS_SUCCESS);
  EXPECT_EQ(model_.gpioDriven(0, 11), true) << "LNB supply on";
  ULONG good = 9;
  model_.setGpioInput(0, 10, true);
  ASSERT_EQ(property(a.filter, KSPROPSETID_LnbControl, 0, KSPROPERTY_TYPE_GET, &good, sizeof good), STATUS_SUCCESS);
  EXPECT_EQ(good, 1u);
  board_->refuse[TB_LNBPowerControl] = 1;
  EXPECT_EQ(property(a.filter, KSPROPSETID_LnbControl, 0, KSPROPERTY_TYPE_SET, words, sizeof words),
            STATUS_UNSUCCESSFUL);
  BYTE disecq[12] = {};
  EXPECT_EQ(property(a.filter, KSPROPSETID_LnbControl, 1, KSPROPERTY_TYPE_SET, disecq, sizeof disecq), STATUS_SUCCESS);

  ASSERT_EQ(goTo(a, KSSTATE_ACQUIRE), STATUS_SUCCESS);
  USHORT tsid = 0x4031;
  ASSERT_EQ(property(a.filter, KSPROPSETID_DeviceIoctl, kDeviceIoctlIsdbsTsid, KSPROPERTY_TYPE_SET, &tsid, 2),
            STATUS_SUCCESS);
  EXPECT_EQ(chips_[0].tuned().tsid, 0x4031);
  ULONG control = 130;
  ASSERT_EQ(property(a.filter, KSPROPSETID_TunerPrivateIOControl, 1, KSPROPERTY_TYPE_SET, &control, 4),
            STATUS_SUCCESS);
  ULONG value = 0;
  ASSERT_EQ(property(a.filter, KSPROPSETID_TunerPrivateIOControl, 1, KSPROPERTY_TYPE_GET, &value, 4), STATUS_SUCCESS);
  EXPECT_EQ(value, 11u);
  board_->refuse[TB_TunerPrivateIOControl] = 1;
  EXPECT_EQ(property(a.filter, KSPROPSETID_TunerPrivateIOControl, 0, KSPROPERTY_TYPE_SET, &control, 4),
            STATUS_UNSUCCESSFUL);
  ASSERT_EQ(goTo(a, KSSTATE_STOP), STATUS_SUCCESS);
  closeAll(a);
}

TEST_F(PropertiesTest, ShortBuffersAndUnknownRequestsGetTheirErrors) {
  FilterPins a = open(4);
  struct Case {
    const char* name;
    const GUID* set;
    ULONG id;
    ULONG flags;
    ULONG length;
    bool node;
    NTSTATUS expected;
  };
  const Case cases[] = {
      {"tuner frequency 3 bytes", &KSPROPSETID_BdaFrequencyFilter, 0, KSPROPERTY_TYPE_SET, 3, true,
       STATUS_BUFFER_TOO_SMALL},
      {"signal strength 2 bytes", &KSPROPSETID_BdaSignalStats, 0, KSPROPERTY_TYPE_GET, 2, true,
       STATUS_BUFFER_TOO_SMALL},
      {"demodulator rate 1 byte", &KSPROPSETID_BdaDigitalDemodulator, 5, KSPROPERTY_TYPE_SET, 1, true,
       STATUS_BUFFER_TOO_SMALL},
      {"pid map header only", &KSPROPSETID_BdaPIDFilter, 0, KSPROPERTY_TYPE_SET, 11, false, STATUS_BUFFER_TOO_SMALL},
      {"device tunnel get 1 byte", &KSPROPSETID_DeviceIoctl, 1, KSPROPERTY_TYPE_GET, 1, false,
       STATUS_BUFFER_TOO_SMALL},
      {"device tunnel set 2 bytes", &KSPROPSETID_DeviceIoctl, 1, KSPROPERTY_TYPE_SET, 2, false, STATUS_SUCCESS},
      {"driver tunnel set 3 bytes", &KSPROPSETID_DeviceIoctl, 0, KSPROPERTY_TYPE_SET, 3, false, STATUS_SUCCESS},
      {"tsid 1 byte", &KSPROPSETID_DeviceIoctl, 200, KSPROPERTY_TYPE_SET, 1, false, STATUS_BUFFER_TOO_SMALL},
      {"id 50", &KSPROPSETID_DeviceIoctl, 50, KSPROPERTY_TYPE_SET, 4, false, STATUS_INVALID_DEVICE_REQUEST},
      {"id 51", &KSPROPSETID_DeviceIoctl, 51, KSPROPERTY_TYPE_GET, 4, false, STATUS_INVALID_DEVICE_REQUEST},
      {"lnb power 15 bytes", &KSPROPSETID_LnbControl, 0, KSPROPERTY_TYPE_SET, 15, false, STATUS_BUFFER_TOO_SMALL},
      {"lnb detect 3 bytes", &KSPROPSETID_LnbControl, 0, KSPROPERTY_TYPE_GET, 3, false, STATUS_BUFFER_TOO_SMALL},
      {"private control 3 bytes", &KSPROPSETID_TunerPrivateIOControl, 0, KSPROPERTY_TYPE_SET, 3, false,
       STATUS_BUFFER_TOO_SMALL},
      {"private value 3 bytes", &KSPROPSETID_TunerPrivateIOControl, 1, KSPROPERTY_TYPE_GET, 3, false,
       STATUS_BUFFER_TOO_SMALL},
      {"unknown private id", &KSPROPSETID_TunerPrivateIOControl, 7, KSPROPERTY_TYPE_GET, 4, false, STATUS_NOT_FOUND},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> data(c.length + 8, 0);
    const NTSTATUS status = c.node ? nodeProperty(a.filter, 0 + (c.set == &KSPROPSETID_BdaDigitalDemodulator ? 1 : 0),
                                                  *c.set, c.id, c.flags, data.data(), c.length)
                                   : property(a.filter, *c.set, c.id, c.flags, data.data(), c.length);
    EXPECT_EQ(status, c.expected) << c.name;
  }
  // Device-tunnel codes whose fields lie past a short record.
  struct CodeCase {
    ULONG code;
    ULONG length;
  };
  for (const CodeCase c : {CodeCase{DEV_READ_OFDM_REG, 7}, CodeCase{DEV_AP_CTRL, 7}, CodeCase{DEV_SET_ONE_SEG, 268},
                           CodeCase{DEV_WRITE_GPIO, 6},
                           CodeCase{DEV_IT930X_EEPROM_WRITE, 8}}) {
    EXPECT_EQ(devSet(a.filter, c.code, {}, c.length), STATUS_BUFFER_TOO_SMALL) << c.code;
  }
  ASSERT_EQ(devSet(a.filter, DEV_GET_RETURN_CHANNEL_COMMAND), STATUS_SUCCESS);
  std::vector<BYTE> r;
  EXPECT_EQ(devGet(a.filter, &r, 191), STATUS_BUFFER_TOO_SMALL);
  closeAll(a);
}

}  // namespace
