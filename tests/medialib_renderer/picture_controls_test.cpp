// Picture adjustment, decoder controls, the deinterlacer's mode, volume and balance through the
// setting request (categories 5 and 6) and the five query exports, on the kit's recording
// components.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/quillon.h"
#include "platform/dshow/filter.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/audio_renderer_fake.h"
#include "tests/medialib_kit/capture_fake.h"
#include "tests/medialib_kit/outside_contract_fakes.h"
#include "tests/medialib_kit/vmr_fakes.h"
#include "tests/medialib_kit/graph_access.h"

namespace {

using dshowkit::Ref;
using medialib::Component;
using medialib::MyFilterGraph;
using medialibkit::FakeVmr;

using medialibkit::gm;

// Sends setting requests and range or status queries into the library and reads back from fake
// components what reached them. video and audio wrap a record in a request of their category; the
// request only points at that local record, so the record is valid just for the length of the
// call. The fixture initializes the library and sets the graph flags by hand, and the tests then
// place their fakes in the graph manager's component slots. Flags, graph kind and filled slots
// decide whether a call gets through, so the tests change one of them and expect FALSE.
BOOL video(VideoWindowControl r) {
  MiscellaneousSettingRequest m{kSettingVideoWindow, &r};
  return QLN_MiscellaneousSetting(&m);
}

BOOL audio(DWORD subOperation, LONG value) {
  AudioControl r{subOperation, value};
  MiscellaneousSettingRequest m{kSettingAudio, &r};
  return QLN_MiscellaneousSetting(&m);
}

// The step through IBaseFilter names the base whose IUnknown is meant.
IUnknown* unknownOf(CBaseFilter* f) { return static_cast<IUnknown*>(static_cast<IBaseFilter*>(f)); }

// The deinterlacer's private interface, logging the codes it is given.
class KitDeinterlacer final : public CBaseFilter, public IDeinterlaceControl {
 public:
  // The object starts with a reference count of zero, so the first reference is added by hand and
  // adopt takes it over without adding another.
  static Ref<KitDeinterlacer> create() {
    auto* d = new KitDeinterlacer;
    d->NonDelegatingAddRef();
    return Ref<KitDeinterlacer>::adopt(d);
  }
  // Both bases bring the IUnknown methods with them; this macro defines one set that serves both.
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The private interface is reachable only through this line; other ids go on to the base
    // filter.
    if (riid == IID_IDeinterlaceControl) return GetInterface(static_cast<IDeinterlaceControl*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  // Answers with a failure and logs nothing, so a call that lands here cannot pass for a mode
  // change.
  HRESULT Reserved3() override { return E_UNEXPECTED; }
  HRESULT SetDeinterlaceMode(DWORD code) override {
    codes.push_back(code);
    return S_OK;
  }
  std::vector<DWORD> codes;

 private:
  KitDeinterlacer() : CBaseFilter(NAME("Kit deinterlacer"), nullptr, &lock_, GUID_NULL) {}
  CCritSec lock_;
};

class PictureControls : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new graph manager has no graph, so the two flags are set by hand to let requests through
    // as if both parts had been built. The registry member is constructed before this runs and
    // outlives TearDown.
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    gm().FrontGraphBuilt = 1;
    gm().PlayableGraphBuilt = 1;
  }
  void TearDown() override { QLN_UninitializeComponent(); }

  // The kit renderer of `generation` as the graph's renderer.
  Ref<FakeVmr> renderer(int generation, medialibkit::FakeVmrConfig config = {}) {
    auto vmr = FakeVmr::create(generation, std::move(config));
    // The slot and the kind have to agree, since the kind tells the library which generation of
    // renderer interface the slot holds.
    gm().setComponent(Component::VideoRenderer, static_cast<IBaseFilter*>(vmr.get()));
    gm().RendererKind = generation == 9 ? medialib::RendererKindCode::Vmr9 : medialib::RendererKindCode::Vmr7;
    return vmr;
  }

  loadingkit::IsolatedRegistry registry;
};

