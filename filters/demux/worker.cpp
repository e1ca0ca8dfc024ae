#include "filters/demux/worker.h"

#include <cstdio>
#include <utility>

#include "filters/demux/trace.h"
#include "platform/win32/clock.h"
#include "platform/win32/thread.h"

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

bool DemuxWorker::put(const BYTE* data, std::uint32_t length, bool wakeNow) {
  bool wasEmpty = false;
  if (!m_queue.put(data, length, &wasEmpty)) {
    if (length == 0 || !data) return false;
    const std::uint64_t refused = m_refused.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!m_refusing.exchange(true, std::memory_order_relaxed)) {
      char text[160];
      std::snprintf(text, sizeof text, "(DemuxWorker::put) Queue of \"%s\" full: copies refused (%llu so far) !",
                    m_name.c_str(), static_cast<unsigned long long>(refused));
      demuxTrace(text);
    }
    return false;
  }
  m_refusing.store(false, std::memory_order_relaxed);
  if (wasEmpty) {
    if (wakeNow) signalData();
    else m_wakePending.store(true, std::memory_order_relaxed);
  }
  return true;
}

bool DemuxWorker::putEndOfStream(std::uint32_t tag) {
  bool wasEmpty = false;
  if (!m_queue.putEndOfStream(&wasEmpty, tag)) return false;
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
  std::unique_lock<std::mutex> lock(m_lock);
  // A flush the thread has taken up is finished first: run late, it would empty the queue of the
  // data of the new run.
  win32::currentClock().waitUntil(lock, m_flushDone, win32::kNoDeadline, [this] { return !m_flushing; });
  m_flush = false;
  // Nodes queued before the reset (an end of stream sent on the way into the run) still wake the
  // thread. A pending stop is never taken back: the pin is going away.
  m_data = m_queue.count() != 0;
}

void DemuxWorker::signalFlush() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_flush = true;
    m_flushMark = m_queue.mark();
  }
  m_wake.notify_one();
}

std::optional<std::uint64_t> DemuxWorker::takeFlushSignal() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!std::exchange(m_flush, false)) return std::nullopt;
  m_flushing = true;
  return m_flushMark;
}

void DemuxWorker::flushNow() {
  m_queue.clear();
  if (m_flushExtra) m_flushExtra();
}

void DemuxWorker::flushBefore(std::uint64_t mark) {
  m_queue.dropBefore(mark);
  if (m_flushExtra) m_flushExtra();
}

void DemuxWorker::answerFlush(std::uint64_t mark) {
  flushBefore(mark);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_flushing = false;
  }
  m_flushDone.notify_all();
}

// A worker whose queue is half full or more is falling behind its producer: it takes the next node
// at once rather than hand the processor away. Beside busy processes a yield gives the processor up
// for a whole time slice, and a video pin yields after every packet: it fell ever further behind,
// its queue full and every further copy refused, and no picture came for minutes.
bool DemuxWorker::behind() { return m_queue.count() * 2 >= m_queue.capacity(); }

// Woken by data queued, flush or stop; ends on stop.
void DemuxWorker::run() {
  for (;;) {
    if (auto node = m_queue.take()) {
      // A flush signalled before this node was taken: the node goes with the rest when it was
      // queued before the signal, and is the first of the data after it otherwise.
      if (const auto mark = takeFlushSignal()) {
        demuxTrace("Initial Data Queue(1) !");
        answerFlush(*mark);
        if (node->sequence < *mark) continue;
      }
      const bool yield = m_process(*node);
      node.reset();
      std::optional<std::uint64_t> flush = takeFlushSignal();
      bool stop = false;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        stop = std::exchange(m_stop, false);
      }
      if (flush) {
        demuxTrace("Initial Data Queue(1) !");
        answerFlush(*flush);
      }
      if (stop) {
        demuxTrace("Stop Work Thread(1) !");
        if (!flush) flushNow();
        return;
      }
      if (yield && !behind()) Sleep(0);
      continue;
    }
    enum { Data, Flush, Stop } what = Data;
    std::uint64_t mark = 0;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      win32::currentClock().waitUntil(lock, m_wake, win32::kNoDeadline, [this] { return m_data || m_flush || m_stop; });
      if (m_data) {
        m_data = false;
        what = Data;
      } else if (m_flush) {
        m_flush = false;
        m_flushing = true;
        mark = m_flushMark;
        what = Flush;
      } else {
        m_stop = false;
        what = Stop;
      }
    }
    switch (what) {
      case Data:
        demuxTrace(m_commandText.load(std::memory_order_relaxed));
        break;
      case Flush:
        demuxTrace("Initial Data Queue(2) !");
        answerFlush(mark);
        break;
      case Stop:
        demuxTrace("Stop Work Thread(2) !");
        flushNow();
        return;
    }
  }
}

}  // namespace demux
