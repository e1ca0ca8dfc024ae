// The outside components' contracts as the library reaches them, by method position, on the
// kit's recording fakes: every slot lands on its method with its arguments; the renderer calls
// back from a thread of its own; the decoder's received-data counter grows while samples arrive;
// both fakes are created by the outside class identifiers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "medialib/outside_components.h"
#include "platform/com/com.h"
#include "platform/win32/clock.h"
#include "tests/dshow_kit/graph.h"
#include "tests/dshow_kit/ts_source.h"
#include "tests/medialib_kit/outside_contract_fakes.h"

namespace {

using medialibkit::SlotCall;

// Calls slot `slot` of the interface's method table, as a caller that knows only positions.
template <typename... A>
HRESULT callSlot(IUnknown* itf, int slot, A... args) {
  using Method = HRESULT (*)(IUnknown*, A...);
  // A COM object begins with a pointer to its method table, so one read through the interface
  // pointer gives the table. Positions count from zero and include the three methods of IUnknown,
  // which makes 3 the first slot of an interface's own. The function type is built from the
  // argument types alone and nothing checks it against the real method, so callers must spell out
  // each type, as in DWORD(1) or FLOAT(slot).
  Method* table = *reinterpret_cast<Method**>(itf);
  return table[slot](itf, args...);
}

template <typename Interface, typename Object>
Interface* query(Object& object, REFIID iid) {
  Interface* itf = nullptr;
  // The reference taken here passes to the caller, which is why the tests end with Release on the
  // returned pointer.
  EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&itf)), S_OK);
  return itf;
}

TEST(OutsideContracts, EveryRendererSlotLandsOnItsMethod) {
  auto renderer = medialibkit::FakeTextStreamRenderer::create();
  auto* itf = query<ITextStreamRendererControl>(renderer, IID_ITextStreamRendererControl);
  for (int slot : {4, 5, 6, 7, 8, 9, 13, 14, 17, 18}) EXPECT_EQ(callSlot(itf, slot), S_OK);
  // The argument is derived from the slot, so slot 10 gets 110 and slot 29 gets 129. A call that
  // lands on the wrong method then shows in the log by its argument as well as by its number.
  for (int slot : {10, 12, 15, 20, 21, 22, 23, 28, 29}) EXPECT_EQ(callSlot(itf, slot, DWORD(100 + slot)), S_OK);
  EXPECT_EQ(callSlot(itf, 3, DWORD(1), DWORD(2)), S_OK);
  EXPECT_EQ(callSlot(itf, 24, DWORD(3), DWORD(4)), S_OK);
  EXPECT_EQ(callSlot(itf, 25, DWORD(0), DWORD(1920), DWORD(1080)), S_OK);
  EXPECT_EQ(callSlot(itf, 27, DWORD(720), DWORD(480)), S_OK);
  renderer->setPageCount(12);
  DWORD pages = 0;
  EXPECT_EQ(callSlot(itf, 11, &pages), S_OK);
  EXPECT_EQ(pages, 12u);
  // Slot 18 answered S_OK in the first loop, so the E_FAIL below comes from this setting alone.
  renderer->log().fail(18, E_FAIL);
  EXPECT_EQ(callSlot(itf, 18), E_FAIL);

  // The entries stand in the order of the calls above, not in slot order; a call added or moved
  // there must be matched here. Slot 11 is left out because its argument is an address, and it is
  // checked by position afterwards.
  const std::vector<SlotCall> want = {
      {4, {}},          {5, {}},
      {6, {}},          {7, {}},
      {8, {}},          {9, {}},
      {13, {}},         {14, {}},
      {17, {}},         {18, {}},
      {10, {110}},      {12, {112}},
      {15, {115}},      {20, {120}},
      {21, {121}},      {22, {122}},
      {23, {123}},      {28, {128}},
      {29, {129}},      {3, {1, 2}},
      {24, {3, 4}},     {25, {0, 1920, 1080}},
      {27, {720, 480}},
  };
  auto calls = renderer->log().calls();
  ASSERT_GE(calls.size(), want.size());
  EXPECT_EQ(std::vector<SlotCall>(calls.begin(), calls.begin() + static_cast<long>(want.size())), want);
  EXPECT_EQ(calls[want.size()].slot, 11);
  // A call that was told to fail is still logged.
  EXPECT_EQ(calls.back().slot, 18);
  itf->Release();
}

