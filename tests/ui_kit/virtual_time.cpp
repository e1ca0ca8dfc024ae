/*
 * Drives the interface loop in tests, on a clock moved by hand or in real time. advance() and
 * stall() both move the clock, tell the timers, then pump; only advance() stops at due times on
 * the way. Nested drivers each save the current one and put it back, so they must end in reverse
 * order.
 */
#include "tests/ui_kit/virtual_time.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "platform/ui/message.h"
#include "platform/ui/timer.h"

namespace uikit {
namespace {
VirtualTime* g_current = nullptr;
}

VirtualTime::VirtualTime() : previous_(g_current) {
  ui::ensureApplication();
  g_current = this;
  ui::timerClockMoved();
}

VirtualTime::~VirtualTime() {
  g_current = previous_;
}

VirtualTime* VirtualTime::current() { return g_current; }

SYSTEMTIME localTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  // The round trip through a file time fills in the weekday (a date that is none stays as given).
  FILETIME ft{};
  if (SystemTimeToFileTime(&t, &ft)) FileTimeToSystemTime(&ft, &t);
  return t;
}

// A failed conversion returns here with the clock unmoved; the caller runs on.
void setLocalTime(win32::VirtualClock& clock, const SYSTEMTIME& local) {
  FILETIME l, utc;
  ASSERT_TRUE(SystemTimeToFileTime(&local, &l));
  ASSERT_TRUE(LocalFileTimeToFileTime(&l, &utc));
  clock.setSystemTime(win32::fileTimeValue(utc));
}

void VirtualTime::pump() { pumpLoop(); }

void pumpLoop() {
  ui::ensureApplication();
  // Bounded: a procedure that keeps posting work would otherwise hold the test forever.
  for (int round = 0; round < 1000; ++round) {
    QCoreApplication::processEvents();
    // Both run each round; Qt's own events are not counted.
    const int done = ui::dispatchDueTimers() + ui::dispatchQueued();
    if (done == 0) return;
  }
}

void VirtualTime::advance(std::int64_t ms) {
  // Fixed before anything is dispatched, so a nested advance counts towards it: 30 ms spent inside
  // advance(100) still ends at 100.
  const std::int64_t target = clock_.monotonic() + ms * win32::kTicksPerMs;
  pump();
  for (;;) {
    const std::int64_t now = clock_.monotonic();
    if (now >= target) break;
    const std::int64_t next = std::min(ui::nextTimerDue(), target);
    // An overdue timer leaves the clock where it is, never back.
    if (next > now) clock_.advance(next - now);
    ui::timerClockMoved();
    pump();
  }
}

void VirtualTime::stall(std::int64_t ms) {
  clock_.advanceMs(ms);
  ui::timerClockMoved();
  pump();
}

bool runLoopUntil(const std::function<bool()>& done, int seconds) {
  QDeadlineTimer deadline(seconds * 1000);
  // Asked before the deadline, so a condition that already holds succeeds even with 0 seconds.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace uikit