// Each row ties a sub-operation to the flag the renderer must get and, by member pointer, to the
// field that must carry the value.
TEST_F(PictureControls, RendererAdjustmentsCarryOneFlagAndItsValue) {
  auto vmr = renderer(9);
  const struct {
    DWORD subOperation;
    DWORD flag;
    float VMR9ProcAmpControl::*field;
  } rows[] = {{9, ProcAmpControl9_Brightness, &VMR9ProcAmpControl::Brightness},
              {10, ProcAmpControl9_Contrast, &VMR9ProcAmpControl::Contrast},
              {11, ProcAmpControl9_Hue, &VMR9ProcAmpControl::Hue},
              {12, ProcAmpControl9_Saturation, &VMR9ProcAmpControl::Saturation}};
  for (const auto& row : rows) {
    VideoWindowControl r{};
    r.SubOperation = row.subOperation;
    r.RendererAdjustValue = 1.5f;
    EXPECT_EQ(video(r), TRUE);
    const auto sent = vmr->procAmpControls().back();
    // 24 bytes is the whole structure: two DWORDs and four floats.
    EXPECT_EQ(sent.dwSize, 24u);
    // The exact flag matters: another bit set here would make the renderer take over a field the
    // caller never filled in.
    EXPECT_EQ(sent.dwFlags, row.flag);
    EXPECT_EQ(sent.*row.field, 1.5f);
  }
  vmr->calls().fail("SetProcAmpControl", E_INVALIDARG);
  VideoWindowControl r{};
  r.SubOperation = 9;
  EXPECT_EQ(video(r), FALSE);
  // They need the rear graph.
  gm().PlayableGraphBuilt = 0;
  // The scripted failure is taken away first, so the FALSE that follows can only come from the
  // cleared graph flag.
  vmr->calls().clearFailures();
  EXPECT_EQ(video(r), FALSE);
}

TEST_F(PictureControls, RendererRangesReadInRecordOrderWithAStepOfZeroReplaced) {
  medialibkit::FakeVmrConfig config;
  // The renderer's structure lists minimum, maximum, default and step: here -100, 100, 5 and 0.
  // The export gives the step before the default and puts 10 in place of the zero step, hence
  // -100, 100, 10, 5.
  config.procAmpRanges[ProcAmpControl9_Brightness] = {24, ProcAmpControl9_Brightness, -100.0f, 100.0f, 5.0f, 0.0f};
  auto vmr = renderer(9, config);
  FLOAT range[4] = {};
  ASSERT_EQ(QLN_GetVideoRenderFilterProcAmpRange(0, range), TRUE);
  EXPECT_EQ(std::vector<FLOAT>(range, range + 4), (std::vector<FLOAT>{-100.0f, 100.0f, 10.0f, 5.0f}));
  ASSERT_EQ(QLN_GetVideoRenderFilterProcAmpRange(1, range), TRUE);
  EXPECT_EQ(std::vector<FLOAT>(range, range + 4), (std::vector<FLOAT>{0.0f, 10.0f, 0.01f, 1.0f}));
  // Kind 1 is passed on as flag 2, the contrast bit: the export counts kinds from 0, while the
  // renderer wants one bit for each property.
  EXPECT_EQ(vmr->calls().log().back(), "GetProcAmpControlRange(0;2)");
  // A kind that names no property is refused before the renderer is asked.
  const auto asked = vmr->calls().count("GetProcAmpControlRange");
  EXPECT_EQ(QLN_GetVideoRenderFilterProcAmpRange(4, range), FALSE);
  EXPECT_EQ(vmr->calls().count("GetProcAmpControlRange"), asked);
  EXPECT_EQ(QLN_GetVideoRenderFilterProcAmpRange(0, nullptr), FALSE);
  gm().PlayableGraphBuilt = 0;
  EXPECT_EQ(QLN_GetVideoRenderFilterProcAmpRange(0, range), FALSE);
}