TEST(OutsideContracts, EveryDecoderSlotLandsOnItsMethod) {
  auto decoder = medialibkit::FakeVideoDecoder::create(kMpegDecoderOutputPinName);
  auto* itf = query<IVideoDecoderControl>(decoder, IID_IVideoDecoderControl);
  EXPECT_EQ(callSlot(itf, 5, DWORD(1)), S_OK);
  EXPECT_EQ(callSlot(itf, 6, DWORD(0)), S_OK);
  EXPECT_EQ(callSlot(itf, 7, DWORD(3)), S_OK);
  // The values are 2.0, 2.25, 2.5 and 2.75. Quarters are exact in binary, so the float can be
  // compared for equality after it is widened to double in the log.
  for (int slot = 8; slot <= 11; ++slot) EXPECT_EQ(callSlot(itf, slot, FLOAT(slot) / 4), S_OK);
  decoder->setRange(2, {-180, 180, 1, 0});
  DecoderPictureRange range{};
  EXPECT_EQ(callSlot(itf, 12, DWORD(2), &range), S_OK);
  EXPECT_EQ(range.Minimum, -180);
  EXPECT_EQ(range.Maximum, 180);
  decoder->setHardwareAccelerationStatus(1);
  DWORD status = 0;
  EXPECT_EQ(callSlot(itf, 14, &status), S_OK);
  EXPECT_EQ(status, 1u);
  std::vector<int> slots;
  // Only the slot numbers are compared, since the calls to 12 and 14 carry addresses that differ
  // from run to run.
  for (const SlotCall& c : decoder->log().calls()) slots.push_back(c.slot);
  EXPECT_EQ(slots, (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12, 14}));
  EXPECT_EQ(decoder->log().calls()[3].args, std::vector<double>{2.0});  // 8 / 4 as a float
  PIN_INFO info{};
  ASSERT_EQ(decoder->outputPin()->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Video Out");
  // QueryPinInfo adds a reference to the filter it reports, and the caller has to give it back.
  if (info.pFilter) info.pFilter->Release();
  itf->Release();
}

// What the renderer's pictures reached.
struct PictureLog {
  // Guards the three vectors, which the renderer's thread fills and the test thread reads.
  // onPicture adds one entry to each per call, so equal indices describe the same picture.
  std::mutex mu;
  std::vector<std::thread::id> threads;
  std::vector<HDC> pictures;
  std::vector<std::pair<DWORD, DWORD>> sizes;
} g_pictures;

// The callback receives no context argument, so its results have to go to a global.
void onPicture(HDC picture, DWORD width, DWORD height) {
  std::lock_guard g(g_pictures.mu);
  g_pictures.threads.push_back(std::this_thread::get_id());
  g_pictures.pictures.push_back(picture);
  g_pictures.sizes.emplace_back(width, height);
}

