// The share of the per-user host's bounds on its own: what it keeps of a program once the
// program's connections have ended, in the order the host ends them (its socket let go, its
// session left with what it held, then the connection's count and its thread given back).
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/devices/host_server.h"
#include "platform/devices/host_share.h"

namespace {

// A program holding the bytes of one open handle on its connection, which the host ends as its
// own (program gone) or as a killed program's: the handle's charge is given back only when its
// session is left, after the share has let the socket go.
TEST(HostShare, AProgramIsForgottenOnceItsLastConnectionHasEndedWhetherItClosedItsHandlesOrWasKilled) {
  struct Case {
    const char* ends;
    bool killed;  // its handles still open when its socket is let go
  };
  for (const Case k : {Case{"having closed its handles", false}, Case{"killed with a handle open", true}}) {
    SCOPED_TRACE(k.ends);
    devices::HostShare share{devices::HostLimits{}};
    constexpr pid_t kProgram = 4242;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int before = share.programs();
    ASSERT_TRUE(share.takeConnection(kProgram, pair[0]));
    devices::Charge handle(share.account(kProgram), devices::HostLimits{}.handleBytes);
    ASSERT_TRUE(handle.ok());
    EXPECT_EQ(share.programs(), before + 1);
    ::close(pair[1]);  // the program goes
    if (!k.killed) handle.reset();
    share.connectionClosing(kProgram, pair[0]);
    ::close(pair[0]);
    handle.reset();  // its session left
    share.connectionEnded(kProgram);
    share.threadEnded();
    EXPECT_EQ(share.programs(), before);
    EXPECT_EQ(share.bytes(), 0);
    EXPECT_EQ(share.connections(), 0);
    EXPECT_EQ(share.threads(), 0);
  }
}

}  // namespace

namespace {

// A charge is counted only once it fits: a program whose charges never fit (it holds most of the
// host's bytes and asks for more) never makes another's charge, which fits, fail for a moment.
TEST(HostShare, AChargeThatDoesNotFitIsNeverCountedAgainstAnotherProgram) {
  devices::HostLimits limits;
  limits.bytes = 8 << 20;
  limits.bytesPerProgram = 8 << 20;
  devices::HostShare share{limits};
  const auto runaway = share.account(1);
  const auto other = share.account(2);
  // Held: 6 MiB. Asked again and again: 1.9 MiB more, past the host's seven eighths for a program
  // that holds that much. The other's 256 KiB always fit (6.25 MiB in all), but not beside the
  // runaway's 1.9 MiB were those counted for a moment.
  const devices::Charge held(runaway, 6 << 20);
  ASSERT_TRUE(held.ok());
  std::atomic<bool> done{false};
  std::atomic<long> runawayCharged{0};
  std::thread asking([&] {
    while (!done)
      if (runaway->charge(1900 << 10)) {
        ++runawayCharged;
        runaway->release(1900 << 10);
      }
  });
  long refused = 0;
  for (int i = 0; i < 200000; ++i) {
    if (other->charge(256 << 10)) other->release(256 << 10);
    else ++refused;
  }
  done = true;
  asking.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(runawayCharged, 0);
  EXPECT_EQ(share.bytes(), 6 << 20);
}

}  // namespace

namespace {

// A program's plugs are the share's like its other takings: each device it adds holds one for as
// long as the device is listed (the devices layer keeps it, the share may be gone by then), and
// past its bound none is given.
TEST(HostShare, AProgramsPlugsAreTakenOfTheShareAndGivenBackWhenTheirDevicesGo) {
  devices::HostLimits limits;
  limits.plugsPerProgram = 2;
  std::shared_ptr<void> kept;
  {
    devices::HostShare share{limits};
    constexpr pid_t kProgram = 77;
    const devices::PlugBounds bounds = share.plugBounds(kProgram);
    std::shared_ptr<void> first = bounds.takePlug();
    kept = bounds.takePlug();
    ASSERT_TRUE(first && kept);
    EXPECT_FALSE(bounds.takePlug()) << "past the program's bound";
    EXPECT_EQ(share.plugs(kProgram), 2);
    first.reset();  // its device is no longer listed
    EXPECT_EQ(share.plugs(kProgram), 1);
    EXPECT_TRUE(share.plugBounds(kProgram).takePlug()) << "given back, taken again (and given back at once)";
    EXPECT_EQ(share.plugs(kProgram), 1);
  }
  kept.reset();  // a device listed past the host's serving gives its plug back to no one
}

}  // namespace

namespace {

// The frames queued at a program's pins are the share's like its other takings: each pin keeps at
// most its bound, each frame counts as its program's (and its bytes on the program's account), and
// a program whose frames and bytes are all given back is forgotten.
TEST(HostShare, APinsQueuedFramesAreTakenOfTheShareBoundedPerPinAndCountedAsTheirPrograms) {
  devices::HostLimits limits;
  limits.framesPerPin = 4;
  devices::HostShare share{limits};
  constexpr pid_t kRunaway = 11, kOther = 12;
  const int before = share.programs();
  auto first = share.pinFrames(kRunaway);
  auto second = share.pinFrames(kRunaway);
  auto others = share.pinFrames(kOther);
  ASSERT_TRUE(first->take(100, 3));
  EXPECT_FALSE(first->take(100, 2)) << "past the pin's bound";
  ASSERT_TRUE(first->take(100, 1));
  EXPECT_FALSE(first->take(1, 1));
  ASSERT_TRUE(second->take(10, 4)) << "each pin has a bound of its own";
  ASSERT_TRUE(others->take(1000, 2));
  EXPECT_EQ(share.frames(kRunaway), 8);
  EXPECT_EQ(share.frames(kOther), 2);
  EXPECT_EQ(share.frames(), 10);
  EXPECT_EQ(share.account(kRunaway)->bytes(), 4 * 100 + 4 * 10);
  EXPECT_EQ(share.bytes(), 4 * 100 + 4 * 10 + 2 * 1000);
  // Frames passed on make room at their pin.
  first->give(100, 1);
  EXPECT_EQ(first->frames(), 3);
  EXPECT_TRUE(first->take(100, 1));
  // A frame past the program's bytes is refused though its pin has room.
  limits.bytesPerProgram = 1000;
  devices::HostShare small{limits};
  auto tight = small.pinFrames(kRunaway);
  EXPECT_TRUE(tight->take(400, 2));
  EXPECT_FALSE(tight->take(400, 1));
  EXPECT_EQ(small.frames(kRunaway), 2);
  tight->give(400, 2);
  EXPECT_EQ(small.frames(), 0);
  EXPECT_EQ(small.bytes(), 0);
  // All given back: the programs hold nothing and are forgotten.
  first->give(100, 4);
  second->give(10, 4);
  others->give(1000, 2);
  EXPECT_EQ(share.frames(), 0);
  EXPECT_EQ(share.bytes(), 0);
  EXPECT_EQ(share.programs(), before);
}

}  // namespace
