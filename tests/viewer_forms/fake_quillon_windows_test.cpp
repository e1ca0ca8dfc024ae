// FakeQuillon's exports as the windows call them through the import table: the scripted network
// type and device presence, the channel status, the file's time, seeks and speeds with their
// values, and the video-window sub-operations failing one at a time.
#include "tests/viewer_kit/fake_quillon_windows.h"

#include <gtest/gtest.h>

#include "tests/viewer_kit/fake_quillon.h"
#include "viewer/core/quillon_imports.h"

namespace {

// Binds the viewer's QLN_ imports to the fake's table, so the cases call through the same pointers
// the windows use. Unbinding happens in TearDown, while the two fakes that own the table and the
// scripted values still exist.
class FakeQuillonWindowExports : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(viewer::BindQuillonImports(quillon.table(), u"Quillon")); }
  void TearDown() override { viewer::UnbindQuillonImports(); }
  viewerkit::FakeQuillon quillon;
  viewerkit::FakeQuillonWindows windows;
};

TEST_F(FakeQuillonWindowExports, QueriesAnswerAsScripted) {
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 18);
  EXPECT_EQ(viewer::QLN_CheckDigitalTVNetworkType(), 18u) << "no graph";
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 0);
  EXPECT_EQ(viewer::QLN_CheckMediaDeviceDedicatedExist(0, u"name", u"path"), FALSE);

  TuningChannelStatus status{};
  // The second value is the demodulator lock and the third the strength, so the checks below
  // expect 0 and 30.
  windows.channelStatus = {1, 0, 30, 20};
  ASSERT_TRUE(viewer::QLN_DTVObtainChannelStatus(&status));
  EXPECT_EQ(status.DemodulatorLock, 0u);
  EXPECT_EQ(status.Strength, 30u);
  quillon.fail("QLN_DTVObtainChannelStatus");
  EXPECT_FALSE(viewer::QLN_DTVObtainChannelStatus(&status));

  LONGLONG total = 0;
  // A total time still at its default makes the query fail; the value set next is too large for 32
  // bits, so a truncated result would show.
  EXPECT_FALSE(viewer::QLN_GetPlayMediaFileTotalTimeFormatUnit(&total)) << "no file";
  windows.fileTotalTime = 36'000'000'000LL;
  ASSERT_TRUE(viewer::QLN_GetPlayMediaFileTotalTimeFormatUnit(&total));
  EXPECT_EQ(total, 36'000'000'000LL);
}

TEST_F(FakeQuillonWindowExports, SeeksAndSpeedsAreLoggedWithTheirValues) {
  // The position travels as two DWORDs, low half first: 5 and 1 here, which recombine to
  // 4294967301. Swapped halves would log 21474836481.
  const LONGLONG position = 0x1'0000'0005LL;
  viewer::QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition(static_cast<DWORD>(position),
                                                            static_cast<DWORD>(position >> 32));
  EXPECT_TRUE(viewer::QLN_SetPlayMediaFileTransmitSpeed(2.0));
  // A call scripted to fail is still logged, which is why "speed -4" appears in the expected list.
  quillon.fail("QLN_SetPlayMediaFileTransmitSpeed");
  EXPECT_FALSE(viewer::QLN_SetPlayMediaFileTransmitSpeed(-4.0));
  EXPECT_EQ(quillon.detailsOf("QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition"),
            (std::vector<std::string>{"position 4294967301"}));
  EXPECT_EQ(quillon.detailsOf("QLN_SetPlayMediaFileTransmitSpeed"), (std::vector<std::string>{"speed 2", "speed -4"}));
}

TEST_F(FakeQuillonWindowExports, VideoWindowSubOperationsAreLoggedAndFailOneAtATime) {
  VideoWindowControl control{};
  MiscellaneousSettingRequest request{kSettingVideoWindow, &control};
  control.Window = reinterpret_cast<HWND>(0x10);
  // Only sub-operation 1 is made to fail, so 0 before it and 2 after it must still succeed.
  quillon.failSetting(kSettingVideoWindow, 1);
  control.SubOperation = 0;
  EXPECT_TRUE(viewer::QLN_MiscellaneousSetting(&request));
  control.SubOperation = 1;
  control.Maximize = 1;
  EXPECT_FALSE(viewer::QLN_MiscellaneousSetting(&request));
  // The same control is reused with Maximize still 1, yet the entry for sub-operation 2 names the
  // captions alone: an entry carries its own sub-operation's value.
  control.SubOperation = 2;
  control.RefreshCaptions = 1;
  EXPECT_TRUE(viewer::QLN_MiscellaneousSetting(&request));
  control.SubOperation = 8;
  EXPECT_TRUE(viewer::QLN_MiscellaneousSetting(&request)) << "other sub-operations stay FakeQuillon's";
  EXPECT_EQ(quillon.detailsOf("QLN_MiscellaneousSetting"),
            (std::vector<std::string>{"cat 5 sub 0 window", "cat 5 sub 1 window maximize 1",
                                      "cat 5 sub 2 window captions 1", "cat 5 sub 8 window"}));
}

}  // namespace
