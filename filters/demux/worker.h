// The worker thread behind each pin of the filter: it takes its pin's queue empty, hands each
// node to the pin, and answers the pin's flush and stop signals. Three auto-reset signals (data
// queued, flush, stop) wake it, looked at in that order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "filters/demux/stream_data_queue.h"
#include "platform/win32/status.h"

namespace demux {

class DemuxWorker {
 public:
  // `process` handles one node and says whether the thread should yield the processor after it
  // (it does not while its queue is half full or more: it is falling behind);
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
  // queue refused the copy; every refusal is counted, and the first of a run of refusals is
  // traced with the pin's name, so a lagging consumer's loss never goes unseen.
  bool put(const BYTE* data, std::uint32_t length) { return put(data, length, true); }
  // The same without waking the thread: a producer that hands over many copies in a row wakes
  // it once at the end with wakeIfPending (one wake per input sample, not one per packet).
  bool putDeferred(const BYTE* data, std::uint32_t length) { return put(data, length, false); }
  void wakeIfPending() {
    if (m_wakePending.exchange(false, std::memory_order_relaxed)) signalData();
  }
  // Queues the end-of-stream marker (with a tag for the consumer) behind the data already queued
  // and wakes the thread. False only when memory runs out.
  bool putEndOfStream(std::uint32_t tag = 0);
  // A flush cancels an end of stream still in the queue.
  void dropEndOfStream() { m_queue.removeEndOfStream(); }
  void signalData() { signal(m_data); }
  // Drops what is queued now (and the pin's half-built work): copies queued after the signal, even
  // before the thread looks at it, are kept.
  void signalFlush();
  // Clears the data and flush signals, after a flush the thread has already taken up is done; a
  // queue that still holds nodes keeps its data signal.
  void resetSignals();
  CStreamDataQueue& queue() { return m_queue; }
  // Names the pin in the trace.
  void setName(std::string name) { m_name = std::move(name); }
  // What the thread traces when data wakes it: the fixed outputs' "Receive New Command(Real Live
  // Data) !", a data pin's by its major type. A string literal (kept, not copied).
  void setCommandText(const char* text) { m_commandText.store(text, std::memory_order_relaxed); }
  // Copies the queue has refused since the worker was made.
  std::uint64_t refusedCount() const { return m_refused.load(std::memory_order_relaxed); }

 private:
  bool put(const BYTE* data, std::uint32_t length, bool wakeNow);
  void signal(bool& flag);
  void run();
  bool behind();
  // Empties the queue (a stop), or drops the nodes below `mark` (a flush).
  void flushNow();
  void flushBefore(std::uint64_t mark);
  // Drops what the flush signal found queued and says it is done.
  void answerFlush(std::uint64_t mark);
  // A flush signal not yet taken up: takes it up and gives its mark.
  std::optional<std::uint64_t> takeFlushSignal();

  CStreamDataQueue m_queue;
  Process m_process;
  FlushExtra m_flushExtra;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_data = false;
  bool m_flush = false;
  bool m_stop = false;
  bool m_flushing = false;  // a flush signal taken up and not yet answered
  std::uint64_t m_flushMark = 0;  // the queue's mark at the latest flush signal
  std::condition_variable m_flushDone;
  std::thread m_thread;
  std::string m_name;
  std::atomic<std::uint64_t> m_refused{0};
  std::atomic<bool> m_refusing{false};  // the last put was refused
  std::atomic<bool> m_wakePending{false};
  std::atomic<const char*> m_commandText{"Receive New Command(Real Live Data) !"};
};

}  // namespace demux
