// Tuning through the tuner's change control and frequency filter, and the signal status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ks/ks.h"
#include "tests/netprovider/provider_rig.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using nptest::ProviderRig;
using nptest::TunerScript;

// With this demodulator the request's numbers reach the tuner unchanged, which makes it the plain
// case for most tests below.
TunerScript isdbT() {
  TunerScript s;
  s.descriptorFunctions = {KSNODE_BDA_RF_TUNER, KSNODE_BDA_ISDB_T_DEMODULATOR};
  return s;
}
// The 8VSB demodulator in the descriptor is the one difference from isdbT(), and it is what makes
// the provider convert a request before storing and writing it.
TunerScript atsc() {
  TunerScript s;
  s.descriptorFunctions = {KSNODE_BDA_RF_TUNER, KSNODE_BDA_8VSB_DEMODULATOR};
  return s;
}

bool same(const TuneChannelRequest& a, const TuneChannelRequest& b) {
  return a.Frequency == b.Frequency && a.Multiplier == b.Multiplier && a.Bandwidth == b.Bandwidth;
}

// The record starts as 1, 2, 3, which no test expects, so a call that returned S_OK without
// filling it would fail the comparison.
TuneChannelRequest stored(ProviderRig& rig) {
  TuneChannelRequest r{1, 2, 3};
  EXPECT_EQ(rig.provider()->GetTuneChannelRequest(&r), S_OK);
  return r;
}

TEST(Tuning, OpensTheChangeSetWritesMultiplierFrequencyBandwidthAndCommits) {
  ProviderRig rig(isdbT());
  // These are the values held before any tune. The refusal tests compare against the same three
  // numbers to show that nothing was stored.
  EXPECT_TRUE(same(stored(rig), {0, 1000, 6}));
  const TuneChannelRequest request{557143, 1000, 6};
  ASSERT_EQ(rig.provider()->TuneChannel(&request), S_OK);
  // The first StartChanges and CommitChanges enclose no writes; the values go into a second change
  // set, which is checked again before its commit. ElementsAre fixes both order and count, so an
  // extra or moved call fails.
  EXPECT_THAT(rig.log(), ElementsAre("CheckChanges", "StartChanges", "CommitChanges", "StartChanges",
                                     "put_FrequencyMultiplier 1000", "put_Frequency 557143", "put_Bandwidth 6",
                                     "CheckChanges", "CommitChanges"));
  EXPECT_TRUE(same(stored(rig), request));
}

TEST(Tuning, AnAtscRequestIsStoredAndWrittenAsHertzBelowThePilotWithoutBandwidth) {
  ProviderRig rig(atsc());
  const TuneChannelRequest request{57000, 1000, 6};
  ASSERT_EQ(rig.provider()->TuneChannel(&request), S_OK);
  // 57000 times 1000 is 57000000 Hz, less the pilot offset of 1750000 gives 55250000. The
  // multiplier becomes 1 because the frequency is now in hertz. IsSupersetOf checks that the
  // writes happen, not their order.
  EXPECT_THAT(rig.log(), ::testing::IsSupersetOf({"put_FrequencyMultiplier 1", "put_Frequency 55250000",
                                                  "put_Bandwidth 4294967295"}));
  EXPECT_TRUE(same(stored(rig), {55250000, 1, kNoBandwidth}));
}

TEST(Tuning, AnAtscFrequencyBelowThePilotOffsetOrBeyondThirtyTwoBitsIsRefusedAndNothingStored) {
  // 1749 gives 1749000 Hz, just under the 1750000 offset, and 0 is lower still. 4300000 gives
  // 4298250000 after the subtraction, above the 32-bit limit of 4294967295. Done in 32 bits, that
  // product would wrap to 5032704 and pass for a usable frequency, so the range has to be checked
  // on a wider value.
  const TuneChannelRequest bad[] = {{1749, 1000, 6}, {0, 1000, 6}, {0xFFFFFFFF, 1000, 6}, {4300000, 1000, 6}};
  for (const TuneChannelRequest& request : bad) {
    ProviderRig rig(atsc());
    EXPECT_EQ(rig.provider()->TuneChannel(&request), E_INVALIDARG) << request.Frequency;
    // The change set is still closed; nothing was written or kept.
    EXPECT_THAT(rig.log(), ElementsAre("CheckChanges", "StartChanges", "CommitChanges", "StartChanges",
                                       "CheckChanges", "CommitChanges"));
    EXPECT_TRUE(same(stored(rig), {0, 1000, 6}));
  }
}

