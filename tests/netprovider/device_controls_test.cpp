// Device controls per driver family on the fake tuner: the baseband matrix of the system's own
// drivers, the private-set family's requests (EEPROM chunks, I2C, the no-data controls), the Empia
// family's bridge calls (GPIO word, I2C, toggled infrared frames), remote keys, DVB-T2 PLPs, the
// hardware PID map, private I/O and the factory rewrite; and the bad input each refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "filters/netprovider/eeprom_image.h"
#include "filters/netprovider/private_sets.h"
#include "platform/ks/bdamedia.h"
#include "tests/netprovider/empia_bridge.h"
#include "tests/netprovider/provider_rig.h"

namespace {

using namespace netprovider;
using nptest::EmpiaBridgeModel;
using nptest::KsRequest;
using nptest::ProviderRig;
using nptest::TunerScript;

// Each test builds a rig around a copy of a scripted tuner, picks a driver family by number, calls
// the provider through its public interface, then checks the returned HRESULT together with what
// the scripted driver or the bridge model recorded. The family decides which requests a call turns
// into, so the same method is tried under several numbers. Faults are injected by adding entries
// to the script's failure list, before the rig is built or through rig.script() while it runs.
// Outputs are often preset to odd values, which tells "written" apart from "left alone".
constexpr DWORD kNoTsid = 0xFFFFFFFF;

// The script only says what the driver supports. The family number is passed separately to
// Selected, so this one also serves families 2, 4 and 7.
TunerScript privateFamily() {
  TunerScript s;
  s.filterSupport = nptest::privateFamilySupport();
  return s;
}

// Here the support entries sit on the pins rather than on the filter, next to the two node
// functions in the descriptor.
TunerScript empiaFamily() {
  TunerScript s;
  s.descriptorFunctions = {KSNODE_BDA_RF_TUNER, KSNODE_BDA_ISDB_T_DEMODULATOR};
  s.pinSupport = nptest::empiaPinSupport();
  return s;
}

// A rig with `family` selected and the selection's requests forgotten.
struct Selected : ProviderRig {
  // A constructor cannot hold an ASSERT, which returns from the function, so a failed selection is
  // recorded and the test goes on. Clearing the log lets tests count requests from zero.
  Selected(TunerScript s, DWORD family) : ProviderRig(std::move(s)) {
    EXPECT_EQ(provider()->SetBDADeviceDriverCompanyType(family), S_OK);
    tuner()->clearKsRequests();
  }
  IOrrelNetworkProvider* p() { return provider(); }
  // Returns a snapshot by value; requests made later do not show up in a vector taken earlier.
  std::vector<KsRequest> requests() { return tuner()->ksRequests(); }
};

// Zeroes everything except the mode and stream id, so a test can compare whole records. Leaving
// out the id means that no stream was chosen.
BasebandParameter baseband(DWORD mode, DWORD tsid = kNoTsid) {
  BasebandParameter b{};
  b.Mode = mode;
  b.TransportStreamId = tsid;
  return b;
}

TEST(Baseband, OwnDriversSwitchStandardsOnlyWhenNeededAndSetOneSegmentAndTheStreamId) {
  struct Case {
    WORD product;  // 80: type 13, 75: 14, 590: 15, 79: 17, 0: no known type
    DWORD mode;
    DWORD tsid;
    ULONG standard;  // the tuner's current standard (value 130)
    // The codes expected in order. In the rows below 7 goes with standard 11, 8 with 14 and 10
    // with 13; the list is empty when the current standard already fits or the product does not
    // switch.
    std::vector<ULONG> controls;
    ULONG oneSegment;  // 0xFF: not sent
    ULONG tsidSent;
    // Defaulted so that only the row with an unreadable standard has to name it.
    bool valueFails = false;
  };
  // A stream id is cut to 16 bits: 0x14031 is sent as 0x4031. For product 79 a switch from a known
  // standard replaces the one-segment setting, so mode 0 at standard 13 sends 7 and leaves 0xFF.
  // When the standard cannot be read, 7 and one-segment 0 both go out. Product 75 sends both even
  // after a known switch, as its row at standard 14 shows.
  const Case cases[] = {
      {80, 1, kNoTsid, 11, {}, 1, 0},
      {80, 0, kNoTsid, 11, {}, 0, 0},
      {80, 2, kNoTsid, 11, {}, 0, 0},
      {80, 3, 0x4031, 11, {}, 0xFF, 0x4031},
      {75, 1, kNoTsid, 14, {7}, 1, 0},
      {75, 1, kNoTsid, 11, {}, 1, 0},
      {75, 3, kNoTsid, 11, {8}, 0xFF, 0},  // switched, and no stream id sent
      {590, 3, 0x14031, 11, {8}, 0xFF, 0x4031},
      {590, 4, 0x4010, 14, {}, 0xFF, 0x4010},
      {590, 0, kNoTsid, 14, {7}, 0, 0},
      {590, 6, kNoTsid, 11, {}, 0, 0},
      {79, 2, kNoTsid, 11, {10}, 0xFF, 0},
      {79, 2, kNoTsid, 13, {}, 0xFF, 0},
      {79, 0, kNoTsid, 13, {7}, 0xFF, 0},
      {79, 0, kNoTsid, 11, {}, 0, 0},
      {79, 0, kNoTsid, 11, {7}, 0, 0, true},  // the standard cannot be read
      {79, 1, kNoTsid, 11, {}, 1, 0},
      {0, 3, 0x4031, 11, {}, 0xFF, 0x4031},
      {0, 2, kNoTsid, 11, {}, 0, 0},
      {0, 0, kNoTsid, 14, {}, 0, 0},
  };
  for (const Case& c : cases) {
    TunerScript s = nptest::ownDriverScript(c.product);
    if (c.product == 0) s.descriptorFunctions = {KSNODE_BDA_RF_TUNER};  // an unknown network type
    s.own.standard = c.standard;
    if (c.valueFails) s.failures.push_back({KSPROPSETID_TunerPrivateIOControl, kPrivateIoValue});
    Selected rig(s, 3);
    const BasebandParameter b = baseband(c.mode, c.tsid);
    // Success is expected in every row, including the one whose standard cannot be read: that
    // failure only changes what is sent.
    EXPECT_EQ(rig.p()->SetBasebandInfo(&b), S_OK);
    // The rig was built from a copy of s, so the driver's state has to be read from the rig's
    // script; s still holds the starting values.
    const auto& own = rig.script().own;
    const std::string what = std::to_string(c.product) + " mode " + std::to_string(c.mode);
    EXPECT_EQ(own.privateControls, c.controls) << what;
    EXPECT_EQ(own.oneSegment, c.oneSegment) << what;
    EXPECT_EQ(own.tsid, c.tsidSent) << what;
  }
}

TEST(Baseband, OtherFamiliesSendTheirOwnRequests) {
  // Family 0: the whole record.
  {
    Selected rig(privateFamily(), 0);
    BasebandParameter b = baseband(3, 0x4031);
    // Nonzero bytes outside the mode and stream id prove that the remaining fields travel too.
    b.Private[0] = 0x5A;
    b.BasebandValue = 0x11223344;
    ASSERT_EQ(rig.p()->SetBasebandInfo(&b), S_OK);
    BasebandParameter back{};
    ASSERT_EQ(rig.p()->GetBasebandInfo(&back), S_OK);
    EXPECT_EQ(std::memcmp(&back, &b, sizeof b), 0);
  }
  // Family 1: modes to id 1024 (1280 for the vendor modes); a satellite stream id also goes to
  // the demodulator's two registers through the bridge library.
  {
    // Nothing hands the model to the rig, yet its log receives the provider's writes, so it must
    // exist before the calls are made. Declared first, it is also destroyed after the rig.
    EmpiaBridgeModel bridge;
    Selected rig(empiaFamily(), 1);
    const BasebandParameter sat = baseband(4, 0x4031);
    ASSERT_EQ(rig.p()->SetBasebandInfo(&sat), S_OK);
    // The vendor mode carries the same stream id, but the log below holds only one pair of writes,
    // so this mode causes none.
    const BasebandParameter vendor = baseband(6, 0x4031);
    ASSERT_EQ(rig.p()->SetBasebandInfo(&vendor), S_OK);
    const auto r = rig.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].id, kEmpiaBaseband);
    EXPECT_EQ(r[0].data, (std::vector<BYTE>{4, 0, 0, 0}));
    EXPECT_EQ(r[0].requestLength, 32u);
    EXPECT_EQ(r[1].id, kEmpiaVendorMode);
    using W = EmpiaBridgeModel::I2cWrite;
    // The id is split high byte first: 0x4031 puts 0x40 in register 0x8F and 0x31 in 0x90.
    EXPECT_EQ(bridge.i2cLog, (std::vector<W>{{0x22, 0x8F, {0x40}}, {0x22, 0x90, {0x31}}}));
    // A failing I2C write is the call's result.
    bridge.failI2c = -5;
    // The bridge's negative code comes back unchanged as the HRESULT and is not turned into
    // E_FAIL.
    EXPECT_EQ(rig.p()->SetBasebandInfo(&sat), HRESULT{-5});
    BasebandParameter back{};
    EXPECT_EQ(rig.p()->GetBasebandInfo(&back), E_FAIL);  // family 0 only
  }
  // Family 4: the receiver's id 8 with the mode; family 2 and unknown families fail.
  {
    Selected rig(privateFamily(), 4);
    const BasebandParameter b = baseband(5);
    ASSERT_EQ(rig.p()->SetBasebandInfo(&b), S_OK);
    EXPECT_EQ(rig.script().infraredMode, 5u);
  }
  // The empty log shows that the refusal happens before anything is sent to the driver.
  for (DWORD family : {2u, 7u}) {
    Selected rig(privateFamily(), family);
    const BasebandParameter b = baseband(1);
    EXPECT_EQ(rig.p()->SetBasebandInfo(&b), E_FAIL);
    EXPECT_TRUE(rig.requests().empty());
  }
  // Family 0 is the one for which both calls can succeed, so E_POINTER here comes from the null
  // check and not from an unsupported family.
  Selected rig(privateFamily(), 0);
  EXPECT_EQ(rig.p()->SetBasebandInfo(nullptr), E_POINTER);
  EXPECT_EQ(rig.p()->GetBasebandInfo(nullptr), E_POINTER);
}

