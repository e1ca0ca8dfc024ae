/*
 * Keeps the parsed programs and events in two creation-ordered lists whose nodes own their records
 * and name buffers. Parsers create a node, fill it in through the returned pointer and later find
 * it again by service id or index. Those pointers survive growth of the list, since the vectors
 * hold unique_ptrs, but end when the list is reset. Nothing here takes the store's lock, so
 * callers must hold it for as long as they use a node.
 */
#include "filters/siparser/channel_data.h"

#include <cstring>
#include <new>

namespace siparser {

// The old buffer is freed first, so src must not point into it. Input beyond 65535 bytes is cut to
// fit the WORD length: 70000 bytes become 65535.
void assignBytes(BYTE*& buffer, WORD& length, const BYTE* src, std::size_t n) {
  delete[] buffer;
  buffer = nullptr;
  length = 0;
  if (n == 0 || src == nullptr) return;
  if (n > 0xFFFF) n = 0xFFFF;
  BYTE* copy = new (std::nothrow) BYTE[n];
  if (copy == nullptr) return;
  std::memcpy(copy, src, n);
  buffer = copy;
  length = static_cast<WORD>(n);
}

ChannelDataInfoNode::ChannelDataInfoNode() : Info(defaultProgramInfo()) {}

// These buffers come from assignBytes, whose new[] calls for delete[] here.
ChannelDataInfoNode::~ChannelDataInfoNode() {
  delete[] Info.pTransportStreamName;
  delete[] Info.pServiceProviderName;
  delete[] Info.pServiceName;
}

EPGInfoNode::EPGInfoNode() : Info(defaultEPGProgramInfo()) {}

EPGInfoNode::~EPGInfoNode() {
  delete[] Info.pEventName;
  delete[] Info.pEventText;
}

CMyChannelDataInformation::~CMyChannelDataInformation() {
  InitialChannelDataInfoList();
  InitialEPGDataInfoList();
}

// Index and the ids are left for the caller to fill in. Null means out of memory, with the list
// unchanged.
ChannelDataInfoNode* CMyChannelDataInformation::CreateNewChannelDataInfoList() {
  std::unique_ptr<ChannelDataInfoNode> node(new (std::nothrow) ChannelDataInfoNode);
  if (!node) return nullptr;
  try {
    m_programs.push_back(std::move(node));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  ChannelDataInfoNode* added = m_programs.back().get();
  // Only the first node becomes current by itself; later moves go through SetCurrentNode.
  if (m_programs.size() == 1) m_current = added;
  return added;
}

// m_current points into the list, so it must be dropped with the nodes. The counters are reset
// only if there were nodes, so values set before the first node survive.
void CMyChannelDataInformation::InitialChannelDataInfoList() {
  const bool hadNodes = !m_programs.empty();
  m_programs.clear();
  m_current = nullptr;
  if (hadNodes) {
    ProgramCounter = 0;
    TransportStreamID = 0;
    NITPID = 0;
  }
}

ChannelDataInfoNode* CMyChannelDataInformation::FindChannelDataInfoByServiceID(WORD serviceId) {
  for (auto& node : m_programs) {
    if (node->ServiceID == serviceId) return node.get();
  }
  return nullptr;
}

// Index 3 is looked for at position 2 first and accepted only if that node really carries 3;
// otherwise the whole list is searched. 0 is never a valid index.
ChannelDataInfoNode* CMyChannelDataInformation::FindChannelDataInfoByIndex(DWORD index) {
  if (index == 0) return nullptr;
  if (index <= m_programs.size() && m_programs[index - 1]->Index == index) return m_programs[index - 1].get();
  for (auto& node : m_programs) {
    if (node->Index == index) return node.get();
  }
  return nullptr;
}

// Writing i + 1 < size avoids the wrap that size() - 1 would give on an empty list. The last node
// and an unknown one both give null.
ChannelDataInfoNode* CMyChannelDataInformation::NextNode(const ChannelDataInfoNode* node) {
  for (std::size_t i = 0; i + 1 < m_programs.size(); ++i) {
    if (m_programs[i].get() == node) return m_programs[i + 1].get();
  }
  return nullptr;
}

EPGInfoNode* CMyChannelDataInformation::CreateNewProgramEPGInfoList() {
  std::unique_ptr<EPGInfoNode> node(new (std::nothrow) EPGInfoNode);
  if (!node) return nullptr;
  try {
    m_events.push_back(std::move(node));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return m_events.back().get();
}

// The ATSC tables are cleared every time, the event counters only when there were events to drop.
void CMyChannelDataInformation::InitialEPGDataInfoList() {
  ATSCTableDirectory = {};
  AssociatedEPGProgramInfoEPGItem = {};
  ATSCEITTableCount = 0;
  const bool hadNodes = !m_events.empty();
  m_events.clear();
  if (hadNodes) {
    EPGEventCounter = 0;
    ReportTotalChannelProgramEPGItem = 0;
  }
}

EPGInfoNode* CMyChannelDataInformation::FindEPGDataInfoByIndex(DWORD index) {
  if (index == 0) return nullptr;
  // Events are numbered in creation order, so the index is the position (a walk only when not).
  if (index <= m_events.size() && m_events[index - 1]->Index == index) return m_events[index - 1].get();
  for (auto& node : m_events) {
    if (node->Index == index) return node.get();
  }
  return nullptr;
}

}  // namespace siparser
