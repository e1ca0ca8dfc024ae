// CStreamDataQueue: the bounded first-in-first-out list of owned copies that joins the filter's
// threads. A full queue (or a failed allocation) refuses the copy: a lagging consumer loses data
// rather than stall the thread that feeds it. The end of the stream travels through the same
// list as a marker behind the data, so the consumer meets it after the last copy; a marker is
// never refused for want of room.
//
// Nodes the consumer is done with are kept for the producer's next copies (up to a bound), so
// the steady stream of 188-byte copies between two threads does not go through the heap, whose
// locks the two threads would otherwise fight over for every packet.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/win32/types.h"

namespace demux {

class CStreamDataQueue {
 public:
  // One copy; the bytes follow the node in the same allocation.
  struct Node {
    Node* next;
    std::uint32_t length;  // for the end-of-stream marker, the tag it was queued with
    std::uint32_t capacity;  // bytes the allocation holds after the node
    bool endOfStream;
    std::uint64_t sequence;  // its place among every node the queue has taken in
    BYTE* data() { return reinterpret_cast<BYTE*>(this + 1); }
    bool isEndOfStream() const { return endOfStream; }
  };
  // Gives a taken node back to its queue's store, or to the heap when it has no queue.
  struct NodeRelease {
    CStreamDataQueue* queue = nullptr;
    void operator()(Node* node) const {
      if (queue) queue->recycle(node);
      else CStreamDataQueue::release(node);
    }
  };
  using NodePtr = std::unique_ptr<Node, NodeRelease>;

  explicit CStreamDataQueue(std::uint32_t capacity) : m_capacity(capacity) {}
  ~CStreamDataQueue();
  CStreamDataQueue(const CStreamDataQueue&) = delete;
  CStreamDataQueue& operator=(const CStreamDataQueue&) = delete;

  // Copies `length` bytes in at the tail. False (nothing changed) when the queue is full, the
  // length is 0 or memory runs out. `wasEmpty` tells whether the queue was empty before.
  bool put(const BYTE* data, std::uint32_t length, bool* wasEmpty);
  // Appends the end-of-stream marker, whatever the count, with a tag for the consumer. False only
  // when memory runs out.
  bool putEndOfStream(bool* wasEmpty, std::uint32_t tag = 0);
  // Takes every end-of-stream marker out (a flush cancels an end of stream not yet passed on);
  // the data stays.
  void removeEndOfStream();
  // The head node, or null when the queue is empty.
  NodePtr take();
  static void release(Node* node);
  void clear();
  // The sequence number the next node will carry: a flush that drops what came before a moment
  // keeps it and drops the nodes below it (dropBefore), so data queued after it is kept.
  std::uint64_t mark();
  void dropBefore(std::uint64_t mark);
  std::uint32_t count();
  std::uint32_t capacity() const { return m_capacity; }

 private:
  // Copies up to this size are made under the lock in one go; larger ones outside it.
  static constexpr std::uint32_t kSmallCopy = 256;
  // Bytes of spare nodes kept per queue.
  static constexpr std::size_t kMaxSpareBytes = 512 * 1024;

  static Node* allocate(std::uint32_t capacity);
  Node* spareFor(std::uint32_t length);  // lock held; null when none fits
  void recycle(Node* node);
  void append(Node* node, bool* wasEmpty);  // lock held

  std::mutex m_lock;
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
  std::uint32_t m_count = 0;
  std::uint64_t m_nextSequence = 0;
  const std::uint32_t m_capacity;
  Node* m_spare = nullptr;
  std::size_t m_spareBytes = 0;
};

}  // namespace demux