TEST(Tuning, AMultiplierTheTunerDoesNotSupportIsIgnoredAndOtherWriteFailuresAreReturned) {
  {
    ProviderRig rig(isdbT());
    // This one error code is turned into success, and the sequence still runs through to its
    // commit.
    rig.script().putMultiplier = E_PROP_ID_UNSUPPORTED;
    const TuneChannelRequest request{557143, 1000, 6};
    EXPECT_EQ(rig.provider()->TuneChannel(&request), S_OK);
    EXPECT_EQ(rig.log().back(), "CommitChanges");
  }
  // A pointer to member lets one loop fail each of the three writes in turn; lastCall is the log
  // entry of the write that fails.
  struct Fail {
    HRESULT TunerScript::*write;
    const char* lastCall;
  };
  for (const Fail f : {Fail{&TunerScript::putMultiplier, "put_FrequencyMultiplier 1000"},
                       Fail{&TunerScript::putFrequency, "put_Frequency 557143"},
                       Fail{&TunerScript::putBandwidth, "put_Bandwidth 6"}}) {
    ProviderRig rig(isdbT());
    rig.script().*f.write = E_FAIL;
    const TuneChannelRequest request{557143, 1000, 6};
    EXPECT_EQ(rig.provider()->TuneChannel(&request), E_FAIL);
    // The failing write is the last entry, so no later write follows it. With bandwidth failing,
    // for example, the multiplier and frequency have already been written.
    EXPECT_EQ(rig.log().back(), f.lastCall);
    // Stored before the writes, whatever their outcome.
    EXPECT_TRUE(same(stored(rig), request));
  }
}

TEST(Tuning, ANodeSearchFailureClosesTheChangeSetAndIsReturnedNotTheCommitsSuccess) {
  ProviderRig rig(isdbT());
  // The search fails while the change set is open. The set is still closed, and the successful
  // commit must not replace E_NOINTERFACE as the result. The request is stored only after the
  // search, so the old values remain.
  rig.script().getControlNode = E_NOINTERFACE;
  const TuneChannelRequest request{557143, 1000, 6};
  EXPECT_EQ(rig.provider()->TuneChannel(&request), E_NOINTERFACE);
  EXPECT_THAT(rig.log(), ElementsAre("CheckChanges", "StartChanges", "CommitChanges", "StartChanges", "CheckChanges",
                                     "CommitChanges"));
  EXPECT_TRUE(same(stored(rig), {0, 1000, 6}));
}

TEST(Tuning, BandwidthsZeroAndAllOnesReachTheTunerAsGiven) {
  // 4294967295 is also what an ATSC tune writes as its bandwidth; here it comes from the caller
  // and is passed on like any other number, as is zero.
  for (DWORD bandwidth : {0u, 0xFFFFFFFFu}) {
    ProviderRig rig(isdbT());
    const TuneChannelRequest request{557143, 1000, bandwidth};
    EXPECT_EQ(rig.provider()->TuneChannel(&request), S_OK);
    EXPECT_THAT(rig.log(), ::testing::Contains("put_Bandwidth " + std::to_string(bandwidth)));
  }
}

TEST(Tuning, WithoutChangeControlOrGraphNothingIsTuned) {
  {
    ProviderRig rig(isdbT());
    rig.script().checkChanges = S_FALSE;  // not exactly S_OK: not the tuner's change control
    const TuneChannelRequest request{557143, 1000, 6};
    // S_FALSE counts as success in COM, so handing it back unchanged would look like a completed
    // tune. The provider has to return a real failure instead.
    EXPECT_TRUE(FAILED(rig.provider()->TuneChannel(&request)));
    EXPECT_THAT(rig.log(), ElementsAre("CheckChanges"));
    // A genuine failure code, unlike S_FALSE, comes back as it is, from tuning and from setting
    // the modulation alike.
    rig.script().checkChanges = E_ABORT;
    EXPECT_EQ(rig.provider()->TuneChannel(&request), E_ABORT);
    EXPECT_EQ(rig.provider()->SetModulationType(BDA_MOD_ISDB_T_TMCC), E_ABORT);
  }
  ProviderRig rig(isdbT());
  // Once its filter has left the graph, the provider can no longer reach the tuner, and each call
  // below fails with E_FAIL.
  ASSERT_EQ(rig.graph()->RemoveFilter(rig.object()->filter()), S_OK);
  const TuneChannelRequest request{557143, 1000, 6};
  EXPECT_EQ(rig.provider()->TuneChannel(&request), E_FAIL);
  // The sevens show that the status record is overwritten even though the call fails, whereas the
  // 77 below shows that the network type is left alone.
  TuningChannelStatus status{7, 7, 7, 7};
  EXPECT_EQ(rig.provider()->GetTuningChannelStatus(&status), E_FAIL);
  EXPECT_EQ(status.TunerLock, 0u);  // the stored status, still all zero
  DWORD type = 77;
  EXPECT_EQ(rig.provider()->GetBDADeviceNetworkType(&type), E_FAIL);
  EXPECT_EQ(type, 77u);
}

