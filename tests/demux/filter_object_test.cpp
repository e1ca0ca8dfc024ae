// The filter object: the interfaces it answers, its pins by position, its own clock, its setters
// and counters, and its property page.
#include <gtest/gtest.h>

#include "filters/demux/property_page.h"
#include "platform/com/memory.h"
#include "platform/win32/clock.h"
#include "tests/demux/demux_support.h"

namespace demuxtest {
namespace {

// Creates the demux filter in-process for each test, with no graph around it, and checks its COM
// surface by direct calls. Tests go in through the outer object or the inner base filter, then
// read the result back through getters or the state in `shared()` that the setters write. Several
// checks depend on call order, because a later setter resets what an earlier one stored. `com` is
// declared before `demux`, so it is constructed first and destroyed last, and COM scope spans the
// filter's whole life.
class FilterObject : public ::testing::Test {
 protected:
  ComScope com;
  DemuxHandle demux;
};

TEST_F(FilterObject, AnswersItsInterfacesWithOneIdentity) {
  ASSERT_NE(demux.get(), nullptr);
  const IID answered[] = {IID_IBaseFilter,          IID_ISpecifyPropertyPages, IID_IOrrelTSDecryptDemux,
                          IID_IAMFilterMiscFlags,   IID_IMpeg2Demultiplexer,   IID_IReferenceClock,
                          IID_IMediaFilter,         IID_IPersist,              IID_IUnknown};
  // COM identity: asking any interface of one object for IUnknown must give the same pointer, so
  // this pointer is the yardstick for the round trips below.
  Ref<IUnknown> identity;
  ASSERT_EQ(demux->QueryInterface(IID_IUnknown, identity.putVoid()), S_OK);
  for (const IID& iid : answered) {
    Ref<IUnknown> itf;
    ASSERT_EQ(demux->QueryInterface(iid, itf.putVoid()), S_OK) << win32::formatGuid(iid);
    Ref<IUnknown> back;
    ASSERT_EQ(itf->QueryInterface(IID_IUnknown, back.putVoid()), S_OK);
    EXPECT_EQ(back.get(), identity.get()) << win32::formatGuid(iid);
  }
  // Starts as a non-null dummy, so the null check proves that a refused query clears the out
  // pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(demux->QueryInterface(IID_IMemInputPin, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // The graph sees the inner base filter, whose class is the filter's.
  Ref<IBaseFilter> filter;
  ASSERT_EQ(demux->QueryInterface(IID_IBaseFilter, filter.putVoid()), S_OK);
  CLSID clsid{};
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_OrrelTSDecryptDemux);
  Ref<IAMFilterMiscFlags> flags;
  // The filter reports itself as a source although its first pin is an input.
  ASSERT_EQ(demux->QueryInterface(IID_IAMFilterMiscFlags, flags.putVoid()), S_OK);
  EXPECT_EQ(flags->GetMiscFlags(), AM_FILTER_MISC_FLAGS_IS_SOURCE);
}

TEST_F(FilterObject, HasThreeFixedPinsAndNoDataPinAtFirst) {
  auto* base = demux->baseFilter();
  EXPECT_EQ(base->GetPinCount(), 3);
  // Positions run from 0 to 2; one past the end gives null.
  EXPECT_EQ(base->GetPin(3), nullptr);
  const char16_t* names[] = {u"Stream Pin", u"Live Data Pin", u"Record Data Pin"};
  const PIN_DIRECTION dirs[] = {PINDIR_INPUT, PINDIR_OUTPUT, PINDIR_OUTPUT};
  for (int i = 0; i < 3; ++i) {
    PIN_INFO info{};
    ASSERT_EQ(base->GetPin(i)->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), names[i]);
    EXPECT_EQ(info.dir, dirs[i]);
    // QueryPinInfo hands out a counted filter reference, which the caller must release or the
    // filter leaks.
    info.pFilter->Release();
  }
  EXPECT_EQ(base->QueryVendorInfo(nullptr), E_NOTIMPL);
}