TEST(OutsideContracts, TheRendererCallsBackFromAThreadOfItsOwn) {
  auto renderer = medialibkit::FakeTextStreamRenderer::create();
  auto* itf = query<ITextStreamRendererControl>(renderer, IID_ITextStreamRendererControl);
  std::atomic<std::uintptr_t> next{0x1000};
  // fetch_add returns the value before the addition, so the handles run 0x1000, 0x1010, 0x1020.
  // They are only markers and are never drawn on.
  renderer->setPictureFactory([&](DWORD, DWORD) { return reinterpret_cast<HDC>(next.fetch_add(0x10)); });
  renderer->deliverPictures(2, 640, 360);  // no callback yet: nothing arrives
  // Waiting here finishes the first delivery before a callback is set; otherwise a late picture
  // from it could reach the new callback and be counted.
  renderer->waitForPictures();
  ASSERT_EQ(itf->SetBitmapCallback(&onPicture), S_OK);
  renderer->deliverPictures(3, 960, 540);
  renderer->waitForPictures();
  // Taken only after the wait, because onPicture needs the same mutex to record its pictures.
  std::lock_guard g(g_pictures.mu);
  // Three rather than five shows that the first delivery reached nobody. The assertion also
  // protects the indexing below.
  ASSERT_EQ(g_pictures.threads.size(), 3u);
  for (const auto& id : g_pictures.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(g_pictures.sizes[2], (std::pair<DWORD, DWORD>{960, 540}));
  // This also shows that no picture was made while there was no callback: two made earlier would
  // have moved the first handle to 0x1020.
  EXPECT_EQ(g_pictures.pictures[0], reinterpret_cast<HDC>(0x1000));  // the first picture is the first made
  itf->Release();
}

TEST(OutsideContracts, TheDecoderCounterGrowsWhileSamplesArrive) {
  win32::VirtualClock clock;
  // Declared before the source, the decoder and the filter set, so the virtual clock stays in
  // place until they have been destroyed.
  win32::ScopedClock scoped(clock);
  clock.setAutoAdvance(true);
  auto source = dshowkit::TsPushSource::create();
  auto decoder = medialibkit::FakeVideoDecoder::create();
  // Forty packets of 188 bytes make 7520 bytes, sent eight packets at a time in five chunks of
  // 1504.
  source->setData(std::vector<BYTE>(188 * 40, 0x47), dshowkit::Chunking::fixed(188 * 8));
  ASSERT_EQ(dshowkit::connectPins(source->outputPin(), decoder->inputPin()), S_OK);
  dshowkit::FilterSet filters({source.get(), decoder.get()});
  ASSERT_EQ(filters.run(), S_OK);
  // Starts at a value other than the expected zero, so the check fails if the call leaves it
  // unwritten.
  DWORD before = 1;
  ASSERT_EQ(decoder->GetReceivedDataCounter(&before), S_OK);
  EXPECT_EQ(before, 0u);
  ASSERT_EQ(source->deliverAll(), S_OK);
  DWORD after = 0;
  ASSERT_EQ(decoder->GetReceivedDataCounter(&after), S_OK);
  EXPECT_EQ(after, 188u * 40);
  // The same data goes out again, and the counter adds to its total instead of restarting: 7520
  // becomes 15040.
  ASSERT_EQ(source->deliverAll(), S_OK);
  ASSERT_EQ(decoder->GetReceivedDataCounter(&after), S_OK);
  EXPECT_EQ(after, 188u * 80);
  ASSERT_EQ(filters.stop(), S_OK);
  EXPECT_EQ(dshowkit::disconnectPins(source->outputPin(), decoder->inputPin()), S_OK);
}

TEST(OutsideContracts, TheFakesAreCreatedByTheOutsideClassIdentifiers) {
  // SUCCEEDED also accepts S_FALSE, which CoInitialize returns when COM is already initialized on
  // this thread.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  {
    // The classes can be created only while this object lives, so the block sets the lifetime of
    // the registration. Both interfaces are released before it ends.
    medialibkit::OutsideFakes fakes;
    ITextStreamRendererControl* renderer = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TextStreamRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_ITextStreamRendererControl,
                               reinterpret_cast<void**>(&renderer)),
              S_OK);
    IVideoDecoderControl* decoder = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_OutsideVideoDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IVideoDecoderControl,
                               reinterpret_cast<void**>(&decoder)),
              S_OK);
    ASSERT_EQ(fakes.renderers().size(), 1u);
    ASSERT_EQ(fakes.decoders().size(), 1u);
    EXPECT_EQ(renderer->SetLiveSource(1), S_OK);
    // SetLiveSource is called by name here and found in the log under slot 23, which ties the
    // declared interface to the position. It also shows that the created object is the one the
    // fakes list.
    EXPECT_EQ(fakes.renderers()[0]->log().count(23), 1);
    renderer->Release();
    decoder->Release();
  }
  void* none = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TextStreamRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &none),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

}  // namespace
