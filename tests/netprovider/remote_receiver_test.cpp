// Driver family 4 on the simulated infrared receiver: selecting the family opens the receiver by
// its hardware id, the receive thread decodes what the receiver hears into the key ring, and
// GetRemoteControlKey with kind 4 takes the keys; destruction ends the thread and frees everything
// whatever state the receiver is in (a receive pending, a refused handshake, failed receives,
// the receiver unplugged), also with two providers on one receiver.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/win32/device_interface.h"
#include "platform/win32/handle.h"
#include "sim/irreceiver/ir_receiver_model.h"
#include "tests/netprovider/provider_rig.h"

namespace {

using nptest::ProviderRig;

// Follows a key from the simulated receiver to the caller: selecting the family opens the receiver
// and starts a thread, the model sends durations, the thread decodes them into the provider's
// ring, and GetRemoteControlKey takes them out. Because decoding runs on another thread, tests
// wait for a pending receive before sending and for the frame to be taken before reading keys. The
// model has to exist before the family is selected, since the search for a receiver happens there.
constexpr DWORD kFamily = 4;

std::optional<DWORD> takeKey(ProviderRig& rig) {
  WORD code = 0xEEEE;
  BYTE key = 0xEE;
  const HRESULT hr = rig.provider()->GetRemoteControlKey(kFamily, &code, &key);
  if (hr != S_OK) {
    // An empty ring and a family that is not selected both answer E_FAIL; another error code is a
    // failure of the test.
    EXPECT_EQ(hr, E_FAIL);
    return std::nullopt;
  }
  // Packs the pair the way the decoder does: code 0x1D and key 0x23 give 0x1D0023.
  return DWORD{code} << 16 | key;
}

// Stops at the first refusal and does not wait for keys still on their way; press() has done that
// waiting.
std::vector<DWORD> takeAll(ProviderRig& rig) {
  std::vector<DWORD> keys;
  while (auto k = takeKey(rig)) keys.push_back(*k);
  return keys;
}

class RemoteReceiver : public ::testing::Test {
 protected:
  // The number counts pending receives over all providers on the model, so a second provider has
  // to wait for 2.
  void select(ProviderRig& r, std::size_t receivers = 1) {
    ASSERT_EQ(r.provider()->SetBDADeviceDriverCompanyType(kFamily), S_OK);
    ASSERT_TRUE(receiver.waitForReceivers(receivers));
  }
  void press(const std::vector<std::int32_t>& durations) {
    receiver.send(durations);
    // Returning only once the frame is taken lets a test read the keys straight after a press.
    ASSERT_TRUE(receiver.waitUntilTaken());
  }

