/*
 * Wraps a platform event handle that starts unset and is closed with its object; a failed wait
 * returns FALSE, just as a timeout does.
 */
#include "platform/dshow/lock.h"

#include "platform/win32/sync.h"

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT* phr) : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr)) {
  if (phr && !m_hEvent) *phr = E_OUTOFMEMORY;
}

CAMEvent::~CAMEvent() {
  if (m_hEvent) CloseHandle(m_hEvent);
}

void CAMEvent::Set() { SetEvent(m_hEvent); }

void CAMEvent::Reset() { ResetEvent(m_hEvent); }

BOOL CAMEvent::Wait(DWORD dwTimeout) {
  return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0 ? TRUE : FALSE;
}
