// The setting request record on a built digital TV graph around the system's demultiplexer: the
// caption and data-broadcast pins and the channels mapped and unmapped by category 3, requests
// that fail without touching the demultiplexer, and the gates of the other categories' rows. A
// file-fed tuner shows that new mappings deliver packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filters/demux/orrel_demux.h"
#include "medialib/channel_records.h"
#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/mpeg2.h"
#include "platform/ks/ks.h"
#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/lineup.h"
#include "tests/common/built_path.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/audio_renderer_fake.h"
#include "tests/medialib_kit/file_fed_tuner.h"
#include "tests/medialib_kit/graph_fakes.h"
#include "tests/medialib_kit/outside_contract_fakes.h"
#include "tests/medialib_kit/vmr_fakes.h"

namespace {

using dshow::ComPtr;
using medialib::Component;
using medialib::MyFilterGraph;

constexpr char16_t kTunerName[] = u"Kit BDA Tuner";
constexpr char16_t kTunerPath[] = u"\\\\?\\kit#tuner#0";

// Lists what a demultiplexer pin has mapped, sorted so that tests need not care about the order of
// mapping. A pin without the map interface gives an empty list, just like a pin with nothing
// mapped.
std::vector<ULONG> mappedPids(IPin* pin) {
  std::vector<ULONG> pids;
  auto map = dshow::queryInterface<IMPEG2PIDMap>(pin, IID_IMPEG2PIDMap);
  ComPtr<IEnumPIDMap> e;
  if (!map || FAILED(map->EnumPIDMap(e.put()))) return pids;
  e->Reset();
  PID_MAP entry{};
  ULONG fetched = 0;
  while (e->Next(1, &entry, &fetched) == S_OK) pids.push_back(entry.ulPID);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The PID of the first video PES packet start in a transport-stream file (0: none).
DWORD firstVideoPid(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Transport-stream packets are 188 bytes. The loop steps by that size from the start of the file
  // without searching for a sync byte, so the file has to begin on a packet boundary.
  std::array<unsigned char, 188> p{};
  while (in.read(reinterpret_cast<char*>(p.data()), p.size())) {
    // 0x47 is the sync byte, and bit 0x40 of the next byte marks a packet in which a new payload
    // unit starts; a PES header can begin nowhere else.
    if (p[0] != 0x47 || !(p[1] & 0x40)) continue;
    // Flag 0x20 announces an adaptation field: its length byte follows the four header bytes, then
    // the field itself. A length of 7 puts the payload at 5 + 7 = 12; without the field it starts
    // at 4.
    const std::size_t payload = (p[3] & 0x20) ? 5u + p[4] : 4u;
    // Flag 0x10 says that there is a payload at all. The bound keeps the four bytes read next
    // inside the packet even when the adaptation field fills it, as with a length of 183, where
    // the payload offset is 188.
    if (!(p[3] & 0x10) || payload + 4 > p.size()) continue;
    // A PES packet opens with 00 00 01 and a stream id, and ids 0xE0 to 0xEF are video. The PID is
    // 13 bits long: the low five of byte 1 above byte 2, so 0x41 0x00 gives 0x100.
    if (p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1 && (p[payload + 3] & 0xF0) == 0xE0)
      return static_cast<DWORD>((p[1] & 0x1F) << 8 | p[2]);
  }
  return 0;
}

// Wraps the PIDs in a category 3 request. The vector is a copy of its own, which gives the record
// a writable array that lives through the call; an empty one becomes the request without PIDs.
BOOL demuxRequest(DWORD subOperation, BYTE channel, std::vector<WORD> pids, DWORD streamType = 0) {
  DemuxChannelControl payload{subOperation, channel, pids.data(), static_cast<DWORD>(pids.size()), streamType};
  MiscellaneousSettingRequest request{kSettingDemuxChannel, &payload};
  return QLN_MiscellaneousSetting(&request);
}

BOOL videoWindowRequest(DWORD subOperation) {
  VideoWindowControl payload{};
  payload.SubOperation = subOperation;
  MiscellaneousSettingRequest request{kSettingVideoWindow, &payload};
  return QLN_MiscellaneousSetting(&request);
}

// Registers the plug-ins and the fakes before the library is initialised, and leaves building the
// graph to the tests, since one of them works on the bare flags and one needs a tuner that
// delivers packets.
class SettingRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* plugin : {DEMUX_PLUGIN, SIPARSER_PLUGIN, BML_PLUGIN, NULLTERMINAL_PLUGIN})
      ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
    outsideFakes.emplace();
    graphFakes.emplace();
    medialibkit::FakeVmr::registerClass(9);
    medialibkit::FakeAudioRenderer::registerClass();
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  }
  void TearDown() override {
    // The library goes first, while the classes of its renderers are still registered. The
    // unregister call must name the same 9 that SetUp registered.
    QLN_UninitializeComponent();
    medialibkit::FakeAudioRenderer::unregisterClass();
    medialibkit::FakeVmr::unregisterClass(9);
  }
  // Valid between initialising and uninitialising the library; outside that span there may be no
  // graph manager to dereference.
  static MyFilterGraph& gm() { return *medialib::graphManager(); }
  static IPin* captionPin() { return gm().component<IPin>(Component::DemuxTeletextPin); }
  static IPin* dataPin() { return gm().component<IPin>(Component::DemuxBmlSectionPin); }

  // The network type, the published device and the choice of the dedicated tuner all have to be in
  // place before the build, which looks for the tuner by them.
  void buildFront() {
    graphFakes->setNetworkType(13);
    std::vector<loadingkit::TestDevice> tuner;
    tuner.push_back({KSCATEGORY_BDA_NETWORK_TUNER, kTunerName, kTunerPath, [] {
                       return loadingkit::KitFilter::create({}, GUID_NULL, std::vector<ULONG>{0, 1});
                     }});
    devices.emplace(std::move(tuner));
    // Name and path must match the published entry above.
    QLN_SetMediaDeviceDedicated(kTunerName, kTunerPath);
    ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);
  }
  // One channel of stream-type code 1 on `pid`; its id.
  BYTE addChannel(DWORD pid) {
    // The descriptor takes a pointer to the PID, not the number. Each PID has its own allocation
    // in a member, so its address stays good for the whole test even when the vector grows.
    pids.push_back(std::make_unique<DWORD>(pid));
    BYTE id = 0xAB;
    DemuxChannelDescriptor d{1, 1, pids.back().get(), &id, u"Video", nullptr};
    EXPECT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(&d, 1), TRUE);
    return id;
  }

  // Declared first and therefore destroyed last, so the fakes and devices below go away while the
  // isolated registry still stands.
  loadingkit::IsolatedRegistry registry;
  std::optional<medialibkit::OutsideFakes> outsideFakes;
  std::optional<medialibkit::GraphFakes> graphFakes;
  std::optional<loadingkit::TestDevices> devices;
  std::vector<std::unique_ptr<DWORD>> pids;
};

