// The remote-control graph on tuner fakes: which tuner and kind are chosen, keys of each kind,
// the power exports around it, and construct and destruct out of order.
#include <vector>

#include "filters/netprovider/private_sets.h"
#include "sim/irreceiver/ir_receiver_model.h"
#include "tests/netprovider/empia_bridge.h"
#include "tests/supportlib/support_rig.h"

namespace supporttest {
namespace {

using netprovider::KSPROPSETID_DevicePrivate;

// The tests publish tuner fakes by name, build the remote-control graph through the library's
// exports, read keys and tear the graph down. The outcome is checked from both sides: by what the
// exports return, and by what the fakes saw, such as a connected antenna pin, logged device
// requests or open receiver handles. A tuner has to be published before the construct call that
// should find it, and keys can be read only between construct and destruct. The COM balance is
// checked when no graph is built, because a built one may hold an initialisation of its own.
nptest::TunerScript privateFamily() {
  nptest::TunerScript s;
  s.filterSupport = nptest::privateFamilySupport();
  s.filterSupport.push_back({KSPROPSETID_DevicePrivate, 0, KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET});
  return s;
}

using RemoteGraph = SupportRig;

// Both failing constructs must also give back their COM initialisations, which the balance check
// at the end covers.
TEST_F(RemoteGraph, NothingToReadBeforeAConstructAndNoTunerOrNoSupportedTunerBuildsNothing) {
  WORD code = 0;
  BYTE key = 0;
  EXPECT_FALSE(GetRemoteControl(&code, &key));
  EXPECT_FALSE(ConstructRemoteControlFilterGraph());  // no tuner
  nptest::FakeBdaTuner* other = publish(u"Unsupported Tuner");
  EXPECT_FALSE(ConstructRemoteControlFilterGraph());
  EXPECT_FALSE(connected(other));
  EXPECT_FALSE(GetRemoteControl(&code, &key));
  EXPECT_TRUE(comBalanced());
}

// The arguments 0x1D and 0x23 of the sent key come back as code and key. The waits keep the steps
// in order: the receiver must be open before the send, and the key taken before it is read.
TEST_F(RemoteGraph, TheFirstSupportedTunerIsChosenAndKindFourKeysComeFromTheReceiver) {
  sim::IrReceiverModel receiver;
  nptest::FakeBdaTuner* xk206 = publish(u"XK206 BDA Tuner Filter");
  nptest::FakeBdaTuner* other = publish(u"Unsupported Tuner");
  ASSERT_TRUE(ConstructRemoteControlFilterGraph());
  EXPECT_TRUE(connected(xk206));
  EXPECT_FALSE(connected(other));
  ASSERT_TRUE(receiver.waitForReceivers(1));

  WORD code = 0;
  BYTE key = 0;
  EXPECT_FALSE(GetRemoteControl(&code, &key));  // no key yet
  receiver.send(sim::necKey(0x00, 0x1D, 0x23));
  ASSERT_TRUE(receiver.waitUntilTaken());
  ASSERT_TRUE(GetRemoteControl(&code, &key));
  EXPECT_EQ(code, 0x1D);
  EXPECT_EQ(key, 0x23);

  EXPECT_TRUE(DestructRemoteControlFilterGraph());
  EXPECT_TRUE(receiver.waitUntilClosed());
  EXPECT_FALSE(connected(xk206));
  EXPECT_FALSE(GetRemoteControl(&code, &key));
  EXPECT_TRUE(comBalanced());
}

// Of the scripted 0x00AB12 only the low byte 0x12 comes back as the key, while the code reads
// 0x7F.
TEST_F(RemoteGraph, ALoneFujitsuOneSegmentTunerIsKindZeroAndPowerIsRefusedWhileBuilt) {
  nptest::TunerScript script = privateFamily();
  script.remoteKey = 0x00AB12;
  nptest::FakeBdaTuner* tuner = publish(u"ISDB-T 1 Segment Fujitsu Tuner", script);
  ASSERT_TRUE(SetDTVDevicePowerState(u"ISDB-T 1 Segment Fujitsu Tuner", 1));

  ASSERT_TRUE(ConstructRemoteControlFilterGraph());
  WORD code = 0;
  BYTE key = 0;
  ASSERT_TRUE(GetRemoteControl(&code, &key));
  EXPECT_EQ(code, 0x7F);
  EXPECT_EQ(key, 0x12);

  // Drops the requests logged by the earlier power call, the build and the key read, so the empty
  // check below covers the two refused calls alone.
  tuner->clearKsRequests();
  DWORD state = 0;
  EXPECT_FALSE(GetDTVDevicePowerState(u"ISDB-T 1 Segment Fujitsu Tuner", &state));
  EXPECT_FALSE(SetDTVDevicePowerState(u"ISDB-T 1 Segment Fujitsu Tuner", 2));
  EXPECT_TRUE(tuner->ksRequests().empty());  // nothing reached the device

  EXPECT_TRUE(DestructRemoteControlFilterGraph());
  // Still 1, the state set before the build: the refused change to 2 left no trace, and power
  // calls work again once the graph is gone.
  ASSERT_TRUE(GetDTVDevicePowerState(u"ISDB-T 1 Segment Fujitsu Tuner", &state));
  EXPECT_EQ(state, 1u);
  EXPECT_TRUE(comBalanced());
}

TEST_F(RemoteGraph, KindOneReadsTheEmpiaBridge) {
  nptest::EmpiaBridgeModel bridge;
  bridge.registers[0x51] = 0x00;
  // The second and third bytes give the code 0x1234 and the fourth gives the key 0x56.
  bridge.infrared = {{0x80, 0x12, 0x34, 0x56, 0xA9}};
  nptest::TunerScript script;
  script.pinSupport = nptest::empiaPinSupport();
  // Published first, so the search has to pass over it to reach the supported tuner.
  publish(u"Unsupported Tuner");
  publish(u"Newport Media DVB-T TV Tuner", script);
  ASSERT_TRUE(ConstructRemoteControlFilterGraph());
  WORD code = 0;
  BYTE key = 0;
  ASSERT_TRUE(GetRemoteControl(&code, &key));
  EXPECT_EQ(code, 0x1234);
  EXPECT_EQ(key, 0x56);
}

TEST_F(RemoteGraph, AFailingBuildTearsDownAndGivesZero) {
  nptest::TunerScript script = privateFamily();
  script.pinTypeCount = 3;
  nptest::FakeBdaTuner* tuner = publish(u"ISDB-T Toshiba Nim receiver", script);
  EXPECT_FALSE(ConstructRemoteControlFilterGraph());
  FILTER_INFO info{};
  ASSERT_EQ(tuner->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);  // taken out of the graph again
  WORD code = 0;
  BYTE key = 0;
  EXPECT_FALSE(GetRemoteControl(&code, &key));
  EXPECT_TRUE(comBalanced());
}

// Destruct succeeds with nothing built, both before the first construct and when repeated after
// the last one.
TEST_F(RemoteGraph, ConstructTwiceReplacesTheGraphAndDestructAloneGivesBackNothing) {
  EXPECT_TRUE(DestructRemoteControlFilterGraph());
  EXPECT_TRUE(comBalanced());

  sim::IrReceiverModel receiver;
  nptest::FakeBdaTuner* tuner = publish(u"XK206 BDA Tuner Filter");
  ASSERT_TRUE(ConstructRemoteControlFilterGraph());
  ASSERT_TRUE(receiver.waitForReceivers(1));
  ASSERT_TRUE(ConstructRemoteControlFilterGraph());
  // The first graph's provider closed its receiver; the second one has its own.
  ASSERT_TRUE(receiver.waitForReceivers(1));
  // A count of two would mean the replaced graph had kept its receiver open.
  EXPECT_EQ(receiver.openHandles(), 1u);
  EXPECT_TRUE(connected(tuner));
  EXPECT_TRUE(DestructRemoteControlFilterGraph());
  EXPECT_TRUE(DestructRemoteControlFilterGraph());
  EXPECT_TRUE(receiver.waitUntilClosed());
  EXPECT_TRUE(comBalanced());
}

}  // namespace
}  // namespace supporttest
