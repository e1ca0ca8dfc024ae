// Remote-control keys end to end: the provider plug-in, created by class identifier and connected
// to the test driver's tuner through the kernel-streaming proxy, selects driver family 4 and reads
// the keys pressed on the simulated infrared receiver through GetRemoteControlKey.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "platform/dshow/filter_graph.h"
#include "sim/irreceiver/ir_receiver_model.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/common/built_path.h"

namespace {

using dshow::ComPtr;

// Sends infrared timings into a simulated receiver and checks which of them the provider hands out
// as keys, which it drops, and how it lets go of the receiver. The receiver model is created
// before the provider selects family 4, because selection is where the provider looks for it.
// Presses wait until the timings are taken, and takeAll() then drains the provider. The suite is
// limited to the test driver, since only the provider's side is examined.
std::vector<boardskit::BoardDeliverable> testDriver() {
  std::vector<boardskit::BoardDeliverable> out;
  for (const auto& d : boardskit::deliverables())
    if (d.name == "TestDriver") out.push_back(d);
  return out;
}

class RemoteKeysOnBoard : public boardskit::BoardHostTest {
 protected:
  // Also called from the middle of a test, after which the fixture's teardown may run it again.
  // Resetting empty pointers does nothing, and clearing registered_ prevents a second
  // unregistration.
  void beforeTeardown() override {
    provider_.reset();
    providerFilter_.reset();
    tuner_.reset();
    graph_.reset();
    if (registered_) win32::unregisterServer(testkit::builtPath(ORRELNETWORKPROVIDER_PLUGIN));
    registered_ = false;
    CoFreeUnusedLibraries();
  }

  void buildAndSelectFamilyFour() {
    ASSERT_EQ(win32::registerServer(testkit::builtPath(ORRELNETWORKPROVIDER_PLUGIN)), S_OK);
    registered_ = true;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.putVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_OrrelNetworkProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               providerFilter_.putVoid()),
              S_OK);
    provider_ = dshow::queryInterface<IOrrelNetworkProvider>(providerFilter_.get(), IID_IOrrelNetworkProvider);
    tuner_ = bindTuner(0);
    ASSERT_TRUE(provider_ && tuner_);
    ASSERT_EQ(graph_->AddFilter(providerFilter_.get(), u"Orrel Network Provider"), S_OK);
    ASSERT_EQ(graph_->AddFilter(tuner_.get(), u"Tuner"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(pin(providerFilter_.get(), PINDIR_OUTPUT).get(),
                                    pin(tuner_.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
    ASSERT_EQ(provider_->SetBDADeviceDriverCompanyType(4), S_OK);
  }

  static ComPtr<IPin> pin(IBaseFilter* filter, PIN_DIRECTION dir) {
    ComPtr<IEnumPins> e;
    filter->EnumPins(e.put());
    IPin* p = nullptr;
    ULONG n = 0;
    while (e && e->Next(1, &p, &n) == S_OK) {
      auto found = ComPtr<IPin>::adopt(p);
      PIN_DIRECTION d{};
      if (SUCCEEDED(found->QueryDirection(&d)) && d == dir) return found;
    }
    return {};
  }

  // Reads until the provider stops returning S_OK; an empty queue must answer E_FAIL, not some
  // other error. Code and key are packed into one number: code 0x1D with key 0x23 gives 0x1D0023.
  // The code is widened before the shift so that it cannot reach a sign bit.
  std::vector<DWORD> takeAll() {
    std::vector<DWORD> keys;
    WORD code = 0;
    BYTE key = 0;
    HRESULT hr;
    while ((hr = provider_->GetRemoteControlKey(4, &code, &key)) == S_OK) keys.push_back(DWORD{code} << 16 | key);
    EXPECT_EQ(hr, E_FAIL);
    return keys;
  }

  // Waiting for each send to be taken keeps presses in order and prevents takeAll() from running
  // ahead of them.
  void press(sim::IrReceiverModel& receiver, const std::vector<std::int32_t>& durations) {
    receiver.send(durations);
    ASSERT_TRUE(receiver.waitUntilTaken());
  }

  bool registered_ = false;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IBaseFilter> providerFilter_;
  ComPtr<IOrrelNetworkProvider> provider_;
  ComPtr<IBaseFilter> tuner_;
};

TEST_P(RemoteKeysOnBoard, KeysPressedOnTheReceiverComeOutOfTheProvider) {
  sim::IrReceiverModel receiver;
  buildAndSelectFamilyFour();
  // Selection alone does not show that the provider is listening, so the test waits for a receive
  // to be pending.
  ASSERT_TRUE(receiver.waitForReceivers(1));

  press(receiver, sim::necKey(0x00, 0x1D, 0x23));
  press(receiver, sim::necRepeat());
  EXPECT_EQ(takeAll(), (std::vector<DWORD>{0x1D0023, 0x1D0023}));

  // A repeat frame does not count for every key: after 0x23 it delivered the key again, after 0x10
  // it delivers nothing.
  press(receiver, sim::necKey(0x00, 0x1D, 0x10));
  press(receiver, sim::necRepeat());
  EXPECT_EQ(takeAll(), (std::vector<DWORD>{0x1D0010}));

  auto leader = [](std::int32_t mark) {
    auto s = sim::necKey(0x00, 0x1D, 0x24);
    s[1] = mark;
    return s;
  };
  // Four frames that must give no key: one whose last byte repeats the command instead of
  // inverting it (0x24 where 0xDB belongs), two with an altered second duration, and one with 0x1E
  // in place of 0x1D.
  press(receiver, sim::necFrame(0x00, 0x1D, 0x24, 0x24));
  press(receiver, leader(-8900));
  press(receiver, leader(-9200));
  press(receiver, sim::necKey(0x00, 0x1E, 0x24));
  EXPECT_EQ(takeAll(), std::vector<DWORD>{});

  // Four keys without a read in between: the oldest, 0x01, is lost and the last three come out in
  // order.
  for (BYTE command : {0x01, 0x02, 0x03, 0x04}) press(receiver, sim::necKey(0x00, 0x1D, command));
  EXPECT_EQ(takeAll(), (std::vector<DWORD>{0x1D0002, 0x1D0003, 0x1D0004}));

  // The provider goes while its receive is pending.
  beforeTeardown();
  // The pending receive must be cancelled before the handle is closed, hence one cancelled receive
  // and none ended by the close.
  EXPECT_TRUE(receiver.waitUntilClosed());
  EXPECT_EQ(receiver.cancelledReceives(), 1u);
  EXPECT_EQ(receiver.receivesEndedByClose(), 0u);
}

TEST_P(RemoteKeysOnBoard, AReceiverWithAnotherHardwareIdIsNotOpened) {
  sim::IrReceiverModel receiver(u"USB\\VID_0511&PID_0260");
  buildAndSelectFamilyFour();
  EXPECT_EQ(receiver.openHandles(), 0u);
  // Sent without press(), whose wait relies on somebody taking the timings; no handle is open
  // here.
  receiver.send(sim::necKey(0x00, 0x1D, 0x23));
  EXPECT_EQ(takeAll(), std::vector<DWORD>{});
}

INSTANTIATE_TEST_SUITE_P(Boards, RemoteKeysOnBoard, ::testing::ValuesIn(testDriver()), boardskit::deliverableName);

}  // namespace