TEST(PrivateSet, EepromReadsAndWritesGoInChunksOfSixtyFourAndAFailedSelectEndsTheCall) {
  EmpiaBridgeModel bridge;
  TunerScript s = privateFamily();
  s.bridge = &bridge;
  Selected rig(s, 3);  // the private set is used whatever the family
  using Sel = EmpiaBridgeModel::Selection;
  std::vector<BYTE> data(100);
  // The step of 3 makes all 100 values distinct modulo 256, so a chunk that is swapped or shifted
  // cannot compare equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 3 + 1);
  const EepromAccessRecord access{2, 0x10, 100};
  // This only stores the address and length. The four requests counted below are a select and a
  // write for each of the two chunks.
  ASSERT_EQ(rig.p()->ResetEepromAccessAddressAndLength(&access), S_OK);
  ASSERT_EQ(rig.p()->WriteEepromOperation(data.data()), S_OK);
  // 100 bytes split into 64 and 36, and the second chunk starts at 0x10 + 64 = 0x50.
  EXPECT_EQ(bridge.selections, (std::vector<Sel>{{2, 0x10, 64}, {2, 0x50, 36}}));
  // The remainder travels padded with zeros to 64 bytes.
  const auto writes = rig.requests();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[3].data.size(), 64u);
  EXPECT_EQ(std::vector<BYTE>(writes[3].data.begin() + 36, writes[3].data.end()), std::vector<BYTE>(28, 0));

  std::vector<BYTE> back(100, 0xEE);
  // No new reset is needed before reading: the write left the stored address and length as they
  // were.
  ASSERT_EQ(rig.p()->ReadEepromOperation(back.data()), S_OK);
  EXPECT_EQ(back, data);

  // The second of three selects fails once: the call reports it and reads nothing more, rather
  // than going on and reporting the third chunk's success over a hole.
  const EepromAccessRecord three{2, 0x10, 192};
  ASSERT_EQ(rig.p()->ResetEepromAccessAddressAndLength(&three), S_OK);
  // The 1 after the id lets the first select through and the last 1 limits the entry to a single
  // failure. The third select would therefore succeed if the provider tried it.
  rig.script().failures.push_back({KSPROPSETID_DevicePrivate, kPrivateEepromSelect, 1, E_ACCESSDENIED, ~0u, 1});
  bridge.selections.clear();
  std::vector<BYTE> partial(192, 0xEE);
  EXPECT_EQ(rig.p()->ReadEepromOperation(partial.data()), E_ACCESSDENIED);
  EXPECT_EQ(bridge.selections.size(), 1u);  // the failed select never reached the bridge
  // The device still holds the bytes written above, so the first chunk arrives in full before the
  // failure.
  EXPECT_EQ(partial[63], data[63]);
  // data[64] is 0xC1, so 0xEE at this place can only mean that the second chunk was never
  // delivered.
  EXPECT_EQ(partial[64], 0xEE);
  EXPECT_EQ(partial[191], 0xEE);

  EXPECT_EQ(rig.p()->ReadEepromOperation(nullptr), E_POINTER);
  EXPECT_EQ(rig.p()->WriteEepromOperation(nullptr), E_POINTER);
  EXPECT_EQ(rig.p()->ResetEepromAccessAddressAndLength(nullptr), E_POINTER);
}

