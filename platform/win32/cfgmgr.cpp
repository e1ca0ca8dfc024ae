/*
 * Answers the wait for starting devices through a function that another layer sets, next to an
 * atomic setting for device listings.
 */
#include "platform/win32/cfgmgr.h"

#include <atomic>

#include "platform/win32/status.h"

namespace win32 {
namespace {

std::atomic<bool> g_listingsWait{true};
std::atomic<PendingStartsWait> g_pendingStartsWait{nullptr};

}  // namespace

bool setDeviceListingsWaitForStarts(bool wait) { return g_listingsWait.exchange(wait); }

bool deviceListingsWaitForStarts() { return g_listingsWait.load(); }

void setPendingStartsWait(PendingStartsWait wait) { g_pendingStartsWait.store(wait); }

}  // namespace win32

DWORD CM_WaitNoPendingInstallEvents(DWORD dwTimeout) {
  // Loaded once, so the null test and the call use the same pointer.
  const win32::PendingStartsWait wait = win32::g_pendingStartsWait.load();
  return wait ? wait(dwTimeout) : WAIT_OBJECT_0;
}
