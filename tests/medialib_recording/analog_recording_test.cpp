// Recording the analog TV graph on a simulated capture card through the exports: MPEG A/V (the
// AVI decompressor, MPEG-2 video and MP3 encoders, MPEG-2 multiplexer and the standard file
// writer behind the tees) and ASF (the ASF writer behind the tees, on the first system profile the
// kit's profile manager offers, set to 600 x 400 at 30 frames per second). The card delivers a
// picture and its sound at each frame period of the virtual clock.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "medialib/quillon.h"
#include "platform/com/com.h"
#include "platform/win32/clock.h"
#include "platform/win32/path.h"
#include "tests/common/built_path.h"
#include "tests/medialib_analog/analog_kit.h"
#include "tests/medialib_kit/file_probe.h"
#include "tests/medialib_kit/wm_profile_fake.h"

namespace {

using medialibkit::durationOf;

namespace fs = std::filesystem;

std::string ffprobe(const fs::path& p) {
  return medialibkit::ffprobe(p, "format=duration:stream=codec_name,width,height");
}

class AnalogRecording : public analogkit::AnalogGraphTest {
 protected:
  void SetUp() override {
    for (const char* plugin : {ENCODERS_PLUGIN, MUX_PLUGIN, ASF_PLUGIN})
      ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
    AnalogGraphTest::SetUp();
    folder = fs::temp_directory_path() / ("analog_recording_" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    AnalogGraphTest::TearDown();
    fs::remove_all(folder);
  }

  // Moves the card on by one frame and waits (in real time, a minute at most) until it delivered.
  void nextFrame() {
    const auto before = board().picturesDelivered();
    clock.advance(simanalog::kFramePeriod);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (board().picturesDelivered() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_GT(board().picturesDelivered(), before);
  }

  win32::VirtualClock clock;
  win32::ScopedClock useClock{clock};
  fs::path folder;
};

TEST_F(AnalogRecording, MpegAvAndAsfRecordingsHoldBothStreamsForTheirDuration) {
  std::optional<medialibkit::FakeWmProfileManager> profiles(std::in_place, 30);
  buildMain();
  AnalogDeviceConfig c{0, 4, 1, 1, 0};
  ASSERT_EQ(QLN_ATVDevicePreconfig(&c), TRUE);
  ASSERT_EQ(QLN_ATVTuneChannelNumber(7), TRUE);
  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);

  struct Case {
    const char* file;
    std::function<BOOL(LPCWSTR)> start;
    BOOL (*stop)();
    const char* video;
    const char* audio;
    bool builtInProfiles;  // the platform's own profile table instead of the kit's manager
  };
  const Case cases[] = {
      {"tv.mpg", [](LPCWSTR name) { return QLN_StartRecordMpegAV(name, 0); }, &QLN_StopRecordMpegAV,
       "codec_name=mpeg2video|width=720|height=480", "codec_name=mp3", false},
      {"tv.asf", [](LPCWSTR name) { return QLN_StartRecordASFAV(name); }, &QLN_StopRecordASFAV,
       "codec_name=wmv2|width=600|height=400", "codec_name=wmav2", false},
      {"builtin.asf", [](LPCWSTR name) { return QLN_StartRecordASFAV(name); }, &QLN_StopRecordASFAV,
       "codec_name=wmv2|width=600|height=400", "codec_name=wmav2", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    if (k.builtInProfiles) profiles.reset();
    const std::u16string name = win32::platformPath((folder / k.file).string());
    ASSERT_EQ(k.start(name.c_str()), TRUE);
    for (int frame = 0; frame < 60; ++frame) nextFrame();
    ASSERT_EQ(k.stop(), TRUE);
    const std::string probe = ffprobe(folder / k.file);
    EXPECT_NE(probe.find(k.video), std::string::npos) << probe;
    EXPECT_NE(probe.find(k.audio), std::string::npos) << probe;
    EXPECT_NEAR(durationOf(probe), 2.0, 0.4) << probe;
  }
  EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
}

}  // namespace