TEST(PrivateSet, NoDataControlsI2cAndBasebandBuffersReachTheirIdsAndFailWithoutTheSet) {
  EmpiaBridgeModel bridge;
  TunerScript s = privateFamily();
  s.bridge = &bridge;
  Selected rig(s, 0);
  IOrrelNetworkProvider* p = rig.p();
  using Slot = HRESULT (IOrrelNetworkProvider::*)();
  const std::pair<Slot, ULONG> controls[] = {
      {&IOrrelNetworkProvider::ResetTransportStream, 7}, {&IOrrelNetworkProvider::DisconnectDevice, 8},
      {&IOrrelNetworkProvider::ReconnectDevice, 9},      {&IOrrelNetworkProvider::ReEnumerateDevice, 10},
      {&IOrrelNetworkProvider::SetHighGPIODevice, 11},   {&IOrrelNetworkProvider::SetLowGPIODevice, 12},
  };
  for (const auto& [slot, id] : controls) {
    rig.tuner()->clearKsRequests();
    // The call goes through a pointer to an interface member, so one loop covers all six slots and
    // ties each to its request id.
    EXPECT_EQ((p->*slot)(), S_OK) << id;
    const auto r = rig.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, id);
    EXPECT_FALSE(r[0].get);
    EXPECT_TRUE(r[0].data.empty());
  }
  // The bridge's record is not cleared between rounds. Over the whole loop only the high and low
  // slots touched the line, in that order.
  EXPECT_EQ(bridge.gpioLines, (std::vector<bool>{true, false}));

  const BYTE preset[3] = {0xC0, 0x12, 4};
  ASSERT_EQ(p->PresetDeviceI2CAccessInfo(preset), S_OK);
  // The value is planted on the bridge's side, so finding it in the block proves that the data
  // came from the device.
  bridge.i2cReadData[0] = 0x77;
  BYTE block[64] = {};
  ASSERT_EQ(p->ReadDataThroughDeviceI2C(block), S_OK);
  EXPECT_EQ(block[0], 0x77);
  EXPECT_EQ(bridge.preset, (std::array<BYTE, 3>{0xC0, 0x12, 4}));
  // Only byte 1 changes after the read; checking it on the bridge shows that the caller's current
  // block is sent, not a stored one.
  block[1] = 0x99;
  ASSERT_EQ(p->TransferDataThroughDeviceI2C(block), S_OK);
  ASSERT_EQ(bridge.i2cBlocks.size(), 1u);
  EXPECT_EQ(bridge.i2cBlocks[0][1], 0x99);

  BYTE info[48] = {};
  ASSERT_EQ(p->GetPrivateBasebandInfo2(info), S_OK);
  // The fake answers 32 to one call and 48 to the other, so exchanged ids would be noticed.
  EXPECT_EQ(info[0], 2 * 16);
  ASSERT_EQ(p->GetPrivateBasebandInfo3(info), S_OK);
  EXPECT_EQ(info[0], 3 * 16);

  // A filter reporting both bits for an id is not taken (exactly get or exactly set).
  rig.script().filterSupport = {{KSPROPSETID_DevicePrivate, kPrivateResetTransportStream, 3}};
  EXPECT_TRUE(FAILED(p->ResetTransportStream()));
  // Without the set anywhere the slots fail, null buffers are refused.
  rig.script().filterSupport.clear();
  // Cleared once for all the calls that follow: the last check shows that neither the unsupported
  // nor the null calls sent anything.
  rig.tuner()->clearKsRequests();
  EXPECT_TRUE(FAILED(p->ResetTransportStream()));
  EXPECT_TRUE(FAILED(p->GetPrivateBasebandInfo2(info)));
  EXPECT_EQ(p->GetPrivateBasebandInfo2(nullptr), E_POINTER);
  EXPECT_EQ(p->PresetDeviceI2CAccessInfo(nullptr), E_POINTER);
  EXPECT_EQ(p->ReadDataThroughDeviceI2C(nullptr), E_POINTER);
  EXPECT_EQ(p->TransferDataThroughDeviceI2C(nullptr), E_POINTER);
  EXPECT_TRUE(rig.requests().empty());
}