// Follows the mappings through a chain of requests, then sends a row of refused ones and compares
// all three pins with the state from before them.
TEST_F(SettingRequests, CategoryThreeMapsAndUnmapsTheDefaultPinsAndChannels) {
  buildFront();
  ASSERT_EQ(mappedPids(captionPin()), std::vector<ULONG>{});
  // Building the front graph already maps 0x1FC8 on the data pin, while the caption pin starts
  // empty.
  ASSERT_EQ(mappedPids(dataPin()), std::vector<ULONG>{0x1FC8});

  // Both pins are expected after each step, so a request for one pin is also shown to leave the
  // other alone.
  struct Step {
    DWORD subOperation;
    std::vector<WORD> pids;
    std::vector<ULONG> caption;
    std::vector<ULONG> data;
  };
  // The steps build on each other and cannot be reordered. On the caption pin 4 and 6 map while 5
  // and 3 unmap: 0x130 and 0x131 go in, 0x130 comes out, 0x132 joins, then both leave. On the data
  // pin 8 adds 0x1FC9 and 7 removes 0x1FC8.
  const std::vector<Step> steps = {
      {4, {0x130, 0x131}, {0x130, 0x131}, {0x1FC8}},
      {5, {0x130}, {0x131}, {0x1FC8}},
      {6, {0x132}, {0x131, 0x132}, {0x1FC8}},
      {3, {0x131, 0x132}, {}, {0x1FC8}},
      {8, {0x1FC9}, {}, {0x1FC8, 0x1FC9}},
      {7, {0x1FC8}, {}, {0x1FC9}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.subOperation);
    EXPECT_EQ(demuxRequest(s.subOperation, 0, s.pids), TRUE);
    EXPECT_EQ(mappedPids(captionPin()), s.caption);
    EXPECT_EQ(mappedPids(dataPin()), s.data);
  }

  const BYTE id = addChannel(0x100);
  ASSERT_NE(id, 0xFF);
  IPin* channelPin = gm().FindDemuxChannel(id)->OutputPin;
  // On a channel 1 maps and 0 unmaps, starting from the 0x100 given when it was added.
  // Sub-operation 2 carries a stream type and no PIDs, and must leave the mapping as it is.
  EXPECT_EQ(demuxRequest(1, id, {0x101}), TRUE);
  EXPECT_EQ(mappedPids(channelPin), (std::vector<ULONG>{0x100, 0x101}));
  EXPECT_EQ(demuxRequest(0, id, {0x100}), TRUE);
  EXPECT_EQ(mappedPids(channelPin), std::vector<ULONG>{0x101});
  EXPECT_EQ(demuxRequest(2, id, {}, 1), TRUE);
  EXPECT_EQ(mappedPids(channelPin), std::vector<ULONG>{0x101});

  // Refusals change nothing: no PIDs, no such channel, an unknown sub-operation or category,
  // no payload, no front graph.
  for (DWORD op : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u}) EXPECT_EQ(demuxRequest(op, id, {}), FALSE) << op;
  // No channel has the id 9, so the valid PIDs in these requests have nowhere to go.
  EXPECT_EQ(demuxRequest(1, 9, {0x102}), FALSE);
  EXPECT_EQ(demuxRequest(0, 9, {0x101}), FALSE);
  EXPECT_EQ(demuxRequest(2, 9, {}, 1), FALSE);
  EXPECT_EQ(demuxRequest(9, id, {0x102}), FALSE);
  // A payload that would be valid in category 3, where it maps 0x140 to the caption pin. If
  // another category reached the demultiplexer with it, the comparison at the end would find that
  // PID.
  DemuxChannelControl payload{4, 0, nullptr, 0, 0};
  std::array<WORD, 1> pid{0x140};
  payload.PidArray = pid.data();
  payload.PidCount = 1;
  for (DWORD category : {0u, 1u, 2u, 4u, 8u, 9u, 10u, 11u, 0xFFFFFFFFu}) {
    MiscellaneousSettingRequest request{category, &payload};
    EXPECT_EQ(QLN_MiscellaneousSetting(&request), FALSE) << category;
  }
  MiscellaneousSettingRequest noPayload{kSettingDemuxChannel, nullptr};
  EXPECT_EQ(QLN_MiscellaneousSetting(&noPayload), FALSE);
  EXPECT_EQ(QLN_MiscellaneousSetting(nullptr), FALSE);
  // Clearing the flag by hand leaves the real pins in place, so a request that slipped past the
  // gate would still show up as a mapping. It is set again before the teardown.
  gm().FrontGraphBuilt = 0;
  EXPECT_EQ(demuxRequest(4, 0, {0x140}), FALSE);
  gm().FrontGraphBuilt = 1;
  EXPECT_EQ(mappedPids(captionPin()), std::vector<ULONG>{});
  EXPECT_EQ(mappedPids(dataPin()), std::vector<ULONG>{0x1FC9});
  EXPECT_EQ(mappedPids(channelPin), std::vector<ULONG>{0x101});
  QLN_TearFilterGraph(1);
}

