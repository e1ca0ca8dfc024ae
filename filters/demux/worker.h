// The worker thread behind each pin of the filter: it takes its pin's queue empty, hands each
// node to the pin, and answers the pin's flush and stop signals. Three auto-reset signals (data
// queued, flush, stop) wake it, looked at in that order.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "filters/demux/stream_data_queue.h"
#include "platform/win32/status.h"

namespace demux {

class DemuxWorker {
 public:
  // `process` handles one node and says whether the thread should yield the processor after it;
  // `flushExtra` is what the pin does besides emptying its queue on a flush.
  using Process = std::function<bool(CStreamDataQueue::Node& node)>;
  using FlushExtra = std::function<void()>;

  explicit DemuxWorker(std::uint32_t capacity) : m_queue(capacity) {}
  ~DemuxWorker() { stop(); }
  DemuxWorker(const DemuxWorker&) = delete;
  DemuxWorker& operator=(const DemuxWorker&) = delete;

  // Starts the thread; E_FAIL when it cannot be started.
  HRESULT start(Process process, FlushExtra flushExtra);
  // Signals stop and waits for the thread to end (the queue is emptied on the way out).
  void stop();

  // Copies data into the queue and wakes the thread when the queue was empty. False when the
  // queue refused the copy.
  bool put(const BYTE* data, std::uint32_t length);
  void signalData() { signal(m_data); }
  void signalFlush() { signal(m_flush); }
  void resetSignals();
  CStreamDataQueue& queue() { return m_queue; }

 private:
  void signal(bool& flag);
  void run();
  void flushNow();

  CStreamDataQueue m_queue;
  Process m_process;
  FlushExtra m_flushExtra;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_data = false;
  bool m_flush = false;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace demux