TEST(RemoteKey, EachFamilyReadsItsKeyAndAKindThatIsNotTheFamilyWritesNothing) {
  // Family 0: code 0x7F and the value's low byte; a failed get reports key 0.
  {
    TunerScript s = privateFamily();
    // Of 0xAB12 only 0x12 is reported; the upper byte is dropped.
    s.remoteKey = 0x00AB12;
    Selected rig(s, 0);
    WORD code = 0;
    BYTE key = 0;
    ASSERT_EQ(rig.p()->GetRemoteControlKey(0, &code, &key), S_OK);
    EXPECT_EQ(code, 0x7F);
    EXPECT_EQ(key, 0x12);
    rig.script().failures.push_back({KSPROPSETID_DevicePrivate, kPrivateRemoteKey, 0, E_ABORT});
    // A stale key makes it visible that the failing call itself writes the 0.
    key = 0x55;
    EXPECT_EQ(rig.p()->GetRemoteControlKey(0, &code, &key), E_ABORT);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(rig.p()->GetRemoteControlKey(0, nullptr, nullptr), E_ABORT);  // null outputs skipped
  }
  // Family 1: a new frame flips bit 7 of its first byte; the key byte must match its complement.
  {
    EmpiaBridgeModel bridge;
    bridge.registers[0x51] = 0x00;
    // Frame one gives code 0x1234 and key 0x56, whose complement is 0xA9. Frame two has a correct
    // pair, 0x57 and 0xA8, but the same first byte, so it counts as a repeat. Frame three flips
    // bit 7, but the complement of 0x10 would be 0xEF, not 0x11.
    bridge.infrared = {{0x80, 0x12, 0x34, 0x56, 0xA9}, {0x80, 0x12, 0x34, 0x57, 0xA8}, {0x00, 1, 2, 0x10, 0x11}};
    Selected rig(empiaFamily(), 1);
    WORD code = 0;
    BYTE key = 0;
    ASSERT_EQ(rig.p()->GetRemoteControlKey(1, &code, &key), S_OK);
    EXPECT_EQ(code, 0x1234);
    EXPECT_EQ(key, 0x56);
    code = 0;
    key = 0;
    // S_OK does not mean that a key arrived. With no new key the outputs are left alone, so a
    // caller must clear them first and look at them afterwards.
    EXPECT_EQ(rig.p()->GetRemoteControlKey(1, &code, &key), S_OK);  // same toggle: no new key
    EXPECT_EQ(rig.p()->GetRemoteControlKey(1, &code, &key), S_OK);  // new toggle, bad complement
    EXPECT_EQ(code, 0);
    EXPECT_EQ(key, 0);
    // Kind 3 while the Empia family is selected: E_FAIL, nothing written, nothing sent.
    rig.tuner()->clearKsRequests();
    // The kind passed in has to equal the selected family; it cannot be used to reach another
    // family's receiver.
    EXPECT_EQ(rig.p()->GetRemoteControlKey(3, &code, &key), E_FAIL);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(rig.requests().empty());
  }
  // Family 3: DEV code 7, code in the high half, key in the low byte; a short reply is no key.
  {
    TunerScript s = nptest::ownDriverScript(80);
    // Splits into code 0x1D00 and key 0xAB; the 0x23 between them is ignored.
    s.own.rawInfrared = 0x1D0023AB;
    Selected rig(s, 3);
    WORD code = 0;
    BYTE key = 0;
    ASSERT_EQ(rig.p()->GetRemoteControlKey(3, &code, &key), S_OK);
    EXPECT_EQ(code, 0x1D00);
    EXPECT_EQ(key, 0xAB);
    rig.script().own.shortReplies = true;
    // Unlike family 0, which writes key 0 on failure, this family leaves the outputs untouched.
    code = 0;
    EXPECT_TRUE(FAILED(rig.p()->GetRemoteControlKey(3, &code, &key)));
    EXPECT_EQ(code, 0);
  }
  Selected none(privateFamily(), 2);
  EXPECT_EQ(none.p()->GetRemoteControlKey(2, nullptr, nullptr), E_FAIL);
}