// No graph is built here; the test switches the two state flags itself and watches which requests
// each of them lets through.
TEST_F(SettingRequests, OtherCategoriesHonourTheirGatesAndFailUntilTheirMethodsExist) {
  gm().FrontGraphBuilt = 1;
  // Accepted and ignored rows need a playable graph.
  for (DWORD op : {21u, 22u, 24u}) EXPECT_EQ(videoWindowRequest(op), FALSE) << op;
  // This flag is the one thing that changes between the two loops, so it alone turns the refusals
  // into successes.
  gm().PlayableGraphBuilt = 1;
  for (DWORD op : {21u, 22u, 24u}) EXPECT_EQ(videoWindowRequest(op), TRUE) << op;
  // With both gates open these sub-operations still fail, so the refusal comes from the
  // sub-operation and not from the state.
  for (DWORD op : {0u, 2u, 9u, 23u, 27u, 1000u}) EXPECT_EQ(videoWindowRequest(op), FALSE) << op;
  // A display change without a video decoder has nothing to rebuild.
  EXPECT_EQ(videoWindowRequest(26), TRUE);
  AudioControl audio{0, -100};
  MiscellaneousSettingRequest audioRequest{kSettingAudio, &audio};
  EXPECT_EQ(QLN_MiscellaneousSetting(&audioRequest), FALSE);
  // The audio request holds a pointer to this payload, so changing the field is enough to send a
  // different sub-operation.
  audio.SubOperation = 2;
  EXPECT_EQ(QLN_MiscellaneousSetting(&audioRequest), FALSE);
  OsdTextControl osd{};
  MiscellaneousSettingRequest osdRequest{kSettingOsdText, &osd};
  EXPECT_EQ(QLN_MiscellaneousSetting(&osdRequest), FALSE);
  gm().FrontGraphBuilt = 0;
  // The playable flag is still set at this point: the row needs the front graph as well, not just
  // the playable one.
  EXPECT_EQ(videoWindowRequest(21), FALSE);
  // Both flags are back at 0 before TearDown, which otherwise would uninitialise a library that
  // believes it has a graph.
  gm().PlayableGraphBuilt = 0;
}

