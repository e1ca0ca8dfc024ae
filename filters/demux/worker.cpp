#include "filters/demux/worker.h"

#include <utility>

#include "platform/win32/clock.h"

namespace demux {

HRESULT DemuxWorker::start(Process process, FlushExtra flushExtra) {
  m_process = std::move(process);
  m_flushExtra = std::move(flushExtra);
  try {
    m_thread = win32::startClockThread([this] { run(); });
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

void DemuxWorker::stop() {
  if (!m_thread.joinable()) return;
  signal(m_stop);
  m_thread.join();
}

bool DemuxWorker::put(const BYTE* data, std::uint32_t length) {
  bool wasEmpty = false;
  if (!m_queue.put(data, length, &wasEmpty)) return false;
  if (wasEmpty) signalData();
  return true;
}

void DemuxWorker::signal(bool& flag) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    flag = true;
  }
  m_wake.notify_one();
}

void DemuxWorker::resetSignals() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_data = m_flush = false;
  // A pending stop is never taken back: the pin is going away.
}

void DemuxWorker::flushNow() {
  m_queue.clear();
  if (m_flushExtra) m_flushExtra();
}

// Woken by data queued, flush or stop; ends on stop.
void DemuxWorker::run() {
  for (;;) {
    if (auto node = m_queue.take()) {
      const bool yield = m_process(*node);
      node.reset();
      bool flush = false;
      bool stop = false;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        flush = std::exchange(m_flush, false);
        stop = std::exchange(m_stop, false);
      }
      if (flush) flushNow();
      if (stop) {
        if (!flush) flushNow();
        return;
      }
      if (yield) std::this_thread::yield();
      continue;
    }
    enum { Data, Flush, Stop } what = Data;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      win32::currentClock().waitUntil(lock, m_wake, win32::kNoDeadline, [this] { return m_data || m_flush || m_stop; });
      if (m_data) {
        m_data = false;
        what = Data;
      } else if (m_flush) {
        m_flush = false;
        what = Flush;
      } else {
        m_stop = false;
        what = Stop;
      }
    }
    if (what == Flush) flushNow();
    if (what == Stop) {
      flushNow();
      return;
    }
  }
}

}  // namespace demux
