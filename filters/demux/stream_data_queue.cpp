/*
 * A mutex guards a linked list of queued nodes and a second list of spare ones. put fills a spare
 * or new node and appends it; take hands the head out in a smart pointer whose deleter returns it
 * to the spares. Each appended node gets a rising sequence number, which lets mark and dropBefore
 * cut the list at a chosen moment.
 */
#include "filters/demux/stream_data_queue.h"

#include <cstring>
#include <new>

namespace demux {

CStreamDataQueue::~CStreamDataQueue() {
  // clear moves queued nodes to the spares, so the spares are freed after it. Nodes already taken
  // point back to this queue and must be given back before it is destroyed.
  clear();
  while (m_spare) {
    Node* next = m_spare->next;
    release(m_spare);
    m_spare = next;
  }
}

CStreamDataQueue::Node* CStreamDataQueue::allocate(std::uint32_t capacity) {
  void* block = ::operator new(sizeof(Node) + capacity, std::nothrow);
  if (!block) return nullptr;
  return new (block) Node{nullptr, 0, capacity, false, 0};
}

CStreamDataQueue::Node* CStreamDataQueue::spareFor(std::uint32_t length) {
  Node* node = m_spare;
  if (!node) return nullptr;
  m_spare = node->next;
  m_spareBytes -= node->capacity;
  node->next = nullptr;
  if (node->capacity >= length) return node;
  // The copies grew: spares of the old size would only linger.
  release(node);
  return nullptr;
}

bool CStreamDataQueue::put(const BYTE* data, std::uint32_t length, bool* wasEmpty) {
  if (wasEmpty) *wasEmpty = false;
  if (length == 0 || !data) return false;
  Node* node = nullptr;
  if (length <= kSmallCopy) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_count >= m_capacity) return false;
      node = spareFor(length);
      if (node) {
        node->length = length;
        node->endOfStream = false;
        std::memcpy(node->data(), data, length);
        append(node, wasEmpty);
        return true;
      }
    }
  } else {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_count >= m_capacity) return false;
    node = spareFor(length);
  }
  // Copied outside the lock; the capacity is checked again when the node goes in.
  if (!node) node = allocate(length);
  if (!node) return false;
  node->length = length;
  node->endOfStream = false;
  std::memcpy(node->data(), data, length);
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_count >= m_capacity) {
    release(node);
    return false;
  }
  append(node, wasEmpty);
  return true;
}

bool CStreamDataQueue::putEndOfStream(bool* wasEmpty, std::uint32_t tag) {
  if (wasEmpty) *wasEmpty = false;
  Node* node = allocate(0);
  if (!node) return false;
  node->endOfStream = true;
  node->length = tag;
  std::lock_guard<std::mutex> lock(m_lock);
  // With no capacity test the count can pass the limit: a marker added at 10 of 10 makes 11, and
  // put refuses until two nodes have been taken.
  append(node, wasEmpty);
  return true;
}

void CStreamDataQueue::removeEndOfStream() {
  Node* removed = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // link addresses the pointer that leads to the current node, so removing the head needs no
    // special case. m_tail ends on the last node kept, or null.
    Node** link = &m_head;
    m_tail = nullptr;
    while (Node* node = *link) {
      if (node->endOfStream) {
        *link = node->next;
        node->next = removed;
        removed = node;
        --m_count;
      } else {
        m_tail = node;
        link = &node->next;
      }
    }
  }
  while (removed) {
    Node* next = removed->next;
    release(removed);
    removed = next;
  }
}

void CStreamDataQueue::append(Node* node, bool* wasEmpty) {
  if (wasEmpty) *wasEmpty = (m_count == 0);
  node->sequence = m_nextSequence++;
  if (m_tail) m_tail->next = node;
  else m_head = node;
  m_tail = node;
  ++m_count;
}

CStreamDataQueue::NodePtr CStreamDataQueue::take() {
  std::lock_guard<std::mutex> lock(m_lock);
  Node* node = m_head;
  if (!node) {
    m_tail = nullptr;
    m_count = 0;
    return NodePtr(nullptr, NodeRelease{this});
  }
  m_head = node->next;
  if (!m_head) m_tail = nullptr;
  --m_count;
  node->next = nullptr;
  return NodePtr(node, NodeRelease{this});
}

void CStreamDataQueue::release(Node* node) {
  if (!node) return;
  // The node was built by placement new in a raw block, hence the explicit destructor call before
  // the block is freed.
  node->~Node();
  ::operator delete(node);
}

void CStreamDataQueue::recycle(Node* node) {
  if (!node) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Markers have capacity 0 and go back to the heap. The bound counts data bytes without the
    // node headers, so 524288 / 188 allows 2788 spare packet copies.
    if (node->capacity != 0 && m_spareBytes + node->capacity <= kMaxSpareBytes) {
      node->next = m_spare;
      m_spare = node;
      m_spareBytes += node->capacity;
      return;
    }
  }
  release(node);
}

void CStreamDataQueue::clear() {
  Node* list = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The list is detached under the lock and walked after it, because recycle takes the same
    // non-recursive mutex.
    list = m_head;
    m_head = m_tail = nullptr;
    m_count = 0;
  }
  while (list) {
    Node* next = list->next;
    recycle(list);
    list = next;
  }
}

std::uint64_t CStreamDataQueue::mark() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nextSequence;
}

void CStreamDataQueue::dropBefore(std::uint64_t mark) {
  Node* list = nullptr;
  Node** end = &list;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Sequence numbers rise from head to tail, so the first one not below the mark ends the
    // search: with 5, 6 and 7 queued, a mark of 7 drops 5 and 6.
    while (m_head && m_head->sequence < mark) {
      Node* node = m_head;
      m_head = node->next;
      node->next = nullptr;
      *end = node;
      end = &node->next;
      --m_count;
    }
    if (!m_head) m_tail = nullptr;
  }
  while (list) {
    Node* next = list->next;
    recycle(list);
    list = next;
  }
}

std::uint32_t CStreamDataQueue::count() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_count;
}

}  // namespace demux
