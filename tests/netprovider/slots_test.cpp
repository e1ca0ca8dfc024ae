// IOrrelNetworkProvider reached by slot position, as callers that bind by position reach it: each
// slot lands on its method, null pointers are refused without writing, and the reserved slots
// answer E_NOTIMPL.
#include <gtest/gtest.h>

#include "tests/netprovider/provider_rig.h"

namespace {

using nptest::ProviderRig;

// Calls slot `slot` of `object`'s table with `args`.
template <typename... Args>
HRESULT callSlot(IOrrelNetworkProvider* object, int slot, Args... args) {
  using Method = HRESULT (*)(IOrrelNetworkProvider*, Args...);
  void** table = *reinterpret_cast<void***>(object);
  return reinterpret_cast<Method>(table[slot])(object, args...);
}

TEST(ProviderSlots, TheTuningSlotsStandAtTheirPositionsAndRefuseNullPointers) {
  nptest::TunerScript script;
  script.descriptorFunctions = {KSNODE_BDA_RF_TUNER, KSNODE_BDA_ISDB_T_DEMODULATOR};
  script.strength = 5;
  ProviderRig rig(script);
  IOrrelNetworkProvider* p = rig.provider();

  DWORD type = 0;
  EXPECT_EQ(callSlot(p, 4, &type), S_OK);
  EXPECT_EQ(type, 13u);
  const TuneChannelRequest request{557143, 1000, 6};
  EXPECT_EQ(callSlot(p, 5, &request), S_OK);
  EXPECT_EQ(callSlot(p, 6, DWORD{34}), S_OK);
  TuneChannelRequest got{};
  EXPECT_EQ(callSlot(p, 7, &got), S_OK);
  EXPECT_EQ(got.Frequency, 557143u);
  TuningChannelStatus status{};
  EXPECT_EQ(callSlot(p, 8, &status), S_OK);
  EXPECT_EQ(status.Strength, 5u);

  rig.tuner()->clearLog();
  EXPECT_EQ(callSlot(p, 4, static_cast<DWORD*>(nullptr)), E_POINTER);
  EXPECT_EQ(callSlot(p, 5, static_cast<const TuneChannelRequest*>(nullptr)), E_POINTER);
  EXPECT_EQ(callSlot(p, 7, static_cast<TuneChannelRequest*>(nullptr)), E_POINTER);
  EXPECT_EQ(callSlot(p, 8, static_cast<TuningChannelStatus*>(nullptr)), E_POINTER);
  EXPECT_TRUE(rig.log().empty());  // nothing reached the tuner
}

TEST(ProviderSlots, ReservedSlotsAnswerNotImplementedAndDeviceControlSlotsStandInPlace) {
  ProviderRig rig;
  IOrrelNetworkProvider* p = rig.provider();
  for (int slot : {29, 30, 31, 32, 33, 34, 35, 36, 37, 46})
    EXPECT_EQ(callSlot(p, slot, nullptr, nullptr, nullptr), E_NOTIMPL) << "slot " << slot;
  EXPECT_EQ(callSlot(p, 3, DWORD{3}), S_OK);
  // Slots that take one pointer refuse a null one; by position each reaches its own method.
  for (int slot : {9, 10, 11, 12, 14, 15, 16, 23, 25, 26, 27, 28, 39, 44})
    EXPECT_EQ(callSlot(p, slot, static_cast<void*>(nullptr)), E_POINTER) << "slot " << slot;
  EXPECT_EQ(callSlot(p, 43, DWORD{130}, static_cast<DWORD*>(nullptr)), E_POINTER);
  EXPECT_EQ(callSlot(p, 41, DWORD{2}, static_cast<const WORD*>(nullptr)), E_POINTER);
  EXPECT_EQ(callSlot(p, 38, DWORD{0}, DWORD{256}), E_INVALIDARG);
}

}  // namespace
