#include "filters/demux/stream_data_queue.h"

#include <cstring>
#include <new>

namespace demux {

bool CStreamDataQueue::put(const BYTE* data, std::uint32_t length, bool* wasEmpty) {
  if (wasEmpty) *wasEmpty = false;
  if (length == 0 || !data) return false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_count >= m_capacity) return false;
  }
  // Allocated outside the lock; the capacity is checked again when the node goes in.
  void* block = ::operator new(sizeof(Node) + length, std::nothrow);
  if (!block) return false;
  Node* node = new (block) Node{nullptr, length};
  std::memcpy(node->data(), data, length);
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_count >= m_capacity) {
    release(node);
    return false;
  }
  if (wasEmpty) *wasEmpty = (m_count == 0);
  if (m_tail) m_tail->next = node;
  else m_head = node;
  m_tail = node;
  ++m_count;
  return true;
}

CStreamDataQueue::NodePtr CStreamDataQueue::take() {
  std::lock_guard<std::mutex> lock(m_lock);
  Node* node = m_head;
  if (!node) {
    m_tail = nullptr;
    m_count = 0;
    return NodePtr();
  }
  m_head = node->next;
  if (!m_head) m_tail = nullptr;
  --m_count;
  node->next = nullptr;
  return NodePtr(node);
}

void CStreamDataQueue::release(Node* node) {
  if (!node) return;
  node->~Node();
  ::operator delete(node);
}

void CStreamDataQueue::clear() {
  Node* list = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    list = m_head;
    m_head = m_tail = nullptr;
    m_count = 0;
  }
  while (list) {
    Node* next = list->next;
    release(list);
    list = next;
  }
}

std::uint32_t CStreamDataQueue::count() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_count;
}

}  // namespace demux
