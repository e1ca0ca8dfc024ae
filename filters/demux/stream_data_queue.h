// CStreamDataQueue: the bounded first-in-first-out list of owned copies that joins the filter's
// threads. A full queue (or a failed allocation) drops the copy without a word: a lagging
// consumer loses data rather than stall the thread that feeds it.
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
    std::uint32_t length;
    BYTE* data() { return reinterpret_cast<BYTE*>(this + 1); }
  };
  struct NodeRelease {
    void operator()(Node* node) const { CStreamDataQueue::release(node); }
  };
  using NodePtr = std::unique_ptr<Node, NodeRelease>;

  explicit CStreamDataQueue(std::uint32_t capacity) : m_capacity(capacity) {}
  ~CStreamDataQueue() { clear(); }
  CStreamDataQueue(const CStreamDataQueue&) = delete;
  CStreamDataQueue& operator=(const CStreamDataQueue&) = delete;

  // Copies `length` bytes in at the tail. False (nothing changed) when the queue is full, the
  // length is 0 or memory runs out. `wasEmpty` tells whether the queue was empty before.
  bool put(const BYTE* data, std::uint32_t length, bool* wasEmpty);
  // The head node, or null when the queue is empty.
  NodePtr take();
  static void release(Node* node);
  void clear();
  std::uint32_t count();
  std::uint32_t capacity() const { return m_capacity; }

 private:
  std::mutex m_lock;
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
  std::uint32_t m_count = 0;
  const std::uint32_t m_capacity;
};

}  // namespace demux
