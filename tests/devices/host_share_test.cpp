// The share of the per-user host's bounds on its own: what it keeps of a program once the
// program's connections have ended, in the order the host ends them (its socket let go, its
// session left with what it held, then the connection's count and its thread given back).
#include <sys/socket.h>
#include <unistd.h>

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
    devices::Charge handle(share.account(kProgram), devices::kHandleBytes);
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