TEST_F(FilterObject, SettersAndCountersStartAsSpecified) {
  // 99 is no expected count, so reading 0 proves the getter writes its result.
  DWORD value = 99;
  EXPECT_EQ(demux->GetDataSyncMissCounter(&value), S_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(demux->GetReceivingDataCounter(&value), S_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(demux->GetStreamDataErrorPackageContinuityCounter(&value), S_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(demux->GetDataSyncMissCounter(nullptr), E_POINTER);

  EXPECT_EQ(demux->shared().networkType.load(), 4);
  EXPECT_EQ(demux->SetDTVNetworkType(13), S_OK);
  EXPECT_EQ(demux->shared().networkType.load(), 13);

  EXPECT_EQ(demux->transportStreamId(), 0xFFFF);
  // The service is set before tuning so that the reset to 0xFFFF further down has something to
  // forget.
  EXPECT_EQ(demux->SetProgramServiceID(0x400), S_OK);
  EXPECT_EQ(demux->shared().programServiceChanged.load(), 1u);
  EXPECT_EQ(demux->SetProgramTuningFrequencyAndTSID(557143, 0x7FE0), S_OK);
  EXPECT_EQ(demux->frequencyKhz(), 557143u);
  EXPECT_EQ(demux->transportStreamId(), 0x7FE0);
  EXPECT_EQ(demux->serviceId(), 0xFFFF);  // a new transport forgets the service

  // The first PCR PID set takes both; a second one before any PCR packet only the current one.
  EXPECT_EQ(demux->SetElementaryStreamSyncPCRPID(0x10100), S_OK);
  // The argument 0x10100 has a bit above the 16-bit range; 0x0100 is what gets stored.
  EXPECT_EQ(demux->shared().syncPcrPid.load(), 0x0100);
  EXPECT_EQ(demux->shared().previousSyncPcrPid.load(), 0x0100);
  EXPECT_EQ(demux->SetElementaryStreamSyncPCRPID(0x0200), S_OK);
  EXPECT_EQ(demux->shared().syncPcrPid.load(), 0x0200);
  EXPECT_EQ(demux->shared().previousSyncPcrPid.load(), 0x0100);

  USHORT pids[] = {0x100, 0x110};
  EXPECT_EQ(demux->SetTransportStreamRecordOutputFilterPID(2, pids), S_OK);
  EXPECT_EQ(demux->recordPin()->m_recordPids.size(), 2u);
  // A null array empties the list even with a count of 3, so the count must not be trusted without
  // the array.
  EXPECT_EQ(demux->SetTransportStreamRecordOutputFilterPID(3, nullptr), S_OK);
  EXPECT_TRUE(demux->recordPin()->m_recordPids.empty());
  EXPECT_EQ(demux->SetTransportStreamRecordOutputType(1), S_OK);
  EXPECT_EQ(demux->recordPin()->m_recordOutputType.load(), 1u);
}

TEST_F(FilterObject, ServesAsReferenceClockOnThePlatformClock) {
  Ref<IReferenceClock> clock;
  ASSERT_EQ(demux->QueryInterface(IID_IReferenceClock, clock.putVoid()), S_OK);
  REFERENCE_TIME first = 0;
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&first)));
  // Read after the filter's clock, so `first` can't exceed it if both run on the same time line.
  const REFERENCE_TIME platform = win32::monotonicNow();
  EXPECT_LE(first, platform);
  REFERENCE_TIME second = 0;
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&second)));
  EXPECT_GE(second, first);
  DWORD_PTR cookie = 0;
  CAMEvent event;
  // The offset is 100 seconds in 100 ns units, so the advise is still pending when Unadvise
  // cancels it.
  EXPECT_EQ(clock->AdviseTime(first, 1'000'000'000, reinterpret_cast<HEVENT>(static_cast<HANDLE>(event)), &cookie),
            S_OK);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  // The graph may make the filter its clock: the filter then reads its own clock for PCR times.
  ASSERT_EQ(demux.filter()->SetSyncSource(clock.get()), S_OK);
  REFERENCE_TIME viaGraph = 0;
  EXPECT_EQ(demux->graphClockTime(&viaGraph), S_OK);
  EXPECT_GE(viaGraph, second);
  // Without a sync source the filter reports VFW_E_NO_CLOCK and does not fall back on its own
  // clock.
  ASSERT_EQ(demux.filter()->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(demux->graphClockTime(&viaGraph), VFW_E_NO_CLOCK);
}

TEST_F(FilterObject, NamesItsVersionPage) {
  Ref<ISpecifyPropertyPages> pages;
  ASSERT_EQ(demux->QueryInterface(IID_ISpecifyPropertyPages, pages.putVoid()), S_OK);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_OrrelTSDecryptDemuxProperty);
  // GetPages allocates the array with the COM task allocator, and the caller frees it.
  CoTaskMemFree(list.pElems);

  HRESULT hr = S_OK;
  CUnknown* page = CTSDecryptDemuxProperty::CreateInstance(nullptr, &hr);
  ASSERT_NE(page, nullptr);
  // A CUnknown object starts with a count of zero, so this takes the first reference before any
  // interface is queried.
  page->NonDelegatingAddRef();
  Ref<IPropertyPage> itf;
  ASSERT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage, itf.putVoid()), S_OK);
  EXPECT_EQ(itf->IsPageDirty(), S_FALSE);
  EXPECT_EQ(itf->Help(nullptr), E_NOTIMPL);
  EXPECT_EQ(itf->TranslateAccelerator(nullptr), E_NOTIMPL);
  // The interface's reference goes back first, so the release below drops the last one and
  // destroys the page.
  itf.reset();
  page->NonDelegatingRelease();
}

TEST_F(FilterObject, RunPauseStopAndStateResults) {
  FILTER_STATE state{};
  EXPECT_EQ(demux.filter()->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  ASSERT_EQ(demux.filter()->Pause(), S_OK);
  // VFW_S_CANT_CUE is a success code: the filter is paused but delivers no data until it runs, so
  // the graph must not wait for a first sample.
  EXPECT_EQ(demux.filter()->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  ASSERT_EQ(demux.filter()->Run(0), S_OK);
  EXPECT_EQ(demux.filter()->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  DWORD value = 1;
  EXPECT_EQ(demux->GetDataSyncMissCounter(&value), S_OK);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(demux.filter()->Stop(), S_OK);
}

}  // namespace
}  // namespace demuxtest