TEST(Tuning, TheModulationGoesToTheDemodulatorNodeOrTheOnlyNode) {
  {
    ProviderRig rig(isdbT());
    ASSERT_EQ(rig.provider()->SetModulationType(BDA_MOD_ISDB_T_TMCC), S_OK);
    EXPECT_THAT(rig.log(), ElementsAre("CheckChanges", "StartChanges", "CommitChanges", "StartChanges",
                                       "put_ModulationType 34", "CheckChanges", "CommitChanges"));
  }
  // A tuner with one node type has no demodulator node: the tuner node has no demodulator
  // interface and the write is skipped.
  TunerScript one = isdbT();
  one.nodeTypes = {0};
  ProviderRig rig(one);
  EXPECT_EQ(rig.provider()->SetModulationType(BDA_MOD_ISDB_T_TMCC), S_OK);
  EXPECT_THAT(rig.log(), ElementsAre("CheckChanges", "StartChanges", "CommitChanges", "StartChanges", "CheckChanges",
                                     "CommitChanges"));
}

TEST(SignalStatus, ReadsPresenceLockStrengthAndQualityInOrder) {
  ProviderRig rig(isdbT());
  // Strength and quality differ from each other and from the lock values, so a mix-up between
  // fields would show.
  rig.script().strength = 25;
  rig.script().quality = 31;
  TuningChannelStatus status{};
  ASSERT_EQ(rig.provider()->GetTuningChannelStatus(&status), S_OK);
  EXPECT_THAT(rig.log(), ElementsAre("get_SignalPresent", "get_SignalLocked", "get_SignalStrength", "get_SignalQuality"));
  EXPECT_EQ(status.TunerLock, 1u);
  EXPECT_EQ(status.DemodulatorLock, 1u);
  EXPECT_EQ(status.Strength, 25u);
  EXPECT_EQ(status.Quality, 31u);
}

TEST(SignalStatus, AFailingLockReadLeavesTheCallersRecordAndALaterReadIsFresh) {
  ProviderRig rig(isdbT());
  rig.script().signalLocked = E_FAIL;
  // The nines must survive: a failed lock read returns before anything is copied to the caller.
  TuningChannelStatus status{9, 9, 9, 9};
  EXPECT_EQ(rig.provider()->GetTuningChannelStatus(&status), E_FAIL);
  EXPECT_EQ(status.TunerLock, 9u);
  EXPECT_EQ(status.Quality, 9u);
  rig.script().signalLocked = S_OK;
  // Presence stays on while the lock is off, which shows that TunerLock follows the presence
  // reading and DemodulatorLock the lock reading.
  rig.script().locked = 0;
  rig.script().strength = 12;
  rig.script().quality = 3;
  ASSERT_EQ(rig.provider()->GetTuningChannelStatus(&status), S_OK);
  EXPECT_EQ(status.TunerLock, 1u);
  EXPECT_EQ(status.DemodulatorLock, 0u);
  EXPECT_EQ(status.Strength, 12u);
  EXPECT_EQ(status.Quality, 3u);
}

TEST(SignalStatus, AQualityFailureIsReturnedAfterTheOtherValuesAreCopied) {
  ProviderRig rig(isdbT());
  rig.script().strength = 40;
  rig.script().quality = 50;
  TuningChannelStatus status{};
  ASSERT_EQ(rig.provider()->GetTuningChannelStatus(&status), S_OK);
  // The first read left 40 and 50 in the stored status. Now strength reads as 41 and the quality
  // read fails, so the caller gets the new 41 beside the old 50.
  rig.script().strength = 41;
  rig.script().signalQuality = E_UNEXPECTED;
  status = {};
  EXPECT_EQ(rig.provider()->GetTuningChannelStatus(&status), E_UNEXPECTED);
  EXPECT_EQ(status.Strength, 41u);
  EXPECT_EQ(status.Quality, 50u);  // the last quality read
}

TEST(SignalStatus, WithoutAStatisticsNodeTheStoredStatusIsCopiedWithTheSearchError) {
  ProviderRig rig(isdbT());
  rig.script().strength = 40;
  TuningChannelStatus status{};
  ASSERT_EQ(rig.provider()->GetTuningChannelStatus(&status), S_OK);
  rig.script().getControlNode = E_NOINTERFACE;
  // Clearing the record proves that the 40 checked below is copied from the stored status, since
  // the failed search means no new reading was taken.
  status = {};
  EXPECT_EQ(rig.provider()->GetTuningChannelStatus(&status), E_NOINTERFACE);
  EXPECT_EQ(status.Strength, 40u);
}

}  // namespace
