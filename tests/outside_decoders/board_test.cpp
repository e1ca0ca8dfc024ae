// The components on the simulated device: the test board's driver in the driver host, its tuner
// through the kernel-streaming proxy, the system's network provider, demultiplexer, parser and
// data-broadcast plug-ins, tuned to UHF channel 27 of the simulated broadcast (the
// high-definition service), on the virtual clock. The decoder's pictures reach the real video
// renderer at their size, its received-data counter grows while the stream arrives, and the AAC
// sound reaches the audio renderer, whose played count follows the graph clock.
#include <gtest/gtest.h>

#include <string>

#include "filters/demux/orrel_demux.h"
#include "filters/netprovider/iorrelnetworkprovider.h"
#include "medialib/channel_records.h"
#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "outside/audio_renderer/audio_renderer_status.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/vmr.h"
#include "platform/win32/thread.h"
#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/lineup.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/library_on_board.h"
#include "tests/medialib_kit/outside_contract_fakes.h"

namespace {

using medialib::Component;

constexpr DWORD kUhf27KHz = 557143;

class ComponentsOnBoard : public medialibkit::LibraryOnBoardTest {
 protected:
  ComponentsOnBoard() : LibraryOnBoardTest(kPlugins, false) {}

  static constexpr const char* kPlugins[] = {
      ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN, ORRELSIPARSER_PLUGIN, ORRELBMLBROWSER_PLUGIN,
      ORRELVIDEORENDERER_PLUGIN,   ORRELVIDEODECODER_PLUGIN,   ORRELAUDIODECODER_PLUGIN, ORRELAUDIORENDERER_PLUGIN};
  loadingkit::IsolatedRegistry registry_;
  medialibkit::OutsideFakes outside_;  // the caption renderer; the decoders are the real ones
};

TEST_P(ComponentsOnBoard, TheHighDefinitionServiceReachesBothRenderers) {
  if (!sim::broadcast::Catalogue::load(broadcast_)) GTEST_SKIP() << "no generated broadcast in " << broadcast_;
  ASSERT_NO_FATAL_FAILURE(registerPlugins());
  win32::unregisterBuiltinClass(CLSID_OutsideVideoDecoder);
  ASSERT_NO_FATAL_FAILURE(initialiseLibrary());
  dedicateFirstTuner();
  ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);
  DWORD videoPid = 0x0100, audioPid = 0x0110;
  BYTE videoId = 0xAB, audioId = 0xAB;
  DemuxChannelDescriptor channels[] = {{1, 1, &videoPid, &videoId, u"Video", nullptr},
                                       {8, 1, &audioPid, &audioId, u"Audio", nullptr}};
  ASSERT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(channels, 2), TRUE);
  auto& gm = *medialib::graphManager();
  // The demultiplexer times elementary streams by the programme's PCR, as the viewer tells it.
  auto demux = dshow::queryInterface<IOrrelTSDecryptDemux>(gm.Components[medialib::indexOf(Component::Demultiplexer)],
                                                           IID_IOrrelTSDecryptDemux);
  ASSERT_TRUE(demux);
  ASSERT_EQ(demux->SetElementaryStreamSyncPCRPID(sim::broadcast::kPcrPid), S_OK);
  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
  TuneChannelRequest tune{kUhf27KHz, 1000, 6};
  ASSERT_EQ(QLN_DTVTuneChannel(&tune), TRUE);
  TuningChannelStatus status{};
  for (int i = 0; i < 50 && status.DemodulatorLock == 0; ++i) {
    Sleep(100);
    ASSERT_EQ(QLN_DTVObtainChannelStatus(&status), TRUE);
  }
  ASSERT_EQ(status.DemodulatorLock, 1u);

  auto vmr = dshow::queryInterface<IVMRWindowlessControl9>(gm.Components[medialib::indexOf(Component::VideoRenderer)],
                                                           IID_IVMRWindowlessControl9);
  auto sink = dshow::queryInterface<IAudioRendererStatus>(gm.Components[medialib::indexOf(Component::AudioRenderer)],
                                                          IID_IAudioRendererStatus);
  ASSERT_TRUE(vmr);
  ASSERT_TRUE(sink);
  LONG w = 0, h = 0;
  for (int i = 0; i < 100 && !(w == 1920 && h == 1080); ++i) {
    Sleep(100);
    vmr->GetNativeVideoSize(&w, &h, nullptr, nullptr);
  }
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  ULONGLONG played = 0;
  for (int i = 0; i < 50 && played == 0; ++i) {
    Sleep(100);
    ASSERT_EQ(sink->GetPlayedFrames(&played), S_OK);
  }
  ASSERT_GT(played, 0u) << "the sound reaches the audio renderer";
  // Over two seconds of stream the counter moves on every half second, as the viewer's watchdog
  // reads it, and the sink plays about what the clock passed.
  DWORD counter = 0;
  ASSERT_EQ(QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(&counter), TRUE);
  ASSERT_EQ(sink->GetPlayedFrames(&played), S_OK);
  for (int tick = 0; tick < 4; ++tick) {
    Sleep(500);
    DWORD now = 0;
    ULONGLONG playedNow = 0;
    ASSERT_EQ(QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(&now), TRUE);
    ASSERT_EQ(sink->GetPlayedFrames(&playedNow), S_OK);
    EXPECT_GT(now, counter) << "tick " << tick;
    EXPECT_GT(playedNow, played) << "tick " << tick;
    EXPECT_LE(playedNow - played, 48000u) << "no more than the half second (and the sink's lead) passed";
    counter = now;
    played = playedNow;
  }
  EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
}

INSTANTIATE_TEST_SUITE_P(TestBoard, ComponentsOnBoard, ::testing::Values(boardskit::deliverables().front()),
                         boardskit::deliverableName);

}  // namespace