TEST(LnbPower, TheEmpiaGpioWordAndTheOwnDriversLnbSet) {
  EmpiaBridgeModel bridge;
  Selected rig(empiaFamily(), 1);
  struct Gpio {
    DWORD before;
    DWORD on;
    DWORD after;
  };
  // Bit 6 carries the power state, and bits 7 and 3 are set on every change. 0x00 switched on
  // gives 0x40 + 0x88 = 0xC8; 0x40 switched off gives 0x88; 0xFF switched off loses only bit 6, so
  // the other bits are kept.
  for (const Gpio g : {Gpio{0x00, 1, 0xC8}, Gpio{0xFF, 0, 0xBF}, Gpio{0x40, 0, 0x88}}) {
    bridge.gpio = g.before;
    ASSERT_EQ(rig.p()->SetLNBPower(g.on), S_OK);
    EXPECT_EQ(bridge.gpio, g.after) << g.before;
    DWORD on = 9;
    ASSERT_EQ(rig.p()->GetLNBPower(&on), S_OK);
    EXPECT_EQ(on, g.on);
  }
  struct Circuit {
    DWORD word;
    DWORD good;
  };
  // The circuit is bad in one case only: bit 6 set (power on) while bit 7 reads clear, as in 0x40.
  // With power off it is reported good whatever bit 7 says.
  for (const Circuit c : {Circuit{0xC0, 1}, Circuit{0x40, 0}, Circuit{0x00, 1}, Circuit{0x80, 1}}) {
    bridge.gpio = c.word;
    DWORD good = 9;
    ASSERT_EQ(rig.p()->CheckLNBPowerCircuit(&good), S_OK);
    EXPECT_EQ(good, c.good) << c.word;
  }
  bridge.failGpio = 3;
  // A GPIO failure is reported as plain E_FAIL, whereas an I2C failure in SetBasebandInfo keeps
  // the bridge's own code.
  EXPECT_EQ(rig.p()->SetLNBPower(1), E_FAIL);

  Selected own(nptest::ownDriverScript(75), 3);
  ASSERT_EQ(own.p()->SetLNBPower(1), S_OK);
  EXPECT_EQ(own.script().own.lnbOn, 1u);
  const auto r = own.requests();
  ASSERT_EQ(r.size(), 1u);
  // The request is a 16-byte record whose first byte holds the state and whose rest stays zero.
  EXPECT_EQ(r[0].data, (std::vector<BYTE>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The stored value follows the request even when the driver refuses it.
  own.script().failures.push_back({KSPROPSETID_LnbControl, kLnbControlPower});
  EXPECT_TRUE(FAILED(own.p()->SetLNBPower(0)));
  DWORD on = 9;
  ASSERT_EQ(own.p()->GetLNBPower(&on), S_OK);
  EXPECT_EQ(on, 0u);
  own.script().failures.clear();
  // Only exactly 1 counts as good; the driver's 2 becomes 0, so callers see nothing but 0 or 1.
  for (ULONG good : {1u, 0u, 2u}) {
    own.script().own.lnbGood = good;
    DWORD result = 9;
    ASSERT_EQ(own.p()->CheckLNBPowerCircuit(&result), S_OK);
    EXPECT_EQ(result, good == 1 ? 1u : 0u);
  }

  Selected other(privateFamily(), 0);
  DWORD x = 0;
  EXPECT_EQ(other.p()->SetLNBPower(1), E_FAIL);
  EXPECT_EQ(other.p()->GetLNBPower(&x), E_FAIL);
  EXPECT_EQ(other.p()->CheckLNBPowerCircuit(&x), E_FAIL);
  // The same call with a valid pointer gave E_FAIL, so the null check comes before the family
  // check.
  EXPECT_EQ(other.p()->CheckLNBPowerCircuit(nullptr), E_POINTER);
}

TEST(DvbT2Plp, IdsAreSelectedAndListedPerFamilyAndOutOfRangeValuesAreRefusedOrClamped) {
  Selected own(nptest::ownDriverScript(4100), 3);
  ASSERT_EQ(own.p()->SetDVBT2PlpId(1, 5), S_OK);
  // The PLP id sits above the low byte: 5 * 256 + 0x20 = 0x520.
  EXPECT_EQ(own.script().own.privateControls, (std::vector<ULONG>{0x520}));
  // A PLP id has eight bits: 256 would select PLP 0.
  EXPECT_EQ(own.p()->SetDVBT2PlpId(0, 256), E_INVALIDARG);
  EXPECT_EQ(own.script().own.privateControls.size(), 1u);

  own.script().own.plpCount = 3;
  own.script().own.plpIds = {3, 7, 9};
  // One count byte followed by room for 256 ids.
  std::array<BYTE, 257> info;
  info.fill(0xEE);
  ASSERT_EQ(own.p()->GetDVBT2PlpIdInfo(info.data()), S_OK);
  // Bytes behind the last id are not cleared here, so a reader has to go by the count.
  EXPECT_EQ(std::vector<BYTE>(info.begin(), info.begin() + 5), (std::vector<BYTE>{3, 3, 7, 9, 0xEE}));
  // A device that reports more PLPs than the record holds fills it and no further.
  own.script().own.plpCount = 300;
  // With no ids listed the fake answers each read with the index asked for, which makes the
  // expected ids predictable.
  own.script().own.plpIds.clear();
  std::vector<BYTE> guarded(257 + 16, 0xEE);
  ASSERT_EQ(own.p()->GetDVBT2PlpIdInfo(guarded.data()), S_OK);
  EXPECT_EQ(guarded[0], 255);
  // The id with index n lands in byte n + 1. With the count cut from 300 to 255, the last index is
  // 254 and byte 256 stays unused.
  EXPECT_EQ(guarded[255], 254);
  EXPECT_EQ(guarded[256], 0xEE);
  EXPECT_EQ(guarded[257], 0xEE);
  // A failing id read keeps the ids read so far.
  own.script().own.plpCount = 3;
  own.script().failures.push_back({KSPROPSETID_TunerPrivateIOControl, kPrivateIoValue, 4});
  ASSERT_EQ(own.p()->GetDVBT2PlpIdInfo(info.data()), S_OK);
  // The count states how many ids were really read, not the 3 the device claims, and the call
  // still succeeds.
  EXPECT_EQ(info[0], 1);
  EXPECT_EQ(own.p()->GetDVBT2PlpIdInfo(nullptr), E_POINTER);

  EmpiaBridgeModel bridge;
  TunerScript e = empiaFamily();
  e.empiaPlpInfo = {2, 0x10, 0x20};
  Selected empia(e, 1);
  ASSERT_EQ(empia.p()->SetDVBT2PlpId(1, 0x20), S_OK);
  // Refilled because info still holds the earlier results; the 0 in byte 3 below was therefore
  // written by this call, unlike with the own drivers.
  info.fill(0xEE);
  ASSERT_EQ(empia.p()->GetDVBT2PlpIdInfo(info.data()), S_OK);
  EXPECT_EQ(std::vector<BYTE>(info.begin(), info.begin() + 4), (std::vector<BYTE>{2, 0x10, 0x20, 0}));
  const auto r = empia.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].id, kEmpiaSetPlp);
  // This family gets both arguments as separate bytes instead of one combined control code.
  EXPECT_EQ(r[0].data, (std::vector<BYTE>{1, 0x20}));
  EXPECT_EQ(r[1].id, kEmpiaPlpInfo);
}