// Setting and querying have different conditions: a setting needs the analog graph kind as well as
// the device, a range query only the device.
TEST_F(PictureControls, TheCaptureProcAmpActsOnlyInAnAnalogGraph) {
  auto ranges = medialibkit::FakeCaptureFilter::defaultRanges();
  ranges[VideoProcAmp_Hue].step = 0;
  auto capture = medialibkit::FakeCaptureFilter::create(ranges);
  gm().setComponent(Component::AnalogCapture, static_cast<IBaseFilter*>(capture.get()));
  VideoWindowControl r{};
  r.SubOperation = 14;
  r.CaptureProcAmpValue = 100;
  // The refusal has to come before the device is touched, so its list of settings stays empty.
  gm().GraphKind = static_cast<DWORD>(medialib::GraphKindCode::DigitalTv);
  EXPECT_EQ(video(r), FALSE);
  EXPECT_TRUE(capture->settings().empty());
  gm().GraphKind = static_cast<DWORD>(medialib::GraphKindCode::AnalogTv);
  for (DWORD op = 13; op <= 16; ++op) {
    r.SubOperation = op;
    EXPECT_EQ(video(r), TRUE) << op;
    // Sub-operations 13 to 16 become properties 0 to 3, which are brightness, contrast, hue and
    // saturation.
    EXPECT_EQ(capture->settings().back().property, static_cast<LONG>(op - 13));
    EXPECT_EQ(capture->settings().back().flags, VideoProcAmp_Flags_Manual);
  }
  r.CaptureProcAmpValue = 100000;  // outside the device's range
  EXPECT_EQ(video(r), FALSE);

  // The range needs only the device; a step of 0 reads 1.
  gm().GraphKind = static_cast<DWORD>(medialib::GraphKindCode::DigitalTv);
  LONG range[4] = {};
  ASSERT_EQ(QLN_GetCaptureTypeDeviceVideoProcAmpRange(VideoProcAmp_Hue, range), TRUE);
  EXPECT_EQ(std::vector<LONG>(range, range + 4), (std::vector<LONG>{-180, 180, 1, 0}));
  // Queries reach further than the four properties that can be set: sharpness is answered too,
  // while gain is not.
  ASSERT_EQ(QLN_GetCaptureTypeDeviceVideoProcAmpRange(VideoProcAmp_Sharpness, range), TRUE);
  EXPECT_EQ(QLN_GetCaptureTypeDeviceVideoProcAmpRange(VideoProcAmp_Gain, range), FALSE);
  gm().releaseComponent(Component::AnalogCapture);
  EXPECT_EQ(QLN_GetCaptureTypeDeviceVideoProcAmpRange(0, range), FALSE);
}

// With the H.264 decoder alone, the calls go to it. Once an MPEG decoder is placed as well, the
// same calls have to go there although the H.264 one is still in its slot.
TEST_F(PictureControls, DecoderSettingsGoToTheirSlotsOfTheMpegDecoderFirst) {
  auto h264 = medialibkit::FakeVideoDecoder::create();
  gm().setComponent(Component::CurrentH264VideoDecoder, unknownOf(h264.get()));
  VideoWindowControl r{};
  r.DecoderAdjustValue = 0.25f;
  r.DecoderSettingValue = 3;
  for (DWORD op = 17; op <= 20; ++op) {
    r.SubOperation = op;
    EXPECT_EQ(video(r), TRUE);
    // Sub-operations 17 to 20 land in slots 8 to 11. The value 0.25 is exact in binary, so it can
    // be compared after widening to double.
    EXPECT_EQ(h264->log().calls().back(), (medialibkit::SlotCall{static_cast<int>(op - 9), {0.25}}));
  }
  r.SubOperation = 23;
  EXPECT_EQ(video(r), TRUE);
  EXPECT_EQ(h264->log().calls().back(), (medialibkit::SlotCall{7, {3}}));

  auto mpeg = medialibkit::FakeVideoDecoder::create(kMpegDecoderOutputPinName);
  gm().setComponent(Component::CurrentMpegVideoDecoder, unknownOf(mpeg.get()));
  // The four numbers are minimum, maximum, step and default, and the export keeps that order, so
  // the step of 0.5 is read at index 2.
  mpeg->setRange(2, {-1, 1, 0.5f, 0});
  mpeg->setHardwareAccelerationStatus(4);
  FLOAT range[4] = {};
  EXPECT_EQ(QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange(2, range), TRUE);
  EXPECT_EQ(range[2], 0.5f);
  DWORD status = 0;
  EXPECT_EQ(QLN_OrrelVaneGetVideoDecoderStatusDXVA(&status), TRUE);
  EXPECT_EQ(status, 4u);
  // Starting from 99 shows that the 0 was really written by the call.
  DWORD counter = 99;
  EXPECT_EQ(QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(&counter), TRUE);
  EXPECT_EQ(counter, 0u) << "the decoder's own counter";
  EXPECT_EQ(h264->log().count(13), 0);
  // Slot 8 is where sub-operation 17 goes, so the decoder's failure has to come back to the caller
  // as FALSE.
  mpeg->log().fail(8, E_FAIL);
  r.SubOperation = 17;
  EXPECT_EQ(video(r), FALSE);
}