// Shows that a mapping made on a running graph moves real data: one channel and the caption pin
// are pointed at the video PID, and the counters behind them must rise.
TEST_F(SettingRequests, NewMappingsDeliverPacketsFromAFileFedTuner) {
  const auto catalogue = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
  ASSERT_TRUE(catalogue) << "the simulated broadcast is generated by the build";
  const sim::broadcast::CatalogueEntry* entry = nullptr;
  for (const auto& e : catalogue->entries())
    if (e.network == sim::broadcast::Network::DvbT2 && entry == nullptr) entry = &e;
  ASSERT_NE(entry, nullptr);
  // Read from the recording itself, so the test keeps working when the generated broadcast uses
  // other PIDs.
  const DWORD videoPid = firstVideoPid(catalogue->path(*entry));
  ASSERT_NE(videoPid, 0u);
  auto tuner = medialibkit::FileFedBdaTuner::create(catalogue->path(*entry));
  medialibkit::PublishedTuner published(tuner.get(), kTunerName, kTunerPath);

  graphFakes->setNetworkType(DTV_NETWORK_COFDM);
  // This test does not use buildFront(), whose kit tuner would take the place of the file-fed one
  // published under the same name and path.
  QLN_SetMediaDeviceDedicated(kTunerName, kTunerPath);
  ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);
  // A channel on a PID the broadcast does not carry, remapped to the video once running.
  const BYTE id = addChannel(0x1FF0);
  ASSERT_NE(id, 0xFF);
  auto demux = dshow::queryInterface<IOrrelTSDecryptDemux>(
      gm().Components[medialib::indexOf(Component::Demultiplexer)], IID_IOrrelTSDecryptDemux);
  ASSERT_TRUE(demux);
  ASSERT_EQ(demux->SetElementaryStreamSyncPCRPID(sim::broadcast::kPcrPid), S_OK);
  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
  const WORD video = static_cast<WORD>(videoPid);
  // The graph is already running when the empty PID is swapped for the video, so what the decoder
  // receives must have come through the new mapping.
  EXPECT_EQ(demuxRequest(0, id, {0x1FF0}), TRUE);
  EXPECT_EQ(demuxRequest(1, id, {video}), TRUE);
  // The same PID as captions, to the text-stream renderer.
  EXPECT_EQ(demuxRequest(6, 0, {video}), TRUE);

  const auto decoder = outsideFakes->decoders().at(0);
  const auto renderer = outsideFakes->renderers().at(0);
  DWORD received = 0;
  // The minute is an upper limit, not a waiting time: the loop ends as soon as both sides have
  // received something. If it runs out, the two checks below tell which side stayed empty.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while ((received == 0 || renderer->samplesReceived() == 0) && std::chrono::steady_clock::now() < deadline) {
    decoder->GetReceivedDataCounter(&received);
    std::this_thread::yield();
  }
  EXPECT_GT(received, 0u) << "the remapped channel delivers the video";
  EXPECT_GT(renderer->samplesReceived(), 0u) << "the caption pin delivers its new PID";
  EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
  QLN_TearFilterGraph(1);
}

}  // namespace
