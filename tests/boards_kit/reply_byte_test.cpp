// Every deliverable on a bridge that does not echo the command's sequence number in byte 1 of its
// replies (it sends a constant there): the driver does not look at that byte, so the device still
// starts, tunes its first tuner to the channel on air, locks and streams.
#include <gtest/gtest.h>

#include "sim/bridge/bridge_model.h"
#include "tests/boards_kit/tuner_path.h"

namespace boardskit {
namespace {

using tuner_path::Path;
using tuner_path::checkRun;

class ConstantReplyByte : public tuner_path::PathsTest<1> {
 protected:
  void beforePlug() override {
    sim::BridgeModel* bridge = board_->bridgeModel();
    ASSERT_NE(bridge, nullptr);
    bridge->setReplyByte1(0xA5);
  }
};

TEST_P(ConstantReplyByte, TheDeviceStartsTunesAndStreams) {
  const BoardDeliverable& d = GetParam();
  Path& path = paths_[0];
  path.start(bindTuner());
  ASSERT_EQ(path.tune(d.onAirKHz.at(0), d.bandwidthMHz), S_OK);
  sleepMs(2000);  // the driver's statistics refresh
  EXPECT_TRUE(path.statistics().locked);
  const std::size_t from = path.samples();
  path.sink->waitForSamples(from + 3);
  const tuner_path::RunCheck run = checkRun(path.sink->samples(from));
  EXPECT_GE(run.packets, 3u * 188);
  EXPECT_TRUE(run.allSynced);
  EXPECT_EQ(run.discontinuities, 0);
  EXPECT_EQ(board_->bridgeModel()->protocolErrors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Boards, ConstantReplyByte, allDeliverables(), deliverableName);

}  // namespace
}  // namespace boardskit