TEST(PidFilter, AFortyPidMapSendsTheFirstThirtyTwoAndNullPidsAreRefused) {
  Selected rig(nptest::ownDriverScript(80), 3);
  std::vector<WORD> pids(40);
  for (std::size_t i = 0; i < pids.size(); ++i) pids[i] = static_cast<WORD>(0x100 + i);
  ASSERT_EQ(rig.p()->SetHardwarePidFilteringPidMap(40, pids.data()), S_OK);
  auto r = rig.requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].set, KSPROPSETID_BdaPIDFilter);
  // The record has a fixed size: 8 bytes of header and 32 PIDs of four bytes each make 136.
  EXPECT_EQ(r[0].data.size(), 136u);
  EXPECT_EQ(r[0].requestLength, 32u);
  ASSERT_EQ(rig.script().own.pidMap.size(), 32u);
  // The last PID sent is number 31: 0x100 + 31 = 0x11F. The eight after it are dropped and the
  // call still succeeds.
  EXPECT_EQ(rig.script().own.pidMap[31], 0x11Fu);

  rig.tuner()->clearKsRequests();
  EXPECT_EQ(rig.p()->SetHardwarePidFilteringPidMap(3, nullptr), E_POINTER);
  // An empty map is a successful no-op, so it does not clear a map that was set before.
  EXPECT_EQ(rig.p()->SetHardwarePidFilteringPidMap(0, pids.data()), S_OK);
  EXPECT_TRUE(rig.requests().empty());

  // Any nonzero value is sent as 1.
  ASSERT_EQ(rig.p()->SetHardwarePidFiltering(7), S_OK);
  EXPECT_EQ(rig.script().own.pidFilter, 1u);
  ASSERT_EQ(rig.p()->SetHardwarePidFiltering(0), S_OK);
  EXPECT_EQ(rig.script().own.pidFilter, 0u);
  // The driver's refusal does not reach the caller.
  rig.script().failures.push_back({KSPROPSETID_VerozedPrivate, kVerozedPidFilterOnOff});
  EXPECT_EQ(rig.p()->SetHardwarePidFiltering(1), S_OK);
}