  sim::IrReceiverModel receiver;  // goes after the providers
  // Declared after the receiver and so destroyed before it. A pointer lets a test end this
  // provider early.
  std::unique_ptr<ProviderRig> rig = std::make_unique<ProviderRig>();
};

TEST_F(RemoteReceiver, AKeyAndItsRepeatComeOutTwiceAndOtherKeysDoNotRepeat) {
  select(*rig);
  EXPECT_EQ(takeKey(*rig), std::nullopt);
  press(sim::necKey(0x00, 0x1D, 0x23));
  press(sim::necRepeat());
  EXPECT_EQ(takeAll(*rig), (std::vector<DWORD>{0x1D0023, 0x1D0023}));

  press(sim::necKey(0x00, 0x1D, 0x10));
  press(sim::necRepeat());
  press(sim::necRepeat());
  // Only 0x1D0023 and 0x1D0027 repeat. The first repeat after 0x1D0010 yields nothing and clears
  // the last key, so the second has nothing to repeat.
  EXPECT_EQ(takeAll(*rig), (std::vector<DWORD>{0x1D0010}));
  // The repeat cleared the last key: 0x1D0027 repeats only after it is pressed again.
  press(sim::necKey(0x00, 0x1D, 0x27));
  press(sim::necRepeat());
  EXPECT_EQ(takeAll(*rig), (std::vector<DWORD>{0x1D0027, 0x1D0027}));
}

TEST_F(RemoteReceiver, FramesThatDoNotDecodeOrAreNotKeysPushNothingAndKeepTheLastKey) {
  select(*rig);
  press(sim::necKey(0x00, 0x1D, 0x23));
  auto leader = [](std::int32_t mark) {
    auto s = sim::necKey(0x00, 0x1D, 0x24);
    s[1] = mark;
    return s;
  };
  press(sim::necFrame(0x00, 0x1D, 0x24, 0x24));  // bad complement
  press(leader(-8900));
  press(leader(-9200));
  EXPECT_EQ(takeAll(*rig), (std::vector<DWORD>{0x1D0023}));
  press(sim::necRepeat());  // 0x23 is still the last key
  EXPECT_EQ(takeAll(*rig), (std::vector<DWORD>{0x1D0023}));
  press(sim::necKey(0x00, 0x1E, 0x23));  // another remote's address
  press(sim::necRepeat());                // ...is the last key now, and does not repeat
  // Address 0x1E decodes and replaces the last key but is not pushed. Had 0x1D0023 stayed the last
  // key, the repeat would have delivered it again.
  EXPECT_EQ(takeAll(*rig), std::vector<DWORD>{});
}

TEST_F(RemoteReceiver, FourKeysLeaveTheNewestThree) {
  select(*rig);
  for (BYTE command : {0x01, 0x02, 0x03, 0x04}) press(sim::necKey(0x00, 0x1D, command));
  EXPECT_EQ(takeAll(*rig), (std::vector<DWORD>{0x1D0002, 0x1D0003, 0x1D0004}));
  EXPECT_EQ(takeKey(*rig), std::nullopt);
}

TEST_F(RemoteReceiver, OversizedByteCountsAreDecodedWithinTheRecord) {
  select(*rig);
  receiver.send(sim::necKey(0x00, 0x1D, 0x05), 4 * 511);
  ASSERT_TRUE(receiver.waitUntilTaken());
  // This count is refused, so 0x06 never appears, yet the frame is still taken from the receiver.
  receiver.send(sim::necKey(0x00, 0x1D, 0x06), 0xFFFFFFFFFFFFFFFFull);
  ASSERT_TRUE(receiver.waitUntilTaken());
  EXPECT_EQ(takeAll(*rig), (std::vector<DWORD>{0x1D0005}));
}

TEST_F(RemoteReceiver, TheReceiverIsOpenedOnceAndKeysNeedFamilyFour) {
  select(*rig);
  // Selecting the family again finds the receiver open and does not repeat the handshake.
  ASSERT_EQ(rig->provider()->SetBDADeviceDriverCompanyType(kFamily), S_OK);
  EXPECT_EQ(receiver.openHandles(), 1u);
  EXPECT_EQ(receiver.handshakes(), 1u);
  press(sim::necKey(0x00, 0x1D, 0x23));
  WORD code = 0;
  BYTE key = 0;
  ASSERT_EQ(rig->provider()->SetBDADeviceDriverCompanyType(2), S_OK);
  // Refused because family 2 is selected now. The key stays in the ring and comes out once family
  // 4 is back.
  EXPECT_EQ(rig->provider()->GetRemoteControlKey(kFamily, &code, &key), E_FAIL);
  ASSERT_EQ(rig->provider()->SetBDADeviceDriverCompanyType(kFamily), S_OK);
  EXPECT_EQ(receiver.openHandles(), 1u);
  ASSERT_EQ(rig->provider()->GetRemoteControlKey(kFamily, &code, &key), S_OK);
  EXPECT_EQ(code, 0x1D);
  EXPECT_EQ(key, 0x23);
}

TEST_F(RemoteReceiver, TwoProvidersEachKeepTheirOwnKeysAndBothEndCleanly) {
  ProviderRig second;
  select(*rig);
  select(second, 2);
  press(sim::necKey(0x00, 0x1D, 0x23));
  press(sim::necKey(0x00, 0x1D, 0x27));
  EXPECT_EQ(takeAll(*rig), (std::vector<DWORD>{0x1D0023, 0x1D0027}));
  press(sim::necRepeat());
  // This ring was not emptied before the repeat, so it holds both presses and the repeat, exactly
  // the three it has room for. The last key is kept per provider, so both of them get the repeat.
  EXPECT_EQ(takeAll(second), (std::vector<DWORD>{0x1D0023, 0x1D0027, 0x1D0027}));
  EXPECT_EQ(takeAll(*rig), (std::vector<DWORD>{0x1D0027}));
  rig.reset();
  EXPECT_EQ(receiver.openHandles(), 1u);
  press(sim::necKey(0x00, 0x1D, 0x01));
  EXPECT_EQ(takeAll(second), (std::vector<DWORD>{0x1D0001}));
}

// Destruction in each state of the receiver: the provider goes, the thread has ended, its pending
// receive was cancelled before its record went, and no handle is left.
TEST(RemoteReceiverTeardown, DestructionEndsTheThreadAndFreesEverythingInEveryState) {
  struct Case {
    const char* name;
    void (*arrange)(sim::IrReceiverModel&);
    // How many receives the provider has to cancel: one if a receive is still pending, none if the
    // receives have already failed or the receiver is gone.
    std::size_t cancelled;
  } cases[] = {
      {"a receive pending", [](sim::IrReceiverModel&) {}, 1},
      {"after failed receives", [](sim::IrReceiverModel& r) { r.failReceives(); }, 0},
      {"the receiver removed", [](sim::IrReceiverModel& r) { r.remove(); }, 0},
  };
  for (const Case& c : cases) {
    sim::IrReceiverModel model;
    // Counted after the model is built, so that the model's own handles are not taken for
    // leftovers.
    const std::size_t handlesBefore = win32::openHandleCount();
    {
      ProviderRig r;
      ASSERT_EQ(r.provider()->SetBDADeviceDriverCompanyType(kFamily), S_OK);
      // Waiting for the receive makes sure that the thread is running before the case changes the
      // receiver's state.
      ASSERT_TRUE(model.waitForReceivers(1)) << c.name;
      c.arrange(model);
      WORD code = 0;
      BYTE key = 0;
      EXPECT_EQ(r.provider()->GetRemoteControlKey(kFamily, &code, &key), E_FAIL) << c.name;
    }
    EXPECT_EQ(model.openHandles(), 0u) << c.name;
    EXPECT_EQ(model.cancelledReceives(), c.cancelled) << c.name;
    // A pending receive writes into the thread's record, so it has to be cancelled while that
    // record exists and not left for the closing handle to end.
    EXPECT_EQ(model.receivesEndedByClose(), 0u) << c.name << ": the receive outlived the thread";
    EXPECT_LE(win32::openHandleCount(), handlesBefore) << c.name;
  }
}

TEST_F(RemoteReceiver, ARefusedHandshakeEndsTheThreadQuietly) {
  rig.reset();
  // Set before the family is selected, because the handshake follows the opening.
  receiver.refuseHandshake(true);
  {
    ProviderRig r;
    ASSERT_EQ(r.provider()->SetBDADeviceDriverCompanyType(kFamily), S_OK);
    // The refusal ends the thread but not the handle, which stays open until the provider goes.
    EXPECT_EQ(receiver.openHandles(), 1u);
    // There is no wait after this send, as no thread is left to take the frame.
    receiver.send(sim::necKey(0x00, 0x1D, 0x23));
    EXPECT_EQ(takeKey(r), std::nullopt);
  }
  EXPECT_EQ(receiver.openHandles(), 0u);
  EXPECT_EQ(receiver.handshakes(), 1u);
}

struct IdCase {
  const char16_t* hardwareId;
  bool opened;
};

class ReceiverIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(ReceiverIds, OnlyTheReceiversIdsAreOpened) {
  sim::IrReceiverModel model(GetParam().hardwareId);
  ProviderRig r;
  ASSERT_EQ(r.provider()->SetBDADeviceDriverCompanyType(kFamily), S_OK);
  // Selecting the family succeeds with or without a receiver, so the open handle is what tells
  // whether the id was accepted.
  EXPECT_EQ(model.openHandles(), GetParam().opened ? 1u : 0u);
  if (GetParam().opened) {
    ASSERT_TRUE(model.waitForReceivers(1));
    model.send(sim::necKey(0x00, 0x1D, 0x23));
    ASSERT_TRUE(model.waitUntilTaken());
    EXPECT_EQ(takeKey(r), DWORD{0x1D0023});
  } else {
    model.send(sim::necKey(0x00, 0x1D, 0x23));
    EXPECT_EQ(takeKey(r), std::nullopt);
  }
}

// Two accepted products of one vendor, then one case with only the product changed and one with
// only the vendor changed.
INSTANTIATE_TEST_SUITE_P(Ids, ReceiverIds,
                         ::testing::Values(IdCase{u"USB\\VID_0511&PID_0250", true},
                                           IdCase{u"USB\\VID_0511&PID_0251", true},
                                           IdCase{u"USB\\VID_0511&PID_0252", false},
                                           IdCase{u"USB\\VID_0512&PID_0250", false}));

TEST(RemoteReceiverSearch, TheSearchEndsAtTheFirstReceiverFoundAndNoneMeansNoKeys) {
  {
    ProviderRig r;
    ASSERT_EQ(r.provider()->SetBDADeviceDriverCompanyType(kFamily), S_OK);
    // Without a receiver, selecting the family still succeeds and taking a key simply fails.
    EXPECT_EQ(takeKey(r), std::nullopt);
  }
  sim::IrReceiverModel other(u"USB\\VID_0511&PID_0260", u"other");
  sim::IrReceiverModel first(sim::kIrReceiverHardwareId, u"first");
  sim::IrReceiverModel second(u"USB\\VID_0511&PID_0251", u"second");
  ProviderRig r;
  ASSERT_EQ(r.provider()->SetBDADeviceDriverCompanyType(kFamily), S_OK);
  EXPECT_EQ(other.openHandles(), 0u);
  EXPECT_EQ(first.openHandles(), 1u);
  // This id would be accepted too, as the cases above show; it stays closed because the search has
  // already ended at the receiver before it.
  EXPECT_EQ(second.openHandles(), 0u);
}

}  // namespace