TEST_F(PictureControls, WithoutAVideoDecoderTheCounterStillMovesAndTheStatusIsLeft) {
  // An audio-only graph.
  VideoWindowControl r{};
  r.SubOperation = 17;
  EXPECT_EQ(video(r), FALSE);
  DWORD first = 0, second = 0;
  ASSERT_EQ(QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(&first), TRUE);
  ASSERT_EQ(QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(&second), TRUE);
  // Only the difference is checked, because the counter lives as long as the library and its start
  // depends on what ran before.
  EXPECT_EQ(second, first + 1);
  DWORD status = 0xABCD;
  EXPECT_EQ(QLN_OrrelVaneGetVideoDecoderStatusDXVA(&status), TRUE);
  // The call succeeds yet writes nothing, so a caller has to set the variable to a sensible value
  // beforehand.
  EXPECT_EQ(status, 0xABCDu);
  FLOAT range[4];
  EXPECT_EQ(QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange(0, range), FALSE);
  // The counter is the library's, not the graph manager's: it goes on after a new one.
  QLN_UninitializeComponent();
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  // The new graph manager starts without these flags, so they are set again as in SetUp.
  gm().FrontGraphBuilt = 1;
  gm().PlayableGraphBuilt = 1;
  DWORD third = 0;
  ASSERT_EQ(QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(&third), TRUE);
  EXPECT_EQ(third, second + 1);
}

TEST_F(PictureControls, DeinterlaceModesMapToTheDeinterlacersCodes) {
  VideoWindowControl r{};
  r.SubOperation = 25;
  r.DeinterlaceValue = 1;
  EXPECT_EQ(video(r), FALSE) << "no deinterlacer";
  auto deinterlacer = KitDeinterlacer::create();
  gm().setComponent(Component::Deinterlacer, unknownOf(deinterlacer.get()));
  // Modes 0, 3 and 5 share code 1021; modes 1, 2 and 4 have codes of their own.
  const std::map<DWORD, DWORD> codes = {{0, 1021}, {1, 1020}, {2, 1023}, {3, 1021}, {4, 1022}, {5, 1021}};
  for (const auto& [mode, code] : codes) {
    r.DeinterlaceValue = mode;
    EXPECT_EQ(video(r), TRUE);
    EXPECT_EQ(deinterlacer->codes.back(), code) << mode;
  }
}

// Sub-operation 0 sets the balance and 1 the volume. Filling the slot is not enough; the present
// flag has to be set as well.
TEST_F(PictureControls, VolumeAndBalanceNeedTheAudioRenderer) {
  auto sound = medialibkit::FakeAudioRenderer::create();
  gm().setComponent(Component::AudioRenderer, static_cast<IBaseFilter*>(sound.get()));
  EXPECT_EQ(audio(1, -500), FALSE) << "not loaded as the graph's audio renderer";
  gm().AudioRendererPresent = 1;
  gm().PlayableGraphBuilt = 0;  // the front graph is enough
  EXPECT_EQ(audio(1, -500), TRUE);
  EXPECT_EQ(audio(0, 2500), TRUE);
  EXPECT_EQ(sound->volume(), -500);
  EXPECT_EQ(sound->balance(), 2500);
  // Volume is an attenuation that ends at 0, so 10 is refused and the earlier -500 has to stay in
  // force.
  EXPECT_EQ(audio(1, 10), FALSE) << "outside the renderer's range";
  EXPECT_EQ(sound->volume(), -500);
  // Sub-operation 2 names no audio control and is refused even though the renderer is ready.
  EXPECT_EQ(audio(2, 0), FALSE);
  gm().FrontGraphBuilt = 0;
  EXPECT_EQ(audio(1, -100), FALSE);
}

}  // namespace