TEST(PrivateIo, ControlsAndValuesPassThrough) {
  Selected rig(nptest::ownDriverScript(80), 3);
  ASSERT_EQ(rig.p()->MultitunerDevicePrivateIOControl(0x1234), S_OK);
  EXPECT_EQ(rig.script().own.privateControls, (std::vector<ULONG>{0x1234}));
  rig.script().own.standard = 14;
  DWORD value = 0;
  ASSERT_EQ(rig.p()->MultitunerDevicePrivateIOControlGetValue(130, &value), S_OK);
  EXPECT_EQ(value, 14u);
  value = 0x77;
  // Since S_OK is returned even when the driver refuses, a caller can detect that only by
  // presetting the value.
  EXPECT_EQ(rig.p()->MultitunerDevicePrivateIOControlGetValue(999, &value), S_OK);  // refused: untouched
  EXPECT_EQ(value, 0x77u);
  EXPECT_EQ(rig.p()->MultitunerDevicePrivateIOControlGetValue(130, nullptr), E_POINTER);
}

TEST(FactoryRewrite, TheImageIsWrittenBackByteExactAndAFailedReadOrAFarTableWritesNothing) {
  TunerScript s = nptest::ownDriverScript(80);
  for (std::size_t i = 0; i < 256; ++i) s.own.eeprom[i] = static_cast<BYTE>(i * 7);
  s.own.eeprom[2] = 0xF0;
  // Byte 3 says where the string table starts; the bad case below puts 0xFF here to point past the
  // image.
  s.own.eeprom[3] = 10;
  Selected rig(s, 3);
  std::array<BYTE, 256> expected = s.own.eeprom;
  // The expectation uses the same rewrite function as the provider, with byte 255 zeroed first.
  // The test therefore covers reading and writing back the image, not the layout of the strings.
  expected[255] = 0;
  ASSERT_TRUE(rewriteUsbStrings(expected, "Maker", "Product", "0123456789ABCDE"));
  ASSERT_EQ(rig.p()->FactoryModeWriteManufacturerProductSerialNumber("Maker", "Product", "0123456789ABCDE"), S_OK);
  auto written = rig.script().own.eeprom;
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + 255, expected.begin()));
  EXPECT_EQ(written[255], static_cast<BYTE>(255 * 7));  // byte 255 is never written

  struct Bad {
    const char* what;
    BYTE table;
    bool failRead;
  };
  for (const Bad b : {Bad{"table past the image", 0xFF, false}, Bad{"read fails", 10, true}}) {
    TunerScript t = nptest::ownDriverScript(80);
    t.own.eeprom[3] = b.table;
    // The failure begins only after 200 matching EEPROM reads, so the provider already holds part
    // of the image when it has to give up.
    if (b.failRead) t.failures.push_back({KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, 200, E_FAIL, kDevEepromRead});
    Selected bad(t, 3);
    const auto before = bad.script().own.eeprom;
    // S_OK comes back although nothing was written; callers cannot learn from the result whether
    // the strings changed.
    EXPECT_EQ(bad.p()->FactoryModeWriteManufacturerProductSerialNumber("M", "P", "S"), S_OK) << b.what;
    EXPECT_EQ(bad.script().own.eeprom, before) << b.what;
    // 301 is 0x12D, so a little-endian code starts with 0x2D and 0x01. Looking for it in the set
    // requests also catches a write that would leave the image unchanged.
    for (const KsRequest& r : bad.requests())
      EXPECT_FALSE(!r.get && r.data.size() >= 4 && r.data[0] == (301 & 0xFF) && r.data[1] == 1) << b.what;
  }
  EXPECT_EQ(rig.p()->FactoryModeWriteManufacturerProductSerialNumber(nullptr, "P", "S"), E_POINTER);
}

TEST(Unplugged, ADeviceGoneAfterSelectionFailsEveryRequestWithoutWritingOutputs) {
  Selected rig(nptest::ownDriverScript(75), 3);
  // Set only after the rig is built, because selecting the family has to succeed first.
  rig.script().unplugged = E_ABORT;
  WORD code = 1;
  BYTE key = 2;
  EXPECT_TRUE(FAILED(rig.p()->GetRemoteControlKey(3, &code, &key)));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(key, 2);
  DWORD good = 9;
  EXPECT_TRUE(FAILED(rig.p()->CheckLNBPowerCircuit(&good)));
  EXPECT_EQ(good, 9u);
  BYTE serial[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  // Some calls hide the loss of the device: this one reports S_OK and leaves the buffer as it was.
  EXPECT_EQ(rig.p()->GetDeviceSerialNumber(serial), S_OK);
  EXPECT_EQ(serial[0], 5);
  std::array<BYTE, 257> info;
  info.fill(0xEE);
  EXPECT_EQ(rig.p()->GetDVBT2PlpIdInfo(info.data()), S_OK);
  // The PLP list is the one output that does change: its count becomes 0, a valid empty list.
  EXPECT_EQ(info[0], 0);
  const BasebandParameter b = baseband(3, 0x4031);
  EXPECT_EQ(rig.p()->SetBasebandInfo(&b), S_OK);
  EXPECT_EQ(rig.p()->FactoryModeWriteManufacturerProductSerialNumber("M", "P", "S"), S_OK);
}

}  // namespace
